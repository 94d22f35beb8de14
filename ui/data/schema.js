// @ts-check
// The race database layout: one script applied on every open (every statement
// idempotent, the view dropped and created again), numbered migrations for
// databases written by older versions, and the rules that cut both into
// statements and apply them. Kept in one file past 400 lines: the layout and
// the migrations that lead to it must be read side by side.
import { sql } from '../core/host.js';
import { STAGE_LINES } from './schema-stages.js';
import { RACE_DAY_LINES } from './schema-race-day.js';

export const SCHEMA_VERSION = 3;

const NOW_MS = "(CAST(strftime('%s', 'now') AS INTEGER) * 1000)";
const STAMPS = [
  `  created_at INTEGER NOT NULL DEFAULT ${NOW_MS},`,
  `  updated_at INTEGER NOT NULL DEFAULT ${NOW_MS},`,
  '  deleted_at INTEGER',
];

/** Category of the event guid of a row, for the consistency triggers. */
/**
 * The runs that can rank: the condition of the partial index ix_runs_best,
 * which the ranking query repeats word for word (SQLite uses a partial index
 * only for a query that repeats its condition).
 */
export const RANKABLE_RUNS = "is_official = 1 AND status = 'finished' AND total_ms IS NOT NULL AND deleted_at IS NULL";

const CATEGORY_EVENT = '(SELECT event_id FROM categories WHERE guid = NEW.category_id)';
const HEAT_CATEGORY = '(SELECT category_id FROM heats WHERE guid = NEW.heat_id)';

/**
 * The redundant event columns of a row must agree with the category and heat
 * they copy: checked on insert and on update by a trigger pair each.
 * @type {{ table: string, columns: string, when: string, message: string, insertTrigger: string, updateTrigger: string }[]}
 */
export const EVENT_CHECKS = [
  ['category_entries', 'event_id, category_id', `NEW.event_id <> ${CATEGORY_EVENT}`, '赛项不属于该赛事'],
  ['heats', 'event_id, category_id', `NEW.event_id <> ${CATEGORY_EVENT}`, '轮/组所属赛项与赛事不一致'],
  ['race_runs', 'event_id, category_id, heat_id', `NEW.event_id <> ${CATEGORY_EVENT} OR NEW.category_id <> ${HEAT_CATEGORY}`, '成绩与赛项/轮组不一致'],
].map(([table, columns, when, message]) => ({
  table, columns, when, message, insertTrigger: `trg_${table}_event_insert`, updateTrigger: `trg_${table}_event_update`,
}));

/**
 * The check of EVENT_CHECKS entry `c` run over rows already stored: a touch
 * of each disagreeing row's event column fires the update trigger, which
 * refuses with the same text as the insert trigger would have.
 * @param {(typeof EVENT_CHECKS)[number]} c
 */
export function eventCheckOfStoredRows(c) {
  return `UPDATE ${c.table} SET event_id = event_id WHERE ${c.when.replaceAll('NEW.', `${c.table}.`)}`;
}

/**
 * @param {string} name
 * @param {string} fires e.g. "BEFORE INSERT ON heats"
 * @param {string} when
 * @param {string} message
 */
function trigger(name, fires, when, message) {
  return [
    `CREATE TRIGGER IF NOT EXISTS ${name}`,
    `${fires}`,
    'FOR EACH ROW',
    `WHEN ${when}`,
    'BEGIN',
    `  SELECT RAISE(ABORT, '${message}');`,
    'END;',
  ];
}

/**
 * The audit trail of marshaling: one row per correction of a run's laps,
 * with who made it, when, and the run's result before and after. Removed
 * with its run when the run is deleted for real (clearing all data), so a
 * desk that knows nothing of this table can still clear and import.
 */
