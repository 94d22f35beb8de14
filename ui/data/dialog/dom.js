// @ts-check
// Small element builder: the dialog renders by rebuilding elements.

/**
 * h('button', { class: 'btn', onclick: fn }, 'text', child)
 * Attributes starting with "on" become listeners; `dataset` is an object;
 * false, null and undefined attributes and children are left out.
 * @param {string} tag
 * @param {Record<string, any> | null} [attrs]
 * @param {...any} children
 * @returns {HTMLElement}
 */
export function h(tag, attrs, ...children) {
  const el = document.createElement(tag);
  for (const [name, value] of Object.entries(attrs ?? {})) {
    if (value === false || value === null || value === undefined) continue;
    if (name.startsWith('on') && typeof value === 'function') {
      el.addEventListener(name.slice(2), value);
    } else if (name === 'dataset') {
      Object.assign(el.dataset, value);
    } else if (name === 'class') {
      el.className = value;
    } else if (value === true) {
      el.setAttribute(name, '');
    } else {
      el.setAttribute(name, String(value));
    }
  }
  append(el, children);
  return el;
}

/** @param {HTMLElement} el @param {any[]} children */
function append(el, children) {
  for (const child of children) {
    if (child === null || child === undefined || child === false) continue;
    if (Array.isArray(child)) append(el, child);
    else el.append(child instanceof Node ? child : String(child));
  }
}

/** Replaces all children of an element. @param {Element} el @param {...any} children */
export function fill(el, ...children) {
  el.replaceChildren();
  append(/** @type {HTMLElement} */ (el), children);
}

/**
 * A click on a modal dialog's backdrop (the dialog element itself, outside
 * its box) runs `close`. A press that began inside the box — selecting text
 * in a field and letting go outside — does not count.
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
