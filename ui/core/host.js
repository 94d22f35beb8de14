// @ts-check
// The one door from the UI document to the host half.
//
// Inside the desktop shell `globalThis.__vantlapShell` is installed before the
// document's scripts run (the node test adapter installs the same object).
// Outside it — the document opened in an ordinary browser for debugging —
// nothing is called and every wrapper answers a neutral value instead.

/**
 * @typedef {{
 *   call(kind: 'command' | 'platform', name: string, args: object): Promise<any>,
 *   listen(name: string, handler: (payload: any) => void): () => void,
 * }} Shell
 */

/** @returns {Shell | null} */
function shell() {
  const s = /** @type {any} */ (globalThis).__vantlapShell;
  return s && typeof s.call === 'function' ? s : null;
}

/** True when the document runs inside the desktop shell (or the test adapter). */
export function inShell() {
  return shell() !== null;
}

/**
 * Calls a host command. Rejects with an Error whose message is the host's
 * error text; rejects outside the shell too, so callers check inShell() first
 * or use `guarded`.
 * @param {string} name
 * @param {Record<string, any>} [args]
 * @returns {Promise<any>}
 */
export function invoke(name, args = {}) {
  const s = shell();
  if (!s) return Promise.reject(new Error('不在桌面应用中'));
  if (!NO_DATABASE.test(name)) changes += 1;
  return s.call('command', name, args);
}

/**
 * Calls through this door that may have changed a database, counted as
 * they are sent: every call except a read of the SQL bridge whose text is
 * plainly a query and the commands of host parts that hold no database.
 * Every write to the desk's database comes from a call of this page (the
 * host writes it only when told to, as a restored backup), and a database
 * runs its calls in the order they were sent; so a read sent while the
 * count stood at n shows the database as it still is while the count
 * stays n.
 */
let changes = 0;

// The LAN service, the desk-to-desk link and the race journal keep no
// database: their commands (the LAN state goes out many times a second)
// change none.
const NO_DATABASE = /^(lan|rt|interconnect|race_journal)_/;

/** The count of calls that may have changed a database, so far. */
export function changeCount() {
  return changes;
}

// A query is text that starts as one and names nothing that writes (a word
// of a write inside a quoted text only counts it too).
const QUERY_START = /^\s*(SELECT|WITH)\b/i;
const WRITE_WORD = /\b(INSERT|UPDATE|DELETE|REPLACE|CREATE|DROP|ALTER|PRAGMA|ATTACH|DETACH|VACUUM|REINDEX|ANALYZE|BEGIN|COMMIT|ROLLBACK|SAVEPOINT|RELEASE)\b/i;
/** @param {string} name @param {Record<string, any>} args */
function mayChange(name, args) {
  if (name !== 'sql_select_columns') return true;
  const text = String(args.statement ?? '');
  return !QUERY_START.test(text) || WRITE_WORD.test(text);
}

/**
 * A platform operation (SQL bridge, folder picker, window, exit).
 * @param {string} name
 * @param {Record<string, any>} [args]
 */
function platform(name, args = {}) {
  const s = shell();
  if (!s) return Promise.reject(new Error('不在桌面应用中'));
  if (mayChange(name, args)) changes += 1;
  return s.call('platform', name, args);
}

/**
 * Subscribes to a host event by name; answers the unsubscribe function.
 * Outside the shell nothing ever arrives.
 * @param {string} name
 * @param {(payload: any) => void} handler
 * @returns {() => void}
 */
export function listen(name, handler) {
  const s = shell();
  if (!s) return () => {};
  return s.listen(name, handler);
}

/** The text of a caught failure, whatever was thrown. */
export function errorText(err) {
  if (err instanceof Error) return err.message;
  if (typeof err === 'string') return err;
  try {
    return JSON.stringify(err);
  } catch {
    return String(err);
  }
}

/** Console lines with a bracketed area tag: log('配置', '...') → "[配置] ...". */
export function log(tag, ...rest) {
  console.log(`[${tag}]`, ...rest);
}
export function warn(tag, ...rest) {
  console.warn(`[${tag}]`, ...rest);
}

/**
 * The wrapper convention in one place: outside the shell answer `fallback`
 * without calling; a failing command is logged under `tag` and answers
 * `fallback` too.
 * @template T
 * @param {string} tag area tag without brackets, e.g. '配置'
 * @param {string} name command name
 * @param {Record<string, any>} args
 * @param {T} fallback
 * @returns {Promise<any | T>}
 */
export async function guarded(tag, name, args, fallback) {
  if (!inShell()) return fallback;
  try {
    return await invoke(name, args);
  } catch (err) {
    warn(tag, `${name} 失败:`, errorText(err));
    return fallback;
  }
}

/**
 * SQL bridge. A handle is the connection text as the host registered it.
 * Values are positional (`?`); INTEGER/REAL come back as numbers, TEXT as
 * strings, NULL as null.
 */
