// @ts-check
// Who times each lane, in one place: the judge owners and the records of the
// lanes judges time themselves, the lanes handed to PC terminals, and the
// mirror of another desk with its look. The members live on the desk state
// (`desk.judgeLanes`, `desk.judgeTiming`, `desk.pcLanes`, `desk.mirror`,
// `desk.mirrorLook`) and are written only here; every setter keeps what
// depends on them consistent itself (the records of lanes that lost their
// judge, the engine's judge lock) and tells the listeners — the timing
// screen's redraw first (joined in ui/wiring.js), then the menus and dialogs
// that show ownership — so a caller never has to remember a redraw.
import { desk } from './state.js';
import { MAX_LAPS, isLaneStatus, lapsWithinLimit } from './engine.js';

/** @typedef {import('./state.js').JudgeOwner} JudgeOwner */
/** @typedef {import('./state.js').HostedTiming} HostedTiming */
/** @typedef {import('./state.js').MirrorState} MirrorState */
/** @typedef {'judges' | 'pc' | 'mirror'} OwnersChange */

/** The longest time a judge's report may carry: a day, in ms. */
export const MAX_REPORTED_MS = 86_400_000;

/** @type {((what: OwnersChange) => void)[]} */
const listeners = [];

/** Calls `fn` after every change of the owners, the handed lanes or the mirror. @param {(what: OwnersChange) => void} fn */
export function onOwnersChanged(fn) {
  listeners.push(fn);
}

/** @param {OwnersChange} what */
function tell(what) {
  for (const fn of listeners) fn(what);
}

// ---- read-only views ----------------------------------------------------------

/** @param {number} lane 0-based @returns {JudgeOwner | undefined} */
export function judgeOwner(lane) {
  return desk.judgeLanes.get(lane);
}

/** Lanes (0-based, ascending) a judge owns. */
export function judgeOwnedLanes() {
  return [...desk.judgeLanes.keys()].sort((a, b) => a - b);
}

/** @param {number} lane 0-based @returns {HostedTiming | undefined} */
export function hostedTiming(lane) {
  return desk.judgeTiming.get(lane);
}

/** The name of the PC terminal lane `lane` (0-based) is handed to, or undefined. @param {number} lane */
export function pcTerminalOf(lane) {
  return desk.pcLanes.get(lane);
}

/** Lanes (0-based, ascending) handed to PC terminals. */
export function pcHandedLanes() {
  return [...desk.pcLanes.keys()].sort((a, b) => a - b);
}

/** The mirrored desk's state while this desk mirrors one, else null. */
export function mirrorState() {
  return desk.mirror;
}

/** True while this desk mirrors another. */
export function isMirroring() {
  return desk.mirror !== null;
}

// ---- judges ---------------------------------------------------------------------

/**
 * The judge owners from the judge list: records of lanes that lost their
 * "delegate" owner go, the engine's judge lock follows, the screen redraws.
 * @param {Map<number, JudgeOwner>} owners lane index → owner
 */
export function setJudgeOwners(owners) {
  desk.judgeLanes = new Map(owners);
  ownersRedrawn('judges');
}

/** @param {unknown} v */
const count = (v) => (Number.isInteger(v) && /** @type {number} */ (v) >= 1 && /** @type {number} */ (v) <= MAX_LAPS ? /** @type {number} */ (v) : undefined);
/** @param {unknown} v */
const time = (v) => (typeof v === 'number' && Number.isFinite(v) && v >= 0 && v <= MAX_REPORTED_MS ? v : undefined);
/** @param {unknown} v */
const mode = (v) => (v === 'same-gate' || v === 'split-gate' ? v : undefined);

/**
 * The members of a judge's lane report this desk can show, each undefined
 * when it is missing or of a shape the desk cannot use (a lap count that is
 * no whole number from 1 to 30, an unknown mode or status, a time that is no
 * number from 0 to a day). Laps keep only the usable lap times. Every other
 * member is kept as sent.
 * @param {any} raw
 */
export function reportedMembers(raw) {
  const src = raw && typeof raw === 'object' ? raw : {};
  return {
    ...src,
    status: isLaneStatus(src.status) ? src.status : undefined,
    laps: Array.isArray(src.laps) ? src.laps.filter((x) => time(x) !== undefined) : undefined,
    currentLapMs: time(src.currentLapMs),
    totalMs: time(src.totalMs),
    bestLapMs: time(src.bestLapMs) ?? null,
    lapCount: count(src.lapCount),
    mode: mode(src.mode),
  };
}

