// @ts-check
// Lane settlement, job side: a lane's state becomes its run row, settled,
// voided or reopened. A lane's run belongs to the heat it started in: a heat
// closed while the lane still flies keeps that lane's run (as 'dns' until
// the lane settles it). Everything here runs inside a write-queue job.
import { warn, errorText } from '../core/host.js';
import { flowState } from './flow-state.js';
import { getRaceContext } from './context.js';
import { getEventEntry, startHeat } from '../data/records.js';
import { createRun, highestAttempt, settleRun, voidRun, reopenAsDns } from '../data/runs.js';
import { laneResult } from './run-result.js';
import { findCurrentHeat } from './flow-resolve.js';
import { getLaneBindings } from './flow-settings.js';
import { refreshScreen, refreshContext } from './flow-notices.js';
import { keepUnsaved, laneStored, laneLetGo, laneUndoneUnsaved, isTerminal, worthRetrying } from './flow-unsaved.js';
import { checkDiskSpace } from '../data/disk-space.js';

/** @typedef {{status: string, laps: number[], totalMs: number, bestLapMs: number | null, lapCount?: number, targetLapCount?: number}} LaneState */

/**
 * @param {number} lane
 * @param {LaneState} snap
 * @param {{at: number, official: boolean, binding: import('../data/ports.js').LaneBinding | null, name: string}} taken
 */
export async function recordJob(lane, snap, taken) {
  if (!isTerminal(snap)) return recordState(lane, snap, taken);
  /** @type {Record<string, any> | null} */
  const heatBefore = flowState.currentHeat;
  try {
    await recordState(lane, snap, taken);
    laneStored(lane);
  } catch (err) {
    // Kept to be written later, unless nothing was to be written for the lane.
    const slot = flowState.slots[lane];
    if (worthRetrying(err) && (slot || (taken.official && taken.binding))) {
      keepUnsaved({ lane, snap, slot: slot ?? null, taken: { at: taken.at, binding: taken.binding, name: taken.name },
        heat: slot ? null : flowState.currentHeat ?? heatBefore }, err);
    }
    throw err;
  }
}

/**
 * @param {number} lane
 * @param {LaneState} snap
 * @param {{at: number, official: boolean, binding: import('../data/ports.js').LaneBinding | null, name: string}} taken
 */
async function recordState(lane, snap, { at, official, binding: boundAtEvent, name }) {
  let binding = boundAtEvent;
  const held = flowState.slots[lane];
  if (snap.status === 'idle') {
    flowState.slots[lane] = null;
    const owned = laneLetGo(lane);
    if (held && held !== owned && !held.settled && !held.closed && !held.voided) await voidQuietly(held.runGuid);
    return;
  }
  // A run voided on the results page stays voided, and a corrected one keeps
  // its correction; the lane writes nothing more until it is reset.
  if (held && (held.voided || held.edited)) return;
  // A run already under way is settled where it started, whatever heat is
  // current now (a closed one included).
  if (held) {
    if (snap.status === 'finished' || snap.status === 'aborted') await settleSlot(held, snap);
    return;
  }
  if (!official) {
    flowState.currentHeat = null;
    return;
  }
  if (!binding) return;

  let heat = flowState.currentHeat;
  if (!heat || heat.status === 'finished') {
    heat = await findCurrentHeat(true);
    if (heat && heat.drawnBound > 0) {
      // The heat brought its drawn pilots: the lane flies for the one drawn onto it.
      binding = getLaneBindings()[lane] ?? null;
      refreshScreen();
    } else {
      void refreshContext();
    }
  }
  if (!heat || !binding) return;
  const slot = await createLaneRun(lane, snap, { at, binding, name }, heat);
  flowState.slots[lane] = slot;
  if (snap.status === 'finished' || snap.status === 'aborted') await settleSlot(slot, snap);
}

/**
 * Creates the lane's run in `heat` (starting the heat first when it is
 * pending) and answers its slot.
 * @param {number} lane @param {LaneState} snap
 * @param {{at: number, binding: import('../data/ports.js').LaneBinding, name: string}} taken
 * @param {Record<string, any>} heat
 * @returns {Promise<import('./flow-state.js').RunSlot>}
 */
