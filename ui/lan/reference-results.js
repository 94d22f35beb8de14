// @ts-check
// The reference results the desk keeps in memory: at most 12 per lane, one
// per terminal and lane (a terminal's newer result replaces its older one).

export const KEEP_PER_LANE = 12;

/**
 * @typedef {{ clientId: number, lane: number, laps: number[], name: string, receivedAt: number, totalMs: number }} ReferenceResult
 */

/** True for a record worth keeping: a numeric lane and an array of laps. */
export function isResult(r) {
  return Boolean(r) && typeof r.lane === 'number' && Array.isArray(r.laps);
}

/**
 * Adds `r` to `list` (arrival order), in place.
 * @param {ReferenceResult[]} list @param {ReferenceResult} r
 */
export function addResult(list, r) {
  const same = list.findIndex((x) => x.clientId === r.clientId && x.lane === r.lane);
  if (same >= 0) list.splice(same, 1);
  list.push(r);
  const counts = new Map();
  for (const x of list) counts.set(x.lane, (counts.get(x.lane) ?? 0) + 1);
  for (const [lane, n] of counts) {
    let extra = n - KEEP_PER_LANE;
    for (let i = 0; extra > 0 && i < list.length; ) {
      if (list[i].lane === lane) {
        list.splice(i, 1);
        extra--;
      } else i++;
    }
  }
}

/** Removes the lane's results in place; answers how many went. @param {ReferenceResult[]} list @param {number} lane 1-based */
export function removeLane(list, lane) {
  const before = list.length;
  for (let i = list.length - 1; i >= 0; i--) if (list[i].lane === lane) list.splice(i, 1);
  return before - list.length;
}

/** The lane's results, newest first. @param {ReferenceResult[]} list @param {number} lane 1-based */
export function resultsOfLane(list, lane) {
  return list.filter((x) => x.lane === lane).reverse();
}
