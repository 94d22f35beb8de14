// The schema against the real SQLite of the host, through the SQL bridge.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { execFileSync } from 'node:child_process';
import { sql } from '../../../ui/core/host.js';
import { applySchema, splitStatements, SCHEMA_SCRIPT } from '../../../ui/data/schema.js';
import { select, execute, newGuid } from '../../../ui/data/db.js';
import { openTestDatabase } from './helpers.mjs';

let host;
let handle;
before(async () => ({ host, handle } = await openTestDatabase()));
after(async () => host && host.close());

// The bridge opens databases only in the desk's data folder.
const dataDir = () => join(host.home, 'local', 'Skyvell', 'Vantlap');
const g = () => newGuid();
const insert = (table, row) => {
  const cols = Object.keys(row);
  return execute(`INSERT INTO ${table} (${cols.join(', ')}) VALUES (${cols.map(() => '?').join(', ')})`, Object.values(row));
};
/** Expects a refusal whose text matches `pattern`. */
async function refused(promise, pattern) {
  await assert.rejects(promise, (err) => {
    assert.match(err.message, pattern);
    return true;
  });
}

async function baseRows() {
  const model = g(); const event = g(); const other = g(); const team = g(); const pilot = g();
  const cat = g(); const otherCat = g(); const heat = g(); const otherHeat = g();
  await insert('drone_models', { guid: model, name: `m-${model}` });
  await insert('events', { guid: event, name: 'e', start_at: 1, end_at: 2 });
  await insert('events', { guid: other, name: 'o', start_at: 1, end_at: 2 });
  await insert('teams', { guid: team, name: `t-${team}` });
  await insert('pilots', { guid: pilot, name: 'p' });
  await insert('categories', { guid: cat, event_id: event, name: 'c', model_id: model });
  await insert('categories', { guid: otherCat, event_id: other, name: 'c' });
  await insert('heats', { guid: heat, event_id: event, category_id: cat });
  await insert('heats', { guid: otherHeat, event_id: other, category_id: otherCat });
  return { model, event, other, team, pilot, cat, otherCat, heat, otherHeat };
}

let attemptCounter = 0;
const run = (b, extra = {}) => ({
  guid: g(), heat_id: b.heat, event_id: b.event, category_id: b.cat, pilot_id: b.pilot, lane_no: 1,
  target_lap_count: 3, attempt_no: (attemptCounter++ % 98) + 1, ...extra,
});

test('creates the eleven tables, the drawn heat lanes, the audit trail, the category rules, the stages, the race-day tables, the view and version 3', async () => {
  const tables = (await select("SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%' ORDER BY name")).map((r) => r.name);
  assert.deepEqual(tables, ['categories', 'category_entries', 'category_rules', 'category_stages', 'drone_models', 'entry_checkins', 'event_channels', 'event_entries', 'event_teams',
    'events', 'heat_lanes', 'heats', 'pilot_channels', 'pilots', 'race_runs', 'run_edit_notes', 'run_edits', 'run_laps', 'stage_heats', 'teams']);
  const triggers = (await select("SELECT name FROM sqlite_master WHERE type = 'trigger' ORDER BY name")).map((r) => r.name);
  assert.equal(triggers.length, 6);
  assert.deepEqual(await select('PRAGMA user_version'), [{ userVersion: 3 }]);
  assert.deepEqual(await select('PRAGMA foreign_keys'), [{ foreignKeys: 1 }]);
  assert.deepEqual(await select('PRAGMA journal_mode'), [{ journalMode: 'wal' }]);
  const cols = (await select('PRAGMA table_info(v_category_results)')).map((r) => r.name);
  assert.deepEqual(cols, ['run_id', 'event_id', 'event_name', 'category_id', 'category_name', 'configured_lap_count', 'heat_id',
    'round_no', 'heat_no', 'attempt_no', 'lane_no', 'lane_name', 'pilot_id', 'pilot_name', 'team_id', 'team_name', 'total_ms',
    'best_lap_ms', 'lap_count', 'target_lap_count', 'status', 'is_official']);
});

