// @ts-check
// The race model of the desk: up to four lanes, each a list of time-stamped
// gate events. Status, laps and times are derived from those lists on every
// query; nothing is cached, so an undo or reset can never leave stale values.
//
// A timed heat (a time limit set before the start) ends each lane at its
// first gate pass at or after the limit, counted from the lane's first event
// (the shared start when there was one): that pass is its last. The lap
// count then only caps the laps a lane can fly. Without a limit every rule
// is the lap count's alone.

/**
 * @typedef {'start' | 'finish' | 'abort'} EventKind
 * @typedef {{ kind: EventKind, at: number }} TimingEvent
 * @typedef {'idle' | 'running' | 'waiting' | 'finished' | 'aborted'} LaneStatus
 * @typedef {'same-gate' | 'split-gate'} LapMode
 * @typedef {'both' | 'start' | 'finish'} GateKind
 * @typedef {'ignored' | 'started' | 'lap' | 'lap-start' | 'finished'} GateOutcome
 * @typedef {{
 *   index: number, status: LaneStatus, laps: number[], currentLapMs: number,
 *   totalMs: number, bestLapMs: number | null, lapCount: number, mode: LapMode, timeLimitMs?: number,
 * }} LaneSnapshot
 */

export const MIN_LAPS = 1;
export const MAX_LAPS = 30;

// Every status a lane can be in: one list, shared with the LAN pages.
export { LANE_STATUSES, isLaneStatus } from '../shared/lane-status.js';

/** Rounds half up and limits to 1..30; anything that is not a finite number gives 1. */
export function clampLapCount(value) {
  const n = typeof value === 'number' ? value : Number.NaN;
  if (!Number.isFinite(n)) return MIN_LAPS;
  return Math.min(MAX_LAPS, Math.max(MIN_LAPS, Math.floor(n + 0.5)));
}

/** @returns {LapMode} */
export function normaliseMode(value) {
  return value === 'split-gate' ? 'split-gate' : 'same-gate';
}

/** A time limit in ms: a positive finite number, else none. @returns {number | null} */
export function normaliseTimeLimit(value) {
  return typeof value === 'number' && Number.isFinite(value) && value > 0 ? value : null;
}

/**
 * The time limit's rule on a list of laps timed elsewhere (a judge that
 * times a lane itself): the lap that ends at or after the limit, counted
 * from the lane's start, is the last. Null while no lap has reached it.
 * @param {number[]} laps @param {number} limitMs
 * @returns {{ laps: number[], totalMs: number } | null}
 */
export function lapsWithinLimit(laps, limitMs) {
  let sum = 0;
  for (let k = 0; k < laps.length; k++) {
    sum += laps[k];
    if (sum >= limitMs) return { laps: laps.slice(0, k + 1), totalMs: sum };
  }
  return null;
}

const defaultClock = () => performance.now();

export class TimingEngine {
  /**
   * @param {{ lanes?: number, lapCount?: number, mode?: string, now?: () => number, timeLimitMs?: number | null }} [options]
   */
  constructor(options = {}) {
    const lanes = options.lanes ?? 4;
    /** @private */ this._laneCount = Math.min(4, Math.max(1, Math.trunc(Number.isFinite(lanes) ? lanes : 4)));
    /** @private */ this._lapCount = clampLapCount(options.lapCount ?? 3);
    /** @private @type {LapMode} */ this._mode = normaliseMode(options.mode);
    /** @private */ this._clock = typeof options.now === 'function' ? options.now : defaultClock;
    /** @private */ this._judgeLock = false;
    /** @private @type {number | null} */ this._timeLimit = normaliseTimeLimit(options.timeLimitMs);
    /** @private @type {TimingEvent[][]} */ this._events = Array.from({ length: this._laneCount }, () => []);
    /** @private @type {number[]} */ this._order = [];
  }

