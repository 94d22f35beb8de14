// @ts-check
// The race flow's front door: turns what the timing engine reports for each
// lane into run rows with laps, and answers for the whole flow (heats,
// selections, settings, the write queue) to the rest of the program.
// Every database write caused by a lane goes through one ordered write queue
// (flow-queue.js); resolving the current heat, the automatic advance and the
// heat actions run as jobs of the same queue. The flow is split in two sides:
// doors (this file, flow-heats.js, flow-select.js) queue jobs; the job side
// (flow-resolve.js, flow-settle.js, flow-advance.js) runs inside them and
// cannot reach the queue, so no job ever waits on a job queued behind it.
// Showing or reporting never creates a heat.
import { nowMs } from '../data/db.js';
import { isOfficialMode } from './context.js';
import { practiceStartNotice } from '../timing/hooks.js';
import { heatLabel } from '../data/labels.js';
import { laneJob } from './flow-queue.js';
import { flowState } from './flow-state.js';
import { recordJob, undoJob, resetJob, resetAllJob, retryUnsavedJob } from './flow-settle.js';
import { resultsUnsaved, showUnsaved } from './flow-unsaved.js';
import { notice } from './flow-notices.js';
import { checkDiskSpace } from '../data/disk-space.js';
import { getLaneBindings, laneNameOf } from './flow-settings.js';
import { refreshScreen, refreshContext } from './flow-notices.js';
import { resolveOrCreateHeat } from './flow-heats.js';

export { clearRunSlots, getCurrentHeat, runSlots } from './flow-state.js';
export { enqueue, whenWritesDone } from './flow-queue.js';
export { FLOW_PRESETS, getRaceFlow, chooseFlowPreset, changeFlowSwitches, getLaneBindings, bindPilotToLane, clearLaneBindings } from './flow-settings.js';
export { refreshContext, applyCategoryLapCount } from './flow-notices.js';
export { DRAW_RACING_TEXT, drawReplacesRacingHeat } from './flow-advance.js';
export {
  resolveCurrentHeat, resolveOrCreateHeat, finishHeatByGuid, deleteHeatByGuid, voidRunByGuid, finishCurrentHeat, nextHeat,
  autoAdvanceCheck, saveDrawnRound,
} from './flow-heats.js';
export { selectEvent, selectCategory, selectHeat, practiceMode, dataChanged } from './flow-select.js';

/** @typedef {import('./flow-settle.js').LaneState} LaneState */

/**
 * Records a lane's state after an accepted trigger or a stop. What the lane
 * looked like and who stood on it are taken now; the writes follow in order.
 * @param {number} lane 0-based
 * @param {LaneState} snapshot
 * @param {string} [laneName]
 */
export function recordLaneState(lane, snapshot, laneName) {
  const at = nowMs();
  const snap = { ...snapshot, laps: [...(snapshot.laps ?? [])] };
  const official = isOfficialMode();
  const binding = getLaneBindings()[lane] ?? null;
  const name = laneNameOf(lane, laneName);
  return laneJob(() => recordJob(lane, snap, { at, official, binding, name })).then(afterLaneWrite);
}

/** After the engine undid a lane's last event; see `undoJob`. @param {number} lane */
export function laneUndone(lane) {
  return laneJob(() => undoJob(lane)).then(afterLaneWrite);
}

/** After one lane was reset. @param {number} lane */
export function laneReset(lane) {
  return laneJob(() => resetJob(lane));
}

/** After "全部重置": as a reset of each lane in order. */
export function allLanesReset() {
  return laneJob(resetAllJob);
}

// ---------- results the database refused ----------

/** How often kept results are tried again (a freed disk is noticed this soon). */
export const RETRY_MS = 3000;
/** @type {ReturnType<typeof setInterval> | null} */
let retryTimer = null;
let shownUnsaved = false;
/** Kept results written by the rounds since the alert was shown (a round may write only some). */
let storedSinceShown = 0;

/**
 * After a lane's write: results kept since are shown and retried until they
 * land; once none is left the alert goes, the journal may be cleared and
 * the lanes are drawn again (the heat may now be "all results in").
 */
function afterLaneWrite() {
  if (resultsUnsaved()) {
    showUnsaved(() => void retryUnsavedResults());
    shownUnsaved = true;
    if (retryTimer === null) {
      retryTimer = setInterval(() => void retryUnsavedResults(), RETRY_MS);
      /** @type {any} */ (retryTimer).unref?.();
    }
    return;
  }
  storedSinceShown = 0;
  if (retryTimer !== null) clearInterval(retryTimer);
  retryTimer = null;
  if (!shownUnsaved) return;
  shownUnsaved = false;
  showUnsaved(() => {});
}

/**
 * Writes the kept results now (the alert's "立即重试", the timer, the next
 * start). Answers how many were written.
 */
export async function retryUnsavedResults() {
  const stored = await laneJob(retryUnsavedJob).then((n) => n ?? 0);
  const wereShown = shownUnsaved;
  if (wereShown) storedSinceShown += stored;
  const written = storedSinceShown;
  afterLaneWrite();
  if (written > 0 && !resultsUnsaved() && wereShown) {
    notice(`成绩已补存：${written} 条赛道的成绩已写入数据库`);
    void checkDiskSpace();
    // The advance check runs again on the redraw: the heat may be all in now.
    flowState.memo.statuses = '';
    refreshScreen();
  }
  return stored;
}

/**
 * Notice for the shared start (`kind` "start") or the countdown's start
 * signal (`kind` "signal"). In official mode the current heat is resolved
 * first, so the notice names the heat the runs will go into.
 * @param {{kind?: 'start' | 'signal', signal?: boolean, laneCount?: number}} [info]
 * @returns {Promise<string>}
 */
export async function startNotice(info = {}) {
  const n = info.laneCount ?? 4;
  const signal = info.kind === 'signal' || Boolean(info.signal);
  if (!isOfficialMode()) {
    return /** @type {string} */ (practiceStartNotice({ kind: signal ? 'signal' : 'start', laneCount: n }));
  }
  void checkDiskSpace();
  const heat = await resolveOrCreateHeat();
  // A heat that brought its drawn pilots redraws the lanes with them.
  if (heat && heat.drawnBound > 0) refreshScreen();
  else void refreshContext();
  if (heat) {
    return signal ? `发车信号已发出：${heatLabel(heat)} · 等待判定器或终端过门触发计时` : `比赛开始：${heatLabel(heat)} · ${n} 条赛道同时计时`;
  }
  return signal ? '发车信号已发出：等待判定器或终端过门触发计时（尚未建组，成绩不会落库）' : `比赛开始：${n} 条赛道同时计时（尚未建组，成绩不会落库）`;
}
