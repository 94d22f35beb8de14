// @ts-check
// The menu bar of the title bar. Items carry action names; subsystems built
// around the timing screen attach their actions with `registerMenuAction`
// (an item without an action stays present but disabled) and may add their
// own enabling with `setMenuItemState`.
import { el, byId, setFlag, setDisabled, setTitle, setText } from '../core/dom.js';
import { isOfficial, startControl, lapControl, modeControl, raceStarted, laneName, laneViews, LANE_COUNT } from './state.js';
import { isMirroring } from './lane-owners.js';

/**
 * @typedef {{ id: string, label: string, cap?: string, badgeId?: string, kind?: 'radio' }} MenuItem
 * @typedef {{ id: string, title: string, labelId?: string, labelText?: string, items: (MenuItem | { section: string } | { custom: string } | { divider: true })[] }} Menu
 */

/** @type {Menu[]} */
const MENUS = [
  { id: 'event', title: '赛事', labelId: 'menuEventLabel', labelText: '未选择赛事', items: [
    { id: 'data-events', label: '赛事管理…' },
    { id: 'data-categories', label: '赛项管理…' },
    { id: 'data-entries', label: '报名管理…' },
    { id: 'data-heats', label: '轮 / 组管理…' },
    { id: 'data-archive', label: '选手 / 队伍 / 机型…' },
    { divider: true },
    { id: 'practice', label: '练习模式（不记成绩）' },
  ] },
  { id: 'results', title: '成绩', labelId: 'menuHeatLabel', labelText: '未选择轮 / 组', items: [
    { id: 'data-results-heat', label: '本轮成绩…' },
    { id: 'data-results-ranking', label: '赛项排名…' },
    { id: 'data-results-pilot', label: '选手成绩…' },
    { id: 'results-board', label: '成绩看板' },
    { divider: true },
    { id: 'export-csv', label: '导出本轮成绩 CSV' },
    { id: 'data-maintain', label: '数据备份 / 清空…' },
  ] },
  { id: 'manage', title: '管理', items: [
    { id: 'start-all', label: '同时开始', cap: 'Enter' },
    { id: 'undo', label: '撤销上一步', cap: 'Z' },
    { id: 'reset-all', label: '全部重置', cap: '⌫' },
    { section: '重置单条赛道' },
    { custom: 'laneChips' },
    { divider: true },
    { id: 'finish-heat', label: '结束本组' },
    { id: 'next-heat', label: '进入下一组', cap: 'N' },
  ] },
  { id: 'link', title: '互联', labelId: 'menuLinkState', labelText: '未开启广播', items: [
    { id: 'broadcast', label: '比赛广播…' },
    { id: 'discover', label: '发现比赛…' },
    { divider: true },
    { id: 'pc-terminals', label: '已连接终端', badgeId: 'menuViewerCount' },
    { id: 'judges', label: '判定器', badgeId: 'menuJudgeCount' },
  ] },
  { id: 'settings', title: '设置', items: [
    { section: '单圈模式' },
    { id: 'mode-same-gate', label: '起点 = 终点', kind: 'radio' },
    { id: 'mode-split-gate', label: '起点 ≠ 终点', kind: 'radio' },
    { custom: 'lapRow' },
    { divider: true },
    { id: 'system-settings', label: '系统设置' },
    { id: 'race-flow', label: '比赛流程（自动分组）' },
    { id: 'lane-keys', label: '赛道键盘设置' },
  ] },
  { id: 'help', title: '帮助', items: [
    { id: 'docs', label: '在线文档' },
    { id: 'shortcuts', label: '快捷键说明' },
    { id: 'check-update', label: '检查更新…' },
    { id: 'about', label: '关于' },
  ] },
];

/** Items of the "互联" menu stay live while mirroring (besides chips and mode items, which are drawn disabled). */
const LINK_ITEMS = new Set(['broadcast', 'discover', 'pc-terminals', 'judges']);