export async function createLaneRun(lane, snap, { at, binding, name }, heat) {
  if (heat.status === 'pending') {
    // A heat begins: whether the disk has room for it is worth knowing now.
    void checkDiskSpace();
    await startHeat(heat.guid);
    heat.status = 'ongoing';
    if (heat.startedAt == null) heat.startedAt = at;
  }

  const target = snap.lapCount ?? snap.targetLapCount;
  const attempt = (await highestAttempt(heat.guid, binding.pilotGuid)) + 1;
  const startedAt = at - Math.round(snap.totalMs || 0);
  const ctx = getRaceContext();
  const entry = ctx.eventGuid ? await getEventEntry(ctx.eventGuid, binding.pilotGuid) : null;
  const runGuid = await createRun({
    heatId: heat.guid,
    eventId: heat.eventId,
    categoryId: heat.categoryId,
    pilotId: binding.pilotGuid,
    categoryEntryId: binding.categoryEntryId ?? null,
    teamId: entry ? entry.teamId ?? null : null,
    roundNo: heat.roundNo,
    attemptNo: attempt,
    laneNo: lane + 1,
    laneName: name,
    startedAt,
    targetLapCount: target,
  });
  return { runGuid, heatGuid: heat.guid, startedAt, settled: false };
}

/**
 * Writes a lane's final result into its run and marks the slot settled.
 * @param {import('./flow-state.js').RunSlot} slot @param {LaneState} snap
 */
export async function settleSlot(slot, snap) {
  const result = laneResult(snap);
  await settleRun(slot.runGuid, { ...result, startedAt: slot.startedAt, finishedAt: slot.startedAt + result.totalMs });
  slot.settled = true;
}

/** @param {string} runGuid */
async function voidQuietly(runGuid) {
  try {
    await voidRun(runGuid);
  } catch (err) {
    warn('数据', '作废成绩失败:', errorText(err));
  }
}

/**
 * After the engine undid a lane's last event: its run is voided, settled or
 * not. A run of a closed heat stays in that heat: undoing its finish puts it
 * back to 'dns' until the lane settles it again.
 * @param {number} lane
 */
export async function undoJob(lane) {
  laneUndoneUnsaved(lane);
  const slot = flowState.slots[lane];
  if (slot && (slot.voided || slot.edited)) return;
  if (slot && slot.closed) {
    if (slot.settled) {
      await reopenAsDns(slot.runGuid);
      slot.settled = false;
    }
    return;
  }
  flowState.slots[lane] = null;
  if (slot) await voidQuietly(slot.runGuid);
}

/**
 * Empties a lane's slot after a reset: an unsettled run is voided, a settled
 * one stays, and so does the run of a closed heat (its heat marked it 'dns').
 * @param {number} lane
 */
export async function resetJob(lane) {
  const slot = flowState.slots[lane];
  flowState.slots[lane] = null;
  // A result still waiting to be written keeps its run: the retry settles it.
  const owned = laneLetGo(lane);
  if (slot && slot !== owned && !slot.settled && !slot.closed && !slot.voided) await voidQuietly(slot.runGuid);
}

/**
 * One round of writing the kept results, in the order they came: a result
 * whose run was never created gets it now (in the heat it flew in), then it
 * is settled. Answers how many were written.
 * @returns {Promise<number>}
 */
export async function retryUnsavedJob() {
  let stored = 0;
  for (const u of [...flowState.unsaved]) {
    try {
      if (!u.slot) {
        if (!u.taken || !u.taken.binding) throw new Error('没有可写入的成绩记录');
        const heat = u.heat ?? (await findCurrentHeat(true));
        if (!heat) throw new Error('当前没有轮组');
        u.heat = heat;
        u.slot = await createLaneRun(u.lane, u.snap, { ...u.taken, binding: u.taken.binding }, heat);
        if (u.live && !flowState.slots[u.lane]) flowState.slots[u.lane] = u.slot;
      }
      await settleSlot(u.slot, u.snap);
      flowState.unsaved = flowState.unsaved.filter((x) => x !== u);
      stored += 1;
    } catch (err) {
      u.error = errorText(err);
    }
  }
  return stored;
}

/** After "全部重置": as a reset of each lane in order. */
export async function resetAllJob() {
  for (let lane = 0; lane < flowState.slots.length; lane += 1) await resetJob(lane);
}
