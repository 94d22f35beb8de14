// Heat after heat on the real desk, flown from the keys: a drawn round of
// seven pilots, heat 1 flown (one lane stopped), N moves on with the lanes
// emptied and the next pilots on them, Enter starts heat 2, and N at the end
// of the round opens the next round's draw instead of making an empty heat.
// Every click and key of the flow is counted.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startTimingDesk, removeHome, lane, sleep, recordPresses, drawnCategory } from './lib/timing-helpers.mjs';
import { Key } from './lib/webdriver.mjs';
import { dbRows } from './lib/race-helpers.mjs';
import { DataDialog, shot } from './dialog-helpers.mjs';

let desk;
/** Clicks and keys of the operator, in order. @type {string[]} */
const presses = [];
before(async () => {
  desk = await startTimingDesk();
  await desk.waitFor(() => __vl.load('./data/db.js').then((m) => Boolean(m.databaseHandle())), 10000);
  recordPresses(desk, presses);
});
after(async () => {
  if (!desk) return;
  await desk.stop();
  await removeHome(desk.home);
});

const PILOTS = ['张伟', '王芳', '李娜', '刘洋', '陈杰', '杨帆', '赵磊'];
const names = () => desk.eval(() => [...document.querySelectorAll('.lane .lane-name')].map((n) => n.textContent));
const statuses = () => Promise.all([0, 1, 2, 3].map(async (i) => (await lane(desk, i)).status));
const noticeIs = (text) => desk.waitFor((t) => document.getElementById('notice').textContent === t, 5000, text);

async function windowSize(width, height) {
  await desk.session.cmd('POST', '/window/rect', { width, height });
  await desk.waitFor((w) => Math.abs(window.innerWidth - w) < 40, 5000, width);
}

/** Each listed lane passes its gate twice (two laps); `dnf` is stopped after one lap with Del and its key. */
async function flyHeat(laneKeys, dnf = null) {
  for (let lap = 0; lap < 2; lap += 1) {
    for (const k of laneKeys) {
      if (k === dnf && lap === 1) continue;
      await sleep(40);
      await desk.keys(k);
    }
  }
  if (dnf) {
    await desk.keys(Key.Delete);
    await desk.keys(dnf);
  }
}

test('seven drawn pilots: heat to heat with N, Enter starts, the end of the round offers the draw', async () => {
  await drawnCategory(desk, { category: '5 寸竞速', lapCount: 2, pilots: PILOTS });
  await desk.waitFor(() => document.querySelectorAll('.lane .lane-name')[3]?.textContent === '刘洋', 5000);
  await desk.waitFor(() => document.getElementById('onDeck').textContent.startsWith('下一组 · 第 1 轮 2 组'), 5000);
  assert.equal(await desk.text('#onDeck'), '下一组 · 第 1 轮 2 组：1道 #5 陈杰 · 2道 #6 杨帆 · 3道 #7 赵磊');

  // Heat 1: Enter, two laps on lanes 1-3, lane 4 stopped after one lap.
  await desk.keys(Key.Enter);
  await desk.waitFor(() => document.querySelector('.lane').classList.contains('is-running'), 4000);
  await flyHeat(['1', '2', '3', '4'], '4');
  await desk.waitFor(() => !document.getElementById('resultsBoard')?.hidden, 5000);
  await desk.waitFor(() => document.querySelectorAll('#resultsBoard .rb-rank span').length === 3, 5000);
  for (const [w, h] of [[1600, 1000], [1280, 720]]) {
    await windowSize(w, h);
    await shot(desk, `heats-board-${w}x${h}`);
  }
  const heat1 = presses.length;

  // One key between heats: the board goes, the lanes are empty with the next pilots on them.
  await desk.keys('n');
  await noticeIs('已切换到第 1 轮 2 组 · 已按分组绑定 3 名选手 · 按 Enter 开赛');
  assert.deepEqual(await names(), ['陈杰', '杨帆', '赵磊', '赛道 4']);
  assert.deepEqual(await statuses(), ['待发车', '待发车', '待发车', '待发车']);
  assert.equal(await desk.eval(() => document.querySelectorAll('.lane.is-finished, .lane.is-aborted').length), 0);
  assert.equal(await desk.settledText('#eventState', '周末俱乐部赛 · 5 寸竞速 · 第 1 轮 2 组'), '周末俱乐部赛 · 5 寸竞速 · 第 1 轮 2 组');
  await desk.waitFor(() => document.getElementById('onDeck').textContent.startsWith('下一组：'), 5000);
  assert.equal(await desk.text('#onDeck'), '下一组：第 1 轮到此结束 · 之后在「轮 / 组」页生成第 2 轮分组（按 N 换组时自动打开）');
  for (const [w, h] of [[1600, 1000], [1280, 720]]) {
    await windowSize(w, h);
    await shot(desk, `heats-on-deck-${w}x${h}`);
  }
  assert.deepEqual(presses.slice(heat1), ['key n'], 'between heats: one key, no click');

  // Heat 2 starts with Enter at once: no ⌫, no refusal.
  await desk.keys(Key.Enter);
  await desk.waitFor(() => document.querySelector('.lane').classList.contains('is-running'), 4000);
  await flyHeat(['1', '2', '3']);
  // The shared start starts lane 4 too, with nobody on it: the operator stops it.
  await desk.keys(Key.Delete);
  await desk.keys('4');
  await desk.waitFor(() => !document.getElementById('resultsBoard')?.hidden, 5000);
  await desk.evalAsync(() => __vl.load('./race/flow.js').then((f) => f.whenWritesDone()).then(() => true));
  const heat2 = presses.length;

  // The end of the round: no empty heat, the draw of round 2 instead.
  await desk.keys('n');
  await noticeIs('第 1 轮已全部结束 · 请生成第 2 轮分组（同规则或按排名）');
  await desk.waitFor(() => !!document.getElementById('drawSummary'), 5000);
  assert.equal(await desk.text('#drawSummary'), '7 名选手 → 第 2 轮 2 组（4/3）');
  assert.deepEqual(presses.slice(heat2), ['key n']);
  assert.deepEqual(await statuses(), ['待发车', '待发车', '待发车', '待发车']);
  await shot(desk, 'heats-round-draw');
  const heats = dbRows(desk, 'SELECT round_no, heat_no, status FROM heats WHERE deleted_at IS NULL ORDER BY round_no, heat_no');
  assert.deepEqual(heats, [{ round_no: 1, heat_no: 1, status: 'finished' }, { round_no: 1, heat_no: 2, status: 'finished' }]);
  const runs = dbRows(desk, `SELECT p.name, r.status, h.heat_no FROM race_runs r JOIN pilots p ON p.guid = r.pilot_id
    JOIN heats h ON h.guid = r.heat_id WHERE r.deleted_at IS NULL ORDER BY h.heat_no, r.lane_no`);
  assert.deepEqual(runs.map((x) => [x.heat_no, x.name, x.status]), [
    [1, '张伟', 'finished'], [1, '王芳', 'finished'], [1, '李娜', 'finished'], [1, '刘洋', 'dnf'],
    [2, '陈杰', 'finished'], [2, '杨帆', 'finished'], [2, '赵磊', 'finished'],
  ]);

  // Saving the draw (one click) brings round 2's first heat onto the lanes.
  await desk.click('#drawSave');
  await desk.waitFor(() => document.getElementById('dataHint')?.textContent.startsWith('已生成第 2 轮 2 组'), 5000);
  await desk.click('#dataDialog [data-role="close"]');
  await desk.waitFor(() => document.querySelectorAll('.lane .lane-name')[3]?.textContent !== '赛道 4', 5000);
  assert.match(await desk.settledText('#eventState', /第 2 轮 1 组$/), /第 2 轮 1 组$/);
});

