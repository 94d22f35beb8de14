// @ts-check
// The lanes view of the timing screen: the lane panels (build, draw, chips,
// inline rename), the top-bar controls, the race state line, the hints and the
// notice line. It draws the state in `state.js`; what a press on a lane does
// is the lane operations' business, handed in by `bindLaneActions`.
import { lanePositions } from './standings.js';
import { hooks } from './hooks.js';
import { drawHeatClock } from './heat-clock.js';
import { ticker, setTick } from '../core/ticker.js';
import { el, byId, setText, setTitle, setFlag, setDisabled, setHidden, pieces, replayClass } from '../core/dom.js';
import { timeText, EMPTY_TIME } from './format.js';
import { LANE_NAME_MAX } from './settings-doc.js';
import { journalPending } from './journal.js';
import { judgeOwner, pcTerminalOf, isMirroring } from './lane-owners.js';
import {
  desk, LANE_COUNT, LANE_ACCENTS, laneView, laneViews, raceStarted, isOfficial,
  laneTitle, subLine, laneTooltip, statusText, gateLabel, clockParts, lapRows, raceStateLine, startControl,
  lapControl, modeControl, hints, piecesText, isHandedHere, lapCountShown, mirrorLookOn,
} from './state.js';

/** @typedef {import('./engine.js').LaneSnapshot} LaneSnapshot */

/**
 * What the lane panels' own controls do (installed by the wiring module).
 * `stamp` is the click's time stamp.
 * @typedef {{
 *   gate(lane: number, stamp: number): void,
 *   stop(lane: number, stamp: number): void,
 *   resetLane(lane: number): void,
 *   rename(lane: number, value: string): void,
 * }} LaneActions
 */
/** @type {LaneActions} */
let laneActions = { gate() {}, stop() {}, resetLane() {}, rename() {} };
/** @param {LaneActions} actions */
export function bindLaneActions(actions) { laneActions = actions; }

/**
 * Lane chips of the terminal service, per lane: T terminals, of which A
 * authorized and W waiting; n reference results.
 */
export const laneChips = Array.from({ length: LANE_COUNT }, () => ({ terminals: 0, authorized: 0, waiting: 0, results: 0 }));

/** Listeners run after every race-state redraw (menus redraw their enabling there). @type {((views: LaneSnapshot[]) => void)[]} */
const afterRaceState = [];
/** @param {(views: LaneSnapshot[]) => void} fn */
export function onRaceStateDrawn(fn) { afterRaceState.push(fn); }
/** Runs the race-state listeners without a redraw (a lane title changed). */
export function notifyRaceStateListeners() {
  const views = laneViews();
  for (const fn of afterRaceState) fn(views);
}
/** Listeners run after the hints change (the system settings dialog redraws its hint). @type {(() => void)[]} */
const afterHints = [];
/** @param {() => void} fn */
export function onHintsChanged(fn) { afterHints.push(fn); }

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
  noticeInDialog(text);
}

/**
 * An open modal dialog hides the notice line behind its backdrop, so the same
 * text is shown on top of the uppermost open dialog too. It stays until the
 * operator's next press in that dialog, so a refusal cannot be missed, and a
 * repeated one shows again after that press took the old one away.
 * @param {string} text
 */