test('checks refuse out-of-range rows and accept the edges', async () => {
  const b = await baseRows();
  const cases = [
    // [table, row, accepted]
    ['drone_models', { guid: g(), name: g(), cell_count: 16 }, true],
    ['drone_models', { guid: g(), name: g(), cell_count: 17 }, false],
    ['drone_models', { guid: g(), name: g(), cell_count: 0 }, false],
    ['drone_models', { guid: g(), name: g(), size_inch: 0 }, false],
    ['drone_models', { guid: g(), name: g(), size_inch: 3.5 }, true],
    ['events', { guid: g(), name: 'x', start_at: 5, end_at: 4 }, false],
    ['events', { guid: g(), name: 'x', start_at: 5, end_at: 5, max_categories_per_pilot: 0 }, false],
    ['events', { guid: g(), name: 'x', start_at: 5, end_at: 5, status: 'closed' }, false],
    ['events', { guid: g(), name: 'x', start_at: 5, end_at: 5, status: 'archived' }, true],
    ['pilots', { guid: g(), name: 'x', gender: 'other' }, true],
    ['pilots', { guid: g(), name: 'x', gender: 'x' }, false],
    ['pilots', { guid: g(), name: 'x', birth_date: '2001-02-03' }, true],
    ['pilots', { guid: g(), name: 'x', birth_date: '2001-02' }, false],
    ['pilots', { guid: g(), name: 'x', birth_date: '2001/02/03' }, false],
    ['categories', { guid: g(), event_id: b.event, name: g(), lap_count: 30 }, true],
    ['categories', { guid: g(), event_id: b.event, name: g(), lap_count: 31 }, false],
    ['categories', { guid: g(), event_id: b.event, name: g(), status: 'archived' }, false],
    ['heats', { guid: g(), event_id: b.event, category_id: b.cat, round_no: 100, heat_no: 5 }, false],
    ['heats', { guid: g(), event_id: b.event, category_id: b.cat, round_no: 99, heat_no: 100000 }, true],
    ['heats', { guid: g(), event_id: b.event, category_id: b.cat, round_no: 2, heat_no: 0 }, false],
    ['heats', { guid: g(), event_id: b.event, category_id: b.cat, round_no: 3, started_at: 10, finished_at: 9 }, false],
    ['race_runs', run(b, { lane_no: 9 }), false],
    ['race_runs', run(b, { lane_no: 8 }), true],
    ['race_runs', run(b, { status: 'finished', lap_count: 2 }), false],
    ['race_runs', run(b, { status: 'finished', lap_count: 3 }), true],
    ['race_runs', run(b, { status: 'dnf', lap_count: 3 }), false],
    ['race_runs', run(b, { status: 'dnf', lap_count: 2 }), true],
    ['race_runs', run(b, { status: 'running', lap_count: 7 }), true],
    ['race_runs', run(b, { status: 'dns', lap_count: 3 }), true],
    ['race_runs', run(b, { status: 'dsq', lap_count: 0 }), true],
    ['race_runs', run(b, { status: 'pending', lap_count: 5 }), true],
    ['race_runs', run(b, { total_ms: -1 }), false],
    ['race_runs', run(b, { is_official: 2 }), false],
    ['race_runs', run(b, { target_lap_count: 31 }), false],
    ['race_runs', run(b, { started_at: 10, finished_at: 9 }), false],
  ];
  for (const [table, row, accepted] of cases) {
    const attempt = insert(table, row);
    if (accepted) await assert.doesNotReject(attempt, `${table} ${JSON.stringify(row)}`);
    else await assert.rejects(attempt, /constraint/i, `${table} ${JSON.stringify(row)}`);
  }
  const r = run(b);
  await insert('race_runs', r);
  await insert('run_laps', { guid: g(), run_id: r.guid, lap_no: 1, lap_ms: 0, cumulative_ms: 0 });
  await refused(insert('run_laps', { guid: g(), run_id: r.guid, lap_no: 2, lap_ms: -1 }), /constraint/i);
  await refused(insert('run_laps', { guid: g(), run_id: r.guid, lap_no: 31, lap_ms: 5 }), /constraint/i);
  await refused(insert('run_laps', { guid: g(), run_id: r.guid, lap_no: 3, lap_ms: 5, cumulative_ms: 4 }), /constraint/i);
});

