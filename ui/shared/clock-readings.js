// @ts-check
// Readings of another clock through round trips, and which one to believe:
// a reading's error is at most half its round trip, so the one with the
// shortest trip counts; where the two clocks may drift apart (a phone and
// the host), an older reading counts worse by the drift since. Shared by the
// desk (the host clock through the command bridge) and the phone page (the
// host clock over its socket), which also narrows the best reading's bounds
// by the others' (narrowedOffset).

/** @typedef {{ at: number, trip: number, offset: number }} ClockReading */

/**
 * One exchange: sent at `t1` and answered at `t4` on this clock, the other
 * clock read at `t2` on arrival and `t3` on reply. `offset` = other − this.
 * @returns {ClockReading | null}
 */
export function reading(t1, t2, t3, t4) {
  if (![t1, t2, t3, t4].every(Number.isFinite)) return null;
  const trip = t4 - t1 - (t3 - t2);
  if (!(trip >= 0)) return null;
  return { at: t4, trip, offset: (t2 - t1 + (t3 - t4)) / 2 };
}

/**
 * How far a reading may be off at `now`: half its trip, plus the drift since.
 * @param {ClockReading} r @param {number} now @param {number} driftPerMs
 */
export const readingError = (r, now, driftPerMs) => r.trip / 2 + Math.max(0, now - r.at) * driftPerMs;

/**
 * The reading to use at `now`: the smallest error; null when there is none.
 * @param {ClockReading[]} readings @param {number} now @param {number} driftPerMs
 */
export function bestReading(readings, now, driftPerMs) {
  let best = null;
  let bestError = Infinity;
  for (const r of readings) {
    const e = readingError(r, now, driftPerMs);
    if (e < bestError) {
      best = r;
      bestError = e;
    }
  }
  return best;
}

/**
 * The offset narrowed by all readings: the true one lies within every
 * reading's bounds (its offset ± its error), so within where they all meet —
 * inside the best reading's bounds, and often much tighter (one reading's
 * trip was short on the way out, another's on the way back). The middle of
 * that meeting; the best reading's offset when they do not meet (a clock
 * that drifted more than allowed). Null without readings.
 * @param {ClockReading[]} readings @param {number} now @param {number} driftPerMs
 * @returns {number | null}
 */
export function narrowedOffset(readings, now, driftPerMs) {
  const best = bestReading(readings, now, driftPerMs);
  if (!best) return null;
  let lo = -Infinity;
  let hi = Infinity;
  for (const r of readings) {
    const e = readingError(r, now, driftPerMs);
    lo = Math.max(lo, r.offset - e);
    hi = Math.min(hi, r.offset + e);
  }
  return lo <= hi ? (lo + hi) / 2 : best.offset;
}
