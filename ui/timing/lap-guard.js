// @ts-check
// The minimum-lap guard: a gate pass sooner than "最短圈时" after the lane's
// previous pass is a double trigger (a drone bouncing through the gate, a
// key pressed twice, two detectors seeing one pass) and is dropped before it
// reaches the engine, whatever its source. Free of the DOM so the rule can be
// tested on its own.

export const MIN_LAP_DEFAULT = 3;
export const MIN_LAP_MAX = 120;

/** Seconds, 0 = off; limited to 0..120 and kept to 0.1 s. A non-number gives the default. */
export function checkMinLapSeconds(value) {
  if (typeof value !== 'number' || !Number.isFinite(value)) return MIN_LAP_DEFAULT;
  return Math.round(Math.min(MIN_LAP_MAX, Math.max(0, value)) * 10) / 10;
}

/**
 * Whether a pass at `at` comes too soon after the lane's previous pass.
 * @param {number | null} previousAt the previous pass on the same lane's clock, null for none
 * @param {number} at
 * @param {number} minLapSeconds 0 turns the guard off
 * @returns {number | null} the gap in ms when the pass is dropped, null when it counts
 */
export function tooSoon(previousAt, at, minLapSeconds) {
  if (previousAt === null || !(minLapSeconds > 0)) return null;
  const gap = at - previousAt;
  return gap < minLapSeconds * 1000 ? Math.max(0, gap) : null;
}

const seconds = (s) => `${Number(s.toFixed(1))} 秒`;

/** The notice for a dropped pass. */
export function guardNotice(laneName, gapMs, minLapSeconds) {
  return `${laneName} 距上次过门仅 ${(gapMs / 1000).toFixed(3)} 秒，短于最短圈时 ${seconds(minLapSeconds)}，已忽略（疑似重复触发）`;
}

/** The part of the trigger hint that names the guard. */
export function guardHint(minLapSeconds) {
  return minLapSeconds > 0 ? `最短圈时 ${seconds(minLapSeconds)}` : '最短圈时已关闭';
}
