// @ts-check
// The lane terminals as the desk sees them: the client and PC-terminal lists,
// the reference results, the join address and its QR picture, and the calls
// that authorize, promote and push the race state. Dialogs and chips read
// from here; `onChange` tells them to redraw.
import { inShell, invoke, warn, errorText } from '../core/host.js';
import * as conn from './connection.js';
import { FreshList } from './client-list.js';
import { addResult, removeLane, resultsOfLane, isResult } from './reference-results.js';
import { latestWins } from '../core/latest.js';

/** @typedef {import('./reference-results.js').ReferenceResult} ReferenceResult */
/** @typedef {{ clientId: number, lane: number, name: string, authorized: boolean, master: boolean }} ClientSummary */
/** @typedef {{ clientId: number, kind: string, lane: number, name: string }} TerminalRequest */

const BROWSER_ONLY = '浏览器调试环境没有局域网终端服务';

const clients = new FreshList();
/** @type {any[]} */
let viewers = [];
const viewersSeq = latestWins();
/** @type {ReferenceResult[]} */
const results = [];
let resultsLoaded = false;
/** @type {Map<string, string>} */
const qrCache = new Map();
const hooks = {
  /** @type {(req: TerminalRequest) => void} */
  onPress: () => {},
  onChange: () => {},
};

function changed() {
  try {
    hooks.onChange();
  } catch (err) {
    warn('局域网', '刷新终端显示失败:', errorText(err));
  }
}

async function refreshViewers() {
  const mine = viewersSeq.begin();
  try {
    const list = await invoke('lan_viewers');
    if (!mine.stale()) viewers = Array.isArray(list) ? list : [];
  } catch (err) {
    warn('局域网', '读取已连接终端失败:', errorText(err));
  }
}

conn.onConnect(async () => {
  const token = clients.asking();
  clients.answer(token, await invoke('lan_clients'));
  await refreshViewers();
  if (!resultsLoaded) {
    resultsLoaded = true;
    try {
      const stored = await invoke('lan_read_results');
      if (Array.isArray(stored)) for (const r of stored) if (isResult(r)) addResult(results, r);
    } catch (err) {
      warn('局域网', '读取历史参考成绩失败:', errorText(err));
    }
  }
});
conn.subscribe('lan://clients', (payload) => {
  clients.event(payload);
  void refreshViewers().then(changed);
  changed();
});
conn.subscribe('lan://press', (payload) => hooks.onPress(payload));
conn.subscribe('lan://result', (payload) => {
  if (isResult(payload)) addResult(results, payload);
  changed();
});
conn.subscribe('lan://closed', () => changed());

/**
 * First connection (and the retry of a dialog). Hooks given here replace the
 * earlier ones.
 * @param {{ onPress?: (req: TerminalRequest) => void, onChange?: () => void }} [given]
 */
export function connect(given) {
  if (!inShell()) return Promise.resolve(false);
  if (given?.onPress) hooks.onPress = given.onPress;
  if (given?.onChange) hooks.onChange = given.onChange;
  return conn.connect();
}

export const isConnected = conn.isConnected;

/** "http://{address}:{port}/t/{lane}" with the first address, or null. @param {number} lane 1-based */
export function joinUrl(lane) {
  const info = conn.serviceInfo();
  if (!info || info.addresses.length === 0) return null;
  return `http://${info.addresses[0]}:${info.port}/t/${lane}`;
}

/** The crowd's live results page, "http://{address}:{port}/live" (first address), or null. */
export function liveUrl() {
  const info = conn.serviceInfo();
  if (!info || info.addresses.length === 0) return null;
  return `http://${info.addresses[0]}:${info.port}/live`;
}

/** "{address}:{port}" of every address but the first. */
export function otherAddresses() {
  const info = conn.serviceInfo();
  if (!info) return [];
  return info.addresses.slice(1).map((a) => `${a}:${info.port}`);
}

