// @ts-check
// The timing screen: lane panels, race state, notice line, and the operations
// that every trigger source (keys, buttons, terminals, judges) ends in.
import { hooks } from './hooks.js';
import * as settings from './settings.js';
import { el, byId, setText, setTitle, setFlag, setDisabled, setHidden, pieces, replayClass } from './dom.js';
import { timeText, EMPTY_TIME } from './format.js';
import { defaultLaneName, LANE_NAME_MAX } from './settings-doc.js';
import {
  screen, LANE_COUNT, LANE_ACCENTS, laneView, laneViews, raceStarted, isOfficial, hasJudgeOwners, judgeTimes,
  laneTitle, subLine, laneTooltip, statusText, gateLabel, clockParts, lapRows, raceStateLine, startControl,
  lapControl, modeControl, hints, piecesText, STATUS_TEXT, isHandedHere, lapCountShown,
} from './state.js';

export { screen };

/** @typedef {import('./engine.js').LaneSnapshot} LaneSnapshot */

/**
 * Lane chips of the terminal service, per lane: T terminals, of which A
 * authorized and W waiting; n reference results.
 */
export const laneChips = Array.from({ length: LANE_COUNT }, () => ({ terminals: 0, authorized: 0, waiting: 0, results: 0 }));

/** Listeners run after every race-state redraw (menus redraw their enabling there). */
const afterRaceState = [];
export function onRaceStateDrawn(fn) { afterRaceState.push(fn); }
/** Listeners run after the hints change (the system settings dialog redraws its hint). */
const afterHints = [];
export function onHintsChanged(fn) { afterHints.push(fn); }
/** The countdown cancel, installed by the countdown module. */
let cancelCountdown = () => false;
export function setCountdownCanceller(fn) { cancelCountdown = fn; }

/** @type {any[]} */
let panels = [];
let renameLane = -1;

// ---- notice line --------------------------------------------------------

let noticeTimer = 0;
/** Shows a short message on the notice line; it returns to "就绪" 2.4 s after the latest one. */
export function showNotice(text) {
  const n = byId('notice');
  if (!n) return;
  n.textContent = text;
  n.title = text;
  n.classList.add('active');
  clearTimeout(noticeTimer);
  noticeTimer = setTimeout(() => {
    n.textContent = '就绪';
    n.title = '';
    n.classList.remove('active');
  }, 2400);
}

// ---- building -----------------------------------------------------------

