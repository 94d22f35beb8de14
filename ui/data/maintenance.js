// @ts-check
// Replacing and clearing all race data, as the race flow must see it: behind
// the lanes' pending writes, never while a lane is timing, and followed by an
// empty race context with no lane bindings and no run slots.
import { ports } from './ports.js';
import { enqueue, clearLaneBindings, clearRunSlots, setCurrentEvent, setCurrentCategory, getRaceContext } from '../race/index.js';
import { getEvent, getCategory } from './records.js';
import { DataError, databaseHandle, DAMAGED_ALERT } from './db.js';
import { replaceAll, clearAll } from './backup.js';
import { restoreNamed, restoreWhileClosed, RESTORE_RUNNING_TEXT } from './rolling-backups.js';

export const IMPORT_RUNNING_TEXT = '有赛道正在计时，请等计时结束后再导入数据';
export const CLEAR_RUNNING_TEXT = '有赛道正在计时，请等计时结束后再清空数据';

/** True while a lane times: a settlement in flight must not land in replaced data. */
export function laneRunning() {
  return ports.screen.laneRunning();
}

/**
 * After data was replaced: the event and category that were current stay
 * current when the new data holds them (a backup of this very race put
 * back); the heat is looked up anew.
 * @param {{ eventGuid: string | null, categoryGuid: string | null }} before
 */
async function keepContext(before) {
  const event = before.eventGuid ? await getEvent(before.eventGuid) : null;
  if (!event) return;
  setCurrentEvent(event.guid);
  const category = before.categoryGuid ? await getCategory(before.categoryGuid) : null;
  if (category && category.eventId === event.guid) setCurrentCategory(category.guid);
}

/**
 * Runs a whole-database change as a job of the race flow's write queue. The
 * lanes are checked again when the job's turn comes; a lane started in the
 * meantime refuses it with `refusal`. The lanes' finished times belong to
 * data that is gone: they are reset. With `keep` the race context stays
 * where the new data holds it.
 * @param {() => Promise<void>} change @param {string} refusal @param {boolean} [keep]
 */
async function behindLanes(change, refusal, keep = false) {
  const outcome = await enqueue(async () => {
    if (laneRunning()) return { error: new DataError(refusal) };
    const before = getRaceContext();
    try {
      await change();
    } catch (error) {
      return { error };
    }
    setCurrentEvent(null);
    clearLaneBindings();
    clearRunSlots();
    ports.screen.resetDoneLanes();
    if (keep) await keepContext(before);
    return {};
  });
  if ('error' in outcome) throw outcome.error;
}

/** @param {import('./backup.js').ImportPlan} plan */
export function importPlan(plan) {
  return behindLanes(() => replaceAll(plan), IMPORT_RUNNING_TEXT, true);
}

export function clearAllData() {
  return behindLanes(() => clearAll(), CLEAR_RUNNING_TEXT);
}

/**
 * Puts a rolling backup in place of everything stored; with no database open
 * (a damaged or missing file) in place of the file, which then opens.
 * @param {string} name
 */
export function restoreBackup(name) {
  if (!databaseHandle()) {
    return behindLanes(async () => {
      await restoreWhileClosed(name);
      ports.screen.clearAlert(DAMAGED_ALERT);
    }, RESTORE_RUNNING_TEXT, true);
  }
  return behindLanes(async () => { await restoreNamed(name); }, RESTORE_RUNNING_TEXT, true);
}
