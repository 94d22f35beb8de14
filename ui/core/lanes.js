// @ts-check
// How many lanes the desk times, and the per-lane lists built from it. Lanes
// are 0-based inside the program and numbered from 1 in every text, stored
// row and message.

export const LANE_COUNT = 4;

/**
 * One value per lane, from lane 0 up.
 * @template T @param {(lane: number) => T} fn @returns {T[]}
 */
export function eachLane(fn) {
  return Array.from({ length: LANE_COUNT }, (_, lane) => fn(lane));
}

/** One null per lane: no binding, no run, no record yet. @returns {null[]} */
export function noLanes() {
  return eachLane(() => null);
}

/** Whether `v` is a lane as the program counts them: a whole number from 0 to LANE_COUNT − 1. @param {unknown} v */
export function isLaneIndex(v) {
  return Number.isInteger(v) && /** @type {number} */ (v) >= 0 && /** @type {number} */ (v) < LANE_COUNT;
}

/** Whether `v` is a lane number as texts and messages carry it: a whole number from 1 to LANE_COUNT. @param {unknown} v */
export function isLaneNumber(v) {
  return Number.isInteger(v) && /** @type {number} */ (v) >= 1 && /** @type {number} */ (v) <= LANE_COUNT;
}

/** The lane numbers as texts and messages carry them: 1 to LANE_COUNT. */
export function laneNumbers() {
  return eachLane((lane) => lane + 1);
}
