// Judges on the real desk, played by the judge simulator over the real LAN
// service: admission from the judges dialog, a "host" lane timed from
// simulated gate passes, a "delegate" lane timed by the judge itself, both
// stored in an official race, the grace period after a drop, and a phone
// master that loses its lane to a judge.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { join } from 'node:path';
import { dataFolder } from './lib/desk.mjs';
import { WsClient } from './lib/ws-client.mjs';
import { startTimingDesk, lane, text, menuItem, focusBody, frames, sleep, removeHome } from './lib/timing-helpers.mjs';
import { JudgeSim } from '../support/judge-sim.mjs';

let desk;
let port;
/** @type {JudgeSim[]} */
const sims = [];
let ids;

before(async () => {
  desk = await startTimingDesk();
  port = (await desk.invoke('lan_info')).port;
  await desk.waitFor(() => __vl.load('./data/db.js').then((m) => Boolean(m.databaseHandle())), 10000);
});
after(async () => {
  for (const s of sims) s.ws.drop();
  await desk?.stop();
  if (desk) await removeHome(desk.home);
});

const notice = () => text(desk, 'notice');
const noticeIs = (t) => desk.waitFor((x) => document.getElementById('notice').textContent === x, 5000, t);
const settle = async () => { await sleep(300); await frames(desk); };
const dbRows = (query) => {
  const out = execFileSync('sqlite3', ['-json', join(dataFolder(desk.home), 'vantlap.db'), query]).toString().trim();
  return out ? JSON.parse(out) : [];
};
const writesDone = () => desk.evalAsync(() => new Promise((r) => setTimeout(r, 20)).then(() => __vl.load('./race/flow.js')).then((m) => m.whenWritesDone()).then(() => true));
/** The buttons of a judge's row in the dialog: [label, disabled, classes]. */
const rowButtons = (name) => desk.eval((n) => {
  const row = [...document.querySelectorAll('#judgeList .judge-row')].find((r) => r.querySelector('.judge-name').textContent === n);
  return row ? [...row.querySelectorAll('.judge-lane')].map((b) => [b.textContent, b.disabled, b.classList.contains('delegate') ? 'delegate' : b.classList.contains('host') ? 'host' : '']) : null;
}, name);
const clickLane = (name, k) => desk.eval((n, lane) => {
  const row = [...document.querySelectorAll('#judgeList .judge-row')].find((r) => r.querySelector('.judge-name').textContent === n);
  row.querySelector(`.judge-lane[data-lane="${lane}"]`).click();
  return true;
}, name, k);
const ownerOf = (i) => desk.evalAsync((n) => __vl.load('./timing/state.js').then((s) => s.desk.judgeLanes.get(n) ?? null), i);

async function connectSim(options) {
  const sim = await JudgeSim.connect(port, options);
  sims.push(sim);
  return sim;
}

test('an official race is set up (event, category, two pilots on lanes 2 and 3)', async () => {
  ids = await desk.evalAsync(async () => {
    const r = await __vl.load('./data/records.js');
    const flow = await __vl.load('./race/flow.js');
    const settings = await __vl.load('./timing/settings.js');
    const eventGuid = await r.saveEvent({ name: '判定器杯', startAt: Date.now(), endAt: Date.now() + 3600000, maxCategoriesPerPilot: 1 });
    const categoryGuid = await r.saveCategory({ eventId: eventGuid, name: '竞速', lapCount: 3 });
    const pilots = [];
    for (const [name, bib] of [['赵一', '21'], ['钱二', '22']]) {
      const pilotGuid = await r.savePilot({ name });
      const entry = await r.saveEventEntry({ eventId: eventGuid, pilotId: pilotGuid, bibNo: bib });
      await r.addCategoryEntries(categoryGuid, eventGuid, 1, [{ pilotGuid, eventEntryGuid: entry }]);
      pilots.push({ pilotGuid, pilotName: name, teamName: null, bibNo: bib, categoryEntryId: null });
    }
    await flow.selectEvent(eventGuid);
    await flow.selectCategory(categoryGuid);
    return { eventGuid, categoryGuid, pilots };
  });
  for (const [lane, p] of [[1, 0], [2, 1]]) {
    await desk.click(`.lane[data-lane="${lane}"] .lane-name`);
    await desk.waitFor(() => document.getElementById('pilotDialog')?.open, 3000);
    await desk.click(`#pilotDialog [data-pilot-guid="${ids.pilots[p].pilotGuid}"]`);
    await desk.waitFor(() => !document.getElementById('pilotDialog').open, 3000);
  }
  assert.equal((await lane(desk, 1)).name, '赵一');
});

