// @ts-check
// This desk as the mirror of another desk: connect to a discovered desk,
// show its four lanes from its state pushes, forward presses and stops of the
// lanes it hands over, and on disconnect bring the local screen back exactly
// as it was. The local engine is never touched while the link exists; the
// timing screen reads the mirror through `desk.mirror` and the mirror look
// through `desk.mirrorLook`, both set through lane-owners.js.
import { desk } from '../timing/state.js';
import { byId, setText, setTitle, setHidden, setFlag } from '../core/dom.js';
import { warn } from '../core/host.js';
import { rebuildLanes, refresh, drawHints, showNotice } from '../timing/lanes-view.js';
import { redrawMenus } from '../timing/menus.js';
import { setMirror, setMirrorLook } from '../timing/lane-owners.js';
import { MirrorLink } from './mirror-link.js';
import {
  mirrorUrl, mirrorData, needsRebuild, mirrorLaneView, mirrorLaneInfo, readMessage, lanesNotice, mirrorHints,
  connectingTooltip, mirroringTooltip, mirrorContext, notSentNotice,
} from './mirror-rules.js';

/** @typedef {import('./mirror-rules.js').MirrorTarget} MirrorTarget */
/** @typedef {import('./mirror-rules.js').MirrorData} MirrorData */

/**
 * What the mirror asks of the rest of the desk (installed by the wiring).
 * @typedef {{
 *   ownName: () => string,
 *   mirrorStarted: () => void,
 *   mirrorEnded: () => void,
 *   changed: () => void,
 *   env?: import('./mirror-link.js').LinkEnv,
 * }} MirrorPorts
 */
/** @type {MirrorPorts} */
let ports = { ownName: () => '', mirrorStarted() {}, mirrorEnded() {}, changed() {} };

/** @type {MirrorLink | null} */
let link = null;
/** @type {MirrorTarget | null} */
let target = null;
/** @type {MirrorData | null} */
let current = null;
/** @type {number[]} */
let handed = [];
/** The context line as the local screen showed it before the mirror look. */
let savedContext = /** @type {{ text: string, official: boolean, mark: string | undefined } | null} */ (null);

/** What the timing screen reads while mirroring (`desk.mirror`). */
const mirrorView = {
  get hostName() { return current ? current.hostName : ''; },
  get lapCount() { return current ? current.lapCount : desk.engine.lapCount; },
  get mode() { return current ? current.mode : desk.engine.mode; },
  get handedLanes() { return handed; },
  /** @param {number} lane @param {number} now */
  laneView: (lane, now) => (current ? mirrorLaneView(current, lane, now) : null),
  /** @param {number} lane */
  laneInfo: (lane) => (current ? mirrorLaneInfo(current, lane) : { laneName: '', pilotName: '', bibNo: '' }),
};

/** @param {MirrorPorts} given */
export function installMirror(given) {
  ports = { ...ports, ...given };
  const chip = byId('linkState');
  if (chip) chip.addEventListener('click', () => disconnect());
}

export const isMirroring = () => current !== null;
export const handedLanes = () => [...handed];
/** The desk this desk mirrors or connects to, if any. */
export const linkTarget = () => target;

// ---- screen pieces ------------------------------------------------------

function chipText(text) {
  const t = byId('linkStateText');
  if (t) setText(t, text);
}

/** @param {boolean} shown @param {string} [tooltip] */
function showChip(shown, tooltip = '') {
  const chip = byId('linkState');
  if (!chip) return;
  setHidden(chip, !shown);
  setTitle(chip, tooltip);
  setFlag(chip, 'live', shown && current !== null);
}

function chipVisible() {
  const chip = byId('linkState');
  return Boolean(chip && !chip.hidden);
}

function drawMirrorHints() {
  if (!current) return;
  const h = mirrorHints(handed, current.hostName);
  const t = byId('triggerHint');
  t.replaceChildren(h.trigger);
  t.title = h.triggerTitle;
  byId('footHint').replaceChildren(h.foot);
}

