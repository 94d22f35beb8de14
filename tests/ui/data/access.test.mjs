// The data access layer against the real SQLite of the host.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { select, execute, save, softDelete, databaseHandle, unavailableReason, openDatabase, NOT_READY_TEXT } from '../../../ui/data/db.js';
import * as r from '../../../ui/data/records.js';
import * as runs from '../../../ui/data/runs.js';
import { openTestDatabase, makeEvent, makePilot } from './helpers.mjs';

let host;
let handle;
before(async () => ({ host, handle } = await openTestDatabase()));
after(async () => host && host.close());

const live = async (table, where, values) => (await select(`SELECT COUNT(*) AS n FROM ${table} WHERE deleted_at IS NULL AND ${where}`, values))[0].n;

test('the database opens once in the data folder and keeps its handle', async () => {
  assert.equal(databaseHandle(), handle);
  assert.equal(unavailableReason(), null);
  assert.equal(await openDatabase(), handle);
  assert.match(handle, /^sqlite:.*vantlap\.db$/);
  assert.ok(handle.startsWith(`sqlite:${host.home}`), handle);
});

test('record saver: insert stamps both times, update only updated_at and the named columns', async () => {
  const guid = await save('teams', [['name', '甲队'], ['short_name', undefined], ['remark', '备注']]);
  assert.match(guid, /^[0-9a-f-]{36}$/);
  const [row] = await select('SELECT * FROM teams WHERE guid = ?', [guid]);
  assert.equal(row.shortName, null);
  assert.equal(row.createdAt, row.updatedAt);
  assert.ok(Math.abs(row.createdAt - Date.now()) < 5000);
  await execute('UPDATE teams SET created_at = 5, updated_at = 5 WHERE guid = ?', [guid]);
  assert.equal(await save('teams', [['name', '乙队']], guid), guid);
  const [after] = await select('SELECT * FROM teams WHERE guid = ?', [guid]);
  assert.deepEqual([after.name, after.remark, after.createdAt], ['乙队', '备注', 5]);
  assert.ok(after.updatedAt > 5);
  // An update of a missing row answers the guid without complaint.
  assert.equal(await save('teams', [['name', 'x']], 'missing'), 'missing');
  await softDelete('teams', guid);
  const [gone] = await select('SELECT deleted_at, updated_at FROM teams WHERE guid = ?', [guid]);
  assert.equal(gone.deletedAt, gone.updatedAt);
  assert.ok(!(await r.listTeams()).some((t) => t.guid === guid));
});

test('event entry and category entry lists sort bibs naturally, missing bibs last', async () => {
  const { eventGuid, categoryGuid } = await makeEvent({ max: 5 });
  const team = await r.saveTeam({ name: '排序队' });
  const made = [];
  for (const [name, bib] of [['b', '9'], ['a', '10'], ['d', null], ['c', ''], ['a2', 'A'], ['b0', '09']]) {
    const pilotGuid = await r.savePilot({ name, teamId: team });
    const entry = await r.saveEventEntry({ eventId: eventGuid, pilotId: pilotGuid, bibNo: bib });
    made.push({ pilotGuid, eventEntryGuid: entry });
  }
  const entries = await r.listEventEntries(eventGuid);
  assert.deepEqual(entries.map((e) => [e.pilotName, e.bibNo]), [['b', '9'], ['b0', '09'], ['a', '10'], ['a2', 'A'], ['c', ''], ['d', null]]);
  assert.equal(entries[0].teamName, '排序队');
  assert.equal(entries[0].pilotGender, 'unknown');
  assert.equal(entries[0].categoryCount, 0);
  assert.equal(await r.addCategoryEntries(categoryGuid, eventGuid, 5, made), 6);
  const roster = await r.listCategoryEntries(categoryGuid);
  assert.deepEqual(roster.map((e) => e.pilotName), ['b', 'b0', 'a', 'a2', 'c', 'd']);
  assert.equal(roster[2].bibNo, '10');
  assert.equal((await r.listEventEntries(eventGuid))[0].categoryCount, 1);
  // Deleting the team leaves its name on the entry lists.
  await r.deleteTeam(team);
  assert.equal((await r.listEventEntries(eventGuid))[0].teamName, '排序队');
});

