// @ts-check
// The discovery dialog ("发现比赛"): scans the LAN for announcing desks and
// connects to the one the operator picks, which this desk then mirrors.
import { el } from '../core/dom.js';
import { createModal } from '../core/modal.js';
import { scanHosts, ownName } from './broadcast.js';
import { discoverTexts, hostRow, selfLine } from './broadcast-rules.js';

/** @typedef {import('./broadcast-rules.js').DiscoveredHost} DiscoveredHost */
/**
 * @typedef {{
 *   isMirroring: () => boolean,
 *   handedLanes: () => number[],
 *   connect: (host: DiscoveredHost) => void,
 * }} DiscoverPorts
 */

/** @type {ReturnType<typeof createModal> | null} */
let modal = null;
/** @type {Record<string, any>} */
const ui = {};
/** @type {DiscoveredHost[]} */
let found = [];
let scanning = false;
/** @type {DiscoverPorts} */
let ports = { isMirroring: () => false, handedLanes: () => [], connect() {} };

/** @param {DiscoverPorts} given */
export function buildDiscoverDialog(given) {
  ports = given;
  modal = createModal({ id: 'discoverDialog', title: '发现比赛', className: 'discover-modal' });
  modal.close.id = 'discoverClose';
  ui.hint = el('p', { id: 'discoverHint', className: 'modal-hint lan-hint' });
  ui.self = el('p', { id: 'discoverSelf', className: 'discover-self' });
  ui.list = el('div', { id: 'hostList', className: 'host-list' });
  ui.count = el('span', { id: 'discoverCount', className: 'foot-note', text: '未发现主机' });
  ui.refresh = el('button', { id: 'discoverRefresh', type: 'button', className: 'btn', text: '重新搜索', onclick: () => void scan() });
  ui.done = el('button', { id: 'discoverDone', type: 'button', className: 'btn primary', text: '关闭', onclick: () => modal?.hide() });
  modal.body.append(ui.hint, ui.self, ui.list);
  modal.footer.append(ui.count, ui.refresh, ui.done);
}

export function openDiscoverDialog() {
  if (!modal) return;
  drawSelf();
  modal.show(ui.refresh);
  void scan();
}

/** The own-name line (the broadcast dialog's host field changed). */
export function drawSelf() {
  if (ui.self) ui.self.textContent = selfLine(ownName());
}

/** Redraws the list when open (the mirror changed). */
export function redrawDiscoverDialog() {
  if (modal?.isOpen() && !scanning) drawList();
}

async function scan() {
  if (scanning) return;
  scanning = true;
  ui.refresh.disabled = true;
  ui.hint.textContent = '正在搜索同一个局域网内开启了「比赛广播」的主机…';
  ui.list.replaceChildren();
  found = await scanHosts();
  scanning = false;
  ui.refresh.disabled = false;
  drawList();
}

function drawList() {
  const s = { mirroring: ports.isMirroring(), handed: ports.handedLanes() };
  const t = discoverTexts({ found: found.length, ...s });
  ui.hint.textContent = t.hint;
  ui.count.textContent = t.count;
  ui.list.replaceChildren(...found.map((h) => {
    const r = hostRow(h, s);
    const button = el('button', {
      type: 'button', className: 'btn primary', text: r.button, disabled: r.disabled, dataset: { hostId: h.id },
      onclick: () => {
        modal?.hide();
        ports.connect(h);
      },
    });
    return el('div', { className: 'host-row', dataset: { hostId: h.id } }, [
      el('div', { className: 'host-text' }, [
        el('div', { className: 'host-name' }, el('b', { text: r.name })),
        el('div', { className: 'host-race', text: r.race }),
        el('div', { className: 'host-address', text: r.address }),
      ]),
      button,
    ]);
  }));
}
