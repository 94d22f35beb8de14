// @ts-check
// The one confirm dialog of the desk (data pages, timing questions). It answers yes
// only for its confirm button; cancel, the cross, Escape and a click on the
// backdrop answer no. A newer question answers no to the one still open.
import { el, fill } from './dom.js';
import { modalShell, openModal } from './modal.js';

/** @type {HTMLDialogElement | null} */
let dialog = null;
/** @type {((yes: boolean) => void) | null} */
let pending = null;

function ensureDialog() {
  if (dialog) return dialog;
  dialog = modalShell({
    id: 'confirmDialog',
    className: 'dd-modal dd-confirm',
    // A close event queued by an earlier answer may arrive after a newer
    // question reopened the dialog; only a really closed dialog answers no.
    onClose: () => { if (dialog && !dialog.open) answer(false); },
    onBackdrop: () => answer(false),
    // Keys typed here belong to the question, never to the timing keys.
    swallowKeys: true,
  });
  return dialog;
}

/** @param {boolean} yes */
function answer(yes) {
  const resolve = pending;
  pending = null;
  if (dialog?.open && resolve) dialog.close();
  resolve?.(yes);
}

/**
 * Asks a question; resolves true only for the confirm button.
 * @param {{ title?: string, message: string, confirmLabel?: string, cancelLabel?: string, danger?: boolean }} opts
 * @returns {Promise<boolean>}
 */
export function confirmDialog({ title = '确认操作', message, confirmLabel = '确定', cancelLabel = '取消', danger = false }) {
  const d = ensureDialog();
  if (pending) {
    const older = pending;
    pending = null;
    older(false);
  }
  const ok = el('button', { type: 'button', class: `btn ${danger ? 'danger solid' : 'primary'}`, dataset: { role: 'confirm' }, onclick: () => answer(true) }, confirmLabel);
  fill(d, el('div', { class: 'dd-box dd-confirm-box' },
    el('div', { class: 'dd-head' },
      el('h3', null, title),
      el('button', { type: 'button', class: 'icon-btn', title: '关闭', dataset: { role: 'close' }, onclick: () => answer(false) }, '✕')),
    el('p', { class: 'dd-confirm-message' }, message),
    el('div', { class: 'dd-confirm-actions' },
      el('button', { type: 'button', class: 'btn', dataset: { role: 'cancel' }, onclick: () => answer(false) }, cancelLabel),
      ok)));
  const promise = new Promise((resolve) => { pending = resolve; });
  openModal(d, ok);
  return /** @type {Promise<boolean>} */ (promise);
}

/** True while a question is waiting for its answer. */
export function confirmOpen() {
  return !!dialog?.open;
}
