// A whole 16-pilot event on the real desk, from nothing: the event and the
// category made in the data dialog, two qualifying rounds of four heats flown
// from the keys (the second drawn by ranking from the draw the round's end
// offers), A/B mains made on the finals page and flown, and the final
// standings exported to CSV and read back. Every click and key of the
// operator is counted; between heats there is one key and no click.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, readdirSync } from 'node:fs';
import { execFileSync } from 'node:child_process';
import { join } from 'node:path';
import { startTimingDesk, removeHome, focusBody, recordPresses } from './lib/timing-helpers.mjs';
import { Key } from './lib/webdriver.mjs';
import { dbRows } from './lib/race-helpers.mjs';
import { DataDialog, shot } from './dialog-helpers.mjs';

let desk;
/** @type {DataDialog} */
let dd;
let exportDir;
/** Clicks and keys of the operator, in order. @type {string[]} */
const presses = [];
before(async () => {
  desk = await startTimingDesk();
  await desk.waitFor(() => __vl.load('./data/db.js').then((m) => Boolean(m.databaseHandle())), 10000);
  dd = new DataDialog(desk);
  exportDir = join(desk.home, 'exports');
  mkdirSync(exportDir, { recursive: true });
  recordPresses(desk, presses);
});
after(async () => {
  if (!desk) return;
  await desk.stop();
  await removeHome(desk.home);
});

function csvRows(file) {
  const script = 'import csv,json,sys\nwith open(sys.argv[1], newline="", encoding="utf-8-sig") as f: print(json.dumps(list(csv.reader(f))))';
  return JSON.parse(execFileSync('python3', ['-c', script, file]).toString());
}
const laneNames = () => desk.eval(() => [...document.querySelectorAll('.lane .lane-name')].map((n) => n.textContent));
const noticeIs = (text) => desk.waitFor((t) => document.getElementById('notice').textContent === t, 6000, text);
const hintIs = (text) => desk.waitFor((t) => document.getElementById('dataHint')?.textContent === t, 6000, text);
const closeDialog = async () => {
  await desk.click('#dataDialog [data-role="close"]');
  await desk.waitFor(() => !document.getElementById('dataDialog').open, 3000);
};
/** The category's ranking as the desk keeps it, by pilot name. */
const rankingNames = () => desk.evalAsync(() => __vl.load('./race/index.js').then(async (m) => {
  const ctx = m.getRaceContext();
  return (await m.listCategoryRanking(ctx.categoryGuid)).map((r) => r.pilotName);
}));
/** The drawn lanes of a round, heat by heat, by pilot name. */
const drawnRound = (roundNo) => {
  const rows = dbRows(desk, `SELECT h.heat_no, hl.lane_no, p.name FROM heat_lanes hl JOIN heats h ON h.guid = hl.heat_id
    JOIN pilots p ON p.guid = hl.pilot_id WHERE hl.deleted_at IS NULL AND h.deleted_at IS NULL AND h.round_no = ${Number(roundNo)}
    ORDER BY h.heat_no, hl.lane_no`);
  const heats = [];
  for (const r of rows) (heats[r.heat_no - 1] ??= []).push(r.name);
  return heats;
};

async function windowSize(width, height) {
  await desk.session.cmd('POST', '/window/rect', { width, height });
  await desk.waitFor((w) => Math.abs(window.innerWidth - w) < 40, 5000, width);
}
async function shots(name) {
  for (const [w, h] of [[1600, 1000], [1280, 720]]) {
    await windowSize(w, h);
    await shot(desk, `${name}-${w}x${h}`);
  }
}

/**
 * Flies the heat on the lanes from the keys: Enter starts it, each lane key
 * in `finish` is that lane's gate (one lap); waits until the board shows all
 * four places. Answers the number of presses it took.
 * @param {string[]} finish lane keys in finishing order
 */
async function flyHeat(finish) {
  const from = presses.length;
  await desk.keys(Key.Enter);
  await desk.waitFor(() => [...document.querySelectorAll('.lane')].every((l) => l.classList.contains('is-running')), 4000);
  for (const k of finish) await desk.keys(k);
  await desk.waitFor(() => !document.getElementById('resultsBoard')?.hidden
    && document.querySelectorAll('#resultsBoard .rb-rank span').length === 4, 6000);
  return presses.length - from;
}

/** Heats of one qualifying round flown one after another; between them only N. Answers the presses between heats. */
async function flyRound(roundNo, orders) {
  const between = [];
  for (const [i, order] of orders.entries()) {
    // The context line is redrawn a moment after the notice that the heat changed.
    const heatLine = new RegExp(`第 ${roundNo} 轮 ${i + 1} 组$`);
    assert.match(await desk.settledText('#eventState', heatLine), heatLine);
    assert.equal((await laneNames()).filter((n) => !n.startsWith('赛道')).length, 4, `round ${roundNo} heat ${i + 1} is on the lanes`);
    assert.equal(await flyHeat(order), 5, 'a heat: Enter and four gates');
    const ended = presses.length;
    await desk.keys('n');
    if (i + 1 < orders.length) {
      await noticeIs(`已切换到第 ${roundNo} 轮 ${i + 2} 组 · 已按分组绑定 4 名选手 · 按 Enter 开赛`);
      between.push(presses.slice(ended));
    } else {
      await noticeIs(`第 ${roundNo} 轮已全部结束 · 请生成第 ${roundNo + 1} 轮分组（同规则或按排名）`);
      await desk.waitFor(() => document.getElementById('dataDialog').open && !!document.getElementById('drawSummary'), 5000);
    }
  }
  return between;
}

