// @ts-check
// The broadcast dialog ("比赛广播"): this desk's display name and race name,
// the announcement's state and ports, save and start / stop.
import { el } from '../core/dom.js';
import { createModal } from '../core/modal.js';
import { errorText } from '../core/host.js';
import { showNotice } from '../timing/lanes-view.js';
import {
  currentStatus, refreshStatus, startBroadcast, stopBroadcast, storedHost, storedRace, storeHost, storeRace, statusListeners,
} from './broadcast.js';
import { broadcastView, savedNotice } from './broadcast-rules.js';

const HINT = '开启后，同一个局域网内其它电脑（PC 终端）只要也开着计时器主程序，就能在「互联 → 发现比赛」里看到本机，并以只读方式同步本机的赛道成绩。';
const HOST_NOTE = '这个名字不开启广播也生效：本机连接其它主机时，对方会在「互联 → 已连接终端」里用它区分各台镜像机；留空则用本机计算机名。';

/** @type {ReturnType<typeof createModal> | null} */
let modal = null;
/** @type {Record<string, any>} */
const ui = {};
let isMirroring = () => false;
let ownNameChanged = () => {};

/** @param {{ isMirroring: () => boolean, ownNameChanged: () => void }} from */
export function buildBroadcastDialog(from) {
  isMirroring = from.isMirroring;
  ownNameChanged = from.ownNameChanged;
  modal = createModal({ id: 'broadcastDialog', title: '比赛广播', className: 'broadcast-modal' });
  modal.close.id = 'broadcastClose';
  ui.host = el('input', { id: 'broadcastHost', type: 'text', maxlength: '24', placeholder: '例如：一号场主机', autocomplete: 'off' });
  ui.race = el('input', { id: 'broadcastRace', type: 'text', maxlength: '32', placeholder: '例如：周六积分赛', autocomplete: 'off' });
  ui.state = el('div', { id: 'broadcastState', className: 'broadcast-state', role: 'status' });
  ui.ports = el('span', { id: 'broadcastPorts', className: 'broadcast-ports' });
  ui.save = el('button', { id: 'broadcastSave', type: 'button', className: 'btn', text: '保存', onclick: save });
  ui.toggle = el('button', { id: 'broadcastToggle', type: 'button', className: 'btn primary', text: '开启广播', onclick: () => void toggle() });
  ui.host.addEventListener('input', () => {
    storeHost(ui.host.value);
    ownNameChanged();
  });
  modal.body.append(
    el('p', { className: 'modal-hint lan-hint', text: HINT }),
    el('label', { className: 'ic-field' }, el('span', { text: '主机名（本机显示名）' }), ui.host),
    el('p', { className: 'ic-note', text: HOST_NOTE }),
    el('label', { className: 'ic-field' }, el('span', { text: '比赛名' }), ui.race),
    ui.state,
  );
  modal.footer.append(ui.ports, ui.save, ui.toggle);
  statusListeners.push(() => { if (modal?.isOpen()) draw(); });
}

export async function openBroadcastDialog() {
  if (!modal) return;
  const s = await refreshStatus();
  if (s && !s.active) {
    const host = storedHost();
    ui.host.value = host ?? s.hostName;
    ui.race.value = storedRace() ?? '';
  }
  draw();
  modal.show(ui.host.disabled ? ui.toggle : ui.host);
}

/** Redraws when open (the mirror or the status changed). */
export function redrawBroadcastDialog() {
  if (modal?.isOpen()) draw();
}

function draw() {
  const s = currentStatus();
  if (!s) return;
  const v = broadcastView(s, isMirroring());
  ui.state.textContent = v.state;
  ui.state.classList.toggle('live', v.live);
  ui.toggle.textContent = v.toggle;
  ui.toggle.disabled = v.toggleDisabled;
  ui.save.disabled = v.saveDisabled;
  ui.ports.textContent = v.ports;
  ui.host.disabled = v.fieldsDisabled;
  ui.race.disabled = v.fieldsDisabled;
  if (s.active) {
    ui.host.value = s.hostName;
    ui.race.value = s.raceName;
  }
}

async function toggle() {
  const s = currentStatus();
  if (!s) return;
  if (!s.active && isMirroring()) {
    showNotice('PC 终端不能开启广播，只有比赛主机可以');
    draw();
    ui.state.textContent = '本机是 PC 终端（只读镜像），不能再开启广播；请在比赛主机上开启。';
    return;
  }
  ui.toggle.disabled = true;
  let outcome;
  try {
    if (s.active) {
      await stopBroadcast();
      outcome = '已停止广播。';
    } else {
      const race = ui.race.value.trim();
      if (!race) {
        outcome = '请先填写比赛名，方便其它电脑识别。';
      } else {
        storeHost(ui.host.value);
        storeRace(race);
        const on = await startBroadcast(ui.host.value.trim(), race);
        outcome = `广播已开启：${on.hostName} · ${on.raceName}`;
      }
    }
  } catch (err) {
    outcome = `操作失败：${errorText(err)}`;
  }
  ui.toggle.disabled = false;
  draw();
  ui.state.textContent = outcome;
}

function save() {
  if (currentStatus()?.active) return;
  const host = ui.host.value.trim();
  const race = ui.race.value.trim();
  storeHost(host);
  storeRace(race);
  ownNameChanged();
  modal?.hide();
  showNotice(savedNotice(host, race));
}

