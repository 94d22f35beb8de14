// @ts-check
// Hosts on the LAN holding more connections than a phone needs (a page and
// its session), shown in the terminal dialog while it is open: the operator
// sees who crowds the service and drops a host (its connections close and it
// is refused for a minute), or lets a dropped host back in early.
import { el } from '../core/dom.js';
import { inShell, invoke, warn, errorText } from '../core/host.js';
import { latestWins } from '../core/latest.js';

/** @typedef {{ address: string, connections: number, sessions: number, roleless: number, blockedSeconds: number }} PeerLoad */

const REFRESH_MS = 2000;

/** @type {HTMLElement | null} */ let box = null;
/** @type {HTMLElement | null} */ let list = null;
/** @type {HTMLElement | null} */ let note = null;
/** @type {ReturnType<typeof setInterval> | null} */ let timer = null;
const answers = latestWins();

/** The section (hidden while no host is crowded). */
export function buildCrowdedPeers() {
  list = el('div', { className: 'lan-list', id: 'crowdedPeerList' });
  note = el('p', { className: 'lan-note', id: 'crowdedPeerNote', text: '以下地址占用的连接多于一部手机所需（可能是刷新过多的页面或异常设备），会挤占其它终端与判定器的名额。断开后该地址 1 分钟内不能重连。' });
  box = el('div', { className: 'lan-crowded', id: 'crowdedPeers', hidden: true }, [
    el('div', { className: 'lan-list-head' }, [el('span', { text: '连接过多的地址' })]),
    note,
    list,
  ]);
  return box;
}

/** Shows the list now and keeps it current until stopCrowdedPeers(). */
export function watchCrowdedPeers() {
  void refresh();
  if (timer === null) timer = setInterval(() => void refresh(), REFRESH_MS);
}

export function stopCrowdedPeers() {
  if (timer !== null) clearInterval(timer);
  timer = null;
  answers.drop();
}

async function refresh() {
  if (!box || !inShell()) return;
  const ticket = answers.begin();
  /** @type {PeerLoad[]} */
  let peers = [];
  try {
    const got = await invoke('lan_peers');
    peers = Array.isArray(got) ? got : [];
  } catch (err) {
    warn('局域网', '读取连接地址失败:', errorText(err));
    return;
  }
  if (ticket.stale()) return;
  draw(peers);
}

/** @param {PeerLoad[]} peers */
function draw(peers) {
  if (!box || !list) return;
  box.hidden = peers.length === 0;
  list.replaceChildren(...peers.map(row));
}

/** @param {PeerLoad} p */
function row(p) {
  const blocked = p.blockedSeconds > 0;
  const state = blocked
    ? `已断开：${p.blockedSeconds} 秒内拒绝重连${p.connections ? `（仍有 ${p.connections} 个连接在关闭）` : ''}`
    : `${p.connections} 个连接，其中 ${p.sessions} 个会话（${p.roleless} 个未授权或观众）`;
  const button = /** @type {HTMLButtonElement} */ (el('button', {
    type: 'button', className: blocked ? 'btn' : 'btn danger', text: blocked ? '允许重连' : '断开该地址',
    dataset: { action: blocked ? 'unblock' : 'drop', address: p.address },
  }));
  button.addEventListener('click', () => void act(blocked ? 'lan_unblock_peer' : 'lan_drop_peer', p.address, button));
  return el('div', { className: `lan-row ${blocked ? 'blocked' : 'crowded'}`, dataset: { address: p.address } }, [
    el('div', { className: 'lan-row-text' }, [el('div', { className: 'lan-name', text: p.address }), el('div', { className: 'lan-state', text: state })]),
    el('div', { className: 'lan-row-actions' }, [button]),
  ]);
}

/** @param {string} command @param {string} address @param {HTMLButtonElement} button */
async function act(command, address, button) {
  button.disabled = true;
  try {
    await invoke(command, { address });
  } catch (err) {
    warn('局域网', '处理连接地址失败:', errorText(err));
    if (note) note.textContent = `操作失败：${errorText(err)}`;
  }
  await refresh();
}
