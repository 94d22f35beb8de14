// @ts-check
// Judges on the desk: the judge list and the lanes they own, the clock offset
// to the host clock, gate reports fed to the engine, lanes the judges time
// themselves shown and stored through the race flow, one acknowledgement per
// report (repeats answered from the cache), and the configuration pushed to
// the judges. The judges dialog (judges-dialog.js) reads and changes grants
// through this module.
import { invoke, inShell, listen, warn, errorText } from '../core/host.js';
import { desk, LANE_COUNT, laneView, laneViews, laneTitle } from '../timing/state.js';
import { hooks } from '../timing/hooks.js';
import { hostClock, fromHostClock } from './host-clock.js';
import { reading, bestReading } from '../shared/clock-readings.js';
import { judgeGate } from '../timing/lane-ops.js';
import {
  judgeOwner, judgeOwnedLanes, hostedTiming, pcHandedLanes, isMirroring, setJudgeOwners, storeHostedTiming, reportedMembers,
} from '../timing/lane-owners.js';
import { drawLane, drawRaceState, showNotice } from '../timing/lanes-view.js';
import {
  AnswerCache, ackMessage, checkGate, gateAnswer, graceRefusedText, hostedRecord, snapshotOf, timingRecords, ownersOf,
} from './judges-rules.js';

/** @typedef {import('./judges-rules.js').JudgeInfo} JudgeInfo */
/** @typedef {import('./judges-rules.js').Answer} Answer */

const TAG = '判定器';
export const CLOCK_REFRESH_MS = 60000;

export const judges = {
  /** @type {JudgeInfo[]} */
  list: [],
  /** Lanes (1-based) owned by a judge or handed to a PC terminal. @type {Set<number>} */
  occupied: new Set(),
  cache: new AnswerCache(),
  /** The race context line, as the race flow shows it (installed by the wiring). */
  contextLine: () => ({ text: '', official: false }),
  /** Listeners of every judge list refresh (the dialog, the terminal dialogs, the menu). @type {(() => void)[]} */
  listeners: [],
};

// ---- command wrappers ------------------------------------------------------

/** @template T @param {string} name @param {object} args @param {T} neutral @param {string} failure */
async function call(name, args, neutral, failure) {
  if (!inShell()) return neutral;
  try {
    return await invoke(name, args);
  } catch (err) {
    warn(TAG, failure, errorText(err));
    return neutral;
  }
}

export const listJudges = () => call('lan_judges', {}, [], '读取列表失败:');
export const readSettings = () => call('lan_judge_settings', {}, { enabled: false, minConfidence: 0.6 }, '读取设置失败:');
/** @param {{ enabled: boolean, minConfidence: number }} settings @returns {Promise<boolean>} */
export const saveSettings = (settings) =>
  call('lan_judge_set_settings', { settings }, undefined, '保存设置失败:').then((v) => v !== undefined && inShell());
export const judgeLanes = () => call('lan_judge_lanes', {}, [], '读取判定器赛道失败:');

/** A grant; a failure is logged and passed on. @param {number} clientId @param {{ lane: number, timing: string }[]} lanes */
export async function assignLanes(clientId, lanes) {
  if (!inShell()) return [];
  try {
    return await invoke('lan_judge_assign', { clientId, lanes });
  } catch (err) {
    warn(TAG, '授权失败:', errorText(err));
    throw err;
  }
}

/** @param {any} clientId @param {object} message @returns {Promise<boolean>} */
export function sendToJudge(clientId, message) {
  return call('lan_judge_send', { clientId: Number(clientId), payload: JSON.stringify(message) }, false, '发送报文失败:');
}

/** @param {object} message */
export function sendToAllJudges(message) {
  if (!inShell()) return;
  invoke('lan_judge_broadcast', { payload: JSON.stringify(message) }).catch((err) => warn(TAG, '广播报文失败:', errorText(err)));
}

