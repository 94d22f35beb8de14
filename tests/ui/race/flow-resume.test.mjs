// A resumed race takes up the runs it had stored (the real SQLite of the
// host): a running run stays the lane's run, a settled one is left alone, a
// settlement or a run the database missed when the desk died is written, and
// nothing is stored twice.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { select } from '../../../ui/data/db.js';
import * as flow from '../../../ui/race/flow.js';
import { flowState } from '../../../ui/race/flow-state.js';
import { resumeRuns, runMatches, storedResults } from '../../../ui/race/flow-resume.js';
import { saveRunEdits } from '../../../ui/race/marshal.js';
import { connectPorts } from '../../../ui/data/ports.js';
import { setCurrentEvent, setCurrentCategory } from '../../../ui/race/context.js';
import { openTestDatabase, makeEvent, makePilot, freshSettings } from '../data/helpers.mjs';

let host;
before(async () => ({ host } = await openTestDatabase()));
after(async () => host && host.close());

const snap = (status, laps = [], totalMs = laps.reduce((a, b) => a + b, 0), lapCount = 3) => ({
  status, laps, totalMs, bestLapMs: laps.length ? Math.min(...laps) : null, lapCount,
});
const settled = async () => {
  await new Promise((r) => setTimeout(r, 0));
  await flow.whenWritesDone();
};
const liveRuns = (pilotGuid) => select('SELECT * FROM race_runs WHERE pilot_id = ? AND deleted_at IS NULL ORDER BY id', [pilotGuid]);
const lapRows = (runGuid) => select('SELECT id, lap_ms FROM run_laps WHERE run_id = ? AND deleted_at IS NULL ORDER BY lap_no', [runGuid]);

test('runs stored before the kill are taken up; what the database missed is written once', async () => {
  connectPorts({
    settings: await freshSettings(host),
    screen: { engineStarted: () => true, engineLapCount: () => 3, applyLapCount: () => false, showNotice: () => {}, confirm: async () => true },
  });
  const { eventGuid, categoryGuid } = await makeEvent({ max: 5, lapCount: 3 });
  const pilots = [];
  for (let i = 0; i < 4; i++) {
    const p = await makePilot(eventGuid, categoryGuid);
    flow.bindPilotToLane(i, { pilotGuid: p.pilotGuid, pilotName: `P${i}`, teamName: null, bibNo: null, categoryEntryId: p.categoryEntryGuid });
    pilots.push(p.pilotGuid);
  }
  const keep = flow.getLaneBindings();
  setCurrentEvent(eventGuid);
  setCurrentCategory(categoryGuid);
  keep.forEach((b, i) => flow.bindPilotToLane(i, b));

  // Before the kill: lane 1 running, lane 2 finished and settled, lane 3
  // finished on the desk but only its run's creation stored, lane 4 never
  // reached the database.
  const start = Date.now() - 40_000;
  flow.recordLaneState(0, snap('running', [], 10_000));
  flow.recordLaneState(1, snap('running', [], 10_000));
  flow.recordLaneState(1, snap('finished', [10_000, 11_000, 12_000]));
  flow.recordLaneState(2, snap('running', [], 10_000));
  await settled();
  const settledLaps = await lapRows((await liveRuns(pilots[1]))[0].guid);

  // The desk comes back: nothing in memory.
  flow.clearRunSlots();
  flowState.currentHeat = null;
  const lanes = [
    { lane: 0, snapshot: snap('running', [10_000], 40_000) },
    { lane: 1, snapshot: snap('finished', [10_000, 11_000, 12_000]) },
    { lane: 2, snapshot: snap('finished', [9_000, 9_500, 9_900]) },
    { lane: 3, snapshot: snap('running', [12_345], 40_000) },
  ];
  // The first event's wall-clock time as the journal gives it: a few ms off
  // the stored start (the run was stored a moment after the pass).
  const withWalls = [];
  for (const l of lanes) {
    const rows = l.lane < 3 ? await liveRuns(pilots[l.lane]) : [];
    withWalls.push({ ...l, laneName: `赛道 ${l.lane + 1}`, firstWall: rows.length ? rows[0].startedAt + 3 : start });
  }
  await resumeRuns(withWalls);
  await settled();

  const runs = await Promise.all(pilots.map(liveRuns));
  assert.deepEqual(runs.map((r) => r.length), [1, 1, 1, 1], 'one run per lane');
  assert.deepEqual(runs.map((r) => r[0].status), ['running', 'finished', 'finished', 'running']);
  assert.deepEqual(await lapRows(runs[1][0].guid), settledLaps, 'a settled run is left as it was');
  assert.deepEqual((await lapRows(runs[2][0].guid)).map((x) => x.lapMs), [9_000, 9_500, 9_900]);
  assert.ok(Math.abs(runs[3][0].startedAt - start) < 1000, 'a run made now starts at the original start');
  assert.deepEqual(flowState.slots.map((s) => s && s.runGuid), runs.map((r) => r[0].guid));
  assert.deepEqual(flowState.slots.map((s) => s && s.settled), [false, true, true, false]);

  // The race goes on: lane 1 finishes into the run it had before the kill.
  flow.recordLaneState(0, snap('finished', [10_000, 10_000, 10_000]));
  await settled();
  const lane1 = await liveRuns(pilots[0]);
  assert.equal(lane1.length, 1);
  assert.equal(lane1[0].status, 'finished');
});

