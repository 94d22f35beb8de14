// A timed race on the real desk: the category chosen as 限时最多圈 with a
// 30 s limit in the category form, four drawn pilots, Enter starts, laps
// from the keys and from a phone that is master of lane 2 (it speaks only
// the terminal protocol), the heat clock counting down in the top bar, and
// after the time each lane's next pass its last; one lane is stopped past
// the time without passing again. The stored runs, the results board and
// the ranking by laps, then time, are read back.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startTimingDesk, removeHome, lane, sleep, drawnCategory } from './lib/timing-helpers.mjs';
import { Key } from './lib/webdriver.mjs';
import { WsClient } from './lib/ws-client.mjs';
import { dbRows } from './lib/race-helpers.mjs';
import { DataDialog, shot } from './dialog-helpers.mjs';

let desk;
let phone;
before(async () => {
  desk = await startTimingDesk();
  await desk.waitFor(() => __vl.load('./data/db.js').then((m) => Boolean(m.databaseHandle())), 10000);
});
after(async () => {
  if (phone) phone.close();
  if (!desk) return;
  await desk.stop();
  await removeHome(desk.home);
});

const PILOTS = ['张伟', '王芳', '李娜', '刘洋'];
const clock = () => desk.eval(() => {
  const c = document.getElementById('heatClock');
  const shown = (id) => (document.getElementById(id).hidden ? [] : [document.getElementById(id).textContent]);
  return { hidden: c.hidden, phase: c.dataset.phase ?? '', text: [...shown('heatClockCaption'), ...shown('heatClockFigure'), ...shown('heatClockNote')].join(' ') };
});
async function windowSize(width, height) {
  await desk.session.cmd('POST', '/window/rect', { width, height });
  await desk.waitFor((w) => Math.abs(window.innerWidth - w) < 40, 5000, width);
}
/** True when every control of the top bar lies inside the window. */
const topBarFits = () => desk.eval(() => [...document.querySelectorAll('.topbar button, .heat-clock')]
  .filter((b) => b.offsetParent !== null).every((b) => b.getBoundingClientRect().right <= window.innerWidth + 0.5));
/** The phone's lane in the next race state pushed after now (older pushes dropped). */
async function phoneLane(n) {
  phone.messages.length = 0;
  for (;;) {
    const m = await phone.next(3000);
    if (m.type === 'state') return m.data.lanes.find((l) => l.index === n);
  }
}

