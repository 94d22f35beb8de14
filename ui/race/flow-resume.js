// @ts-check
// A race resumed after the desk was killed: each lane that had a run takes
// up its stored row again instead of making a second one. The row is found
// by lane, pilot and start time (the run's `started_at` is the wall-clock
// instant of the lane's first event, as the race flow stored it); what the
// database missed when the desk died (a run never created, a settlement
// never written) is then recorded the ordinary way, through the write queue.
import { enqueue, recordLaneState, getLaneBindings } from './flow.js';
import { flowState } from './flow-state.js';
import { isOfficialMode } from './context.js';
import { openDatabase, selectOne } from '../data/db.js';

/** How far a stored start may lie from the lane's first event (the write queue may lag behind). */
export const START_SLACK_MS = 5000;

/** @typedef {{ lane: number, firstWall: number, snapshot: import('./flow.js').LaneState, laneName: string }} ResumedLane */

/**
 * Whether a stored run already holds what the lane shows (nothing to write).
 * @param {Record<string, any>} row @param {import('./flow.js').LaneState} snap
 */
export function runMatches(row, snap) {
  if (snap.status === 'running' || snap.status === 'waiting') return row.status === 'running' || row.status === 'dns';
  const want = snap.status === 'finished' ? 'finished' : snap.status === 'aborted' ? 'dnf' : null;
  return want !== null && row.status === want && Number(row.lapCount) === snap.laps.length;
}

/**
 * Takes up the stored runs of resumed lanes (a queue job), then records the
 * lanes whose rows are missing or behind. Answers when all of it is queued
 * and done.
 * @param {ResumedLane[]} lanes
 */
export async function resumeRuns(lanes) {
  if (!isOfficialMode() || lanes.length === 0) return;
  const bindings = getLaneBindings();
  const behind = await enqueue(async () => {
    if (!(await openDatabase())) return [];
    /** @type {ResumedLane[]} */
    const redo = [];
    for (const l of lanes) {
      const binding = bindings[l.lane];
      if (!binding) continue;
      const row = await selectOne(
        `SELECT r.guid, r.heat_id, r.started_at, r.status, r.lap_count, h.status AS heat_status
           FROM race_runs r LEFT JOIN heats h ON h.guid = r.heat_id
          WHERE r.deleted_at IS NULL AND r.lane_no = ? AND r.pilot_id = ? AND r.started_at BETWEEN ? AND ?
          ORDER BY ABS(r.started_at - ?), r.id DESC LIMIT 1`,
        [l.lane + 1, binding.pilotGuid, Math.round(l.firstWall - START_SLACK_MS), Math.round(l.firstWall + START_SLACK_MS), Math.round(l.firstWall)]);
      if (row) {
        flowState.slots[l.lane] = {
          runGuid: row.guid,
          heatGuid: row.heatId,
          startedAt: Number(row.startedAt),
          settled: row.status === 'finished' || row.status === 'dnf',
          closed: row.status === 'dns' || row.heatStatus === 'finished' ? true : undefined,
        };
      }
      if (!row || !runMatches(row, l.snapshot)) redo.push(l);
    }
    return redo;
  });
  await Promise.all(behind.map((l) => recordLaneState(l.lane, l.snapshot, l.laneName)));
}