function buildPanel(i) {
  const accent = LANE_ACCENTS[i];
  const p = {};
  p.badge = el('span', { className: 'lane-badge', text: String(i + 1), title: `赛道编号：${i + 1}` });
  p.name = el('button', { className: 'lane-name', type: 'button', title: '点击绑定选手；未选赛项时可直接改名' });
  p.sub = el('div', { className: 'lane-sub' });
  p.titles = el('div', { className: 'lane-titles' }, [p.name, p.sub]);
  p.status = el('span', { className: 'lane-status', text: '待发车' });
  p.status.__text = '待发车';
  p.qr = el('button', { className: 'icon-btn lane-qr', type: 'button', title: '手机终端：扫码连接本赛道', 'aria-label': '手机终端' });
  p.qr.innerHTML = '<svg viewBox="0 0 24 24" width="18" height="18"><path fill="currentColor" d="M3 3h8v8H3V3zm2 2v4h4V5H5zm8-2h8v8h-8V3zm2 2v4h4V5h-4zM3 13h8v8H3v-8zm2 2v4h4v-4H5zm9-2h2v2h-2v-2zm4 0h3v2h-3v-2zm-4 4h2v4h-2v-4zm3 1h4v3h-2v-1h-2v-2z"/></svg>';
  p.reset = el('button', { className: 'icon-btn lane-reset', type: 'button', text: '⟲', title: '只重置本赛道' });
  p.head = el('header', { className: 'lane-head' }, [p.badge, p.titles, p.status, p.qr, p.reset]);
  p.clockMain = el('span', { className: 'clock-main', text: '0:00' });
  p.clockMs = el('span', { className: 'clock-ms', text: '.000' });
  p.clock = el('div', { className: 'clock' }, [p.clockMain, p.clockMs]);
  p.bestTime = el('span', { className: 'best-time', text: EMPTY_TIME });
  p.best = el('div', { className: 'best' }, [el('span', { className: 'best-label', text: '★ 最快单圈' }), p.bestTime]);
  p.clockCol = el('div', { className: 'clock-col' }, [p.clock, p.best]);
  p.rows = [];
  const list = el('ol', { className: 'laps' });
  for (let r = 0; r < lapCountShown(); r++) {
    const row = { time: el('span', { className: 'lap-time', text: EMPTY_TIME }), delta: el('span', { className: 'lap-delta' }) };
    row.root = el('li', { className: 'lap' }, [el('span', { className: 'lap-label', text: `L${r + 1}` }), row.time, row.delta]);
    p.rows.push(row);
    list.append(row.root);
  }
  p.laps = list;
  p.gate = el('button', { className: 'gate-btn', type: 'button' });
  p.stop = el('button', {
    className: 'stop-btn', type: 'button', text: '意外终止',
    title: '该赛道未能跑完圈数时终止（DNF），保留已完成圈成绩，可按 Z 撤销',
  });
  p.chipTerm = el('button', { className: 'chip lane-chip', type: 'button', hidden: true });
  p.chipResults = el('button', { className: 'chip lane-chip results', type: 'button', hidden: true });
  p.totalTime = el('b', { text: '0:00.000' });
  p.total = el('span', { className: 'total' }, ['总计时 ', p.totalTime]);
  p.foot = el('footer', { className: 'lane-foot' }, [p.gate, p.stop, el('span', { className: 'lane-chips' }, [p.chipTerm, p.chipResults]), p.total]);
  p.root = el('article', { className: 'lane', dataset: { lane: String(i) }, style: `--accent:${accent}` }, [
    p.head,
    el('div', { className: 'lane-body' }, [p.clockCol, p.laps]),
    p.foot,
  ]);

  p.name.addEventListener('click', () => laneTitleClick(i));
  p.reset.addEventListener('click', () => resetLane(i));
  p.qr.addEventListener('click', () => hooks.terminals.openTerminalDialog(i, laneTitle(i)));
  p.chipTerm.addEventListener('click', () => hooks.terminals.openTerminalDialog(i, laneTitle(i)));
  p.chipResults.addEventListener('click', () => hooks.terminals.openResultsDialog(i, laneTitle(i)));
  // Stamped with the click's own time, not the moment the handler runs.
  p.gate.addEventListener('click', (e) => gate(i, e.timeStamp));
  p.stop.addEventListener('click', (e) => stopLane(i, e.timeStamp));
  return p;
}

/** Discards the lane panels and builds new ones with as many lap rows as the target, then refreshes. */
export function rebuildLanes() {
  const host = byId('lanes');
  renameLane = -1;
  panels = [];
  host.replaceChildren();
  for (let i = 0; i < LANE_COUNT; i++) {
    const p = buildPanel(i);
    panels.push(p);
    host.append(p.root);
  }
  host.classList.toggle('many-laps', lapCountShown() > 6);
  refresh();
}

// ---- drawing ------------------------------------------------------------

