// @ts-check
// Which failure text a page may show. The program's own errors (database not
// ready, registration limit, …) are shown as they are; whatever the database
// reports (uniqueness, checks, triggers) is replaced by the page's fixed text.
import { errorText } from '../../core/host.js';
import { isOwnError } from '../db.js';

/**
 * @param {unknown} err
 * @param {string} fallback
 */
export function failureText(err, fallback) {
  return isOwnError(err) ? errorText(err) : fallback;
}
