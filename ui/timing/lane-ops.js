// @ts-check
// The lane operations: what every trigger source ends in. Desk keys, the
// panels' buttons and the menus call them; so do the phone terminals, the PC
// terminals, the judges and the mirror link, each naming itself as `source`.
// Desk-side sources ('key', 'button', 'menu') are refused on lanes that a
// judge or a PC terminal owns; the remote ones are the owners' own requests.
import { hooks } from './hooks.js';
import {
  desk, LANE_COUNT, laneView, hasJudgeOwners, judgeTimes, laneTitle, STATUS_TEXT, isHandedHere, mirrorLookOn,
} from './state.js';
import {
  showNotice, refresh, drawLane, drawRaceState, drawLapControls, drawModeControls, drawHints, flash, celebrateFinish,
} from './lanes-view.js';
import { runCountdown, cancelCountdown } from './countdown.js';
import { tooSoon, guardNotice } from './lap-guard.js';
import { judgeOwner, judgeOwnedLanes, hostedTiming, pcTerminalOf, dropHostedTiming } from './lane-owners.js';
import { confirmDialog } from '../core/confirm.js';
import { isLaneIndex, isLaneNumber } from '../core/lanes.js';
import { journaled, onGrid } from './journal.js';

/** @typedef {import('./engine.js').LaneSnapshot} LaneSnapshot */
/** @typedef {import('./engine.js').GateOutcome} GateOutcome */
/**
 * Who asks for an operation: the desk's keys, its buttons or menus, or one of
 * the remote sources.
 * @typedef {'key' | 'button' | 'menu' | 'phone' | 'pc' | 'judge' | 'mirror'} TriggerSource
 */

/** @param {TriggerSource} source */
const fromDesk = (source) => source === 'key' || source === 'button' || source === 'menu';
/** @param {number} i */
const validLane = isLaneIndex;
const name = laneTitle;

// The last time given to each lane (a shared start counts for all of them).
const lastDeskStamp = new Array(LANE_COUNT).fill(0);
/**
 * The time a trigger is given to the engine: the input event's own time stamp
 * when it is plausible (same clock, not in the future, not more than 2 s old),
 * never earlier than the previous one of its lane — or of any lane for a
 * shared start (`lane` undefined). A trigger may be earlier than one already
 * taken on another lane: a phone's press the network held back keeps the
 * instant it was tapped.
 * @param {number} [stamp] @param {number} [lane]
 */
function deskTime(stamp, lane) {
  const now = desk.now();
  let t = typeof stamp === 'number' && Number.isFinite(stamp) && stamp > 0 && stamp <= now && now - stamp < 2000 ? stamp : now;
  const floor = lane === undefined ? Math.max(...lastDeskStamp) : lastDeskStamp[lane] ?? 0;
  if (t < floor) t = Math.min(floor, now);
  t = onGrid(t);
  if (lane === undefined) lastDeskStamp.fill(t);
  else if (validLane(lane)) lastDeskStamp[lane] = t;
  return t;
}

/**
 * The minimum-lap guard for a pass at `at` on lane `i`: the notice text when
 * the pass is dropped, null when it counts. Only a lane that is timing has a
 * previous pass to measure from.
 * @param {number} i
 * @param {number} at
 * @returns {string | null}
 */
function guardRefusal(i, at) {
  const status = desk.engine.snapshot(i, at).status;
  if (status !== 'running' && status !== 'waiting') return null;
  const min = desk.minLapSeconds();
  const gap = tooSoon(desk.engine.lastPassAt(i), at, min);
  return gap === null ? null : guardNotice(name(i), gap, min);
}

/**
 * After an accepted trigger: terminals first (the push goes out before the
 * desk's own drawing and the store, so phones see the lap without waiting
 * for them), then flash, redraw, store.
 */
function afterGate(i, before, outcome, drawLater = false) {
  const snap = desk.engine.snapshot(i, desk.now());
  if (before !== 'running' && snap.status === 'running') hooks.terminals.clearReferenceResults(i);
  hooks.terminals.pushRaceState();
  if (drawLater) {
    drawSoon(i, outcome === 'finished');
  } else {
    flash(i);
    if (outcome === 'finished') celebrateFinish(i);
    drawLapControls();
    drawLane(i);
    drawRaceState();
  }
  hooks.raceFlow.recordLaneState(i, snap, desk.laneNames[i]);
  hooks.calls.lapAccepted(i, outcome, snap);
}

/**
 * Lanes to draw at the next frame. Judges may report hundreds of passes a
 * second; each lane is flashed and drawn once per frame however many passes
 * it had, so the web view's one thread stays free to answer them.
 * @type {Map<number, boolean>} lane → whether it finished
 */
