// A timed race against the real SQLite of the host: the time limit stored
// beside the category (added to a rule table of this version that lacks it),
// the category handing the engine its limit, a timed heat's lanes settled
// and ranked, a correction re-ranking them, and the backup round trip.
import { test, before, after, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import { select, execute, databaseHandle } from '../../../ui/data/db.js';
import { applySchema } from '../../../ui/data/schema.js';
import * as flow from '../../../ui/race/flow.js';
import { flowState } from '../../../ui/race/flow-state.js';
import { connectPorts } from '../../../ui/data/ports.js';
import { setCurrentEvent } from '../../../ui/race/context.js';
import { rankCategory, categoryRule, scoreText } from '../../../ui/race/ranking.js';
import { saveRunEdits, resetEditorNameForTests } from '../../../ui/race/marshal.js';
import { getCategoryRuleRow, saveCategoryRuleRow } from '../../../ui/data/category-rules.js';
import { buildBackup, backupText, tableColumns, planImport } from '../../../ui/data/backup.js';
import { importPlan } from '../../../ui/data/maintenance.js';
import { TimingEngine, MAX_LAPS } from '../../../ui/timing/engine.js';
import { openTestDatabase, makeEvent, makePilot, freshSettings } from '../data/helpers.mjs';

const T = 120000;
let host;
/** The desk's engine as the race flow sees it. @type {TimingEngine} */
let engine;
let settings;
before(async () => {
  ({ host } = await openTestDatabase());
  resetEditorNameForTests();
});
after(async () => host && host.close());
beforeEach(async () => {
  engine = new TimingEngine({ now: () => 0, lapCount: 3 });
  settings = await freshSettings(host);
  connectPorts({
    settings,
    screen: {
      engineStarted: () => engine.hasStarted(),
      engineLapCount: () => engine.lapCount,
      applyLapCount: (n) => engine.setLapCount(n),
      engineTimeLimit: () => engine.timeLimitMs,
      applyTimeLimit: (ms) => engine.setTimeLimit(ms),
    },
  });
  flowState.currentHeat = null;
  flow.clearRunSlots();
});

const timedRule = (timeLimitS) => ({ winCondition: 'timed', consecutiveLaps: 3, pointsTable: '10,8,6,5', pointsRounds: null, timeLimitS });
const runsOf = (categoryGuid) => select(`SELECT r.pilot_id, r.status, r.lap_count, r.target_lap_count, r.total_ms FROM race_runs r
  WHERE r.category_id = ? AND r.deleted_at IS NULL ORDER BY r.lane_no`, [categoryGuid]);

/**
 * A timed category with four pilots on the lanes, chosen on the desk, and
 * one heat flown from a shared start: lane 1 makes 5 laps and passes at
 * 125 s, lane 2 passes 1 ms before T and then at 130 s (6 laps), lane 3 is
 * stopped at 128 s after 4 laps, lane 4 passes exactly at T (4 laps).
 */
async function timedHeat() {
  const { eventGuid, categoryGuid } = await makeEvent({ max: 5 });
  await saveCategoryRuleRow(categoryGuid, timedRule(120));
  const pilots = [];
  for (let i = 0; i < 4; i += 1) pilots.push(await makePilot(eventGuid, categoryGuid, { bib: String(i + 1) }));
  setCurrentEvent(eventGuid);
  assert.equal(await flow.selectCategory(categoryGuid), true);
  pilots.forEach((p, i) => flow.bindPilotToLane(i, { pilotGuid: p.pilotGuid, pilotName: `P${i}`, teamName: null, bibNo: null, categoryEntryId: p.categoryEntryGuid }));
  engine.startAll(0);
  const passes = [
    [0, [25000, 50000, 75000, 100000, 125000]],
    [1, [20000, 40000, 60000, 80000, 100000, T - 1, 130000]],
    [2, [30000, 60000, 90000, 115000]],
    [3, [30000, 60000, 90000, T]],
  ];
  for (const [lane, times] of passes) {
    for (const at of times) {
      assert.notEqual(engine.pressGate(lane, at), 'ignored');
      flow.recordLaneState(lane, engine.snapshot(lane, at));
    }
  }
  engine.abortLane(2, 128000);
  flow.recordLaneState(2, engine.snapshot(2, 128000));
  await flow.whenWritesDone();
  return { eventGuid, categoryGuid, ids: pilots.map((p) => p.pilotGuid) };
}

test('choosing a timed category gives the engine its limit and the most laps; practice takes them back', async () => {
  const { categoryGuid } = await makeEvent({ lapCount: 4 });
  await saveCategoryRuleRow(categoryGuid, timedRule(90));
  setCurrentEvent((await select('SELECT event_id FROM categories WHERE guid = ?', [categoryGuid]))[0].eventId);
  settings.setLapCount(3);
  assert.equal(await flow.selectCategory(categoryGuid), true);
  assert.deepEqual([engine.lapCount, engine.timeLimitMs], [MAX_LAPS, 90000]);
  assert.equal(settings.getLapCount(), 3, 'the configured lap count is left for practice');
  flow.practiceMode();
  await flow.refreshContext();
  assert.deepEqual([engine.lapCount, engine.timeLimitMs], [3, null]);

  // A category by laps clears a limit left from before.
  const laps = await makeEvent({ lapCount: 5 });
  engine.setTimeLimit(T);
  setCurrentEvent(laps.eventGuid);
  assert.equal(await flow.selectCategory(laps.categoryGuid), true);
  assert.deepEqual([engine.lapCount, engine.timeLimitMs], [5, null]);
});

test('a timed heat stored: finished by time with its laps as target, a stop as DNF; ranked by laps, then time', async () => {
  const { categoryGuid, ids } = await timedHeat();
  assert.deepEqual((await runsOf(categoryGuid)).map((r) => [r.pilotId, r.status, r.lapCount, r.targetLapCount, r.totalMs]), [
    [ids[0], 'finished', 5, 5, 125000],
    [ids[1], 'finished', 7, 7, 130000],
    [ids[2], 'dnf', 4, MAX_LAPS, 128000],
    [ids[3], 'finished', 4, 4, T],
  ]);
  const rule = await categoryRule(categoryGuid);
  const rows = await rankCategory(categoryGuid);
  assert.deepEqual(rows.map((r) => [r.pilotId, r.rank, scoreText(rule, r)]), [
    // Equal laps: the sooner first, a lane stopped past T with the laps it completed included.
    [ids[1], 1, '7 圈 · 2:10.000'], [ids[0], 2, '5 圈 · 2:05.000'], [ids[2], 3, '4 圈 · 1:55.000'], [ids[3], 4, '4 圈 · 2:00.000']]);

  // The Part's ranking, word for word, still reads the finished runs: by total.
  const totalOnly = await select(`SELECT pilot_id FROM v_category_results WHERE category_id = ? AND status = 'finished' AND is_official = 1
    AND total_ms IS NOT NULL ORDER BY total_ms`, [categoryGuid]);
  assert.deepEqual(totalOnly.map((r) => r.pilotId), [ids[3], ids[0], ids[1]]);

  // The marshal adds lane 4's missed lap: 5 laps in 120 s ranks it second now, still finished.
  const run = (await select('SELECT guid, updated_at FROM race_runs WHERE pilot_id = ? AND deleted_at IS NULL', [ids[3]]))[0];
  await saveRunEdits(run.guid, [{ kind: 'split', lap: 0, atMs: 15000 }], run.updatedAt, '漏计一圈');
  const fixed = (await runsOf(categoryGuid)).find((r) => r.pilotId === ids[3]);
  assert.deepEqual([fixed.status, fixed.lapCount, fixed.targetLapCount, fixed.totalMs], ['finished', 5, 5, T]);
  assert.deepEqual((await rankCategory(categoryGuid)).map((r) => r.pilotId), [ids[1], ids[3], ids[0], ids[2]]);
});

test('a rule table of this version without the time limit takes it on opening; its rows read 120 s', async () => {
  const { categoryGuid } = await makeEvent();
  await saveCategoryRuleRow(categoryGuid, { winCondition: 'best_lap', consecutiveLaps: 3, pointsTable: '10,8,6,5', pointsRounds: null });
  // The table as this version first made it.
  await execute('ALTER TABLE category_rules DROP COLUMN time_limit_s');
  assert.equal((await select("SELECT COUNT(*) AS n FROM pragma_table_info('category_rules') WHERE name = 'time_limit_s'"))[0].n, 0);
  await applySchema(databaseHandle());
  await applySchema(databaseHandle());
  assert.equal((await select("SELECT COUNT(*) AS n FROM pragma_table_info('category_rules') WHERE name = 'time_limit_s'"))[0].n, 1);
  assert.equal((await getCategoryRuleRow(categoryGuid)).timeLimitS, 120);
  assert.deepEqual(await select('PRAGMA user_version'), [{ userVersion: 3 }]);
  await saveCategoryRuleRow(categoryGuid, timedRule(45));
  assert.deepEqual(await categoryRule(categoryGuid), { condition: 'timed', consecutiveLaps: 3, points: [10, 8, 6, 5], rounds: null, timeLimitS: 45 });
  await assert.rejects(saveCategoryRuleRow(categoryGuid, timedRule(20)), /CHECK/);
  // A desk that knows nothing of the limit writes its rule row as before.
  await execute(`INSERT INTO category_rules (guid, category_id, win_condition) VALUES ('old-desk-row', ?, 'points')`,
    [(await makeEvent()).categoryGuid]);
  assert.equal((await select("SELECT time_limit_s FROM category_rules WHERE guid = 'old-desk-row'"))[0].timeLimitS, 120);
});

test('the time limit travels with the backup; a backup whose rule rows lack it imports with 120 s', async () => {
  const { categoryGuid, ids } = await timedHeat();
  await saveCategoryRuleRow(categoryGuid, timedRule(150));
  const doc = JSON.parse(backupText(await buildBackup()));
  assert.equal(doc.category_rules.find((r) => r.categoryId === categoryGuid).timeLimitS, 150);
  await importPlan(await planImport(doc, await tableColumns()));
  assert.equal((await categoryRule(categoryGuid)).timeLimitS, 150);
  assert.deepEqual((await rankCategory(categoryGuid)).map((r) => r.pilotId), [ids[1], ids[0], ids[2], ids[3]]);

  for (const row of doc.category_rules) delete row.timeLimitS;
  await importPlan(await planImport(doc, await tableColumns()));
  assert.deepEqual(await categoryRule(categoryGuid), { condition: 'timed', consecutiveLaps: 3, points: [10, 8, 6, 5], rounds: null, timeLimitS: 120 });
});