function noticeInDialog(text) {
  const open = [...document.querySelectorAll('dialog[open]')];
  const top = /** @type {HTMLDialogElement | undefined} */ (open[open.length - 1]);
  for (const old of document.querySelectorAll('.dialog-notice')) if (old.parentElement !== top) old.remove();
  if (!top) return;
  let box = /** @type {HTMLElement | null} */ (top.querySelector(':scope > .dialog-notice'));
  if (!box) {
    box = el('div', { className: 'dialog-notice', role: 'status' });
    top.append(box);
    const shown = box;
    const gone = () => {
      shown.remove();
      top.removeEventListener('pointerdown', gone, true);
      top.removeEventListener('keydown', gone, true);
      top.removeEventListener('close', gone);
    };
    top.addEventListener('pointerdown', gone, true);
    top.addEventListener('keydown', gone, true);
    top.addEventListener('close', gone);
  }
  box.textContent = text;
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
  p.place = el('span', { className: 'lane-place', hidden: true, title: '本组当前名次（圈数多者在前，同圈数先完成者在前）' });
  p.head = el('header', { className: 'lane-head' }, [p.badge, p.titles, p.place, p.status, p.qr, p.reset]);
  p.clockMain = ticker('span', 'clock-main', '0:00');
  p.clockMs = ticker('span', 'clock-ms', '.000');
  p.clock = el('div', { className: 'clock' }, [p.clockMain, p.clockMs]);
  p.bestTime = el('span', { className: 'best-time', text: EMPTY_TIME });
  p.best = el('div', { className: 'best' }, [el('span', { className: 'best-label', text: '★ 最快单圈' }), p.bestTime]);
  p.clockCol = el('div', { className: 'clock-col' }, [p.clock, p.best]);
  p.rows = [];
  const list = el('ol', { className: 'laps' });
  for (let r = 0; r < lapCountShown(); r++) {
    const row = { time: ticker('span', 'lap-time', EMPTY_TIME), delta: el('span', { className: 'lap-delta' }) };
    row.root = el('li', { className: 'lap' }, [el('span', { className: 'lap-label', text: `L${r + 1}` }), row.time, row.delta]);
    p.rows.push(row);
    list.append(row.root);
  }
  p.laps = list;
  watchLapsFit(list);
  p.gate = el('button', { className: 'gate-btn', type: 'button' });
  p.stop = el('button', {
    className: 'stop-btn', type: 'button', text: '意外终止',
    title: '该赛道未能跑完圈数时终止（DNF），保留已完成圈成绩，可按 Z 撤销',
  });
  p.dns = el('button', {
    className: 'dns-btn', type: 'button', text: '记未出赛', hidden: true,
    title: '选手不在场：记为未出赛（DNS）并空出本赛道；也可按 S 再按赛道键',
  });
  p.chipTerm = el('button', { className: 'chip lane-chip', type: 'button', hidden: true });
  p.chipResults = el('button', { className: 'chip lane-chip results', type: 'button', hidden: true });
  p.totalTime = ticker('b', 'total-time', '0:00.000');
  p.total = el('span', { className: 'total' }, ['总计时 ', p.totalTime]);
  p.foot = el('footer', { className: 'lane-foot' }, [p.gate, p.stop, p.dns, el('span', { className: 'lane-chips' }, [p.chipTerm, p.chipResults]), p.total]);
  p.root = el('article', { className: 'lane', dataset: { lane: String(i) }, style: `--accent:${accent}` }, [
    p.head,
    el('div', { className: 'lane-body' }, [p.clockCol, p.laps]),
    p.foot,
  ]);

  p.name.addEventListener('click', () => laneTitleClick(i));
  p.reset.addEventListener('click', () => laneActions.resetLane(i));
  p.qr.addEventListener('click', () => hooks.terminals.openTerminalDialog(i, laneTitle(i)));
  p.chipTerm.addEventListener('click', () => hooks.terminals.openTerminalDialog(i, laneTitle(i)));
  p.chipResults.addEventListener('click', () => hooks.terminals.openResultsDialog(i, laneTitle(i)));
  // Stamped with the click's own time, not the moment the handler runs.
  p.gate.addEventListener('click', (e) => laneActions.gate(i, e.timeStamp));
  p.stop.addEventListener('click', (e) => laneActions.stop(i, e.timeStamp));
  p.dns.addEventListener('click', () => void hooks.raceFlow.markLaneDns(i, laneView(i).status === 'idle'));
  return p;
}

// A list whose scrolling follows its content (overflow 'auto') makes WebKit
// lay the whole page out again at every change inside it, so the lap list
// scrolls (with its bar shown) only while its rows do not fit, and otherwise
// clips: the same look, decided when the list's size changes.
/** @type {ResizeObserver | null} */
let lapsFit = null;
/** @param {HTMLElement} list */
function watchLapsFit(list) {
  lapsFit ??= new ResizeObserver((entries) => {
    for (const e of entries) {
      const l = /** @type {HTMLElement} */ (e.target);
      setFlag(l, 'scrolls', l.scrollHeight > l.clientHeight);
    }
  });
  lapsFit.observe(list);
}

