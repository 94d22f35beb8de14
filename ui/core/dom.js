// @ts-check
// The one element builder of the desk, and writes that touch the document
// only when the value really changes (the per-frame refresh relies on that).

/**
 * Builds an element.
 *
 *   el('button', { className: 'btn', type: 'button', onclick: fn }, 'text', child)
 *   el('ol', { className: 'laps' }, [row1, row2])
 *
 * Props: `className` (or `class`), `text` (text content), `dataset` (object),
 * `attrs` (object of attributes), `on…` functions become listeners (lower-case
 * event name); every other prop is an attribute, `true` as an empty one.
 * false, null and undefined props and children are left out; arrays of
 * children are flattened.
 * @param {string} tag
 * @param {Record<string, any> | null} [props]
 * @param {...any} children
 * @returns {HTMLElement}
 */
export function el(tag, props, ...children) {
  const node = document.createElement(tag);
  for (const [key, value] of Object.entries(props ?? {})) {
    if (value === false || value === null || value === undefined) continue;
    if (key === 'className' || key === 'class') node.className = value;
    else if (key === 'text') node.textContent = value;
    else if (key === 'dataset') Object.assign(node.dataset, value);
    else if (key === 'attrs') for (const [a, v] of Object.entries(value)) node.setAttribute(a, String(v));
    else if (key.startsWith('on') && typeof value === 'function') node.addEventListener(key.slice(2).toLowerCase(), value);
    else node.setAttribute(key, value === true ? '' : String(value));
  }
  append(node, children);
  return node;
}

/** @param {Element} node @param {any[]} children */
function append(node, children) {
  for (const child of children) {
    if (child === null || child === undefined || child === false) continue;
    if (Array.isArray(child)) append(node, child);
    else node.append(child instanceof Node ? child : String(child));
  }
}

/** Replaces all children of an element (same child rules as `el`). @param {Element} node @param {...any} children */
export function fill(node, ...children) {
  node.replaceChildren();
  append(node, children);
}

export const byId = (/** @type {string} */ id) => /** @type {HTMLElement} */ (document.getElementById(id));

/** Sets the text only when it differs from the last one written. @param {any} node @param {string} text */
export function setText(node, text) {
  if (node.__text !== text) {
    node.textContent = text;
    node.__text = text;
  }
}

/** @param {any} node @param {string} title */
export function setTitle(node, title) {
  if (node.__title !== title) {
    node.title = title;
    node.__title = title;
  }
}

/** @param {Element} node @param {string} cls @param {unknown} on */
export function setFlag(node, cls, on) {
  if (node.classList.contains(cls) !== Boolean(on)) node.classList.toggle(cls, Boolean(on));
}

/** @param {any} node @param {unknown} disabled */
export function setDisabled(node, disabled) {
  if (node.disabled !== Boolean(disabled)) node.disabled = Boolean(disabled);
}

/** @param {HTMLElement} node @param {unknown} hidden */
export function setHidden(node, hidden) {
  if (node.hidden !== Boolean(hidden)) node.hidden = Boolean(hidden);
}

/** Hint pieces (text or { cap }) as nodes, key caps as <kbd>. @param {(string | { cap: string })[]} list */
export function pieces(list) {
  return list.map((p) => (typeof p === 'string' ? document.createTextNode(p) : el('kbd', { text: p.cap })));
}

/** Restarts a CSS animation class. @param {any} node @param {string} cls @param {number} ms */
export function replayClass(node, cls, ms) {
  node.classList.remove(cls);
  void node.offsetWidth;
  node.classList.add(cls);
  clearTimeout(node[`__t_${cls}`]);
  node[`__t_${cls}`] = setTimeout(() => node.classList.remove(cls), ms);
}

/** Drops the keyboard focus from a clicked button, so Enter does not press it again. @param {Event} ev */
export function blurTarget(ev) {
  const t = /** @type {any} */ (ev.currentTarget);
  if (t && typeof t.blur === 'function') t.blur();
}

/**
 * Loads a style sheet once (by element id); `href` is relative to the
 * document. The bundled document already holds every sheet in its one
 * `link[data-bundle]`.
 * @param {string} id @param {string} href
 */
export function ensureStyleSheet(id, href) {
  if (document.getElementById(id) || document.querySelector('link[data-bundle]')) return;
  document.head.append(el('link', { id, rel: 'stylesheet', href }));
}