const ORDERS = [['1', '2', '3', '4'], ['4', '3', '2', '1'], ['2', '4', '1', '3'], ['3', '1', '4', '2']];

test('16 pilots from nothing: two qualifying rounds by keys, A/B mains, final standings exported and read back', async () => {
  // The event and the category, made and chosen in the data dialog.
  await dd.open('events');
  await dd.primary();
  await dd.type('name', '周日俱乐部赛');
  await dd.rendered(() => desk.click('#dfSaveSelect'));
  assert.equal(await dd.hint(), '赛事已创建并设为当前：周日俱乐部赛');
  await dd.nav('categories');
  await dd.primary();
  await dd.type('name', '5 寸竞速');
  await dd.type('lapCount', '1');
  await dd.rendered(() => desk.click('#dfSaveSelect'));
  assert.equal(await dd.hint(), '赛项已创建并设为当前：5 寸竞速');

  // Sixteen pilots registered in it (the entries page's own modules, to keep the test short).
  await desk.evalAsync(() => Promise.all([__vl.load('./data/records.js'), __vl.load('./race/index.js')]).then(async ([r, flow]) => {
    const ctx = flow.getRaceContext();
    const team = await r.saveTeam({ name: '闪电队' });
    for (let i = 1; i <= 16; i += 1) {
      const p = await r.savePilot({ name: `飞手${String(i).padStart(2, '0')}`, teamId: i % 4 === 0 ? team : null });
      const entry = await r.saveEventEntry({ eventId: ctx.eventGuid, pilotId: p, bibNo: String(i), teamId: i % 4 === 0 ? team : null });
      await r.addCategoryEntries(ctx.categoryGuid, ctx.eventGuid, 1, [{ pilotGuid: p, eventEntryGuid: entry }]);
    }
    return true;
  }));

  // Round 1 drawn by bib on the heats page.
  await dd.nav('heats');
  assert.match(await desk.text('#drawSummary'), /^16 名选手 → 第 1 轮 4 组（4\/4\/4\/4）/);
  await dd.rendered(() => desk.click('#drawSave'));
  assert.match(await dd.hint(), /^已生成第 1 轮 4 组/);
  await closeDialog();
  await focusBody(desk);
  const setup = presses.length;

  const between1 = await flyRound(1, ORDERS);

  // The round's end offered round 2's draw: by ranking, slowest heat first, the fastest pilot of a heat on lane 1.
  const roundEnd1 = presses.length;
  await desk.click('#dataMain [data-name="rule"] [data-value="ranking"]');
  assert.match(await desk.text('#drawSummary'), /^16 名选手 → 第 2 轮 4 组（4\/4\/4\/4）/);
  await dd.rendered(() => desk.click('#drawSave'));
  assert.match(await dd.hint(), /^已生成第 2 轮 4 组 · 当前：第 2 轮 1 组/);
  const ranked1 = await rankingNames();
  assert.deepEqual(drawnRound(2), [ranked1.slice(12, 16), ranked1.slice(8, 12), ranked1.slice(4, 8), ranked1.slice(0, 4)]);
  await closeDialog();
  await focusBody(desk);
  const roundClicks1 = presses.slice(roundEnd1);

  const between2 = await flyRound(2, ORDERS);

  // Qualifying over: the mains of the top eight, A main = ranks 1-4, B main = 5-8, on the finals page.
  const roundEnd2 = presses.length;
  await dd.nav('finals');
  await desk.click('#stageDraw [data-name="count"] [data-value="8"]');
  assert.match(await desk.text('#stageSummary'), /^资格赛排名 16 名.* · 排名第 9 名起的 8 名不进入，最终排名列在最后/);
  await dd.rendered(() => desk.click('#stageSave'));
  assert.equal(await dd.hint(), '已生成决赛 · 当前：第 3 轮 1 组 · 已按分组绑定 4 名选手');
  await desk.waitFor(() => !!document.getElementById('stageExport'), 5000);
  const seeds = await rankingNames();
  assert.equal(await desk.eval(() => document.getElementById('stageExport').disabled), true, 'nothing to export before the mains are flown');
  assert.match(await desk.text('#dataMain .dd-hint'), /决赛还有未完赛的组：全部完赛后才能导出最终排名$/);
  await shots('full-event-mains-start');
  await closeDialog();
  await focusBody(desk);
  const roundClicks2 = presses.slice(roundEnd2);

  // The B main flies first, the A main last; N between them.
  assert.deepEqual(await laneNames(), seeds.slice(4, 8));
  assert.equal(await flyHeat(['1', '2', '3', '4']), 5);
  const endB = presses.length;
  await desk.keys('n');
  await noticeIs('已切换到第 3 轮 2 组 · 已按分组绑定 4 名选手 · 按 Enter 开赛');
  const betweenMains = presses.slice(endB);
  assert.deepEqual(await laneNames(), seeds.slice(0, 4));
  // The A main: seed 2 (lane 2) wins it.
  assert.equal(await flyHeat(['2', '1', '3', '4']), 5);
  await desk.waitFor(() => document.getElementById('onDeck').textContent === '下一组：决赛/淘汰赛到此结束 · 按 N 查看最终排名（「决赛」页）', 5000);
  await shots('full-event-board-a-main');
  // Shown while the window was resized: the board still stands over the lanes.
  assert.deepEqual(await desk.eval(() => {
    const at = (e) => { const r = e.getBoundingClientRect(); return [r.left, r.top, r.width, r.height].map(Math.round); };
    return [at(document.getElementById('resultsBoard')), at(document.getElementById('lanes'))];
  }).then(([board, lanes]) => board.map((v, i) => v - lanes[i])), [0, 0, 0, 0]);
  const endA = presses.length;
  await desk.keys('n');
  await noticeIs('决赛/淘汰赛已全部结束 · 最终排名见「决赛」页');
  await desk.waitFor(() => document.getElementById('dataDialog').open && !!document.getElementById('stageStandings'), 5000);
  assert.deepEqual(presses.slice(endA), ['key n'], 'the last heat of the mains: one key to the finals page');

  // Between every two heats: one key, no click.
  for (const b of [...between1, ...between2, betweenMains]) assert.deepEqual(b, ['key n']);
  assert.equal(await desk.eval(() => document.getElementById('stageExport').disabled), false);
  await shots('full-event-mains-done');

  // The final standings to CSV through the folder picker, read back.
  await desk.evalAsync((d) => window.__vantlapShell.call('platform', 'automation_preset_folder', { path: d }), exportDir);
  await desk.click('#stageExport');
  const notice = await desk.waitFor(() => {
    const n = document.getElementById('notice').textContent;
    return n.startsWith('已导出 CSV：') ? n : false;
  }, 6000);
  const file = readdirSync(exportDir).find((f) => f.endsWith('.csv'));
  assert.match(file, /^最终排名-5 寸竞速-\d{8}-\d{4}\.csv$/);
  assert.equal(notice, `已导出 CSV：${join(exportDir, file)}`);
  const rows = csvRows(join(exportDir, file));
  assert.deepEqual(rows[0], ['名次', '选手', '号码', '队伍', '止步', '轮组', '组内名次', '成绩', '排位']);
  const order = [2, 1, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16];
  assert.deepEqual(rows.slice(1).map((r) => [r[0], r[1], r[4], r[5], r[6], r[8]]), order.map((seed, i) => [
    String(i + 1), seeds[seed - 1],
    ...(i < 4 ? ['A 组决赛', '第 3 轮 2 组', String(i + 1)] : i < 8 ? ['B 组决赛', '第 3 轮 1 组', String(i - 3)] : ['未进入', '', '']),
    String(seed),
  ]));
  for (const r of rows.slice(1)) {
    assert.equal(r[2], r[1].replace('飞手', '').replace(/^0/, ''), 'the bib is the pilot\'s');
    assert.equal(r[3], Number(r[2]) % 4 === 0 ? '闪电队' : '');
    assert.match(r[7], Number(r[0]) <= 8 ? /^\d+:\d\d\.\d{3}$/ : /^$/);
  }
  // The page shows the same order.
  const page = await desk.eval(() => [...document.querySelectorAll('#stageStandings tbody tr')].map((tr) => tr.children[1].textContent));
  assert.deepEqual(page, rows.slice(1).map((r) => r[1]));
  await closeDialog();

  const heats = dbRows(desk, 'SELECT round_no, COUNT(*) AS n, SUM(status = \'finished\') AS done FROM heats WHERE deleted_at IS NULL GROUP BY round_no ORDER BY round_no');
  assert.deepEqual(heats, [{ round_no: 1, n: 4, done: 4 }, { round_no: 2, n: 4, done: 4 }, { round_no: 3, n: 2, done: 2 }]);
  const [runs] = dbRows(desk, 'SELECT COUNT(*) AS n, SUM(status = \'finished\') AS done FROM race_runs WHERE deleted_at IS NULL');
  assert.deepEqual(runs, { n: 40, done: 40 });

  const counted = (list) => ({ clicks: list.filter((p) => p.startsWith('click')).length, keys: list.filter((p) => p.startsWith('key')).length });
  console.log('presses', JSON.stringify({
    setup: counted(presses.slice(0, setup)),
    heat: 'Enter + 4 gates',
    betweenHeats: [...between1, ...between2, betweenMains].map((b) => b.join(' ')),
    roundToRound: counted(roundClicks1),
    qualifyingToMains: counted(roundClicks2),
    total: counted(presses),
  }));
});
