// @ts-check
// The marshaling view: one run's laps with delete / split / change on each
// lap and "补录一圈" below, the result before and after, the corrections
// waiting to be saved, and the run's audit trail. Corrections are collected
// on a draft (each refusal is shown here, in the dialog) and saved together.
import { el, fill, ensureStyleSheet } from '../core/dom.js';
import { modalShell, openModal } from '../core/modal.js';
import { confirmDialog } from '../core/confirm.js';
import { errorText, warn } from '../core/host.js';
import { resultTime, resultTimeOr } from './csv.js';
import { heatLabel, statusLabel } from './labels.js';
import {
  applyEdit, draftResult, describeEdit, parseLapTime, MarshalRefusal, TIME_HINT, loadRunForEdit, saveRunEdits, editOfRow, CHANGED_TEXT, REASON_MAX,
} from '../race/index.js';
import { isOwnError } from './db.js';

/** @typedef {import('../race/index.js').Edit} Edit */
/** @typedef {import('../race/index.js').Draft} Draft */
/** @typedef {import('../race/index.js').RunResult} RunResult */

/**
 * @typedef {{
 *   runGuid: string,
 *   data: Awaited<ReturnType<typeof loadRunForEdit>>,
 *   edits: {edit: Edit, text: string}[],
 *   draft: Draft | null,
 *   form: {kind: 'split' | 'change', lap: number} | null,
 *   typed: {form: string | null, add: string, at: number | null, reason?: string},
 *   error: string,
 *   busy: boolean,
 *   onSaved: (result: RunResult) => void,
 *   done: (saved: boolean) => void,
 * }} View
 */

/** @type {HTMLDialogElement | null} */
let dialog = null;
/** @type {View | null} */
let view = null;

function ensureDialog() {
  if (dialog) return dialog;
  ensureStyleSheet('marshalStyles', 'data/marshal.css');
  dialog = modalShell({
    id: 'marshalDialog',
    className: 'dd-modal mr-modal',
    onBackdrop: () => void leave(),
    onClose: () => finish(false),
    // Lap times are typed here: no key may reach the lanes.
    blocksTimingKeys: true,
    swallowKeys: true,
  });
  // Escape with corrections pending asks first, like the close cross.
  dialog.addEventListener('cancel', (ev) => {
    if (view && view.edits.length > 0) {
      ev.preventDefault();
      void leave();
    }
  });
  return dialog;
}

/** @param {boolean} saved */
function finish(saved) {
  const v = view;
  view = null;
  if (dialog?.open) dialog.close();
  v?.done(saved);
}

/** Closing with corrections pending asks whether to drop them. */
async function leave() {
  if (!view) return;
  if (view.edits.length > 0) {
    const yes = await confirmDialog({ title: '放弃修正', message: `还有 ${view.edits.length} 处修正未保存，放弃它们？`, confirmLabel: '放弃', danger: true });
    if (!yes) return;
  }
  finish(false);
}

/** True while the marshaling view is open. */
export function marshalOpen() {
  return Boolean(dialog?.open);
}

/**
 * Opens the marshaling view for a run. Resolves when it closes: true when
 * corrections were saved (after `onSaved` ran with the new result).
 * @param {string} runGuid
 * @param {{onSaved?: (result: RunResult) => void}} [opts]
 * @returns {Promise<boolean>}
 */
export async function openMarshal(runGuid, opts = {}) {
  const d = ensureDialog();
  if (view) finish(false);
  const data = await loadRunForEdit(runGuid);
  return new Promise((resolve) => {
    view = {
      runGuid, data, edits: [], draft: data.draft, form: null, typed: { form: null, add: '', at: null }, error: '', busy: false,
      onSaved: opts.onSaved ?? (() => {}), done: resolve,
    };
    draw();
    openModal(d, /** @type {HTMLElement | null} */ (d.querySelector('[data-role="focus"]')));
  });
}

/** The result as one line. @param {RunResult | {status: string, lapCount: number, totalMs: number | null, bestLapMs: number | null}} r @param {number} target */
function resultLine(r, target) {
  return [
    el('span', { class: `mr-status st-${r.status}` }, statusLabel('race_runs', r.status)),
    el('span', null, `${r.lapCount}/${target} 圈`),
    el('span', null, '总 ', el('b', null, resultTimeOr(r.totalMs, '—'))),
    el('span', null, '最快 ', el('b', null, resultTimeOr(r.bestLapMs, '—'))),
  ];
}

