// How a category is won, against the real SQLite of the host: the rule's
// table on a database of the previous version, the backup round trip, a
// database of this version read by the total-only ranking and cleared in the
// old table order, and the best-lap ranking following voids and corrections.
import { test, before, after, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import { select, execute, databaseHandle } from '../../../ui/data/db.js';
import { applySchema } from '../../../ui/data/schema.js';
import * as flow from '../../../ui/race/flow.js';
import { flowState } from '../../../ui/race/flow-state.js';
import { connectPorts } from '../../../ui/data/ports.js';
import { setCurrentEvent, setCurrentCategory } from '../../../ui/race/context.js';
import { rankCategory, categoryRule, scoreText, currentRanking } from '../../../ui/race/ranking.js';
import { saveRunEdits, resetEditorNameForTests } from '../../../ui/race/marshal.js';
import { getCategoryRuleRow, saveCategoryRuleRow } from '../../../ui/data/category-rules.js';
import { buildBackup, backupText, tableColumns, planImport } from '../../../ui/data/backup.js';
import { importPlan } from '../../../ui/data/maintenance.js';
import { rankingCsvRows } from '../../../ui/data/csv.js';
import { openTestDatabase, makeEvent, makePilot, freshSettings } from '../data/helpers.mjs';

let host;
before(async () => {
  ({ host } = await openTestDatabase());
  resetEditorNameForTests();
});
after(async () => host && host.close());
beforeEach(async () => {
  connectPorts({ settings: await freshSettings(host), screen: { engineStarted: () => false, engineLapCount: () => 3 } });
  flowState.currentHeat = null;
  flow.clearRunSlots();
});

const snap = (status, laps) => ({ status, laps, totalMs: laps.reduce((a, b) => a + b, 0), bestLapMs: Math.min(...laps), lapCount: 3 });
const runOf = async (pilotGuid) => (await select('SELECT * FROM race_runs WHERE pilot_id = ? AND deleted_at IS NULL ORDER BY id', [pilotGuid]));

/**
 * One official heat: A finishes slowly with one very fast lap, B finishes
 * fastest overall, C is stopped after a fast first lap. Heat 2: B again.
 */
async function flown() {
  const { eventGuid, categoryGuid } = await makeEvent({ max: 5 });
  const pilots = [];
  for (let i = 0; i < 3; i += 1) pilots.push(await makePilot(eventGuid, categoryGuid, { bib: String(i + 1) }));
  setCurrentEvent(eventGuid);
  setCurrentCategory(categoryGuid);
  pilots.forEach((p, i) => flow.bindPilotToLane(i, { pilotGuid: p.pilotGuid, pilotName: `P${i}`, teamName: null, bibNo: null, categoryEntryId: p.categoryEntryGuid }));
  for (let i = 0; i < 3; i += 1) flow.recordLaneState(i, snap('running', [100]));
  flow.recordLaneState(0, snap('finished', [40000, 28000, 40000]));
  flow.recordLaneState(1, snap('finished', [31000, 31000, 31000]));
  flow.recordLaneState(2, snap('aborted', [29000]));
  await flow.whenWritesDone();
  const [a, b, c] = await Promise.all(pilots.map(async (p) => (await runOf(p.pilotGuid))[0]));
  return { eventGuid, categoryGuid, pilots, a, b, c };
}

/** The total-only ranking, word for word as a desk that knows no other way of winning reads it. */
function totalOnlyRanking(categoryGuid) {
  return select(`SELECT pilot_id, MIN(total_ms) AS total_ms FROM v_category_results
    WHERE category_id = ? AND status = 'finished' AND is_official = 1 AND total_ms IS NOT NULL
    GROUP BY pilot_id ORDER BY total_ms`, [categoryGuid]);
}

test('best single lap on stored runs: a stopped run\'s lap counts, a voided run drops out, a corrected lap re-ranks', async () => {
  const { categoryGuid, pilots, a, c } = await flown();
  const ids = pilots.map((p) => p.pilotGuid);
  // Without a rule the category ranks by the total, as before.
  assert.deepEqual((await rankCategory(categoryGuid)).map((r) => r.pilotId), [ids[1], ids[0]]);
  await saveCategoryRuleRow(categoryGuid, { winCondition: 'best_lap', consecutiveLaps: 3, pointsTable: '10,8,6,5', pointsRounds: null });
  const rows = await rankCategory(categoryGuid);
  assert.deepEqual(rows.map((r) => [r.pilotId, r.scoreMs, r.rank]), [[ids[0], 28000, 1], [ids[2], 29000, 2], [ids[1], 31000, 3]]);
  const rule = await categoryRule(categoryGuid);
  assert.deepEqual(rows.map((r) => scoreText(rule, r)), ['0:28.000', '0:29.000', '0:31.000']);
  assert.deepEqual(rankingCsvRows(rows, { label: '最快单圈', score: (r) => scoreText(rule, r) })[0].at(-1), '排名依据（最快单圈）');

  // The marshal finds A's 28 s lap was really 48 s (a missed gate): A's best lap is now 40 s.
  await saveRunEdits(a.guid, [{ kind: 'change', lap: 1, lapMs: 48000 }], a.updatedAt);
  const after = await rankCategory(categoryGuid);
  assert.deepEqual(after.map((r) => [r.pilotId, r.scoreMs]), [[ids[2], 29000], [ids[1], 31000], [ids[0], 40000]]);
  // C's run is voided: C leaves the ranking.
  await flow.voidRunByGuid(c.guid);
  assert.deepEqual((await rankCategory(categoryGuid)).map((r) => r.pilotId), [ids[1], ids[0]]);
  // The live page is told what ranks.
  const live = await currentRanking();
  assert.equal(live.condition, '最快单圈');
  assert.deepEqual(live.rows.map((r) => r.score), ['0:31.000', '0:40.000']);
});

test('points on stored runs over the counted rounds', async () => {
  const { categoryGuid, pilots } = await flown();
  const ids = pilots.map((p) => p.pilotGuid);
  await saveCategoryRuleRow(categoryGuid, { winCondition: 'points', consecutiveLaps: 3, pointsTable: '10,8,6,5', pointsRounds: null });
  // B 1st (10), A 2nd (8), C stopped (0).
  assert.deepEqual((await rankCategory(categoryGuid)).map((r) => [r.pilotId, r.points]), [[ids[1], 10], [ids[0], 8], [ids[2], 0]]);
  await saveCategoryRuleRow(categoryGuid, { winCondition: 'points', consecutiveLaps: 3, pointsTable: '10,8,6,5', pointsRounds: '2' });
  assert.deepEqual(await rankCategory(categoryGuid), [], 'round 2 has no runs yet');
  assert.equal((await select('SELECT COUNT(*) AS n FROM category_rules WHERE category_id = ? AND deleted_at IS NULL', [categoryGuid]))[0].n, 1, 'one row, updated in place');
});

test('a database of the previous version takes the rule table on opening and ranks as before', async () => {
  const { categoryGuid } = await flown();
  const before = (await rankCategory(categoryGuid)).map((r) => r.runId);
  await execute('DROP TABLE category_rules');
  await applySchema(databaseHandle());
  assert.equal((await select("SELECT COUNT(*) AS n FROM sqlite_master WHERE type = 'table' AND name = 'category_rules'"))[0].n, 1);
  assert.equal(await getCategoryRuleRow(categoryGuid), null);
  assert.deepEqual((await rankCategory(categoryGuid)).map((r) => r.runId), before);
});

test('the rule travels with the backup; a backup without it imports and ranks by the total', async () => {
  const { categoryGuid, pilots } = await flown();
  await saveCategoryRuleRow(categoryGuid, { winCondition: 'consecutive', consecutiveLaps: 2, pointsTable: '10,8,6,5', pointsRounds: null });
  const doc = JSON.parse(backupText(await buildBackup()));
  assert.ok(doc.category_rules.some((r) => r.categoryId === categoryGuid && r.winCondition === 'consecutive' && r.consecutiveLaps === 2));
  await importPlan(await planImport(doc, await tableColumns()));
  assert.deepEqual(await categoryRule(categoryGuid), { condition: 'consecutive', consecutiveLaps: 2, points: [10, 8, 6, 5], rounds: null });
  // B's two laps in a row (62 s) beat A's (68 s); C never flew two in a row.
  assert.deepEqual((await rankCategory(categoryGuid)).map((r) => [r.pilotId, r.scoreLaps]), [
    [pilots[1].pilotGuid, 2], [pilots[0].pilotGuid, 2], [pilots[2].pilotGuid, 1]]);

  delete doc.category_rules;
  await importPlan(await planImport(doc, await tableColumns()));
  assert.deepEqual(await categoryRule(categoryGuid), { condition: 'total', consecutiveLaps: 3, points: [10, 8, 6, 5], rounds: null });
  assert.deepEqual((await rankCategory(categoryGuid)).map((r) => r.pilotId), [pilots[1].pilotGuid, pilots[0].pilotGuid]);
});

test('a database of this version read by the total-only ranking, and cleared in the old table order', async () => {
  const { categoryGuid, pilots } = await flown();
  await saveCategoryRuleRow(categoryGuid, { winCondition: 'best_lap', consecutiveLaps: 3, pointsTable: '10,8,6,5', pointsRounds: null });
  assert.deepEqual((await totalOnlyRanking(categoryGuid)).map((r) => [r.pilotId, r.totalMs]), [[pilots[1].pilotGuid, 93000], [pilots[0].pilotGuid, 108000]]);
  for (const table of ['run_laps', 'race_runs', 'heats', 'category_entries', 'event_entries', 'event_teams', 'categories', 'events', 'pilots', 'teams', 'drone_models']) {
    await execute(`DELETE FROM ${table}`);
  }
  assert.deepEqual(await select('SELECT COUNT(*) AS n FROM category_rules'), [{ n: 0 }]);
});
