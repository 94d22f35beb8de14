// @ts-check
// The updater on the desk: the dialog, the checks and the progress events,
// joined to the host. Called from the start-up wiring.
import { invoke, listen, warn, errorText, inShell } from '../core/host.js';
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
  dialog = buildUpdateDialog({
    onLater: () => {}, onInstall: () => void u.install(), onCancel: () => void u.cancel(), requestClose: () => u.requestClose(),
  });
  dialog.draw(u.model);
  return () => void u.check();
}

/**
 * How this build decides to trust an update (shown in the About dialog);
 * null outside the shell or when the host cannot tell.
 * @returns {Promise<string | null>}
 */
export async function updateTrustText() {
  if (!inShell()) return null;
  try {
    const text = await invoke('update_trust', {});
    return typeof text === 'string' && text ? text : null;
  } catch (err) {
    warn('更新', 'update_trust 失败:', errorText(err));
    return null;
  }
}

/** Progress events of a running download, and the silent check after start. */
export function startUpdateChecks() {
  const u = updater;
  if (!u) return;
  listen('update://progress', (p) => u.progress(p));
  setTimeout(() => void u.check({ silent: true }), SILENT_CHECK_DELAY_MS);
}