/** Discards the lane panels and builds new ones with as many lap rows as the target, then refreshes. */
export function rebuildLanes() {
  const host = byId('lanes');
  renameLane = -1;
  panels = [];
  rowsDue.clear();
  lapsFit?.disconnect();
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
  const previous = p.shape;
  p.shape = shapeOf(v);
  rowsDue.delete(i);
  if (v.status === 'running') wakeFrames();
  const mirror = mirrorLookOn();
  const judge = mirror ? undefined : judgeOwner(i);
  const pc = !mirror && pcTerminalOf(i) !== undefined;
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
  setTick(p.clockMain, head);
  setTick(p.clockMs, tail);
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
  setHidden(p.foot.querySelector('.lane-chips'), mirror);
  setHidden(p.gate, Boolean(mirror) && !handed);
  setHidden(p.stop, Boolean(mirror) && !handed);
  setHidden(p.reset, Boolean(mirror));
  // A pilot missing from check-in: one click marks them not started.
  setHidden(p.dns, Boolean(mirror) || v.status !== 'idle' || !isOfficial() || !desk.bindings()[i] || !desk.laneRadio()[i]?.missing);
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
    setTick(row.time, m.time);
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
  // A reset lane starts again from its first row. Only a lane that changed
  // asks where its list is scrolled: the question lays the page out, and a
  // new panel is at its first row anyway.
  if (v.status === 'idle' && previous !== undefined && previous !== p.shape && p.laps.scrollTop) p.laps.scrollTop = 0;
  setText(p.bestTime, v.bestLapMs === null ? EMPTY_TIME : timeText(v.bestLapMs));
  setFlag(p.best, 'large', (v.status === 'finished' || v.status === 'aborted') && v.bestLapMs !== null);
  setTick(p.totalTime, timeText(v.totalMs));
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
  setHidden(p.chipTerm, c.terminals === 0 || mirrorLookOn());
  setText(p.chipTerm, `终端 ${c.terminals}`);
  setTitle(p.chipTerm, c.waiting > 0 ? `手机终端 ${c.terminals} 台，其中 ${c.waiting} 台等待授权，点击处理` : `手机终端 ${c.terminals} 台，点击查看二维码与授权`);
  setHidden(p.chipResults, c.results === 0 || mirrorLookOn());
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
  drawPlaces(views);
  setText(rs, line.text);
  setFlag(rs, 'running', line.marks.includes('running'));
  setFlag(rs, 'done', line.marks.includes('done'));
  setFlag(rs, 'aborted', line.marks.includes('aborted'));
  const start = startControl();
  const started = raceStarted();
  const mirror = mirrorLookOn();
  setDisabled(byId('startAllBtn'), start.disabled || mirror);
  setTitle(byId('startAllBtn'), start.title);
  setDisabled(byId('undoBtn'), !started || mirror);
  setDisabled(byId('resetBtn'), !started || mirror);
  setHidden(byId('topControls'), mirror);
  for (const fn of afterRaceState) fn(views);
  // Mirrored lanes belong to the other desk's heat, never to this desk's.
  if (!mirror) hooks.raceFlow.autoAdvanceCheck(views);
}

/** The position badges of the lanes (shown once two lanes are in the heat). @param {LaneSnapshot[]} views */
function drawPlaces(views) {
  const places = lanePositions(views);
  panels.forEach((p, i) => {
    const place = places[i] ?? null;
    setHidden(p.place, place === null);
    if (place !== null) setText(p.place, `第 ${place} 名`);
    for (let k = 1; k <= LANE_COUNT; k++) setFlag(p.place, `p${k}`, place === k);
  });
}

export function drawLapControls() {
  const c = lapControl();
  setText(byId('lapCount'), String(c.value));
  setDisabled(byId('lapMinus'), c.minusDisabled || isMirroring());
  setDisabled(byId('lapPlus'), c.plusDisabled || isMirroring());
  setTitle(byId('lapStepper'), c.title);
}

export function drawModeControls() {
  const c = modeControl();
  for (const b of byId('modeSwitch').querySelectorAll('button')) {
    setFlag(b, 'active', b.dataset.mode === c.mode);
    setDisabled(b, c.locked || isMirroring());
  }
  setTitle(byId('modeSwitch'), c.title);
}