const RUN_EDITS_LINES = [
  '-- Corrections of a run\'s laps, with who made them and the result before and after.',
  'CREATE TABLE IF NOT EXISTS run_edits (',
  '  id INTEGER PRIMARY KEY AUTOINCREMENT,',
  '  guid TEXT NOT NULL UNIQUE,',
  '  run_id TEXT NOT NULL REFERENCES race_runs (guid) ON DELETE CASCADE,',
  "  action TEXT NOT NULL CHECK (action IN ('delete', 'split', 'add', 'change')),",
  '  lap_no INTEGER NOT NULL CHECK (lap_no BETWEEN 1 AND 30),',
  '  value_ms INTEGER CHECK (value_ms IS NULL OR value_ms > 0),',
  '  edited_by TEXT NOT NULL,',
  '  edited_at INTEGER NOT NULL,',
  '  before_json TEXT NOT NULL,',
  '  after_json TEXT NOT NULL,',
  ...STAMPS,
  ');',
  'CREATE INDEX IF NOT EXISTS ix_run_edits_run ON run_edits (run_id, edited_at);',
];

const LINES = [
  '-- Vantlap race database, schema version 3.',
  '-- Every statement may run again on an existing database without changing it,',
  '-- except the view, which is dropped and created again.',
  'PRAGMA foreign_keys = ON;',
  'PRAGMA journal_mode = WAL;',
  '',
  '-- Drone models: the equipment rule a category may impose.',
  'CREATE TABLE IF NOT EXISTS drone_models (',
  '  id INTEGER PRIMARY KEY AUTOINCREMENT,',
  '  guid TEXT NOT NULL UNIQUE,',
  '  name TEXT NOT NULL,',
  '  cell_count INTEGER NOT NULL DEFAULT 1 CHECK (cell_count BETWEEN 1 AND 16),',
  '  size_inch REAL CHECK (size_inch IS NULL OR size_inch > 0),',
  '  remark TEXT,',
  '  sort_order INTEGER NOT NULL DEFAULT 0,',
  ...STAMPS,
  ');',
  'CREATE UNIQUE INDEX IF NOT EXISTS ux_drone_models_name ON drone_models (name) WHERE deleted_at IS NULL;',
  '',
  '-- Events: one competition with several categories.',
  'CREATE TABLE IF NOT EXISTS events (',
  '  id INTEGER PRIMARY KEY AUTOINCREMENT,',
  '  guid TEXT NOT NULL UNIQUE,',
  '  name TEXT NOT NULL,',
  '  start_at INTEGER NOT NULL,',
  '  end_at INTEGER NOT NULL,',
  '  max_categories_per_pilot INTEGER NOT NULL DEFAULT 1 CHECK (max_categories_per_pilot >= 1),',
  "  status TEXT NOT NULL DEFAULT 'draft' CHECK (status IN ('draft', 'ongoing', 'finished', 'archived')),",
  '  remark TEXT,',
  ...STAMPS.slice(0, 2),
  '  deleted_at INTEGER,',
  '  CHECK (end_at >= start_at)',
  ');',
  'CREATE INDEX IF NOT EXISTS ix_events_status ON events (status, start_at);',
  '',
  '-- Teams: long-lived, reused across events.',
  'CREATE TABLE IF NOT EXISTS teams (',
  '  id INTEGER PRIMARY KEY AUTOINCREMENT,',
  '  guid TEXT NOT NULL UNIQUE,',
  '  name TEXT NOT NULL,',
  '  short_name TEXT,',
  '  remark TEXT,',
  ...STAMPS,
  ');',
  'CREATE UNIQUE INDEX IF NOT EXISTS ux_teams_name ON teams (name) WHERE deleted_at IS NULL;',
  '',
  '-- Pilots: long-lived; at most one current team.',
  'CREATE TABLE IF NOT EXISTS pilots (',
  '  id INTEGER PRIMARY KEY AUTOINCREMENT,',
  '  guid TEXT NOT NULL UNIQUE,',
  '  name TEXT NOT NULL,',
  '  id_card TEXT,',
  "  gender TEXT NOT NULL DEFAULT 'unknown' CHECK (gender IN ('male', 'female', 'other', 'unknown')),",
  "  birth_date TEXT CHECK (birth_date IS NULL OR birth_date GLOB '[0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9]'),",
  '  team_id TEXT REFERENCES teams (guid) ON DELETE SET NULL,',
  '  phone TEXT,',
  '  remark TEXT,',
  ...STAMPS,
  ');',
  "CREATE UNIQUE INDEX IF NOT EXISTS ux_pilots_id_card ON pilots (id_card) WHERE id_card IS NOT NULL AND id_card <> '' AND deleted_at IS NULL;",
  'CREATE INDEX IF NOT EXISTS ix_pilots_team ON pilots (team_id);',
  'CREATE INDEX IF NOT EXISTS ix_pilots_name ON pilots (name);',
  '',
  '-- Teams registered for an event (written only by a backup import).',
  'CREATE TABLE IF NOT EXISTS event_teams (',
  '  id INTEGER PRIMARY KEY AUTOINCREMENT,',
  '  guid TEXT NOT NULL UNIQUE,',
  '  event_id TEXT NOT NULL REFERENCES events (guid) ON DELETE CASCADE,',
  '  team_id TEXT NOT NULL REFERENCES teams (guid) ON DELETE CASCADE,',
  "  status TEXT NOT NULL DEFAULT 'registered' CHECK (status IN ('registered', 'checked_in', 'withdrawn')),",
  ...STAMPS,
  ');',
  'CREATE UNIQUE INDEX IF NOT EXISTS ux_event_teams ON event_teams (event_id, team_id) WHERE deleted_at IS NULL;',
  '',
  '-- Pilots registered for an event.',
  'CREATE TABLE IF NOT EXISTS event_entries (',
  '  id INTEGER PRIMARY KEY AUTOINCREMENT,',
  '  guid TEXT NOT NULL UNIQUE,',
  '  event_id TEXT NOT NULL REFERENCES events (guid) ON DELETE CASCADE,',
  '  pilot_id TEXT NOT NULL REFERENCES pilots (guid) ON DELETE CASCADE,',
  '  team_id TEXT REFERENCES teams (guid) ON DELETE SET NULL,',
  '  bib_no TEXT,',
  "  status TEXT NOT NULL DEFAULT 'registered' CHECK (status IN ('registered', 'checked_in', 'withdrawn', 'disqualified')),",
  ...STAMPS,
  ');',
  'CREATE UNIQUE INDEX IF NOT EXISTS ux_event_entries_pilot ON event_entries (event_id, pilot_id) WHERE deleted_at IS NULL;',
  "CREATE UNIQUE INDEX IF NOT EXISTS ux_event_entries_bib ON event_entries (event_id, bib_no) WHERE bib_no IS NOT NULL AND bib_no <> '' AND deleted_at IS NULL;",
  'CREATE INDEX IF NOT EXISTS ix_event_entries_pilot ON event_entries (pilot_id);',
  '',
  '-- Categories: race classes within an event, optionally tied to a drone model.',
  'CREATE TABLE IF NOT EXISTS categories (',
  '  id INTEGER PRIMARY KEY AUTOINCREMENT,',
  '  guid TEXT NOT NULL UNIQUE,',
  '  event_id TEXT NOT NULL REFERENCES events (guid) ON DELETE CASCADE,',
  '  model_id TEXT REFERENCES drone_models (guid) ON DELETE RESTRICT,',
  '  name TEXT NOT NULL,',
  '  lap_count INTEGER NOT NULL DEFAULT 3 CHECK (lap_count BETWEEN 1 AND 30),',
  '  sort_order INTEGER NOT NULL DEFAULT 0,',
  "  status TEXT NOT NULL DEFAULT 'draft' CHECK (status IN ('draft', 'ongoing', 'finished')),",
  '  remark TEXT,',
  ...STAMPS,
  ');',
  'CREATE UNIQUE INDEX IF NOT EXISTS ux_categories_name ON categories (event_id, name) WHERE deleted_at IS NULL;',
  'CREATE INDEX IF NOT EXISTS ix_categories_event ON categories (event_id, sort_order);',
  'CREATE INDEX IF NOT EXISTS ix_categories_model ON categories (model_id);',
  '',
  '-- Pilots registered for a category (after registering for its event).',
  'CREATE TABLE IF NOT EXISTS category_entries (',
  '  id INTEGER PRIMARY KEY AUTOINCREMENT,',
  '  guid TEXT NOT NULL UNIQUE,',
  '  event_id TEXT NOT NULL REFERENCES events (guid) ON DELETE CASCADE,',
  '  category_id TEXT NOT NULL REFERENCES categories (guid) ON DELETE CASCADE,',
  '  pilot_id TEXT NOT NULL REFERENCES pilots (guid) ON DELETE CASCADE,',
  '  event_entry_id TEXT REFERENCES event_entries (guid) ON DELETE CASCADE,',
  "  status TEXT NOT NULL DEFAULT 'registered' CHECK (status IN ('registered', 'checked_in', 'withdrawn', 'disqualified')),",
  ...STAMPS,
  ');',
  'CREATE UNIQUE INDEX IF NOT EXISTS ux_category_entries ON category_entries (category_id, pilot_id) WHERE deleted_at IS NULL;',
  'CREATE INDEX IF NOT EXISTS ix_category_entries_event ON category_entries (event_id, pilot_id);',
  'CREATE INDEX IF NOT EXISTS ix_category_entries_pilot ON category_entries (pilot_id);',
  '',
  '-- Heats: heat m of round n of a category, the lanes that fly together.',
  'CREATE TABLE IF NOT EXISTS heats (',
  '  id INTEGER PRIMARY KEY AUTOINCREMENT,',
  '  guid TEXT NOT NULL UNIQUE,',
  '  event_id TEXT NOT NULL REFERENCES events (guid) ON DELETE CASCADE,',
  '  category_id TEXT NOT NULL REFERENCES categories (guid) ON DELETE CASCADE,',
  '  round_no INTEGER NOT NULL DEFAULT 1 CHECK (round_no BETWEEN 1 AND 99),',
  '  heat_no INTEGER NOT NULL DEFAULT 1 CHECK (heat_no >= 1),',
  "  status TEXT NOT NULL DEFAULT 'pending' CHECK (status IN ('pending', 'ongoing', 'finished')),",
  '  started_at INTEGER,',
  '  finished_at INTEGER,',
  '  remark TEXT,',
  ...STAMPS.slice(0, 2),
  '  deleted_at INTEGER,',
  '  CHECK (finished_at IS NULL OR started_at IS NULL OR finished_at >= started_at)',
  ');',
  'CREATE UNIQUE INDEX IF NOT EXISTS ux_heats_no ON heats (category_id, round_no, heat_no) WHERE deleted_at IS NULL;',
  'CREATE INDEX IF NOT EXISTS ix_heats_category ON heats (category_id, round_no, heat_no);',
  '',
  '-- Runs: one attempt of one pilot in one heat.',
  'CREATE TABLE IF NOT EXISTS race_runs (',
  '  id INTEGER PRIMARY KEY AUTOINCREMENT,',
  '  guid TEXT NOT NULL UNIQUE,',
  '  heat_id TEXT NOT NULL REFERENCES heats (guid) ON DELETE CASCADE,',
  '  event_id TEXT NOT NULL REFERENCES events (guid) ON DELETE CASCADE,',
  '  category_id TEXT NOT NULL REFERENCES categories (guid) ON DELETE CASCADE,',
  '  pilot_id TEXT NOT NULL REFERENCES pilots (guid) ON DELETE CASCADE,',
  '  category_entry_id TEXT REFERENCES category_entries (guid) ON DELETE SET NULL,',
  '  team_id TEXT REFERENCES teams (guid) ON DELETE SET NULL,',
  '  round_no INTEGER NOT NULL DEFAULT 1 CHECK (round_no BETWEEN 1 AND 99),',
  '  attempt_no INTEGER NOT NULL DEFAULT 1 CHECK (attempt_no BETWEEN 1 AND 99),',
  '  lane_no INTEGER NOT NULL CHECK (lane_no BETWEEN 1 AND 8),',
  '  lane_name TEXT,',
  '  started_at INTEGER,',
  '  finished_at INTEGER,',
  '  total_ms INTEGER CHECK (total_ms IS NULL OR total_ms >= 0),',
  '  best_lap_ms INTEGER CHECK (best_lap_ms IS NULL OR best_lap_ms >= 0),',
  '  lap_count INTEGER NOT NULL DEFAULT 0 CHECK (lap_count >= 0),',
  '  target_lap_count INTEGER NOT NULL CHECK (target_lap_count BETWEEN 1 AND 30),',
  "  status TEXT NOT NULL DEFAULT 'pending' CHECK (status IN ('pending', 'running', 'finished', 'dnf', 'dsq', 'dns')),",
  '  is_official INTEGER NOT NULL DEFAULT 1 CHECK (is_official IN (0, 1)),',
  '  remark TEXT,',
  ...STAMPS.slice(0, 2),
  '  deleted_at INTEGER,',
  '  CHECK (finished_at IS NULL OR started_at IS NULL OR finished_at >= started_at),',
  "  CHECK (status <> 'finished' OR lap_count = target_lap_count),",
  "  CHECK (status <> 'dnf' OR lap_count < target_lap_count)",
  ');',
  'CREATE INDEX IF NOT EXISTS ix_runs_ranking ON race_runs (category_id, is_official, status, total_ms);',
  '-- Runs that can rank, per category and pilot, smallest total first: the ranking',
  '-- picks each pilot\'s best run with one seek. An index only, so older databases',
  '-- take it on their next opening.',
  `CREATE INDEX IF NOT EXISTS ix_runs_best ON race_runs (category_id, pilot_id, total_ms, guid) WHERE ${RANKABLE_RUNS};`,
  'CREATE INDEX IF NOT EXISTS ix_runs_pilot ON race_runs (pilot_id, category_id);',
  'CREATE INDEX IF NOT EXISTS ix_runs_event ON race_runs (event_id);',
  'CREATE INDEX IF NOT EXISTS ix_runs_round ON race_runs (category_id, round_no, lane_no);',
  'CREATE INDEX IF NOT EXISTS ix_runs_heat ON race_runs (heat_id, lane_no);',
  'CREATE UNIQUE INDEX IF NOT EXISTS ux_runs_slot ON race_runs (heat_id, pilot_id, attempt_no) WHERE deleted_at IS NULL;',
  '',
  '-- Laps of a run.',
  'CREATE TABLE IF NOT EXISTS run_laps (',
  '  id INTEGER PRIMARY KEY AUTOINCREMENT,',
  '  guid TEXT NOT NULL UNIQUE,',
  '  run_id TEXT NOT NULL REFERENCES race_runs (guid) ON DELETE CASCADE,',
  '  lap_no INTEGER NOT NULL CHECK (lap_no BETWEEN 1 AND 30),',
  '  lap_ms INTEGER NOT NULL CHECK (lap_ms >= 0),',
  '  cumulative_ms INTEGER CHECK (cumulative_ms IS NULL OR cumulative_ms >= lap_ms),',
  ...STAMPS,
  ');',
  'CREATE UNIQUE INDEX IF NOT EXISTS ux_run_laps ON run_laps (run_id, lap_no) WHERE deleted_at IS NULL;',
  '',
  ...RUN_EDITS_LINES,
  '',
  '-- Heat lanes: the pilots drawn into a heat, one lane each, bound to their',
  '-- lanes when the heat becomes current. A create-if-missing table, so older',
  '-- databases take it on their next opening and older desks never see it.',
  'CREATE TABLE IF NOT EXISTS heat_lanes (',
  '  id INTEGER PRIMARY KEY AUTOINCREMENT,',
  '  guid TEXT NOT NULL UNIQUE,',
  '  heat_id TEXT NOT NULL REFERENCES heats (guid) ON DELETE CASCADE,',
  '  lane_no INTEGER NOT NULL CHECK (lane_no BETWEEN 1 AND 4),',
  '  pilot_id TEXT NOT NULL REFERENCES pilots (guid) ON DELETE CASCADE,',
  ...STAMPS,
  ');',
  'CREATE UNIQUE INDEX IF NOT EXISTS ux_heat_lanes_lane ON heat_lanes (heat_id, lane_no) WHERE deleted_at IS NULL;',
  'CREATE UNIQUE INDEX IF NOT EXISTS ux_heat_lanes_pilot ON heat_lanes (heat_id, pilot_id) WHERE deleted_at IS NULL;',
  '',
  '-- Category rules: how a category is won (the fastest total when a category has',
  '-- no row). A create-if-missing table, so older databases take it on their next',
  '-- opening and desks that know nothing of it rank by the total as before. The',
  '-- condition is checked by the program, so a later way of winning needs no rebuild.',
  'CREATE TABLE IF NOT EXISTS category_rules (',
  '  id INTEGER PRIMARY KEY AUTOINCREMENT,',
  '  guid TEXT NOT NULL UNIQUE,',
  '  category_id TEXT NOT NULL REFERENCES categories (guid) ON DELETE CASCADE,',
  "  win_condition TEXT NOT NULL DEFAULT 'total',",
  '  consecutive_laps INTEGER NOT NULL DEFAULT 3 CHECK (consecutive_laps BETWEEN 2 AND 3),',
  "  points_table TEXT NOT NULL DEFAULT '10,8,6,5',",
  '  points_rounds TEXT,',
  '  time_limit_s INTEGER NOT NULL DEFAULT 120 CHECK (time_limit_s BETWEEN 30 AND 600),',
  ...STAMPS,
  ');',
  'CREATE UNIQUE INDEX IF NOT EXISTS ux_category_rules_category ON category_rules (category_id) WHERE deleted_at IS NULL;',
  ...STAGE_LINES,
  ...RACE_DAY_LINES,
  '',
  '-- The redundant event columns must agree with the category and heat they copy.',
  ...EVENT_CHECKS.flatMap((c) => [
    ...trigger(c.insertTrigger, `BEFORE INSERT ON ${c.table}`, c.when, c.message),
    ...trigger(c.updateTrigger, `BEFORE UPDATE OF ${c.columns} ON ${c.table}`, c.when, c.message),
  ]),
  '',
  '-- Live runs with the names of their event, category, heat, pilot and team.',
  '-- A create-if-missing never replaces an old definition, so drop it first.',
  'DROP VIEW IF EXISTS v_category_results;',
  'CREATE VIEW v_category_results AS',
  'SELECT',
  '  r.guid AS run_id,',
  '  r.event_id AS event_id,',
  '  e.name AS event_name,',
  '  r.category_id AS category_id,',
  '  c.name AS category_name,',
  '  c.lap_count AS configured_lap_count,',
  '  r.heat_id AS heat_id,',
  '  h.round_no AS round_no,',
  '  h.heat_no AS heat_no,',
  '  r.attempt_no AS attempt_no,',
  '  r.lane_no AS lane_no,',
  '  r.lane_name AS lane_name,',
  '  r.pilot_id AS pilot_id,',
  '  p.name AS pilot_name,',
  '  r.team_id AS team_id,',
  '  COALESCE(rt.name, pt.name) AS team_name,',
  '  r.total_ms AS total_ms,',
  '  r.best_lap_ms AS best_lap_ms,',
  '  r.lap_count AS lap_count,',
  '  r.target_lap_count AS target_lap_count,',
  '  r.status AS status,',
  '  r.is_official AS is_official',
  'FROM race_runs r',
  'JOIN events e ON e.guid = r.event_id',
  'JOIN categories c ON c.guid = r.category_id',
  'JOIN heats h ON h.guid = r.heat_id',
  'JOIN pilots p ON p.guid = r.pilot_id',
  'LEFT JOIN teams rt ON rt.guid = r.team_id',
  'LEFT JOIN teams pt ON pt.guid = p.team_id',
  'WHERE r.deleted_at IS NULL;',
  '',
  'PRAGMA user_version = 3;',
];