test('batch registration: skips pilots already in, stops at the event limit', async () => {
  const { eventGuid, categoryGuid } = await makeEvent({ max: 1 });
  const second = await r.saveCategory({ eventId: eventGuid, name: '第二赛项' });
  const a = await makePilot(eventGuid);
  const b = await makePilot(eventGuid);
  const c = await makePilot(eventGuid);
  assert.equal(await r.addCategoryEntries(categoryGuid, eventGuid, 1, []), 0);
  assert.equal(await r.addCategoryEntries(categoryGuid, eventGuid, 1, [{ pilotGuid: a.pilotGuid, eventEntryGuid: a.entryGuid }]), 1);
  // Already in: skipped, not counted against the limit.
  assert.equal(await r.addCategoryEntries(categoryGuid, eventGuid, 1, [{ pilotGuid: a.pilotGuid, eventEntryGuid: a.entryGuid }]), 0);
  // Even a withdrawn entry counts.
  const [entryA] = await r.listCategoryEntries(categoryGuid);
  await execute("UPDATE category_entries SET status = 'withdrawn' WHERE guid = ?", [entryA.guid]);
  await assert.rejects(
    r.addCategoryEntries(second, eventGuid, 1, [
      { pilotGuid: b.pilotGuid, eventEntryGuid: b.entryGuid },
      { pilotGuid: a.pilotGuid, eventEntryGuid: a.entryGuid },
      { pilotGuid: c.pilotGuid, eventEntryGuid: c.entryGuid },
    ]),
    { message: '该选手已报满 1 个赛项，请先调整赛事报名上限' },
  );
  // b (before the refusal) stays; c (after) was never added.
  assert.deepEqual((await r.listCategoryEntries(second)).map((e) => e.pilotId), [b.pilotGuid]);
  assert.equal(await r.addCategoryEntries(second, eventGuid, 2, [{ pilotGuid: a.pilotGuid, eventEntryGuid: a.entryGuid }]), 1);
});

test('an entry edited to another pilot takes its category entries along', async () => {
  const { eventGuid, categoryGuid } = await makeEvent({ max: 2 });
  const second = await r.saveCategory({ eventId: eventGuid, name: `第二赛项${Math.random()}`, lapCount: 3 });
  const old = await makePilot(eventGuid, categoryGuid, { bib: '31' });
  await r.addCategoryEntries(second, eventGuid, 2, [{ pilotGuid: old.pilotGuid, eventEntryGuid: old.entryGuid }]);
  const other = await makePilot(eventGuid);
  await r.deleteEventEntry(other.entryGuid);
  await r.saveEventEntry({ eventId: eventGuid, pilotId: other.pilotGuid, teamId: null, bibNo: '31' }, old.entryGuid);
  for (const c of [categoryGuid, second]) {
    const rows = await r.listCategoryEntries(c);
    assert.deepEqual(rows.map((x) => [x.pilotId, x.eventEntryId, x.bibNo]), [[other.pilotGuid, old.entryGuid, '31']]);
  }
  // The moved pilot counts in the rosters; the old one no longer does.
  assert.equal((await select('SELECT COUNT(*) AS n FROM category_entries WHERE pilot_id = ? AND deleted_at IS NULL', [old.pilotGuid]))[0].n, 0);
});

