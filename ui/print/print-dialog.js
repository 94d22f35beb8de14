// @ts-check
// The small "打印 / 导出 PDF" window over the data dialog: which document
// (and for the heat sheet which round), the two ways out, and the progress
// of the document being made. A modal dialog of its own on the body: above
// the data dialog, and the page under it may redraw while a document is made.
import { el } from '../core/dom.js';
import { runPrint } from './print.js';

/**
 * @typedef {{ label: string, value: string }} Choice
 * @typedef {{
 *   title: string,
 *   choices?: { label: string, options: Choice[], value: string },
 *   source: (choice: string) => import('./print.js').PrintSource,
 * }} PrintOffer
 */

let busy = false;

/** Opens the window; a second one replaces the first unless a job runs. @param {PrintOffer} offer */
export function openPrintDialog(offer) {
  const old = /** @type {HTMLDialogElement | null} */ (document.getElementById('printDialog'));
  if (old && busy) return;
  if (old) { old.close(); old.remove(); }
  const status = el('p', { class: 'pr-status', id: 'printStatus', role: 'status' }, '选择打印到打印机，或直接导出 PDF 文件（A4 纵向，黑白）');
  const select = offer.choices
    ? el('select', { id: 'printChoice', class: 'pr-choice' },
      offer.choices.options.map((o) => el('option', { value: o.value, selected: o.value === offer.choices?.value }, o.label)))
    : null;
  const buttons = [
    el('button', { type: 'button', class: 'btn primary', id: 'printToPrinter', onclick: () => void go('print') }, '打印…'),
    el('button', { type: 'button', class: 'btn', id: 'printToPdf', onclick: () => void go('pdf') }, '导出 PDF…'),
    el('button', { type: 'button', class: 'btn', id: 'printClose', onclick: () => close() }, '关闭'),
  ];
  const box = /** @type {HTMLDialogElement} */ (el('dialog', { class: 'pr-dialog', id: 'printDialog', 'aria-label': offer.title },
    el('div', { class: 'pr-box' },
      el('h3', null, offer.title),
      select ? el('label', { class: 'pr-row' }, el('span', null, offer.choices?.label ?? ''), select) : null,
      el('div', { class: 'pr-actions' }, buttons),
      status)));
  // Escape closes it, but never while a document is being made.
  box.addEventListener('cancel', (ev) => { ev.preventDefault(); close(); });
  document.body.append(box);
  box.showModal();

  function close() {
    if (busy) return;
    box.close();
    box.remove();
  }

  /** @param {import('./print.js').PrintTarget} target */
  async function go(target) {
    if (busy) return;
    busy = true;
    box.classList.add('busy');
    for (const b of buttons) b.disabled = true;
    if (select) select.disabled = true;
    try {
      await runPrint(offer.source(select ? select.value : ''), target, (t) => { status.textContent = t; });
    } finally {
      busy = false;
      box.classList.remove('busy');
      for (const b of buttons) b.disabled = false;
      if (select) select.disabled = false;
    }
  }
}
