// @ts-check
// Modal dialogs built by script on <dialog>: a head with title and close
// cross, a body, an optional footer. A click on the backdrop closes.
import { el } from './dom.js';

/**
 * @param {{ id: string, title: string, className?: string, onClose?: () => void }} opts
 */
export function createModal(opts) {
  const dialog = /** @type {HTMLDialogElement} */ (el('dialog', { id: opts.id, className: `modal ${opts.className ?? ''}`.trim() }));
  const title = el('h2', { className: 'modal-title', text: opts.title });
  const close = el('button', { className: 'modal-close', type: 'button', text: '✕', 'aria-label': '关闭', id: `${opts.id}Close` });
  const body = el('div', { className: 'modal-body' });
  const footer = el('footer', { className: 'modal-foot' });
  const box = el('div', { className: 'modal-box' }, [el('header', { className: 'modal-head' }, [title, close]), body, footer]);
  dialog.append(box);
  close.addEventListener('click', () => hide());
  // The backdrop is the dialog element itself; the box covers the rest.
  dialog.addEventListener('click', (e) => { if (e.target === dialog) hide(); });
  dialog.addEventListener('close', () => opts.onClose?.());
  document.body.append(dialog);

  function show() {
    if (!dialog.open) dialog.showModal();
  }
  function hide() {
    if (dialog.open) dialog.close();
  }
  return { dialog, title, body, footer, close, show, hide, isOpen: () => dialog.open };
}

/**
 * True when the dialog (or element) with this id is shown: an open <dialog>,
 * or any other element that is displayed.
 */
export function isShown(id) {
  const node = document.getElementById(id);
  if (!node) return false;
  if (node instanceof HTMLDialogElement) return node.open;
  return !node.hidden && node.getClientRects().length > 0;
}