test('list reads carry their counts and joined names', async () => {
  const model = await r.saveDroneModel({ name: '5 寸 6S 计数', cellCount: 6, sizeInch: 5 });
  const { eventGuid, categoryGuid, heatGuid } = await makeEvent({ heat: true });
  await r.saveCategory({ eventId: eventGuid, modelId: model, name: '带机型', sortOrder: -1 });
  const p = await makePilot(eventGuid, categoryGuid, { bib: '3' });
  const run = await runs.createRun({ heatId: heatGuid, eventId: eventGuid, categoryId: categoryGuid, pilotId: p.pilotGuid,
    roundNo: 1, attemptNo: 1, laneNo: 1, laneName: '赛道 1', startedAt: 1, targetLapCount: 3 });
  await runs.settleRun(run, { status: 'finished', totalMs: 30, bestLapMs: 9, lapCount: 3, startedAt: 1, finishedAt: 31, laps: [9, 10, 11] });
  const event = await r.getEvent(eventGuid);
  assert.deepEqual([event.categoryCount, event.entryCount], [2, 1]);
  const cats = await r.listCategories(eventGuid);
  assert.equal(cats[0].name, '带机型');
  assert.equal(cats[0].modelName, '5 寸 6S 计数');
  assert.deepEqual([cats[1].entryCount, cats[1].heatCount, cats[1].runCount], [1, 1, 1]);
  const [heat] = await r.listHeats(categoryGuid);
  assert.deepEqual([heat.runCount, heat.finishedCount], [1, 1]);
  assert.equal((await r.getEventEntry(eventGuid, p.pilotGuid)).bibNo, '3');
  assert.equal(await r.getEventEntry(eventGuid, 'nobody'), null);
  assert.equal(await r.getHeat('nothing'), null);
});

test('drone model delete is refused while a live category uses it', async () => {
  const model = await r.saveDroneModel({ name: '在用机型' });
  const { eventGuid } = await makeEvent();
  const cat = await r.saveCategory({ eventId: eventGuid, modelId: model, name: '用机型' });
  await assert.rejects(r.deleteDroneModel(model), { message: '删除机型失败' });
  await r.deleteCategory(cat);
  await r.deleteDroneModel(model);
  assert.ok(!(await r.listDroneModels()).some((m) => m.guid === model));
});

/** An event with two categories, heats, entries, runs and laps; answers the guids. */
async function raceWithRuns() {
  const { eventGuid, categoryGuid, heatGuid } = await makeEvent({ max: 2, heat: true });
  const team = await r.saveTeam({ name: `队${Math.random()}` });
  const p = await makePilot(eventGuid, categoryGuid, { teamId: team });
  const q = await makePilot(eventGuid, categoryGuid);
  await execute("INSERT INTO event_teams (guid, event_id, team_id) VALUES (lower(hex(randomblob(16))), ?, ?)", [eventGuid, team]);
  const runGuids = [];
  for (const who of [p, q]) {
    const run = await runs.createRun({ heatId: heatGuid, eventId: eventGuid, categoryId: categoryGuid, pilotId: who.pilotGuid,
      categoryEntryId: who.categoryEntryGuid, roundNo: 1, attemptNo: 1, laneNo: 1, startedAt: 1, targetLapCount: 3 });
    await runs.settleRun(run, { status: 'dnf', totalMs: 5, bestLapMs: 5, lapCount: 1, startedAt: 1, finishedAt: 6, laps: [5] });
    runGuids.push(run);
  }
  return { eventGuid, categoryGuid, heatGuid, team, p, q, runGuids };
}