test('a judge is refused while admission is off, then enabled in the dialog and admitted', async () => {
  const early = await connectSim({ name: '早到的', clientKey: 'early' });
  await assert.rejects(early.hello(), /JUDGE_DISABLED/);
  await noticeIs('判定器「早到的」断线，授权保留 30 秒等待重连');

  await menuItem(desk, 'link', 'judges');
  await desk.waitFor(() => document.getElementById('judgesDialog').open, 3000);
  assert.equal(await text(desk, 'judgeSummary'), '尚未授权任何赛道');
  assert.equal(await text(desk, 'judgesHint'), '当前没有判定器连入。在判定器端「连接比赛主机」里扫描到本机并连接后，会出现在这里。');
  await desk.click('#judgeEnabled');
  // Letting judges in starts the announcement with the automatic race name;
  // when it cannot start (every discovery port taken on this machine, or a
  // host without it) the notice says why.
  const admitted = await desk.waitFor(() => {
    const t = document.getElementById('notice').textContent;
    return t.startsWith('已允许判定器接入，') && t;
  }, 3000);
  if (admitted.startsWith('已允许判定器接入，但')) {
    assert.match(admitted, /^已允许判定器接入，但自动开启比赛广播失败：./);
  } else {
    assert.match(admitted, /^已允许判定器接入，已自动开启比赛广播：.* · 判定器接入$/);
    await desk.waitFor(() => document.getElementById('menuLinkState').textContent.startsWith('广播中：'), 3000);
    assert.equal((await desk.invoke('interconnect_status')).raceName, '判定器接入');
  }
  assert.deepEqual(await desk.invoke('lan_judge_settings'), { enabled: true, minConfidence: 0.6 });

  const gate = await connectSim({ name: 'RSSI 门', clientKey: 'rssi-1', cap: 2 });
  const cam = await connectSim({ name: '视觉 A', clientKey: 'cam-a', cap: 2, independent: true });
  await gate.hello();
  await cam.hello();
  await gate.syncClock();
  await desk.waitFor(() => document.querySelectorAll('#judgeList .judge-row').length === 2, 5000);
  assert.equal(await text(desk, 'judgesCount'), '2 台判定器');
  assert.equal(await text(desk, 'menuJudgeCount'), '2');
  assert.deepEqual(await rowButtons('RSSI 门'), [['1', false, ''], ['2', false, ''], ['3', false, ''], ['4', false, '']]);
  const detail = await desk.eval(() => [...document.querySelectorAll('#judgeList .judge-detail')].map((d) => d.textContent));
  assert.deepEqual(detail, ['最多 2 条 · 仅触发过门（主机计时） · v1.0 · 127.0.0.1', '最多 2 条 · 可托管计时（托管 / 主机计时可切换） · v1.0 · 127.0.0.1']);
});

