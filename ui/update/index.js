// @ts-check
// The updater on the desk: the dialog, the checks and the progress events,
// joined to the host. Called from the start-up wiring.
import { invoke, listen, warn, errorText } from '../core/host.js';
import { buildUpdateDialog } from './update-dialog.js';
import { createUpdater } from './updater.js';

/** Silent check this long after start. */
export const SILENT_CHECK_DELAY_MS = 3000;

/** @type {ReturnType<typeof createUpdater> | null} */
let updater = null;

/** Builds the dialog and the updater; answers the operator's check action. */
export function installUpdater() {
  /** @type {ReturnType<typeof buildUpdateDialog>} */
  let dialog;
  updater = createUpdater({
    invoke,
    storage: globalThis.localStorage ?? null,
    draw: (m) => dialog.draw(m),
    open: () => dialog.open(),
    close: () => dialog.close(),
    warn: (...parts) => warn('更新', ...parts),
    errorText,
  });
  const u = updater;
  dialog = buildUpdateDialog({ onLater: () => {}, onInstall: () => void u.install(), requestClose: () => u.requestClose() });
  dialog.draw(u.model);
  return () => void u.check();
}

/** Progress events of a running download, and the silent check after start. */
export function startUpdateChecks() {
  const u = updater;
  if (!u) return;
  listen('update://progress', (p) => u.progress(p));
  setTimeout(() => void u.check({ silent: true }), SILENT_CHECK_DELAY_MS);
}
