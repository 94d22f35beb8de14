// @ts-check
// Texts that change many times a second (running clocks). WebKit lays the
// whole page out again when text in the normal flow changes, and its flex and
// grid boxes then repaint whole: four running clocks repainted the window at
// every frame. A ticker keeps its place in the flow with an invisible copy of
// the text's shape (`data-size`, drawn by `.tick::before`) and shows the text
// in an absolutely placed child, whose changes lay out and repaint only that
// child. The shape is rewritten only when the length changes (the digits of
// the clock fonts all have one width). `textContent` of the ticker is its text.
import { el } from './dom.js';

/**
 * Builds a ticker element showing `text`.
 * @param {string} tag @param {string} className @param {string} text
 * @returns {HTMLElement}
 */
export function ticker(tag, className, text) {
  const node = el(tag, { className: `${className} tick` }, el('span', { className: 'tick-live', text }));
  node.dataset.size = text;
  /** @type {any} */ (node).__tick = text;
  return node;
}

/** Shows `text` in a ticker, touching the document only when it changed. @param {any} node @param {string} text */
export function setTick(node, text) {
  if (node.__tick === text) return;
  if (text.length !== node.__tick.length) node.dataset.size = text;
  const live = node.firstChild;
  if (live.firstChild) live.firstChild.data = text;
  else live.textContent = text;
  node.__tick = text;
}
