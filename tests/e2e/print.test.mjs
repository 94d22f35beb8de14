// Printing on the real desk: a drawn round of 30 pilots and their runs, the
// heat sheet (with each lane's video channel), the ranking and a heat's
// results exported to PDF through the heats and results pages; then 16
// pilots ranked by their best lap into a single-elimination bracket and by
// total into mains, printed from the finals page. Read back with poppler: A4
// pages, page numbers and header on every page, CJK text, every row whole on
// one page. The PNG pages are kept under tests/e2e/out/print for a look.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { copyFileSync, mkdirSync, readdirSync, rmSync } from 'node:fs';
import { join, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import { Desk } from './lib/desk.mjs';
import { DataDialog, shot } from './dialog-helpers.mjs';

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const SHOTS = join(dirname(fileURLToPath(import.meta.url)), 'out', 'print');
let desk;
let dd;
let outDir;
let ids;

before(async () => {
  desk = await Desk.start();
  dd = new DataDialog(desk);
  await desk.waitFor(() => document.body.dataset.ready === '1', 15000);
  await desk.waitFor(() => __vl.load('./data/db.js').then((m) => Boolean(m.databaseHandle())), 10000);
  outDir = join(desk.home, 'pdf');
  mkdirSync(outDir, { recursive: true });
  rmSync(SHOTS, { recursive: true, force: true });
  mkdirSync(SHOTS, { recursive: true });
});
after(async () => {
  await desk?.close();
});

const presetFolder = (dir) => desk.evalAsync((d) => window.__vantlapShell.call('platform', 'automation_preset_folder', { path: d }), dir);
const pdfInfo = (file) => Object.fromEntries(execFileSync('pdfinfo', [file]).toString().split('\n')
  .map((l) => l.split(/:\s+/)).filter((p) => p.length >= 2).map(([k, ...v]) => [k, v.join(':')]));
/**
 * Text of each page (pdftotext separates pages with form feeds). The CJK
 * font maps a few glyphs to radicals in the PDF's text layer (⼿ for 手,
 * ⻚ for 页): folded back, so the checks read the words as printed.
 */
const RADICALS = { '⻚': '页', '⻜': '飞', '⻩': '黄', '⻢': '马', '⻓': '长' };
const pageTexts = (file) => execFileSync('pdftotext', ['-layout', file, '-']).toString().normalize('NFKC')
  .replace(/[⻚⻜⻩⻢⻓]/g, (c) => RADICALS[c])
  .split('\f').filter((t) => t.trim() !== '');
function pngPages(file, name) {
  copyFileSync(file, join(SHOTS, `${name}.pdf`));
  execFileSync('pdftoppm', ['-r', '60', '-png', file, join(SHOTS, name)]);
  return readdirSync(SHOTS).filter((f) => new RegExp(`^${name}-\\d+\\.png$`).test(f)).sort().map((f) => join(SHOTS, f));
}

/** Opens the print window with the page's button, exports a PDF, answers its path. */
async function exportPdf(prefix, choice = null) {
  await presetFolder(outDir);
  await desk.click('#dataMain #printOpen');
  await desk.waitFor(() => document.getElementById('printDialog')?.open === true, 3000);
  if (choice !== null) await desk.eval((v) => { document.getElementById('printChoice').value = v; }, choice);
  await shot(desk, `print-dialog-${prefix}`);
  await desk.click('#printDialog #printToPdf');
  const status = await desk.waitFor(() => {
    const t = document.getElementById('printStatus')?.textContent ?? '';
    return t.startsWith('已导出 PDF') || t.startsWith('导出失败') ? t : false;
  }, 30000);
  assert.match(status, /^已导出 PDF（\d+ 页）：/);
  assert.equal(await desk.text('#notice'), status, 'the notice line says it too');
  await desk.click('#printDialog #printClose');
  await desk.waitFor(() => !document.getElementById('printDialog'), 3000);
  const file = readdirSync(outDir).find((f) => f.startsWith(prefix) && f.endsWith('.pdf'));
  assert.ok(file, `a PDF starting with ${prefix}`);
  return { path: join(outDir, file), pages: Number(/（(\d+) 页）/.exec(status)[1]) };
}

/** Every page: A4 portrait, event name, print time and "第 n / N 页". */
function checkPages(path, pages) {
  const info = pdfInfo(path);
  assert.equal(Number(info.Pages), pages);
  assert.match(info['Page size'], /^595(\.\d+)? x 842(\.\d+)? pts \(A4\)/);
  const texts = pageTexts(path);
  assert.equal(texts.length, pages);
  texts.forEach((t, i) => {
    assert.match(t, /春季邀请赛/, `event name on page ${i + 1}`);
    assert.match(t, /打印于 \d{4}-\d{2}-\d{2} \d{2}:\d{2}/, `print time on page ${i + 1}`);
    assert.match(t, new RegExp(`第\\s*${i + 1}\\s*/\\s*${pages}\\s*页`), `page number on page ${i + 1}`);
  });
  return texts;
}

test('seed: an event with 30 pilots drawn into round 1 and their finished runs', async () => {
  ids = await desk.evalAsync(async () => {
    const r = await __vl.load('./data/records.js');
    const flow = await __vl.load('./race/flow.js');
    const race = await __vl.load('./race/index.js');
    const db = await __vl.load('./data/db.js');
    const eventGuid = await r.saveEvent({ name: '春季邀请赛', startAt: Date.now(), endAt: Date.now() + 3600000, maxCategoriesPerPilot: 1 });
    const categoryGuid = await r.saveCategory({ eventId: eventGuid, name: '竞速组/A', lapCount: 3 });
    const teams = [await r.saveTeam({ name: '飞鹰队' }), await r.saveTeam({ name: '闪电穿越机俱乐部' }), null];
    const surnames = '张王李赵刘陈杨黄周吴徐孙马朱胡郭何高林罗郑梁谢宋唐许韩冯邓曹';
    for (let i = 0; i < 30; i += 1) {
      const teamId = teams[i % 3];
      const pilotGuid = await r.savePilot({ name: `${surnames[i]}飞手${i + 1}`, teamId });
      const entry = await r.saveEventEntry({ eventId: eventGuid, pilotId: pilotGuid, bibNo: String(101 + i), teamId });
      await r.addCategoryEntries(categoryGuid, eventGuid, 1, [{ pilotGuid, eventEntryGuid: entry }]);
    }
    await flow.selectEvent(eventGuid);
    await flow.selectCategory(categoryGuid);
    const roster = race.rosterForDraw(await (await __vl.load('./data/dialog/api.js')).listCategoryEntries(categoryGuid));
    // Choosing the category may have made an empty heat: the draw replaces it.
    const target = race.roundToFill(await r.listHeats(categoryGuid));
    const planned = race.planHeats(roster, { lanes: 4, rule: 'bib', roundNo: target.roundNo, seed: 7, ranking: [] });
    await race.saveDrawnRound({ eventGuid, categoryGuid, replaced: target.replaced, heats: planned });
    // Every drawn pilot finished once: 3 laps each, totals spread out.
    const lanes = await race.listCategoryLineups(categoryGuid);
    let k = 0;
    for (const l of lanes) {
      const laps = [20000 + k * 137, 19500 + k * 91, 19800 + k * 53];
      const total = laps.reduce((a, b) => a + b, 0);
      const run = db.saveStatement('race_runs', [['heat_id', l.heatId], ['event_id', eventGuid], ['category_id', categoryGuid],
        ['pilot_id', l.pilotId], ['category_entry_id', l.categoryEntryId], ['round_no', 1], ['attempt_no', 1], ['lane_no', l.laneNo],
        ['total_ms', total], ['best_lap_ms', Math.min(...laps)], ['lap_count', 3], ['target_lap_count', 3], ['status', 'finished'], ['is_official', 1]]);
      await db.execute(run.statement, run.values);
      for (let n = 0; n < 3; n += 1) {
        const lap = db.saveStatement('run_laps', [['run_id', run.guid], ['lap_no', n + 1], ['lap_ms', laps[n]]]);
        await db.execute(lap.statement, lap.values);
      }
      k += 1;
    }
    // Lane 3 flies F4 instead of R6; the second pilot carries a digital channel of their own.
    const api = await __vl.load('./data/dialog/api.js');
    await api.saveEventChannelPlan(eventGuid, ['R1', 'R3', 'F4', 'R8']);
    const own = lanes.find((l) => l.pilotName === '王飞手2');
    await api.savePilotChannel(own.pilotId, 'DJI CH3');
    return { eventGuid, categoryGuid, heats: planned.length, drawn: lanes.length };
  });
  assert.deepEqual([ids.heats, ids.drawn], [8, 30]);
});

test('the heat sheet of round 1 from the heats page: every heat and lane with its channel, bib and team, no cut table', async () => {
  await dd.open('heats');
  const { path, pages } = await exportPdf('分组表-竞速组_A-第1轮');
  const texts = checkPages(path, pages);
  const all = texts.join('\n');
  for (let h = 1; h <= 8; h += 1) assert.match(all, new RegExp(`第\\s*1\\s*轮\\s*${h}\\s*组`), `heat ${h}`);
  for (let i = 0; i < 30; i += 1) assert.match(all, new RegExp(`飞手${i + 1}\\b`), `pilot ${i + 1}`);
  assert.match(all, /闪电穿越机俱乐部/);
  assert.match(all, /\b101\b/);
  // Every lane's channel as the lanes show it: the plan's, or the pilot's own.
  const lanes = all.split('\n').map((l) => /^\s*([1-4])\s+((?:R1|R3|F4|R8)\s+\d{4}|DJI\s+CH3)\s+(\d{3})\s+(\S+飞手\d+)/.exec(l)).filter(Boolean);
  assert.equal(lanes.length, 30, 'a channel on every drawn lane');
  for (const [, lane, shown, , pilot] of lanes) {
    const channel = shown.replace(/\s+/g, ' ');
    const want = pilot === '王飞手2' ? 'DJI CH3' : ['R1 5658', 'R3 5732', 'F4 5800', 'R8 5917'][lane - 1];
    assert.equal(channel, want, `${pilot} on lane ${lane}`);
  }
  // Each heat's table head comes with its heading on the same page.
  texts.forEach((t, i) => {
    const headings = (t.match(/^\s*第\s*1\s*轮\s*\d\s*组/gm) ?? []).length;
    const heads = (t.match(/赛道\s*图传频道\s*号码\s*选手\s*队伍/g) ?? []).length;
    assert.equal(heads, headings, `one table head per heat heading, page ${i + 1} as read from the PDF:\n${t}`);
  });
  const pngs = pngPages(path, 'heat-sheet');
  assert.equal(pngs.length, pages);
  console.log(`heat sheet: ${pages} page(s): ${pngs.join(', ')}`);
});

test('the ranking from the results page: 30 ranked pilots over two pages, head repeated, rows whole', async () => {
  await dd.nav('results');
  await dd.sub('ranking');
  const { path, pages } = await exportPdf('赛项排名-竞速组_A');
  assert.equal(pages, 2, '30 rows and the title do not fit one page');
  const texts = checkPages(path, pages);
  texts.forEach((t, i) => assert.match(t, /名次\s*号码\s*选手\s*队伍\s*总用时/, `table head on page ${i + 1}`));
  assert.match(texts[0], /按「总用时最短」排名 · 每人取完赛最佳成绩/);
  const ranks = texts.map((t) => [...t.matchAll(/^\s*(\d+)\s+1\d\d\s+\S+飞手\d+/gm)].map((m) => Number(m[1])));
  assert.deepEqual(ranks.flat(), Array.from({ length: 30 }, (_, i) => i + 1), 'every rank once, in order');
  assert.ok(ranks[0].length > 20 && ranks[1].length > 0);
  const pngs = pngPages(path, 'ranking');
  console.log(`ranking: ${pages} page(s): ${pngs.join(', ')}`);
});

test('the results of the current heat with lap times', async () => {
  await dd.sub('heat');
  const { path, pages } = await exportPdf('本组成绩-竞速组_A-1轮1组');
  const texts = checkPages(path, pages);
  const laps = texts.join('\n').match(/L[123]\s*\d:\d{2}\.\d{3}/g) ?? [];
  assert.equal(laps.length, 12, 'four runs of three laps');
  const pngs = pngPages(path, 'heat-results');
  console.log(`heat results: ${pages} page(s): ${pngs.join(', ')}`);
});

test('a folder that is gone fails with the folder named, and nothing is printed', async () => {
  const gone = join(desk.home, 'no-such-folder');
  const text = await desk.evalAsync(async (dir) => {
    const host = await __vl.load('./core/host.js');
    try { await host.printDocument({ html: '<p>x</p>', title: 'x', dir, fileName: 'x.pdf' }); return 'printed'; } catch (e) { return e.message; }
  }, gone);
  assert.equal(text, `导出目录不存在：${gone}`);
});

/** The GTK print dialog's window, once it is on the screen (xdotool). */
async function printDialogWindow() {
  for (let i = 0; i < 100; i += 1) {
    try {
      const ids = execFileSync('xdotool', ['search', '--onlyvisible', '--name', '^打印$']).toString().trim().split('\n');
      if (ids[0]) return ids[0];
    } catch { /* not yet */ }
    await sleep(100);
  }
  throw new Error('the print dialog did not open');
}

test('"打印…" runs the system print dialog; its file printer writes the heat sheet', async () => {
  await dd.nav('heats');
  await desk.click('#dataMain #printOpen');
  await desk.waitFor(() => document.getElementById('printDialog')?.open === true, 3000);
  await desk.click('#printDialog #printToPrinter');
  const win = await printDialogWindow();
  execFileSync('import', ['-window', 'root', join(SHOTS, 'gtk-print-dialog.png')]);
  // Choose "打印到文件" (the first printer row) and print; again until the
  // dialog has taken it (its window may not have drawn the list yet).
  let status = '';
  for (let i = 0; i < 10 && !status.startsWith('已送去打印'); i += 1) {
    try {
      execFileSync('xdotool', ['mousemove', '--window', win, '78', '88', 'click', '1']);
      execFileSync('xdotool', ['key', 'Return']);
    } catch { /* the dialog is gone */ }
    status = await desk.waitFor(() => {
      const t = document.getElementById('printStatus')?.textContent ?? '';
      return t.startsWith('已送去打印') || t.startsWith('打印失败') ? t : false;
    }, 3000).catch(() => '');
  }
  assert.match(status, /^已送去打印（2 页）$/);
  await desk.click('#printDialog #printClose');
  const found = execFileSync('find', [desk.home, '-name', '分组表-竞速组_A-第1轮-*.pdf', '-not', '-path', `${outDir}/*`])
    .toString().trim().split('\n').filter(Boolean);
  assert.equal(found.length, 1, 'the file printer wrote the proposed file in the home (or documents) folder');
  checkPages(found[0], 2);
});

// 16 pilots of the event in two more categories, both qualifying in one
// round: "精英组" ranked by the best lap and flown on as a single-elimination
// bracket, "公开组" by the total and flown on as mains with a bump-up. Runs
// are written as the race writes them; a heat ends as "结束本组" ends it.
const SURNAMES = ['欧阳', '司马', '上官', '诸葛', '东方', '慕容', '令狐', '独孤', '公孙', '皇甫', '尉迟', '长孙', '宇文', '夏侯', '南宫', '端木'];
let sixteen;

/** In the page: writes one finished run (a DNF with two laps for `dnf`) per drawn lane of the heat and ends the heat. */
function installFlyer() {
  return desk.evalAsync(async () => {
    const db = await __vl.load('./data/db.js');
    const race = await __vl.load('./race/index.js');
    const r = await __vl.load('./data/records.js');
    window.__flyHeat = async (categoryGuid, heatGuid, lapsOf) => {
      const heat = await r.getHeat(heatGuid);
      const lanes = (await race.listCategoryLineups(categoryGuid)).filter((l) => l.heatId === heatGuid);
      for (const l of lanes) {
        const laps = lapsOf(l);
        const done = laps.length === 3;
        const run = db.saveStatement('race_runs', [['heat_id', heatGuid], ['event_id', heat.eventId], ['category_id', categoryGuid],
          ['pilot_id', l.pilotId], ['category_entry_id', l.categoryEntryId], ['round_no', heat.roundNo], ['attempt_no', 1], ['lane_no', l.laneNo],
          ['total_ms', done ? laps.reduce((a, b) => a + b, 0) : null], ['best_lap_ms', Math.min(...laps)], ['lap_count', laps.length],
          ['target_lap_count', 3], ['status', done ? 'finished' : 'dnf'], ['is_official', 1]]);
        await db.execute(run.statement, run.values);
        for (let n = 0; n < laps.length; n += 1) {
          const lap = db.saveStatement('run_laps', [['run_id', run.guid], ['lap_no', n + 1], ['lap_ms', laps[n]]]);
          await db.execute(lap.statement, lap.values);
        }
      }
      await db.execute("UPDATE heats SET status = 'finished', started_at = ?, finished_at = ?, updated_at = ? WHERE guid = ?", [Date.now(), Date.now(), Date.now(), heatGuid]);
      return lanes.length;
    };
    // Stage heats: a lower seed is not always slower (the laps shift by the bib).
    const stageLaps = (l) => {
      const k = Number(l.bibNo) - 201;
      return [19000 + ((k * 5) % 16) * 90, 19200 + k * 40, 19100 + ((k * 3) % 16) * 70];
    };
    // Flies the stage's next `count` heats in flying order; answers how many are left.
    window.__flyStage = async (categoryGuid, count) => {
      for (let i = 0; i < count; i += 1) {
        const st = await race.stageStanding(categoryGuid);
        const slot = st.slots.find((s) => st.links.get(s.key) && st.links.get(s.key).status !== 'finished' && st.states.get(s.key).state === 'ready');
        if (!slot) break;
        await window.__flyHeat(categoryGuid, st.links.get(slot.key).heatId, stageLaps);
      }
      const st = await race.stageStanding(categoryGuid);
      return [...st.links.values()].filter((l) => l.status !== 'finished').length;
    };
    return true;
  });
}

test('seed: 16 pilots, two categories, a qualifying round flown in each', async () => {
  await installFlyer();
  sixteen = await desk.evalAsync(async (eventGuid, surnames) => {
    const r = await __vl.load('./data/records.js');
    const race = await __vl.load('./race/index.js');
    const api = await __vl.load('./data/dialog/api.js');
    const elite = await r.saveCategory({ eventId: eventGuid, name: '精英组', lapCount: 3 });
    const open = await r.saveCategory({ eventId: eventGuid, name: '公开组', lapCount: 3 });
    await api.saveCategoryRuleRow(elite, { winCondition: 'best_lap', consecutiveLaps: 3, pointsTable: '10,8,6,5', pointsRounds: '' });
    await api.saveCategoryRuleRow(open, { winCondition: 'consecutive', consecutiveLaps: 3, pointsTable: '10,8,6,5', pointsRounds: '' });
    const team = await r.saveTeam({ name: '星河穿越机竞速俱乐部' });
    const picks = [];
    for (let i = 0; i < 16; i += 1) {
      const teamId = i % 2 ? team : null;
      const pilotGuid = await r.savePilot({ name: `${surnames[i]}${i + 1}号`, teamId });
      picks.push({ pilotGuid, eventEntryGuid: await r.saveEventEntry({ eventId: eventGuid, pilotId: pilotGuid, bibNo: String(201 + i), teamId }) });
    }
    const heats = {};
    for (const c of [elite, open]) {
      await r.addCategoryEntries(c, eventGuid, 2, picks);
      const roster = race.rosterForDraw(await api.listCategoryEntries(c));
      const target = race.roundToFill(await r.listHeats(c));
      const planned = race.planHeats(roster, { lanes: 4, rule: 'bib', roundNo: target.roundNo, seed: 3, ranking: [] });
      await race.saveDrawnRound({ eventGuid, categoryGuid: c, replaced: target.replaced, heats: planned });
      heats[c] = (await r.listHeats(c)).map((h) => h.guid);
    }
    // Totals rise with the bib, best laps do not: the best-lap ranking is another order. The last bib stops after two laps.
    const lapsOf = (l) => {
      const k = Number(l.bibNo) - 201;
      return k === 15 ? [19050, 20500] : [20000 + k * 150, 19000 + ((k * 7) % 16) * 100, 19500 + k * 60];
    };
    for (const c of [elite, open]) for (const h of heats[c]) await window.__flyHeat(c, h, lapsOf);
    return { elite, open, heats };
  }, ids.eventGuid, SURNAMES);
  assert.equal(sixteen.heats[sixteen.elite].length, 4);
});

/** Makes `guid` the current category and opens the data dialog's page `tab`. */
async function showCategory(guid, tab) {
  await desk.evalAsync((g) => __vl.load('./race/flow.js').then((f) => f.selectCategory(g)), guid);
  await dd.nav(tab);
}

test('16 pilots: the ranking by the best lap names its condition and shows each best lap in its own column', async () => {
  await showCategory(sixteen.elite, 'results');
  await dd.sub('ranking');
  const { path, pages } = await exportPdf('赛项排名-精英组');
  assert.equal(pages, 1);
  const [text] = checkPages(path, pages);
  assert.match(text, /按「最快单圈」排名/);
  assert.match(text, /名次\s*号码\s*选手\s*队伍\s*最快单圈\s*总用时/);
  const rows = [...text.matchAll(/^\s*(\d+)\s+(2\d\d)\s+\S+号\s+\S+\s+(\d:\d{2}\.\d{3})/gm)].map((m) => [Number(m[1]), m[2], m[3]]);
  assert.deepEqual(rows.map((x) => x[0]), Array.from({ length: 16 }, (_, i) => i + 1));
  const best = rows.map((x) => x[2]);
  assert.deepEqual(best, [...best].sort(), 'best laps in rising order');
  assert.equal(rows[0][2], '0:19.000');
  assert.ok(rows.some((x) => x[1] === '216'), 'the pilot who did not finish ranks by the lap flown');
  console.log(`ranking by best lap: ${pages} page(s): ${pngPages(path, 'ranking-best-lap').join(', ')}`);
});

test('16 pilots: the heat sheet and a heat\'s results of the qualifying round', async () => {
  await dd.nav('heats');
  const sheet = await exportPdf('分组表-精英组-第1轮', '1');
  const all = checkPages(sheet.path, sheet.pages).join('\n');
  assert.equal((all.match(/(?:R1|R3|F4|R8)\s+\d{4}\s+2\d\d\s/g) ?? []).length, 16);
  console.log(`heat sheet (16): ${sheet.pages} page(s): ${pngPages(sheet.path, 'heat-sheet-16').join(', ')}`);
  await dd.nav('results');
  await dd.sub('heat');
  await dd.rendered(() => desk.eval((g) => {
    const pick = document.getElementById('resultsHeat');
    pick.value = g;
    pick.dispatchEvent(new Event('change'));
  }, sixteen.heats[sixteen.elite][3]));
  const res = await exportPdf('本组成绩-精英组-1轮4组');
  const text = checkPages(res.path, res.pages).join('\n');
  assert.match(text, /未完赛/);
  assert.equal((text.match(/L[123]\s*\d:\d{2}\.\d{3}/g) ?? []).length, 11, 'three runs of three laps and one of two');
  console.log(`heat results (16): ${res.pages} page(s): ${pngPages(res.path, 'heat-results-16').join(', ')}`);
});

test('16 pilots: the single-elimination bracket from the finals page, half flown and then to the final', async () => {
  const generated = await desk.evalAsync((ev, c) => __vl.load('./race/index.js')
    .then((race) => race.generateStage({ eventGuid: ev, categoryGuid: c, kind: 'single', count: 16 })).then(() => true), ids.eventGuid, sixteen.elite);
  assert.ok(generated);
  assert.equal(await desk.evalAsync((c) => window.__flyStage(c, 4), sixteen.elite), 3);
  await showCategory(sixteen.elite, 'finals');
  const half = await exportPdf('决赛-精英组');
  const halfText = checkPages(half.path, half.pages).join('\n');
  assert.match(halfText, /单败淘汰 · 精英组/);
  assert.equal((halfText.match(/已完赛/g) ?? []).length, 4);
  assert.equal((halfText.match(/→\s*半决赛 第 [12] 组/g) ?? []).length, 8, 'two of every first-round heat go on');
  assert.match(halfText, /淘汰赛第 1 轮 第 4 组 · 第 2 轮 4 组 · 已完赛/);
  assert.match(halfText, /半决赛 第 1 组 · 第 3 轮 1 组 · 待出赛/);
  assert.match(halfText, /决赛 · 第 4 轮 1 组 · 待定/);
  assert.match(halfText, /半决赛 第 1 组 第 1 名/);
  assert.match(halfText, /排名\(全部完赛后确定名次\)/, 'no ranks before the final');
  console.log(`bracket, half flown: ${half.pages} page(s): ${pngPages(half.path, 'bracket-half').join(', ')}`);
  rmSync(half.path);

  assert.equal(await desk.evalAsync((c) => window.__flyStage(c, 3), sixteen.elite), 0);
  await dd.nav('finals');
  const done = await exportPdf('决赛-精英组');
  const texts = checkPages(done.path, done.pages);
  const all = texts.join('\n');
  assert.equal((all.match(/已完赛/g) ?? []).length, 7);
  assert.match(all, /最终排名/);
  // The standings: every pilot once, ranked 1 to 16, the last table's head on each of its pages.
  const at = texts.findIndex((t) => /最终排名/.test(t));
  const standing = texts.slice(at).join('\n').split('最终排名')[1];
  const ranks = [...standing.matchAll(/^\s*(\d+)\s+2\d\d\s+\S+号/gm)].map((m) => Number(m[1]));
  assert.deepEqual(ranks, Array.from({ length: 16 }, (_, i) => i + 1));
  console.log(`bracket, complete: ${done.pages} page(s): ${pngPages(done.path, 'bracket-final').join(', ')}`);
});

test('16 pilots: the ranking by three laps in a row shows who flew fewer, then mains E to A with bump-ups flown to the end', async () => {
  await showCategory(sixteen.open, 'results');
  await dd.sub('ranking');
  const ranking = await exportPdf('赛项排名-公开组');
  const [text] = checkPages(ranking.path, ranking.pages);
  assert.match(text, /按「最快连续 3 圈」排名/);
  assert.match(text, /^\s*16\s+216\s+\S+号.*0:39\.550\s*\(2 圈\)/m, 'two laps in a row, ranked last');
  // The long team name goes on two lines of its row, never cut.
  assert.doesNotMatch(text, /\.\.\.|…/);
  assert.equal((text.match(/星河穿越机/g) ?? []).length, 8);
  assert.equal((text.match(/俱乐部/g) ?? []).length, 8);
  console.log(`ranking by consecutive laps: ${ranking.pages} page(s): ${pngPages(ranking.path, 'ranking-consecutive').join(', ')}`);

  await desk.evalAsync((ev, c) => __vl.load('./race/index.js')
    .then((race) => race.generateStage({ eventGuid: ev, categoryGuid: c, kind: 'mains', count: 16, lanes: 4, bump: 1 })), ids.eventGuid, sixteen.open);
  assert.equal(await desk.evalAsync((c) => window.__flyStage(c, 10), sixteen.open), 0);
  await dd.nav('finals');
  const { path, pages } = await exportPdf('决赛-公开组');
  const all = checkPages(path, pages).join('\n');
  assert.match(all, /决赛分组 · 公开组/);
  assert.match(all, /每组晋级 1 名/);
  for (const m of ['E', 'D', 'C', 'B', 'A']) assert.match(all, new RegExp(`${m} 组决赛 · 第 2 轮 \\d 组 · 已完赛`));
  assert.equal((all.match(/→\s*[ABCD] 组决赛/g) ?? []).length, 4, 'one pilot bumped up from each lower main');
  assert.match(all, /最终排名/);
  console.log(`mains: ${pages} page(s): ${pngPages(path, 'mains').join(', ')}`);
});
