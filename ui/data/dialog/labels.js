// @ts-check
// Labels of the stored status values as the forms offer them; the labels
// themselves belong to the race data (../labels.js).
import { STATUS_LABELS } from '../labels.js';

export { statusLabel, genderLabel, heatLabel } from '../labels.js';

/** Select options of a value → label table. @param {Record<string, string>} table */
function optionsOf(table) {
  return Object.entries(table).map(([value, label]) => ({ value, label }));
}

export const EVENT_STATUS_OPTIONS = optionsOf(STATUS_LABELS.events);
export const CATEGORY_STATUS_OPTIONS = optionsOf(STATUS_LABELS.categories);
export const ENTRY_STATUS_OPTIONS = optionsOf(STATUS_LABELS.entries);
