// The race flow against the real SQLite of the host: lane states become runs
// with laps, heats are created, closed and advanced.
import { test, before, after, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import { select, execute } from '../../../ui/data/db.js';
import * as flow from '../../../ui/race/flow.js';
import { flowState } from '../../../ui/race/flow-state.js';
import { connectPorts, ports } from '../../../ui/data/ports.js';
import { setCurrentEvent, setCurrentCategory, getRaceContext } from '../../../ui/race/context.js';
import * as r from '../../../ui/data/records.js';
import { openTestDatabase, makeEvent, makePilot, freshSettings } from '../data/helpers.mjs';

let host;
before(async () => ({ host } = await openTestDatabase()));
after(async () => host && host.close());

/** @type {string[]} */
let notices;
let engine;
/** Questions the flow asked the operator, and the answer it gets. */
let questions;
let answer;

beforeEach(async () => {
  notices = [];
  questions = [];
  answer = true;
  engine = { started: false, laps: 3 };
  connectPorts({
    settings: await freshSettings(host),
    screen: {
      engineStarted: () => engine.started,
      engineLapCount: () => engine.laps,
      applyLapCount: (n) => { if (engine.started) return false; engine.laps = n; return true; },
      showNotice: (t) => notices.push(t),
      confirm: async (q) => { questions.push(q.message); return answer; },
    },
  });
  flowState.currentHeat = null;
  flowState.memo = { statuses: '' };
  flow.clearRunSlots();
});

const tick = () => new Promise((res) => setTimeout(res, 0));
const settled = async () => {
  await tick();
  await flow.whenWritesDone();
};

const snap = (status, laps = [], totalMs = laps.reduce((a, b) => a + b, 0), lapCount = 3) => ({
  status, laps, totalMs, bestLapMs: laps.length ? Math.min(...laps) : null, lapCount,
});

/** Official context with n pilots bound to lanes 0..n-1. */
async function official({ pilots = 2, lapCount = 3, mode = 'semi' } = {}) {
  const { eventGuid, categoryGuid } = await makeEvent({ max: 5, lapCount });
  const team = await r.saveTeam({ name: `流程队${Math.random()}` });
  const bound = [];
  for (let i = 0; i < pilots; i += 1) {
    const p = await makePilot(eventGuid, categoryGuid, { bib: String(i + 1), teamId: i === 0 ? team : null });
    flow.bindPilotToLane(i, { pilotGuid: p.pilotGuid, pilotName: `P${i}`, teamName: null, bibNo: String(i + 1), categoryEntryId: p.categoryEntryGuid });
    bound.push(p);
  }
  // Bindings first (selecting clears them), so set the context directly.
  const keep = flow.getLaneBindings();
  setCurrentEvent(eventGuid);
  setCurrentCategory(categoryGuid);
  keep.forEach((b, i) => b && flow.bindPilotToLane(i, b));
  if (mode !== 'semi') flow.chooseFlowPreset(mode);
  return { eventGuid, categoryGuid, team, bound };
}

const runsOf = (pilotGuid) => select('SELECT * FROM race_runs WHERE pilot_id = ? ORDER BY id', [pilotGuid]);
const lapsOf = (runGuid) => select('SELECT lap_no, lap_ms, cumulative_ms FROM run_laps WHERE run_id = ? AND deleted_at IS NULL ORDER BY lap_no', [runGuid]);

test('practice mode and unbound lanes write nothing', async () => {
  const before = (await select('SELECT COUNT(*) AS n FROM race_runs'))[0].n;
  flow.recordLaneState(0, snap('running'));
  flow.recordLaneState(0, snap('finished', [1, 2, 3]));
  await settled();
  const { bound } = await official({ pilots: 1 });
  flow.recordLaneState(1, snap('running'));
  flow.recordLaneState(1, snap('finished', [1, 2, 3]));
  await settled();
  assert.equal((await select('SELECT COUNT(*) AS n FROM race_runs'))[0].n, before);
  assert.equal(bound.length, 1);
});

test('a lane run is created at its first event and settled with its laps', async () => {
  const { bound, team, categoryGuid } = await official();
  const t0 = Date.now();
  flow.recordLaneState(0, snap('running', [], 1500));
  flow.recordLaneState(1, snap('running', [], 1500));
  await settled();
  const heat = flow.getCurrentHeat();
  assert.deepEqual([heat.roundNo, heat.heatNo, heat.status], [1, 1, 'ongoing']);
  assert.equal((await r.getHeat(heat.guid)).status, 'ongoing');
  assert.equal(getRaceContext().heatGuid, heat.guid);
  const [run] = await runsOf(bound[0].pilotGuid);
  assert.equal(run.status, 'running');
  assert.ok(Math.abs(run.startedAt - (t0 - 1500)) < 200, `started ${run.startedAt} vs ${t0 - 1500}`);
  assert.deepEqual([run.laneNo, run.laneName, run.attemptNo, run.targetLapCount, run.teamId, run.categoryEntryId, run.categoryId],
    [1, '赛道 1', 1, 3, team, bound[0].categoryEntryGuid, categoryGuid]);

  flow.recordLaneState(0, snap('running', [1000.4], 1800));
  flow.recordLaneState(0, snap('finished', [1000.4, 2000.6, 999.5], 4000.5));
  flow.recordLaneState(1, snap('aborted', [1200], 2500));
  await settled();
  const [done] = await runsOf(bound[0].pilotGuid);
  assert.deepEqual([done.status, done.lapCount, done.totalMs, done.bestLapMs], ['finished', 3, 4001, 1000]);
  assert.equal(done.finishedAt, done.startedAt + 4001);
  assert.deepEqual((await lapsOf(done.guid)).map((l) => [l.lapNo, l.lapMs, l.cumulativeMs]), [[1, 1000, 1000], [2, 2001, 3001], [3, 1000, 4001]]);
  const [dnf] = await runsOf(bound[1].pilotGuid);
  assert.deepEqual([dnf.status, dnf.lapCount, dnf.teamId], ['dnf', 1, null]);
  assert.equal((await lapsOf(dnf.guid)).length, 1);
});

test('undo of the finishing pass voids the run; finishing again writes a new one with the same attempt', async () => {
  const { bound } = await official({ pilots: 1 });
  flow.recordLaneState(0, snap('running'));
  flow.recordLaneState(0, snap('finished', [1000, 1000, 1000]));
  flow.laneUndone(0);
  await settled();
  let runs = await runsOf(bound[0].pilotGuid);
  assert.equal(runs.length, 1);
  assert.ok(runs[0].deletedAt);
  assert.equal((await lapsOf(runs[0].guid)).length, 0);
  flow.recordLaneState(0, snap('finished', [1000, 1000, 1100]));
  await settled();
  runs = await runsOf(bound[0].pilotGuid);
  assert.equal(runs.length, 2);
  assert.deepEqual([runs[1].attemptNo, runs[1].status, runs[1].deletedAt], [1, 'finished', null]);
  assert.deepEqual((await lapsOf(runs[1].guid)).map((l) => l.lapMs), [1000, 1000, 1100]);
});

test('reset keeps a settled run (re-fly is attempt 2) and voids a running one', async () => {
  const { bound } = await official({ pilots: 2 });
  flow.recordLaneState(0, snap('running'));
  flow.recordLaneState(0, snap('finished', [10, 10, 10]));
  flow.recordLaneState(1, snap('running'));
  flow.laneReset(0);
  flow.laneReset(1);
  await settled();
  const [kept] = await runsOf(bound[0].pilotGuid);
  assert.equal(kept.deletedAt, null);
  const [voided] = await runsOf(bound[1].pilotGuid);
  assert.ok(voided.deletedAt);
  flow.recordLaneState(0, snap('running'));
  flow.recordLaneState(0, snap('finished', [11, 11, 11]));
  flow.recordLaneState(1, snap('running'));
  flow.allLanesReset();
  await settled();
  const again = await runsOf(bound[0].pilotGuid);
  assert.deepEqual(again.map((x) => [x.attemptNo, x.status, x.deletedAt === null]), [[1, 'finished', true], [2, 'finished', true]]);
  const lane2 = await runsOf(bound[1].pilotGuid);
  assert.deepEqual(lane2.map((x) => [x.attemptNo, x.deletedAt === null]), [[1, false], [1, false]]);
  // An idle snapshot clears the slot and voids an unsettled run.
  flow.recordLaneState(1, snap('running'));
  flow.recordLaneState(1, snap('idle'));
  await settled();
  assert.ok((await runsOf(bound[1].pilotGuid)).every((x) => x.deletedAt !== null));
  assert.deepEqual(flow.runSlots(), [null, null, null, null]);
});

test('finish heat: running lanes become dns and still settle into the heat they flew; nothing is created', async () => {
  const { bound, categoryGuid } = await official({ pilots: 3 });
  // With no heat yet, finishing answers so and creates none, however often.
  for (let i = 0; i < 3; i += 1) assert.equal(await flow.finishCurrentHeat(), '当前赛项还没有轮组');
  assert.deepEqual(await r.listHeats(categoryGuid), []);
  for (const lane of [0, 1, 2]) flow.recordLaneState(lane, snap('running'));
  await settled();
  const heat = flow.getCurrentHeat();
  assert.equal(await flow.finishCurrentHeat(), '已结束第 1 轮 1 组，未完成成绩记为 DNS');
  assert.deepEqual(questions, ['结束第 1 轮 1 组？未完成的成绩将记为「未出赛」。']);
  for (const p of bound) assert.equal((await runsOf(p.pilotGuid))[0].status, 'dns');
  const closed = await r.getHeat(heat.guid);
  assert.equal(closed.status, 'finished');
  assert.equal(getRaceContext().heatGuid, null);
  assert.equal(flow.getCurrentHeat(), null);
  assert.ok(flow.getLaneBindings()[0]);
  // The lanes keep timing: lane 1 finishes, lane 2 is stopped, lane 3 is reset.
  flow.recordLaneState(0, snap('running', [1], 1));
  flow.recordLaneState(0, snap('finished', [1, 1, 1]));
  flow.recordLaneState(1, snap('aborted', [2], 2));
  flow.laneReset(2);
  await settled();
  const results = await Promise.all(bound.map(async (p) => (await runsOf(p.pilotGuid)).map((x) => [x.heatId === heat.guid, x.status, x.deletedAt]))); 
  assert.deepEqual(results, [[[true, 'finished', null]], [[true, 'dnf', null]], [[true, 'dns', null]]]);
  assert.deepEqual((await r.listHeats(categoryGuid)).map((h) => [h.heatNo, h.status]), [[1, 'finished']]);
  assert.equal((await r.getHeat(heat.guid)).finishedAt, closed.finishedAt);
  // Undoing the late finish puts the run back to dns; finishing again settles it there again.
  flow.laneUndone(0);
  await settled();
  assert.deepEqual((await runsOf(bound[0].pilotGuid)).map((x) => [x.status, x.lapCount, x.totalMs, x.deletedAt]), [['dns', 0, null, null]]);
  assert.equal((await lapsOf((await runsOf(bound[0].pilotGuid))[0].guid)).length, 0);
  flow.recordLaneState(0, snap('finished', [1, 1, 2]));
  await settled();
  const [again] = await runsOf(bound[0].pilotGuid);
  assert.deepEqual([again.status, again.heatId, again.totalMs], ['finished', heat.guid, 4]);
  // Nothing open to finish now, and still nothing was created.
  assert.equal(await flow.finishCurrentHeat(), '当前赛项还没有轮组');
  assert.equal((await r.listHeats(categoryGuid)).length, 1);
  // Without a category there is nothing to finish.
  setCurrentCategory(null);
  assert.equal(await flow.finishCurrentHeat(), '请先在「赛事」菜单选择赛项');
  assert.equal(await flow.nextHeat(), '请先在「赛事」菜单选择赛项');
});

test('the menu finish asks first when the switch is on, and acts at once when it is off', async () => {
  const { categoryGuid } = await official({ pilots: 1 });
  await flow.nextHeat();
  answer = false;
  assert.equal(await flow.finishCurrentHeat(), null);
  assert.deepEqual(questions, ['结束第 1 轮 1 组？未完成的成绩将记为「未出赛」。']);
  assert.equal((await r.listHeats(categoryGuid))[0].status, 'pending');
  flow.changeFlowSwitches({ confirmFinishHeat: false });
  assert.equal(await flow.finishCurrentHeat(), '已结束第 1 轮 1 组，未完成成绩记为 DNS');
  assert.equal(questions.length, 1);
  assert.equal((await r.listHeats(categoryGuid))[0].status, 'finished');
});

test('heats page: finishing or deleting a heat brings none back; the next lane event creates the next', async () => {
  const { bound, categoryGuid } = await official({ pilots: 1 });
  const heats = async () => (await r.listHeats(categoryGuid)).map((h) => [h.roundNo, h.heatNo, h.status]);
  const binding = flow.getLaneBindings()[0];
  await flow.nextHeat();
  flow.bindPilotToLane(0, binding);
  const first = flow.getCurrentHeat();
  await flow.finishHeatByGuid(first.guid);
  await flow.dataChanged();
  assert.equal(await flow.resolveCurrentHeat(), null);
  assert.deepEqual(await heats(), [[1, 1, 'finished']]);
  await flow.deleteHeatByGuid(first.guid);
  await flow.dataChanged();
  assert.deepEqual(await heats(), []);
  assert.equal(flow.getCurrentHeat(), null);
  flow.recordLaneState(0, snap('running'));
  await settled();
  assert.deepEqual(await heats(), [[1, 1, 'ongoing']]);
  assert.equal((await runsOf(bound[0].pilotGuid)).filter((x) => !x.deletedAt).length, 1);
});

test('a heat is not deleted while a lane times in it; once the lane settled, nothing more is written into its runs', async () => {
  const { bound } = await official({ pilots: 1 });
  flow.recordLaneState(0, snap('running'));
  await settled();
  const heat = flow.getCurrentHeat();
  await assert.rejects(flow.deleteHeatByGuid(heat.guid), { message: '该组还有赛道正在计时，请先停止或重置这些赛道后再删除' });
  assert.ok(await r.getHeat(heat.guid));
  flow.recordLaneState(0, snap('finished', [3, 3, 3]));
  await settled();
  await flow.deleteHeatByGuid(heat.guid);
  assert.equal(await r.getHeat(heat.guid), null);
  assert.deepEqual(flow.runSlots(), [null, null, null, null]);
  const [run] = await runsOf(bound[0].pilotGuid);
  const stamp = run.updatedAt;
  // A judge reporting the finish again finds no run to write into.
  flow.recordLaneState(0, snap('finished', [3, 3, 4]));
  await settled();
  const after = await runsOf(bound[0].pilotGuid);
  assert.equal(after.find((x) => x.guid === run.guid).updatedAt, stamp);
  assert.ok(after.every((x) => x.deletedAt !== null || x.heatId !== heat.guid));
});

test('a run voided on the results page while its lane flies gets nothing more written', async () => {
  const { bound } = await official({ pilots: 1 });
  flow.recordLaneState(0, snap('running'));
  await settled();
  const [run] = await runsOf(bound[0].pilotGuid);
  await flow.voidRunByGuid(run.guid);
  flow.recordLaneState(0, snap('finished', [2, 2, 2]));
  await settled();
  const after = await runsOf(bound[0].pilotGuid);
  assert.deepEqual(after.map((x) => [x.guid === run.guid, x.status, x.deletedAt !== null]), [[true, 'running', true]]);
  assert.equal((await select('SELECT COUNT(*) AS n FROM run_laps WHERE run_id = ?', [run.guid]))[0].n, 0);
  // Its heat may go now; after a reset the lane records again.
  await flow.deleteHeatByGuid(run.heatId);
  flow.laneReset(0);
  flow.recordLaneState(0, snap('running'));
  await settled();
  assert.equal((await runsOf(bound[0].pilotGuid)).filter((x) => !x.deletedAt).length, 1);
});

test('resolutions at the same moment land in one heat', async () => {
  const { bound, categoryGuid } = await official({ pilots: 2 });
  const warned = [];
  const saved = console.warn;
  console.warn = (...a) => warned.push(a.join(' '));
  try {
    const [start] = await Promise.all([
      flow.startNotice({ laneCount: 4 }),
      flow.recordLaneState(0, snap('running')),
      flow.recordLaneState(1, snap('running')),
      flow.dataChanged(),
      flow.resolveOrCreateHeat(),
    ]);
    await settled();
    assert.equal(start, '比赛开始：第 1 轮 1 组 · 4 条赛道同时计时');
  } finally {
    console.warn = saved;
  }
  const heats = await r.listHeats(categoryGuid);
  assert.deepEqual(heats.map((h) => [h.heatNo, h.status]), [[1, 'ongoing']]);
  for (const p of bound) assert.deepEqual((await runsOf(p.pilotGuid)).map((x) => x.heatId), [heats[0].guid]);
  assert.deepEqual(warned, []);
});

test('next heat: creates (1,1) when empty, (1,3) after two finished, moves to an unfinished one without creating', async () => {
  const { eventGuid, categoryGuid } = await official({ pilots: 1 });
  assert.equal(await flow.nextHeat(), '已切换到第 1 轮 1 组 · 按 ⌫ 重置后重新绑定选手');
  assert.deepEqual(flow.getLaneBindings(), [null, null, null, null]);
  assert.equal(await flow.nextHeat(), '已切换到第 1 轮 2 组 · 按 ⌫ 重置后重新绑定选手');
  assert.equal(await flow.nextHeat(), '已切换到第 1 轮 3 组 · 按 ⌫ 重置后重新绑定选手');
  assert.deepEqual((await r.listHeats(categoryGuid)).map((h) => [h.heatNo, h.status]), [[1, 'finished'], [2, 'finished'], [3, 'pending']]);

  const other = await makeEvent();
  setCurrentEvent(other.eventGuid);
  setCurrentCategory(other.categoryGuid);
  const h1 = await r.saveHeat({ eventId: other.eventGuid, categoryId: other.categoryGuid, roundNo: 1, heatNo: 1 });
  const h2 = await r.saveHeat({ eventId: other.eventGuid, categoryId: other.categoryGuid, roundNo: 1, heatNo: 2 });
  await flow.selectHeat(h1);
  assert.equal(flow.getCurrentHeat().guid, h1);
  assert.equal(await flow.nextHeat(), '已切换到第 1 轮 2 组 · 按 ⌫ 重置后重新绑定选手');
  assert.equal(flow.getCurrentHeat().guid, h2);
  assert.deepEqual((await r.listHeats(other.categoryGuid)).map((h) => h.status), ['finished', 'pending']);
  assert.equal(eventGuid.length, 36);
});

test('manual mode without a heat records nothing and says so at the start', async () => {
  const { bound, categoryGuid } = await official({ pilots: 1, mode: 'manual' });
  assert.equal(await flow.startNotice({ laneCount: 4 }), '比赛开始：4 条赛道同时计时（尚未建组，成绩不会落库）');
  assert.equal(await flow.startNotice({ signal: true }), '发车信号已发出：等待判定器或终端过门触发计时（尚未建组，成绩不会落库）');
  flow.recordLaneState(0, snap('running'));
  flow.recordLaneState(0, snap('finished', [1, 1, 1]));
  await settled();
  assert.equal((await runsOf(bound[0].pilotGuid)).length, 0);
  assert.equal((await r.listHeats(categoryGuid)).length, 0);
  // Next heat creates one even in manual mode.
  assert.equal(await flow.nextHeat(), '已切换到第 1 轮 1 组 · 按 ⌫ 重置后重新绑定选手');
  assert.equal(await flow.startNotice({ laneCount: 4 }), '比赛开始：第 1 轮 1 组 · 4 条赛道同时计时');
  setCurrentCategory(null);
  assert.equal(await flow.startNotice({ laneCount: 2 }), '比赛开始：2 条赛道同时计时（练习模式，不记成绩）');
});

test('all bound lanes done with auto-next off: the notice shows once', async () => {
  await official({ pilots: 2 });
  const views = (a, b) => [{ status: a }, { status: b }, { status: 'idle' }, { status: 'idle' }];
  flow.autoAdvanceCheck(views('running', 'running'));
  flow.autoAdvanceCheck(views('finished', 'running'));
  assert.deepEqual(notices, []);
  flow.autoAdvanceCheck(views('finished', 'aborted'));
  flow.autoAdvanceCheck(views('finished', 'aborted'));
  // Told behind the lanes' writes: only stored results are "all in".
  await new Promise((r) => setTimeout(r, 0));
  await settled();
  assert.deepEqual(notices, ['本组已全部出结果 · 可在「管理 → 结束本组」收尾']);
  // A marshal's correction shown on the stopped lane makes it finished: the heat does not end again.
  flow.autoAdvanceCheck(views('finished', 'finished'));
  await new Promise((r) => setTimeout(r, 0));
  await settled();
  assert.equal(notices.length, 1);
});

test('auto-advance in full mode closes the heat only after the last settlement', async () => {
  const { bound, categoryGuid } = await official({ pilots: 2, mode: 'full' });
  flow.recordLaneState(0, snap('running'));
  flow.recordLaneState(1, snap('running'));
  flow.recordLaneState(0, snap('finished', [5, 5, 5]));
  await settled();
  const first = flow.getCurrentHeat();
  // The screen redraws the race state (the check) before it records the finishing lane.
  flow.autoAdvanceCheck([{ status: 'finished' }, { status: 'finished' }, { status: 'idle' }, { status: 'idle' }]);
  flow.recordLaneState(1, snap('finished', [6, 6, 6]));
  await settled();
  const [last] = await runsOf(bound[1].pilotGuid);
  assert.deepEqual([last.status, last.lapCount, last.heatId], ['finished', 3, first.guid]);
  assert.equal((await runsOf(bound[1].pilotGuid)).length, 1);
  assert.equal((await r.getHeat(first.guid)).status, 'finished');
  const now = flow.getCurrentHeat();
  assert.deepEqual([now.roundNo, now.heatNo], [1, 2]);
  assert.equal(getRaceContext().heatGuid, now.guid);
  assert.deepEqual(flow.getLaneBindings(), [null, null, null, null]);
  assert.deepEqual(notices.at(-1), '已自动进入下一组：第 1 轮 2 组 · 按 ⌫ 重置后重新绑定选手');
  assert.equal((await r.listHeats(categoryGuid)).length, 2);
});

test('a settlement the database refuses leaves the run running, to become dns with its heat', async () => {
  const { bound } = await official({ pilots: 1 });
  flow.recordLaneState(0, snap('running'));
  // A judge reporting 'finished' with two of three laps.
  flow.recordLaneState(0, snap('finished', [5, 5]));
  await settled();
  const [run] = await runsOf(bound[0].pilotGuid);
  assert.equal(run.status, 'running');
  assert.equal(flow.runSlots()[0].settled, false);
  await flow.finishCurrentHeat();
  assert.equal((await runsOf(bound[0].pilotGuid))[0].status, 'dns');
});

test('kept results written over several retries are all counted when the last one lands', async () => {
  const { bound } = await official({ pilots: 2 });
  // The lanes listed here cannot be settled: the database answers as a full disk does.
  await execute('CREATE TABLE refused_lanes (lane_no INTEGER)');
  await execute(`CREATE TRIGGER refuse_settle BEFORE UPDATE ON race_runs WHEN NEW.lane_no IN (SELECT lane_no FROM refused_lanes)
    BEGIN SELECT RAISE(ABORT, 'database or disk is full'); END`);
  try {
    flow.recordLaneState(0, snap('running'));
    flow.recordLaneState(1, snap('running'));
    await settled();
    await execute('INSERT INTO refused_lanes VALUES (1), (2)');
    flow.recordLaneState(0, snap('finished', [1, 2, 3]));
    flow.recordLaneState(1, snap('finished', [1, 2, 3]));
    await settled();
    assert.equal(flowState.unsaved.length, 2);

    // Space comes back while a round is under way: lane 2 lands in it, lane 1 in the next.
    await execute('DELETE FROM refused_lanes WHERE lane_no = 2');
    assert.equal(await flow.retryUnsavedResults(), 1);
    assert.deepEqual(notices.filter((t) => t.startsWith('成绩已补存')), []);
    await execute('DELETE FROM refused_lanes');
    assert.equal(await flow.retryUnsavedResults(), 1);
    assert.deepEqual(notices.filter((t) => t.startsWith('成绩已补存')), ['成绩已补存：2 条赛道的成绩已写入数据库']);
    for (const b of bound) assert.equal((await runsOf(b.pilotGuid))[0].status, 'finished');
  } finally {
    await execute('DROP TRIGGER refuse_settle');
    await execute('DROP TABLE refused_lanes');
    if (flowState.unsaved.length > 0) {
      flowState.unsaved = [];
      await flow.retryUnsavedResults();
    }
  }
});

test('selections: guard while racing, lap count from the category, bindings cleared', async () => {
  const { eventGuid, categoryGuid } = await makeEvent({ lapCount: 5 });
  engine.started = true;
  assert.equal(await flow.selectEvent(eventGuid), false);
  assert.equal(await flow.selectCategory(categoryGuid), false);
  assert.deepEqual(notices, ['比赛进行中，请先在主界面「全部重置」后再切换赛事 / 赛项 / 轮组', '比赛进行中，请先在主界面「全部重置」后再切换赛事 / 赛项 / 轮组']);
  engine.started = false;
  notices = [];
  flow.bindPilotToLane(0, { pilotGuid: 'x', pilotName: 'x', teamName: null, bibNo: null, categoryEntryId: null });
  assert.equal(await flow.selectEvent(eventGuid), true);
  const event = await r.getEvent(eventGuid);
  assert.equal(notices.at(-1), `已选择赛事：${event.name}`);
  assert.deepEqual(flow.getLaneBindings(), [null, null, null, null]);
  assert.equal(await flow.selectCategory(categoryGuid), true);
  const category = await r.getCategory(categoryGuid);
  assert.equal(engine.laps, 5);
  assert.equal(ports.settings.getLapCount(), 5);
  assert.deepEqual(notices.slice(-2), ['圈数已按赛项设置为 5', `已进入赛项「${category.name}」· 第 1 轮 1 组`]);
  flow.chooseFlowPreset('manual');
  const other = await r.saveCategory({ eventId: eventGuid, name: `空赛项${Math.random()}`, lapCount: 5 });
  await flow.selectCategory(other);
  assert.match(notices.at(-1), /^已进入赛项「空赛项.*」，请在轮组页新建组$/);
  assert.equal(flow.getCurrentHeat(), null);
});

test('practice mode: leaves the category, restores lane names', async () => {
  const { eventGuid } = await official({ pilots: 1 });
  ports.settings.setLaneNames(['北', '赛道 2', '赛道 3', '赛道 4']);
  flow.practiceMode();
  assert.deepEqual(getRaceContext(), { eventGuid, categoryGuid: null, heatGuid: null });
  assert.deepEqual(ports.settings.getLaneNames(), ['赛道 1', '赛道 2', '赛道 3', '赛道 4']);
  assert.equal(notices.at(-1), '已切回练习模式：赛道名称已恢复默认，照常计时，不记录成绩');
  flow.practiceMode();
  assert.equal(notices.at(-1), '已切回练习模式：照常计时，不记录成绩');
  assert.ok(flow.getLaneBindings()[0], 'bindings stay');
});

test('flow presets and hand changes', () => {
  assert.deepEqual(flow.getRaceFlow(), { autoMode: 'semi', autoCreateHeat: true, autoNextHeat: false, confirmFinishHeat: true });
  flow.changeFlowSwitches({ confirmFinishHeat: false });
  assert.deepEqual(flow.chooseFlowPreset('full'), { autoMode: 'full', autoCreateHeat: true, autoNextHeat: true, confirmFinishHeat: false });
  assert.deepEqual(flow.changeFlowSwitches({ autoCreateHeat: true, autoNextHeat: true, confirmFinishHeat: false }),
    { autoMode: 'custom', autoCreateHeat: true, autoNextHeat: true, confirmFinishHeat: false });
});

test('a failing write job is logged and the queue goes on', async () => {
  const warned = [];
  const saved = console.warn;
  console.warn = (...a) => warned.push(a.join(' '));
  try {
    const failing = flow.enqueue(async () => { throw new Error('boom'); });
    await assert.rejects(failing, /boom/);
    assert.equal(await flow.enqueue(async () => 7), 7);
  } finally {
    console.warn = saved;
  }
  assert.ok(warned.some((w) => w.includes('[数据] 成绩落库失败: boom')));
  await execute('SELECT 1');
});
