// @ts-check
// Drop-down lists in the desk's own dark style. WebKitGTK opens a <select>
// as a light toolkit menu that does not follow the page and eats the click
// after it; this module opens an in-page list instead, for every single-line
// <select> of the document, present or future. The <select> stays the holder
// of the value: picking sets `value` and fires "input" and "change" as the
// browser would, so the code that built the select needs nothing else.
import { el } from './dom.js';

/** @type {{ select: HTMLSelectElement, list: HTMLElement, active: number } | null} */
let open = null;

/** @param {EventTarget | null} t */
function selectOf(t) {
  const s = t instanceof Element ? t.closest('select') : null;
  return s instanceof HTMLSelectElement && !s.multiple && s.size <= 1 && !s.disabled ? s : null;
}

function enabledIndexes(select) {
  return [...select.options].flatMap((o, i) => (o.disabled ? [] : [i]));
}

function mark(i) {
  if (!open) return;
  open.active = i;
  for (const item of open.list.children) {
    const on = Number(/** @type {HTMLElement} */ (item).dataset.index) === i;
    item.classList.toggle('active', on);
    if (on) item.scrollIntoView({ block: 'nearest' });
  }
}

function place(select, list) {
  const r = select.getBoundingClientRect();
  const below = window.innerHeight - r.bottom - 8;
  const above = r.top - 8;
  const downward = below >= Math.min(list.scrollHeight, 240) || below >= above;
  list.style.minWidth = `${Math.round(r.width)}px`;
  list.style.left = `${Math.round(Math.min(r.left, window.innerWidth - r.width - 8))}px`;
  list.style.maxHeight = `${Math.round(Math.max(120, downward ? below : above))}px`;
  if (downward) {
    list.style.top = `${Math.round(r.bottom + 2)}px`;
    list.style.bottom = '';
  } else {
    list.style.bottom = `${Math.round(window.innerHeight - r.top + 2)}px`;
    list.style.top = '';
  }
}

/** @param {HTMLSelectElement} select */
function openFor(select) {
  close();
  const list = el('div', { className: 'select-popup', role: 'listbox' });
  [...select.options].forEach((o, i) => {
    const item = el('div', {
      className: `select-popup-item${o.disabled ? ' disabled' : ''}${i === select.selectedIndex ? ' chosen' : ''}`,
      role: 'option',
      text: o.textContent ?? '',
      'aria-selected': i === select.selectedIndex ? 'true' : 'false',
    });
    item.dataset.index = String(i);
    list.append(item);
  });
  list.addEventListener('pointerdown', (ev) => ev.preventDefault()); // keeps the focus on the select
  list.addEventListener('click', (ev) => {
    const item = ev.target instanceof Element ? ev.target.closest('.select-popup-item') : null;
    if (item && !item.classList.contains('disabled')) pick(Number(/** @type {HTMLElement} */ (item).dataset.index));
  });
  list.addEventListener('pointermove', (ev) => {
    const item = ev.target instanceof Element ? ev.target.closest('.select-popup-item:not(.disabled)') : null;
    if (item) mark(Number(/** @type {HTMLElement} */ (item).dataset.index));
  });
  // Inside an open modal the list must live in the dialog, or the top layer hides it.
  (select.closest('dialog[open]') ?? document.body).append(list);
  open = { select, list, active: select.selectedIndex };
  place(select, list);
  mark(select.selectedIndex);
  select.focus();
}

function close() {
  if (!open) return;
  open.list.remove();
  open = null;
}

/** @param {number} i */
function pick(i) {
  if (!open) return;
  const { select } = open;
  close();
  if (i < 0 || i === select.selectedIndex) return;
  select.selectedIndex = i;
  select.dispatchEvent(new Event('input', { bubbles: true }));
  select.dispatchEvent(new Event('change', { bubbles: true }));
}

/** @param {KeyboardEvent} ev */
function onKey(ev) {
  if (open) {
    const order = enabledIndexes(open.select);
    const at = order.indexOf(open.active);
    const handled = () => { ev.preventDefault(); ev.stopImmediatePropagation(); };
    if (ev.key === 'ArrowDown') { handled(); mark(order[Math.min(order.length - 1, at + 1)] ?? open.active); }
    else if (ev.key === 'ArrowUp') { handled(); mark(order[Math.max(0, at - 1)] ?? open.active); }
    else if (ev.key === 'Home') { handled(); mark(order[0] ?? open.active); }
    else if (ev.key === 'End') { handled(); mark(order[order.length - 1] ?? open.active); }
    else if (ev.key === 'Enter' || ev.key === ' ') { handled(); pick(open.active); }
    else if (ev.key === 'Escape') { handled(); close(); } // the list only, not the dialog under it
    else if (ev.key === 'Tab') close();
    return;
  }
  const s = selectOf(ev.target);
  if (!s) return;
  if (ev.key === ' ' || ev.key === 'Enter' || ev.key === 'F4' || (ev.altKey && ev.key === 'ArrowDown')) {
    ev.preventDefault();
    ev.stopImmediatePropagation();
    openFor(s);
  }
}

let installed = false;
/** Installs the in-page lists for every select of the document (once). */
export function installSelectPopups() {
  if (installed) return;
  installed = true;
  document.addEventListener('mousedown', (ev) => {
    if (open && ev.target instanceof Node && open.list.contains(ev.target)) return;
    const s = ev.button === 0 ? selectOf(ev.target) : null;
    if (s) {
      ev.preventDefault(); // no toolkit menu
      if (open?.select === s) close(); else openFor(s);
      return;
    }
    close(); // a press elsewhere closes the list and still does its own job
  }, true);
  document.addEventListener('keydown', onKey, true);
  window.addEventListener('resize', close);
  document.addEventListener('scroll', (ev) => {
    if (open && !(ev.target instanceof Node && open.list.contains(ev.target))) close();
  }, true);
  // A dialog closing under an open list takes the list with it.
  document.addEventListener('close', (ev) => {
    if (open && ev.target instanceof Node && ev.target.contains(open.list)) close();
  }, true);
}

/** For tests: the open list's labels, or null. */
export function openSelectPopup() {
  return open ? [...open.list.children].map((c) => c.textContent) : null;
}