/**
 * Columns added to create-if-missing tables after those tables first
 * shipped: a database that already has the table takes each missing one on
 * its next opening (its table's CREATE above holds it for a new database).
 * Every one has a default, so a desk that knows nothing of it writes rows
 * as before.
 */
export const ADDED_COLUMNS = /** @type {const} */ ([
  // The length of a timed heat, for categories won by the most laps in a time.
  { table: 'category_rules', column: 'time_limit_s', definition: 'INTEGER NOT NULL DEFAULT 120 CHECK (time_limit_s BETWEEN 30 AND 600)' },
]);

/** The schema script as one text with CR LF line ends. */
export const SCHEMA_SCRIPT = LINES.join('\r\n') + '\r\n';

/**
 * Layout changes for databases of older versions, in order. Each runs when the
 * stored version is below its number. `statements` looks at what the
 * database already holds and answers only the steps still missing, so a
 * migration cut off earlier (or a layout the schema script already made) runs
 * cleanly; the steps and the version bump commit together.
 * @type {{version: number, statements: (columns: (table: string) => Promise<Set<string>>) => Promise<string[]>}[]}
 */
export const MIGRATIONS = [
  {
    // Year-and-month of birth becomes a full date; the old column stays as history.
    version: 2,
    async statements(columns) {
      const pilots = await columns('pilots');
      const steps = [];
      if (!pilots.has('birth_date')) steps.push('ALTER TABLE pilots ADD COLUMN birth_date TEXT;');
      if (pilots.has('birth_month')) steps.push('UPDATE pilots SET birth_date = birth_month WHERE birth_month IS NOT NULL AND birth_date IS NULL;');
      return steps;
    },
  },
  {
    // The audit trail of marshaling. The schema script makes it on every
    // open; listed here so that the version records the layout.
    version: 3,
    async statements(columns) {
      if ((await columns('run_edits')).size > 0) return [];
      return splitStatements(RUN_EDITS_LINES.join('\n'));
    },
  },
];

