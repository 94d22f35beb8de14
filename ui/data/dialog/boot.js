// @ts-check
// Start-up of the data dialog: its menu actions on the menu bar.
import { registerMenuAction } from '../../timing/menus.js';
import { MENU_ACTIONS, openDataDialog } from './index.js';

export function installDataDialog() {
  for (const [action, [page, sub]] of Object.entries(MENU_ACTIONS)) {
    registerMenuAction(action, () => void openDataDialog(page, sub));
  }
}