// A reading's error is at most half its round trip, and a busy page stretches
// some trips: of all readings the one with the shortest trip counts. The
// desk and its host share one machine's monotonic clock, so an old reading is
// as good as a new one; the boot, when the page is busiest, is followed by a
// second measurement once it has settled.
const CLOCK_READINGS = 16;
const CLOCK_KEEP = 32;
export const CLOCK_SETTLED_MS = 5000;
/** @type {import('../shared/clock-readings.js').ClockReading[]} */
const clockReadings = [];

/** Measures the offset: the midpoint of two desk readings around one host reading. */
export async function measureClock() {
  if (!inShell()) return hostClock.offset;
  try {
    for (let k = 0; k < CLOCK_READINGS; k++) {
      const p0 = desk.now();
      const h = await invoke('lan_clock_ms', {});
      const r = typeof h === 'number' ? reading(p0, h, h, desk.now()) : null;
      if (!r) continue;
      clockReadings.push(r);
      if (clockReadings.length > CLOCK_KEEP) clockReadings.splice(clockReadings.indexOf(worstReading()), 1);
    }
  } catch (err) {
    warn(TAG, '读取主机时钟失败，过门时刻按原值使用:', errorText(err));
  }
  const best = bestReading(clockReadings, desk.now(), 0);
  if (best) hostClock.offset = -best.offset;
  return hostClock.offset;
}

/** The kept reading with the longest trip (the first to go when the list is full). */
function worstReading() {
  return clockReadings.reduce((a, b) => (b.trip > a.trip ? b : a));
}

// ---- reports ---------------------------------------------------------------

/**
 * A gate report ("judge://gate"): checked, given to the engine, answered.
 * @param {any} report
 * @returns {Answer}
 */
export function handleGate(report) {
  const key = AnswerCache.key(report.clientId, report.seq);
  const cached = judges.cache.get(key);
  if (cached) return cached;
  const at = fromHostClock(report.at) ?? null;
  const i = Number(report.lane) - 1;
  const checked = checkGate({ ...report, at }, { owner: judgeOwner(i), mirroring: isMirroring(), now: desk.now() });
  /** @type {Answer} */
  let answer;
  if ('refused' in checked) {
    answer = checked.refused;
  } else {
    const { outcome, view, refusal } = judgeGate(checked.lane, checked.at, checked.kind);
    answer = gateAnswer(outcome, view, checked.kind, laneTitle(checked.lane));
    // A pass dropped by the minimum-lap guard keeps the plain code, with the reason.
    if (refusal && !answer.ok) answer = { ...answer, message: refusal };
  }
  judges.cache.put(key, answer);
  return answer;
}

/**
 * A lap event of a lane a judge times itself ("judge://event").
 * @param {any} ev
 * @returns {Answer}
 */
export function handleHostedEvent(ev) {
  const key = AnswerCache.key(ev.clientId, ev.seq);
  const cached = judges.cache.get(key);
  if (cached) return cached;
  const i = Number(ev.lane) - 1;
  const now = desk.now();
  // Members of a shape the desk cannot use count as missing, so one bad
  // report never holds the lane's lap count or mode.
  const decided = hostedRecord(reportedMembers(ev), {
    owner: judgeOwner(i), prev: hostedTiming(i), lapCount: desk.engine.lapCount, mode: desk.engine.mode, now,
  });
  /** @type {Answer} */
  let answer;
  if ('refused' in decided) {
    answer = decided.refused;
  } else {
    storeHostedTiming(i, decided.record, now);
    const view = laneView(i, now);
    drawLane(i, view);
    drawRaceState();
    hooks.raceFlow.recordLaneState(i, view, desk.laneNames[i]);
    hooks.calls.lapAccepted(i, ev.kind, view);
    hooks.terminals.pushRaceState();
    hooks.raceFlow.autoAdvanceCheck(laneViews(now));
    answer = { ok: true, applied: ev.kind, snapshot: snapshotOf(view) };
  }
  judges.cache.put(key, answer);
  return answer;
}

