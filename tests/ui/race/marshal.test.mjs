// Marshaling against the real SQLite of the host: corrections of a settled
// run land in one transaction with their audit rows, the ranking follows,
// refusals and failures leave everything as it was, the lane lets go of a
// corrected run, and the audit trail travels with the backup.
import { test, before, after, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import { select, execute } from '../../../ui/data/db.js';
import * as flow from '../../../ui/race/flow.js';
import { flowState } from '../../../ui/race/flow-state.js';
import { connectPorts } from '../../../ui/data/ports.js';
import { setCurrentEvent, setCurrentCategory } from '../../../ui/race/context.js';
import { saveRunEdits, loadRunForEdit, listCategoryEdits, resetEditorNameForTests, VOIDED_TEXT, TIMING_TEXT, CHANGED_TEXT } from '../../../ui/race/marshal.js';
import { boardRuns } from '../../../ui/data/board-runs.js';
import { listCategoryRanking } from '../../../ui/race/ranking.js';
import { buildBackup, backupText, tableColumns, planImport } from '../../../ui/data/backup.js';
import { importPlan } from '../../../ui/data/maintenance.js';
import { openTestDatabase, makeEvent, makePilot, freshSettings } from '../data/helpers.mjs';

let host;
before(async () => {
  ({ host } = await openTestDatabase({ env: { COMPUTERNAME: '裁判台-1' } }));
  resetEditorNameForTests();
});
after(async () => host && host.close());

beforeEach(async () => {
  connectPorts({ settings: await freshSettings(host), screen: { engineStarted: () => false, engineLapCount: () => 3 } });
  flowState.currentHeat = null;
  flow.clearRunSlots();
});

const settled = async () => {
  await new Promise((res) => setTimeout(res, 0));
  await flow.whenWritesDone();
};
const snap = (status, laps, totalMs = laps.reduce((a, b) => a + b, 0)) => ({ status, laps, totalMs, bestLapMs: Math.min(...laps), lapCount: 3 });
const runOf = async (pilotGuid) => (await select('SELECT * FROM race_runs WHERE pilot_id = ? AND deleted_at IS NULL', [pilotGuid]))[0];
const lapsOf = async (runGuid) => (await select('SELECT lap_no, lap_ms, cumulative_ms FROM run_laps WHERE run_id = ? AND deleted_at IS NULL ORDER BY lap_no', [runGuid]))
  .map((l) => [l.lapNo, l.lapMs, l.cumulativeMs]);
const auditOf = (runGuid) => select('SELECT * FROM run_edits WHERE run_id = ? ORDER BY id', [runGuid]);

/** An official heat: pilot A finished with a 0.4 s double trigger, pilot B finished clean, pilot C stopped after 2 laps. */
async function flownHeat() {
  const { eventGuid, categoryGuid } = await makeEvent({ max: 5 });
  const pilots = [];
  for (let i = 0; i < 3; i += 1) {
    const p = await makePilot(eventGuid, categoryGuid, { bib: String(i + 1) });
    pilots.push(p);
  }
  setCurrentEvent(eventGuid);
  setCurrentCategory(categoryGuid);
  pilots.forEach((p, i) => flow.bindPilotToLane(i, { pilotGuid: p.pilotGuid, pilotName: `P${i}`, teamName: null, bibNo: null, categoryEntryId: p.categoryEntryGuid }));
  for (let i = 0; i < 3; i += 1) flow.recordLaneState(i, snap('running', [], 100));
  flow.recordLaneState(0, snap('finished', [30000, 418, 29582]));
  flow.recordLaneState(1, snap('finished', [31000, 31000, 31000]));
  flow.recordLaneState(2, snap('aborted', [30000, 30000], 64000));
  await settled();
  const [a, b, c] = await Promise.all(pilots.map((p) => runOf(p.pilotGuid)));
  return { eventGuid, categoryGuid, pilots, a, b, c };
}

test('corrections land with their audit rows, the lap rows follow and the ranking with them', async () => {
  const { categoryGuid, pilots, a, b } = await flownHeat();
  assert.deepEqual((await listCategoryRanking(categoryGuid)).map((r) => r.pilotId), [pilots[0].pilotGuid, pilots[1].pilotGuid]);
  // The double trigger goes; the lap the pilot really flew after the stop is added.
  const edits = [{ kind: 'delete', lap: 1 }, { kind: 'add', at: 2, lapMs: 34000 }];
  const result = await saveRunEdits(a.guid, edits, a.updatedAt);
  assert.deepEqual(result, { status: 'finished', totalMs: 94000, bestLapMs: 30000, lapCount: 3, laps: [30000, 30000, 34000] });

  const run = await runOf(pilots[0].pilotGuid);
  assert.deepEqual([run.status, run.totalMs, run.bestLapMs, run.lapCount, run.finishedAt - run.startedAt], ['finished', 94000, 30000, 3, 94000]);
  assert.deepEqual(await lapsOf(a.guid), [[1, 30000, 30000], [2, 30000, 60000], [3, 34000, 94000]]);
  const audit = await auditOf(a.guid);
  assert.deepEqual(audit.map((e) => [e.action, e.lapNo, e.valueMs, e.editedBy]), [['delete', 2, null, '裁判台-1'], ['add', 3, 34000, '裁判台-1']]);
  assert.ok(Math.abs(audit[0].editedAt - Date.now()) < 5000);
  // Each row holds the result before and after its own step.
  assert.deepEqual(JSON.parse(audit[0].beforeJson), { status: 'finished', totalMs: 60000, bestLapMs: 418, lapCount: 3, laps: [30000, 418, 29582] });
  assert.deepEqual(JSON.parse(audit[0].afterJson), { status: 'dnf', totalMs: 60000, bestLapMs: 30000, lapCount: 2, laps: [30000, 30000] });
  assert.deepEqual(JSON.parse(audit[1].afterJson).laps, [30000, 30000, 34000]);

  // A is slower now than B: the ranking follows the corrected total.
  assert.deepEqual((await listCategoryRanking(categoryGuid)).map((r) => [r.pilotId, r.totalMs]),
    [[pilots[1].pilotGuid, b.totalMs], [pilots[0].pilotGuid, 94000]]);
  assert.deepEqual((await listCategoryEdits(categoryGuid)).map((e) => [e.action, e.pilotName !== null, e.laneNo]), [['add', true, 1], ['delete', true, 1]]);
  // The board reads the runs as stored, with the ranking positions.
  assert.deepEqual((await boardRuns()).map((x) => x && [x.status, x.totalMs, x.rank, x.edited]),
    [['finished', 94000, 2, true], ['finished', 93000, 1, false], ['dnf', 64000, null, false], null]);
});

test('a reason given with a correction stays beside its audit rows and is listed with them; none is none', async () => {
  const { categoryGuid, a, c } = await flownHeat();
  await saveRunEdits(a.guid, [{ kind: 'delete', lap: 1 }, { kind: 'add', at: 2, lapMs: 34000 }], a.updatedAt, '  录像确认：第 2 圈误触发  ');
  await saveRunEdits(c.guid, [{ kind: 'change', lap: 0, lapMs: 29000 }], c.updatedAt);
  const listed = (await listCategoryEdits(categoryGuid)).filter((e) => e.runId === a.guid || e.runId === c.guid);
  assert.deepEqual(listed.map((e) => [e.runId === a.guid ? 'a' : 'c', e.action, e.reason]),
    [['c', 'change', null], ['a', 'add', '录像确认：第 2 圈误触发'], ['a', 'delete', '录像确认：第 2 圈误触发']]);
});

test('a stopped run finished by a split lap ranks; it keeps its stop time while it stays unfinished', async () => {
  const { categoryGuid, pilots, c } = await flownHeat();
  const edited = await loadRunForEdit(c.guid);
  assert.deepEqual(edited.draft, { laps: [30000, 30000], tailMs: 4000, target: 3, status: 'dnf' });
  await saveRunEdits(c.guid, [{ kind: 'change', lap: 0, lapMs: 29000 }], c.updatedAt);
  assert.deepEqual([(await runOf(pilots[2].pilotGuid)).status, (await runOf(pilots[2].pilotGuid)).totalMs], ['dnf', 63000]);
  const now = await runOf(pilots[2].pilotGuid);
  await saveRunEdits(c.guid, [{ kind: 'split', lap: 1, atMs: 14000 }], now.updatedAt);
  const ranked = (await listCategoryRanking(categoryGuid)).find((r) => r.pilotId === pilots[2].pilotGuid);
  assert.deepEqual([ranked.rank, ranked.totalMs, ranked.bestLapMs, ranked.lapCount], [1, 59000, 14000, 3]);
});

test('refused corrections and a failing write leave the run, its laps and the audit trail as they were', async () => {
  const { pilots, a, b, c } = await flownHeat();
  const state = async (run) => [await runOf(run.pilotId), await lapsOf(run.guid), (await auditOf(run.guid)).length];

  const beforeA = await state(a);
  await assert.rejects(saveRunEdits(a.guid, [{ kind: 'delete', lap: 0 }, { kind: 'split', lap: 0, atMs: 99999 }], a.updatedAt), /^Error: 拆分点须在本圈之内/);
  await assert.rejects(saveRunEdits(a.guid, [{ kind: 'change', lap: 0, lapMs: 0 }], a.updatedAt), /圈时必须大于 0/);
  await assert.rejects(saveRunEdits(a.guid, [{ kind: 'change', lap: 0, lapMs: 29000 }], a.updatedAt - 1), { message: CHANGED_TEXT });
  assert.deepEqual(await state(a), beforeA);

  // A statement failing inside the transaction (here a trigger on the lap
  // rows) takes the run update and the audit rows back with it.
  await execute("CREATE TEMP TRIGGER refuse_laps BEFORE INSERT ON run_laps WHEN NEW.lap_ms = 12345 BEGIN SELECT RAISE(ABORT, '圈写入被拒'); END");
  try {
    await assert.rejects(saveRunEdits(a.guid, [{ kind: 'change', lap: 1, lapMs: 12345 }], a.updatedAt), /圈写入被拒/);
  } finally {
    await execute('DROP TRIGGER refuse_laps');
  }
  assert.deepEqual(await state(a), beforeA);

  // A voided run stays voided.
  await flow.voidRunByGuid(b.guid);
  await assert.rejects(saveRunEdits(b.guid, [{ kind: 'change', lap: 0, lapMs: 30000 }], b.updatedAt), { message: VOIDED_TEXT });
  assert.equal((await loadRunForEdit(b.guid)).refusal, VOIDED_TEXT);
  assert.equal((await auditOf(b.guid)).length, 0);
  assert.equal((await select('SELECT deleted_at FROM race_runs WHERE guid = ?', [b.guid]))[0].deletedAt > 0, true);

  // A run a lane still times is not the marshal's yet.
  flow.laneReset(2);
  flow.recordLaneState(2, snap('running', [], 100));
  await settled();
  const flying = await select("SELECT * FROM race_runs WHERE pilot_id = ? AND status = 'running' AND deleted_at IS NULL", [pilots[2].pilotGuid]);
  assert.equal(flying.length, 1);
  assert.equal((await loadRunForEdit(flying[0].guid)).refusal, TIMING_TEXT);
  await assert.rejects(saveRunEdits(flying[0].guid, [{ kind: 'add', at: 0, lapMs: 1000 }], flying[0].updatedAt), { message: TIMING_TEXT });
  assert.ok(c.guid);
});

test('the lane lets go of a corrected run: a later finish or an undo of that lane leaves the correction', async () => {
  const { pilots, a } = await flownHeat();
  await saveRunEdits(a.guid, [{ kind: 'delete', lap: 1 }, { kind: 'add', at: 2, lapMs: 33000 }], a.updatedAt);
  flow.recordLaneState(0, snap('finished', [30000, 418, 29582]));
  flow.laneUndone(0);
  await settled();
  const run = await runOf(pilots[0].pilotGuid);
  assert.deepEqual([run.guid, run.totalMs, run.deletedAt], [a.guid, 93000, null]);
  assert.deepEqual((await lapsOf(a.guid)).map((l) => l[1]), [30000, 30000, 33000]);
});

test('the audit trail goes into the backup with its runs and comes back; a clear in the old table order removes it', async () => {
  const { a, b } = await flownHeat();
  await saveRunEdits(a.guid, [{ kind: 'change', lap: 1, lapMs: 30418 }], a.updatedAt);
  await saveRunEdits(b.guid, [{ kind: 'change', lap: 0, lapMs: 30000 }], b.updatedAt);
  await flow.voidRunByGuid(b.guid);
  const doc = await buildBackup();
  assert.deepEqual(Object.keys(doc).slice(11, 14), ['heat_lanes', 'run_edits', 'category_rules']);
  const ours = (list) => list.filter((e) => e.runId === a.guid || e.runId === b.guid);
  assert.deepEqual(ours(doc.run_edits).map((e) => [e.runId, e.action, e.editedBy]), [[a.guid, 'change', '裁判台-1']], 'the voided run\'s correction stays out');
  await importPlan(await planImport(JSON.parse(backupText(doc)), await tableColumns()));
  assert.deepEqual((await auditOf(a.guid)).map((e) => [e.action, e.lapNo, e.valueMs, JSON.parse(e.afterJson).totalMs]), [['change', 2, 30418, 90000]]);
  // A desk that knows only the eleven tables clears children first and never names run_edits.
  for (const table of ['run_laps', 'race_runs', 'heats', 'category_entries', 'event_entries', 'event_teams', 'categories', 'events', 'pilots', 'teams', 'drone_models']) {
    await execute(`DELETE FROM ${table}`);
  }
  assert.deepEqual(await select('SELECT COUNT(*) AS n FROM run_edits'), [{ n: 0 }]);
});