  get lapCount() { return this._lapCount; }
  get mode() { return this._mode; }
  get laneCount() { return this._laneCount; }
  /** The time limit of a timed heat in ms, or null. */
  get timeLimitMs() { return this._timeLimit; }

  /** The engine clock, for callers that stamp a time before handing it in. */
  now() { return this._clock(); }

  isRunning() {
    for (let i = 0; i < this._laneCount; i++) if (this._status(i) === 'running') return true;
    return false;
  }

  hasStarted() { return this._order.length > 0; }

  setLapCount(value) {
    if (this.hasStarted()) return false;
    this._lapCount = clampLapCount(value);
    return true;
  }

  setMode(value) {
    if (this.hasStarted()) return false;
    this._mode = normaliseMode(value);
    return true;
  }

  /** Sets or (null) clears the time limit; refused once started, like the lap count. @param {number | null} ms */
  setTimeLimit(ms) {
    if (this.hasStarted()) return false;
    this._timeLimit = normaliseTimeLimit(ms);
    return true;
  }

  isJudgeLocked() { return this._judgeLock; }
  setJudgeLock(flag) { this._judgeLock = Boolean(flag); return this._judgeLock; }

  /** Shared start: one "start" at the same instant on every lane. */
  startAll(at) {
    if (this._judgeLock || this.hasStarted()) return false;
    const t = this._time(at);
    for (let i = 0; i < this._laneCount; i++) this._append(i, 'start', t);
    return true;
  }

  /**
   * @param {number} lane
   * @param {number} [at]
   * @param {GateKind} [gate]
   * @returns {GateOutcome}
   */
  pressGate(lane, at, gate = 'both') {
    if (!this._valid(lane)) return 'ignored';
    const status = this._status(lane);
    if (status === 'finished' || status === 'aborted') return 'ignored';
    const t = this._time(at);
    const hadNone = this._events[lane].length === 0;
    if (this._mode === 'same-gate') {
      this._append(lane, 'start', t);
      if (hadNone) return 'started';
      return this._status(lane) === 'finished' ? 'finished' : 'lap';
    }
    const kind = gate === 'start' || gate === 'finish' ? gate : 'both';
    if (kind === 'finish' && status !== 'running') return 'ignored';
    if (kind === 'start' && status === 'running') return 'ignored';
    if (status === 'running') {
      this._append(lane, 'finish', t);
      return this._status(lane) === 'finished' ? 'finished' : 'lap';
    }
    this._append(lane, 'start', t);
    if (hadNone) return 'started';
    // Past the time limit a waiting lane's next pass ends it, no lap begun.
    return this._status(lane) === 'finished' ? 'finished' : 'lap-start';
  }

  abortLane(lane, at) {
    if (!this._valid(lane)) return false;
    const status = this._status(lane);
    if (status !== 'running' && status !== 'waiting') return false;
    this._append(lane, 'abort', this._time(at));
    return true;
  }

  /** The time of the lane's last gate pass (an abort is no pass); null before its first. */
  lastPassAt(lane) {
    if (!this._valid(lane)) return null;
    const events = this._events[lane];
    for (let k = events.length - 1; k >= 0; k--) if (events[k].kind !== 'abort') return events[k].at;
    return null;
  }

  /** A copy of the lane's event list (empty for an invalid lane). @returns {TimingEvent[]} */
  laneEvents(lane) {
    return this._valid(lane) ? this._events[lane].map((e) => ({ ...e })) : [];
  }

  /** @returns {number | null} */
  nextUndoLane() {
    return this._order.length ? this._order[this._order.length - 1] : null;
  }

  /** Removes the most recent event over all lanes; answers its lane. */
  undo() {
    const lane = this._order.pop();
    if (lane === undefined) return null;
    this._events[lane].pop();
    return lane;
  }

  resetAll() {
    for (const list of this._events) list.length = 0;
    this._order.length = 0;
  }

