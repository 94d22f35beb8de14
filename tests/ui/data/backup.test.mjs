// The JSON backup against the real SQLite of the host: export and import give
// back every live row, every refusal leaves the database as it was, and a
// failing insert undoes the clear too.
import { test, before, after, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import { select, execute } from '../../../ui/data/db.js';
import { buildBackup, backupText, tableColumns, columnRules, planImport, BACKUP_TABLES } from '../../../ui/data/backup.js';
import { importPlan, clearAllData, IMPORT_RUNNING_TEXT, CLEAR_RUNNING_TEXT } from '../../../ui/data/maintenance.js';
import * as runs from '../../../ui/data/runs.js';
import * as records from '../../../ui/data/records.js';
import { connectPorts, ports } from '../../../ui/data/ports.js';
import { flowState } from '../../../ui/race/flow-state.js';
import { getRaceContext, setCurrentEvent, setCurrentCategory } from '../../../ui/race/context.js';
import { openTestDatabase, makeEvent, makePilot, freshSettings } from './helpers.mjs';

let host;
let running;
before(async () => ({ host } = await openTestDatabase()));
after(async () => host && host.close());
beforeEach(async () => {
  running = false;
  connectPorts({ settings: await freshSettings(host), screen: { laneRunning: () => running } });
});

/** Every row of every table, soft-deleted ones included, and the id counters. */
async function everything() {
  const out = {};
  for (const t of BACKUP_TABLES) out[t] = await select(`SELECT * FROM ${t} ORDER BY id`);
  out.sequence = await select('SELECT * FROM sqlite_sequence ORDER BY name');
  return out;
}

/** A small race: a model, a team, pilots, an event with a category, a heat, runs with laps, and soft-deleted rows. */
async function race() {
  const model = await records.saveDroneModel({ name: `机型${Math.random()}` });
  const team = await records.saveTeam({ name: `队${Math.random()}` });
  const { eventGuid, categoryGuid, heatGuid } = await makeEvent({ heat: true });
  const a = await makePilot(eventGuid, categoryGuid, { bib: '1', teamId: team });
  const b = await makePilot(eventGuid, categoryGuid);
  const kept = await runs.createRun({ heatId: heatGuid, eventId: eventGuid, categoryId: categoryGuid, pilotId: a.pilotGuid, teamId: team,
    roundNo: 1, attemptNo: 1, laneNo: 1, startedAt: 10, targetLapCount: 3 });
  await runs.settleRun(kept, { status: 'finished', totalMs: 61900, bestLapMs: 20000, lapCount: 3, startedAt: 10, finishedAt: 61910, laps: [20000, 20900, 21000] });
  const voided = await runs.createRun({ heatId: heatGuid, eventId: eventGuid, categoryId: categoryGuid, pilotId: b.pilotGuid,
    roundNo: 1, attemptNo: 1, laneNo: 2, startedAt: 10, targetLapCount: 3 });
  await runs.settleRun(voided, { status: 'dnf', totalMs: 5000, lapCount: 1, startedAt: 10, finishedAt: 5010, laps: [5000] });
  await runs.voidRun(voided);
  return { model, team, eventGuid, categoryGuid, heatGuid, kept, voided };
}

/** Imports a document the way the maintenance page does. */
async function importDoc(doc) {
  await importPlan(await planImport(doc, await tableColumns(), { rules: await columnRules() }));
}

const withoutIds = (rows) => rows.map(({ id, ...rest }) => rest);

test('export then import gives back every live row with its guid and values; soft-deleted rows are gone, ids anew', async () => {
  const r = await race();
  const doc = await buildBackup();
  const text = backupText(doc);
  assert.ok(text.startsWith('{\n  "drone_models": [\n    {\n      "id": '), 'two-blank indentation, id first');
  assert.deepEqual(Object.keys(doc), [...BACKUP_TABLES]);
  assert.deepEqual(Object.keys(doc.race_runs[0]).slice(0, 4), ['id', 'guid', 'heatId', 'eventId'], 'table order, camelCase');
  assert.ok(!doc.race_runs.some((x) => x.guid === r.voided), 'voided run left out');
  assert.equal(doc.run_laps.filter((l) => l.runId === r.kept).length, 3);

  setCurrentEvent(r.eventGuid);
  setCurrentCategory(r.categoryGuid);
  ports.settings.setLaneBinding(0, { pilotGuid: 'x', pilotName: 'x', teamName: null, bibNo: null, categoryEntryId: null });
  flowState.slots[0] = { runGuid: r.kept, startedAt: 1, settled: true };
  await importDoc(JSON.parse(text));

  const back = await buildBackup();
  for (const t of BACKUP_TABLES) {
    assert.deepEqual(withoutIds(back[t]), withoutIds(doc[t]), t);
    assert.deepEqual(back[t].map((x) => x.id), back[t].map((_, i) => i + 1), `${t} ids start anew`);
  }
  assert.equal((await select('SELECT COUNT(*) AS n FROM race_runs WHERE guid = ?', [r.voided]))[0].n, 0);
  // The race put back is still the one raced; its pilots are bound anew.
  assert.deepEqual(getRaceContext(), { eventGuid: r.eventGuid, categoryGuid: r.categoryGuid, heatGuid: null });
  assert.deepEqual(ports.settings.getLaneBindings(), [null, null, null, null]);
  assert.deepEqual(flowState.slots, [null, null, null, null]);
});

test('a document that fails its checks is refused before anything changes', async () => {
  await race();
  const valid = await buildBackup();
  const { guid, ...noGuid } = valid.heats[0];
  const heats = [valid.heats[0], { ...valid.heats[0], guid: 'h2' }, noGuid];
  const cases = [
    [[], '文件内容不是有效的数据备份'],
    [null, '文件内容不是有效的数据备份'],
    ['text', '文件内容不是有效的数据备份'],
    [{ pilots: {} }, '数据表「pilots」应为数组'],
    [{ teams: [{ guid: 't', name: 'x' }, [1]] }, '数据表「teams」第 2 行格式错误'],
    [{ teams: [null] }, '数据表「teams」第 1 行格式错误'],
    [{ heats }, '数据表「heats」第 3 行缺少 guid'],
    [{ pilots: [{ guid: '', name: 'x' }] }, '数据表「pilots」第 1 行缺少 guid'],
    [{}, '文件里没有可导入的数据表'],
    [{ other: [{ guid: 'x' }] }, '文件里没有可导入的数据表'],
    [{ pilots: [] }, '文件里没有可导入的数据行'],
    [{ pilots: [], teams: [] }, '文件里没有可导入的数据行'],
  ];
  const before = await everything();
  for (const [doc, message] of cases) {
    await assert.rejects(importDoc(doc), { message }, JSON.stringify(doc)?.slice(0, 60));
    assert.deepEqual(await everything(), before, message);
  }
});

test('a row the database could not take is named in the file\'s terms, before anything changes', async () => {
  await race();
  const valid = await buildBackup();
  const run = valid.race_runs[0];
  const { heatId, ...noHeat } = run;
  const cases = [
    [{ ...valid, race_runs: [run, { ...run, guid: 'r2', remark: { text: '备注' } }] }, '数据表「race_runs」第 2 行的 remark 应为文字、数字或空值'],
    [{ ...valid, pilots: [{ ...valid.pilots[0], name: ['甲'] }] }, '数据表「pilots」第 1 行的 name 应为文字、数字或空值'],
    [{ ...valid, race_runs: [{ ...run, heatId: null }] }, '数据表「race_runs」第 1 行的 heatId 不能为空'],
    [{ ...valid, race_runs: [noHeat] }, '数据表「race_runs」第 1 行缺少 heatId'],
    [{ ...valid, teams: [...valid.teams, { ...valid.teams[0], name: '另一队' }] }, '数据表「teams」里有重复的 guid'],
  ];
  const before = await everything();
  for (const [doc, message] of cases) {
    await assert.rejects(importDoc(doc), (err) => {
      assert.equal(err.message, message);
      return true;
    });
    assert.deepEqual(await everything(), before, message);
  }
});

/** The database's indexes and triggers with their definitions. */
const layout = () => select("SELECT type, name, tbl_name, sql FROM sqlite_master WHERE type IN ('index', 'trigger') ORDER BY type, name");

test('indexes and event checks built after the rows refuse as row by row did, and come back as they were', async () => {
  await race();
  const valid = await buildBackup();
  const other = { ...valid.events[0], guid: 'e-other', name: '另一赛事' };
  const withOther = { ...valid, events: [...valid.events, other] };
  const cases = [
    [{ ...valid, teams: [...valid.teams, { ...valid.teams[0], guid: 't-copy' }] }, '数据表「teams」里有重复的 name'],
    [{ ...valid, run_laps: [...valid.run_laps, { ...valid.run_laps[0], guid: 'lap-copy' }] }, '数据表「run_laps」里有重复的 runId、lapNo'],
    [{ ...withOther, category_entries: valid.category_entries.map((e) => ({ ...e, eventId: 'e-other' })) }, '赛项不属于该赛事'],
    [{ ...withOther, heats: valid.heats.map((h) => ({ ...h, eventId: 'e-other' })) }, '轮/组所属赛项与赛事不一致'],
    [{ ...withOther, race_runs: valid.race_runs.map((r) => ({ ...r, eventId: 'e-other' })) }, '成绩与赛项/轮组不一致'],
  ];
  const rows = await everything();
  const shape = await layout();
  assert.ok(shape.some((x) => x.name === 'trg_heats_event_insert') && shape.some((x) => x.name === 'ux_teams_name'));
  for (const [doc, message] of cases) {
    await assert.rejects(importDoc(doc), { message });
    assert.deepEqual(await everything(), rows, message);
    assert.deepEqual(await layout(), shape, message);
  }
  await importDoc(valid);
  assert.deepEqual(await layout(), shape, 'an import leaves every index and trigger as it found it');
  // The insert triggers work again after the import.
  await assert.rejects(execute('INSERT INTO heats (guid, event_id, category_id) VALUES (?, ?, ?)', ['h-x', 'e-other-none', valid.categories[0].guid]),
    /FOREIGN KEY|轮\/组所属赛项与赛事不一致/);
  await execute('INSERT INTO events (guid, name, start_at, end_at) VALUES (?, ?, 1, 2)', ['e-later', '后来的赛事']);
  await assert.rejects(execute('INSERT INTO heats (guid, event_id, category_id) VALUES (?, ?, ?)', ['h-y', 'e-later', valid.categories[0].guid]),
    /轮\/组所属赛项与赛事不一致/);
});

test('a backup of the eleven first tables and one of every table this desk writes both import', async () => {
  await race();
  const full = await buildBackup();
  const eleven = Object.fromEntries(BACKUP_TABLES.slice(0, 11).map((t) => [t, full[t]]));
  for (const [what, doc] of [['eleven tables', eleven], ['every table', full]]) {
    await importDoc(JSON.parse(backupText(doc)));
    const back = await buildBackup();
    for (const t of Object.keys(doc)) assert.deepEqual(back[t].map(({ id, ...r }) => r), doc[t].map(({ id, ...r }) => r), `${what}: ${t}`);
  }
});

test('createdAt and updatedAt given as null are taken as missing: the current time', async () => {
  const t0 = Date.now();
  await importDoc({ pilots: [{ guid: 'n1', name: '空时间', createdAt: null, updatedAt: null }, { guid: 'n2', name: '蛇形', created_at: null }] });
  const rows = await select('SELECT guid, created_at, updated_at FROM pilots ORDER BY id');
  assert.equal(rows.length, 2);
  for (const r of rows) assert.ok(r.createdAt >= t0 && r.updatedAt >= t0, JSON.stringify(r));
});

test('rows are read by camelCase first, then snake_case; what is missing takes the table default', async () => {
  const team = { guid: 'team-1', name: '甲队' };
  const other = { guid: 'team-2', name: '乙队' };
  await importDoc({
    teams: [team, other],
    pilots: [
      { guid: 'p1', name: '一号', teamId: 'team-1', team_id: 'team-2', createdAt: 5 },
      { guid: 'p2', name: '二号', deleted_at: 77 },
      { guid: 'p3', name: '三号', deletedAt: 78, birthMonth: '2000-01', id: 999 },
    ],
  });
  const pilots = await select('SELECT * FROM pilots ORDER BY id');
  assert.deepEqual(pilots.map((p) => [p.id, p.guid, p.teamId, p.gender, p.deletedAt]),
    [[1, 'p1', 'team-1', 'unknown', null], [2, 'p2', null, 'unknown', 77], [3, 'p3', null, 'unknown', 78]]);
  assert.equal(pilots[0].createdAt, 5);
  assert.ok(pilots[1].createdAt > 1e12 && pilots[1].updatedAt > 1e12, 'missing stamps get the current time');
  assert.deepEqual((await records.listPilots()).map((p) => p.guid), ['p1'], 'deleted_at imports a soft-deleted row');
  assert.equal((await select('SELECT COUNT(*) AS n FROM events'))[0].n, 0, 'only the given tables hold rows');
});

test('a run without a status gets pending; an insert the database refuses undoes the clear and every insert', async () => {
  const r = await race();
  const doc = await buildBackup();
  const { status, ...noStatus } = doc.race_runs[0];
  const keepSome = { ...doc, race_runs: [noStatus], run_laps: [] };
  await importDoc(keepSome);
  assert.equal((await select('SELECT status FROM race_runs'))[0].status, 'pending');

  const before = await everything();
  const broken = { ...doc, run_laps: [...doc.run_laps, { guid: 'lap-x', runId: 'no-such-run', lapNo: 1, lapMs: 1 }] };
  await assert.rejects(importDoc(broken), { message: '文件里有数据指向文件中不存在的记录（例如成绩所属的轮组、选手或赛事不在文件里）' });
  assert.deepEqual(await everything(), before, 'the database holds what it held before');
  assert.ok(r.kept);
});

test('import and clear refuse while a lane is timing; clear empties every table, pilots, teams and models too', async () => {
  await race();
  const plan = await planImport({ pilots: [{ guid: 'solo', name: '独' }] }, await tableColumns());
  const before = await everything();
  running = true;
  await assert.rejects(importPlan(plan), { message: IMPORT_RUNNING_TEXT });
  await assert.rejects(clearAllData(), { message: CLEAR_RUNNING_TEXT });
  assert.deepEqual(await everything(), before);
  running = false;
  await execute('UPDATE pilots SET deleted_at = 1 WHERE guid = (SELECT guid FROM pilots LIMIT 1)');
  await clearAllData();
  for (const t of BACKUP_TABLES) assert.equal((await select(`SELECT COUNT(*) AS n FROM ${t}`))[0].n, 0, t);
});

test('after an import the race context stays where the new data holds it; clearing leaves none; both clear the ended lanes', async () => {
  let resets = 0;
  connectPorts({ settings: await freshSettings(host), screen: { laneRunning: () => false, resetDoneLanes: () => { resets += 1; } } });
  const r = await race();
  setCurrentEvent(r.eventGuid);
  setCurrentCategory(r.categoryGuid);
  const doc = JSON.parse(backupText(await buildBackup()));
  await importDoc(doc);
  const ctx = getRaceContext();
  assert.deepEqual([ctx.eventGuid, ctx.categoryGuid], [r.eventGuid, r.categoryGuid], 'a backup of this race put back: still current');
  assert.equal(resets, 1);
  // A document without that category keeps the event only; one without the event keeps nothing.
  await importDoc({ drone_models: doc.drone_models, teams: doc.teams, pilots: doc.pilots, events: doc.events });
  assert.deepEqual([getRaceContext().eventGuid, getRaceContext().categoryGuid], [r.eventGuid, null]);
  await importDoc({ teams: doc.teams, pilots: doc.pilots });
  assert.deepEqual([getRaceContext().eventGuid, getRaceContext().categoryGuid], [null, null]);
  await importDoc(doc);
  setCurrentCategory(r.categoryGuid);
  await clearAllData();
  assert.deepEqual([getRaceContext().eventGuid, getRaceContext().categoryGuid], [null, null]);
  assert.equal(resets, 5);
});
