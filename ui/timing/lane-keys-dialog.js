// @ts-check
// "赛道键盘设置": assigning the lane keys by pressing them.
import { el, setFlag } from '../core/dom.js';
import { createModal } from '../core/modal.js';
import { desk, laneName, LANE_COUNT } from './state.js';
import { normaliseKey, keyLabel, isReservedKey, hasCommandModifier, DEFAULT_LANE_KEYS } from './keys.js';
import { setLaneKeys } from './race-config.js';

let modal = /** @type {ReturnType<typeof createModal> | null} */ (null);
let hint = /** @type {HTMLElement | null} */ (null);
let rowsHost = /** @type {HTMLElement | null} */ (null);
/** The lane whose new key is being captured, or -1. */
let capturing = -1;

const STARTED_HINT = '比赛进行中不能改键，全部重置后再设置';

function setHint(text) {
  if (hint) hint.textContent = text;
}

function drawRows() {
  if (!rowsHost) return;
  rowsHost.replaceChildren();
  for (let i = 0; i < LANE_COUNT; i++) {
    const on = capturing === i;
    const key = el('span', { className: 'key-cap-big', text: on ? '按键…' : keyLabel(desk.laneKeys[i]) });
    setFlag(key, 'capturing', on);
    const button = el('button', { type: 'button', className: 'btn small', text: on ? '取消' : '修改', dataset: { lane: String(i) } });
    button.addEventListener('click', () => rowClick(i));
    rowsHost.append(el('div', { className: 'key-row', style: `--accent:var(--lane-${i + 1})` }, [
      el('span', { className: 'key-row-badge', text: String(i + 1) }),
      el('span', { className: 'key-row-name', text: laneName(i) }),
      key,
      button,
    ]));
  }
}

function rowClick(i) {
  if (capturing === i) {
    capturing = -1;
    setHint('已取消本次修改');
  } else if (desk.engine.hasStarted()) {
    setHint(STARTED_HINT);
    return;
  } else {
    capturing = i;
    setHint(`请按下 ${laneName(i)} 的新按键，Esc 取消`);
  }
  drawRows();
}

function restoreDefaults() {
  if (desk.engine.hasStarted()) {
    setHint(STARTED_HINT);
    return;
  }
  capturing = -1;
  setLaneKeys([...DEFAULT_LANE_KEYS]);
  drawRows();
  setHint('已恢复默认：1 / 2 / 3 / 4');
}

/** True while a row waits for its new key (key dispatch hands every key here first). */
export function isCapturing() {
  return capturing >= 0;
}

/**
 * Handles a key press while capturing. The caller has already swallowed it.
 * @param {KeyboardEvent} e
 */
export function captureKey(e) {
  if (capturing < 0 || e.repeat) return;
  if (hasCommandModifier(e)) {
    setHint('请直接按目标键，不要配合 Ctrl / Alt / Win');
    return;
  }
  processCapturedKey(e.key);
}

/** @param {string} rawKey the key event's `key` */
export function processCapturedKey(rawKey) {
  const lane = capturing;
  if (lane < 0) return;
  if (rawKey === 'Escape') {
    capturing = -1;
    setHint('已取消本次修改');
    drawRows();
    return;
  }
  const normal = normaliseKey(rawKey);
  if (normal === null) {
    setHint('这个键不支持，请用字母、数字或 F1~F12');
    return;
  }
  const shown = keyLabel(normal);
  if (isReservedKey(normal)) {
    setHint(`「${shown}」已被全局快捷键占用，请换一个键`);
    return;
  }
  const other = desk.laneKeys.findIndex((k, i) => i !== lane && k === normal);
  if (other >= 0) {
    setHint(`「${shown}」已被 ${laneName(other)} 使用，请换一个键`);
    return;
  }
  if (desk.laneKeys[lane] === normal) {
    capturing = -1;
    setHint('按键没有变化');
    drawRows();
    return;
  }
  const keys = [...desk.laneKeys];
  keys[lane] = normal;
  capturing = -1;
  setLaneKeys(keys);
  drawRows();
  setHint(`${laneName(lane)} 已改为「${shown}」`);
}

export function buildLaneKeysDialog() {
  if (modal) return;
  modal = createModal({ id: 'laneKeysDialog', title: '赛道键盘设置', className: 'narrow', blocksTimingKeys: true, onClose: () => { capturing = -1; } });
  hint = el('p', { className: 'modal-hint', id: 'laneKeysHint' });
  rowsHost = el('div', { className: 'key-rows', id: 'laneKeysRows' });
  modal.body.append(hint, rowsHost);
  const reset = el('button', { type: 'button', className: 'btn', text: '恢复默认', id: 'laneKeysDefaults' });
  reset.addEventListener('click', restoreDefaults);
  const done = el('button', { type: 'button', className: 'btn primary', text: '完成', id: 'laneKeysDone' });
  done.addEventListener('click', () => modal?.hide());
  modal.footer.append(reset, el('span', { className: 'grow' }), done);
  // Escape on a modal <dialog> would close it; while capturing it only cancels the capture.
  modal.dialog.addEventListener('cancel', (e) => { if (capturing >= 0) e.preventDefault(); });
}

export function openLaneKeysDialog() {
  if (!modal) buildLaneKeysDialog();
  if (!modal) return;
  capturing = -1;
  setHint('点击「修改」后按下新的按键，Esc 取消本次修改');
  drawRows();
  modal.show();
}

export function isLaneKeysDialogOpen() {
  return Boolean(modal?.isOpen());
}
