// @ts-check
// The rules of the mirror link, free of the DOM and of sockets so they can be
// tested under node: the link address, the mirror state read from a race
// state push, the lane views advanced by this desk's own clock, and every
// text the mirroring desk shows.

import { isLaneNumber } from '../core/lanes.js';
import { isLaneStatus } from '../timing/engine.js';

/** @typedef {import('../timing/engine.js').LaneSnapshot} LaneSnapshot */
/**
 * A desk found by discovery (the members the link needs).
 * @typedef {{ id?: string, hostName: string, raceName: string, servicePort: number, address: string }} MirrorTarget
 */
/**
 * What this desk keeps of the mirrored desk's latest state push.
 * @typedef {{
 *   hostName: string, raceName: string, eventText: string, official: boolean,
 *   laneCount: number, laneNames: string[], lanePilots: string[], laneBibs: string[],
 *   lapCount: number, mode: 'same-gate' | 'split-gate', lanes: any[], receivedAt: number,
 * }} MirrorData
 */


export const RECONNECT_ATTEMPTS = 5;
export const RECONNECT_DELAY_MS = 2000;
export const LANE_MARKS = Object.freeze(['①', '②', '③', '④']);
const LAP_COUNT_MAX = 30;

/**
 * "ws://{address}:{port}/ws?lane=1&viewer=1", with "&name=" and the encoded
 * display name when there is one.
 * @param {MirrorTarget} target @param {string} ownName
 */
export function mirrorUrl(target, ownName) {
  const url = `ws://${target.address}:${target.servicePort}/ws?lane=1&viewer=1`;
  const name = String(ownName ?? '');
  return name ? `${url}&name=${encodeURIComponent(name)}` : url;
}

/** @param {unknown} v */
const texts = (v) => (Array.isArray(v) ? v.map((x) => (x === null || x === undefined ? '' : String(x))) : []);

/**
 * The mirror state of a state push's `data`, or null when the push carries no
 * lanes (it is then ignored). Values from the other desk are taken only in
 * the shapes this desk can draw.
 * @param {any} data @param {MirrorTarget} target @param {number} now
 * @returns {MirrorData | null}
 */
export function mirrorData(data, target, now) {
  if (!data || typeof data !== 'object' || !Array.isArray(data.lanes) || data.lanes.length === 0) return null;
  const first = data.lanes[0] && typeof data.lanes[0] === 'object' ? data.lanes[0] : {};
  const lapCount = Number.isInteger(first.targetLapCount) && first.targetLapCount >= 1 && first.targetLapCount <= LAP_COUNT_MAX
    ? first.targetLapCount : 3;
  return {
    hostName: typeof data.hostName === 'string' ? data.hostName : target.hostName,
    raceName: typeof data.raceName === 'string' ? data.raceName : target.raceName,
    eventText: typeof data.eventText === 'string' ? data.eventText : '',
    official: data.official === true,
    laneCount: Number.isInteger(data.laneCount) && data.laneCount > 0 ? data.laneCount : 4,
    laneNames: texts(data.laneNames),
    lanePilots: texts(data.lanePilots),
    laneBibs: texts(data.laneBibs),
    lapCount,
    mode: first.mode === 'split-gate' ? 'split-gate' : 'same-gate',
    lanes: data.lanes,
    receivedAt: now,
  };
}

/** Whether a new push must rebuild the lane panels (or only refresh them). @param {MirrorData | null} old @param {MirrorData} next */
export function needsRebuild(old, next) {
  return !old || old.laneCount !== next.laneCount || old.lapCount !== next.lapCount || old.mode !== next.mode;
}

/** @param {unknown} v */
const ms = (v) => (typeof v === 'number' && Number.isFinite(v) ? Math.max(0, v) : 0);

/**
 * Lane `lane` (0-based) of the mirrored desk at `now`: running clocks advance
 * by this desk's own time since the push arrived. Null when the push has no
 * such lane.
 * @param {MirrorData} m @param {number} lane @param {number} now
 * @returns {LaneSnapshot | null}
 */
export function mirrorLaneView(m, lane, now) {
  const src = m.lanes.find((l) => l && l.index === lane + 1) ?? m.lanes[lane];
  if (!src || typeof src !== 'object') return null;
  const status = isLaneStatus(src.status) ? src.status : 'idle';
  const elapsed = status === 'running' ? Math.max(0, now - m.receivedAt) : 0;
  const laps = Array.isArray(src.laps) ? src.laps.filter((x) => typeof x === 'number' && Number.isFinite(x)) : [];
  const target = Number.isInteger(src.targetLapCount) && src.targetLapCount >= 1 && src.targetLapCount <= LAP_COUNT_MAX
    ? src.targetLapCount : m.lapCount;
  return {
    index: lane,
    status,
    laps,
    currentLapMs: ms(src.currentLapMs) + elapsed,
    totalMs: ms(src.totalMs) + elapsed,
    bestLapMs: typeof src.bestLapMs === 'number' && Number.isFinite(src.bestLapMs) ? src.bestLapMs : null,
    lapCount: target,
    mode: src.mode === 'split-gate' ? 'split-gate' : 'same-gate',
  };
}

