// @ts-check
// The desk's rules for judge reports, free of the DOM and the host: the answer
// cache, the checks of a gate report, the hosted-timing record of a lap event,
// the timing report, the judges dialog's texts and the grant cycle of a lane
// button. The judges desk module feeds them the desk's state.

import { isLaneStatus } from '../timing/engine.js';

/** @typedef {import('../timing/engine.js').LaneSnapshot} LaneSnapshot */
/** @typedef {import('../timing/state.js').HostedTiming} HostedTiming */
/** @typedef {import('../timing/state.js').JudgeOwner} JudgeOwner */
/**
 * @typedef {{ ok: boolean, applied?: string, code?: string, message?: string, snapshot?: object | null }} Answer
 * @typedef {{ lane: number, timing: 'host' | 'delegate' }} LaneGrant
 * @typedef {{ clientId: number, name: string, address?: string, version?: string, ready: boolean, cap: number,
 *   timingCapable: boolean, engine: string, modes?: string[], gates?: object[], lanes: LaneGrant[] }} JudgeInfo
 */


export const CACHE_LIMIT = 256;
export const FUTURE_TOLERANCE_MS = 50;
export const LATE_TOLERANCE_MS = 5000;
export const HOST_ENGINE = 'vantlap/1';

/** Answers already given, by "{clientId}:{seq}", oldest first out past 256. */
export class AnswerCache {
  constructor(limit = CACHE_LIMIT) {
    this.limit = limit;
    /** @type {Map<string, Answer>} */
    this.map = new Map();
  }

  /** The key of a report, or null when its seq does not qualify. @param {any} clientId @param {any} seq */
  static key(clientId, seq) {
    return typeof seq === 'number' && Number.isFinite(seq) && seq > 0 ? `${clientId}:${seq}` : null;
  }

  /** @param {string | null} key */
  get(key) {
    return key === null ? undefined : this.map.get(key);
  }

  /** @param {string | null} key @param {Answer} answer */
  put(key, answer) {
    if (key === null) return;
    this.map.set(key, answer);
    while (this.map.size > this.limit) this.map.delete(/** @type {string} */ (this.map.keys().next().value));
  }

  clear() {
    this.map.clear();
  }
}

/** A lane view as sent to judges: 1-based lane and the target as `targetLapCount`. @param {LaneSnapshot} v */
export function snapshotOf(v) {
  return {
    lane: v.index + 1, status: v.status, laps: [...v.laps], currentLapMs: v.currentLapMs, totalMs: v.totalMs,
    bestLapMs: v.bestLapMs, targetLapCount: v.lapCount, mode: v.mode,
  };
}

/** The "judge-ack" for an answer to a report. @param {any} report @param {Answer} a */
export function ackMessage(report, a) {
  return {
    type: 'judge-ack', requestId: report.requestId, seq: report.seq, ok: a.ok, applied: a.applied ?? '',
    code: a.code ?? '', message: a.message ?? '', snapshot: a.snapshot ?? null,
  };
}

/**
 * The checks of a gate report before the engine sees it. Answers the refusal,
 * or the lane, time and gate kind to hand to the engine.
 * @param {{ lane: any, at: any, gateKind: any }} report with `at` already on the desk clock (or null)
 * @param {{ owner: JudgeOwner | undefined, mirroring: boolean, now: number }} desk
 * @returns {{ refused: Answer } | { lane: number, at: number, kind: 'both' | 'start' | 'finish' }}
 */
export function checkGate(report, desk) {
  const lane = report.lane;
  if (!desk.owner || desk.owner.timing !== 'host') {
    return { refused: { ok: false, code: 'LANE_NOT_ASSIGNED', message: `第 ${lane} 号赛道未授权给判定器触发` } };
  }
  if (desk.mirroring) return { refused: { ok: false, code: 'NOT_HOST', message: '本机是只读镜像，不接收判定器事件' } };
  const t = typeof report.at === 'number' && Number.isFinite(report.at) ? report.at : desk.now;
  if (t > desk.now + FUTURE_TOLERANCE_MS) {
    return { refused: { ok: false, code: 'FUTURE_EVENT', message: `过门时刻比主机快 ${Math.round(t - desk.now)}ms，请重新对齐时钟` } };
  }
  if (t < desk.now - LATE_TOLERANCE_MS) {
    return { refused: { ok: false, code: 'TOO_LATE', message: `过门事件延迟 ${Math.round(desk.now - t)}ms，已超过 5 秒容差，本次忽略` } };
  }
  const kind = report.gateKind === 'start' || report.gateKind === 'finish' ? report.gateKind : 'both';
  return { lane: lane - 1, at: t, kind };
}

/**
 * The answer to a gate the engine was given.
 * @param {string} outcome @param {LaneSnapshot} view the lane view after the call
 * @param {'both' | 'start' | 'finish'} kind @param {string} name the lane title
 * @returns {Answer}
 */