test('lane 2 granted as "host": simulated passes start and lap it, desk keys are refused', async () => {
  const gate = sims[1];
  await clickLane('RSSI 门', 2);
  await desk.waitFor(() => document.getElementById('judgeSummary').textContent === '已授权 1/4 条赛道：2 号道', 5000);
  assert.deepEqual((await rowButtons('RSSI 门'))[1], ['2·触', false, 'host']);
  assert.deepEqual((await rowButtons('视觉 A'))[1], ['2', true, '']);
  const assign = await gate.waitFor('judge-assign');
  assert.deepEqual(assign.lanes, [{ lane: 2, timing: 'host' }]);
  const config = await gate.waitFor('judge-config');
  assert.equal(config.lapCount, 3);
  assert.equal(config.official, true);
  assert.equal(config.laneNames[1], '赵一');
  await settle();
  await desk.screenshot('judges-dialog');
  await desk.eval(() => document.getElementById('judgesDialog').close());

  await focusBody(desk);
  await desk.keys('2');
  assert.equal(await notice(), '赵一 由判定器「RSSI 门」接管，本机不能按过门键');
  assert.equal((await lane(desk, 1)).status, '待发车');

  const start = await gate.gate(2);
  assert.equal(start.ok, true, JSON.stringify(start));
  assert.equal(start.applied, 'started');
  assert.equal(start.snapshot.lane, 2);
  // The lane is drawn at the next frame.
  await desk.waitFor(() => document.querySelectorAll('.lane')[1].querySelector('.lane-status').textContent.startsWith('第 1/3 圈'), 3000);
  // Below the threshold the host refuses it and the desk never sees it.
  const weak = await gate.gate(2, { confidence: 0.3 });
  assert.deepEqual([weak.ok, weak.code, weak.message], [false, 'LOW_CONFIDENCE', '置信度 0.30 低于主机阈值 0.60，本次不计时']);
  const future = await gate.gate(2, { at: gate.hostNow() + 2000 });
  assert.equal(future.code, 'FUTURE_EVENT');
  await sleep(300);
  const lap = await gate.gate(2);
  assert.equal(lap.applied, 'lap');
  // The same report again is answered from the cache and times nothing.
  gate.acks.delete(lap.seq);
  const again = await gate.gate(2, { seq: lap.seq });
  assert.deepEqual(again.snapshot, lap.snapshot);
  await desk.waitFor(() => document.querySelectorAll('.lane')[1].querySelectorAll('.lap.filled').length === 1, 3000);
  await sleep(200);
  assert.equal((await lane(desk, 1)).rows.filter((r) => r.marks.includes('filled')).length, 1);
  await sleep(300);
  await gate.gate(2);
  await sleep(300);
  const last = await gate.gate(2);
  assert.equal(last.applied, 'finished');
  const after = await gate.gate(2);
  assert.equal(after.code, 'LANE_FINISHED');
  await desk.waitFor(() => document.querySelectorAll('.lane')[1].querySelector('.lane-status').textContent === '完赛', 3000);
  await writesDone();
  const runs = dbRows(`SELECT status, lap_count FROM race_runs WHERE pilot_id = '${ids.pilots[0].pilotGuid}' AND deleted_at IS NULL`);
  assert.deepEqual(runs, [{ status: 'finished', lap_count: 3 }]);
});

