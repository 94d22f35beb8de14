// @ts-check
// The update check (silent or asked for) and the installation, driving the
// dialog's state. Host calls, storage and drawing come in from outside, so
// the rules run the same under node tests and in the desk.
import {
  createModel, reset, showOffer, checkFailed, upToDate, startInstall, installStarted, installFailed, mayClose, setProgress,
  requestCancel, installCancelled, cancelFailed,
} from './update-model.js';
import { latestWins } from '../core/latest.js';

export const ENDPOINT_KEY = 'vantlap.update-endpoint';

/**
 * @typedef {{
 *   invoke: (name: string, args: Record<string, any>) => Promise<any>,
 *   storage: { getItem(key: string): string | null } | null,
 *   draw: (m: import('./update-model.js').UpdateModel) => void,
 *   open: () => void,
 *   close: () => void,
 *   warn: (...parts: any[]) => void,
 *   errorText: (err: unknown) => string,
 *   wait?: (ms: number) => Promise<void>,
 * }} UpdaterPorts
 */

/** How often and how long "取消下载" asks again while the host has not begun the download. */
const CANCEL_RETRY_MS = 200;
const CANCEL_TRIES = 25;

/** @param {UpdaterPorts} ports */
export function createUpdater(ports) {
  const model = createModel();
  const seq = latestWins();
  // Once the operator asked for a check or an installation, the silent check
  // after start (late on a loaded machine) has nothing to add and must not
  // replace what the dialog shows, a failure text least of all.
  let asked = false;

  function endpointArgs() {
    let raw = null;
    try {
      raw = ports.storage?.getItem(ENDPOINT_KEY) ?? null;
    } catch {
      raw = null;
    }
    const endpoint = typeof raw === 'string' ? raw.trim() : '';
    return endpoint ? { endpoint } : {};
  }

  /** @param {{ silent?: boolean }} [opts] */
  async function check(opts = {}) {
    const silent = Boolean(opts.silent);
    if (model.installing || (silent && asked)) return;
    if (!silent) asked = true;
    const mine = seq.begin();
    if (!silent) {
      reset(model, '正在检查更新…');
      ports.draw(model);
      ports.open();
    }
    let result;
    try {
      result = await ports.invoke('check_update', endpointArgs());
    } catch (err) {
      if (mine.stale() || model.installing) return;
      const text = ports.errorText(err);
      ports.warn('检查更新失败:', text);
      if (!silent) {
        checkFailed(model, text);
        ports.draw(model);
      }
      return;
    }
    // A newer check (or an installation) took over meanwhile.
    if (mine.stale() || model.installing || (silent && asked)) return;
    const offer = result?.update ?? null;
    if (!offer) {
      if (!silent) {
        upToDate(model, result ?? {});
        ports.draw(model);
      }
      return;
    }
    if (silent) reset(model, '');
    showOffer(model, offer);
    ports.draw(model);
    ports.open();
  }

  async function install() {
    const offer = model.offer;
    if (!offer || model.installing) return;
    asked = true;
    seq.drop();
    startInstall(model);
    ports.draw(model);
    /** @type {Record<string, string>} */
    const args = { version: offer.version, url: offer.url, sha256: offer.sha256 };
    if (typeof offer.signature === 'string') args.signature = offer.signature;
    try {
      await ports.invoke('install_update', args);
      installStarted(model);
    } catch (err) {
      const text = ports.errorText(err);
      if (model.cancelling) {
        ports.warn('已取消下载:', text);
        installCancelled(model);
      } else {
        ports.warn('安装失败:', text);
        installFailed(model, text);
      }
    }
    ports.draw(model);
  }

  /** "取消下载": the host stops the download within about a second; install() then ends. */
  async function cancel() {
    if (!requestCancel(model)) return;
    ports.draw(model);
    const wait = ports.wait ?? ((ms) => new Promise((r) => setTimeout(r, ms)));
    for (let i = 0; i < CANCEL_TRIES && model.installing; i++) {
      try {
        // False only while the host has not yet begun (or has just ended) the installation.
        if (await ports.invoke('cancel_update', {})) return;
      } catch (err) {
        ports.warn('取消下载失败:', ports.errorText(err));
        break;
      }
      await wait(CANCEL_RETRY_MS);
    }
    if (model.installing && model.cancelling) {
      cancelFailed(model);
      ports.draw(model);
    }
  }

  /** @param {unknown} percent */
  function progress(percent) {
    setProgress(model, percent);
    ports.draw(model);
  }

  /** Escape or the backdrop; answers whether the dialog may close. */
  function requestClose() {
    const ok = mayClose(model);
    if (!ok) ports.draw(model);
    return ok;
  }

  return { model, check, install, cancel, progress, requestClose };
}