test('uniqueness holds among live rows only', async () => {
  const b = await baseRows();
  const pairs = [
    ['teams', () => ({ guid: g(), name: 'same-team' })],
    ['drone_models', () => ({ guid: g(), name: 'same-model' })],
    ['categories', () => ({ guid: g(), event_id: b.event, name: 'same-cat' })],
    ['heats', () => ({ guid: g(), event_id: b.event, category_id: b.cat, round_no: 7, heat_no: 7 })],
  ];
  for (const [table, make] of pairs) {
    const first = make();
    await insert(table, first);
    await refused(insert(table, make()), /UNIQUE/);
    await execute(`UPDATE ${table} SET deleted_at = 1 WHERE guid = ?`, [first.guid]);
    await insert(table, make());
  }
  // The same category name in another event is fine.
  await insert('categories', { guid: g(), event_id: b.other, name: 'same-cat' });

  // id_card: empty and NULL any number of times, a real number once.
  for (const idCard of [null, null, '', '']) await insert('pilots', { guid: g(), name: 'x', id_card: idCard });
  await insert('pilots', { guid: g(), name: 'x', id_card: '110101' });
  await refused(insert('pilots', { guid: g(), name: 'y', id_card: '110101' }), /UNIQUE/);

  // bib: empty/NULL freely, a real bib once per event, again in another event.
  const pilots = [];
  for (let i = 0; i < 5; i += 1) {
    const p = g();
    pilots.push(p);
    await insert('pilots', { guid: p, name: `b${i}` });
  }
  await insert('event_entries', { guid: g(), event_id: b.event, pilot_id: pilots[0], bib_no: null });
  await insert('event_entries', { guid: g(), event_id: b.event, pilot_id: pilots[1], bib_no: '' });
  await insert('event_entries', { guid: g(), event_id: b.event, pilot_id: pilots[2], bib_no: '' });
  await insert('event_entries', { guid: g(), event_id: b.event, pilot_id: pilots[3], bib_no: '7' });
  await refused(insert('event_entries', { guid: g(), event_id: b.event, pilot_id: pilots[4], bib_no: '7' }), /UNIQUE/);
  await insert('event_entries', { guid: g(), event_id: b.other, pilot_id: pilots[4], bib_no: '7' });
  // One live entry per pilot and event.
  await refused(insert('event_entries', { guid: g(), event_id: b.event, pilot_id: pilots[0] }), /UNIQUE/);

  // One live run per heat, pilot and attempt.
  const r = run(b, { heat_id: b.otherHeat, event_id: b.other, category_id: b.otherCat, attempt_no: 99 });
  await insert('race_runs', r);
  await refused(insert('race_runs', { ...r, guid: g() }), /UNIQUE/);
  await execute('UPDATE race_runs SET deleted_at = 1 WHERE guid = ?', [r.guid]);
  await insert('race_runs', { ...r, guid: g() });
});

test('triggers keep the event columns consistent', async () => {
  const b = await baseRows();
  const cases = [
    ['category_entries', { guid: g(), event_id: b.other, category_id: b.cat, pilot_id: b.pilot }, '赛项不属于该赛事'],
    ['heats', { guid: g(), event_id: b.other, category_id: b.cat, round_no: 9 }, '轮/组所属赛项与赛事不一致'],
    ['race_runs', run(b, { event_id: b.other }), '成绩与赛项/轮组不一致'],
    ['race_runs', run(b, { category_id: b.otherCat, event_id: b.other }), '成绩与赛项/轮组不一致'],
  ];
  for (const [table, row, message] of cases) await refused(insert(table, row), new RegExp(message));

  const ce = { guid: g(), event_id: b.event, category_id: b.cat, pilot_id: b.pilot };
  await insert('category_entries', ce);
  await refused(execute('UPDATE category_entries SET event_id = ? WHERE guid = ?', [b.other, ce.guid]), /赛项不属于该赛事/);
  await refused(execute('UPDATE heats SET category_id = ? WHERE guid = ?', [b.otherCat, b.heat]), /轮\/组所属赛项与赛事不一致/);
  const r = run(b);
  await insert('race_runs', r);
  await refused(execute('UPDATE race_runs SET heat_id = ? WHERE guid = ?', [b.otherHeat, r.guid]), /成绩与赛项\/轮组不一致/);
  // Other columns update freely.
  await execute("UPDATE race_runs SET status = 'dns' WHERE guid = ?", [r.guid]);
  // A category that does not exist: the trigger lets it through, the foreign key refuses.
  await refused(insert('heats', { guid: g(), event_id: b.event, category_id: g(), round_no: 9 }), /FOREIGN KEY/);
});