export const sql = {
  /** @param {string} connection "sqlite:" + path @returns {Promise<string>} */
  load: (connection) => platform('sql_load', { connection }),
  /** @returns {Promise<{rowsAffected: number, lastInsertId: number}>} */
  execute: (handle, statement, values = []) => platform('sql_execute', { handle, statement, values }),
  /**
   * Rows as objects keyed by column name. They travel with the names once
   * (blocks of column names and value lists) and are rebuilt here, the same
   * objects as the host's plain row form, keys in the same order.
   * @returns {Promise<Record<string, any>[]>}
   */
  select: (handle, statement, values = []) => sql.selectColumns(handle, statement, values).then(rowObjects),
  /**
   * The same rows as they travel: blocks of column names once and value
   * lists, for a caller that builds its own objects from them.
   * @returns {Promise<{ columns: string[], rows: any[][] }[]>}
   */
  selectColumns: (handle, statement, values = []) => platform('sql_select_columns', { handle, statement, values }),
  /**
   * Runs the statements in one transaction: all of them or none.
   * @param {string} handle
   * @param {{statement: string, values?: any[]}[]} statements
   * @returns {Promise<{rowsAffected: number, lastInsertId: number}[]>}
   */
  transaction: (handle, statements) => platform('sql_transaction', { handle, statements }),
  /**
   * A transaction held open over several calls, for writes too large for one
   * message: `begin` answers its token, `within` runs statements inside it,
   * `commit` or `rollback` ends it. Other calls on the database wait meanwhile.
   * @param {string} handle @returns {Promise<string>}
   */
  begin: (handle) => platform('sql_begin', { handle }),
  /** @param {string} handle @param {string} token @param {{statement: string, values?: any[]}[]} statements */
  within: (handle, token, statements) => platform('sql_transaction', { handle, statements, within: token }),
  /** @param {string} handle @param {string} token */
  commit: (handle, token) => platform('sql_commit', { handle, within: token }),
  /** @param {string} handle @param {string} token */
  rollback: (handle, token) => platform('sql_rollback', { handle, within: token }),
  close: (handle) => platform('sql_close', { handle }),
};

/**
 * Row objects from the compact form: [{columns: string[], rows: any[][]}, …].
 * @param {{ columns: string[], rows: any[][] }[]} blocks
 */
export function rowObjects(blocks) {
  /** @type {Record<string, any>[]} */
  const out = [];
  for (const { columns, rows } of blocks) {
    for (const values of rows) {
      /** @type {Record<string, any>} */
      const row = {};
      for (let i = 0; i < columns.length; i++) row[columns[i]] = values[i];
      out.push(row);
    }
  }
  return out;
}

/**
 * Folder picker; answers the chosen folder path or null when cancelled.
 * @param {string} title
 * @returns {Promise<string | null>}
 */
export function pickFolder(title) {
  return platform('dialog_pick_folder', { title });
}

/**
 * Prints an HTML document on A4 paper through the shell: the system print
 * dialog (its file printer proposes `fileName`), or a PDF written into `dir`
 * under `fileName` without a dialog.
 * Answers the PDF path, true when printed, null when the dialog was cancelled.
 * @param {{ html: string, title: string, dir?: string, fileName?: string }} args
 * @returns {Promise<string | boolean | null>}
 */
export function printDocument(args) {
  return platform('print_document', args);
}

/** Window operations of the one main window. A failure is logged under [窗口]. */
export const appWindow = {
  minimize: () => windowOp('window_minimize'),
  toggleMaximize: () => windowOp('window_toggle_maximize'),
  /** @returns {Promise<boolean>} */
  isMaximized: () => windowOp('window_is_maximized', false),
  startDragging: () => windowOp('window_start_drag'),
  close: () => windowOp('window_close'),
  /** From now on a close from outside the page (Alt+F4) arrives as "window://close-requested". */
  guardClose: () => windowOp('window_guard_close', null, { on: true }),
  destroy: () => windowOp('window_destroy'),
};

async function windowOp(name, fallback = null, args = undefined) {
  if (!inShell()) return fallback;
  try {
    return await platform(name, args);
  } catch (err) {
    warn('窗口', `${name} 失败:`, errorText(err));
    return fallback;
  }
}

/**
 * Product name, version and identifier of the running program; neutral
 * values outside the shell.
 * @returns {Promise<{productName: string, version: string | null, identifier: string}>}
 */
export async function appInfo() {
  const neutral = { productName: 'Vantlap', version: null, identifier: 'com.skyvell.vantlap' };
  if (!inShell()) return neutral;
  try {
    return await platform('app_info');
  } catch (err) {
    warn('关于', 'app_info 失败:', errorText(err));
    return neutral;
  }
}

/**
 * Why the shell loaded this document again, once per reload: its page process
 * crashed, went over WebKit's memory limit, was ended, or stopped answering.
 * Null after an ordinary start, outside the shell and when the host cannot say.
 * @returns {Promise<{ reason: 'crashed' | 'memory-limit' | 'ended' | 'unresponsive', count: number, at: number } | null>}
 */
export async function pageRecovery() {
  if (!inShell()) return null;
  try {
    return (await platform('page_recovery')) ?? null;
  } catch (err) {
    warn('窗口', 'page_recovery 失败:', errorText(err));
    return null;
  }
}

/** Ends the program with an exit code. */
export function exitProgram(code = 0) {
  if (!inShell()) return Promise.resolve(null);
  return platform('app_exit', { code });
}