/** @param {number} lane 1-based @returns {ClientSummary[]} */
export function terminalsOfLane(lane) {
  return clients.items.filter((c) => c && c.lane === lane);
}

export function viewerList() {
  return viewers;
}

/** Re-reads the PC terminal list (after a hand-over), then tells the listeners. */
export async function refreshViewerList() {
  if (!inShell() || !conn.isConnected()) return;
  await refreshViewers();
  changed();
}

/**
 * Hands lanes to a PC terminal (an empty list takes them all back).
 * @param {number} clientId @param {number[]} lanes
 * @returns {Promise<void>} rejects with the command's refusal
 */
export function handOverLanes(clientId, lanes) {
  if (!inShell()) return Promise.reject(new Error(BROWSER_ONLY));
  return invoke('lan_pc_control', { clientId, lanes });
}

/** @param {number} lane 1-based */
export function resultsOf(lane) {
  return resultsOfLane(results, lane);
}

/** Forgets the lane's results here and in the file. @param {number} lane 1-based */
export function clearResults(lane) {
  const removed = removeLane(results, lane);
  if (inShell() && conn.isConnected()) {
    invoke('lan_clear_results', { lane }).catch((err) => warn('局域网', '清空参考成绩失败:', errorText(err)));
  }
  if (removed > 0) changed();
}

/** Queues the state to every session. @param {object} state */
export function pushRaceState(state) {
  if (!inShell() || !conn.isConnected()) return;
  invoke('lan_broadcast', { payload: JSON.stringify(state) }).catch((err) => warn('局域网', '推送状态失败:', errorText(err)));
}

/** The board and ranking for the live page's spectators. @param {string} payload JSON text */
export function publishLiveStandings(payload) {
  if (!inShell() || !conn.isConnected()) return Promise.resolve();
  return invoke('lan_live_standings', { payload }).catch((err) => warn('局域网', '推送实时成绩失败:', errorText(err)));
}

/** The error text a refused command shows. */
function refusal(err, fallback) {
  const own = typeof err === 'string' ? err : err instanceof Error ? err.message : '';
  return own && own.trim() ? own : fallback;
}

/** @returns {Promise<string | null>} null on success, else the text to show */
export async function authorize(clientId, allow) {
  if (!inShell()) return BROWSER_ONLY;
  try {
    await invoke('lan_authorize', { clientId, allow });
    return null;
  } catch (err) {
    warn('局域网', '授权失败:', errorText(err));
    return refusal(err, '授权失败');
  }
}

/** @returns {Promise<string | null>} */
export async function setMaster(clientId, master) {
  if (!inShell()) return BROWSER_ONLY;
  try {
    await invoke('lan_set_master', { clientId, master });
    return null;
  } catch (err) {
    warn('局域网', '设置主控失败:', errorText(err));
    return refusal(err, '设置主控失败');
  }
}

/** Re-reads the client list (after a command, in case its event is late). */
export async function refreshClients() {
  if (!inShell() || !conn.isConnected()) return;
  const token = clients.asking();
  try {
    if (clients.answer(token, await invoke('lan_clients'))) changed();
  } catch (err) {
    warn('局域网', '读取已连接终端失败:', errorText(err));
  }
}

/** The QR picture of `text` as SVG markup (cached per text), or null. */
export async function qrPicture(text) {
  const cached = qrCache.get(text);
  if (cached !== undefined) return cached;
  if (!inShell()) return null;
  try {
    const svg = stripXmlDeclaration(String(await invoke('lan_qr', { text })));
    qrCache.set(text, svg);
    return svg;
  } catch (err) {
    warn('局域网', '生成二维码失败:', errorText(err));
    return null;
  }
}

export function cachedQr(text) {
  return qrCache.get(text) ?? null;
}

/** Drops a leading XML declaration and the white space after it. */
export function stripXmlDeclaration(svg) {
  return svg.replace(/^\s*<\?xml[^>]*\?>\s*/i, '');
}