/**
 * Cuts a script into statements. Comment and empty lines are dropped; a
 * trigger body ends only at its END line, so the semicolons inside it stay.
 * @param {string} text
 * @returns {string[]}
 */
export function splitStatements(text) {
  /** @type {string[]} */
  const statements = [];
  /** @type {string[]} */
  let current = [];
  let inTrigger = false;
  const finish = () => {
    statements.push(current.join('\n'));
    current = [];
  };
  for (const raw of text.split('\n')) {
    const line = raw.endsWith('\r') ? raw.slice(0, -1) : raw;
    const trimmed = line.trim();
    if (trimmed === '' || trimmed.startsWith('--')) continue;
    current.push(line);
    if (!inTrigger && /^CREATE\s+TRIGGER/i.test(trimmed)) inTrigger = true;
    if (inTrigger) {
      if (/^END\s*;$/i.test(trimmed)) {
        finish();
        inTrigger = false;
      }
    } else if (trimmed.endsWith(';')) {
      finish();
    }
  }
  if (current.length > 0) finish();
  return statements;
}

/** A statement as quoted in a failure: white space squeezed, first 80 characters. */
export function shortStatement(statement) {
  return statement.replace(/\s+/g, ' ').slice(0, 80);
}

/** The reason of a failed statement: the error's own text, else "未知错误". */
export function failureReason(err) {
  if (typeof err === 'string') return err;
  if (err instanceof Error && typeof err.message === 'string' && err.message !== '') return err.message;
  return '未知错误';
}

