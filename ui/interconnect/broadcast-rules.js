// @ts-check
// Texts and choices of the announcement and discovery on this desk: the
// menu label, the own display name, the broadcast dialog's lines and the
// discovery dialog's hint, count and rows. Pure, for the dialogs and tests.
import { laneMarks } from './mirror-rules.js';

/**
 * @typedef {{ active: boolean, hostName: string, raceName: string, servicePort: number,
 *   discoveryPort: number | null, addresses: string[] }} InterconnectStatus
 * @typedef {{ id: string, hostName: string, raceName: string, servicePort: number, address: string }} DiscoveredHost
 */

export const HOST_KEY = 'skyvell_vantlap_broadcast_host';
export const RACE_KEY = 'skyvell_vantlap_broadcast_race';
export const AUTO_RACE_NAME = '判定器接入';

/** @type {InterconnectStatus} */
export const INACTIVE = Object.freeze({ active: false, hostName: '', raceName: '', servicePort: 0, discoveryPort: null, addresses: [] });

/** A status answer in the shape the desk uses (anything else is the inactive status). @param {any} s @returns {InterconnectStatus} */
export function statusOf(s) {
  if (!s || typeof s !== 'object') return { ...INACTIVE, addresses: [] };
  return {
    active: s.active === true,
    hostName: typeof s.hostName === 'string' ? s.hostName : '',
    raceName: typeof s.raceName === 'string' ? s.raceName : '',
    servicePort: Number.isInteger(s.servicePort) ? s.servicePort : 0,
    discoveryPort: Number.isInteger(s.discoveryPort) ? s.discoveryPort : null,
    addresses: Array.isArray(s.addresses) ? s.addresses.map(String) : [],
  };
}

/** The label at the top of the "互联" menu. @param {InterconnectStatus | null} s */
export function menuLabel(s) {
  return s && s.active ? { text: `广播中：${s.hostName}`, live: true } : { text: '未开启广播', live: false };
}

/**
 * The name this desk gives itself when it mirrors another: the stored host
 * name, else the announced (or default) host name; may be empty.
 * @param {string | null} stored @param {InterconnectStatus | null} s
 */
export function ownDisplayName(stored, s) {
  const own = (stored ?? '').trim();
  return own || (s ? s.hostName.trim() : '');
}

/** "本机名称：…" of the discovery dialog. @param {string} name */
export const selfLine = (name) => (name ? `本机名称：${name}` : '本机名称：默认（本机计算机名）');

/**
 * What the broadcast dialog shows for a status.
 * @param {InterconnectStatus} s @param {boolean} mirroring
 */
export function broadcastView(s, mirroring) {
  if (s.active) {
    let ports = `服务端口 ${s.servicePort} · 发现端口 ${s.discoveryPort}`;
    if (s.addresses.length) ports += ` · ${s.addresses.join(' / ')}`;
    return {
      state: `广播中：${s.hostName} · ${s.raceName}`, live: true,
      toggle: '停止广播', toggleDisabled: false, saveDisabled: true, fieldsDisabled: true, ports,
    };
  }
  return {
    state: mirroring ? '本机正在做 PC 终端（只读镜像），不能开启广播；只有比赛主机可以广播。' : '当前未开启广播。',
    live: false,
    toggle: mirroring ? '仅比赛主机可广播' : '开启广播',
    toggleDisabled: mirroring,
    saveDisabled: false,
    fieldsDisabled: false,
    ports: s.addresses.length ? `本机地址：${s.addresses.join(' / ')}` : '未获取到局域网地址',
  };
}

/** The notice of "保存". @param {string} host trimmed @param {string} race trimmed */
export function savedNotice(host, race) {
  return `已保存互联信息：${host || '计算机名'}${race ? ` · ${race}` : ''}（未开启广播）`;
}

/**
 * The discovery dialog's hint and count for what was found.
 * @param {{ found: number, mirroring: boolean, handed: number[] }} s
 */
export function discoverTexts(s) {
  let hint;
  if (s.mirroring) {
    hint = s.handed.length > 0
      ? `本机已接管 ${s.handed.join('、')} 号道主控（同时镜像主机画面），断开后才能连接另一台主机。`
      : '本机已处于只读镜像模式，断开后才能连接另一台主机。';
  } else if (s.found === 0) {
    hint = '没有发现主机。请确认对方已开启「互联 → 比赛广播」，且两台电脑在同一个局域网、防火墙放行 UDP 8755~8764。';
  } else {
    hint = '选择一台主机连接：连上后本机变为只读，4 条赛道同步显示对方的计时与成绩。';
  }
  return { hint, count: s.found > 0 ? `发现 ${s.found} 台主机` : '未发现主机' };
}

/**
 * One row of the discovery list.
 * @param {DiscoveredHost} h @param {{ mirroring: boolean, handed: number[] }} s
 */
export function hostRow(h, s) {
  let button = '连接';
  if (s.mirroring) button = s.handed.length > 0 ? `主控中 ${laneMarks(s.handed)}` : '只读模式中';
  return {
    name: h.hostName,
    race: h.raceName || '（未命名比赛）',
    address: `${h.address}:${h.servicePort}`,
    button,
    disabled: s.mirroring,
  };
}