/** Trigger and foot hints of the desk's own mode (the mirror link sets its own while mirroring). */
export function drawHints() {
  if (!isMirroring()) {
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
  const now = desk.now();
  const views = laneViews(now);
  for (let i = 0; i < LANE_COUNT; i++) drawLane(i, views[i]);
  drawLapControls();
  drawModeControls();
  drawRaceState(views);
  drawHeatClock(now);
}

// Running clocks are redrawn at the rate the eye needs, not at the display's:
// the frame loop draws at most FRAMES_PER_S times a second and sleeps while no
// lane runs (an accepted trigger or any redraw of a running lane wakes it).
const FRAMES_PER_S = 30;
// A 60 Hz display delivers frames 16.7 ms apart with some jitter: draw on every
// frame at least this long after the last drawn one.
const FRAME_GAP_MS = 1000 / FRAMES_PER_S - 4;

/** What decides a panel's look apart from its moving times. @param {LaneSnapshot} v */
const shapeOf = (v) => `${v.status}|${v.laps.length}|${v.lapCount}|${v.mode}|${v.bestLapMs}`;

// Without compositing WebKit repaints the changed rectangles one by one only
// while there are at most ten of them (and they cover under a quarter of the
// rectangle around them); beyond that it repaints that whole rectangle, here
// most of the four panels with their gradients and glow. Four clocks, rows
// and totals make twelve, so the rows being run are written one display
// frame later than the clocks and totals: eight and four rectangles.
/** Row times due at the next display frame, per lane: [ticker, text]. @type {Map<number, [any, string]>} */
const rowsDue = new Map();

/**
 * Redraws the moving times of a running lane: its clock, the row being run and
 * the total. Only these texts change between triggers; anything else (a lap
 * added by a mirrored desk or a judge) redraws the whole panel.
 * @param {number} i @param {LaneSnapshot} v
 */
function tickLane(i, v) {
  const p = panels[i];
  if (p.shape !== shapeOf(v)) {
    drawLane(i, v);
    return;
  }
  const { head, tail } = clockParts(v);
  setTick(p.clockMain, head);
  setTick(p.clockMs, tail);
  setTick(p.totalTime, timeText(v.totalMs));
  const row = v.laps.length < v.lapCount ? p.rows[v.laps.length] : undefined;
  if (row) rowsDue.set(i, [row.time, timeText(v.currentLapMs)]);
}

function writeDueRows() {
  for (const [node, text] of rowsDue.values()) setTick(node, text);
  rowsDue.clear();
}

/**
 * One display frame: the moving times of running lanes (none while a trigger
 * waits for its journal line). Answers whether a lane is running.
 */
export function frame(now = desk.now()) {
  drawHeatClock(now);
  let running = false;
  const pending = journalPending();
  for (let i = 0; i < panels.length; i++) {
    const v = laneView(i, now);
    if (v.status !== 'running') continue;
    running = true;
    if (!pending) tickLane(i, v);
  }
  return running;
}

let frameHandle = 0;
let loopOn = false;
let lastFrameAt = -Infinity;
/** @param {number} ts */
function onFrame(ts) {
  frameHandle = 0;
  writeDueRows();
  if (ts - lastFrameAt < FRAME_GAP_MS) {
    frameHandle = requestAnimationFrame(onFrame);
    return;
  }
  lastFrameAt = ts;
  if (frame() || rowsDue.size > 0) frameHandle = requestAnimationFrame(onFrame);
  else idleCheck();
}

// While asleep the loop still looks a few times a second whether a lane runs
// that nothing has drawn yet (a lane set running without a redraw).
const IDLE_CHECK_MS = 250;
let idleTimer = 0;
function idleCheck() {
  clearTimeout(idleTimer);
  idleTimer = setTimeout(() => {
    idleTimer = 0;
    if (frameHandle) return;
    if (laneViews().some((v) => v.status === 'running')) wakeFrames();
    else idleCheck();
  }, IDLE_CHECK_MS);
}

/** Makes sure the frame loop runs (it stops by itself once no lane runs). */
function wakeFrames() {
  if (loopOn && !frameHandle) frameHandle = requestAnimationFrame(onFrame);
}

export function startFrameLoop() {
  loopOn = true;
  wakeFrames();
}

/** Flashes a lane panel (an accepted trigger). @param {number} i */
export function flash(i) {
  const p = panels[i];
  if (p) replayClass(p.root, 'flash', 480);
}

/** The finish burst of a lane panel. @param {number} i */
export function celebrateFinish(i) {
  if (panels[i]) replayClass(panels[i].root, 'finish-burst', 1600);
}

// ---- lane title and inline rename ---------------------------------------

function laneTitleClick(i) {
  if (mirrorLookOn()) return;
  if (isOfficial()) hooks.raceFlow.openPilotPicker(i);
  else startRename(i);
}

/** Replaces the lane title by a text field; Enter or leaving commits, Escape cancels. */
export function startRename(i) {
  const p = panels[i];
  if (!p || mirrorLookOn() || renameLane === i) return;
  renameLane = i;
  const input = /** @type {HTMLInputElement} */ (el('input', {
    className: 'lane-rename', type: 'text', maxlength: LANE_NAME_MAX, 'aria-label': `修改赛道 ${i + 1}名称`,
  }));
  input.value = desk.laneNames[i];
  let done = false;
  const finish = (commit) => {
    if (done) return;
    done = true;
    renameLane = -1;
    const value = input.value;
    input.replaceWith(p.name);
    p.name.__text = undefined;
    if (commit) laneActions.rename(i, value);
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

// ---- top bar ------------------------------------------------------------

/**
 * Wires the top-bar controls to their operations.
 * @param {{ start(stamp: number): void, undo(): void, resetAll(): void, lapStep(d: number): void, setMode(mode: string | undefined): void }} ops
 */
export function bindTopBar(ops) {
  byId('startAllBtn').addEventListener('click', (e) => ops.start(e.timeStamp));
  byId('undoBtn').addEventListener('click', () => ops.undo());
  byId('resetBtn').addEventListener('click', () => ops.resetAll());
  byId('lapMinus').addEventListener('click', () => ops.lapStep(-1));
  byId('lapPlus').addEventListener('click', () => ops.lapStep(1));
  for (const b of byId('modeSwitch').querySelectorAll('button')) {
    b.addEventListener('click', () => ops.setMode(/** @type {HTMLElement} */ (b).dataset.mode));
  }
}
