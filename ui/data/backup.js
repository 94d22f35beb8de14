// @ts-check
// The JSON backup of the whole race database: the document the export
// writes, the checks an imported document passes before anything changes,
// and the one transaction that clears and refills the database.
import { select, selectOne, execute, transaction, transactionInParts, camelKey, nowMs, DataError } from './db.js';
import { EVENT_CHECKS, eventCheckOfStoredRows } from './schema.js';
import { RACE_DAY_TABLES, raceDayBackupSql } from './schema-race-day.js';
import { errorText } from '../core/host.js';

/**
 * Tables in the backup's order: parents before the rows that refer to them.
 * `heat_lanes` (the drawn heats' lanes) and `run_edits` (the marshaling
 * audit trail, with the live runs it explains: a moved or restored database
 * keeps who corrected what) and `category_rules` (how each category is won)
 * come last, so the eleven members before them
 * keep their order and a desk that knows only those reads the file as
 * before; a file without them imports as before. The mains and brackets
 * (`category_stages`, `stage_heats`) follow them the same way, then the
 * race-day tables (channels, check-in, correction reasons).
 */
export const BACKUP_TABLES = /** @type {const} */ ([
  'drone_models', 'teams', 'pilots', 'events', 'event_teams', 'event_entries',
  'categories', 'category_entries', 'heats', 'race_runs', 'run_laps', 'heat_lanes', 'run_edits', 'category_rules',
  'category_stages', 'stage_heats',
  ...RACE_DAY_TABLES,
]);

/** Tables in the order of a real delete: children first. */
export const CLEAR_ORDER = /** @type {const} */ ([
  ...[...RACE_DAY_TABLES].reverse(), 'stage_heats', 'category_stages', 'category_rules', 'run_edits', 'heat_lanes', 'run_laps', 'race_runs', 'heats', 'category_entries', 'event_entries', 'event_teams',
  'categories', 'events', 'pilots', 'teams', 'drone_models',
]);

/**
 * The live rows of a table as the backup holds them. Corrections of a run
 * that is no longer live go with it: the backup has no row they could
 * refer to.
 * @param {string} table one of BACKUP_TABLES
 */
function backupRowsSql(table) {
  const raceDay = raceDayBackupSql(table);
  if (raceDay) return raceDay;
  if (table === 'run_edits') {
    return `SELECT e.* FROM run_edits e JOIN race_runs r ON r.guid = e.run_id AND r.deleted_at IS NULL
      WHERE e.deleted_at IS NULL ORDER BY e.id`;
  }
  // A stage goes with its live category, a slot's link with its live stage
  // and heat: the backup has no row a dangling one could refer to.
  if (table === 'category_stages') {
    return `SELECT s.* FROM category_stages s JOIN categories c ON c.guid = s.category_id AND c.deleted_at IS NULL
      WHERE s.deleted_at IS NULL ORDER BY s.id`;
  }
  if (table === 'stage_heats') {
    return `SELECT x.* FROM stage_heats x JOIN heats h ON h.guid = x.heat_id AND h.deleted_at IS NULL
      JOIN category_stages s ON s.guid = x.stage_id AND s.deleted_at IS NULL
      JOIN categories c ON c.guid = s.category_id AND c.deleted_at IS NULL
      WHERE x.deleted_at IS NULL ORDER BY x.id`;
  }
  return `SELECT * FROM ${table} WHERE deleted_at IS NULL ORDER BY id`;
}

// Columns the export writes but an import never reads.
const NOT_IMPORTED = new Set(['id', 'birth_month']);
// Values of one insert group (one prepared insert run for each of its rows):
// bounded, so that a part of the rewrite stays a few megabytes.
const VALUES_PER_INSERT = 30000;

/**
 * Every table's columns in table order, as the open database has them (a
 * database upgraded from an older layout keeps its extra history columns).
 * @returns {Promise<Record<string, string[]>>}
 */
export async function tableColumns() {
  /** @type {Record<string, string[]>} */
  const out = {};
  for (const table of BACKUP_TABLES) {
    // Table names come from the fixed list above, never from outside.
    const info = await select(`SELECT name FROM pragma_table_info('${table}') ORDER BY cid`);
    out[table] = info.map((c) => String(c.name));
  }
  return out;
}