test('foreign key actions: cascade, set null, restrict', async () => {
  const b = await baseRows();
  await refused(execute('DELETE FROM drone_models WHERE guid = ?', [b.model]), /FOREIGN KEY/);
  const p = g();
  await insert('pilots', { guid: p, name: 'fk', team_id: b.team });
  await execute('DELETE FROM teams WHERE guid = ?', [b.team]);
  assert.deepEqual(await select('SELECT team_id FROM pilots WHERE guid = ?', [p]), [{ teamId: null }]);
  await execute('DELETE FROM events WHERE guid = ?', [b.other]);
  assert.deepEqual(await select('SELECT COUNT(*) AS n FROM heats WHERE guid = ?', [b.otherHeat]), [{ n: 0 }]);
});

test('applying the script again changes nothing but the view', async () => {
  const objects = 'SELECT type, name, sql FROM sqlite_master ORDER BY type, name';
  const before = await select(objects);
  const count = (await select('SELECT COUNT(*) AS n FROM race_runs'))[0].n;
  const viewBefore = await select("SELECT rowid FROM sqlite_master WHERE name = 'v_category_results'");
  await applySchema(handle);
  await applySchema(handle);
  assert.deepEqual(await select(objects), before);
  assert.equal((await select('SELECT COUNT(*) AS n FROM race_runs'))[0].n, count);
  assert.deepEqual(await select('PRAGMA user_version'), [{ userVersion: 3 }]);
  assert.ok(viewBefore.length === 1);
});

test('migration 2 turns birth_month into birth_date on a version-0 database', async () => {
  const file = join(dataDir(), 'old.db');
  execFileSync('sqlite3', [file, `CREATE TABLE pilots (id INTEGER PRIMARY KEY AUTOINCREMENT, guid TEXT NOT NULL UNIQUE, name TEXT NOT NULL,
    id_card TEXT, gender TEXT NOT NULL DEFAULT 'unknown', birth_month TEXT, team_id TEXT, phone TEXT, remark TEXT,
    created_at INTEGER NOT NULL DEFAULT 0, updated_at INTEGER NOT NULL DEFAULT 0, deleted_at INTEGER);
    INSERT INTO pilots (guid, name, birth_month) VALUES ('a', '老选手', '1990-05'), ('b', '无生日', NULL);`]);
  const old = await sql.load(`sqlite:${file}`);
  await applySchema(old);
  const rows = await sql.select(old, 'SELECT guid, birth_month, birth_date FROM pilots ORDER BY guid');
  assert.deepEqual(rows, [
    { guid: 'a', birth_month: '1990-05', birth_date: '1990-05' },
    { guid: 'b', birth_month: null, birth_date: null },
  ]);
  assert.deepEqual(await sql.select(old, 'PRAGMA user_version'), [{ user_version: 3 }]);
  // The whole layout is there too, and opening again runs no migration.
  await applySchema(old);
  assert.equal((await sql.select(old, "SELECT COUNT(*) AS n FROM sqlite_master WHERE type = 'table' AND name = 'run_laps'"))[0].n, 1);
  const out = execFileSync('sqlite3', [file, 'PRAGMA user_version; SELECT birth_date FROM pilots WHERE guid = \'a\';']).toString();
  assert.equal(out.trim(), '3\n1990-05');
});

