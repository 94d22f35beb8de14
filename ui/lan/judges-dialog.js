// @ts-check
// The judges dialog ("判定器"): admission on or off, the confidence threshold
// with its help tooltip, the summary of granted lanes and one row per judge
// with its lane buttons (the grant cycle). Also the menu item's badge and
// tooltip. Grants in flight are shown from the pending list, so a second click
// during a call starts from what the operator sees.
import { el, byId, fill, setText, setFlag, ensureStyleSheet } from '../core/dom.js';
import { createModal } from '../core/modal.js';
import { errorText } from '../core/host.js';
import { laneView } from '../timing/state.js';
import { showNotice } from '../timing/lanes-view.js';
import { setMenuItemState } from '../timing/menus.js';
import { isMirroring, onOwnersChanged } from '../timing/lane-owners.js';
import { judges, listJudges, readSettings, saveSettings, assignLanes, refreshJudges, onHostList } from './judges-desk.js';
import { summary, detailLine, laneButton, cycleLane, thresholdOf, menuItem } from './judges-rules.js';
import { laneNumbers } from '../core/lanes.js';
import { latestWins } from '../core/latest.js';

/** @typedef {import('./judges-rules.js').JudgeInfo} JudgeInfo */
/** @typedef {import('./judges-rules.js').LaneGrant} LaneGrant */
/** @typedef {() => Promise<{ ok: boolean, started: boolean, message: string }>} AnnouncementStart */

const HINT = '判定器（视觉、RSSI、红外等）连入本机后，可在这里按通道授权：有独立计时能力的可选「托管计时」或「主机计时」，只能报过门的设备由主机计时。';
const HINT_EMPTY = '当前没有判定器连入。在判定器端「连接比赛主机」里扫描到本机并连接后，会出现在这里。';
const HINT_LIST = '点赛道号授权：有独立计时能力的判定器按「托管 → 主机计时 → 收回」循环，只能报过门的按「触发 → 收回」。任一赛道授权后，主机的「同时开始」会停用，各赛道按自己的过门事件发车。';
const HELP_1 = '「主机计时」的判定器每报一次过门都会带一个 0~1 的置信度，低于这个值主机就忽略该次过门（回执 ';
const HELP_2 = '）；「托管计时」由判定器自己判定，主机只把这个值下发过去供它参考。';
const HELP_3 = '只影响「这次过门是否计入」，不会改已有成绩。现场按效果微调：误判多（观众走动、光线突变）调高到 0.70~0.80；漏判多（高速穿门）调低到 0.45~0.55。默认 0.60。';

/** @type {ReturnType<typeof createModal> | null} */
let modal = null;
/** Judge clientId → the grant list being sent. @type {Map<number, LaneGrant[]>} */
const pending = new Map();
/** @type {Record<string, HTMLElement>} */
const ui = {};
/** The desk announcement's automatic start (the interconnect installs the real one). @type {AnnouncementStart} */
let startAnnouncement = async () => ({ ok: false, started: false, message: '自动开启比赛广播失败：本机尚未提供比赛广播' });
const refreshSeq = latestWins();

