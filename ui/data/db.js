// @ts-check
// The one connection to the race database: opened once per document through
// the host's SQL bridge, plus the generic reads, writes, record saver and soft
// delete that every table operation is built on.
import { inShell, invoke, sql, warn, errorText, changeCount } from '../core/host.js';
import { applySchema, failureReason } from './schema.js';

export const NOT_READY_TEXT = '本地数据库未就绪，赛事与成绩无法保存';
const BROWSER_TEXT = '浏览器调试模式：赛事与成绩数据仅在桌面应用中可用';
const FALLBACK_FILE = 'vantlap.db';

/** Errors raised by this program itself (not by the database), whose text is meant for the operator. */
export class DataError extends Error {}

/** True when `err` is one of the program's own errors rather than a database message. */
export function isOwnError(err) {
  return err instanceof DataError;
}

const state = {
  /** @type {string | null} */
  handle: null,
  /** @type {Promise<string | null> | null} */
  opening: null,
  /** @type {string | null} */
  reason: null,
  damaged: false,
};

/** Current time in epoch milliseconds. */
export function nowMs() {
  return Date.now();
}

/** A time in ms as stored: whole ms, a missing or broken value counts as 0. @param {unknown} v */
export const storedMs = (v) => (typeof v === 'number' && Number.isFinite(v) ? Math.round(v) : 0);

/**
 * Opens the database once and applies the schema. Later calls share the first
 * outcome; a failed opening is not retried while the document lives.
 * @returns {Promise<string | null>} the handle, or null when unavailable
 */
export function openDatabase() {
  if (state.handle) return Promise.resolve(state.handle);
  if (!state.opening) state.opening = openOnce();
  return state.opening;
}

async function openOnce() {
  /** @type {string | null} */
  let loaded = null;
  if (!inShell()) {
    state.reason = BROWSER_TEXT;
    return null;
  }
  let connection = `sqlite:${FALLBACK_FILE}`;
  try {
    let path = null;
    try {
      path = await invoke('prepare_database_path', {});
    } catch (err) {
      warn('数据', 'prepare_database_path 失败:', errorText(err));
    }
    if (typeof path === 'string' && path !== '') connection = `sqlite:${path}`;
    const handle = await sql.load(connection);
    loaded = handle;
    // A damaged file is neither written to nor backed up: results would be
    // lost in it, and its copies would push the good backups out.
    const problem = await checkProblem(handle);
    if (problem !== null) {
      state.damaged = true;
      throw new DataError(problem);
    }
    await applySchema(handle);
    state.handle = handle;
    state.reason = null;
    return handle;
  } catch (err) {
    state.reason = state.damaged
      ? damagedText(connection.slice('sqlite:'.length), errorText(err))
      : `本地数据库初始化失败（${connection}）：${failureReason(err)}`;
    warn('数据', state.reason);
    // Nothing keeps the file open: a restore may replace it.
    if (loaded) await sql.close(loaded).catch(() => {});
    return null;
  }
}

/** The alert key of a damaged database file, taken away once a backup replaced it. */
export const DAMAGED_ALERT = 'database-damaged';

/** @param {string} path @param {string} problem */
export const damagedText = (path, problem) =>
  `本地数据库文件已损坏（${path}）：${problem}。赛事与成绩不会保存，请在「成绩 → 数据备份 / 清空…」中恢复一份自动备份`;

/**
 * PRAGMA quick_check: null when sound, else the first problem. A file too
 * damaged to be checked at all ("database disk image is malformed", "file
 * is not a database") is damaged too.
 * @param {string} handle
 */
async function checkProblem(handle) {
  try {
    const rows = await sql.select(handle, 'PRAGMA quick_check', []);
    const first = rows[0] ? String(Object.values(rows[0])[0]) : 'ok';
    return first === 'ok' ? null : first.replace(/\s+/g, ' ').trim();
  } catch (err) {
    return failureReason(err);
  }
}

/** True when the last opening found the file damaged. */
export function databaseDamaged() {
  return state.damaged;
}