/** The result in a table cell: status, laps and total. @param {RunResult} r @param {number} target */
function briefResult(r, target) {
  return el('span', null, el('span', { class: `mr-status st-${r.status}` }, statusLabel('race_runs', r.status)),
    ` ${r.lapCount}/${target} 圈 · ${resultTimeOr(r.totalMs, '—')}`);
}

/** @param {Edit} edit */
function tryEdit(edit) {
  if (!view || !view.draft) return;
  try {
    const next = applyEdit(view.draft, edit);
    view.edits.push({ edit, text: describeEdit(edit, view.draft.laps) });
    view.draft = next;
    view.form = null;
    view.typed = { form: null, add: '', at: null, reason: view.typed.reason };
    view.error = '';
  } catch (err) {
    if (!(err instanceof MarshalRefusal)) throw err;
    view.error = err.message;
  }
  draw();
}

/** Takes back the last correction not yet saved. */
function undoLast() {
  if (!view || !view.data.draft || view.edits.length === 0) return;
  view.edits.pop();
  view.draft = view.edits.reduce((d, e) => applyEdit(d, e.edit), view.data.draft);
  view.error = '';
  draw();
}

/** @param {string} text @returns {number | null} */
function typedTime(text) {
  const ms = parseLapTime(text);
  if (ms === null && view) {
    view.error = TIME_HINT;
    draw();
  }
  return ms;
}

async function save() {
  const v = view;
  if (!v || v.busy || !v.data.run) return;
  v.busy = true;
  draw();
  try {
    const result = await saveRunEdits(v.runGuid, v.edits.map((e) => e.edit), Number(v.data.run.updatedAt), v.typed.reason ?? '');
    if (view !== v) return;
    v.onSaved(result);
    finish(true);
  } catch (err) {
    if (view !== v) return;
    v.busy = false;
    const text = err instanceof Error ? err.message : errorText(err);
    if (text === CHANGED_TEXT) {
      // Read again: the corrections must be made on what is stored now.
      v.data = await loadRunForEdit(v.runGuid);
      v.edits = [];
      v.draft = v.data.draft;
    }
    const own = err instanceof MarshalRefusal || isOwnError(err);
    if (!own) warn('数据', '保存成绩修正失败:', errorText(err));
    v.error = own ? text : `保存失败：${text}`;
    draw();
  }
}

/** The inline form under a lap row. @param {{kind: 'split' | 'change', lap: number}} form @param {number} lapMs @param {number} span */
function lapForm(form, lapMs, span) {
  const split = form.kind === 'split';
  const input = /** @type {HTMLInputElement} */ (el('input', {
    type: 'text', class: 'mr-input', inputmode: 'decimal', autocomplete: 'off', dataset: { role: 'focus' },
    placeholder: split ? '如 14.200' : '如 32.517 或 1:05.042',
  }));
  // What was typed survives a redraw (a refusal keeps the text to mend).
  input.value = view?.typed.form ?? (split ? '' : resultTime(lapMs));
  input.addEventListener('input', () => { if (view) view.typed.form = input.value; });
  const apply = () => {
    const ms = typedTime(input.value);
    if (ms === null) return;
    tryEdit(split ? { kind: 'split', lap: form.lap, atMs: ms } : { kind: 'change', lap: form.lap, lapMs: ms });
  };
  input.addEventListener('keydown', (ev) => { if (ev.key === 'Enter') { ev.preventDefault(); apply(); } });
  return el('tr', { class: 'mr-form-row' }, el('td', { colspan: span },
    el('div', { class: 'mr-form' },
      el('span', { class: 'mr-form-label' }, split ? `拆分第 ${form.lap + 1} 圈：前一段用时（本圈共 ${resultTime(lapMs)}）` : `第 ${form.lap + 1} 圈的新圈时`),
      input,
      el('button', { type: 'button', class: 'btn primary small', dataset: { role: 'apply' }, onclick: apply }, split ? '拆分' : '确定'),
      el('button', { type: 'button', class: 'btn small', onclick: () => { if (view) { view.form = null; view.typed.form = null; view.error = ''; draw(); } } }, '取消'))));
}

/** @param {View} v @param {'split' | 'change'} kind @param {number} lap */
function openForm(v, kind, lap) {
  v.form = { kind, lap };
  v.typed.form = null;
  v.error = '';
  draw();
}