/** @param {{ startAnnouncement?: AnnouncementStart }} [opts] */
export function buildJudgesDialog(opts = {}) {
  if (opts.startAnnouncement) startAnnouncement = opts.startAnnouncement;
  ensureStyleSheet('judgesStyles', 'styles/judges.css');
  modal = createModal({ id: 'judgesDialog', title: '判定器', className: 'judges-modal', onClose: hideHelp });
  modal.close.id = 'judgesClose';
  ui.hint = el('p', { id: 'judgesHint', className: 'modal-hint', text: HINT });
  ui.enabled = el('input', { id: 'judgeEnabled', type: 'checkbox', onchange: () => void save(true) });
  ui.threshold = el('input', {
    id: 'judgeMinConfidence', type: 'number', min: '0', max: '1', step: '0.05', value: '0.60', className: 'judge-threshold',
    onchange: () => void save(false),
  });
  ui.help = el('button', {
    id: 'judgeThresholdHelp', type: 'button', className: 'judge-help', text: '?', 'aria-describedby': 'judgeThresholdHelpText',
    onmouseenter: showHelp, onmouseleave: hideHelp, onfocus: showHelp, onblur: hideHelp, onclick: (/** @type {Event} */ ev) => ev.preventDefault(),
  });
  ui.helpText = el('div', { id: 'judgeThresholdHelpText', className: 'judge-help-text', role: 'tooltip', hidden: true },
    el('p', null, HELP_1, el('code', { text: 'LOW_CONFIDENCE' }), HELP_2), el('p', null, HELP_3));
  ui.summary = el('div', { id: 'judgeSummary', className: 'judge-summary', text: '尚未授权任何赛道' });
  ui.list = el('div', { id: 'judgeList', className: 'judge-list' });
  ui.count = el('span', { id: 'judgesCount', className: 'foot-note', text: '0 台判定器' });
  modal.body.append(
    ui.hint,
    el('div', { className: 'judge-settings' },
      el('label', { className: 'check-row' }, ui.enabled, '允许判定器接入'),
      el('label', { className: 'judge-threshold-row' }, el('span', { text: '低置信度阈值' }), ui.threshold), ui.help),
    ui.summary, ui.list);
  modal.footer.append(ui.count, el('button', { id: 'judgesDone', className: 'btn primary', type: 'button', text: '关闭', onclick: () => modal?.hide() }));
  modal.dialog.append(ui.helpText);
  modal.body.addEventListener('scroll', placeHelp);
  window.addEventListener('resize', placeHelp);
  judges.listeners.push(() => {
    drawMenuItem();
    if (modal?.isOpen()) drawList();
  });
  onHostList.push(() => { if (modal?.isOpen()) void refreshDialog(); });
  // A desk that mirrors another takes no judges: the item follows the mirror.
  onOwnersChanged((what) => { if (what === 'mirror') drawMenuItem(); });
  void readSettings().then(applySettings);
  drawMenuItem();
}

export function openJudgesDialog() {
  if (!modal) return;
  pending.clear();
  modal.show(ui.enabled);
  void refreshDialog();
}

/** @param {{ enabled: boolean, minConfidence: number }} s */
function applySettings(s) {
  /** @type {HTMLInputElement} */ (ui.enabled).checked = Boolean(s.enabled);
  if (document.activeElement !== ui.threshold) /** @type {HTMLInputElement} */ (ui.threshold).value = Number(s.minConfidence).toFixed(2);
}

async function refreshDialog() {
  const mine = refreshSeq.begin();
  const [list, settings] = await Promise.all([listJudges(), readSettings()]);
  if (mine.stale()) return;
  judges.list = Array.isArray(list) ? list : [];
  applySettings(settings);
  drawList();
}

/** @param {boolean} fromCheckBox */
async function save(fromCheckBox) {
  const input = /** @type {HTMLInputElement} */ (ui.threshold);
  const minConfidence = thresholdOf(input.value);
  input.value = minConfidence.toFixed(2);
  const enabled = /** @type {HTMLInputElement} */ (ui.enabled).checked;
  const saved = await saveSettings({ enabled, minConfidence });
  if (!saved) {
    showNotice('判定器设置保存失败');
    return;
  }
  if (fromCheckBox) {
    if (enabled) {
      let r;
      try {
        r = await startAnnouncement();
      } catch (err) {
        r = { ok: false, started: false, message: `自动开启比赛广播失败：${errorText(err)}` };
      }
      const suffix = r.ok ? (r.started ? `，${r.message}` : '（比赛广播已在运行）') : `，但${r.message}`;
      showNotice(`已允许判定器接入${suffix}`);
    } else {
      showNotice('已关闭判定器接入（新的连接会被拒绝）');
    }
  }
  void refreshDialog();
}