test('a stored run matches a lane when it holds what the lane shows', () => {
  const cases = [
    [{ status: 'running', lapCount: 0 }, snap('running'), true],
    [{ status: 'dns', lapCount: 0 }, snap('waiting'), true],
    [{ status: 'running', lapCount: 0 }, snap('finished', [1, 2, 3]), false],
    [{ status: 'finished', lapCount: 3 }, snap('finished', [1, 2, 3]), true],
    [{ status: 'finished', lapCount: 2 }, snap('finished', [1, 2, 3]), false],
    [{ status: 'dnf', lapCount: 1 }, snap('aborted', [1]), true],
    [{ status: 'finished', lapCount: 1 }, snap('aborted', [1]), false],
  ];
  for (const [row, s, want] of cases) assert.equal(runMatches(row, s), want, `${row.status}/${row.lapCount} vs ${s.status}`);
});

test('a heat that ended and was corrected: the offer reads it as stored, and resuming keeps the correction', async () => {
  /** @type {[number, any][]} */
  const shown = [];
  connectPorts({
    settings: await freshSettings(host),
    screen: { engineStarted: () => true, engineLapCount: () => 3, showNotice: () => {}, storedResult: (lane, r) => shown.push([lane, r]) },
  });
  flow.clearRunSlots();
  flowState.currentHeat = null;
  const { eventGuid, categoryGuid } = await makeEvent({ max: 5, lapCount: 3 });
  setCurrentEvent(eventGuid);
  setCurrentCategory(categoryGuid);
  const pilots = [];
  for (let i = 0; i < 2; i++) {
    const p = await makePilot(eventGuid, categoryGuid);
    flow.bindPilotToLane(i, { pilotGuid: p.pilotGuid, pilotName: `Q${i}`, teamName: null, bibNo: null, categoryEntryId: p.categoryEntryGuid });
    pilots.push(p.pilotGuid);
  }
  // Lane 1 stopped after two laps, lane 2 finished, lane 3 (nobody on it) stopped.
  flow.recordLaneState(0, snap('running', [], 100));
  flow.recordLaneState(1, snap('running', [], 100));
  flow.recordLaneState(0, snap('aborted', [5000, 4595], 12_000));
  flow.recordLaneState(1, snap('finished', [6000, 6000, 6000]));
  await settled();
  const [a] = await liveRuns(pilots[0]);
  // The marshal adds lane 1's missed lap: the run is finished in 3 laps.
  await saveRunEdits(a.guid, [{ kind: 'add', at: 2, lapMs: 9012 }], a.updatedAt);
  const [b] = await liveRuns(pilots[1]);
  const lanes = [0, 1, 2].map((lane) => ({
    lane, laneName: `赛道 ${lane + 1}`, firstWall: lane === 2 ? b.startedAt : (lane === 0 ? a : b).startedAt + 2,
  }));

  const answers = await storedResults(lanes);
  assert.deepEqual([answers[0].status, answers[0].totalMs, answers[0].laps], ['finished', 18_607, [5000, 4595, 9012]]);
  assert.deepEqual([answers[1].status, answers[1].totalMs], ['finished', 18_000]);
  assert.equal(answers[2], 'unrecorded');

  // Resumed anyway (from the engine's passes): the corrected run is shown as stored and not written over.
  flow.clearRunSlots();
  shown.length = 0;
  await resumeRuns([
    { ...lanes[0], snapshot: snap('aborted', [5000, 4595], 12_000) },
    { ...lanes[1], snapshot: snap('finished', [6000, 6000, 6000]) },
  ]);
  await settled();
  const [after] = await liveRuns(pilots[0]);
  assert.deepEqual([after.status, after.lapCount, after.totalMs], ['finished', 3, 18_607]);
  assert.deepEqual((await lapRows(a.guid)).map((x) => x.lapMs), [5000, 4595, 9012]);
  assert.deepEqual(shown.map(([lane, r]) => [lane, r.totalMs]), [[0, 18_607]]);
  assert.equal(flowState.slots[0].edited, true);
});