/** Names of lane `lane` on the mirrored desk. @param {MirrorData} m @param {number} lane */
export function mirrorLaneInfo(m, lane) {
  return { laneName: m.laneNames[lane] ?? '', pilotName: m.lanePilots[lane] ?? '', bibNo: m.laneBibs[lane] ?? '' };
}

/**
 * One message from the mirrored desk, classified; null for anything this
 * desk ignores ("welcome", unknown types, text that is not JSON).
 * @param {unknown} text
 * @returns {{ kind: 'state', data: any } | { kind: 'lanes', lanes: number[] } | { kind: 'denied', reason: string } | null}
 */
export function readMessage(text) {
  if (typeof text !== 'string') return null;
  let msg;
  try {
    msg = JSON.parse(text);
  } catch {
    return null;
  }
  if (!msg || typeof msg !== 'object') return null;
  if (msg.type === 'state') return msg.data ? { kind: 'state', data: msg.data } : null;
  if (msg.type === 'lanes') {
    const lanes = Array.isArray(msg.lanes) ? msg.lanes.filter(isLaneNumber) : [];
    return { kind: 'lanes', lanes };
  }
  if (msg.type === 'denied') return { kind: 'denied', reason: deniedText(msg.reason) };
  return null;
}

/** @param {unknown} reason */
export function deniedText(reason) {
  return typeof reason === 'string' && reason.trim() ? reason : '比赛主机拒绝了本次操作';
}

/** @param {number[]} lanes */
export const laneMarks = (lanes) => lanes.map((n) => LANE_MARKS[n - 1] ?? String(n)).join(' ');
/** @param {number[]} lanes */
const laneList = (lanes) => lanes.map((n) => `${n} 号道`).join(' / ');

/** The notice of a "lanes" message, or null. @param {boolean} had lanes were handed before @param {number[]} lanes */
export function lanesNotice(had, lanes) {
  if (lanes.length > 0) return `下放赛道 ${lanes.join('、')} 主控权`;
  return had ? '收回赛道主控权' : null;
}

/** Trigger hint (text and tooltip) and foot hint while mirroring. @param {number[]} handed @param {string} hostName */
export function mirrorHints(handed, hostName) {
  if (handed.length > 0) {
    return {
      trigger: `主控 ${laneMarks(handed)}`,
      triggerTitle: `PC 主控：已接管 ${laneList(handed)}（数据来自比赛主机 ${hostName}，只能记圈 / 终止）`,
      foot: `PC 主控：${laneList(handed)} 可记圈 / 终止，重置由比赛主机操作`,
    };
  }
  return {
    trigger: '只读',
    triggerTitle: `只读镜像：数据来自比赛主机 ${hostName}`,
    foot: '只读：发车 / 记圈 / 重置请在比赛主机上完成',
  };
}

/** The link chip's tooltip while connecting. @param {MirrorTarget} t */
export function connectingTooltip(t) {
  return `正在连接：${t.hostName}（${t.address}:${t.servicePort}）· 点击可取消`;
}

/** The link chip's tooltip while mirroring. @param {MirrorData} m */
export function mirroringTooltip(m) {
  return m.raceName ? `${m.hostName} · ${m.raceName}（点击断开连接）` : `${m.hostName}（点击断开连接）`;
}

/** The context line while mirroring. @param {MirrorData} m */
export function mirrorContext(m) {
  return { text: m.eventText || m.raceName || '只读镜像', official: m.official };
}

/** The chip text of a reconnection. @param {number} attempts */
export const reconnectingText = (attempts) => `重连中（${attempts}/${RECONNECT_ATTEMPTS}）…`;

/**
 * The notice of a lane request that did not reach the mirrored desk: the
 * request is dropped, never kept for later, and the operator must know.
 * @param {'press' | 'abort'} kind @param {number} laneNumber 1-based
 */
export function notSentNotice(kind, laneNumber) {
  const what = kind === 'press' ? '记圈' : '终止';
  return `${laneNumber} 号道的${what}未发送：与比赛主机的连接未就绪，请在比赛主机上补记`;
}