/** @param {number} i @param {LaneSnapshot} [v] */
export function drawLane(i, v = laneView(i)) {
  const p = panels[i];
  if (!p) return;
  const mirror = screen.mirror;
  const judge = mirror ? undefined : screen.judgeLanes.get(i);
  const pc = !mirror && screen.pcLanes.has(i);
  const handed = isHandedHere(i);
  const root = p.root;
  setFlag(root, 'is-running', v.status === 'running');
  setFlag(root, 'is-waiting', v.status === 'waiting');
  setFlag(root, 'is-finished', v.status === 'finished');
  setFlag(root, 'is-aborted', v.status === 'aborted');
  setFlag(root, 'is-pc', pc || handed);
  setFlag(root, 'is-judge', Boolean(judge));
  setFlag(root, 'is-mirror', Boolean(mirror));

  const { head, tail } = clockParts(v);
  setText(p.clockMain, head);
  setText(p.clockMs, tail);
  setText(p.status, statusText(v));

  if (renameLane !== i) setText(p.name, laneTitle(i));
  setText(p.sub, subLine(i));
  setTitle(p.root, laneTooltip(i));

  setText(p.gate, gateLabel(i, v));
  setFlag(p.gate, 'finish-gate', v.mode === 'split-gate' && v.status === 'running');
  const gateOff = v.status === 'finished' || v.status === 'aborted' || (pc && !mirror) || Boolean(judge);
  setDisabled(p.gate, gateOff);
  setTitle(p.gate, judge ? '该赛道由判定器接管，本机不能按过门键' : '');
  setDisabled(p.stop, !((v.status === 'running' || v.status === 'waiting') && !pc));
  setHidden(p.gate, Boolean(mirror) && !handed);
  setHidden(p.stop, Boolean(mirror) && !handed);
  setHidden(p.reset, Boolean(mirror));
  setHidden(p.qr, Boolean(mirror));
  setFlag(p.name, 'static', Boolean(mirror));

  const rows = lapRows(v);
  for (let r = 0; r < p.rows.length; r++) {
    const row = p.rows[r];
    const m = rows[r];
    if (!m) continue;
    setFlag(row.root, 'filled', m.filled);
    setFlag(row.root, 'best', m.best);
    setFlag(row.root, 'current', m.current);
    setFlag(row.root, 'dnf', m.dnf);
    setText(row.time, m.time);
    setText(row.delta, m.delta);
  }
  // Keep the row being run in sight when the list scrolls (long races).
  const focusRow = v.status === 'running' || v.status === 'aborted' ? v.laps.length : -1;
  if (focusRow !== p.focusRow) {
    p.focusRow = focusRow;
    const row = p.rows[focusRow];
    if (row && p.laps.scrollHeight > p.laps.clientHeight) {
      const top = row.root.offsetTop;
      if (top < p.laps.scrollTop || top + row.root.offsetHeight > p.laps.scrollTop + p.laps.clientHeight) {
        p.laps.scrollTop = Math.max(0, top - p.laps.clientHeight / 2);
      }
    }
  }
  setText(p.bestTime, v.bestLapMs === null ? EMPTY_TIME : timeText(v.bestLapMs));
  setFlag(p.best, 'large', (v.status === 'finished' || v.status === 'aborted') && v.bestLapMs !== null);
  setText(p.totalTime, timeText(v.totalMs));
  setFlag(p.total, 'set', v.totalMs > 0);
  drawChips(i);
}

function drawChips(i) {
  const p = panels[i];
  const c = laneChips[i];
  setFlag(p.qr, 'live', c.authorized > 0);
  setFlag(p.qr, 'requesting', c.waiting > 0);
  setTitle(p.qr, c.waiting > 0 ? `手机终端：${c.waiting} 台等待授权，点击处理`
    : c.authorized > 0 ? `手机终端：${c.authorized} 台已授权，点击查看二维码与授权` : '手机终端：扫码连接本赛道');
  setHidden(p.chipTerm, c.terminals === 0 || Boolean(screen.mirror));
  setText(p.chipTerm, `终端 ${c.terminals}`);
  setTitle(p.chipTerm, c.waiting > 0 ? `手机终端 ${c.terminals} 台，其中 ${c.waiting} 台等待授权，点击处理` : `手机终端 ${c.terminals} 台，点击查看二维码与授权`);
  setHidden(p.chipResults, c.results === 0 || Boolean(screen.mirror));
  setText(p.chipResults, `参考成绩 ${c.results}`);
}

/** Sets the chips of a lane (terminal service) and redraws them. */
export function setLaneChips(lane, chips) {
  Object.assign(laneChips[lane], chips);
  if (panels[lane]) drawChips(lane);
}