test("pilots the settings file lost when the desk died come back from the race's line, and their runs are written", async () => {
  connectPorts({
    settings: await freshSettings(host),
    screen: { engineStarted: () => true, engineLapCount: () => 3, applyLapCount: () => false, showNotice: () => {}, confirm: async () => true, refresh: () => {} },
  });
  flow.clearRunSlots();
  flowState.currentHeat = null;
  const { eventGuid, categoryGuid } = await makeEvent({ max: 5, lapCount: 3 });
  setCurrentEvent(eventGuid);
  setCurrentCategory(categoryGuid);
  const pilots = [];
  for (let i = 0; i < 3; i++) {
    const p = await makePilot(eventGuid, categoryGuid);
    pilots.push({ pilotGuid: p.pilotGuid, pilotName: `L${i}`, teamName: null, bibNo: null, categoryEntryId: p.categoryEntryGuid });
  }
  // The settings came back with lane 3 bound to someone else since and lanes 1–2 empty.
  flow.clearLaneBindings();
  const other = await makePilot(eventGuid, categoryGuid);
  const since = { pilotGuid: other.pilotGuid, pilotName: 'X', teamName: null, bibNo: null, categoryEntryId: other.categoryEntryGuid };
  flow.bindPilotToLane(2, since);
  const start = Date.now() - 20_000;
  const lanes = [0, 1, 2].map((lane) => ({ lane, laneName: `赛道 ${lane + 1}`, firstWall: start, snapshot: snap('running', [8_000], 20_000) }));

  // Another category's line puts nobody back.
  await resumeRuns(lanes, { categoryGuid: 'another', pilots: [pilots[0], pilots[1], pilots[2], null] });
  assert.deepEqual(flow.getLaneBindings().map((b) => b && b.pilotName), [null, null, 'X', null]);

  flow.clearRunSlots();
  await resumeRuns(lanes, { categoryGuid, pilots: [pilots[0], pilots[1], pilots[2], null] });
  await settled();
  assert.deepEqual(flow.getLaneBindings().map((b) => b && b.pilotName), ['L0', 'L1', 'X', null]);
  const runs = await Promise.all([pilots[0], pilots[1], since].map((p) => liveRuns(p.pilotGuid)));
  assert.deepEqual(runs.map((r) => r.length), [1, 1, 1], 'each resumed lane has its run');
  assert.deepEqual(runs.map((r) => r[0].laneNo), [1, 2, 3]);
});