/** @param {View} v */
function lapsTable(v) {
  const d = /** @type {Draft} */ (v.draft);
  let cumulative = 0;
  const rows = [];
  d.laps.forEach((lap, i) => {
    cumulative += lap;
    const best = lap === Math.min(...d.laps);
    const act = (label, action, onclick, danger = false) => el('button', {
      type: 'button', class: `btn small${danger ? ' danger' : ''}`, dataset: { action, lap: String(i + 1) }, onclick,
    }, label);
    rows.push(el('tr', { dataset: { lap: String(i + 1) }, class: best ? 'mr-best' : null },
      el('td', null, `L${i + 1}`),
      el('td', { class: 'mr-time' }, resultTime(lap)),
      el('td', { class: 'mr-cum' }, resultTime(cumulative)),
      el('td', { class: 'dt-actions' },
        act('删除', 'delete', () => tryEdit({ kind: 'delete', lap: i }), true),
        act('拆分', 'split', () => openForm(v, 'split', i)),
        act('改时间', 'change', () => openForm(v, 'change', i)))));
    if (v.form && v.form.lap === i) rows.push(lapForm(v.form, lap, 4));
  });
  if (rows.length === 0) rows.push(el('tr', { class: 'dt-empty' }, el('td', { colspan: 4 }, '这条成绩没有逐圈记录，可用下方「补录一圈」补上')));
  return el('table', { class: 'dt mr-laps' },
    el('thead', null, el('tr', null, el('th', { style: 'width:64px' }, '圈'), el('th', null, '圈时'), el('th', null, '累计'), el('th', null, '修正'))),
    el('tbody', null, rows));
}

/** @param {View} v */
function addRow(v) {
  const d = /** @type {Draft} */ (v.draft);
  if (d.laps.length >= d.target) {
    return el('div', { class: 'mr-add mr-add-full' }, `已有目标圈数 ${d.target} 圈：要补录漏计的一圈，请先删除误触发的一圈`);
  }
  const place = /** @type {HTMLSelectElement} */ (el('select', { class: 'mr-place', 'aria-label': '补录位置' },
    d.laps.map((_, i) => el('option', { value: String(i) }, `第 ${i + 1} 圈之前`)),
    el('option', { value: String(d.laps.length) }, `最后（第 ${d.laps.length + 1} 圈）`)));
  place.value = String(v.typed.at !== null && v.typed.at <= d.laps.length ? v.typed.at : d.laps.length);
  place.addEventListener('change', () => { v.typed.at = Number(place.value); });
  const input = /** @type {HTMLInputElement} */ (el('input', {
    type: 'text', class: 'mr-input mr-add-time', inputmode: 'decimal', autocomplete: 'off', placeholder: '圈时，如 32.517',
    dataset: v.form || d.laps.length > 0 ? {} : { role: 'focus' },
  }));
  input.value = v.typed.add;
  input.addEventListener('input', () => { v.typed.add = input.value; });
  const apply = () => {
    const ms = typedTime(input.value);
    if (ms === null) return;
    tryEdit({ kind: 'add', at: Number(place.value), lapMs: ms });
  };
  input.addEventListener('keydown', (ev) => { if (ev.key === 'Enter') { ev.preventDefault(); apply(); } });
  return el('div', { class: 'mr-add' },
    el('span', { class: 'mr-form-label' }, '补录漏计的一圈'),
    place, input,
    el('button', { type: 'button', class: 'btn small', dataset: { role: 'add' }, onclick: apply }, '补录一圈'));
}

/** @param {any[]} edits @param {number} target */
function history(edits, target) {
  if (edits.length === 0) return null;
  const parse = (t) => { try { return JSON.parse(t); } catch { return null; } };
  return el('section', { class: 'mr-history' },
    el('h4', null, `修正记录（${edits.length}）`),
    el('table', { class: 'dt' },
      el('thead', null, el('tr', null, ['时间', '操作人', '修正', '原因', '修正前', '修正后'].map((h) => el('th', null, h)))),
      el('tbody', null, edits.map((row) => {
        const before = parse(row.beforeJson);
        const after = parse(row.afterJson);
        return el('tr', null,
          el('td', { class: 'mr-when' }, stamp(row.editedAt)),
          el('td', null, row.editedBy),
          el('td', null, before ? describeEdit(editOfRow(row), before.laps ?? []) : row.action),
          el('td', { class: 'mr-reason' }, row.reason || '—'),
          el('td', { class: 'mr-res' }, before ? briefResult(before, target) : ''),
          el('td', { class: 'mr-res' }, after ? briefResult(after, target) : ''));
      }))));
}