export function gateAnswer(outcome, view, kind, name) {
  const snapshot = snapshotOf(view);
  if (outcome !== 'ignored') return { ok: true, applied: outcome, snapshot };
  let code = 'IGNORED';
  let message = `${name} 本次过门被忽略`;
  if (view.status === 'finished') [code, message] = ['LANE_FINISHED', `${name} 已完赛，本次过门被忽略`];
  else if (view.status === 'aborted') [code, message] = ['LANE_FINISHED', `${name} 已意外终止，本次过门被忽略`];
  else if (kind === 'start') [code, message] = ['MODE_MISMATCH', `${name} 正在计时中，起点事件被忽略（终点事件才有效）`];
  else if (kind === 'finish') [code, message] = ['MODE_MISMATCH', `${name} 当前不在计时，终点事件被忽略（需先过起点）`];
  return { ok: false, code, message, snapshot };
}

/** @param {any} v */
const isMode = (v) => v === 'same-gate' || v === 'split-gate';

/**
 * A hosted lap event: the refusal, or the new hosted-timing record.
 * @param {any} ev the "judge://event" payload
 * @param {{ owner: JudgeOwner | undefined, prev: HostedTiming | undefined, lapCount: number, mode: string, now: number }} desk
 * @returns {{ refused: Answer } | { record: HostedTiming }}
 */
export function hostedRecord(ev, desk) {
  const lane = ev.lane;
  if (!desk.owner || desk.owner.timing !== 'delegate') {
    return { refused: { ok: false, code: 'LANE_NOT_ASSIGNED', message: `第 ${lane} 号赛道未托管给判定器` } };
  }
  const prev = desk.prev;
  const L = ev.lapCount !== null && ev.lapCount !== undefined ? ev.lapCount : prev ? prev.lapCount : desk.lapCount;
  const M = isMode(ev.mode) ? ev.mode : prev ? prev.mode : desk.mode;
  if (L !== desk.lapCount || M !== desk.mode) {
    return {
      refused: { ok: false, code: 'MODE_MISMATCH', message: `判定器的计时口径（${M} / ${L} 圈）与主机（${desk.mode} / ${desk.lapCount} 圈）不一致` },
    };
  }
  return {
    record: {
      lane, seq: ev.seq, status: hostedStatus(ev, prev, M), laps: Array.isArray(ev.laps) ? [...ev.laps] : [],
      currentLapMs: ev.currentLapMs, totalMs: ev.totalMs, bestLapMs: ev.bestLapMs ?? null, lapCount: L, mode: M,
      receivedAt: desk.now,
    },
  };
}

/**
 * The status a lap event leaves its lane in. `mode` is the event's mode, else
 * the previous record's, else the desk's (they all agree once checked).
 * @param {any} ev @param {HostedTiming | undefined} prev @param {string} [mode]
 */
export function hostedStatus(ev, prev, mode = ev.mode ?? prev?.mode) {
  if (isLaneStatus(ev.status)) return ev.status;
  switch (ev.kind) {
    case 'started':
    case 'lap-start':
      return 'running';
    case 'finished':
      return 'finished';
    case 'aborted':
      return 'aborted';
    case 'lap':
      return mode === 'split-gate' ? 'waiting' : 'running';
    default:
      return prev ? prev.status : 'running';
  }
}

/**
 * A timing report: the records to store, and whether each lane's status changed.
 * @param {any[]} lanes the report's lane states
 * @param {{ laneCount: number, owner: (i: number) => JudgeOwner | undefined, prev: (i: number) => HostedTiming | undefined, now: number }} desk
 * @returns {{ index: number, record: HostedTiming, changed: boolean }[]}
 */
export function timingRecords(lanes, desk) {
  const out = [];
  for (const el of Array.isArray(lanes) ? lanes : []) {
    const i = el && typeof el.lane === 'number' ? el.lane - 1 : NaN;
    if (!Number.isInteger(i) || i < 0 || i >= desk.laneCount) continue;
    if (desk.owner(i)?.timing !== 'delegate') continue;
    const prev = desk.prev(i);
    const record = { ...el, receivedAt: desk.now };
    out.push({ index: i, record, changed: !prev || prev.status !== record.status });
  }
  return out;
}

/** Lane index → owner, from the judge list. @param {JudgeInfo[]} judges @returns {Map<number, JudgeOwner>} */
export function ownersOf(judges) {
  const owners = new Map();
  for (const j of judges) {
    for (const g of j.lanes ?? []) owners.set(g.lane - 1, { clientId: /** @type {any} */ (j.clientId), name: j.name, timing: g.timing });
  }
  return owners;
}

/** Whether a judge can time lanes itself. @param {JudgeInfo} j */
export function canDelegate(j) {
  return Boolean(j.timingCapable) && j.engine === HOST_ENGINE;
}

