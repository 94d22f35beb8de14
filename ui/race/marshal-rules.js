// @ts-check
// Marshaling a run's laps, free of the database and the DOM: the four
// corrections (delete a lap, split one, add a missed one, change a time) on
// a draft of the run, each refused with the operator's text when it cannot
// be, and the result the draft would store, by the settlement's own rule.
import { settledResult, statusForLaps } from './run-result.js';
import { resultTime } from '../data/csv.js';
import { MAX_LAPS } from '../timing/engine.js';

/**
 * A run being corrected. `tailMs` is the time from the last gate pass to the
 * stop of a run that did not finish (it stays part of its total); a finished
 * run ends at its last pass and has none. `timed`: a run of a timed heat,
 * which finished by time, not by its target: a finished one stays finished
 * with its target following its laps, up to the most laps a lane can fly.
 * @typedef {{laps: number[], tailMs: number, target: number, status: string, timed?: boolean}} Draft
 * @typedef {{kind: 'delete', lap: number}
 *   | {kind: 'split', lap: number, atMs: number}
 *   | {kind: 'add', at: number, lapMs: number}
 *   | {kind: 'change', lap: number, lapMs: number}} Edit
 *   `lap` is the 0-based lap; `at` the 0-based place the added lap takes.
 */

export class MarshalRefusal extends Error {}

export const TIME_HINT = '请输入圈时，如 32.517 或 1:05.042';
const POSITIVE_TEXT = '圈时必须大于 0';

/**
 * The draft of a stored run (laps in lap order).
 * @param {{status: string, totalMs: number | null, targetLapCount: number}} run @param {number[]} laps
 * @param {boolean} [timed] the run's category is won by the most laps in a time
 */
export function draftOf(run, laps, timed = false) {
  const sum = laps.reduce((a, b) => a + b, 0);
  const tail = run.status === 'finished' || run.totalMs == null ? 0 : Math.max(0, run.totalMs - sum);
  return { laps: [...laps], tailMs: tail, target: run.targetLapCount, status: run.status, ...(timed ? { timed: true } : {}) };
}

/** @param {Draft} d */
function timedStatus(d) {
  if (d.status === 'dsq') return 'dsq';
  if (d.status === 'finished' && d.laps.length > 0) return 'finished';
  return d.laps.length >= d.target ? 'finished' : 'dnf';
}

/**
 * The result the draft stores: status, total, best lap and laps (and, for a
 * finished timed run, the target its laps make).
 * @param {Draft} d
 */
export function draftResult(d) {
  const status = d.timed ? timedStatus(d) : statusForLaps(d.laps.length, d.target, d.status) ?? d.status;
  const sum = d.laps.reduce((a, b) => a + b, 0);
  const result = settledResult(d.laps, status, status === 'finished' ? sum : sum + d.tailMs);
  return d.timed && status === 'finished' ? { ...result, targetLapCount: result.lapCount } : result;
}

/** @param {Draft} d @param {number} lap */
function lapAt(d, lap) {
  if (!Number.isInteger(lap) || lap < 0 || lap >= d.laps.length) throw new MarshalRefusal(`没有第 ${lap + 1} 圈`);
  return d.laps[lap];
}

/** @param {unknown} ms */
function positive(ms) {
  if (typeof ms !== 'number' || !Number.isFinite(ms) || Math.round(ms) <= 0) throw new MarshalRefusal(POSITIVE_TEXT);
  return Math.round(ms);
}

/** @param {Draft} d */
function roomForOneMore(d) {
  if (d.timed) {
    if (d.laps.length + 1 > MAX_LAPS) throw new MarshalRefusal(`限时赛每趟最多 ${MAX_LAPS} 圈，请先删除一圈`);
    return;
  }
  if (d.laps.length + 1 > d.target) throw new MarshalRefusal(`圈数不能超过目标圈数 ${d.target} 圈，请先删除一圈`);
}

/**
 * The draft after one correction. Throws a MarshalRefusal, leaving the draft
 * as it was, when the correction cannot be made.
 * @param {Draft} d @param {Edit} edit
 * @returns {Draft}
 */
export function applyEdit(d, edit) {
  const laps = [...d.laps];
  let tail = d.tailMs;
  if (edit.kind === 'delete') {
    const lap = lapAt(d, edit.lap);
    laps.splice(edit.lap, 1);
    // A double trigger: its time belongs to the next lap; after the last
    // lap it belongs to the time before the stop.
    if (edit.lap < laps.length) laps[edit.lap] += lap;
    else tail += lap;
  } else if (edit.kind === 'split') {
    const lap = lapAt(d, edit.lap);
    const at = Math.round(edit.atMs);
    if (!Number.isFinite(at) || at <= 0 || at >= lap) throw new MarshalRefusal(`拆分点须在本圈之内：大于 0 且小于 ${resultTime(lap)}`);
    roomForOneMore(d);
    laps.splice(edit.lap, 1, at, lap - at);
  } else if (edit.kind === 'add') {
    const ms = positive(edit.lapMs);
    if (!Number.isInteger(edit.at) || edit.at < 0 || edit.at > laps.length) throw new MarshalRefusal(`没有第 ${edit.at + 1} 圈的位置`);
    roomForOneMore(d);
    laps.splice(edit.at, 0, ms);
  } else if (edit.kind === 'change') {
    lapAt(d, edit.lap);
    laps[edit.lap] = positive(edit.lapMs);
  } else {
    throw new MarshalRefusal('未知的修正');
  }
  const next = { ...d, laps, tailMs: tail };
  if (draftResult(next).status === 'finished') next.tailMs = 0;
  return next;
}

/**
 * One line for a correction, as the audit trail and the editor show it.
 * @param {Edit} edit @param {number[]} before laps before it
 */
export function describeEdit(edit, before) {
  if (edit.kind === 'delete') {
    const last = edit.lap === before.length - 1;
    return `删除第 ${edit.lap + 1} 圈 ${resultTime(before[edit.lap])}${last ? '（末圈）' : `（并入下一圈）`}`;
  }
  if (edit.kind === 'split') {
    const lap = before[edit.lap];
    return `拆分第 ${edit.lap + 1} 圈 ${resultTime(lap)} → ${resultTime(edit.atMs)} + ${resultTime(lap - edit.atMs)}`;
  }
  if (edit.kind === 'add') return `补录第 ${edit.at + 1} 圈 ${resultTime(edit.lapMs)}`;
  return `第 ${edit.lap + 1} 圈 ${resultTime(before[edit.lap])} → ${resultTime(edit.lapMs)}`;
}

/**
 * A typed lap time in ms: seconds ("32.517", "32") or minutes and seconds
 * ("1:05.042"); full-width colon and point are taken too. Null when the text
 * is no time.
 * @param {string} text
 * @returns {number | null}
 */
export function parseLapTime(text) {
  const t = String(text ?? '').trim().replace(/：/g, ':').replace(/[。．]/g, '.');
  const m = /^(?:(\d{1,3}):)?(\d{1,5})(?:\.(\d{1,3}))?$/.exec(t);
  if (!m) return null;
  const minutes = m[1] === undefined ? 0 : Number(m[1]);
  const seconds = Number(m[2]);
  if (m[1] !== undefined && (m[2].length > 2 || seconds >= 60)) return null;
  const ms = m[3] === undefined ? 0 : Number(m[3].padEnd(3, '0'));
  return minutes * 60000 + seconds * 1000 + ms;
}