/**
 * Brings an opened database to the current layout. Fails with the number and
 * text of the first statement that failed; schema statements that ran before
 * it stay applied, a migration is all or nothing.
 * @param {string} handle
 */
export async function applySchema(handle) {
  let isNew = true;
  try {
    const rows = await sql.select(handle, "SELECT name FROM sqlite_master WHERE type = 'table' AND name = ?", ['pilots']);
    isNew = rows.length === 0;
  } catch {
    isNew = true;
  }

  const statements = splitStatements(SCHEMA_SCRIPT);
  for (let i = 0; i < statements.length; i += 1) {
    const statement = statements[i];
    if (/^\s*PRAGMA/i.test(statement)) continue;
    try {
      await sql.execute(handle, statement, []);
    } catch (err) {
      throw new Error(`建库语句第 ${i + 1} 条执行失败（${shortStatement(statement)}）：${failureReason(err)}`);
    }
  }

  for (const { table, column, definition } of ADDED_COLUMNS) {
    // Names come from the fixed list above, never from outside.
    const statement = `ALTER TABLE ${table} ADD COLUMN ${column} ${definition}`;
    try {
      if (!(await tableColumns(handle, table)).has(column)) await sql.execute(handle, statement, []);
    } catch (err) {
      throw new Error(`建库语句执行失败（${shortStatement(statement)}）：${failureReason(err)}`);
    }
  }

  for (const pragma of ['PRAGMA foreign_keys = ON', 'PRAGMA journal_mode = WAL']) {
    try {
      await sql.execute(handle, pragma, []);
    } catch {
      // The database works without either; nothing to report.
    }
  }

  let version = 0;
  if (!isNew) {
    try {
      const rows = await sql.select(handle, 'PRAGMA user_version', []);
      const value = rows[0] ? Number(rows[0].user_version) : 0;
      version = Number.isFinite(value) ? value : 0;
    } catch {
      version = 0;
    }
    for (const migration of MIGRATIONS) {
      if (migration.version > version) await runMigration(handle, migration);
    }
  }

  // A database of a later version keeps its number: lowering it would make
  // that version run its migrations again.
  if (version > SCHEMA_VERSION) return;
  try {
    await sql.execute(handle, `PRAGMA user_version = ${SCHEMA_VERSION}`, []);
  } catch {
    // Written again at the next open.
  }
}