/** @param {{ text: string, official: boolean }} line */
function drawContext(line) {
  const e = byId('eventState');
  if (!e) return;
  if (e.textContent !== line.text) e.textContent = line.text;
  e.classList.toggle('official', line.official);
  e.dataset.official = line.official ? '1' : '0';
}

function saveContext() {
  const e = byId('eventState');
  if (!e || savedContext) return;
  savedContext = { text: e.textContent ?? '', official: e.classList.contains('official'), mark: e.dataset.official };
}

function restoreContext() {
  const e = byId('eventState');
  if (e && savedContext) {
    e.textContent = savedContext.text;
    e.classList.toggle('official', savedContext.official);
    if (savedContext.mark === undefined) delete e.dataset.official;
    else e.dataset.official = savedContext.mark;
  }
  savedContext = null;
}

function changed() {
  try {
    ports.changed();
  } catch (err) {
    warn('互联', '刷新互联对话框失败:', err);
  }
}

// ---- link ---------------------------------------------------------------

/** @param {string} text */
function onMessage(text) {
  const m = readMessage(text);
  if (!m) return;
  if (m.kind === 'state') applyState(m.data);
  else if (m.kind === 'lanes') applyLanes(m.lanes);
  else showNotice(m.reason);
}

function applyState(data) {
  if (!target) return;
  const next = mirrorData(data, target, desk.now());
  if (!next) return;
  const first = current === null;
  const rebuild = needsRebuild(current, next);
  current = next;
  setMirror(mirrorView);
  chipText('断开');
  showChip(true, mirroringTooltip(next));
  if (rebuild) {
    drawMirrorHints();
    rebuildLanes();
  } else {
    refresh();
  }
  drawContext(mirrorContext(next));
  redrawMenus();
  if (first) {
    ports.mirrorStarted();
    changed();
  }
}

/** @param {number[]} lanes */
function applyLanes(lanes) {
  const had = handed.length > 0;
  handed = [...lanes];
  const notice = lanesNotice(had, handed);
  if (notice) showNotice(notice);
  drawMirrorHints();
  refresh();
  changed();
}

/**
 * Connects to a discovered desk and puts the screen in the mirror look;
 * mirroring starts with its first state push.
 * @param {MirrorTarget} host
 */
export function connect(host) {
  if (link) link.close();
  handed = [];
  const wasMirroring = current !== null;
  current = null;
  setMirror(null, desk.mirrorLook);
  target = { hostName: String(host.hostName ?? ''), raceName: String(host.raceName ?? ''), servicePort: Number(host.servicePort), address: String(host.address) };
  const url = mirrorUrl(target, ports.ownName());
  link = new MirrorLink({
    url,
    onMessage,
    onChip: chipText,
    onGiveUp: () => disconnect('与主机的连接已断开'),
  }, ports.env);
  saveContext();
  setMirrorLook(true);
  link.open();
  chipText('连接中…');
  showChip(true, connectingTooltip(target));
  if (wasMirroring) rebuildLanes();
  else refresh();
  showNotice('连接中…');
  redrawMenus();
  changed();
}

/**
 * Closes the link and brings the local screen back: its lanes, hints,
 * context line and menus as they were before the mirror.
 * @param {string} [message]
 */
export function disconnect(message) {
  const shown = current !== null || chipVisible();
  if (link) link.close();
  link = null;
  target = null;
  current = null;
  handed = [];
  setMirror(null, false);
  showChip(false, '');
  chipText('断开');
  if (!shown) return;
  rebuildLanes();
  drawHints();
  restoreContext();
  redrawMenus();
  ports.mirrorEnded();
  changed();
  showNotice(message ?? '已断开主机，恢复本机计时');
}

/**
 * A press or stop of a handed lane, sent to the mirrored desk at once or not
 * at all; one that cannot go out is reported on the notice line.
 * @param {'press' | 'abort'} kind @param {number} laneNumber 1-based
 */
export function forward(kind, laneNumber) {
  if (!handed.includes(laneNumber)) return;
  if (!link || !link.send({ type: kind, lane: laneNumber })) showNotice(notSentNotice(kind, laneNumber));
}
