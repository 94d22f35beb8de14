// @ts-check
// What the account client needs from the rest of the desk: its build
// settings and version (app_info), the device identity and the LAN address.
// Outside the shell a browser stand-in identity is used.
import { appInfo, inShell, invoke } from '../core/host.js';
import { KEYS } from './storage.js';

/**
 * The client settings from the answer of appInfo(). They are settings of the
 * build: without them (outside the shell) there is no service to talk to.
 * @param {any} info
 * @returns {import('./client.js').ClientSettings}
 */
export function settingsFrom(info) {
  const a = info?.account;
  if (!a || typeof a !== 'object') throw new Error('没有账号服务的构建设置');
  return {
    baseAddress: String(a.baseAddress),
    timeoutMs: Number(a.timeoutMs),
    logTag: String(a.logTag),
    deviceType: String(a.deviceType),
    proofSeed: String(a.proofSeed),
    proofFactor: String(a.proofFactor),
    appVersion: inShell() && info.version ? String(info.version) : '0.0.0',
  };
}

export async function loadSettings() {
  return settingsFrom(await appInfo());
}

/**
 * @param {import('./storage.js').KeyStore} store
 * @param {string} deviceType
 * @returns {() => Promise<import('./client.js').Identity>}
 */
export function identitySource(store, deviceType) {
  return async () => {
    if (inShell()) {
      const id = await invoke('rt_client_identity');
      return { clientId: String(id.clientId), deviceName: String(id.deviceName ?? ''), deviceType: String(id.deviceType || deviceType) };
    }
    let clientId = store.get(KEYS.browserClientId);
    if (!clientId) {
      clientId = crypto.randomUUID();
      store.set(KEYS.browserClientId, clientId);
    }
    return { clientId, deviceName: `${globalThis.navigator?.platform || 'Browser'}-调试`, deviceType };
  };
}

/** The desk's LAN address, or null when unknown (and always outside the shell). */
export async function localIp() {
  if (!inShell()) return null;
  const ip = await invoke('rt_local_ip');
  return typeof ip === 'string' && ip ? ip : null;
}
