// Mains and brackets against the real SQLite of the host, through the SQL
// bridge: made from the qualifying ranking, heats filled as results settle,
// corrections refused once a later heat has run, an older database and
// backup files of either kind.
import { test, before, after, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { sql } from '../../../ui/core/host.js';
import { select, execute } from '../../../ui/data/db.js';
import { applySchema, splitStatements, SCHEMA_SCRIPT } from '../../../ui/data/schema.js';
import { buildBackup, tableColumns, planImport } from '../../../ui/data/backup.js';
import { importPlan } from '../../../ui/data/maintenance.js';
import * as runs from '../../../ui/data/runs.js';
import * as records from '../../../ui/data/records.js';
import { connectPorts } from '../../../ui/data/ports.js';
import { createStage, loadStage, syncStage, stageChangeRefusal, deleteStage, qualifyingSeeds, STAGE_EXISTS_TEXT, STAGE_FLOWN_TEXT } from '../../../ui/race/stages.js';
import { setCheckins } from '../../../ui/data/checkins.js';
import { deleteHeatJob } from '../../../ui/race/flow-advance.js';
import { STAGE_HEAT_TEXT } from '../../../ui/race/stage-flow.js';
import { openTestDatabase, makeEvent, makePilot, freshSettings } from './helpers.mjs';

let host;
before(async () => ({ host } = await openTestDatabase()));
after(async () => host && host.close());
beforeEach(async () => connectPorts({ settings: await freshSettings(host), screen: { laneRunning: () => false } }));

/** A run of a pilot in a heat, settled finished in `ms` (or dnf with fewer laps). */
async function fly(heat, pilotGuid, ms, lane = 1, laps = 3) {
  const run = await runs.createRun({ heatId: heat.guid, eventId: heat.eventId, categoryId: heat.categoryId, pilotId: pilotGuid,
    roundNo: heat.roundNo, attemptNo: 1, laneNo: lane, startedAt: 10, targetLapCount: 3 });
  const lapsMs = Array.from({ length: laps }, () => Math.round(ms / 3));
  await runs.settleRun(run, { status: laps === 3 ? 'finished' : 'dnf', totalMs: ms, bestLapMs: lapsMs[0], lapCount: laps, startedAt: 10, finishedAt: 10 + ms, laps: lapsMs });
  return run;
}

/** A category with `n` pilots, qualified in one round: pilot i flew 60 s + i. */
async function qualified(n) {
  const { eventGuid, categoryGuid } = await makeEvent();
  const pilots = [];
  for (let i = 0; i < n; i += 1) pilots.push((await makePilot(eventGuid, categoryGuid, { bib: String(i + 1) })).pilotGuid);
  const heatGuid = await records.saveHeat({ eventId: eventGuid, categoryId: categoryGuid, roundNo: 1, heatNo: 1 });
  const heat = await records.getHeat(heatGuid);
  for (let i = n - 1; i >= 0; i -= 1) await fly(heat, pilots[i], 60000 + i * 100);
  await records.finishHeat(heatGuid);
  // The empty heat the desk makes on "下一组" is taken away by the generation.
  await records.saveHeat({ eventId: eventGuid, categoryId: categoryGuid, roundNo: 1, heatNo: 2 });
  return { eventGuid, categoryGuid, pilots };
}

/** The drawn pilots of a heat as seed numbers (1 = fastest qualifier). */
async function drawn(heatGuid, pilots) {
  const rows = await select('SELECT pilot_id FROM heat_lanes WHERE heat_id = ? AND deleted_at IS NULL ORDER BY lane_no', [heatGuid]);
  return rows.map((r) => pilots.indexOf(r.pilotId) + 1);
}

/** Flies a slot's heat with its drawn pilots finishing in `order` (seed numbers; lane order when omitted). */
async function flySlot(categoryGuid, pilots, key, order = null) {
  const loaded = await loadStage(categoryGuid);
  const heat = await records.getHeat(loaded.links.get(key).heatId);
  const seedsIn = order ?? await drawn(heat.guid, pilots);
  for (let i = 0; i < seedsIn.length; i += 1) await fly(heat, pilots[seedsIn[i] - 1], 50000 + i * 1000, i + 1);
  await records.finishHeat(heat.guid);
  await syncStage(categoryGuid);
  return heat;
}

test('a single-elimination bracket from the qualifying ranking: heats after qualifying, the final filled as the semis settle', async () => {
  const { eventGuid, categoryGuid, pilots } = await qualified(8);
  await createStage({ eventGuid, categoryGuid, kind: 'single', count: 8 });
  const heats = await records.listHeats(categoryGuid);
  assert.deepEqual(heats.map((h) => [h.roundNo, h.heatNo, h.remark]), [[1, 1, null], [2, 1, '半决赛 第 1 组'], [2, 2, '半决赛 第 2 组'], [3, 1, '决赛']]);
  const loaded = await loadStage(categoryGuid);
  assert.deepEqual(await drawn(loaded.links.get('R1-1').heatId, pilots), [1, 4, 5, 8]);
  assert.deepEqual(await drawn(loaded.links.get('F').heatId, pilots), []);
  await assert.rejects(createStage({ eventGuid, categoryGuid, kind: 'single', count: 8 }), { message: STAGE_EXISTS_TEXT });

  const semi = await flySlot(categoryGuid, pilots, 'R1-1', [5, 1, 4, 8]);
  assert.deepEqual(await drawn(loaded.links.get('F').heatId, pilots), []);
  await flySlot(categoryGuid, pilots, 'R1-2');
  assert.deepEqual(await drawn(loaded.links.get('F').heatId, pilots), [5, 2, 1, 3]);

  // While the final is unflown a correction may change it, and the final follows.
  const semiRuns = await select('SELECT guid, pilot_id, heat_id FROM race_runs WHERE heat_id = ? AND deleted_at IS NULL', [semi.guid]);
  const fourth = semiRuns.find((r) => r.pilotId === pilots[7]);
  assert.equal(await stageChangeRefusal(fourth, { status: 'finished', totalMs: 1000, lapCount: 3, bestLapMs: 300 }), null);
  await flySlot(categoryGuid, pilots, 'F', [2, 5, 1, 3]);
  // Once the final has run, a change of who reached it is refused, with the reason; one that keeps the finalists is not.
  const refusal = await stageChangeRefusal(fourth, { status: 'finished', totalMs: 1000, lapCount: 3, bestLapMs: 300 });
  assert.match(refusal, /「决赛」（第 3 轮 1 组）的参赛选手，而该组已经开赛：不能再改动/);
  assert.equal(await stageChangeRefusal(fourth, { status: 'finished', totalMs: 59000, lapCount: 3, bestLapMs: 300 }), null);
  assert.match(await stageChangeRefusal(semiRuns.find((r) => r.pilotId === pilots[0]), null), /不能再改动/);
  const done = await loadStage(categoryGuid);
  assert.ok(done.standings.complete);
  assert.deepEqual(done.standings.rows.map((r) => pilots.indexOf(r.pilot.pilotId) + 1), [2, 5, 1, 3, 4, 6, 7, 8]);
  await assert.rejects(deleteStage(categoryGuid), { message: STAGE_FLOWN_TEXT });
  // One heat of the bracket cannot go on its own.
  await assert.rejects(deleteHeatJob(loaded.links.get('F').heatId), { message: STAGE_HEAT_TEXT });
});

test('mains with a bump-up: the lower main flies first, its winner fills the kept lane; unflown stages can be removed', async () => {
  const { eventGuid, categoryGuid, pilots } = await qualified(7);
  await createStage({ eventGuid, categoryGuid, kind: 'mains', count: 99, lanes: 4, bump: 1 });
  const heats = await records.listHeats(categoryGuid);
  assert.deepEqual(heats.slice(1).map((h) => [h.roundNo, h.heatNo, h.remark]), [[2, 1, 'B 组决赛'], [2, 2, 'A 组决赛']]);
  const loaded = await loadStage(categoryGuid);
  assert.deepEqual(await drawn(loaded.links.get('MB').heatId, pilots), [4, 5, 6, 7]);
  assert.deepEqual(await drawn(loaded.links.get('MA').heatId, pilots), []);
  await flySlot(categoryGuid, pilots, 'MB', [6, 4, 5, 7]);
  assert.deepEqual(await drawn(loaded.links.get('MA').heatId, pilots), [1, 2, 3, 6]);
  await flySlot(categoryGuid, pilots, 'MA', [1, 6, 2, 3]);
  const done = await loadStage(categoryGuid);
  assert.deepEqual(done.standings.rows.map((r) => [r.rank, pilots.indexOf(r.pilot.pilotId) + 1]), [[1, 1], [2, 6], [3, 2], [4, 3], [5, 4], [6, 5], [7, 7]]);

  const other = await qualified(4);
  await createStage({ eventGuid: other.eventGuid, categoryGuid: other.categoryGuid, kind: 'double', count: 4 }).then(
    () => assert.fail('4 pilots make no double elimination'), (err) => assert.match(err.message, /8 或 16 名选手（当前 4 名）/));
  await createStage({ eventGuid: other.eventGuid, categoryGuid: other.categoryGuid, kind: 'mains', count: 4, lanes: 4 });
  await deleteStage(other.categoryGuid);
  assert.equal(await loadStage(other.categoryGuid), null);
  assert.deepEqual((await records.listHeats(other.categoryGuid)).map((h) => h.roundNo), [1]);
});

test('seeds are the pilots who are here: once check-in has begun, an absent or unchecked qualifier is left out', async () => {
  const { eventGuid, categoryGuid, pilots } = await qualified(6);
  assert.deepEqual((await qualifyingSeeds(categoryGuid)).map((x) => pilots.indexOf(x.pilotId) + 1), [1, 2, 3, 4, 5, 6], 'nobody checked in: all six');
  const entries = await records.listEventEntries(eventGuid);
  const bib = (b) => entries.find((x) => x.bibNo === String(b));
  await setCheckins([1, 2, 3, 5].map(bib), 'present');
  await setCheckins([bib(4)], 'absent');
  assert.deepEqual((await qualifyingSeeds(categoryGuid)).map((x) => pilots.indexOf(x.pilotId) + 1), [1, 2, 3, 5]);
});

test('an unfinished heat that was flown or drawn refuses the generation', async () => {
  const { eventGuid, categoryGuid, pilots } = await qualified(4);
  const open = await records.listHeats(categoryGuid);
  await runs.createRun({ heatId: open[1].guid, eventId: eventGuid, categoryId: categoryGuid, pilotId: pilots[0], roundNo: 1, attemptNo: 1, laneNo: 1, startedAt: 10, targetLapCount: 3 });
  await assert.rejects(createStage({ eventGuid, categoryGuid, kind: 'mains', count: 4, lanes: 4 }), { message: '本赛项还有未结束的轮组（第 1 轮 2 组）：请先结束或删除后再生成' });
});

test('a backup carries the stages as added members; a backup without them imports as before', async () => {
  const { eventGuid, categoryGuid, pilots } = await qualified(8);
  await createStage({ eventGuid, categoryGuid, kind: 'double', count: 8 });
  await flySlot(categoryGuid, pilots, 'W1-1');
  const doc = await buildBackup();
  const keys = Object.keys(doc);
  assert.deepEqual(keys.slice(keys.indexOf('category_stages'), keys.indexOf('category_stages') + 2), ['category_stages', 'stage_heats']);
  assert.ok(keys.indexOf('category_stages') > keys.indexOf('run_edits'), 'after the members a desk of the first layout knows');
  const stage = doc.category_stages.find((x) => x.categoryId === categoryGuid);
  assert.equal(stage.kind, 'double');
  assert.equal(doc.stage_heats.filter((x) => x.stageId === stage.guid).length, 6);
  await importPlan(await planImport(doc, await tableColumns()));
  const back = await loadStage(categoryGuid);
  assert.equal(back.states.get('L1').state, 'waiting');
  assert.equal(back.states.get('W1-1').state, 'done');
  assert.deepEqual(await drawn(back.links.get('W1-2').heatId, pilots), [2, 3, 6, 7]);

  const { category_stages: _s, stage_heats: _h, ...old } = doc;
  await importPlan(await planImport(old, await tableColumns()));
  assert.equal(await loadStage(categoryGuid), null);
  assert.equal((await records.listHeats(categoryGuid)).length, doc.heats.filter((h) => h.categoryId === categoryGuid).length);

  // A desk that knows only the eleven tables clears children first and never names the stage tables.
  await importPlan(await planImport(doc, await tableColumns()));
  for (const table of ['run_laps', 'race_runs', 'heats', 'category_entries', 'event_entries', 'event_teams', 'categories', 'events', 'pilots', 'teams', 'drone_models']) {
    await execute(`DELETE FROM ${table}`);
  }
  assert.deepEqual(await select('SELECT (SELECT COUNT(*) FROM category_stages) + (SELECT COUNT(*) FROM stage_heats) AS n'), [{ n: 0 }]);
});

test('an older database takes the stage tables on its next opening and keeps its rows', async () => {
  const dir = await host.shell.call('command', 'get_app_dir', {});
  const db = await sql.load(`sqlite:${join(dir, 'before-stages.db')}`);
  for (const statement of splitStatements(SCHEMA_SCRIPT)) {
    if (/^\s*PRAGMA/i.test(statement) || /category_stages|stage_heats/.test(statement)) continue;
    await sql.execute(db, statement, []);
  }
  await sql.execute(db, "INSERT INTO events (guid, name, start_at, end_at) VALUES ('e1', '旧赛事', 1, 2)", []);
  await sql.execute(db, 'PRAGMA user_version = 3', []);
  assert.deepEqual(await sql.select(db, "SELECT name FROM sqlite_master WHERE name = 'category_stages'", []), []);
  await applySchema(db);
  const tables = (await sql.select(db, "SELECT name FROM sqlite_master WHERE type = 'table' AND name IN ('category_stages', 'stage_heats') ORDER BY name", [])).map((r) => r.name);
  assert.deepEqual(tables, ['category_stages', 'stage_heats']);
  assert.deepEqual(await sql.select(db, 'SELECT name FROM events', []), [{ name: '旧赛事' }]);
  assert.deepEqual(await sql.select(db, 'PRAGMA user_version', []), [{ user_version: 3 }]);
  await sql.close(db);
});
