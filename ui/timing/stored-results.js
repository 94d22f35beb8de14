// @ts-check
// A lane's result as stored, shown over what the engine timed: once a marshal
// has corrected a finished lane's run, the lane panel, its place, the phones
// and the live page show the corrected result, not the passes the engine
// saw. Each one is tied to the lane's events as they were when it was set:
// an undo, a reset or a new start of the lane lets the engine show again.
// Free of the DOM so the rule can be tested under node.

/** @typedef {import('./engine.js').LaneSnapshot} LaneSnapshot */
/** @typedef {{ status: string, laps: number[], totalMs: number, bestLapMs: number | null }} StoredResult */

/** @type {({ key: string, result: StoredResult } | null)[]} */
let shown = [null, null, null, null];

/** The identity of a lane's events. @param {{ laneEvents(lane: number): { kind: string, at: number }[] }} engine @param {number} lane */
function eventsKey(engine, lane) {
  const events = engine.laneEvents(lane);
  return events.map((e) => `${e.kind}@${e.at}`).join(',');
}

/**
 * Shows a stored result over the lane's engine view while the lane's events
 * stay as they are now; null forgets it.
 * @param {{ laneEvents(lane: number): { kind: string, at: number }[] }} engine
 * @param {number} lane @param {StoredResult | null} result
 */
export function showStoredResult(engine, lane, result) {
  if (lane < 0 || lane >= shown.length) return;
  shown[lane] = result ? { key: eventsKey(engine, lane), result: { ...result, laps: [...result.laps] } } : null;
}

/**
 * The engine's view of a done lane with the stored result over it, when one
 * was set for these very events; else the view as it is.
 * @param {{ laneEvents(lane: number): { kind: string, at: number }[] }} engine
 * @param {number} lane @param {LaneSnapshot} view
 * @returns {LaneSnapshot}
 */
export function withStoredResult(engine, lane, view) {
  const s = shown[lane];
  if (!s || (view.status !== 'finished' && view.status !== 'aborted')) return view;
  if (s.key !== eventsKey(engine, lane)) {
    shown[lane] = null;
    return view;
  }
  const r = s.result;
  return {
    ...view,
    status: r.status === 'finished' ? 'finished' : 'aborted',
    laps: [...r.laps],
    currentLapMs: 0,
    totalMs: r.totalMs,
    bestLapMs: r.bestLapMs,
  };
}

/** For tests: forget every stored result. */
export function clearStoredResults() {
  shown = [null, null, null, null];
}