/** @type {Map<string, () => void>} */
const actions = new Map();
/** @type {Map<string, { disabled?: boolean, title?: string }>} */
const external = new Map();
/** @type {Map<string, HTMLButtonElement>} */
const itemButtons = new Map();
/** @type {{ root: HTMLElement, title: HTMLButtonElement, panel: HTMLElement }[]} */
const menus = [];
let chipHost = /** @type {HTMLElement | null} */ (null);
let lapValue = /** @type {HTMLElement | null} */ (null);
let lapMinus = /** @type {HTMLButtonElement | null} */ (null);
let lapPlus = /** @type {HTMLButtonElement | null} */ (null);
/** @type {HTMLButtonElement[]} */
let laneChipButtons = [];
let resetLaneAction = (lane) => {};
let lapStepAction = (d) => {};

/** Attaches the action of a menu item; the item becomes live. */
export function registerMenuAction(id, fn) {
  actions.set(id, fn);
  redrawMenus();
}

/** Enabling and tooltip that a subsystem decides for its own item (for example a badge count of 0). */
export function setMenuItemState(id, state) {
  external.set(id, { ...external.get(id), ...state });
  redrawMenus();
}

/** Runs an item's action as a click would (closing the menus first). */
export function runMenuAction(id) {
  const b = itemButtons.get(id);
  if (b && b.disabled) return false;
  const fn = actions.get(id);
  if (!fn) return false;
  closeAllMenus();
  fn();
  return true;
}

export function isMenuOpen() {
  return menus.some((m) => m.root.classList.contains('open'));
}

export function closeAllMenus() {
  for (const m of menus) m.root.classList.remove('open');
}

function openMenu(index) {
  menus.forEach((m, i) => m.root.classList.toggle('open', i === index));
}

/** True when the point is inside an open menu panel (the title bar must not start a drag there). */
export function insideOpenPanel(target) {
  return menus.some((m) => m.root.classList.contains('open') && m.panel.contains(target));
}

/**
 * Builds the menu bar.
 * @param {{ resetLane: (lane: number) => void, lapStep: (d: number) => void }} ops
 */
export function buildMenus(ops) {
  resetLaneAction = ops.resetLane;
  lapStepAction = ops.lapStep;
  const bar = byId('menuBar');
  bar.replaceChildren();
  menus.length = 0;
  MENUS.forEach((menu, index) => {
    const title = /** @type {HTMLButtonElement} */ (el('button', { className: 'menu-title', type: 'button', text: menu.title, dataset: { menu: menu.id } }));
    const panel = el('div', { className: 'menu-panel', role: 'menu' });
    if (menu.labelId) panel.append(el('div', { className: 'menu-label', id: menu.labelId, text: menu.labelText }));
    for (const item of menu.items) {
      if ('divider' in item) panel.append(el('div', { className: 'menu-divider' }));
      else if ('section' in item) panel.append(el('div', { className: 'menu-section', text: item.section }));
      else if ('custom' in item && item.custom === 'laneChips') {
        chipHost = el('div', { className: 'menu-chips' });
        panel.append(chipHost);
      } else if ('custom' in item && item.custom === 'lapRow') {
        lapMinus = /** @type {HTMLButtonElement} */ (el('button', { type: 'button', className: 'menu-step', text: '−', 'aria-label': '圈数减一' }));
        lapPlus = /** @type {HTMLButtonElement} */ (el('button', { type: 'button', className: 'menu-step', text: '+', 'aria-label': '圈数加一' }));
        lapValue = el('span', { className: 'menu-lap-value', id: 'menuLapCount', text: '3' });
        lapMinus.addEventListener('click', () => { closeAllMenus(); lapStepAction(-1); });
        lapPlus.addEventListener('click', () => { closeAllMenus(); lapStepAction(1); });
        panel.append(el('div', { className: 'menu-lap-row' }, [el('span', { text: '圈数' }), el('span', { className: 'menu-lap-ctl' }, [lapMinus, lapValue, lapPlus])]));
      } else if ('id' in item) {
        const children = [];
        if (item.kind === 'radio') children.push(el('span', { className: 'menu-radio', 'aria-hidden': 'true' }));
        children.push(el('span', { className: 'menu-item-label', text: item.label }));
        if (item.cap) children.push(el('kbd', { text: item.cap }));
        if (item.badgeId) children.push(el('span', { className: 'menu-badge empty', id: item.badgeId, text: '0' }));
        const b = /** @type {HTMLButtonElement} */ (el('button', { className: 'menu-item', type: 'button', role: 'menuitem', dataset: { action: item.id } }, children));
        b.addEventListener('click', () => runMenuAction(item.id));
        itemButtons.set(item.id, b);
        panel.append(b);
      }
    }
    const root = el('div', { className: 'menu', dataset: { menu: menu.id } }, [title, panel]);
    title.addEventListener('click', () => {
      if (root.classList.contains('open')) closeAllMenus();
      else openMenu(index);
    });
    title.addEventListener('pointerenter', () => {
      if (isMenuOpen() && !root.classList.contains('open')) openMenu(index);
    });
    menus.push({ root, title, panel });
    bar.append(root);
  });
  document.addEventListener('pointerdown', (e) => {
    if (!isMenuOpen()) return;
    const t = /** @type {Node} */ (e.target);
    if (!menus.some((m) => m.root.contains(t))) closeAllMenus();
  }, true);
  rebuildLaneChips();
}

