// @ts-check
// The one modal kit of the desk, on <dialog>:
// - `modalShell` makes the dialog element with the rules every modal shares:
//   a click on the backdrop closes only when the press also began on the
//   backdrop (selecting text in a field and letting go outside never closes),
//   Escape closes (the browser's own cancel), `onClose` runs however it closed,
//   and a modal that blocks the timing keys says so here, not by its id in
//   the keyboard handler.
// - `createModal` adds the standard frame: head with title and close cross,
//   body, footer; `openModal` opens any modal and places the focus.
import { el } from './dom.js';

/** Open modals of these elements stop the desk's timing keys. @type {Set<HTMLDialogElement>} */
const keyBlocking = new Set();

/** True while a modal that blocks the timing keys is open. */
export function keyBlockingModalOpen() {
  for (const d of keyBlocking) if (d.open && d.isConnected) return true;
  return false;
}

/**
 * A click on a modal dialog's backdrop (the dialog element itself, outside
 * its box) runs `close`, only when the press began on the backdrop too.
 * @param {HTMLDialogElement} dialog
 * @param {() => void} close
 */
export function backdropCloses(dialog, close) {
  let pressedOnBackdrop = false;
  dialog.addEventListener('pointerdown', (ev) => { pressedOnBackdrop = ev.target === dialog; });
  dialog.addEventListener('click', (ev) => {
    if (ev.target === dialog && pressedOnBackdrop) close();
    pressedOnBackdrop = false;
  });
}

/**
 * Opens a modal (once) and gives the keyboard to `focus` when given, else to
 * the browser's choice (the first focusable element).
 * @param {HTMLDialogElement} dialog @param {HTMLElement | null} [focus]
 */
export function openModal(dialog, focus) {
  if (!dialog.open) dialog.showModal();
  focus?.focus();
}

/**
 * @typedef {{
 *   id: string,
 *   className?: string,
 *   onClose?: () => void,
 *   onBackdrop?: () => void,
 *   blocksTimingKeys?: boolean,
 *   swallowKeys?: boolean,
 * }} ShellOptions
 * `onBackdrop` replaces the plain close on a backdrop click; `blocksTimingKeys`
 * stops the timing keys while open; `swallowKeys` keeps every key typed in the
 * dialog from reaching the document's key handler at all.
 */

/**
 * The bare <dialog>, appended to the document, with the shared rules.
 * @param {ShellOptions} opts
 */
export function modalShell(opts) {
  const dialog = /** @type {HTMLDialogElement} */ (el('dialog', { id: opts.id, className: opts.className || null }));
  backdropCloses(dialog, opts.onBackdrop ?? (() => { if (dialog.open) dialog.close(); }));
  if (opts.onClose) dialog.addEventListener('close', opts.onClose);
  if (opts.blocksTimingKeys) keyBlocking.add(dialog);
  if (opts.swallowKeys) dialog.addEventListener('keydown', (ev) => ev.stopPropagation());
  document.body.append(dialog);
  return dialog;
}

/**
 * A modal with the standard frame. `show(focus)` opens it and moves the
 * keyboard focus to `focus` when given (else the browser's first focusable).
 * @param {ShellOptions & { title?: string, partClass?: string }} opts
 *   `partClass` adds `<partClass>-head`, `-title`, `-close`, `-body`, `-foot`
 *   beside the standard class names.
 */
export function createModal(opts) {
  const extra = (part) => (opts.partClass ? ` ${opts.partClass}-${part}` : '');
  const dialog = modalShell({ ...opts, className: `modal ${opts.className ?? ''}`.trim() });
  const title = el('h2', { className: `modal-title${extra('title')}`, text: opts.title ?? '' });
  const close = el('button', { className: `modal-close${extra('close')}`, type: 'button', text: '✕', 'aria-label': '关闭', id: `${opts.id}Close` });
  const body = el('div', { className: `modal-body${extra('body')}` });
  const footer = el('footer', { className: `modal-foot${extra('foot')}` });
  dialog.append(el('div', { className: 'modal-box' }, [el('header', { className: `modal-head${extra('head')}` }, [title, close]), body, footer]));
  close.addEventListener('click', () => hide());

  /** @param {HTMLElement | null} [focus] */
  function show(focus) {
    openModal(dialog, focus);
  }
  function hide() {
    if (dialog.open) dialog.close();
  }
  return { dialog, title, body, footer, close, show, hide, isOpen: () => dialog.open };
}