  resetLane(lane) {
    if (!this._valid(lane)) return;
    this._events[lane].length = 0;
    this._order = this._order.filter((l) => l !== lane);
  }

  /**
   * @param {number} lane
   * @param {number} [now]
   * @returns {LaneSnapshot}
   */
  snapshot(lane, now) {
    if (!this._valid(lane)) throw new RangeError(`赛道下标越界：${lane}`);
    const t = this._time(now);
    const events = this._events[lane];
    const status = this._status(lane);
    const laps = this._laps(lane);
    let best = null;
    let sum = 0;
    for (const lap of laps) {
      sum += lap;
      if (best === null || lap < best) best = lap;
    }
    let totalMs = 0;
    let currentLapMs = 0;
    if (status !== 'idle') {
      const first = events[0].at;
      const last = events[events.length - 1];
      if (this._mode === 'same-gate') {
        if (status === 'running') {
          totalMs = Math.max(0, t - first);
          currentLapMs = Math.max(0, t - last.at);
        } else if (status === 'finished') {
          // The pass that completed the last lap, or the one past the time limit.
          totalMs = events[Math.min(this._lapCount, events.length - 1)].at - first;
        } else if (status === 'aborted') {
          totalMs = Math.max(0, last.at - first);
        }
      } else if (status === 'running') {
        currentLapMs = Math.max(0, t - last.at);
        totalMs = sum + currentLapMs;
      } else if (status === 'aborted') {
        totalMs = sum;
        const before = events[events.length - 2];
        if (before && before.kind === 'start') totalMs += Math.max(0, last.at - before.at);
      } else {
        totalMs = sum;
      }
    }
    return {
      index: lane, status, laps, currentLapMs, totalMs, bestLapMs: best,
      lapCount: this._lapCount, mode: this._mode,
      // Only a timed heat's snapshot names its limit: the record stays as it was otherwise.
      ...(this._timeLimit !== null ? { timeLimitMs: this._timeLimit } : {}),
    };
  }

  /** All lanes at one and the same "now". */
  snapshots(now) {
    const t = this._time(now);
    return Array.from({ length: this._laneCount }, (_, i) => this.snapshot(i, t));
  }

  /** @private */
  _time(at) { return typeof at === 'number' && Number.isFinite(at) ? at : this._clock(); }

  /** @private */
  _valid(lane) { return Number.isInteger(lane) && lane >= 0 && lane < this._laneCount; }

  /** @private @param {number} lane @param {EventKind} kind @param {number} at */
  _append(lane, kind, at) {
    this._events[lane].push({ kind, at });
    this._order.push(lane);
  }

  /** @private @returns {LaneStatus} */
  _status(lane) {
    const events = this._events[lane];
    if (events.length === 0) return 'idle';
    const last = events[events.length - 1];
    if (last.kind === 'abort') return 'aborted';
    if (this._timeLimit !== null && events.length > 1 && last.at - events[0].at >= this._timeLimit) return 'finished';
    if (this._mode === 'same-gate') {
      if (events.length - 1 >= this._lapCount) return 'finished';
    } else {
      if (this._laps(lane).length >= this._lapCount) return 'finished';
      if (last.kind === 'finish') return 'waiting';
    }
    return 'running';
  }

  /** @private @returns {number[]} */
  _laps(lane) {
    const gates = this._events[lane].filter((e) => e.kind !== 'abort');
    const laps = [];
    if (this._mode === 'same-gate') {
      const n = Math.min(gates.length - 1, this._lapCount);
      for (let r = 1; r <= n; r++) laps.push(gates[r].at - gates[r - 1].at);
      return laps;
    }
    let pending = null;
    for (const e of gates) {
      if (e.kind === 'start') pending = e.at;
      else if (e.kind === 'finish' && pending !== null && laps.length < this._lapCount) {
        laps.push(e.at - pending);
        pending = null;
      }
    }
    return laps;
  }
}
