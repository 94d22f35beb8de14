// @ts-check
// The building blocks every page of the data dialog shares: the generic
// form, the generic table, the current badge and the toolbar.
import { el } from '../../core/dom.js';
import { checkForm } from './form-check.js';

/** @typedef {import('./form-check.js').FieldSpec} FieldSpec */

/** Text shown in a form control for a stored value. @param {unknown} v */
function asText(v) {
  return v === null || v === undefined ? '' : String(v);
}

/**
 * The generic form. Values are collected as text by key; the input limits are
 * checked before `onSave` runs, and the first refused field gets the focus
 * with its message under it. Enter in a one-line field saves; Enter in a
 * multi-line field is a new line.
 * @param {FieldSpec[]} fields
 * @param {Record<string, any>} initial values by key
 * @param {(values: Record<string, string>) => Promise<void> | void} onSave
 * @param {{ label: string, id?: string, primary?: boolean, onSave: (values: Record<string, string>) => Promise<void> | void }[]} [more]
 *   further save buttons after "保存" (same checks, their own save step); the one marked `primary`, the
 *   usual step, is highlighted in place of "保存"
 * @returns {HTMLFormElement}
 */
export function buildForm(fields, initial, onSave, more = []) {
  /** @type {Map<string, HTMLInputElement | HTMLSelectElement | HTMLTextAreaElement>} */
  const controls = new Map();
  /** @type {Map<string, HTMLElement>} */
  const errors = new Map();

  const rows = fields.map((f) => {
    const id = `df-${f.key}`;
    const value = asText(initial[f.key]);
    /** @type {HTMLInputElement | HTMLSelectElement | HTMLTextAreaElement} */
    let control;
    if (f.type === 'select') {
      const select = /** @type {HTMLSelectElement} */ (el('select', { id, name: f.key }));
      for (const o of f.options ?? []) {
        select.append(el('option', { value: o.value, selected: o.value === value }, o.label));
      }
      // No matching option: the first one shows, as a select does by itself.
      if (!(f.options ?? []).some((o) => o.value === value)) select.selectedIndex = 0;
      control = select;
    } else if (f.type === 'textarea') {
      control = /** @type {HTMLTextAreaElement} */ (el('textarea', { id, name: f.key, rows: 2, placeholder: f.placeholder }));
      control.value = value;
    } else {
      control = /** @type {HTMLInputElement} */ (el('input', {
        id,
        name: f.key,
        // A date is typed as YYYY-MM-DD: the toolkit's own date picker is light,
        // English and swallows the next click.
        type: f.type === 'number' ? 'number' : 'text',
        placeholder: f.type === 'date' ? (f.placeholder ?? 'YYYY-MM-DD') : f.placeholder,
        inputmode: f.type === 'date' ? 'numeric' : undefined,
        maxlength: f.type === 'date' ? 10 : undefined,
        min: f.min,
        max: f.max,
        step: f.type === 'number' ? (f.step ?? 1) : undefined,
        autocomplete: 'off',
      }));
      control.value = value;
      if (f.type === 'date') control.classList.add('df-date');
    }
    control.addEventListener('input', () => clearError(f.key));
    controls.set(f.key, control);
    const error = el('div', { class: 'df-error', hidden: true });
    errors.set(f.key, error);
    return el('label', { class: `df-field${f.wide ? ' df-wide' : ''}`, for: id },
      el('span', { class: 'df-label' }, f.label, f.required ? el('em', { class: 'df-req' }, '*') : null),
      control,
      f.hint ? el('div', { class: 'df-hint' }, f.hint) : null,
      error);
  });

  /** @param {string} key */
  function clearError(key) {
    const e = errors.get(key);
    if (e) { e.hidden = true; e.textContent = ''; }
    controls.get(key)?.classList.remove('df-invalid');
  }

  const highlighted = more.some((m) => m.primary);
  const save = el('button', { type: 'submit', class: highlighted ? 'btn' : 'btn primary' }, '保存');
  const extra = more.map((m, i) => el('button', { type: 'submit', class: m.primary ? 'btn primary' : 'btn', id: m.id, dataset: { more: String(i) } }, m.label));
  const form = /** @type {HTMLFormElement} */ (el('form', { class: 'df-form', novalidate: true, autocomplete: 'off' },
    el('div', { class: 'df-grid' }, rows),
    el('div', { class: 'df-actions' }, save, extra)));

  let busy = false;
  form.addEventListener('submit', async (ev) => {
    ev.preventDefault();
    if (busy) return;
    // Enter in a field submits with "保存".
    const by = /** @type {HTMLElement | null} */ (/** @type {SubmitEvent} */ (ev).submitter ?? null);
    const step = by?.dataset.more ? more[Number(by.dataset.more)].onSave : onSave;
    /** @type {Record<string, string>} */
    const values = {};
    for (const [key, c] of controls) values[key] = c.value;
    for (const key of controls.keys()) clearError(key);
    const refused = checkForm(fields, values);
    if (refused) {
      const e = errors.get(refused.key);
      if (e) { e.textContent = refused.message; e.hidden = false; }
      const c = controls.get(refused.key);
      c?.classList.add('df-invalid');
      c?.focus();
      return;
    }
    busy = true;
    for (const b of [save, ...extra]) /** @type {HTMLButtonElement} */ (b).disabled = true;
    try {
      await step(values);
    } finally {
      busy = false;
      for (const b of [save, ...extra]) /** @type {HTMLButtonElement} */ (b).disabled = false;
    }
  });
  return form;
}

