// Printing on the real desk: a drawn round of 30 pilots and their runs, the
// heat sheet, the ranking and a heat's results exported to PDF through the
// heats and results pages, then read back with poppler: A4 pages, page
// numbers and header on every page, CJK text, every row whole on one page.
// The PNG pages are kept under tests/e2e/out/print for a look.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdirSync, readdirSync, rmSync } from 'node:fs';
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
const RADICALS = { '⻚': '页', '⻜': '飞', '⻩': '黄', '⻢': '马' };
const pageTexts = (file) => execFileSync('pdftotext', ['-layout', file, '-']).toString().normalize('NFKC')
  .replace(/[⻚⻜⻩⻢]/g, (c) => RADICALS[c])
  .split('\f').filter((t) => t.trim() !== '');
function pngPages(file, name) {
  execFileSync('pdftoppm', ['-r', '60', '-png', file, join(SHOTS, name)]);
  return readdirSync(SHOTS).filter((f) => f.startsWith(`${name}-`)).sort().map((f) => join(SHOTS, f));
}

/** Opens the print window with the page's button, exports a PDF, answers its path. */
async function exportPdf(prefix) {
  await presetFolder(outDir);
  await desk.click('#dataMain #printOpen');
  await desk.waitFor(() => document.getElementById('printDialog')?.open === true, 3000);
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
    return { eventGuid, categoryGuid, heats: planned.length, drawn: lanes.length };
  });
  assert.deepEqual([ids.heats, ids.drawn], [8, 30]);
});

test('the heat sheet of round 1 from the heats page: every heat and lane, no channel column, no cut table', async () => {
  await dd.open('heats');
  const { path, pages } = await exportPdf('分组表-竞速组_A-第1轮');
  const texts = checkPages(path, pages);
  const all = texts.join('\n');
  for (let h = 1; h <= 8; h += 1) assert.match(all, new RegExp(`第\\s*1\\s*轮\\s*${h}\\s*组`), `heat ${h}`);
  for (let i = 0; i < 30; i += 1) assert.match(all, new RegExp(`飞手${i + 1}\\b`), `pilot ${i + 1}`);
  assert.match(all, /闪电穿越机俱乐部/);
  assert.match(all, /\b101\b/);
  assert.doesNotMatch(all, /频道/, 'no channel column without channels');
  // Each heat's table head comes with its heading on the same page.
  texts.forEach((t) => {
    const headings = (t.match(/第\s*1\s*轮\s*\d\s*组/g) ?? []).length;
    const heads = (t.match(/赛道\s*号码\s*选手\s*队伍/g) ?? []).length;
    assert.equal(heads, headings, 'one table head per heat heading');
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
  texts.forEach((t, i) => assert.match(t, /名次\s*选手\s*队伍\s*总用时/, `table head on page ${i + 1}`));
  assert.match(texts[0], /每人取完赛最佳成绩/);
  const ranks = texts.map((t) => [...t.matchAll(/^\s*(\d+)\s*\S+飞手\d+/gm)].map((m) => Number(m[1])));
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
