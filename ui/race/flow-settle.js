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

/** @typedef {{status: string, laps: number[], totalMs: number, bestLapMs: number | null, lapCount?: number, targetLapCount?: number}} LaneState */

/**
 * @param {number} lane
 * @param {LaneState} snap
 * @param {{at: number, official: boolean, binding: import('../data/ports.js').LaneBinding | null, name: string}} taken
 */
export async function recordJob(lane, snap, { at, official, binding: boundAtEvent, name }) {
  let binding = boundAtEvent;
  const held = flowState.slots[lane];
  if (snap.status === 'idle') {
    flowState.slots[lane] = null;
    if (held && !held.settled && !held.closed && !held.voided) await voidQuietly(held.runGuid);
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
  if (heat.status === 'pending') {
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
  const slot = { runGuid, heatGuid: heat.guid, startedAt, settled: false };
  flowState.slots[lane] = slot;
  if (snap.status === 'finished' || snap.status === 'aborted') await settleSlot(slot, snap);
}

/**
 * Writes a lane's final result into its run and marks the slot settled.
 * @param {import('./flow-state.js').RunSlot} slot @param {LaneState} snap
 */
async function settleSlot(slot, snap) {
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
  if (slot && !slot.settled && !slot.closed && !slot.voided) await voidQuietly(slot.runGuid);
}

/** After "全部重置": as a reset of each lane in order. */
export async function resetAllJob() {
  for (let lane = 0; lane < flowState.slots.length; lane += 1) await resetJob(lane);
}