/** The dialog's summary line. @param {JudgeInfo[]} judges */
export function summary(judges) {
  const lanes = [...new Set(judges.flatMap((j) => (j.lanes ?? []).map((g) => g.lane)))].sort((a, b) => a - b);
  if (!lanes.length) return { text: '尚未授权任何赛道', full: false };
  const full = lanes.length >= 4;
  const text = `已授权 ${lanes.length}/4 条赛道：${lanes.map((k) => `${k} 号道`).join('、')}${full ? '（已满，新的判定器连接会被拒绝）' : ''}`;
  return { text, full };
}

/** The detail line of a judge's row. @param {JudgeInfo} j */
export function detailLine(j) {
  if (!j.ready) return '握手中…';
  const kind = canDelegate(j) ? '可托管计时（托管 / 主机计时可切换）' : '仅触发过门（主机计时）';
  const line = `最多 ${j.cap} 条 · ${kind} · v${j.version || '—'}`;
  return j.address ? `${line} · ${j.address}` : line;
}

/**
 * One lane button of a judge's row.
 * @param {JudgeInfo} j @param {LaneGrant[]} shown the judge's lanes as shown @param {number} k 1-based lane
 * @param {Set<number>} occupied lanes held by any judge or PC terminal
 */
export function laneButton(j, shown, k, occupied) {
  const g = shown.find((x) => x.lane === k);
  if (g) {
    const delegate = g.timing === 'delegate';
    return {
      label: delegate ? `${k}·托` : `${k}·触`, active: true, timing: g.timing, disabled: false,
      title: delegate
        ? `${k} 号道：托管计时（判定器计时，主机只显示与落库）· 再点改为主机计时`
        : `${k} 号道：主机计时（判定器只触发过门，计时以主机为准）· 再点收回`,
    };
  }
  if (occupied.has(k)) return { label: String(k), active: false, timing: null, disabled: true, title: `${k} 号道已被其它终端占用` };
  return {
    label: String(k), active: false, timing: null, disabled: false,
    title: canDelegate(j) ? `点亮 ${k} 号道：默认托管计时，再点可改为主机计时` : `点亮 ${k} 号道：交给 ${j.name} 触发过门（主机计时）`,
  };
}

/**
 * The grant cycle of a click on lane k: the new list, or the notice refusing it.
 * @param {JudgeInfo} j @param {LaneGrant[]} shown @param {number} k
 * @param {(k: number) => boolean} laneIdle whether lane k's view is "idle"
 * @returns {{ lanes: LaneGrant[] } | { notice: string }}
 */
export function cycleLane(j, shown, k, laneIdle) {
  const busy = { notice: `第 ${k} 号赛道正在比赛中，先在「管理 → 重置该赛道」清空后再交给判定器` };
  const g = shown.find((x) => x.lane === k);
  /** @type {LaneGrant[]} */
  let next;
  if (g && g.timing === 'delegate' && canDelegate(j)) {
    if (!laneIdle(k)) return busy;
    next = shown.map((x) => (x.lane === k ? { lane: k, timing: 'host' } : { ...x }));
  } else if (g) {
    next = shown.filter((x) => x.lane !== k).map((x) => ({ ...x }));
  } else {
    if (!laneIdle(k)) return busy;
    next = [...shown.map((x) => ({ ...x })), { lane: k, timing: canDelegate(j) ? 'delegate' : 'host' }];
  }
  next.sort((a, b) => a.lane - b.lane);
  if (next.length > j.cap) return { notice: `${j.name} 最多接管 ${j.cap} 条赛道` };
  return { lanes: next };
}

/** The threshold field's value as saved: clamped to 0..1, 0.6 when not a number. @param {string} text */
export function thresholdOf(text) {
  const n = Number(text);  // an empty field reads as 0
  if (!Number.isFinite(n)) return 0.6;
  return Math.min(1, Math.max(0, n));
}

/** The menu item's tooltip and badge. @param {number} count @param {boolean} mirroring */
export function menuItem(count, mirroring) {
  if (mirroring) return { badge: 0, disabled: true, title: '本机是只读镜像，不能接入判定器' };
  return {
    badge: count, disabled: false,
    title: count > 0 ? `${count} 台判定器在线，可授权赛道与计时归属` : '接入判定器，按赛道授权后由外接判定器触发、接管计时',
  };
}

/**
 * A judge reconnected under a dropped judge's key from another address: it
 * got none of the kept lanes, which wait for the original address.
 * @param {{ name?: string, address?: string, graceAddress?: string, lanes?: number[] }} p
 */
export function graceRefusedText(p) {
  const lanes = Array.isArray(p.lanes) && p.lanes.length ? `第 ${p.lanes.join('、')} 号赛道` : '原赛道';
  return `判定器「${p.name ?? ''}」从另一地址 ${p.address ?? ''} 重连（授权时为 ${p.graceAddress ?? ''}），未恢复${lanes}；确认是同一台设备后请重新授权`;
}