const pendingDraws = new Map();
let drawScheduled = false;
/** @param {number} i @param {boolean} finished */
function drawSoon(i, finished) {
  pendingDraws.set(i, Boolean(pendingDraws.get(i)) || finished);
  if (drawScheduled) return;
  drawScheduled = true;
  let done = false;
  const draw = () => {
    if (done) return;
    done = true;
    drawScheduled = false;
    const lanes = [...pendingDraws];
    pendingDraws.clear();
    for (const [lane, finished] of lanes) {
      flash(lane);
      if (finished) celebrateFinish(lane);
      drawLane(lane);
    }
    drawLapControls();
    drawRaceState();
  };
  requestAnimationFrame(draw);
  setTimeout(draw, 100);  // a hidden window gets no frames
}

/**
 * A gate on lane `i` (0-based). While this desk mirrors another, a handed
 * lane's gate is forwarded there instead.
 * @param {number} i
 * @param {TriggerSource} source
 * @param {number} [stamp] the input event's time stamp, when there is one
 * @returns {GateOutcome}
 */
export function gate(i, source, stamp) {
  if (desk.countdownRunning) return 'ignored';
  // Under the mirror look the local engine is left alone, whoever asks.
  if (mirrorLookOn()) {
    if (isHandedHere(i)) hooks.mirror.forward('press', i + 1);
    return 'ignored';
  }
  if (fromDesk(source)) {
    const judge = judgeOwner(i);
    if (judge) {
      showNotice(`${name(i)} 由判定器「${judge.name}」接管，本机不能按过门键`);
      return 'ignored';
    }
    if (pcTerminalOf(i) !== undefined) {
      showNotice(`${name(i)} 已由 PC 终端「${pcTerminalOf(i)}」接管，本机不能记圈（可统一发车或重置）`);
      return 'ignored';
    }
  }
  if (!validLane(i)) return 'ignored';
  const at = deskTime(stamp, i);
  const refusal = guardRefusal(i, at);
  if (refusal) {
    showNotice(refusal);
    return 'ignored';
  }
  const before = desk.engine.snapshot(i).status;
  const outcome = desk.engine.pressGate(i, at, 'both');
  if (outcome === 'ignored') {
    const state = STATUS_TEXT[desk.engine.snapshot(i).status];
    showNotice(`${name(i)} ${state}，本次触发被忽略`);
    return outcome;
  }
  journaled({ op: 'gate', lane: i, at, gate: 'both' }, () => afterGate(i, before, outcome));
  return outcome;
}

/**
 * A judge's gate event already checked by the judges subsystem; the lane is
 * drawn at the next frame.
 * @param {number} i 0-based lane
 * @param {number} at time on the desk's clock
 * @param {'both' | 'start' | 'finish'} kind
 * @returns {{ outcome: GateOutcome, view: LaneSnapshot, refusal?: string }}
 */
export function judgeGate(i, at, kind) {
  at = onGrid(at);
  const refusal = guardRefusal(i, at);
  if (refusal) {
    showNotice(refusal);
    return { outcome: 'ignored', view: laneView(i), refusal };
  }
  const before = desk.engine.snapshot(i).status;
  const outcome = desk.engine.pressGate(i, at, kind);
  if (outcome !== 'ignored') journaled({ op: 'gate', lane: i, at, gate: kind }, () => afterGate(i, before, outcome, true));
  return { outcome, view: laneView(i) };
}

/**
 * Stops lane `i` (DNF). A lane a judge times itself is stopped by telling the
 * judge; a mirroring desk forwards a handed lane's stop.
 * @param {number} i 0-based lane
 * @param {TriggerSource} source
 * @param {number} [stamp]
 * @returns {boolean} whether this desk stopped the lane
 */
export function stopLane(i, source, stamp) {
  if (mirrorLookOn()) {
    if (isHandedHere(i)) hooks.mirror.forward('abort', i + 1);
    return false;
  }
  const judge = judgeOwner(i);
  if (judge && judge.timing === 'delegate') {
    hooks.judges.sendToJudge(judge.clientId, { type: 'judge-command', action: 'abort', lane: i + 1 });
    showNotice(`${name(i)} 已通知判定器「${judge.name}」终止（等待回传）`);
    return false;
  }
  if (fromDesk(source) && pcTerminalOf(i) !== undefined) {
    showNotice(`${name(i)} 已由 PC 终端「${pcTerminalOf(i)}」接管，本机不能终止`);
    return false;
  }
  const at = deskTime(stamp, i);
  if (!desk.engine.abortLane(i, at)) {
    showNotice(`${name(i)} 当前不在计时，无需终止`);
    return false;
  }
  journaled({ op: 'abort', lane: i, at }, () => {
    flash(i);
    drawLane(i);
    drawRaceState();
    showNotice(`${name(i)} 意外终止（DNF），保留已完成圈；按 Z 可撤销`);
    hooks.raceFlow.recordLaneState(i, desk.engine.snapshot(i), desk.laneNames[i]);
  });
  return true;
}

