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
import { recordJob, undoJob, resetJob, resetAllJob } from './flow-settle.js';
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
  return laneJob(() => recordJob(lane, snap, { at, official, binding, name }));
}

/** After the engine undid a lane's last event; see `undoJob`. @param {number} lane */
export function laneUndone(lane) {
  return laneJob(() => undoJob(lane));
}

/** After one lane was reset. @param {number} lane */
export function laneReset(lane) {
  return laneJob(() => resetJob(lane));
}

/** After "全部重置": as a reset of each lane in order. */
export function allLanesReset() {
  return laneJob(resetAllJob);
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
  const heat = await resolveOrCreateHeat();
  // A heat that brought its drawn pilots redraws the lanes with them.
  if (heat && heat.drawnBound > 0) refreshScreen();
  else void refreshContext();
  if (heat) {
    return signal ? `发车信号已发出：${heatLabel(heat)} · 等待判定器或终端过门触发计时` : `比赛开始：${heatLabel(heat)} · ${n} 条赛道同时计时`;
  }
  return signal ? '发车信号已发出：等待判定器或终端过门触发计时（尚未建组，成绩不会落库）' : `比赛开始：${n} 条赛道同时计时（尚未建组，成绩不会落库）`;
}
