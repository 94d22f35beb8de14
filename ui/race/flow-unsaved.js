// @ts-check
// Lane results the database refused (a full disk, a failing file), job side.
// A finished or stopped lane whose settlement failed is kept here with what
// is needed to write it later: the lane's final snapshot, the run it had (or
// what it takes to create one) and the heat. While anything is kept, the
// timing screen says so and keeps saying it, the heat is not "all results
// in", the automatic advance waits and the race journal is kept; the door
// (flow.js) retries the writes (flow-settle.js) until they land. This module
// keeps the books only; it writes nothing.
import { errorText, warn } from '../core/host.js';
import { ports } from '../data/ports.js';
import { flowState } from './flow-state.js';
import { isOwnError } from '../data/db.js';

export const UNSAVED_ALERT = 'results-unsaved';
export const RETRY_LABEL = '立即重试';

/**
 * @typedef {{
 *   lane: number, snap: import('./flow-settle.js').LaneState, slot: import('./flow-state.js').RunSlot | null,
 *   taken: { at: number, binding: import('../data/ports.js').LaneBinding | null, name: string } | null,
 *   heat: Record<string, any> | null, error: string, live: boolean,
 * }} UnsavedResult
 * `live`: the lane still shows this result (not reset since); `taken` is
 * null for a result read back from the journal, which only settles a run
 * that exists.
 */

const terminal = (snap) => snap.status === 'finished' || snap.status === 'aborted';
export const isTerminal = terminal;

/** True while a lane result waits to be written. */
export function resultsUnsaved() {
  return flowState.unsaved.length > 0;
}

/**
 * Whether a refused write is worth keeping and trying again: the file or the
 * disk failed, not the result itself. A result the database's checks refuse
 * (a judge's 'finished' with too few laps) stays as it was, logged, to
 * become 'dns' with its heat; the program's own refusals (no database) are
 * told elsewhere.
 * @param {unknown} err
 */
export function worthRetrying(err) {
  if (isOwnError(err)) return false;
  return !/constraint failed/i.test(errorText(err));
}

/** The database said the disk is full (SQLite's own words, or the system's). @param {string} text */
export function diskFull(text) {
  return /database or disk is full|No space left|SQLITE_FULL|ENOSPC/i.test(text);
}

/** The alert's text for what is kept now. */
export function unsavedText() {
  const lanes = [...new Set(flowState.unsaved.map((u) => u.lane + 1))].sort((a, b) => a - b).map((n) => `${n} 号道`).join('、');
  const last = flowState.unsaved[flowState.unsaved.length - 1];
  const why = last && diskFull(last.error) ? '磁盘已满' : last ? last.error : '';
  const fix = last && diskFull(last.error) ? '请腾出磁盘空间，空间恢复后自动补存' : '问题排除后自动补存';
  return `成绩未能保存：${why}（${lanes}）。${fix}；比赛记录会一直保留到成绩全部存好`;
}

/** Shows or takes away the alert and holds or frees the journal. @param {() => void} retry */
export function showUnsaved(retry) {
  if (resultsUnsaved()) {
    ports.screen.setAlert(UNSAVED_ALERT, unsavedText(), { action: { label: RETRY_LABEL, run: retry } });
    ports.screen.keepJournal(true);
  } else {
    ports.screen.clearAlert(UNSAVED_ALERT);
    ports.screen.keepJournal(false);
  }
}

/**
 * A lane's final result could not be written: keep it (replacing an older
 * one of the same lane that the lane still shows).
 * @param {Omit<UnsavedResult, 'live' | 'error'>} result @param {unknown} err
 */
export function keepUnsaved(result, err) {
  const error = errorText(err);
  warn('数据', `成绩未能保存（${result.lane + 1} 号道）:`, error);
  flowState.unsaved = flowState.unsaved.filter((u) => !(u.live && u.lane === result.lane));
  flowState.unsaved.push({ ...result, error, live: true });
}

/** The lane's result was written after all (a later settlement of the same lane). @param {number} lane */
export function laneStored(lane) {
  flowState.unsaved = flowState.unsaved.filter((u) => !(u.live && u.lane === lane));
}

/**
 * The lane was reset: what it showed stays kept (the retry owns its run, so
 * the reset must not void it), but it is no longer the lane's. Answers the
 * run the retry owns, if any.
 * @param {number} lane
 */
export function laneLetGo(lane) {
  let owned = null;
  for (const u of flowState.unsaved) {
    if (u.live && u.lane === lane) {
      u.live = false;
      owned = u.slot;
    }
  }
  return owned;
}

/** An undo took the lane's finish back: its kept result is no longer a result. @param {number} lane */
export function laneUndoneUnsaved(lane) {
  laneStored(lane);
}