/**
 * Opens the database again after its file was replaced while none was open
 * (a restored backup). Answers the handle or null, as openDatabase.
 */
export function reopenDatabase() {
  if (state.handle) return Promise.resolve(state.handle);
  state.opening = null;
  state.reason = null;
  state.damaged = false;
  return openDatabase();
}

/** The open handle, without starting an opening. */
export function databaseHandle() {
  return state.handle;
}

/** Why the database is unavailable, or null. */
export function unavailableReason() {
  return state.reason;
}

/** For tests only: forget the connection so the next call opens again. */
export function resetDatabaseForTests() {
  state.handle = null;
  state.opening = null;
  state.reason = null;
  state.damaged = false;
}

function requireHandle() {
  if (!state.handle) throw new DataError(NOT_READY_TEXT);
  return state.handle;
}

/** Column names seen so far with their keys: every row of a read repeats them. @type {Map<string, string>} */
const camelKeys = new Map();

/** snake_case column name → camelCase key. */
export function camelKey(name) {
  let key = camelKeys.get(name);
  if (key === undefined) {
    key = name.replace(/_([a-z0-9])/g, (_, c) => c.toUpperCase());
    // Names come from the desk's own statements; the bound only guards odd ones.
    if (camelKeys.size < 4096) camelKeys.set(name, key);
  }
  return key;
}

/** Copies a row with its keys in camelCase; values are kept as they are. */
export function camelRow(row) {
  /** @type {Record<string, any>} */
  const out = {};
  for (const key in row) if (Object.hasOwn(row, key)) out[camelKey(key)] = row[key];
  return out;
}

/**
 * @param {string} statement
 * @param {any[]} [values]
 * @returns {Promise<Record<string, any>[]>} rows with camelCase keys
 */
export async function select(statement, values = []) {
  const handle = requireHandle();
  return camelRows(await sql.selectColumns(handle, statement, values));
}

/**
 * Row objects with camelCase keys built straight from the compact form: the
 * objects `camelRow` makes of the rows `sql.select` answers, without making
 * those first (each column's key is worked out once per block).
 * @param {{ columns: string[], rows: any[][] }[]} blocks
 */
export function camelRows(blocks) {
  /** @type {Record<string, any>[]} */
  const out = [];
  for (const { columns, rows } of blocks) {
    const keys = columns.map(camelKey);
    for (const values of rows) {
      /** @type {Record<string, any>} */
      const row = {};
      for (let i = 0; i < keys.length; i++) row[keys[i]] = values[i];
      out.push(row);
    }
  }
  return out;
}

/** Answers of `selectKept` by handle, statement and values. @type {Map<string, { changes: number, blocks: { columns: string[], rows: any[][] }[] }>} */
const kept = new Map();
const KEPT_LIMIT = 64;

/**
 * Like `select`, for a read asked for again and again between writes (the
 * rankings every board, page and export shows): its answer is kept and
 * given again, as new objects, until any call that may change the database
 * is sent (host.js counts them). Only for a statement whose answer follows
 * from the stored rows alone (no clock, no random) and holds no blobs.
 * @param {string} statement @param {any[]} [values]
 * @returns {Promise<Record<string, any>[]>}
 */
export async function selectKept(statement, values = []) {
  const handle = requireHandle();
  const key = `${handle}\n${statement}\n${JSON.stringify(values)}`;
  const at = changeCount();
  const hit = kept.get(key);
  if (hit && hit.changes === at) return camelRows(hit.blocks);
  const blocks = await sql.selectColumns(handle, statement, values);
  // Kept under the count it was sent at: after a change sent meanwhile (it
  // may have run before the read) that count is gone and never served.
  if (kept.size >= KEPT_LIMIT) kept.clear();
  kept.set(key, { changes: at, blocks });
  return camelRows(blocks);
}

/** First row of a select, or null. */
export async function selectOne(statement, values = []) {
  const rows = await select(statement, values);
  return rows[0] ?? null;
}