/**
 * @typedef {{ notNull: Set<string>, needed: Set<string> }} ColumnRule
 * `notNull`: columns that refuse NULL; `needed`: those of them without a
 * default, which a row must name.
 */

/**
 * What each table's columns require, as the open database has them: the
 * import says which row lacks what before the database would refuse it.
 * @returns {Promise<Record<string, ColumnRule>>}
 */
export async function columnRules() {
  /** @type {Record<string, ColumnRule>} */
  const out = {};
  for (const table of BACKUP_TABLES) {
    const info = await select(`SELECT name, "notnull" AS nn, dflt_value AS dflt, pk FROM pragma_table_info('${table}')`);
    const notNull = new Set(info.filter((c) => Number(c.nn) === 1).map((c) => String(c.name)));
    const needed = new Set(info.filter((c) => Number(c.nn) === 1 && c.dflt === null && Number(c.pk) === 0).map((c) => String(c.name)));
    out[table] = { notNull, needed };
  }
  return out;
}

/**
 * The backup document: each table's live rows by id, every column in table
 * order under its camelCase name.
 * @returns {Promise<Record<string, Record<string, any>[]>>}
 */
export async function buildBackup() {
  const columns = await tableColumns();
  /** @type {Record<string, Record<string, any>[]>} */
  const doc = {};
  for (const table of BACKUP_TABLES) {
    const keys = columns[table].map(camelKey);
    const rows = await select(backupRowsSql(table));
    doc[table] = rows.map((row) => {
      /** @type {Record<string, any>} */
      const ordered = {};
      for (const k of keys) ordered[k] = row[k] ?? null;
      return ordered;
    });
  }
  return doc;
}

/** The backup document as written: two-blank indentation, no byte-order mark. @param {unknown} doc */
export function backupText(doc) {
  return JSON.stringify(doc, null, 2);
}

/** @param {string} name */
export function backupFileName(name) {
  return `Vantlap-数据备份-${name}.json`;
}

/**
 * The columns an import fills, as pairs of column and camelCase name.
 * @param {string[]} columns a table's columns (from tableColumns)
 */
export const importedColumns = (columns) => columns.filter((c) => !NOT_IMPORTED.has(c)).map((c) => [c, camelKey(c)]);

const isPlainObject = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);
const has = (o, k) => Object.prototype.hasOwnProperty.call(o, k);

/**
 * @typedef {{table: string, key: string, columns: string[], values: any[][]}} InsertGroup
 * @typedef {{groups: InsertGroup[], counts: Record<string, number>, total: number}} ImportPlan
 */

/**
 * Checks a parsed document and takes its rows apart into inserts, before
 * anything is changed. Throws a DataError with the operator's text for the
 * first fault. `progress` is told the rows checked so far; it may yield.
 * @param {unknown} doc
 * @param {Record<string, string[]>} columnsByTable table columns (from tableColumns)
 * @param {{now?: number, progress?: (done: number) => Promise<void> | void, rules?: Record<string, ColumnRule>}} [opts]
 *   `rules` (from columnRules) lets the check name a row's missing or empty required value
 * @returns {Promise<ImportPlan>}
 */
export async function planImport(doc, columnsByTable, { now = nowMs(), progress, rules } = {}) {
  if (!isPlainObject(doc)) throw new DataError('文件内容不是有效的数据备份');
  const source = /** @type {Record<string, unknown>} */ (doc);
  /** @type {InsertGroup[]} */
  const groups = [];
  /** @type {Record<string, number>} */
  const counts = {};
  let present = 0;
  let total = 0;
  for (const table of BACKUP_TABLES) {
    if (!has(source, table)) continue;
    present += 1;
    const rows = source[table];
    if (!Array.isArray(rows)) throw new DataError(`数据表「${table}」应为数组`);
    const columns = importedColumns(columnsByTable[table]);
    /** @type {InsertGroup | null} */
    let group = null;
    for (let i = 0; i < rows.length; i += 1) {
      const row = rows[i];
      if (!isPlainObject(row)) throw new DataError(`数据表「${table}」第 ${i + 1} 行格式错误`);
      const taken = takeRow(row, columns, now);
      const guid = taken.values[taken.columns.indexOf('guid')];
      if (typeof guid !== 'string' || guid === '') throw new DataError(`数据表「${table}」第 ${i + 1} 行缺少 guid`);
      checkRow(table, i + 1, taken, rules?.[table]);
      // Rows naming the same columns one after another share one insert.
      const key = taken.columns.join(',');
      if (!group || group.key !== key || (group.values.length + 1) * taken.columns.length > VALUES_PER_INSERT) {
        group = { table, key, columns: taken.columns, values: [] };
        groups.push(group);
      }
      group.values.push(taken.values);
      total += 1;
      if (progress && total % 5000 === 0) await progress(total);
    }
    counts[table] = rows.length;
  }
  if (present === 0) throw new DataError('文件里没有可导入的数据表');
  if (total === 0) throw new DataError('文件里没有可导入的数据行');
  return { groups, counts, total };
}

