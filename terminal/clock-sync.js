// The host clock as this page sees it, so that a tap is timed where it
// happens rather than where it arrives. The page asks "sync" as judges do
// (its clock out in `t1`, the host's back in `t2`/`t3`): a burst of round
// trips after each connect, then one now and then; the reading with the
// shortest trip counts, an older one a little worse for every second it has
// aged (a phone's clock drifts from the host's), and the others narrow its
// bounds. A host that does not answer "sync" (an older one ignores it)
// leaves the page unsynchronised: its taps then go without a stamp and the
// host times them on arrival, as before.

import { reading, readingError as errorWithDrift, bestReading as bestWithDrift, narrowedOffset } from '../ui/shared/clock-readings.js';

export { reading };

export const SYNC_BURST = 16;
export const SYNC_EVERY_MS = 1000;
// An unanswered request is given up after this long.
export const SYNC_TIMEOUT_MS = 3000;
// A host that never answered is asked again only this rarely.
export const SYNC_IDLE_MS = 30000;
export const SYNC_KEEP = 64;
// How fast two phone or PC clocks may drift apart: 100 µs per second.
export const DRIFT_PER_MS = 1e-4;
// The host takes stamps at most this old (and so does the page).
export const STAMP_MAX_AGE_MS = 2000;
// Readings worse than this are not worth a stamp.
export const MAX_ERROR_MS = 250;

/** How far a reading may be off at page time `now` (a phone's clock drifts from the host's). */
export const readingError = (r, now) => errorWithDrift(r, now, DRIFT_PER_MS);
/** The reading to use at `now`: the smallest error; null when there is none. */
export const bestReading = (readings, now) => bestWithDrift(readings, now, DRIFT_PER_MS);

/**
 * The host-clock stamp for a tap at page time `tapAt`, or undefined when the
 * page has no reading good enough, or the tap is not one the host would take:
 * later than `now`, older than STAMP_MAX_AGE_MS, or before `since` (when the
 * connection's first answer came; the host takes no stamp from before it).
 */
export function hostStamp(readings, tapAt, now, since) {
  const best = bestReading(readings, now);
  if (!best || !Number.isFinite(tapAt) || tapAt > now || now - tapAt > STAMP_MAX_AGE_MS || tapAt < since) return undefined;
  if (readingError(best, now) > MAX_ERROR_MS) return undefined;
  return tapAt + /** @type {number} */ (narrowedOffset(readings, now, DRIFT_PER_MS));
}

/**
 * The exchange over one connection. `env`: now(), setTimeout, clearTimeout;
 * `send(payload)` answers false when the socket is not open.
 */
export function createClockSync(env, send) {
  /** @type {{ at: number, trip: number, offset: number }[]} */
  let readings = [];
  let waiting = null; // t1 of the request in flight
  let timer = null;
  let burstLeft = 0;
  let answered = false;
  let since = Infinity; // page time of the connection's first answer

  function schedule(ms, fn = ask) {
    if (timer !== null) env.clearTimeout(timer);
    timer = env.setTimeout(fn, ms);
  }

  function ask() {
    timer = null;
    const t1 = env.now();
    if (!send({ type: 'sync', t1 })) return;
    waiting = t1;
    schedule(SYNC_TIMEOUT_MS, lost);
  }

  // No answer: the burst ends (a host that ignores "sync" is not pressed).
  function lost() {
    timer = null;
    waiting = null;
    burstLeft = 0;
    after();
  }

  function after() {
    if (burstLeft > 0) {
      burstLeft--;
      ask();
    } else schedule(answered ? SYNC_EVERY_MS : SYNC_IDLE_MS);
  }

  return {
    /** A new connection: forget the old readings (the host may be another), start a burst. */
    start() {
      if (timer !== null) env.clearTimeout(timer);
      readings = [];
      waiting = null;
      answered = false;
      since = Infinity;
      burstLeft = SYNC_BURST - 1;
      ask();
    },
    stop() {
      if (timer !== null) env.clearTimeout(timer);
      timer = null;
      waiting = null;
      readings = [];
      since = Infinity;
    },
    /** The host's "sync" answer; one not matching the request in flight is ignored. */
    answer(msg) {
      if (waiting === null || msg.t1 !== waiting) return;
      const r = reading(waiting, msg.t2, msg.t3, env.now());
      waiting = null;
      if (timer !== null) env.clearTimeout(timer);
      timer = null;
      if (r) {
        if (!answered) since = r.at;
        answered = true;
        readings.push(r);
        if (readings.length > SYNC_KEEP) readings.shift();
      }
      after();
    },
    /** The stamp for a tap at page time `tapAt` (see hostStamp). */
    stamp: (tapAt) => hostStamp(readings, tapAt, env.now(), since),
    get readings() {
      return readings;
    },
    /** Whether a request or its timer is pending. */
    get scheduled() {
      return timer !== null;
    },
  };
}