/** The optional reason saved with the pending corrections. @param {View} v */
function reasonField(v) {
  const input = /** @type {HTMLInputElement} */ (el('input', {
    type: 'text', class: 'mr-input mr-reason-input', autocomplete: 'off', maxlength: REASON_MAX,
    placeholder: '修正原因（可不填），如 录像确认漏计', 'aria-label': '修正原因',
  }));
  input.value = v.typed.reason ?? '';
  input.addEventListener('input', () => { v.typed.reason = input.value; });
  return el('label', { class: 'mr-reason-field' }, el('span', { class: 'mr-form-label' }, '原因'), input);
}

/** YYYY-MM-DD HH:MM:SS in local time. @param {number} ms */
export function stamp(ms) {
  const d = new Date(Number(ms));
  const p = (n) => String(n).padStart(2, '0');
  return `${d.getFullYear()}-${p(d.getMonth() + 1)}-${p(d.getDate())} ${p(d.getHours())}:${p(d.getMinutes())}:${p(d.getSeconds())}`;
}

function draw() {
  const v = view;
  if (!dialog || !v) return;
  const run = v.data.run;
  const head = el('div', { class: 'dd-head' },
    el('h3', null, `成绩修正 · ${run?.pilotName ?? ''}`),
    el('button', { type: 'button', class: 'icon-btn', title: '关闭', dataset: { role: 'close' }, onclick: () => void leave() }, '✕'));
  if (!run || !v.draft || v.data.refusal) {
    fill(dialog, el('div', { class: 'dd-box mr-box' }, head,
      el('p', { class: 'mr-refusal', dataset: { role: 'focus' }, tabindex: -1 }, v.data.refusal ?? '这条成绩已作废，不能修正'),
      run ? history(v.data.edits, run.targetLapCount) : null,
      el('div', { class: 'dd-confirm-actions' }, el('button', { type: 'button', class: 'btn', onclick: () => finish(false) }, '关闭'))));
    return;
  }
  const target = Number(run.targetLapCount);
  const now = draftResult(v.draft);
  const changed = v.edits.length > 0;
  fill(dialog, el('div', { class: 'dd-box mr-box' },
    head,
    el('p', { class: 'mr-sub' }, `${heatLabel(run)} · 赛道 ${run.laneNo} · 第 ${run.attemptNo} 次 · 目标 ${target} 圈`),
    el('div', { class: 'mr-results' },
      el('div', { class: 'mr-card' }, el('small', null, '原成绩'), el('div', { class: 'mr-line' }, resultLine(run, target))),
      el('div', { class: `mr-card${changed ? ' mr-changed' : ''}`, dataset: { role: 'after' } },
        el('small', null, changed ? '修正后' : '修正后（尚无修正）'), el('div', { class: 'mr-line' }, resultLine(now, target)))),
    lapsTable(v),
    addRow(v),
    el('p', { class: 'mr-error', role: 'alert', hidden: !v.error }, v.error),
    changed ? el('section', { class: 'mr-pending' },
      el('h4', null, `待保存的修正（${v.edits.length}）`),
      el('ol', null, v.edits.map((e) => el('li', null, e.text))),
      reasonField(v),
      el('button', { type: 'button', class: 'btn small', onclick: undoLast }, '撤销上一步')) : null,
    history(v.data.edits, target),
    el('div', { class: 'dd-confirm-actions' },
      el('span', { class: 'mr-hint' }, '删除：误触发的一圈并入下一圈 · 拆分：漏计的过门 · 补录：整圈漏计'),
      el('button', { type: 'button', class: 'btn', onclick: () => void leave() }, '取消'),
      el('button', { type: 'button', class: 'btn primary', dataset: { role: 'save' }, disabled: !changed || v.busy, onclick: () => void save() },
        v.busy ? '保存中…' : '保存修正'))));
  // The field being typed in keeps the keyboard across redraws.
  const typing = v.form ? '.mr-form input' : v.typed.add ? '.mr-add-time' : null;
  const focus = /** @type {HTMLInputElement | null} */ (typing ? dialog.querySelector(typing) : null);
  if (focus) {
    focus.focus();
    focus.setSelectionRange(focus.value.length, focus.value.length);
  }
}