test('a 30 s timed heat from the keys and a phone: the next pass after the time is each lane\'s last, ranked by laps then time', async () => {
  await drawnCategory(desk, { category: '限时赛', lapCount: 3, pilots: PILOTS });
  await desk.waitFor(() => document.querySelectorAll('.lane .lane-name')[3]?.textContent === '刘洋', 5000);
  assert.equal((await clock()).hidden, true, 'a category by laps has no heat clock');

  // The operator makes the category a timed race in its form.
  const dd = new DataDialog(desk);
  await dd.open('categories');
  await dd.row('限时赛', '编辑');
  assert.equal((await dd.formValues()).timeLimitS, '120');
  await dd.choose('winCondition', '限时最多圈');
  await dd.type('timeLimitS', '20');
  await dd.saveRefused('限时（秒）不能小于 30');
  await dd.type('timeLimitS', '30');
  await shot(desk, 'timed-category-form');
  await dd.save();
  assert.equal(await dd.hint(), '赛项已更新');
  assert.equal((await dd.rows())[0][0], '限时赛当前\n不限机型 · 按限时最多圈（30 秒）排名');
  await desk.click('#dataDialog [data-role="close"]');
  await desk.waitFor(() => !document.getElementById('dataDialog').open, 3000);

  // The desk takes the limit: the clock shows the heat's length, the lanes may fly up to 30 laps.
  await desk.waitFor(() => !document.getElementById('heatClock').hidden, 5000);
  assert.deepEqual(await clock(), { hidden: false, phase: 'armed', text: '限时 0:30 发车后倒计时' });
  assert.equal(await desk.eval(() => document.getElementById('lapStepper').closest('.ctl-group').hidden), true, 'the lap count only caps the laps');
  assert.equal(await desk.text('#footHint'), '第 1 次过门开始计时，此后每次过门记一圈；限时 30 秒，时间到后各赛道下一次过门为最后一圈');

  // A phone on lane 2, made its master: it takes part as the protocol says.
  const { port } = await desk.invoke('lan_info');
  phone = await WsClient.open(port, '/ws?lane=2&name=Phone2');
  const welcome = await phone.next();
  await desk.invoke('lan_set_master', { clientId: welcome.clientId, master: true });

  await desk.keys(Key.Enter);
  await desk.waitFor(() => document.getElementById('heatClock').dataset.phase === 'running', 4000);
  const started = Date.now();
  // Lane 1: three laps, lane 2 (the phone): two, lane 3: two, lane 4: one, all well inside the 30 s.
  for (const k of ['1', '3', '4', '1', '3', '1']) {
    await sleep(300);
    await desk.keys(k);
  }
  for (let i = 0; i < 2; i += 1) {
    await sleep(300);
    phone.send({ type: 'press', lane: 2, clientMs: i + 1 });
  }
  await desk.waitFor(() => __vl.load('./timing/state.js').then((s) => s.desk.engine.snapshot(1).laps.length === 2), 3000);
  const seen = await phoneLane(2);
  assert.deepEqual([seen.status, seen.laps.length, seen.targetLapCount], ['running', 2, 30], 'the phone sees its laps and the lap cap');
  // The clock is drawn by the display's frames, which a loaded machine delays.
  await desk.waitFor(() => /^剩余0:[0-2]\d$/.test(document.getElementById('heatClockCaption').textContent + document.getElementById('heatClockFigure').textContent), 5000);
  assert.match((await clock()).text, /^剩余 0:[0-2]\d$/);
  assert.equal(await desk.text('#raceState'), '比赛中 · 4 赛道在跑');
  await shot(desk, 'timed-heat-running');

  // The time runs out: the clock says so, and every lane still flies.
  await desk.waitFor(() => document.getElementById('heatClock').dataset.phase === 'over', 35000);
  assert.ok(Date.now() - started >= 29000, 'not before the time');
  assert.deepEqual(await clock(), { hidden: false, phase: 'over', text: '时间到 0:00 各赛道下一次过门为最后一圈' });
  assert.deepEqual(await Promise.all([0, 1, 2, 3].map(async (i) => (await lane(desk, i)).status)),
    ['第 4 圈', '第 3 圈', '第 3 圈', '第 2 圈']);
  for (const [w, h] of [[1600, 1000], [1280, 720]]) {
    await windowSize(w, h);
    assert.equal(await topBarFits(), true, `top bar at ${w}x${h}`);
    await shot(desk, `timed-heat-time-up-${w}x${h}`);
  }

  // Each lane's next pass is its last: lane 1 from the key, lane 2 from the phone, lane 3 again a key.
  await desk.keys('1');
  phone.send({ type: 'press', lane: 2, clientMs: 3 });
  await desk.waitFor(() => __vl.load('./timing/state.js').then((s) => s.desk.engine.snapshot(1).status === 'finished'), 3000);
  await sleep(50);
  await desk.keys('3');
  await desk.waitFor(() => __vl.load('./timing/state.js').then((s) => [0, 1, 2].every((i) => s.desk.engine.snapshot(i).status === 'finished')), 3000);
  assert.equal((await lane(desk, 0)).status, '完赛');
  await desk.keys('1');
  assert.equal(await desk.text('#notice'), '张伟 已完赛，本次触发被忽略');
  let last;
  do last = await phoneLane(2); while (last.status !== 'finished');
  assert.deepEqual([last.laps.length, last.targetLapCount], [3, 30], 'the phone sees its lane finished with its laps');

  // Lane 4 crashed past the time and never passes again: the operator stops it.
  await desk.keys(Key.Delete);
  await desk.keys('4');
  await desk.waitFor(() => document.getElementById('heatClock').dataset.phase === 'done', 3000);
  await desk.waitFor(() => !document.getElementById('resultsBoard')?.hidden, 5000);
  await desk.evalAsync(() => __vl.load('./race/flow.js').then((f) => f.whenWritesDone()).then(() => true));
  await shot(desk, 'timed-heat-board');

  const runs = dbRows(desk, `SELECT p.name, r.status, r.lap_count, r.target_lap_count FROM race_runs r JOIN pilots p ON p.guid = r.pilot_id
    WHERE r.deleted_at IS NULL ORDER BY r.lane_no`);
  assert.deepEqual(runs.map((x) => [x.name, x.status, x.lap_count, x.target_lap_count]), [
    ['张伟', 'finished', 4, 4], ['王芳', 'finished', 3, 3], ['李娜', 'finished', 3, 3], ['刘洋', 'dnf', 1, 30],
  ]);
  const laps = dbRows(desk, `SELECT p.name, SUM(l.lap_ms) AS ms FROM run_laps l JOIN race_runs r ON r.guid = l.run_id JOIN pilots p ON p.guid = r.pilot_id
    WHERE l.deleted_at IS NULL AND r.deleted_at IS NULL GROUP BY r.guid`);
  const lapMs = Object.fromEntries(laps.map((x) => [x.name, x.ms]));
  const [two, three] = lapMs['王芳'] <= lapMs['李娜'] ? ['王芳', '李娜'] : ['李娜', '王芳'];
  // The board places the heat alike: most laps, the sooner of equal laps, the stopped lane last.
  const board = await desk.eval(() => [...document.querySelectorAll('#resultsBoard .rb-row')].map((r) => r.querySelector('.rb-name').textContent));
  assert.deepEqual(board, ['张伟', two, three, '刘洋']);

  // The ranking: most laps, then the least time for them.
  await dd.open('results', 'data-results-ranking');
  assert.equal(await desk.text('#dataMain .dd-hint'), '限时赛 · 按「限时最多圈（30 秒）」排名');
  const ranking = await dd.rows();
  assert.deepEqual(ranking.map((r) => [r[0], r[1]]), [['1', '张伟'], ['2', two], ['3', three], ['4', '刘洋']]);
  assert.match(ranking[0][3], /^4 圈 · 0:3\d\.\d{3}$/);
  assert.match(ranking[3][3], /^1 圈 · 0:0\d\.\d{3}$/);
  await shot(desk, 'timed-ranking');
});