test('cascading deletes take their dependents, all stamped alike', async () => {
  const x = await raceWithRuns();
  await r.deleteHeat(x.heatGuid);
  assert.equal(await live('race_runs', 'heat_id = ?', [x.heatGuid]), 0);
  assert.equal(await live('run_laps', 'run_id IN (?, ?)', x.runGuids), 0);
  const stamps = await select('SELECT DISTINCT deleted_at FROM race_runs WHERE heat_id = ? UNION SELECT deleted_at FROM run_laps WHERE run_id IN (?, ?) UNION SELECT deleted_at FROM heats WHERE guid = ?',
    [x.heatGuid, ...x.runGuids, x.heatGuid]);
  assert.equal(stamps.length, 1);
  assert.equal(await live('category_entries', 'category_id = ?', [x.categoryGuid]), 2);

  const y = await raceWithRuns();
  await r.deleteEvent(y.eventGuid);
  for (const [table, col] of [['race_runs', 'event_id'], ['heats', 'event_id'], ['category_entries', 'event_id'],
    ['event_entries', 'event_id'], ['event_teams', 'event_id'], ['categories', 'event_id'], ['events', 'guid']]) {
    assert.equal(await live(table, `${col} = ?`, [y.eventGuid]), 0, table);
  }
  assert.equal(await live('run_laps', 'run_id IN (?, ?)', y.runGuids), 0);
  // Long-lived records stay.
  assert.equal(await live('pilots', 'guid = ?', [y.p.pilotGuid]), 1);
  assert.equal(await live('teams', 'guid = ?', [y.team]), 1);

  const z = await raceWithRuns();
  await r.deleteCategory(z.categoryGuid);
  assert.equal(await live('race_runs', 'category_id = ?', [z.categoryGuid]), 0);
  assert.equal(await live('heats', 'category_id = ?', [z.categoryGuid]), 0);
  assert.equal(await live('category_entries', 'category_id = ?', [z.categoryGuid]), 0);
  assert.equal(await live('event_entries', 'event_id = ?', [z.eventGuid]), 2);

  const w = await raceWithRuns();
  await r.deletePilot(w.p.pilotGuid);
  assert.equal(await live('race_runs', 'pilot_id = ?', [w.p.pilotGuid]), 0);
  assert.equal(await live('run_laps', 'run_id = ?', [w.runGuids[0]]), 0);
  assert.equal(await live('run_laps', 'run_id = ?', [w.runGuids[1]]), 1);
  assert.equal(await live('category_entries', 'pilot_id = ?', [w.p.pilotGuid]), 0);
  assert.deepEqual((await r.listEventEntries(w.eventGuid)).map((e) => e.pilotId), [w.q.pilotGuid]);
  assert.equal((await select('SELECT COUNT(*) AS n FROM v_category_results WHERE pilot_id = ?', [w.p.pilotGuid]))[0].n, 0);

  const v = await raceWithRuns();
  await r.deleteEventEntry(v.q.entryGuid);
  assert.deepEqual((await r.listCategoryEntries(v.categoryGuid)).map((e) => e.pilotId), [v.p.pilotGuid]);
});

test('a cascade that fails part-way leaves every row as it was', async () => {
  const x = await raceWithRuns();
  // A trigger that refuses the last step (the event itself) makes the whole delete fail.
  await execute(`CREATE TEMP TRIGGER refuse_event_delete BEFORE UPDATE OF deleted_at ON events
    BEGIN SELECT RAISE(ABORT, 'refused'); END`);
  try {
    await assert.rejects(r.deleteEvent(x.eventGuid), /refused/);
  } finally {
    await execute('DROP TRIGGER refuse_event_delete');
  }
  assert.equal(await live('race_runs', 'event_id = ?', [x.eventGuid]), 2);
  assert.equal(await live('run_laps', 'run_id IN (?, ?)', x.runGuids), 2);
  assert.equal(await live('categories', 'event_id = ?', [x.eventGuid]), 1);
});

test('settling rounds times, builds cumulative laps and replaces laps when repeated', async () => {
  const x = await raceWithRuns();
  const run = x.runGuids[0];
  await runs.settleRun(run, { status: 'finished', totalMs: 4001.5, bestLapMs: 1000.4, lapCount: 3, startedAt: 100, finishedAt: 4102, laps: [1000.4, 2000.6, 1000.5] });
  const [row] = await select('SELECT * FROM race_runs WHERE guid = ?', [run]);
  assert.deepEqual([row.status, row.totalMs, row.bestLapMs, row.lapCount, row.startedAt, row.finishedAt], ['finished', 4002, 1000, 3, 100, 4102]);
  const laps = await runs.listRunLaps(run);
  assert.deepEqual(laps.map((l) => [l.lapNo, l.lapMs, l.cumulativeMs]), [[1, 1000, 1000], [2, 2001, 3001], [3, 1001, 4002]]);

  // Without a start time the stored one stays; a missing lap counts as 0; no best lap gives NULL.
  await runs.settleRun(run, { status: 'dnf', totalMs: 7, bestLapMs: null, lapCount: 2, finishedAt: 4200, laps: [undefined, 7.2] });
  const [again] = await select('SELECT * FROM race_runs WHERE guid = ?', [run]);
  assert.deepEqual([again.status, again.startedAt, again.bestLapMs], ['dnf', 100, null]);
  assert.deepEqual((await runs.listRunLaps(run)).map((l) => [l.lapNo, l.lapMs, l.cumulativeMs]), [[1, 0, 0], [2, 7, 7]]);
  assert.equal((await select('SELECT COUNT(*) AS n FROM run_laps WHERE run_id = ?', [run]))[0].n, 6);
});