test('a version-2 database of an older desk takes the audit table; a later version keeps its number', async () => {
  const statements = splitStatements(SCHEMA_SCRIPT);
  const cases = [
    // [file, stored version, version after opening]
    ['v2.db', 2, 3],
    ['v9.db', 9, 9],
  ];
  for (const [name, stored, after] of cases) {
    const file = join(dataDir(), name);
    const db = await sql.load(`sqlite:${file}`);
    // The older layout: everything but the audit table (and the reasons kept beside it).
    for (const statement of statements) {
      if (/^\s*PRAGMA/i.test(statement) || /run_edit/.test(statement)) continue;
      await sql.execute(db, statement, []);
    }
    await sql.execute(db, `PRAGMA user_version = ${stored}`, []);
    await applySchema(db);
    assert.deepEqual(await sql.select(db, 'PRAGMA user_version', []), [{ user_version: after }], name);
    const cols = (await sql.select(db, "SELECT name FROM pragma_table_info('run_edits')", [])).map((r) => r.name);
    assert.ok(cols.includes('before_json') && cols.includes('edited_by'), name);
  }
});

test('a first opening cut off after the pilots table opens cleanly the next time', async () => {
  const file = join(dataDir(), 'cut-off.db');
  const statements = splitStatements(SCHEMA_SCRIPT);
  const upToPilots = statements.findIndex((x) => x.startsWith('CREATE TABLE IF NOT EXISTS pilots')) + 1;
  const cut = await sql.load(`sqlite:${file}`);
  for (const statement of statements.slice(0, upToPilots + 2)) await sql.execute(cut, statement, []);
  await sql.execute(cut, "INSERT INTO pilots (guid, name, birth_date) VALUES ('a', '早到选手', '2001-02-03')", []);
  assert.deepEqual(await sql.select(cut, 'PRAGMA user_version', []), [{ user_version: 0 }]);
  await applySchema(cut);
  assert.deepEqual(await sql.select(cut, 'PRAGMA user_version', []), [{ user_version: 3 }]);
  assert.deepEqual(await sql.select(cut, 'SELECT name, birth_date FROM pilots', []), [{ name: '早到选手', birth_date: '2001-02-03' }]);
  assert.equal((await sql.select(cut, "SELECT COUNT(*) AS n FROM sqlite_master WHERE name = 'v_category_results'", []))[0].n, 1);
});

test('a failing migration stops the opening with its number and statement, and leaves nothing half done', async () => {
  const file = join(dataDir(), 'broken.db');
  // Version 1 with a pilot to copy, and a trigger that refuses the copy.
  execFileSync('sqlite3', [file, `CREATE TABLE pilots (id INTEGER PRIMARY KEY, guid TEXT, name TEXT, id_card TEXT, team_id TEXT, deleted_at INTEGER,
    birth_month TEXT); INSERT INTO pilots (guid, name, birth_month) VALUES ('a', 'p', '1990-05');
    CREATE TRIGGER no_updates BEFORE UPDATE ON pilots BEGIN SELECT RAISE(ABORT, '不许改'); END;
    PRAGMA user_version = 1;`]);
  const broken = await sql.load(`sqlite:${file}`);
  await assert.rejects(applySchema(broken), (err) => {
    assert.equal(err.message, '迁移 2 执行失败（UPDATE pilots SET birth_date = birth_month WHERE birth_month IS NOT NULL AND bir）：不许改');
    return true;
  });
  assert.deepEqual(await sql.select(broken, 'PRAGMA user_version', []), [{ user_version: 1 }]);
  const columns = (await sql.select(broken, "SELECT name FROM pragma_table_info('pilots')", [])).map((r) => r.name);
  assert.ok(!columns.includes('birth_date'), 'the column added in the failed migration was rolled back');
});

test('a failing schema statement names its number', async () => {
  const file = join(dataDir(), 'clash.db');
  // A view named like a table: the create is skipped (IF NOT EXISTS) and its index fails.
  execFileSync('sqlite3', [file, 'CREATE VIEW drone_models AS SELECT 1 AS x;']);
  const clash = await sql.load(`sqlite:${file}`);
  await assert.rejects(applySchema(clash), (err) => {
    assert.match(err.message, /^建库语句第 4 条执行失败（CREATE UNIQUE INDEX IF NOT EXISTS ux_drone_models_name ON drone_models \(name\) WH）：views may not be indexed$/);
    return true;
  });
});