/**
 * Stores the record of a lane a judge times itself. Members the desk cannot
 * use count as missing: lap count and mode then come from the lane's previous
 * record, else from the engine; the status from the previous record, else
 * "idle"; times are 0 and laps empty. Answers the stored record and whether
 * the lane's status changed (the lane wants a redraw then).
 * @param {number} lane 0-based
 * @param {any} report a hosted-timing record or a timing report's lane element
 * @param {number} receivedAt
 * @returns {{ record: HostedTiming, changed: boolean }}
 */
export function storeHostedTiming(lane, report, receivedAt) {
  const prev = desk.judgeTiming.get(lane);
  const m = reportedMembers(report);
  /** @type {HostedTiming} */
  const record = {
    ...m,
    lane: lane + 1,
    status: m.status ?? prev?.status ?? 'idle',
    laps: m.laps ?? [],
    currentLapMs: m.currentLapMs ?? 0,
    totalMs: m.totalMs ?? 0,
    bestLapMs: m.bestLapMs,
    lapCount: m.lapCount ?? prev?.lapCount ?? desk.engine.lapCount,
    mode: m.mode ?? prev?.mode ?? desk.engine.mode,
    receivedAt,
  };
  const limit = desk.engine.timeLimitMs;
  if (limit !== null && record.status !== 'idle') {
    // In a timed heat the desk ends the lane: once its lap past the limit is
    // in, later reports of the judge (laps beyond it, a stop) change nothing.
    if (prev && prev.timeLimitMs === limit && prev.status === 'finished') return { record: prev, changed: false };
    const cut = record.status === 'aborted' ? null : lapsWithinLimit(record.laps, limit);
    if (cut) {
      Object.assign(record, { status: 'finished', laps: cut.laps, totalMs: cut.totalMs, currentLapMs: 0, bestLapMs: Math.min(...cut.laps) });
    }
    record.timeLimitMs = limit;
  }
  desk.judgeTiming.set(lane, record);
  return { record, changed: !prev || prev.status !== record.status };
}

/** Forgets the record of one lane (its reset) or, without a lane, of all lanes. @param {number} [lane] */
export function dropHostedTiming(lane) {
  if (lane === undefined) desk.judgeTiming.clear();
  else desk.judgeTiming.delete(lane);
}

// ---- PC terminals ---------------------------------------------------------------

/**
 * The lanes handed to PC terminals (lane index → terminal name). Answers
 * whether anything changed; only a change redraws.
 * @param {Map<number, string>} next
 */
export function setPcLanes(next) {
  const same = next.size === desk.pcLanes.size && [...next].every(([k, v]) => desk.pcLanes.get(k) === v);
  if (same) return false;
  desk.pcLanes = new Map(next);
  ownersRedrawn('pc');
  return true;
}

// ---- mirror ---------------------------------------------------------------------

/**
 * Mirroring another desk (a view of its state) or, with null, not any more;
 * the mirror look goes on with the mirror and stays as `look` says when it
 * ends (on while a connection to another desk is still being made). The
 * mirror link draws the lanes itself (its look differs from the local one);
 * here the listeners hear when mirroring starts or ends.
 * @param {MirrorState | null} view @param {boolean} [look]
 */
export function setMirror(view, look = view !== null) {
  const was = desk.mirror !== null;
  desk.mirror = view;
  desk.mirrorLook = view !== null || look;
  if (was !== (view !== null)) tell('mirror');
}

/** The mirror look without a mirror: on while connecting, off once disconnected. @param {boolean} on */
export function setMirrorLook(on) {
  desk.mirrorLook = on;
}

// ---- the screen -----------------------------------------------------------------

/**
 * Judge or PC-terminal ownership changed: records of lanes without a
 * "delegate" owner go, the judge lock follows, and the listeners (the
 * screen's redraw among them) hear of it.
 * @param {OwnersChange} what
 */
function ownersRedrawn(what) {
  for (const lane of [...desk.judgeTiming.keys()]) if (desk.judgeLanes.get(lane)?.timing !== 'delegate') desk.judgeTiming.delete(lane);
  desk.engine.setJudgeLock(desk.judgeLanes.size > 0);
  tell(what);
}

/** For tests: no owners, no records, no handed lanes, no mirror (nothing redrawn). */
export function clearOwnersForTests() {
  desk.judgeLanes = new Map();
  desk.judgeTiming = new Map();
  desk.pcLanes = new Map();
  desk.mirror = null;
  desk.mirrorLook = false;
}