/** The lanes a judge is shown with: its pending grant, else its grants. @param {JudgeInfo} j */
function shownLanes(j) {
  return pending.get(j.clientId) ?? j.lanes ?? [];
}

function drawList() {
  const s = summary(judges.list);
  setText(ui.summary, s.text);
  setFlag(ui.summary, 'full', s.full);
  setText(ui.count, `${judges.list.length} 台判定器`);
  setText(ui.hint, judges.list.length ? HINT_LIST : HINT_EMPTY);
  fill(ui.list, judges.list.map(judgeRow));
}

/** @param {JudgeInfo} j */
function judgeRow(j) {
  const shown = shownLanes(j);
  const buttons = j.ready
    ? el('div', { className: 'judge-lanes', role: 'group', title: `点亮的通道交给 ${j.name}，最多 ${j.cap} 条` },
      laneNumbers().map((k) => {
        const b = laneButton(j, shown, k, judges.occupied);
        const button = el('button', {
          type: 'button', className: 'judge-lane', text: b.label, title: b.title, dataset: { lane: String(k) },
          disabled: b.disabled, onclick: () => void clickLane(j.clientId, k),
        });
        setFlag(button, 'active', b.active);
        setFlag(button, 'delegate', b.timing === 'delegate');
        setFlag(button, 'host', b.timing === 'host');
        return button;
      }))
    : null;
  return el('div', { className: 'judge-row', dataset: { clientId: String(j.clientId) } },
    el('div', { className: 'judge-who' }, el('b', { className: 'judge-name', text: j.name }), el('div', { className: 'judge-detail', text: detailLine(j) })),
    buttons);
}

/** @param {number} clientId @param {number} k */
async function clickLane(clientId, k) {
  const j = judges.list.find((x) => x.clientId === clientId);
  if (!j) return;
  const next = cycleLane(j, shownLanes(j), k, (lane) => laneView(lane - 1).status === 'idle');
  if ('notice' in next) {
    showNotice(next.notice);
    return;
  }
  pending.set(clientId, next.lanes);
  drawList();
  try {
    const granted = await assignLanes(clientId, next.lanes);
    pending.delete(clientId);
    const list = judges.list.map((x) => (x.clientId === clientId ? { ...x, lanes: granted } : x));
    judges.list = list;
    drawList();
    await refreshJudges(list);
    if (summary(list).full) showNotice('4 条赛道已全部授权，新的判定器连接会被拒绝');
  } catch (err) {
    pending.delete(clientId);
    showNotice(errorText(err) || '判定器授权失败');
    drawList();
  }
}

function drawMenuItem() {
  const m = menuItem(judges.list.length, isMirroring());
  const badge = byId('menuJudgeCount');
  if (badge) {
    setText(badge, String(m.badge));
    setFlag(badge, 'empty', m.badge === 0);
  }
  setMenuItemState('judges', { disabled: m.disabled, title: m.title });
}

function showHelp() {
  /** @type {HTMLElement} */ (ui.helpText).hidden = false;
  placeHelp();
}

function hideHelp() {
  if (ui.helpText) ui.helpText.hidden = true;
}

/** Centred under the "?" with a 6 px gap, 8 px inside the window, above it when it would cross the bottom. */
function placeHelp() {
  const tip = ui.helpText;
  if (!tip || tip.hidden) return;
  const r = ui.help.getBoundingClientRect();
  const w = tip.offsetWidth;
  const h = tip.offsetHeight;
  const left = Math.min(Math.max(8, r.left + r.width / 2 - w / 2), window.innerWidth - 8 - w);
  let top = r.bottom + 6;
  if (top + h > window.innerHeight - 8) top = Math.max(8, r.top - 6 - h);
  tip.style.left = `${Math.round(left)}px`;
  tip.style.top = `${Math.round(top)}px`;
}
