// @ts-check
// The rules of the PC terminals ("已连接终端"): the rows, the menu entry, the
// four lane buttons of a row and what a click on one asks for. Pure, for
// the dialog and for tests.
import { laneNumbers, isLaneNumber } from '../core/lanes.js';

/** @typedef {{ clientId: number, lane: number, name: string, lanes: number[] }} ViewerEntry */
/** @typedef {{ clientId: number, name: string, detail: string, lanes: number[] }} ViewerRow */

export const MAX_HANDED = 2;

/** @param {unknown} v @returns {number[]} */
function laneNumbersIn(v) {
  return Array.isArray(v) ? v.filter(isLaneNumber) : [];
}

/** The controlled lanes as "{a} 号道 / {b} 号道". @param {number[]} lanes */
export const laneListText = (lanes) => lanes.map((n) => `${n} 号道`).join(' / ');

/**
 * One row per PC terminal; none while this desk itself mirrors another.
 * @param {unknown} viewers answer of `lan_viewers` @param {boolean} mirroring
 * @returns {ViewerRow[]}
 */
export function viewerRows(viewers, mirroring) {
  if (mirroring || !Array.isArray(viewers)) return [];
  return viewers.filter((v) => v && typeof v === 'object').map((v) => {
    const lanes = laneNumbersIn(v.lanes);
    return {
      clientId: Number(v.clientId),
      name: String(v.name ?? ''),
      lanes,
      detail: lanes.length > 0 ? `PC 终端 · 接管 ${laneListText(lanes)}` : 'PC 终端 · 只读镜像（同步全部赛道）',
    };
  });
}

/**
 * The menu entry "已连接终端": its count badge, enabling and tooltip.
 * @param {number} count PC terminals (0 while mirroring) @param {boolean} mirroring
 */
export function viewersMenuEntry(count, mirroring) {
  let title;
  if (count > 0) title = `${count} 台 PC 终端已连接，可查看并下放赛道主控`;
  else if (mirroring) title = 'PC 终端没有已连接终端';
  else title = '暂无 PC 终端连入';
  return { count, empty: count === 0, disabled: count === 0, title };
}

/**
 * Lane index (0-based) → name of the PC terminal holding it.
 * @param {ViewerRow[]} rows @returns {Map<number, string>}
 */
export function handedLaneNames(rows) {
  const map = new Map();
  for (const r of rows) for (const n of r.lanes) map.set(n - 1, r.name);
  return map;
}

/**
 * The four lane buttons of a row.
 * @param {ViewerRow} row @param {number[]} held the pending change, else the controlled lanes
 * @param {Set<number>} judgeHeld 1-based lanes granted to judges
 */
export function laneButtons(row, held, judgeHeld) {
  return laneNumbers().map((n) => {
    const active = held.includes(n);
    const disabled = !active && judgeHeld.has(n);
    let title;
    if (disabled) title = `第 ${n} 号赛道已授权给视觉判定器，PC 终端只能只读`;
    else if (active) title = `收回 ${n} 号赛道的主控权`;
    else title = `把 ${n} 号赛道的计时主控下放给 ${row.name}`;
    return { n, active, disabled, title };
  });
}

/**
 * A click on lane `n`: the lanes to ask for, or the hint that refuses it.
 * @param {number[]} current the pending change, else the controlled lanes
 * @param {number} n @param {Set<number>} judgeHeld
 * @returns {{ next: number[] } | { hint: string }}
 */
export function clickLane(current, n, judgeHeld) {
  const holds = current.includes(n);
  if (!holds && judgeHeld.has(n)) return { hint: `第 ${n} 号赛道已授权给视觉判定器，PC 终端只能只读，不能再下放主控。` };
  const next = holds ? current.filter((x) => x !== n) : [...current, n].sort((a, b) => a - b);
  if (next.length > MAX_HANDED) return { hint: '每台 PC 终端最多接管 2 条赛道；要换赛道请先取消已授权的。' };
  return { next };
}

/** The text of a refused hand-over. @param {unknown} err */
export function handOverError(err) {
  const own = typeof err === 'string' ? err : err instanceof Error ? err.message : '';
  return own && own.trim() ? own : '下放赛道主控失败';
}
