// @ts-check
// Positions of the lanes in the heat being flown: more laps ahead, and for
// the same number of laps the lane that completed them sooner; a lane that
// stopped (DNF) comes after every lane still in the race or finished. Free
// of the DOM, for the lane badges and the results board.

/** @typedef {{ status: string, laps: number[] }} LaneRun */

const lapTime = (/** @type {number[]} */ laps) => laps.reduce((a, b) => a + b, 0);

/**
 * The started lanes, best placed first.
 * @param {LaneRun[]} views one per lane
 * @returns {number[]} lane indices
 */
export function rankLanes(views) {
  const started = views.map((v, lane) => ({ v, lane })).filter(({ v }) => v.status !== 'idle');
  started.sort((a, b) => {
    const outA = a.v.status === 'aborted' ? 1 : 0;
    const outB = b.v.status === 'aborted' ? 1 : 0;
    if (outA !== outB) return outA - outB;
    if (a.v.laps.length !== b.v.laps.length) return b.v.laps.length - a.v.laps.length;
    return lapTime(a.v.laps) - lapTime(b.v.laps) || a.lane - b.lane;
  });
  return started.map(({ lane }) => lane);
}

/**
 * @param {LaneRun[]} views one per lane
 * @returns {(number | null)[]} 1-based position per lane; null for an idle
 *   lane, and for every lane while fewer than two lanes have started
 */
export function lanePositions(views) {
  const order = rankLanes(views);
  const out = views.map(() => /** @type {number | null} */ (null));
  if (order.length < 2) return out;
  order.forEach((lane, k) => { out[lane] = k + 1; });
  return out;
}

/** True when the heat is over: a lane started and none is still timing. @param {LaneRun[]} views */
export function heatDone(views) {
  return views.some((v) => v.status !== 'idle') && !views.some((v) => v.status === 'running' || v.status === 'waiting');
}