/** One chip per lane under "重置单条赛道", rebuilt whenever a lane name changes. */
export function rebuildLaneChips() {
  if (!chipHost) return;
  laneChipButtons = [];
  chipHost.replaceChildren();
  for (let i = 0; i < LANE_COUNT; i++) {
    const n = laneName(i);
    const b = /** @type {HTMLButtonElement} */ (el('button', { className: 'menu-chip', type: 'button', text: n, title: `只重置 ${n}`, dataset: { lane: String(i) } }));
    b.addEventListener('click', () => { closeAllMenus(); resetLaneAction(i); });
    laneChipButtons.push(b);
    chipHost.append(b);
  }
}

let chipNames = '';

/** Redraws enabling, checks and values; runs with every race-state redraw. */
export function redrawMenus(views) {
  if (!menus.length) return;
  const mirror = isMirroring();
  const official = isOfficial();
  const started = raceStarted();
  const names = Array.from({ length: LANE_COUNT }, (_, i) => laneName(i)).join('\u0000');
  if (names !== chipNames) {
    chipNames = names;
    rebuildLaneChips();
  }
  const start = startControl();
  /** @type {Record<string, { disabled: boolean, title?: string }>} */
  const own = {
    'start-all': { disabled: start.disabled, title: start.menuTitle },
    'undo': { disabled: !started },
    'reset-all': { disabled: !started },
    'finish-heat': { disabled: !official },
    'next-heat': { disabled: !official },
    'export-csv': { disabled: !official },
  };
  const mode = modeControl();
  for (const [id, b] of itemButtons) {
    const ext = external.get(id) || {};
    let disabled = !actions.has(id) || Boolean(own[id]?.disabled) || Boolean(ext.disabled);
    if (id === 'mode-same-gate' || id === 'mode-split-gate') {
      const m = id === 'mode-same-gate' ? 'same-gate' : 'split-gate';
      setFlag(b, 'checked', mode.mode === m);
      b.setAttribute('aria-checked', String(mode.mode === m));
      disabled = mode.locked || mirror;
    } else if (mirror && !LINK_ITEMS.has(id)) {
      disabled = true;
    }
    setDisabled(b, disabled);
    const title = ext.title ?? own[id]?.title ?? '';
    setTitle(b, title);
  }
  const views_ = views ?? laneViews();
  laneChipButtons.forEach((b, i) => {
    const status = views_ ? views_[i]?.status : undefined;
    setDisabled(b, mirror || status === 'idle' || status === undefined);
  });
  const lap = lapControl();
  if (lapValue) setText(lapValue, String(lap.value));
  if (lapMinus) setDisabled(lapMinus, lap.minusDisabled || mirror);
  if (lapPlus) setDisabled(lapPlus, lap.plusDisabled || mirror);
}

/** Action ids in menu order (help dialog, tests). */
export function menuItemIds() {
  return [...itemButtons.keys()];
}