export function drawRaceState(views = laneViews()) {
  const line = raceStateLine(views);
  const rs = byId('raceState');
  setText(rs, line.text);
  setFlag(rs, 'running', line.marks.includes('running'));
  setFlag(rs, 'done', line.marks.includes('done'));
  setFlag(rs, 'aborted', line.marks.includes('aborted'));
  const start = startControl();
  const started = raceStarted();
  const mirror = Boolean(screen.mirror);
  setDisabled(byId('startAllBtn'), start.disabled || mirror);
  setTitle(byId('startAllBtn'), start.title);
  setDisabled(byId('undoBtn'), !started || mirror);
  setDisabled(byId('resetBtn'), !started || mirror);
  setHidden(byId('topControls'), mirror);
  for (const fn of afterRaceState) fn(views);
  hooks.raceFlow.autoAdvanceCheck(views);
}

export function drawLapControls() {
  const c = lapControl();
  setText(byId('lapCount'), String(c.value));
  setDisabled(byId('lapMinus'), c.minusDisabled || Boolean(screen.mirror));
  setDisabled(byId('lapPlus'), c.plusDisabled || Boolean(screen.mirror));
  setTitle(byId('lapStepper'), c.title);
}

export function drawModeControls() {
  const c = modeControl();
  for (const b of byId('modeSwitch').querySelectorAll('button')) {
    setFlag(b, 'active', b.dataset.mode === c.mode);
    setDisabled(b, c.locked || Boolean(screen.mirror));
  }
  setTitle(byId('modeSwitch'), c.title);
}

/** Trigger and foot hints of the desk's own mode (the mirror link sets its own while mirroring). */
export function drawHints() {
  if (!screen.mirror) {
    const h = hints();
    const t = byId('triggerHint');
    t.replaceChildren(...pieces(h.trigger));
    t.title = piecesText(h.trigger);
    byId('footHint').replaceChildren(...pieces(h.foot));
  }
  for (const fn of afterHints) fn();
}

/** Redraws all lanes and then the race state. */
export function refresh() {
  const now = screen.now();
  const views = laneViews(now);
  for (let i = 0; i < LANE_COUNT; i++) drawLane(i, views[i]);
  drawLapControls();
  drawModeControls();
  drawRaceState(views);
}

/** One display frame: only running lanes are redrawn. */
export function frame(now = screen.now()) {
  for (let i = 0; i < panels.length; i++) {
    const v = laneView(i, now);
    if (v.status === 'running') drawLane(i, v);
  }
}

let frameHandle = 0;
export function startFrameLoop() {
  const tick = () => {
    frame();
    frameHandle = requestAnimationFrame(tick);
  };
  cancelAnimationFrame(frameHandle);
  frameHandle = requestAnimationFrame(tick);
}

function flash(i) {
  const p = panels[i];
  if (p) replayClass(p.root, 'flash', 480);
}

// ---- operations ---------------------------------------------------------

let lastDeskStamp = 0;
/**
 * The time a desk-side trigger is given to the engine: the input event's own
 * time stamp when it is plausible (same clock, not in the future, not more
 * than 2 s old), never earlier than the previous desk stamp.
 */
function deskTime(stamp) {
  const now = screen.now();
  let t = typeof stamp === 'number' && Number.isFinite(stamp) && stamp > 0 && stamp <= now && now - stamp < 2000 ? stamp : now;
  if (t < lastDeskStamp) t = Math.min(lastDeskStamp, now);
  lastDeskStamp = t;
  return t;
}

const name = (i) => laneTitle(i);

/** Steps 6 and 7 of a gate: after an accepted trigger. */
function afterGate(i, before, outcome) {
  const snap = screen.engine.snapshot(i, screen.now());
  if (before !== 'running' && snap.status === 'running') hooks.terminals.clearReferenceResults(i);
  flash(i);
  if (outcome === 'finished' && panels[i]) replayClass(panels[i].root, 'finish-burst', 1600);
  drawLapControls();
  drawLane(i);
  drawRaceState();
  hooks.raceFlow.recordLaneState(i, snap, screen.laneNames[i]);
  hooks.terminals.pushRaceState();
}

