// @ts-check
// The rolling backups of the race database: when they are taken (at start,
// after every finished heat, every 30 minutes while something changed), the
// list the maintenance page shows, and a restore as the race flow must see
// it. The host takes and rotates the copies on the SQL bridge's worker.
import { invoke, inShell, warn, errorText } from '../core/host.js';
import { databaseHandle, reopenDatabase, unavailableReason, DataError, NOT_READY_TEXT } from './db.js';
import { applySchema } from './schema.js';
import { ports } from './ports.js';

export const TIMER_MS = 30 * 60 * 1000;
/** How many the host keeps (it removes older ones after each backup). */
export const BACKUPS_KEPT = 20;
export const RESTORE_RUNNING_TEXT = '有赛道正在计时，请等计时结束后再恢复备份';

/** @typedef {{ name: string, reason: 'start' | 'heat' | 'timer' | 'restore', size: number, takenAt: number }} BackupEntry */

export const REASON_TEXT = Object.freeze({ start: '启动时', heat: '一组结束', timer: '定时', restore: '恢复前' });

/** One backup at a time; a request while one runs is taken once after it. */
const state = {
  /** @type {Promise<unknown>} */
  chain: Promise.resolve(),
  /** @type {ReturnType<typeof setInterval> | null} */
  timer: null,
  failing: false,
};

/**
 * Queues one backup of the open database. A failure is told once on the
 * notice line (not again until a backup has worked).
 * @param {'start' | 'heat' | 'timer'} reason @param {boolean} [ifChanged]
 * @returns {Promise<BackupEntry | null>}
 */
export function takeBackup(reason, ifChanged = false) {
  const run = state.chain.then(async () => {
    const handle = databaseHandle();
    if (!handle || !inShell()) return null;
    try {
      const entry = await invoke('backup_take', { handle, reason, ifChanged });
      state.failing = false;
      return entry;
    } catch (err) {
      warn('数据', '自动备份失败:', errorText(err));
      if (!state.failing) ports.screen.showNotice(`自动备份失败：${errorText(err)}`);
      state.failing = true;
      return null;
    }
  });
  state.chain = run;
  return run;
}

/** Once the database is open: the start backup, then every 30 minutes if anything changed. */
export function startRollingBackups() {
  void takeBackup('start');
  if (state.timer === null) state.timer = setInterval(() => void takeBackup('timer', true), TIMER_MS);
}

/** A heat was closed: its runs are in the database now. */
export function heatFinished() {
  void takeBackup('heat');
}

/** @returns {Promise<BackupEntry[]>} newest first; empty outside the shell */
export async function listBackups() {
  if (!inShell()) return [];
  return invoke('backup_list', {});
}

export function openBackupFolder() {
  return invoke('backup_open_folder', {});
}

/**
 * Replaces the database's content by the backup `name`; the host keeps the
 * replaced state as a backup first. Run inside the race flow's write queue
 * (see maintenance.js). The schema is applied again, as for an opened file.
 * @param {string} name
 */
export async function restoreNamed(name) {
  const handle = databaseHandle();
  if (!handle) throw new DataError(NOT_READY_TEXT);
  await state.chain;
  const outcome = await invoke('backup_restore', { handle, name });
  await applySchema(handle);
  return outcome;
}

/**
 * Puts the backup `name` in place of the database file while no database is
 * open (it was found damaged, or could not be opened); the host keeps the
 * file it replaces aside. Then the desk opens it as at start. Answers the
 * host's outcome; fails when the restored file does not open either.
 * @param {string} name
 */
export async function restoreWhileClosed(name) {
  const outcome = await invoke('backup_restore_file', { name });
  if (!(await reopenDatabase())) throw new DataError(unavailableReason() ?? NOT_READY_TEXT);
  startRollingBackups();
  return outcome;
}

/** "2026-12-21 14:05:09" in local time. @param {number} ms */
export function backupTimeText(ms) {
  const d = new Date(ms);
  const two = (n) => String(n).padStart(2, '0');
  return `${d.getFullYear()}-${two(d.getMonth() + 1)}-${two(d.getDate())} ${two(d.getHours())}:${two(d.getMinutes())}:${two(d.getSeconds())}`;
}

/** "812 KB", "3.4 MB". @param {number} bytes */
export function sizeText(bytes) {
  if (bytes < 1024 * 1024) return `${Math.max(1, Math.round(bytes / 1024))} KB`;
  return `${(bytes / (1024 * 1024)).toFixed(1)} MB`;
}

/** For tests only. */
export function _stopForTests() {
  if (state.timer !== null) clearInterval(state.timer);
  state.timer = null;
  state.failing = false;
}
