// @ts-check
// The frame of the race-flow dialogs (pilot picker, flow dialog): one modal
// per id, made once and kept in the document, and their style sheet.
import { createModal } from '../core/modal.js';
import { ensureStyleSheet } from '../core/dom.js';

/** @type {Map<string, ReturnType<typeof createModal>>} */
const made = new Map();

/**
 * The race-flow modal with this id; it stops the timing keys while open.
 * @param {string} id
 */
export function raceFlowModal(id) {
  let modal = made.get(id);
  if (!modal || !modal.dialog.isConnected) {
    modal = createModal({ id, className: 'rf-dialog', partClass: 'rf', blocksTimingKeys: true });
    made.set(id, modal);
  }
  return modal;
}

/** Loads the race-flow dialog styles once. */
export function ensureStyles() {
  ensureStyleSheet('raceFlowStyles', 'data/flow.css');
}