/** The column names of a table (empty when there is no such table). @param {string} handle @param {string} table */
async function tableColumns(handle, table) {
  const rows = await sql.select(handle, 'SELECT name FROM pragma_table_info(?)', [table]);
  return new Set(rows.map((r) => String(r.name)));
}

/**
 * One migration and its version bump in one transaction: all of it or none.
 * Fails with the migration's number and the statement that failed.
 * @param {string} handle @param {(typeof MIGRATIONS)[number]} migration
 */
async function runMigration(handle, migration) {
  const steps = await migration.statements((table) => tableColumns(handle, table));
  const all = [...steps, `PRAGMA user_version = ${migration.version};`];
  try {
    await sql.transaction(handle, all.map((statement) => ({ statement, values: [] })));
  } catch (err) {
    throw new Error(`迁移 ${migration.version} 执行失败（${shortStatement(await failedStep(handle, all))}）：${failureReason(err)}`);
  }
}

/**
 * After a migration's transaction failed (and was rolled back): the first of
 * its statements that fails on its own, tried inside a transaction that is
 * always rolled back, so nothing of the search stays.
 * @param {string} handle @param {string[]} statements
 */
async function failedStep(handle, statements) {
  // A function no database has: the probe's last statement always fails.
  const PROBE = 'vantlap_rollback_probe';
  for (let n = 1; n <= statements.length; n += 1) {
    const probe = [...statements.slice(0, n), `SELECT ${PROBE}()`].map((statement) => ({ statement, values: [] }));
    try {
      await sql.transaction(handle, probe);
    } catch (err) {
      if (!failureReason(err).includes(PROBE)) return statements[n - 1];
    }
  }
  return statements[0];
}