/**
 * A row's values as the database will take them, said in the file's terms:
 * a value the database cannot hold (an object or a list), a required value
 * missing or empty.
 * @param {string} table @param {number} n row number from 1 @param {{columns: string[], values: any[]}} taken
 * @param {ColumnRule} [rule]
 */
function checkRow(table, n, { columns, values }, rule) {
  const where = `数据表「${table}」第 ${n} 行`;
  for (let k = 0; k < columns.length; k += 1) {
    const v = values[k];
    if (v !== null && typeof v === 'object') throw new DataError(`${where}的 ${camelKey(columns[k])} 应为文字、数字或空值`);
    if (v === null && rule?.notNull.has(columns[k])) throw new DataError(`${where}的 ${camelKey(columns[k])} 不能为空`);
  }
  if (!rule) return;
  for (const column of rule.needed) {
    if (!columns.includes(column)) throw new DataError(`${where}缺少 ${camelKey(column)}`);
  }
}

/**
 * The database's refusal of an insert, in the operator's words (the rows
 * were checked one by one before; what is left are references, repeats and
 * value rules between them). Texts of the desk's own triggers are already
 * meant for the operator.
 * @param {unknown} err
 */
export function importRefusalText(err) {
  const message = errorText(err);
  const keys = (list) => list.split(',').map((c) => camelKey(c.trim().replace(/^\w+\./, ''))).join('、');
  let m;
  if (/FOREIGN KEY constraint failed/.test(message)) return '文件里有数据指向文件中不存在的记录（例如成绩所属的轮组、选手或赛事不在文件里）';
  if ((m = /UNIQUE constraint failed: (\w+)\.([\w., ]+)/.exec(message))) return `数据表「${m[1]}」里有重复的 ${keys(m[2])}`;
  if ((m = /NOT NULL constraint failed: (\w+)\.(\w+)/.exec(message))) return `数据表「${m[1]}」有一行缺少 ${camelKey(m[2])}`;
  if ((m = /CHECK constraint failed: (.+)/.exec(message))) return `文件里有数据不符合取值要求（${m[1].trim()}）`;
  if (/datatype mismatch/.test(message)) return '文件里有数据的类型不对（例如该填数字的地方写了文字）';
  return message;
}

/**
 * The import columns of one row: camelCase member first, else snake_case,
 * else left out; timestamps default to now, and so does a timestamp given
 * as null (a missing value in JSON terms).
 * @param {Record<string, any>} row @param {string[][]} columns [column, camelCase] pairs @param {number} now
 */
function takeRow(row, columns, now) {
  /** @type {string[]} */
  const names = [];
  const values = [];
  for (const [column, camel] of columns) {
    let value;
    if (has(row, camel)) value = row[camel];
    else if (has(row, column)) value = row[column];
    else if (column === 'created_at' || column === 'updated_at') value = now;
    else continue;
    if ((value === null || value === undefined) && (column === 'created_at' || column === 'updated_at')) value = now;
    names.push(column);
    values.push(value === undefined ? null : value);
  }
  if (!names.includes('guid')) { names.push('guid'); values.push(null); }
  return { columns: names, values };
}

/** Statements that delete every row of every table, children first, and restart the ids. */
export function clearStatements() {
  return [
    ...CLEAR_ORDER.map((table) => ({ statement: `DELETE FROM ${table}`, values: [] })),
    { statement: `DELETE FROM sqlite_sequence WHERE name IN (${CLEAR_ORDER.map(() => '?').join(', ')})`, values: [...CLEAR_ORDER] },
  ];
}

