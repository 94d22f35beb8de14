// @ts-check
// Free space where the database lives, checked before a heat begins: below
// the threshold the timing screen warns until the operator closes it (or the
// next check finds room again), so a full disk is known before the laps are.
import { inShell, invoke, warn, errorText } from '../core/host.js';
import { ports } from './ports.js';

/** Below this much free space a heat is warned about (results, the log of the database and its backups need room). */
export const LOW_SPACE_BYTES = 50 * 1024 * 1024;
export const LOW_SPACE_ALERT = 'disk-low';

/** @param {number} free @param {string} path */
export function lowSpaceText(free, path) {
  const mb = (free / (1024 * 1024)).toFixed(free < 10 * 1024 * 1024 ? 1 : 0);
  return `磁盘空间不足：数据目录（${path}）所在磁盘仅剩 ${mb} MB，成绩可能无法保存，请先腾出空间再比赛`;
}

/**
 * Asks the host how much room the data folder has and warns when it is
 * low. Answers the free bytes, or null when that could not be had.
 * @returns {Promise<number | null>}
 */
export async function checkDiskSpace() {
  if (!inShell()) return null;
  try {
    const { freeBytes, path } = await invoke('data_folder_space', {});
    if (freeBytes < LOW_SPACE_BYTES) ports.screen.setAlert(LOW_SPACE_ALERT, lowSpaceText(freeBytes, path), { closable: true });
    else ports.screen.clearAlert(LOW_SPACE_ALERT);
    return freeBytes;
  } catch (err) {
    warn('数据', '读取磁盘空间失败:', errorText(err));
    return null;
  }
}