/** A timing report ("judge://timing"): stored and redrawn, never answered. @param {any} report */
export function handleTiming(report) {
  const now = desk.now();
  const records = timingRecords(report.lanes, {
    laneCount: LANE_COUNT, owner: judgeOwner, prev: hostedTiming, now,
  });
  let redrawn = false;
  for (const { index, record } of records) {
    if (storeHostedTiming(index, record, now).changed) {
      drawLane(index);
      redrawn = true;
    }
  }
  if (redrawn) drawRaceState();
}

/**
 * Handles a report and sends its acknowledgement; a failure is logged and
 * nothing is sent.
 * @param {any} report @param {(r: any) => Answer} handle @param {string} failure
 */
async function answer(report, handle, failure) {
  let a;
  try {
    a = handle(report);
  } catch (err) {
    warn(TAG, failure, errorText(err));
    return;
  }
  await sendToJudge(report.clientId, ackMessage(report, a));
}

// ---- judge list ------------------------------------------------------------

/**
 * Rebuilds the lane owners from the judge list and redraws what depends on
 * them. `given` is the dialog's list after a grant (nothing is read then).
 * @param {JudgeInfo[]} [given]
 */
export async function refreshJudges(given) {
  const list = given ?? (await listJudges());
  judges.list = Array.isArray(list) ? list : [];
  judges.occupied = new Set([...ownersOf(judges.list).keys(), ...pcHandedLanes()].map((i) => i + 1));
  setJudgeOwners(ownersOf(judges.list));
  for (const fn of judges.listeners) fn();
  if (judgeOwnedLanes().length > 0) await pushConfig();
}

/** The configuration every judge that holds a lane receives. */
export async function pushConfig() {
  if (judgeOwnedLanes().length === 0) return;
  const [settings, list] = await Promise.all([readSettings(), listJudges()]);
  const ctx = judges.contextLine();
  const message = {
    type: 'judge-config', mode: desk.engine.mode, lapCount: desk.engine.lapCount, minConfidence: settings.minConfidence,
    laneNames: Array.from({ length: LANE_COUNT }, (_, i) => laneTitle(i)),
    eventText: String(ctx.text ?? '').trim(), official: Boolean(ctx.official),
  };
  for (const j of Array.isArray(list) ? list : []) {
    if (j.ready && j.lanes && j.lanes.length > 0) void sendToJudge(j.clientId, message);
  }
}

let subscribed = false;

/**
 * Once at start: the clock offset and its timer, the host events, one list
 * refresh, and the judge hooks of the timing screen.
 * @param {{ contextLine?: () => { text: string, official: boolean } }} [opts]
 */
export function startJudges(opts = {}) {
  if (opts.contextLine) judges.contextLine = opts.contextLine;
  hooks.judges.sendToJudge = (id, m) => void sendToJudge(id, m);
  hooks.judges.sendToAllJudges = sendToAllJudges;
  hooks.judges.pushConfig = () => void pushConfig();
  if (subscribed) return;
  subscribed = true;
  void measureClock();
  setTimeout(() => void measureClock(), CLOCK_SETTLED_MS);
  setInterval(() => void measureClock(), CLOCK_REFRESH_MS);
  listen('judge://gate', (p) => void answer(p, handleGate, '处理过门事件失败:'));
  listen('judge://event', (p) => void answer(p, handleHostedEvent, '处理托管事件失败:'));
  listen('judge://timing', (p) => handleTiming(p));
  listen('lan://judges', () => void refreshJudges().then(() => { for (const fn of onHostList) fn(); }));
  listen('lan://judge-rejected', (p) => showNotice(`判定器接入被拒绝：${p.message}`));
  listen('lan://judge-offline', (p) => showNotice(`判定器「${p.name}」断线，授权保留 ${p.graceSeconds} 秒等待重连`));
  listen('lan://judge-grace-refused', (p) => showNotice(graceRefusedText(p)));
  void refreshJudges();
}

/** Listeners of "lan://judges" only (not of refreshes after a grant). @type {(() => void)[]} */
export const onHostList = [];
