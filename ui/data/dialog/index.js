// @ts-check
// The data dialog's entry: registers its pages and exports what the rest of
// the desk calls.
import { registerDataPage } from './dialog.js';
import { eventsPage } from './pages/events.js';
import { categoriesPage } from './pages/categories.js';
import { entriesPage } from './pages/entries.js';
import { heatsPage } from './pages/heats.js';
import { archivePage } from './pages/archive.js';
import { resultsPage } from './pages/results.js';
import { maintainPage } from './pages/maintain.js';

registerDataPage('events', eventsPage);
registerDataPage('categories', categoriesPage);
registerDataPage('entries', entriesPage);
registerDataPage('heats', heatsPage);
registerDataPage('archive', archivePage);
registerDataPage('results', resultsPage);
registerDataPage('maintain', maintainPage);

export {
  openDataDialog, closeDataDialog, isDataDialogOpen, runDataMenuAction, registerDataPage,
  MENU_ACTIONS, state as dataDialogState, ui as dataDialogUi,
} from './dialog.js';
export { confirmDialog } from './confirm.js';