/**
 * @typedef {{
 *   key: string,
 *   label: string,
 *   width?: number,
 *   render?: (row: any) => any,
 * }} Column
 * @typedef {{ label: string, action: string, danger?: boolean, disabled?: boolean }} RowButton
 */

/**
 * The generic table. Each row carries its record's guid; an enabled row
 * button hands its action name and that guid to `onAction`.
 * @param {{
 *   columns: Column[],
 *   rows: any[],
 *   empty?: string,
 *   buttons?: (row: any) => RowButton[],
 *   onAction?: (action: string, guid: string) => void,
 * }} spec
 */
export function buildTable({ columns, rows, empty = '暂无数据', buttons, onAction }) {
  const head = el('tr', null, columns.map((c) =>
    el('th', { style: c.width ? `width:${c.width}px` : null }, c.label)));
  const body = rows.length === 0
    ? [el('tr', { class: 'dt-empty' }, el('td', { colspan: columns.length }, empty))]
    : rows.map((row) => el('tr', { dataset: { guid: row.guid } }, columns.map((c) => {
      if (c.key === '$actions' && buttons) {
        return el('td', { class: 'dt-actions' }, buttons(row).map((b) => el('button', {
          type: 'button',
          class: `btn small${b.danger ? ' danger' : ''}`,
          disabled: !!b.disabled,
          dataset: { action: b.action },
          onclick: () => { if (!b.disabled) onAction?.(b.action, row.guid); },
        }, b.label)));
      }
      const shown = c.render ? c.render(row) : row[c.key];
      return el('td', null, shown === null || shown === undefined ? '' : shown);
    })));
  return el('table', { class: 'dt' }, el('thead', null, head), el('tbody', null, body));
}

/** The badge after the current event's, category's or heat's name. */
export function currentBadge() {
  return el('span', { class: 'badge-current' }, '当前');
}

/**
 * A page's toolbar: the primary button that toggles the empty form, other
 * buttons, and a hint text.
 * @param {{
 *   primary?: { label: string, open: boolean, onClick: () => void },
 *   buttons?: { label: string, onClick: () => void, id?: string }[],
 *   hint?: string,
 * }} spec
 */
export function toolbar({ primary, buttons = [], hint }) {
  return el('div', { class: 'dd-toolbar' },
    primary ? el('button', { type: 'button', class: 'btn primary', dataset: { role: 'new' }, onclick: primary.onClick },
      primary.open ? '收起表单' : primary.label) : null,
    buttons.map((b) => el('button', { type: 'button', class: 'btn', id: b.id, onclick: b.onClick }, b.label)),
    hint ? el('span', { class: 'dd-hint' }, hint) : null);
}

/** A muted line in place of a list or form. @param {string} text */
export function muted(text) {
  return el('p', { class: 'dd-muted' }, text);
}