/**
 * Undoes the last gate event of the race (of whichever lane had it).
 * @param {TriggerSource} source
 * @returns {number | null} the lane undone
 */
export function undo(source) {
  if (desk.countdownRunning || mirrorLookOn()) return null;
  const next = desk.engine.nextUndoLane();
  if (fromDesk(source) && next !== null && pcTerminalOf(next) !== undefined) {
    showNotice(`${name(next)} 已由 PC 终端「${pcTerminalOf(next)}」接管，本机不能撤销该赛道`);
    return null;
  }
  const lane = desk.engine.undo();
  if (lane === null) {
    showNotice('没有可撤销的过门记录');
    return null;
  }
  journaled({ op: 'undo' }, () => {
    showNotice(`已撤销「${name(lane)}」的最后一手`);
    flash(lane);
    refresh();
    hooks.raceFlow.laneUndone(lane);
  });
  return lane;
}

/**
 * "全部重置": cancels a running countdown, or resets every lane (and the
 * judges that time lanes themselves).
 * @param {TriggerSource} source
 */
export function resetAll(source) {
  if (mirrorLookOn()) return;
  if (desk.countdownRunning) {
    cancelCountdown();
    showNotice('已取消发车倒计时');
    return;
  }
  const judgeTimed = judgeOwnedLanes().some((l) => judgeTimes(l));
  if (!desk.engine.hasStarted() && !judgeTimed && !desk.startSignal) {
    showNotice('当前没有成绩可重置');
    return;
  }
  // A stray Backspace must not wipe a heat in the air: the desk asks first.
  const running = runningLaneNames();
  if (fromDesk(source) && running.length > 0) {
    void confirmDialog({
      title: '全部重置',
      message: `${running.join('、')} 正在计时，重置将清除本组全部赛道的计时。确定重置吗？`,
      confirmLabel: '全部重置',
      danger: true,
    }).then((yes) => { if (yes) clearAll(); else showNotice('已取消全部重置'); });
    return;
  }
  clearAll();
}

/** Names of the lanes timing now (on this desk or on a judge that times itself). */
export function runningLaneNames() {
  const out = [];
  for (let i = 0; i < LANE_COUNT; i++) {
    const status = laneView(i).status;
    if (status === 'running' || status === 'waiting') out.push(name(i));
  }
  return out;
}

function clearAll() {
  emptyLanes(() => {
    showNotice('已重置全部赛道');
    hooks.raceFlow.allLanesReset();
  });
}

/** Every lane back to idle (on the judges that time lanes too); `then` follows the redraw. @param {() => void} then */
function emptyLanes(then) {
  const judgeTimed = judgeOwnedLanes().some((l) => judgeTimes(l));
  desk.startSignal = false;
  if (judgeTimed) {
    hooks.judges.sendToAllJudges({ type: 'judge-command', action: 'reset-all' });
    dropHostedTiming();
  }
  desk.engine.resetAll();
  lastDeskStamp.fill(0);
  journaled({ op: 'reset-all' }, () => {
    refresh();
    for (let i = 0; i < LANE_COUNT; i++) hooks.terminals.clearReferenceResults(i);
    then();
  });
}

/**
 * Moving on to the next heat once every result of the finished one is
 * stored: the lanes are emptied for the next pilots without a notice of
 * their own (the advance words it) and without touching the stored runs.
 * Refused while any lane times, while the countdown runs or while this desk
 * mirrors another: the lanes then stay as they are. Answers whether the
 * lanes are empty now.
 */
export function clearHeatLanes() {
  if (mirrorLookOn() || desk.countdownRunning || runningLaneNames().length > 0) return false;
  const judgeTimed = judgeOwnedLanes().some((l) => judgeTimes(l));
  if (desk.engine.hasStarted() || judgeTimed || desk.startSignal) emptyLanes(() => {});
  return true;
}

/**
 * Resets one lane (0-based); a lane a judge times itself is reset there too.
 * @param {number} i
 * @param {TriggerSource} source
 */