test('a refused settlement leaves the run and its laps untouched', async () => {
  const x = await raceWithRuns();
  const run = x.runGuids[0];
  // 'finished' with fewer laps than the target breaks a check.
  await assert.rejects(runs.settleRun(run, { status: 'finished', totalMs: 9, bestLapMs: 4, lapCount: 2, startedAt: 1, finishedAt: 10, laps: [4, 5] }), /CHECK/);
  const [row] = await select('SELECT status, lap_count FROM race_runs WHERE guid = ?', [run]);
  assert.deepEqual(row, { status: 'dnf', lapCount: 1 });
  assert.deepEqual((await runs.listRunLaps(run)).map((l) => l.lapMs), [5]);
});

test('attempts, void, and the three run lists', async () => {
  const x = await raceWithRuns();
  assert.equal(await runs.highestAttempt(x.heatGuid, x.p.pilotGuid), 1);
  assert.equal(await runs.highestAttempt(x.heatGuid, 'nobody'), 0);
  const second = await runs.createRun({ heatId: x.heatGuid, eventId: x.eventGuid, categoryId: x.categoryGuid, pilotId: x.p.pilotGuid,
    teamId: x.team, roundNo: 1, attemptNo: 2, laneNo: 3, laneName: '三道', startedAt: 5, targetLapCount: 3 });
  assert.equal(await runs.highestAttempt(x.heatGuid, x.p.pilotGuid), 2);
  const heatRuns = await runs.listHeatRuns(x.heatGuid);
  assert.deepEqual(heatRuns.map((h) => [h.laneNo, h.attemptNo]), [[1, 1], [1, 1], [3, 2]]);
  const mine = heatRuns.find((h) => h.guid === second);
  assert.equal(mine.status, 'running');
  assert.equal(mine.teamName, (await r.listTeams()).find((t) => t.guid === x.team).name);
  assert.equal(mine.heatNo, 1);
  assert.ok(mine.eventName && mine.categoryName && mine.pilotName);
  // The other pilot has no team: no team name.
  assert.equal(heatRuns.find((h) => h.pilotId === x.q.pilotGuid).teamName, null);
  await runs.voidRun(second);
  assert.equal(await runs.highestAttempt(x.heatGuid, x.p.pilotGuid), 1);
  assert.equal((await runs.listCategoryRuns(x.categoryGuid)).length, 2);
  assert.deepEqual((await runs.listPilotRuns(x.p.pilotGuid)).map((h) => h.guid), [x.runGuids[0]]);
});