/**
 * @param {string} statement
 * @param {any[]} [values]
 */
export async function execute(statement, values = []) {
  const handle = requireHandle();
  await sql.execute(handle, statement, values);
}

/**
 * Runs statements all-or-nothing in one transaction.
 * @param {{statement: string, values?: any[]}[]} statements
 */
export async function transaction(statements) {
  const handle = requireHandle();
  if (statements.length === 0) return;
  await sql.transaction(handle, statements.map((s) => ({ statement: s.statement, values: s.values ?? [] })));
}

/**
 * One transaction sent in parts, for writes too large for one message: every
 * part the iterable yields runs inside it, in order, and all of them commit
 * together; a failing part undoes everything before it. A statement with
 * `rows` runs once for each of its value lists.
 * @param {Iterable<{statement: string, values?: any[], rows?: any[][]}[]>} parts
 */
export async function transactionInParts(parts) {
  const handle = requireHandle();
  const token = await sql.begin(handle);
  try {
    for (const part of parts) {
      if (part.length > 0) await sql.within(handle, token, part.map((s) => (s.rows ? { statement: s.statement, rows: s.rows } : { statement: s.statement, values: s.values ?? [] })));
    }
  } catch (err) {
    // A refused part has already undone the transaction on the host.
    await sql.rollback(handle, token).catch(() => {});
    throw err;
  }
  await sql.commit(handle, token);
}

/** A version-4 UUID as 36 lower-case characters. */
export function newGuid() {
  const c = /** @type {any} */ (globalThis).crypto;
  if (c && typeof c.randomUUID === 'function') return String(c.randomUUID()).toLowerCase();
  const hex = '0123456789abcdef';
  let out = '';
  for (let i = 0; i < 36; i += 1) {
    if (i === 8 || i === 13 || i === 18 || i === 23) out += '-';
    else if (i === 14) out += '4';
    else out += hex[Math.floor(Math.random() * 16)];
  }
  return out;
}

/** @typedef {[string, any][] | Record<string, any>} Fields ordered (column, value) pairs */

/** @param {Fields} fields @returns {[string, any][]} */
function pairs(fields) {
  const list = Array.isArray(fields) ? fields : Object.entries(fields);
  return list.map(([column, value]) => [column, value === undefined ? null : value]);
}

/**
 * The statement that `save` runs, without running it (for transactions).
 * @param {string} table
 * @param {Fields} fields
 * @param {string | null} [guid]
 * @param {number} [now]
 * @returns {{guid: string, statement: string, values: any[]}}
 */
export function saveStatement(table, fields, guid = null, now = nowMs()) {
  const list = pairs(fields);
  if (guid) {
    const sets = list.map(([column]) => `${column} = ?`).concat('updated_at = ?');
    return {
      guid,
      statement: `UPDATE ${table} SET ${sets.join(', ')} WHERE guid = ?`,
      values: [...list.map(([, v]) => v), now, guid],
    };
  }
  const id = newGuid();
  const columns = ['guid', ...list.map(([column]) => column), 'created_at', 'updated_at'];
  return {
    guid: id,
    statement: `INSERT INTO ${table} (${columns.join(', ')}) VALUES (${columns.map(() => '?').join(', ')})`,
    values: [id, ...list.map(([, v]) => v), now, now],
  };
}

/**
 * Record saver: updates the row with `guid`, or inserts a new row with a new
 * guid. Answers the row's guid.
 * @param {string} table
 * @param {Fields} fields
 * @param {string | null} [guid]
 */
export async function save(table, fields, guid = null) {
  const s = saveStatement(table, fields, guid);
  await execute(s.statement, s.values);
  return s.guid;
}

/**
 * Soft delete: stamps `deleted_at` and `updated_at` of one row.
 * @param {string} table
 * @param {string} guid
 */
export async function softDelete(table, guid) {
  const now = nowMs();
  await execute(`UPDATE ${table} SET deleted_at = ?, updated_at = ? WHERE guid = ?`, [now, now, guid]);
}

export { softDelete as delete };