/** Gate on lane i (lane key, gate button, terminal "gate"). `stamp` is the input event's time. */
export function gate(i, stamp) {
  if (screen.countdownRunning) return 'ignored';
  if (screen.mirror) {
    if (isHandedHere(i)) hooks.mirror.forward('press', i + 1);
    return 'ignored';
  }
  if (!screen.remoteTrigger) {
    const judge = screen.judgeLanes.get(i);
    if (judge) {
      showNotice(`${name(i)} 由判定器「${judge.name}」接管，本机不能按过门键`);
      return 'ignored';
    }
    if (screen.pcLanes.has(i)) {
      showNotice(`${name(i)} 已由 PC 终端「${screen.pcLanes.get(i)}」接管，本机不能记圈（可统一发车或重置）`);
      return 'ignored';
    }
  }
  if (!Number.isInteger(i) || i < 0 || i >= LANE_COUNT) return 'ignored';
  const before = screen.engine.snapshot(i).status;
  const outcome = screen.engine.pressGate(i, deskTime(stamp), 'both');
  if (outcome === 'ignored') {
    const state = STATUS_TEXT[screen.engine.snapshot(i).status];
    showNotice(`${name(i)} ${state}，本次触发被忽略`);
    return outcome;
  }
  afterGate(i, before, outcome);
  return outcome;
}

/**
 * A judge's gate event already checked by the judges subsystem.
 * @param {number} i @param {number} at time on the screen's clock @param {'both' | 'start' | 'finish'} kind
 * @returns {{ outcome: import('./engine.js').GateOutcome, view: LaneSnapshot }}
 */
export function judgeGate(i, at, kind) {
  const before = screen.engine.snapshot(i).status;
  screen.remoteTrigger = true;
  let outcome;
  try {
    outcome = screen.engine.pressGate(i, at, kind);
  } finally {
    screen.remoteTrigger = false;
  }
  if (outcome !== 'ignored') afterGate(i, before, outcome);
  return { outcome, view: laneView(i) };
}

/** Stop lane i (DNF). */
export function stopLane(i, stamp) {
  if (screen.mirror) {
    if (isHandedHere(i)) hooks.mirror.forward('abort', i + 1);
    return false;
  }
  const judge = screen.judgeLanes.get(i);
  if (judge && judge.timing === 'delegate') {
    hooks.judges.sendToJudge(judge.clientId, { type: 'judge-command', action: 'abort', lane: i + 1 });
    showNotice(`${name(i)} 已通知判定器「${judge.name}」终止（等待回传）`);
    return false;
  }
  if (!screen.remoteTrigger && screen.pcLanes.has(i)) {
    showNotice(`${name(i)} 已由 PC 终端「${screen.pcLanes.get(i)}」接管，本机不能终止`);
    return false;
  }
  if (!screen.engine.abortLane(i, deskTime(stamp))) {
    showNotice(`${name(i)} 当前不在计时，无需终止`);
    return false;
  }
  flash(i);
  drawLane(i);
  drawRaceState();
  showNotice(`${name(i)} 意外终止（DNF），保留已完成圈；按 Z 可撤销`);
  hooks.raceFlow.recordLaneState(i, screen.engine.snapshot(i), screen.laneNames[i]);
  return true;
}

export function undo() {
  if (screen.countdownRunning || screen.mirror) return null;
  const next = screen.engine.nextUndoLane();
  if (!screen.remoteTrigger && next !== null && screen.pcLanes.has(next)) {
    showNotice(`${name(next)} 已由 PC 终端「${screen.pcLanes.get(next)}」接管，本机不能撤销该赛道`);
    return null;
  }
  const lane = screen.engine.undo();
  if (lane === null) {
    showNotice('没有可撤销的过门记录');
    return null;
  }
  showNotice(`已撤销「${name(lane)}」的最后一手`);
  flash(lane);
  refresh();
  hooks.raceFlow.laneUndone(lane);
  return lane;
}

export function resetAll() {
  if (screen.countdownRunning) {
    cancelCountdown();
    showNotice('已取消发车倒计时');
    return;
  }
  const judgeTimed = [...screen.judgeLanes.keys()].some((l) => judgeTimes(l));
  if (!screen.engine.hasStarted() && !judgeTimed && !screen.startSignal) {
    showNotice('当前没有成绩可重置');
    return;
  }
  screen.startSignal = false;
  if (judgeTimed) {
    hooks.judges.sendToAllJudges({ type: 'judge-command', action: 'reset-all' });
    screen.judgeTiming.clear();
  }
  screen.engine.resetAll();
  lastDeskStamp = 0;
  refresh();
  showNotice('已重置全部赛道');
  for (let i = 0; i < LANE_COUNT; i++) hooks.terminals.clearReferenceResults(i);
  hooks.raceFlow.allLanesReset();
}

