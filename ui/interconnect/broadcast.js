// @ts-check
// This desk's announcement on the LAN as the UI knows it: the last known
// status, the host wrappers, the two stored names, the own display name, the
// menu label and the automatic start used when judges are let in.
import { inShell, invoke, warn, errorText } from '../core/host.js';
import { byId, setText, setFlag } from '../core/dom.js';
import {
  HOST_KEY, RACE_KEY, AUTO_RACE_NAME, INACTIVE, statusOf, menuLabel, ownDisplayName,
} from './broadcast-rules.js';
import { latestWins } from '../core/latest.js';

/** @typedef {import('./broadcast-rules.js').InterconnectStatus} InterconnectStatus */
/** @typedef {import('./broadcast-rules.js').DiscoveredHost} DiscoveredHost */

/** @type {InterconnectStatus | null} */
let status = null;
/** Whether the host answered a status read at all (it offers the announcement). */
let answered = false;
const readSeq = latestWins();
/** Run after every status change (the broadcast dialog redraws). @type {(() => void)[]} */
export const statusListeners = [];

/** The last known status (none until the first read). */
export const currentStatus = () => status;

/** @param {InterconnectStatus} s */
function keep(s) {
  status = s;
  drawMenuLabel();
  for (const fn of statusListeners) fn();
}

/** @returns {Promise<InterconnectStatus>} */
export async function readStatus() {
  if (!inShell()) return statusOf(INACTIVE);
  try {
    const s = statusOf(await invoke('interconnect_status'));
    answered = true;
    return s;
  } catch (err) {
    warn('互联', '读取广播状态失败:', errorText(err));
    return statusOf(INACTIVE);
  }
}

/** True once the host has answered a status read: its announcement and discovery can be used. */
export const hostOffersAnnouncement = () => answered;

/** Reads the status and keeps it (a later read wins over an earlier one). */
export async function refreshStatus() {
  const mine = readSeq.begin();
  const s = await readStatus();
  if (!mine.stale()) keep(s);
  return status;
}

/** Starts (or restarts) the announcement; a failure passes to the caller. @param {string} hostName @param {string} raceName */
export async function startBroadcast(hostName, raceName) {
  if (!inShell()) throw new Error('浏览器环境不支持局域网广播，请使用桌面主程序');
  const s = statusOf(await invoke('interconnect_start', { hostName, raceName }));
  readSeq.drop();
  keep(s);
  return s;
}

export async function stopBroadcast() {
  const s = inShell() ? statusOf(await invoke('interconnect_stop')) : statusOf(INACTIVE);
  readSeq.drop();
  keep(s);
  return s;
}

/** One scan of the LAN (1200 ms); an empty list on failure. @returns {Promise<DiscoveredHost[]>} */
export async function scanHosts() {
  if (!inShell()) return [];
  try {
    const found = await invoke('interconnect_discover', { timeoutMs: 1200 });
    return Array.isArray(found) ? found : [];
  } catch (err) {
    warn('互联', '发现主机失败:', errorText(err));
    return [];
  }
}

/** @param {string} key @returns {string | null} null when nothing is stored */
function stored(key) {
  try {
    return globalThis.localStorage?.getItem(key) ?? null;
  } catch {
    return null;
  }
}
export const storedHost = () => stored(HOST_KEY);
export const storedRace = () => stored(RACE_KEY);

/** @param {string} key @param {string} value */
function store(key, value) {
  try {
    globalThis.localStorage?.setItem(key, value.trim());
  } catch (err) {
    warn('互联', '保存互联信息失败:', errorText(err));
  }
}
export const storeHost = (/** @type {string} */ v) => store(HOST_KEY, v);
export const storeRace = (/** @type {string} */ v) => store(RACE_KEY, v);

/** The name sent when this desk mirrors another (may be empty). */
export function ownName() {
  return ownDisplayName(storedHost(), status);
}

export function drawMenuLabel() {
  const label = byId('menuLinkState');
  if (!label) return;
  const m = menuLabel(status);
  setText(label, m.text);
  setFlag(label, 'live', m.live);
}

/**
 * The start used when the operator lets judges in: keeps a running
 * announcement, refuses on a mirror, else starts with the stored names.
 * @param {() => boolean} mirroring
 * @returns {Promise<{ ok: boolean, started: boolean, message: string }>}
 */
export async function autoStart(mirroring) {
  try {
    if (!status) await refreshStatus();
    const s = /** @type {InterconnectStatus} */ (status);
    if (s.active) return { ok: true, started: false, message: `比赛广播已在运行：${s.hostName} · ${s.raceName}` };
    if (mirroring()) {
      return { ok: false, started: false, message: '本机是 PC 终端（只读镜像），不能开启广播；请在比赛主机上开启判定器接入' };
    }
    const host = (storedHost() ?? '').trim() || s.hostName;
    const race = (storedRace() ?? '').trim() || AUTO_RACE_NAME;
    storeHost(host);
    storeRace(race);
    const answer = await startBroadcast(host, race);
    return { ok: true, started: true, message: `已自动开启比赛广播：${answer.hostName} · ${answer.raceName}` };
  } catch (err) {
    return { ok: false, started: false, message: `自动开启比赛广播失败：${errorText(err)}` };
  }
}
