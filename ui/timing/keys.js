// @ts-check
// Lane keys: their normal form, how they are shown, and which stored lists
// are accepted.
import { laneNumbers } from '../core/lanes.js';

export const DEFAULT_LANE_KEYS = Object.freeze(laneNumbers().map(String));
export const RESERVED_KEYS = Object.freeze(['enter', 'z', 'backspace', 'escape', 'tab', '-', '_', '+', '=']);

/**
 * Normal form of a key value as the keyboard event names it ("a", "A", " ",
 * "F5", "Enter"): the space bar is " ", a one-character key is that character
 * in lower case, F1..F12 stay as they are; everything else has none (null).
 * @param {unknown} key
 * @returns {string | null}
 */
export function normaliseKey(key) {
  if (typeof key !== 'string' || key.length === 0) return null;
  if (key === ' ' || key === 'Spacebar') return ' ';
  if (/^F([1-9]|1[0-2])$/.test(key)) return key;
  if ([...key].length === 1) return key.toLowerCase();
  return null;
}

/** The form shown to people: "Space", "A", "F5". */
export function keyLabel(key) {
  if (key === ' ') return 'Space';
  if (typeof key !== 'string') return '';
  return key.length > 0 && !/^F\d/.test(key) ? key.toUpperCase() : key;
}

/** True for keys that the global shortcuts take (compared in lower case). */
export function isReservedKey(normal) {
  return typeof normal === 'string' && RESERVED_KEYS.includes(normal.toLowerCase());
}

/**
 * A stored key list is used only when it has exactly four entries, each with
 * a normal form that is not reserved, all four different; otherwise the
 * defaults.
 * @param {unknown} list
 * @returns {string[]}
 */
export function acceptLaneKeys(list) {
  if (!Array.isArray(list) || list.length !== 4) return [...DEFAULT_LANE_KEYS];
  const keys = [];
  for (const entry of list) {
    const normal = normaliseKey(entry);
    if (normal === null || isReservedKey(normal) || keys.includes(normal)) return [...DEFAULT_LANE_KEYS];
    keys.push(normal);
  }
  return keys;
}

/**
 * The normal form of a keyboard event's key, as a lane key would be stored.
 * @param {{ key: string }} event
 */
export function eventKey(event) {
  return normaliseKey(event.key);
}

/** True when Ctrl, Alt or the Windows / Meta key is held. */
export function hasCommandModifier(event) {
  return Boolean(event.ctrlKey || event.altKey || event.metaKey);
}