test('a category won by 最快单圈: chosen in the category form, the ranking and the board rank by the best lap', async () => {
  const dd = new DataDialog(desk);
  await dd.open('categories');
  await dd.row('5 寸竞速', '编辑');
  assert.equal((await dd.formValues()).winCondition, 'total');
  await dd.choose('winCondition', '最快单圈');
  await shot(desk, 'heats-category-rule-form');
  await dd.save();
  assert.equal(await dd.hint(), '赛项已更新');
  assert.equal((await dd.rows())[0][0], '5 寸竞速当前\n不限机型 · 按最快单圈排名');

  // Best laps as stored, fastest first: what the ranking must show.
  const best = dbRows(desk, `SELECT p.name, MIN(l.lap_ms) AS best FROM run_laps l JOIN race_runs r ON r.guid = l.run_id
    JOIN pilots p ON p.guid = r.pilot_id WHERE r.deleted_at IS NULL AND l.deleted_at IS NULL AND r.status IN ('finished', 'dnf')
    GROUP BY r.pilot_id ORDER BY best`);
  await dd.nav('results');
  await dd.sub('ranking');
  assert.equal(await desk.text('#dataMain .dd-hint'), '5 寸竞速 · 按「最快单圈」排名');
  const ranking = await dd.rows();
  // Pilots with equal best laps may stand in either order (the ranking then goes by their totals).
  const bestOf = new Map(best.map((b) => [b.name, Number(b.best)]));
  assert.deepEqual([...ranking.map((r) => r[1])].sort(), best.map((b) => b.name).sort());
  const shownBest = ranking.map((r) => bestOf.get(r[1]));
  assert.deepEqual(shownBest, [...shownBest].sort((a, b) => a - b), `ranked by the best lap: ${ranking.map((r) => `${r[1]} ${bestOf.get(r[1])}`).join(', ')}`);
  assert.deepEqual(ranking.map((r) => r[0]), best.map((_, i) => String(i + 1)));
  await shot(desk, 'heats-ranking-best-lap');
  await desk.click('#dataDialog [data-role="close"]');
  await desk.waitFor(() => !document.getElementById('dataDialog').open, 3000);

  // Round 2 heat 1 flies; the board's category places are the best-lap ranking's.
  await desk.waitFor(() => document.querySelectorAll('.lane .lane-name')[3]?.textContent !== '赛道 4', 5000);
  await desk.keys(Key.Enter);
  await desk.waitFor(() => document.querySelector('.lane').classList.contains('is-running'), 4000);
  await flyHeat(['1', '2', '3', '4']);
  await desk.waitFor(() => !document.getElementById('resultsBoard')?.hidden, 5000);
  await desk.waitFor(() => document.querySelectorAll('#resultsBoard .rb-rank span').length === 4, 5000);
  const board = await desk.eval(() => [...document.querySelectorAll('#resultsBoard .rb-row')]
    .map((r) => [r.querySelector('.rb-name').textContent, r.querySelector('.rb-rank').textContent]));
  const ranked = await desk.evalAsync(() => __vl.load('./race/index.js').then(async (m) => {
    const ctx = m.getRaceContext();
    return (await m.rankCategory(ctx.categoryGuid)).map((r) => [r.pilotName, r.rank]);
  }));
  const place = new Map(ranked);
  assert.deepEqual(board.map(([name, rank]) => [name, rank]), board.map(([name]) => [name, `赛项第 ${place.get(name)}`]));
  for (const [w, h] of [[1600, 1000], [1280, 720]]) {
    await windowSize(w, h);
    await shot(desk, `heats-board-best-lap-${w}x${h}`);
  }
});
