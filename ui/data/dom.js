// @ts-check
// Small element helpers for the race-flow dialogs.

/**
 * @param {string} tag
 * @param {Record<string, any>} [props] className, text, title, dataset, attrs, on{Event}
 * @param {(Node | string | null | undefined)[]} [children]
 */
export function el(tag, props = {}, children = []) {
  const node = document.createElement(tag);
  for (const [key, value] of Object.entries(props)) {
    if (value == null) continue;
    if (key === 'className') node.className = value;
    else if (key === 'text') node.textContent = value;
    else if (key === 'title') node.title = value;
    else if (key === 'dataset') Object.assign(node.dataset, value);
    else if (key === 'attrs') for (const [a, v] of Object.entries(value)) node.setAttribute(a, String(v));
    else if (key.startsWith('on') && typeof value === 'function') node.addEventListener(key.slice(2).toLowerCase(), value);
    else /** @type {any} */ (node)[key] = value;
  }
  for (const child of children) {
    if (child == null) continue;
    node.append(child);
  }
  return node;
}

/**
 * A modal dialog element with a head (title, close cross), a body and a
 * footer; made once and kept in the document.
 * @param {string} id
 */
export function ensureDialog(id) {
  let dialog = /** @type {HTMLDialogElement | null} */ (document.getElementById(id));
  if (dialog) return dialog;
  // Same structure and class names as the desk's other modal dialogs.
  dialog = /** @type {HTMLDialogElement} */ (el('dialog', { id, className: 'modal rf-dialog' }));
  const close = el('button', {
    type: 'button', className: 'modal-close rf-close', text: '✕', id: `${id}Close`, attrs: { 'aria-label': '关闭' },
    onclick: () => dialog?.close(),
  });
  dialog.append(el('div', { className: 'modal-box' }, [
    el('header', { className: 'modal-head rf-head' }, [el('h2', { className: 'modal-title rf-title' }), close]),
    el('div', { className: 'modal-body rf-body' }),
    el('footer', { className: 'modal-foot rf-foot' }),
  ]));
  // A click on the backdrop (the dialog element itself) closes it.
  dialog.addEventListener('click', (ev) => {
    if (ev.target === dialog) dialog?.close();
  });
  document.body.append(dialog);
  return dialog;
}

/** Loads the race-flow dialog styles once. */
export function ensureStyles() {
  if (document.getElementById('raceFlowStyles')) return;
  const link = el('link', { id: 'raceFlowStyles', rel: 'stylesheet', href: new URL('./flow.css', import.meta.url).href });
  document.head.append(link);
}

/** Drops the keyboard focus from a clicked button, so Enter does not press it again. @param {Event} ev */
export function blurTarget(ev) {
  const t = /** @type {any} */ (ev.currentTarget);
  if (t && typeof t.blur === 'function') t.blur();
}
