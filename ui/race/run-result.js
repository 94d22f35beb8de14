// @ts-check
// The one rule that turns a run's laps into its stored result: lap times in
// whole ms, lap count, total, best lap and status. A lane's settlement and a
// marshal's correction both go through here, so a corrected run reads
// exactly as if the lane had flown it that way.
import { storedMs } from '../data/db.js';

/**
 * @typedef {{status: string, totalMs: number, bestLapMs: number | null, lapCount: number, laps: number[], targetLapCount?: number}} RunResult
 * `targetLapCount` is set where the run's target follows its laps: a lane of
 * a timed heat that finished by time has flown exactly the laps it made.
 */

/**
 * The result of a run that ended with `status`, from its laps and the time
 * from the start to the end (the end is the last gate pass for a finished
 * run, the stop for one that did not finish).
 * @param {number[]} laps
 * @param {string} status 'finished', 'dnf' (or a status the run keeps, such as 'dsq')
 * @param {number} totalMs
 * @returns {RunResult}
 */
export function settledResult(laps, status, totalMs) {
  const stored = laps.map(storedMs);
  const best = stored.length === 0 ? null : Math.min(...stored);
  return { status, totalMs: storedMs(totalMs), bestLapMs: best, lapCount: stored.length, laps: stored };
}

/**
 * The status laps give a run with `target` laps to fly: all of them flown is
 * 'finished', fewer is 'dnf'; a disqualification is a decision, not a matter
 * of laps, and stays. More laps than the target is no valid run: null.
 * @param {number} lapCount @param {number} target @param {string} current
 * @returns {string | null}
 */
export function statusForLaps(lapCount, target, current) {
  if (lapCount > target) return null;
  if (current === 'dsq') return 'dsq';
  return lapCount === target ? 'finished' : 'dnf';
}

/**
 * The result a lane's snapshot settles: 'finished' or, stopped early, 'dnf'.
 * A lane of a timed heat (its snapshot names the limit) that finished by
 * time has flown exactly the laps it made: they become its target.
 * @param {{status: string, laps: number[], totalMs: number, timeLimitMs?: number}} snap
 */
export function laneResult(snap) {
  const result = settledResult(snap.laps, snap.status === 'finished' ? 'finished' : 'dnf', snap.totalMs);
  const byTime = snap.status === 'finished' && typeof snap.timeLimitMs === 'number' && result.lapCount > 0;
  return byTime ? { ...result, targetLapCount: result.lapCount } : result;
}
