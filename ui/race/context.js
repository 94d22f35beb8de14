// @ts-check
// The race context: which event, category and heat the desk works on. Kept in
// the settings document (member `session`); every change is written at once.
import { ports } from '../data/ports.js';
import { flowState } from './flow-state.js';
import { isOfficialContext } from '../timing/settings-doc.js';

/** @returns {import('../data/ports.js').RaceContext} */
export function getRaceContext() {
  return ports.settings.getSession();
}

/** Official mode: both an event and a category are chosen; runs are recorded only then. */
export function isOfficialMode() {
  return isOfficialContext(getRaceContext());
}

/** Event changes; category and heat become null. @param {string | null} guid */
export function setCurrentEvent(guid) {
  ports.settings.setEvent(guid || null);
  flowState.currentHeat = null;
}

/** Category changes; the heat becomes null, the event stays. @param {string | null} guid */
export function setCurrentCategory(guid) {
  ports.settings.setCategory(guid || null);
  flowState.currentHeat = null;
}

/** Only the heat changes. @param {string | null} guid */
export function setCurrentHeat(guid) {
  ports.settings.setHeat(guid || null);
  if (flowState.currentHeat && flowState.currentHeat.guid !== guid) flowState.currentHeat = null;
}
