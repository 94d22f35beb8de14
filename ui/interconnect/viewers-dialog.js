// @ts-check
// The PC terminals dialog ("已连接终端") and its menu entry with the count
// badge: other desks mirroring this one, with four lane buttons each to hand
// over (or take back) the timing of up to two lanes. A hand-over in flight
// is drawn from its pending list, so a second click starts from what the
// operator sees; the real lanes come back with the list refresh.
import { el, byId, setText, setFlag } from '../core/dom.js';
import { createModal } from '../core/modal.js';
import { warn, errorText } from '../core/host.js';
import { setMenuItemState } from '../timing/menus.js';
import { setPcLanes } from '../timing/lane-owners.js';
import * as lan from '../lan/terminals.js';
import { viewerRows, viewersMenuEntry, laneButtons, clickLane, handOverError, handedLaneNames } from './viewers-rules.js';
import { latestWins } from '../core/latest.js';

/** @typedef {import('./viewers-rules.js').ViewerRow} ViewerRow */

const HINT_EMPTY = '当前没有 PC 终端连入。对方打开「互联 → 发现比赛」并连接本机后，会出现在这里。';
const HINT_LIST = '点赛道号可把该赛道的计时主控下放给 PC 终端（每台最多 2 条，PC 终端优先于手机终端）；已授权给视觉判定器的赛道只能只读，不能下放；被接管的赛道只能由 PC 终端记圈 / 终止，重置仍由比赛主机操作。';

/** @type {ReturnType<typeof createModal> | null} */
let modal = null;
/** @type {Record<string, HTMLElement>} */
const ui = {};
/** PC terminal id → the lanes being asked for. @type {Map<number, number[]>} */
const pending = new Map();
/** @type {Set<number>} */
let judgeHeld = new Set();
let hintOverride = '';
const judgeSeq = latestWins();
/** @type {() => Promise<number[]>} */
let readJudgeLanes = async () => [];
/** @type {() => boolean} */
let mirroring = () => false;

/**
 * @param {{ judgeLanes: () => Promise<number[]>, isMirroring: () => boolean }} from
 */
export function buildViewersDialog(from) {
  readJudgeLanes = from.judgeLanes;
  mirroring = from.isMirroring;
  modal = createModal({ id: 'viewersDialog', title: '已连接终端', className: 'viewers-modal' });
  ui.hint = el('p', { id: 'viewersHint', className: 'modal-hint lan-hint' });
  ui.list = el('div', { id: 'viewersList', className: 'viewers-list' });
  ui.count = el('span', { id: 'viewersCount', className: 'foot-note', text: '0 台已连接' });
  modal.body.append(ui.hint, ui.list);
  modal.footer.append(ui.count, el('button', { id: 'viewersDone', className: 'btn primary', type: 'button', text: '关闭', onclick: () => modal?.hide() }));
  drawMenuEntry();
}

/** Opens with the judge-held lanes read first, so no lane a judge holds is ever offered. */
export async function openViewersDialog() {
  if (!modal) return;
  pending.clear();
  hintOverride = '';
  await fetchJudgeLanes();
  draw();
  modal.show();
}

async function fetchJudgeLanes() {
  const mine = judgeSeq.begin();
  let held = [];
  try {
    held = await readJudgeLanes();
  } catch {
    held = [];
  }
  if (mine.stale()) return;
  judgeHeld = new Set(Array.isArray(held) ? held.filter((n) => Number.isInteger(n)) : []);
  if (modal?.isOpen()) draw();
}

function rows() {
  return viewerRows(lan.viewerList(), mirroring());
}

/**
 * The terminal list or the mirror changed: the lanes held by PC terminals,
 * the menu entry and, when open, the dialog (with the judge lanes read again).
 */
export function viewersChanged() {
  const next = handedLaneNames(viewerRows(lan.viewerList(), false));
  setPcLanes(next);
  drawMenuEntry();
  if (modal?.isOpen()) {
    draw();
    void fetchJudgeLanes();
  }
}

function drawMenuEntry() {
  const entry = viewersMenuEntry(rows().length, mirroring());
  const badge = byId('menuViewerCount');
  if (badge) {
    setText(badge, String(entry.count));
    setFlag(badge, 'empty', entry.empty);
  }
  setMenuItemState('pc-terminals', { disabled: entry.disabled, title: entry.title });
}

function draw() {
  const list = rows();
  setText(ui.count, `${list.length} 台已连接`);
  ui.hint.textContent = hintOverride || (list.length === 0 ? HINT_EMPTY : HINT_LIST);
  ui.hint.classList.toggle('error', Boolean(hintOverride));
  if (list.length === 0) {
    ui.list.replaceChildren();
    return;
  }
  ui.list.replaceChildren(...list.map(row));
}

/** @param {ViewerRow} r */
function row(r) {
  const held = pending.get(r.clientId) ?? r.lanes;
  const buttons = laneButtons(r, held, judgeHeld).map((b) => el('button', {
    type: 'button', className: `viewer-lane${b.active ? ' active' : ''}`, text: String(b.n), title: b.title,
    'aria-pressed': String(b.active), disabled: b.disabled, dataset: { lane: String(b.n) },
    onclick: () => void laneClick(r, b.n),
  }));
  return el('div', { className: `viewer-row${r.lanes.length ? ' holds-lanes' : ''}`, dataset: { clientId: String(r.clientId) } }, [
    el('div', { className: 'lan-row-text' }, [el('div', { className: 'lan-name', text: r.name }), el('div', { className: 'lan-state', text: r.detail })]),
    el('div', { className: 'viewer-lanes', role: 'group', title: '点选要下放主控的赛道，最多 2 条' }, buttons),
  ]);
}

/** @param {ViewerRow} r @param {number} n */
async function laneClick(r, n) {
  const current = pending.get(r.clientId) ?? r.lanes;
  const asked = clickLane(current, n, judgeHeld);
  if ('hint' in asked) {
    hintOverride = asked.hint;
    draw();
    return;
  }
  hintOverride = '';
  pending.set(r.clientId, asked.next);
  draw();
  try {
    await lan.handOverLanes(r.clientId, asked.next);
  } catch (err) {
    warn('局域网', '下放赛道主控失败:', errorText(err));
    hintOverride = handOverError(err);
    pending.delete(r.clientId);
  }
  await lan.refreshViewerList();
  pending.delete(r.clientId);
  viewersChanged();
}