/** One insert prepared once and run for each row of the group. @param {InsertGroup} g */
function insertStatement(g) {
  return {
    statement: `INSERT INTO ${g.table} (${g.columns.join(', ')}) VALUES (${g.columns.map(() => '?').join(', ')})`,
    rows: g.values,
  };
}

// Page cache for a whole-database rewrite (KiB, as a negative cache_size).
// Random guids spread every key insert and delete over the whole file; with
// SQLite's default 2 MB cache a large import spends most of its time
// re-reading pages. The other indexes are built after the rows from sorted
// keys and need no more than this. Raised for the rewrite only, then given back.
export const REWRITE_CACHE_KIB = 65536;

/** @template T @param {() => Promise<T>} job @returns {Promise<T>} */
async function withRewriteCache(job) {
  const before = await selectOne('PRAGMA cache_size');
  const previous = before ? Number(Object.values(before)[0]) : -2000;
  await execute(`PRAGMA cache_size = ${-REWRITE_CACHE_KIB}`);
  try {
    return await job();
  } finally {
    await execute(`PRAGMA cache_size = ${Number.isFinite(previous) ? previous : -2000}`);
  }
}

/**
 * What a whole-database rewrite builds after the rows rather than row by row:
 * the tables' own indexes (each built once from sorted rows instead of
 * updated at every insert) and the event insert triggers, whose check then
 * runs once over the stored rows with the same refusal. Read from the
 * database, so an older layout's definitions come back as they were. The
 * guid keys stay: the references between the rows are checked through them.
 */
export async function builtAfterRows() {
  const tables = BACKUP_TABLES.map(() => '?').join(', ');
  const indexes = await select(`SELECT name, sql FROM sqlite_master WHERE type = 'index' AND sql IS NOT NULL AND tbl_name IN (${tables}) ORDER BY rowid`, [...BACKUP_TABLES]);
  const triggers = await select("SELECT name, sql FROM sqlite_master WHERE type = 'trigger' ORDER BY rowid");
  const sqlOf = new Map(triggers.map((t) => [String(t.name), String(t.sql)]));
  // Only an insert check whose update twin is there to repeat it is deferred.
  const checks = EVENT_CHECKS.filter((c) => sqlOf.has(c.insertTrigger) && sqlOf.has(c.updateTrigger));
  const quoted = (name) => `"${String(name).replaceAll('"', '""')}"`;
  return {
    drop: [
      ...indexes.map((i) => ({ statement: `DROP INDEX ${quoted(i.name)}` })),
      ...checks.map((c) => ({ statement: `DROP TRIGGER ${quoted(c.insertTrigger)}` })),
    ],
    build: [
      ...indexes.map((i) => ({ statement: String(i.sql) })),
      ...checks.map((c) => ({ statement: String(sqlOf.get(c.insertTrigger)) })),
      ...checks.map((c) => ({ statement: eventCheckOfStoredRows(c) })),
    ],
  };
}

// Values sent to the host per part of the rewrite: a part is one message,
// which the host holds in full while it runs.
const VALUES_PER_PART = 200000;

/** The plan's inserts in parts of about VALUES_PER_PART values. @param {ImportPlan} plan */
function* insertParts(plan) {
  let part = [];
  let values = 0;
  for (const g of plan.groups) {
    part.push(insertStatement(g));
    values += g.values.length * g.columns.length;
    if (values >= VALUES_PER_PART) {
      yield part;
      part = [];
      values = 0;
    }
  }
  yield part;
}

/**
 * Replaces everything stored by the plan's rows: the clear and every insert
 * in one transaction, undone as a whole when any statement fails. The rows
 * travel in parts; the indexes and insert triggers are built after them.
 * @param {ImportPlan} plan
 */
export async function replaceAll(plan) {
  try {
    const deferred = await builtAfterRows();
    await withRewriteCache(() => transactionInParts([
      [...deferred.drop, ...clearStatements()],
      ...insertParts(plan),
      deferred.build,
    ]));
  } catch (err) {
    throw err instanceof DataError ? err : new DataError(importRefusalText(err));
  }
}

/** Deletes every row of every table (soft-deleted ones too), all or nothing. */
export function clearAll() {
  return withRewriteCache(() => transaction(clearStatements()));
}
