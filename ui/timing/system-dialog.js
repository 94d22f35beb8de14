// @ts-check
// "系统设置": the start countdown, the minimum-lap guard and the spoken lap calls.
import { el, setFlag } from '../core/dom.js';
import { createModal } from '../core/modal.js';
import * as settings from './settings.js';
import { hasJudgeOwners } from './state.js';
import { drawHints, drawRaceState, onHintsChanged } from './lanes-view.js';
import { redrawMenus } from './menus.js';
import { MIN_LAP_MAX } from './lap-guard.js';
import { lapCallsSwitched } from './lap-calls.js';

let modal = /** @type {ReturnType<typeof createModal> | null} */ (null);
let check = /** @type {HTMLInputElement | null} */ (null);
let block = /** @type {HTMLElement | null} */ (null);
let hint = /** @type {HTMLElement | null} */ (null);
/** @type {HTMLButtonElement[]} */
let secondButtons = [];
let minLap = /** @type {HTMLInputElement | null} */ (null);
let minLapHint = /** @type {HTMLElement | null} */ (null);
let lapCalls = /** @type {HTMLInputElement | null} */ (null);

function minLapText() {
  const s = settings.getMinLapSeconds();
  return s > 0
    ? `同一赛道距上次过门不足 ${s} 秒的触发将被忽略（按键、手机、判定器、PC 终端都适用）；填 0 关闭。`
    : '已关闭：每次触发都计入。';
}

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
  if (lapCalls) lapCalls.checked = settings.getLapCalls();
  if (minLap && minLapHint) {
    if (document.activeElement !== minLap) minLap.value = String(settings.getMinLapSeconds());
    minLapHint.textContent = minLapText();
  }
}

function changed() {
  draw();
  drawHints();
  drawRaceState();
  redrawMenus();
}

export function buildSystemDialog() {
  if (modal) return;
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
  minLap = /** @type {HTMLInputElement} */ (el('input', {
    type: 'number', id: 'minLapSeconds', className: 'num-input', min: '0', max: String(MIN_LAP_MAX), step: '0.5',
  }));
  minLap.addEventListener('change', () => {
    const input = /** @type {HTMLInputElement} */ (minLap);
    const n = input.value.trim() === '' ? Number.NaN : Number(input.value);
    if (!Number.isFinite(n) || n < 0) {
      input.value = String(settings.getMinLapSeconds());
      if (minLapHint) minLapHint.textContent = `请输入 0 到 ${MIN_LAP_MAX} 之间的秒数；${minLapText()}`;
      return;
    }
    input.value = String(settings.setMinLapSeconds(n));
    changed();
  });
  minLapHint = el('div', { className: 'hint-line', id: 'minLapHint' });
  lapCalls = /** @type {HTMLInputElement} */ (el('input', { type: 'checkbox', id: 'lapCallsEnabled' }));
  lapCalls.addEventListener('change', () => {
    lapCallsSwitched(settings.setLapCalls(/** @type {HTMLInputElement} */ (lapCalls).checked));
  });
  modal.body.append(
    el('p', { className: 'modal-hint', text: '设置只保存在本机，不影响赛事数据。' }),
    el('label', { className: 'check-row' }, [check, el('span', { text: '启用倒计时' })]),
    block,
    hint,
    el('div', { className: 'setting-block' }, [
      el('label', { className: 'setting-label', text: '最短圈时', for: 'minLapSeconds' }),
      el('div', { className: 'check-row' }, [minLap, el('span', { text: '秒' })]),
    ]),
    minLapHint,
    el('label', { className: 'check-row' }, [lapCalls, el('span', { text: '语音播报圈速' })]),
    el('div', { className: 'hint-line', id: 'lapCallsHint', text: '每圈用普通话播报赛道或飞手、圈数与圈时，完赛时播报名次（使用 espeak-ng）。' }),
  );
  const done = el('button', { type: 'button', className: 'btn primary', text: '完成', id: 'systemDone' });
  done.addEventListener('click', () => modal?.hide());
  modal.footer.append(el('span', { className: 'foot-note', text: '启用后「同时开始」会先读秒，结束即发车' }), done);
  onHintsChanged(() => { if (modal?.isOpen()) draw(); });
}

export function openSystemDialog() {
  // Built on first use: a click in the first moments after start opens it too.
  if (!modal) buildSystemDialog();
  if (!modal) return;
  draw();
  modal.show();
}

/** Judge ownership changed: the hint depends on it. */
export function redrawSystemDialog() {
  if (modal?.isOpen()) draw();
}