export function resetLane(i) {
  if (screen.mirror || !Number.isInteger(i) || i < 0 || i >= LANE_COUNT) return;
  const judge = screen.judgeLanes.get(i);
  if (judge && judge.timing === 'delegate') {
    const rec = screen.judgeTiming.get(i);
    if (!rec || rec.status === 'idle') {
      showNotice(`${name(i)} 尚未发车`);
      return;
    }
    hooks.judges.sendToJudge(judge.clientId, { type: 'judge-command', action: 'reset', lane: i + 1 });
    screen.judgeTiming.delete(i);
    hooks.terminals.clearReferenceResults(i);
    hooks.raceFlow.laneReset(i);
    drawLane(i);
    drawRaceState();
    showNotice(`已重置 ${name(i)}（已通知判定器）`);
    return;
  }
  if (screen.engine.snapshot(i).status === 'idle') {
    showNotice(`${name(i)} 尚未发车`);
    return;
  }
  screen.engine.resetLane(i);
  drawLapControls();
  drawModeControls();
  drawLane(i);
  drawRaceState();
  showNotice(`已重置 ${name(i)}`);
  hooks.terminals.clearReferenceResults(i);
  hooks.raceFlow.laneReset(i);
}

function showStartNotice(kind) {
  let answer;
  try {
    answer = hooks.raceFlow.startNotice({ kind, laneCount: screen.engine.laneCount });
  } catch (err) {
    console.warn('[计时] 发车提示失败:', err);
    return;
  }
  Promise.resolve(answer).then((text) => { if (text) showNotice(text); }, (err) => console.warn('[计时] 发车提示失败:', err));
}

/** Start all lanes at one instant (the start request decides when). */
export function startAll(at) {
  if (hasJudgeOwners()) {
    showNotice('有赛道已由判定器接管，统一发车已停用；请让各赛道按自己的过门事件发车');
    return false;
  }
  if (!screen.engine.startAll(deskTime(at))) {
    showNotice('比赛已开始，需先按 ⌫ 全部重置才能重新同时开始');
    return false;
  }
  for (let i = 0; i < LANE_COUNT; i++) flash(i);
  refresh();
  for (let i = 0; i < LANE_COUNT; i++) hooks.terminals.clearReferenceResults(i);
  showStartNotice('start');
  return true;
}

/** The countdown ended while judges own lanes: only the signal is given. */
export function giveStartSignal() {
  screen.startSignal = true;
  for (let i = 0; i < LANE_COUNT; i++) hooks.terminals.clearReferenceResults(i);
  refresh();
  showStartNotice('signal');
}

export function changeLapCount(d) {
  if (screen.mirror) return false;
  if (isOfficial()) {
    showNotice('正式比赛的圈数由赛项设置决定，请在「赛项管理」中修改');
    return false;
  }
  if (raceStarted()) {
    showNotice('比赛已开始，圈数锁定；重置后可修改');
    return false;
  }
  const next = screen.engine.lapCount + d;
  if (next < 1 || next > 30) {
    showNotice('圈数范围 1~30');
    return false;
  }
  if (!screen.engine.setLapCount(next)) {
    showNotice('比赛已开始，圈数锁定；重置后可修改');
    return false;
  }
  settings.setLapCount(screen.engine.lapCount);
  drawLapControls();
  rebuildLanes();
  hooks.judges.pushConfig();
  return true;
}

export function setLapMode(m) {
  if (screen.mirror) return false;
  const mode = m === 'split-gate' ? 'split-gate' : 'same-gate';
  if (mode === screen.engine.mode) return false;
  if (raceStarted() || !screen.engine.setMode(mode)) {
    showNotice('比赛已开始，模式锁定；重置后可切换');
    return false;
  }
  settings.setMode(mode);
  drawModeControls();
  drawHints();
  rebuildLanes();
  hooks.judges.pushConfig();
  showNotice(mode === 'same-gate' ? '已切换：起点即终点（1~4 单键过门）' : '已切换：起点与终点分开（同一编号键交替开始 / 结束）');
  return true;
}