test('lane 3 granted as "delegate": the judge times it, the desk shows and stores it', async () => {
  const cam = sims[2];
  await menuItem(desk, 'link', 'judges');
  await desk.waitFor(() => document.querySelectorAll('#judgeList .judge-row').length === 2, 3000);
  await clickLane('视觉 A', 3);
  await desk.waitFor(() => document.getElementById('judgeSummary').textContent === '已授权 2/4 条赛道：2 号道、3 号道', 5000);
  assert.deepEqual((await rowButtons('视觉 A'))[2], ['3·托', false, 'delegate']);
  assert.deepEqual((await cam.waitFor('judge-assign')).lanes, [{ lane: 3, timing: 'delegate' }]);
  await desk.eval(() => document.getElementById('judgesDialog').close());
  assert.deepEqual(await ownerOf(2), { clientId: cam.welcome.clientId, name: '视觉 A', timing: 'delegate' });

  const wrong = await cam.event(3, { kind: 'started', lapCount: 5, mode: 'same-gate' });
  assert.deepEqual([wrong.ok, wrong.code], [false, 'MODE_MISMATCH']);
  assert.equal(wrong.message, '判定器的计时口径（same-gate / 5 圈）与主机（same-gate / 3 圈）不一致');
  const started = await cam.event(3, { kind: 'started', status: 'running', laps: [], currentLapMs: 0, totalMs: 0, lapCount: 3, mode: 'same-gate' });
  assert.deepEqual([started.ok, started.applied, started.snapshot.status], [true, 'started', 'running']);
  cam.timing([{ lane: 3, status: 'running', laps: [4100], currentLapMs: 200, totalMs: 4300, bestLapMs: 4100, lapCount: 3, mode: 'same-gate' }]);
  // Drawn by the next display frame, which a loaded machine may hold back.
  await desk.waitFor(() => document.querySelectorAll('.lane')[2].querySelectorAll('.lap.filled').length === 1, 10000);
  await cam.event(3, { kind: 'lap', laps: [4100, 3900], currentLapMs: 0, totalMs: 8000, bestLapMs: 3900 });
  const done = await cam.event(3, { kind: 'finished', laps: [4100, 3900, 4000], currentLapMs: 0, totalMs: 12000, bestLapMs: 3900 });
  assert.deepEqual([done.ok, done.snapshot.status, done.snapshot.totalMs], [true, 'finished', 12000]);
  const shown = await lane(desk, 2);
  assert.equal(shown.status, '完赛');
  assert.equal(shown.total, '0:12.000');
  await settle();
  await desk.screenshot('judges-lanes');
  await writesDone();
  const runs = dbRows(`SELECT status, lap_count, total_ms FROM race_runs WHERE pilot_id = '${ids.pilots[1].pilotGuid}' AND deleted_at IS NULL`);
  assert.deepEqual(runs, [{ status: 'finished', lap_count: 3, total_ms: 12000 }]);
});

test('a judge that drops gets its lanes back when it reconnects with its key in time', async () => {
  const cam = sims[2];
  await cam.drop();
  await noticeIs('判定器「视觉 A」断线，授权保留 30 秒等待重连');
  await desk.waitFor(() => __vl.load('./timing/state.js').then((s) => !s.desk.judgeLanes.has(2)), 3000);
  const back = await connectSim({ name: '视觉 A', clientKey: 'cam-a', cap: 2, independent: true });
  const welcome = await back.hello();
  assert.deepEqual(welcome.lanes, [3]);
  await desk.waitFor(() => __vl.load('./timing/state.js').then((s) => s.desk.judgeLanes.get(2)?.timing === 'delegate'), 3000);
  assert.equal(await text(desk, 'menuJudgeCount'), '2');
});

test('a phone master on a lane granted to a judge loses its role and cannot get it back', async () => {
  const phone = await WsClient.open(port, '/ws?lane=1&name=Phone1');
  const welcome = await phone.next();
  await desk.invoke('lan_set_master', { clientId: welcome.clientId, master: true });
  assert.deepEqual(await phone.nextNotState(), { authorized: true, master: true, type: 'role' });
  await menuItem(desk, 'link', 'judges');
  await desk.waitFor(() => document.querySelectorAll('#judgeList .judge-row').length === 2, 3000);
  await clickLane('RSSI 门', 1);
  assert.deepEqual(await phone.nextNotState(), { authorized: false, master: false, type: 'role' });
  await desk.waitFor(() => document.getElementById('judgeSummary').textContent.startsWith('已授权 3/4'), 3000);
  await desk.eval(() => document.getElementById('judgesDialog').close());
  await assert.rejects(desk.invoke('lan_set_master', { clientId: welcome.clientId, master: true }), /第 1 号赛道已授权给视觉判定器，手机终端只能只读查看/);
  phone.close();
});