export function resetLane(i, source) {
  if (mirrorLookOn() || !validLane(i)) return;
  const judge = judgeOwner(i);
  if (judge && judge.timing === 'delegate') {
    const rec = hostedTiming(i);
    if (!rec || rec.status === 'idle') {
      showNotice(`${name(i)} 尚未发车`);
      return;
    }
    hooks.judges.sendToJudge(judge.clientId, { type: 'judge-command', action: 'reset', lane: i + 1 });
    dropHostedTiming(i);
    hooks.terminals.clearReferenceResults(i);
    hooks.raceFlow.laneReset(i);
    drawLane(i);
    drawRaceState();
    showNotice(`已重置 ${name(i)}（已通知判定器）`);
    return;
  }
  if (desk.engine.snapshot(i).status === 'idle') {
    showNotice(`${name(i)} 尚未发车`);
    return;
  }
  desk.engine.resetLane(i);
  journaled({ op: 'reset-lane', lane: i }, () => {
    drawLapControls();
    drawModeControls();
    drawLane(i);
    drawRaceState();
    showNotice(`已重置 ${name(i)}`);
    hooks.terminals.clearReferenceResults(i);
    hooks.raceFlow.laneReset(i);
  });
}

/** @param {'start' | 'signal'} kind */
function showStartNotice(kind) {
  let answer;
  try {
    answer = hooks.raceFlow.startNotice({ kind, laneCount: desk.engine.laneCount });
  } catch (err) {
    console.warn('[计时] 发车提示失败:', err);
    return;
  }
  Promise.resolve(answer).then((text) => { if (text) showNotice(text); }, (err) => console.warn('[计时] 发车提示失败:', err));
}

/** Starts all lanes at one instant (`startRequest` decides when). @param {number} [at] */
function startAll(at) {
  if (hasJudgeOwners()) {
    showNotice('有赛道已由判定器接管，统一发车已停用；请让各赛道按自己的过门事件发车');
    return false;
  }
  const t = deskTime(at);
  if (!desk.engine.startAll(t)) {
    showNotice('比赛已开始，需先按 ⌫ 全部重置才能重新同时开始');
    return false;
  }
  journaled({ op: 'start', at: t }, () => {
    for (let i = 0; i < LANE_COUNT; i++) flash(i);
    refresh();
    for (let i = 0; i < LANE_COUNT; i++) hooks.terminals.clearReferenceResults(i);
    showStartNotice('start');
  });
  return true;
}

/** The countdown ended while judges own lanes: only the signal is given. */
function giveStartSignal() {
  desk.startSignal = true;
  for (let i = 0; i < LANE_COUNT; i++) hooks.terminals.clearReferenceResults(i);
  refresh();
  showStartNotice('signal');
}

/**
 * "同时开始" (Enter, the start button, the menu): all lanes at once, after the
 * countdown when it is on; with judges holding lanes the countdown gives only
 * the start signal.
 * @param {TriggerSource} source
 * @param {number} [stamp] the input event's time, used when the lanes start at once
 */
export function startRequest(source, stamp) {
  if (desk.countdownRunning || mirrorLookOn()) return;
  const judges = hasJudgeOwners();
  const cd = desk.countdown();
  if (judges && !cd.enabled) {
    showNotice('有赛道已由判定器接管且未启用发车倒计时；请先到「设置 → 系统设置」启用倒计时，或让各赛道按自己的过门事件发车');
    return;
  }
  if (desk.startSignal) {
    showNotice('发车信号已发出，等待判定器或终端过门触发计时；如需重新发令请先「全部重置」');
    return;
  }
  // Refused before any countdown: no beeps for a start that cannot happen.
  if (!judges && desk.engine.hasStarted()) {
    showNotice('比赛已开始，需先按 ⌫ 全部重置才能重新同时开始');
    return;
  }
  if (cd.enabled) {
    runCountdown(cd.seconds, () => {
      // The start instant is the end of the countdown, not the request.
      if (hasJudgeOwners()) giveStartSignal();
      else startAll();
      drawRaceState();
    });
    return;
  }
  startAll(stamp);
}

/**
 * A lane terminal's request on a 1-based lane; out-of-range lanes are dropped.
 * @param {number} laneNumber 1-based
 * @param {'gate' | 'abort' | 'reset' | 'undo'} kind
 * @param {TriggerSource} [source]
 * @param {number} [stamp] the request's arrival at the host, on the desk's clock
 */
export function laneTerminalRequest(laneNumber, kind, source = 'phone', stamp) {
  if (!isLaneNumber(laneNumber)) return;
  const i = laneNumber - 1;
  if (kind === 'gate') gate(i, source, stamp);
  else if (kind === 'abort') stopLane(i, source, stamp);
  else if (kind === 'reset') resetLane(i, source);
  else undo(source);
}

/**
 * The screen's side of a change of lane owners (lane-owners.js has already
 * dropped stale records and set the judge lock): hints, menus, the system
 * settings hint and the whole screen. The mirror link draws its own look.
 * @param {import('./lane-owners.js').OwnersChange} what
 */
export function ownersChanged(what) {
  if (what === 'mirror') return;
  drawHints();
  refresh();
}
