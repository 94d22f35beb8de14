// @ts-check
// The data dialog's pages by tab key. The dialog loads this module after the
// desk's first paint (or at its first opening, if that comes sooner), so the
// first screen never waits for the pages.
import { eventsPage } from './events.js';
import { categoriesPage } from './categories.js';
import { entriesPage } from './entries.js';
import { heatsPage } from './heats.js';
import { finalsPage } from './finals.js';
import { archivePage } from './archive.js';
import { resultsPage } from './results.js';
import { maintainPage } from './maintain.js';
import { backupsCard } from './backups-card.js';

/** The rolling backups card alone: the maintenance page while no database is open (a damaged or missing file). */
export { backupsCard as maintainWithoutDatabase };

export const DATA_PAGES = /** @type {const} */ ([
  ['events', eventsPage],
  ['categories', categoriesPage],
  ['entries', entriesPage],
  ['heats', heatsPage],
  ['finals', finalsPage],
  ['archive', archivePage],
  ['results', resultsPage],
  ['maintain', maintainPage],
]);
