// @ts-check
// Small DOM helpers: building elements, and writes that touch the document
// only when the value really changes (the per-frame refresh relies on that).

/**
 * @param {string} tag
 * @param {Record<string, any>} [props] className, text, title, attrs, dataset, on…
 * @param {(Node | string | null | undefined)[]} [children]
 * @returns {HTMLElement}
 */
export function el(tag, props = {}, children = []) {
  const node = document.createElement(tag);
  for (const [k, v] of Object.entries(props)) {
    if (v === undefined || v === null) continue;
    if (k === 'className') node.className = v;
    else if (k === 'text') node.textContent = v;
    else if (k === 'title') node.title = v;
    else if (k === 'dataset') Object.assign(node.dataset, v);
    else if (k === 'style') node.setAttribute('style', v);
    else if (k.startsWith('on') && typeof v === 'function') node.addEventListener(k.slice(2), v);
    else node.setAttribute(k, v === true ? '' : String(v));
  }
  for (const c of children) if (c !== null && c !== undefined) node.append(c);
  return node;
}

export const byId = (id) => /** @type {HTMLElement} */ (document.getElementById(id));

/** Sets the text only when it differs from the last one written. */
export function setText(node, text) {
  if (node.__text !== text) {
    node.textContent = text;
    node.__text = text;
  }
}

export function setTitle(node, title) {
  if (node.__title !== title) {
    node.title = title;
    node.__title = title;
  }
}

export function setFlag(node, cls, on) {
  if (node.classList.contains(cls) !== Boolean(on)) node.classList.toggle(cls, Boolean(on));
}

export function setDisabled(node, disabled) {
  if (node.disabled !== Boolean(disabled)) node.disabled = Boolean(disabled);
}

export function setHidden(node, hidden) {
  if (node.hidden !== Boolean(hidden)) node.hidden = Boolean(hidden);
}

/** Hint pieces (text or { cap }) as nodes, key caps as <kbd>. */
export function pieces(list) {
  return list.map((p) => (typeof p === 'string' ? document.createTextNode(p) : el('kbd', { text: p.cap })));
}

/** Restarts a CSS animation class. */
export function replayClass(node, cls, ms) {
  node.classList.remove(cls);
  void node.offsetWidth;
  node.classList.add(cls);
  clearTimeout(node[`__t_${cls}`]);
  node[`__t_${cls}`] = setTimeout(() => node.classList.remove(cls), ms);
}