/** A lane terminal's request: 1-based lane and kind. */
export function laneTerminalRequest(laneNumber, kind) {
  if (!Number.isInteger(laneNumber) || laneNumber < 1 || laneNumber > 4) return;
  const i = laneNumber - 1;
  screen.remoteTrigger = true;
  try {
    if (kind === 'gate') gate(i);
    else if (kind === 'abort') stopLane(i);
    else if (kind === 'reset') resetLane(i);
    else undo();
  } finally {
    screen.remoteTrigger = false;
  }
}

// ---- lane title and inline rename --------------------------------------

function laneTitleClick(i) {
  if (screen.mirror) return;
  if (isOfficial()) hooks.raceFlow.openPilotPicker(i);
  else startRename(i);
}

/** Replaces the lane title by a text field; Enter or leaving commits, Escape cancels. */
export function startRename(i) {
  const p = panels[i];
  if (!p || screen.mirror || renameLane === i) return;
  renameLane = i;
  const input = /** @type {HTMLInputElement} */ (el('input', {
    className: 'lane-rename', type: 'text', maxlength: LANE_NAME_MAX, 'aria-label': `修改赛道 ${i + 1}名称`,
  }));
  input.value = screen.laneNames[i];
  let done = false;
  const finish = (commit) => {
    if (done) return;
    done = true;
    renameLane = -1;
    const value = input.value;
    input.replaceWith(p.name);
    p.name.__text = undefined;
    if (commit) commitRename(i, value);
    else drawLane(i);
  };
  input.addEventListener('keydown', (e) => {
    e.stopPropagation();
    if (e.key === 'Enter') { e.preventDefault(); finish(true); }
    else if (e.key === 'Escape') { e.preventDefault(); finish(false); }
  });
  input.addEventListener('keyup', (e) => e.stopPropagation());
  input.addEventListener('blur', () => finish(true));
  p.name.replaceWith(input);
  input.focus();
  input.select();
}

function commitRename(i, value) {
  const cut = [...value.trim()].slice(0, LANE_NAME_MAX).join('');
  const next = cut || defaultLaneName(i);
  if (next === screen.laneNames[i]) {
    drawLane(i);
    return;
  }
  screen.laneNames[i] = next;
  screen.laneNames = settings.setLaneNames(screen.laneNames);
  drawLane(i);
  for (const fn of afterRaceState) fn(laneViews());
  hooks.judges.pushConfig();
  showNotice(`赛道 ${i + 1} 名称已改为「${next}」`);
}

/**
 * Lane ownership by judges or PC terminals changed (the judges and PC terminal
 * subsystems update `screen.judgeLanes`, `screen.judgeTiming`, `screen.pcLanes`
 * first): judge lock, hints, menus, the system settings hint and the whole screen.
 */
export function ownershipChanged() {
  for (const lane of [...screen.judgeTiming.keys()]) if (!judgeTimes(lane)) screen.judgeTiming.delete(lane);
  screen.engine.setJudgeLock(hasJudgeOwners());
  drawHints();
  refresh();
}

/** Lane names changed elsewhere (practice mode restores the defaults): take them and redraw. */
export function reloadLaneNames() {
  screen.laneNames = settings.getLaneNames();
  refresh();
}

// ---- top bar ------------------------------------------------------------

/** Wires the top-bar controls; the start button goes through the start request. */
export function bindTopBar(startRequest) {
  byId('startAllBtn').addEventListener('click', (e) => startRequest(e.timeStamp));
  byId('undoBtn').addEventListener('click', () => undo());
  byId('resetBtn').addEventListener('click', () => resetAll());
  byId('lapMinus').addEventListener('click', () => changeLapCount(-1));
  byId('lapPlus').addEventListener('click', () => changeLapCount(1));
  for (const b of byId('modeSwitch').querySelectorAll('button')) {
    b.addEventListener('click', () => setLapMode(/** @type {HTMLElement} */ (b).dataset.mode));
  }
}