test('heat state: start once, finish turns unfinished runs into dns, finishing twice changes nothing', async () => {
  const x = await raceWithRuns();
  const running = await runs.createRun({ heatId: x.heatGuid, eventId: x.eventGuid, categoryId: x.categoryGuid, pilotId: x.q.pilotGuid,
    roundNo: 1, attemptNo: 2, laneNo: 2, startedAt: 1, targetLapCount: 3 });
  await r.startHeat(x.heatGuid);
  const started = await r.getHeat(x.heatGuid);
  assert.equal(started.status, 'ongoing');
  await execute('UPDATE heats SET started_at = 10 WHERE guid = ?', [x.heatGuid]);
  await r.startHeat(x.heatGuid);
  assert.equal((await r.getHeat(x.heatGuid)).startedAt, 10);

  assert.equal(await r.finishHeat(x.heatGuid), true);
  const finished = await r.getHeat(x.heatGuid);
  assert.equal(finished.status, 'finished');
  assert.ok(finished.finishedAt >= 10);
  const statuses = Object.fromEntries((await runs.listHeatRuns(x.heatGuid)).map((h) => [h.guid, h.status]));
  assert.equal(statuses[running], 'dns');
  assert.equal(statuses[x.runGuids[0]], 'dnf');
  const [before] = await select('SELECT finished_at, updated_at FROM heats WHERE guid = ?', [x.heatGuid]);
  assert.equal(await r.finishHeat(x.heatGuid), false);
  assert.deepEqual(await select('SELECT finished_at, updated_at FROM heats WHERE guid = ?', [x.heatGuid]), [before]);
  assert.equal(await r.finishHeat('missing'), false);

  // Finishing all unfinished heats of a category.
  const h2 = await r.saveHeat({ eventId: x.eventGuid, categoryId: x.categoryGuid, roundNo: 1, heatNo: 2 });
  const h3 = await r.saveHeat({ eventId: x.eventGuid, categoryId: x.categoryGuid, roundNo: 2, heatNo: 1, status: 'ongoing' });
  await r.finishUnfinishedHeats(x.categoryGuid);
  assert.deepEqual((await r.listHeats(x.categoryGuid)).map((h) => [h.guid, h.status]),
    [[x.heatGuid, 'finished'], [h2, 'finished'], [h3, 'finished']]);
});

test('without a handle every query fails with the not-ready text', async () => {
  const db = await import('../../../ui/data/db.js');
  db.resetDatabaseForTests();
  try {
    await assert.rejects(db.select('SELECT 1'), { message: NOT_READY_TEXT });
    await assert.rejects(r.listEvents(), { message: NOT_READY_TEXT });
  } finally {
    db.resetDatabaseForTests();
    await db.openDatabase();
  }
});

test('category ranking: best finished official run per pilot, equal totals get different ranks', async () => {
  const { listCategoryRanking } = await import('../../../ui/race/ranking.js');
  const { eventGuid, categoryGuid, heatGuid } = await makeEvent({ max: 3, heat: true });
  const a = await makePilot(eventGuid, categoryGuid);
  const b = await makePilot(eventGuid, categoryGuid);
  const c = await makePilot(eventGuid, categoryGuid);
  const d = await makePilot(eventGuid, categoryGuid);
  let attempt = 0;
  const flown = async (who, status, total, official = 1) => {
    const run = await runs.createRun({ heatId: heatGuid, eventId: eventGuid, categoryId: categoryGuid, pilotId: who.pilotGuid,
      roundNo: 1, attemptNo: ++attempt, laneNo: 1, startedAt: 1, targetLapCount: 3 });
    const laps = status === 'finished' ? [total / 3, total / 3, total / 3] : [total];
    await runs.settleRun(run, { status, totalMs: total, bestLapMs: total / 3, lapCount: laps.length, startedAt: 1, finishedAt: 1 + total, laps });
    if (!official) await execute('UPDATE race_runs SET is_official = 0 WHERE guid = ?', [run]);
    return run;
  };
  await flown(a, 'finished', 65200);
  const best = await flown(a, 'finished', 61900);
  await flown(a, 'dnf', 30000);
  await flown(b, 'finished', 61900);
  await flown(c, 'dnf', 10000);
  await flown(d, 'finished', 1000, 0);
  const ranking = await listCategoryRanking(categoryGuid);
  assert.deepEqual(ranking.map((x) => [x.rank, x.totalMs]), [[1, 61900], [2, 61900]]);
  assert.ok(ranking.some((x) => x.runId === best));
  assert.deepEqual(new Set(ranking.map((x) => x.pilotId)), new Set([a.pilotGuid, b.pilotGuid]));
});
