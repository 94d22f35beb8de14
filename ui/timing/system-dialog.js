// @ts-check
// "系统设置": the start countdown.
import { el, setFlag } from '../core/dom.js';
import { createModal } from '../core/modal.js';
import * as settings from './settings.js';
import { hasJudgeOwners } from './state.js';
import { drawHints, drawRaceState, onHintsChanged } from './lanes-view.js';
import { redrawMenus } from './menus.js';

let modal = /** @type {ReturnType<typeof createModal> | null} */ (null);
let check = /** @type {HTMLInputElement | null} */ (null);
let block = /** @type {HTMLElement | null} */ (null);
let hint = /** @type {HTMLElement | null} */ (null);
/** @type {HTMLButtonElement[]} */
let secondButtons = [];

export function hintText() {
  const cd = settings.getCountdown();
  if (!cd.enabled) return '未启用：点「同时开始」立即发车。';
  if (hasJudgeOwners()) return `已启用：点「同时开始」先读 ${cd.seconds} 秒；判定器已接管赛道，读秒结束只发令，计时仍由过门事件触发。`;
  return `已启用：点「同时开始」先读 ${cd.seconds} 秒，读秒结束立即发车。`;
}

function draw() {
  if (!modal || !check || !block || !hint) return;
  const cd = settings.getCountdown();
  check.checked = cd.enabled;
  setFlag(block, 'dim', !cd.enabled);
  for (const b of secondButtons) {
    b.disabled = !cd.enabled;
    setFlag(b, 'active', Number(b.dataset.seconds) === cd.seconds);
  }
  hint.textContent = hintText();
}

function changed() {
  draw();
  drawHints();
  drawRaceState();
  redrawMenus();
}

export function buildSystemDialog() {
  modal = createModal({ id: 'systemDialog', title: '系统设置', className: 'narrow', blocksTimingKeys: true });
  check = /** @type {HTMLInputElement} */ (el('input', { type: 'checkbox', id: 'countdownEnabled' }));
  check.addEventListener('change', () => {
    settings.changeCountdown({ enabled: /** @type {HTMLInputElement} */ (check).checked });
    changed();
  });
  secondButtons = [3, 5, 10].map((s) => {
    const b = /** @type {HTMLButtonElement} */ (el('button', { type: 'button', className: 'seg-btn', text: `${s} 秒`, dataset: { seconds: String(s) } }));
    b.addEventListener('click', () => {
      if (b.disabled || ![3, 5, 10].includes(s)) return;
      settings.changeCountdown({ seconds: s });
      changed();
    });
    return b;
  });
  block = el('div', { className: 'setting-block' }, [
    el('div', { className: 'setting-label', text: '倒计时秒数' }),
    el('div', { className: 'seg wide', id: 'countdownSeconds' }, secondButtons),
  ]);
  hint = el('div', { className: 'hint-line', id: 'countdownHint' });
  modal.body.append(
    el('p', { className: 'modal-hint', text: '设置只保存在本机，不影响赛事数据。' }),
    el('label', { className: 'check-row' }, [check, el('span', { text: '启用倒计时' })]),
    block,
    hint,
  );
  const done = el('button', { type: 'button', className: 'btn primary', text: '完成', id: 'systemDone' });
  done.addEventListener('click', () => modal?.hide());
  modal.footer.append(el('span', { className: 'foot-note', text: '启用后「同时开始」会先读秒，结束即发车' }), done);
  onHintsChanged(() => { if (modal?.isOpen()) draw(); });
}

export function openSystemDialog() {
  if (!modal) return;
  draw();
  modal.show();
}

/** Judge ownership changed: the hint depends on it. */
export function redrawSystemDialog() {
  if (modal?.isOpen()) draw();
}
