// @ts-check
// The one mutable state of the timing screen, and the rules that turn it into
// what is shown: lane views, titles, sub lines, tooltips, the race state line
// and the hints. Free of the DOM so the rules can be tested under node.
import { TimingEngine } from './engine.js';
import { keyLabel } from './keys.js';
import { timeText, deltaText, splitTime, EMPTY_TIME } from './format.js';
import { defaultLaneName, isOfficialContext } from './settings-doc.js';
import { guardHint } from './lap-guard.js';
import { withStoredResult } from './stored-results.js';
import { LANE_COUNT, eachLane, noLanes, laneNumbers } from '../core/lanes.js';

/** @typedef {import('./engine.js').LaneSnapshot} LaneSnapshot */
/** @typedef {import('./settings-doc.js').LaneBinding} LaneBinding */
/** @typedef {import('./settings-doc.js').RaceContext} RaceContext */

/**
 * A lane owned by a judge (set by the judges subsystem).
 * @typedef {{ clientId: string, name: string, timing: 'host' | 'delegate' }} JudgeOwner
 */
/**
 * Last hosted-timing record of a lane that a judge times itself: the members
 * of a lane snapshot (`lane` 1-based instead of `index`) plus `receivedAt` on
 * the screen's clock.
 * @typedef {{ lane: number, status: string, laps: number[], currentLapMs: number, totalMs: number,
 *   bestLapMs: number | null, lapCount: number, mode: string, receivedAt: number, seq?: number }} HostedTiming
 */
/**
 * Present while this desk mirrors another desk (installed by the mirror link).
 * @typedef {{
 *   hostName: string,
 *   lapCount: number,
 *   mode: 'same-gate' | 'split-gate',
 *   handedLanes: number[],
 *   laneView(lane: number, now: number): LaneSnapshot | null,
 *   laneInfo(lane: number): { laneName: string, pilotName: string, bibNo: string },
 * }} MirrorState
 */

export { LANE_COUNT };
export const LANE_ACCENTS = Object.freeze(['#22d3ee', '#f59e0b', '#a78bfa', '#34d399']);

/** The timing desk's state: engine, lane names and keys, lane owners, mirror, countdown. */
export const desk = {
  /** @type {TimingEngine} */
  engine: new TimingEngine({ lanes: LANE_COUNT }),
  /** @type {string[]} */
  laneNames: eachLane(defaultLaneName),
  /** @type {string[]} */
  laneKeys: laneNumbers().map(String),
  /** Lane index → judge owner; rebuilt from the judge list by the judges subsystem. @type {Map<number, JudgeOwner>} */
  judgeLanes: new Map(),
  /** Lane index → last record of a judge that times the lane itself. @type {Map<number, HostedTiming>} */
  judgeTiming: new Map(),
  /** Lane index → name of the PC terminal the lane is handed to. @type {Map<number, string>} */
  pcLanes: new Map(),
  /** Set when the countdown gave only a start signal because judges own lanes. */
  startSignal: false,
  /** @type {MirrorState | null} */
  mirror: null,
  /** The mirror look: set from connecting to another desk until disconnecting (mirroring or not yet). */
  mirrorLook: false,
  countdownRunning: false,
  /** Race context and bindings as the settings hold them (read through these two). */
  /** @type {() => RaceContext} */
  session: () => ({ eventGuid: null, categoryGuid: null, heatGuid: null }),
  /** @type {() => (LaneBinding | null)[]} */
  bindings: () => noLanes(),
  /**
   * Each lane's video channel and what is missing of its pilot (race data
   * installs the reader; '' where there is nothing to show).
   * @type {() => { channel: string, missing: string }[]}
   */
  laneRadio: () => noLanes().map(() => ({ channel: '', missing: '' })),
  /** Countdown settings. @type {() => { enabled: boolean, seconds: number }} */
  countdown: () => ({ enabled: false, seconds: 3 }),
  /** The minimum-lap guard in seconds, 0 = off. @type {() => number} */
  minLapSeconds: () => 3,
  /** The clock every desk-side trigger is stamped on. */
  now: () => performance.now(),
};

/** True while the screen wears the mirror look (mirroring, or connecting to a desk to mirror). */
export function mirrorLookOn() {
  return desk.mirror !== null || desk.mirrorLook;
}

export function isOfficial() {
  return isOfficialContext(desk.session());
}

export function hasJudgeOwners() {
  return desk.judgeLanes.size > 0;
}

export function judgeTimes(lane) {
  return desk.judgeLanes.get(lane)?.timing === 'delegate';
}

/** The snapshot a lane panel shows at `now`. @returns {LaneSnapshot} */
export function laneView(lane, now = desk.now()) {
  if (desk.mirror) {
    const v = desk.mirror.laneView(lane, now);
    if (v) return v;
  } else if (judgeTimes(lane)) {
    const rec = desk.judgeTiming.get(lane);
    if (rec) return hostedView(rec, now);
  }
  return withStoredResult(desk.engine, lane, desk.engine.snapshot(lane, now));
}

/** @param {HostedTiming} rec @returns {LaneSnapshot} */
export function hostedView(rec, now) {
  const running = rec.status === 'running';
  const elapsed = running ? Math.max(0, now - rec.receivedAt) : 0;
  return {
    index: rec.lane - 1,
    status: /** @type {any} */ (rec.status),
    laps: Array.isArray(rec.laps) ? [...rec.laps] : [],
    currentLapMs: Math.max(0, (Number(rec.currentLapMs) || 0) + elapsed),
    totalMs: Math.max(0, (Number(rec.totalMs) || 0) + elapsed),
    bestLapMs: typeof rec.bestLapMs === 'number' ? rec.bestLapMs : null,
    lapCount: rec.lapCount,
    mode: /** @type {any} */ (rec.mode),
  };
}

export function laneViews(now = desk.now()) {
  return eachLane((i) => laneView(i, now));
}

/** Settings are locked once the race has started. */
export function raceStarted() {
  if (desk.engine.hasStarted() || desk.startSignal) return true;
  for (const [lane, rec] of desk.judgeTiming) if (judgeTimes(lane) && rec.status !== 'idle') return true;
  return false;
}

export function lapCountShown() {
  return desk.mirror ? desk.mirror.lapCount : desk.engine.lapCount;
}
export function modeShown() {
  return desk.mirror ? desk.mirror.mode : desk.engine.mode;
}

export function isHandedHere(lane) {
  return Boolean(desk.mirror && desk.mirror.handedLanes.includes(lane + 1));
}

/** The lane title: pilot name in official mode with a bound pilot, else the lane name. */
export function laneTitle(lane) {
  if (desk.mirror) {
    const info = desk.mirror.laneInfo(lane);
    if (info.pilotName && info.pilotName.trim()) return info.pilotName;
    if (info.laneName && info.laneName.trim()) return info.laneName;
    return defaultLaneName(lane);
  }
  const b = isOfficial() ? desk.bindings()[lane] : null;
  return b ? b.pilotName : desk.laneNames[lane];
}

/** The lane's own name (never the pilot's): chips, lane keys and other lane-level controls. */
export function laneName(lane) {
  if (desk.mirror) {
    const info = desk.mirror.laneInfo(lane);
    if (info.laneName && info.laneName.trim()) return info.laneName;
    return defaultLaneName(lane);
  }
  return desk.laneNames[lane];
}

export function keyOf(lane) {
  return keyLabel(desk.laneKeys[lane]);
}

export function subLine(lane) {
  if (desk.mirror) {
    const info = desk.mirror.laneInfo(lane);
    const parts = [info.laneName && info.laneName.trim() ? info.laneName : defaultLaneName(lane)];
    if (info.pilotName && info.pilotName.trim() && info.bibNo) parts.push(`#${info.bibNo}`);
    parts.push(isHandedHere(lane) ? 'PC 主控' : '只读');
    if (desk.mirror.hostName) parts.push(desk.mirror.hostName);
    return parts.join(' · ');
  }
  const judge = desk.judgeLanes.get(lane);
  const j = judge ? (judge.timing === 'delegate' ? `判定器托管计时（${judge.name}）` : `判定器触发（${judge.name}）`) : null;
  const pc = desk.pcLanes.get(lane);
  const b = isOfficial() ? desk.bindings()[lane] : null;
  if (!b) {
    const base = isOfficial() ? '点击绑定选手' : '练习模式 · 不记成绩';
    if (j) return `${base} · ${j}`;
    if (pc !== undefined) return `${base} · PC 主控（${pc}）`;
    return base;
  }
  const parts = [desk.laneNames[lane]];
  if (b.bibNo) parts.push(`#${b.bibNo}`);
  if (b.teamName) parts.push(b.teamName);
  const radio = desk.laneRadio()[lane];
  if (radio?.channel) parts.push(`频道 ${radio.channel}`);
  if (radio?.missing) parts.push(`⚠ ${radio.missing}`);
  if (j) parts.push(j);
  if (pc !== undefined) parts.push(`PC 主控（${pc}）`);
  return parts.join(' · ');
}

export function laneTooltip(lane) {
  const name = laneTitle(lane);
  if (desk.mirror) {
    return isHandedHere(lane)
      ? `${name}：PC 主控（可记圈 / 终止，重置由比赛主机操作）`
      : `${name}：只读镜像（${desk.mirror.hostName}）`;
  }
  const judge = desk.judgeLanes.get(lane);
  if (judge?.timing === 'delegate') return `${name}：判定器「${judge.name}」托管计时，本机不能按过门键，只能重置 / 终止`;
  if (judge) return `${name}：由判定器「${judge.name}」触发过门，本机不能按过门键`;
  const pc = desk.pcLanes.get(lane);
  if (pc !== undefined) return `${name}：已由 PC 终端「${pc}」接管，本机只能发车 / 重置`;
  if (modeShown() === 'split-gate') return `${name}：按 ${keyOf(lane)} 开始一圈，再按结束本圈`;
  return `${name}：按 ${keyOf(lane)} 或点下方按钮过门`;
}

export const STATUS_TEXT = Object.freeze({
  aborted: '已意外终止', finished: '已完赛', waiting: '正等待过起点', running: '正在计时', idle: '尚未发车',
});

/** @param {LaneSnapshot} v */
export function statusText(v) {
  switch (v.status) {
    case 'aborted': return '意外终止';
    case 'finished': return '完赛';
    case 'waiting': return '等待过起点';
    case 'running': return `第 ${Math.min(v.laps.length + 1, v.lapCount)}/${v.lapCount} 圈`;
    default: return '待发车';
  }
}

/** @param {LaneSnapshot} v */
export function gateLabel(lane, v) {
  if (v.status === 'aborted') return '已终止';
  if (v.status === 'finished') return '已完赛';
  const key = keyOf(lane);
  if (v.mode === 'split-gate') return v.status === 'running' ? `终点 · ${key}（结束本圈）` : `起点 · ${key}（开始一圈）`;
  return `过门 · ${key}`;
}

/** The clock of a panel: total when finished or stopped, current lap while running, else 0. */
export function clockParts(v) {
  const ms = v.status === 'finished' || v.status === 'aborted' ? v.totalMs : v.status === 'running' ? v.currentLapMs : 0;
  return splitTime(ms);
}

/**
 * The rows of a lane's lap list.
 * @param {LaneSnapshot} v
 * @returns {{ label: string, time: string, delta: string, filled: boolean, best: boolean, current: boolean, dnf: boolean }[]}
 */
export function lapRows(v) {
  const n = v.laps.length;
  const bestIndex = v.bestLapMs === null ? -1 : v.laps.indexOf(v.bestLapMs);
  const rows = [];
  for (let r = 0; r < v.lapCount; r++) {
    const filled = r < n;
    const best = r === bestIndex && n >= 2;
    const current = v.status === 'running' && r === n;
    const dnf = v.status === 'aborted' && r === n;
    let time = EMPTY_TIME;
    let delta = '';
    if (filled) {
      time = timeText(v.laps[r]);
      delta = r === bestIndex ? '★ 最快' : deltaText(v.laps[r] - /** @type {number} */ (v.bestLapMs));
    } else if (current) {
      time = timeText(v.currentLapMs);
      delta = '计时中';
    } else if (dnf) {
      delta = 'DNF';
    }
    rows.push({ label: `L${r + 1}`, time, delta, filled, best, current, dnf });
  }
  return rows;
}

/** @param {LaneSnapshot[]} views */
export function raceStateLine(views) {
  let r = 0, w = 0, f = 0, a = 0, s = 0;
  for (const v of views) {
    if (v.status !== 'idle') s++;
    if (v.status === 'running') r++;
    else if (v.status === 'waiting') w++;
    else if (v.status === 'finished') f++;
    else if (v.status === 'aborted') a++;
  }
  if (r > 0 && w > 0) return { text: `比赛中 · ${r} 在跑 / ${w} 待起点`, marks: ['running'] };
  if (r > 0) return { text: `比赛中 · ${r} 赛道在跑`, marks: ['running'] };
  if (w > 0) return { text: `等待下一圈 · ${w} 赛道`, marks: [] };
  if (s > 0 && a === 0) return { text: `已完赛 · ${f} 赛道`, marks: ['done'] };
  if (s > 0 && f === 0) return { text: `意外终止 · ${a} 赛道`, marks: ['done', 'aborted'] };
  if (s > 0) return { text: `已完赛 ${f} · 终止 ${a}`, marks: ['done', 'aborted'] };
  return { text: '待发车', marks: [] };
}

/** Start button / menu item state. */
export function startControl() {
  const judges = hasJudgeOwners();
  const cd = desk.countdown().enabled;
  const disabled = raceStarted() || (judges && !cd);
  let title;
  if (judges && cd) title = '倒计时发令：读秒结束发出信号，计时仍由判定器或终端过门触发（Enter）';
  else if (!judges) title = '所有赛道共用一个起点时刻（Enter）';
  else title = '有赛道已由判定器接管且未启用倒计时；启用系统设置里的发车倒计时后可发令';
  let menuTitle;
  if (judges && cd) menuTitle = '倒计时发令：读秒结束发出信号，计时由判定器或终端过门触发';
  else if (!judges) menuTitle = '所有赛道共用一个起点时刻';
  else menuTitle = '有赛道已由判定器接管且未启用倒计时';
  return { disabled, title, menuTitle };
}

export function lapControl() {
  const official = isOfficial();
  const started = raceStarted();
  const locked = official || started;
  const n = lapCountShown();
  let title = '圈数 1~30，可用 −/+ 调整';
  if (official) title = '正式比赛：圈数由赛项设置决定，请到「赛项管理」修改';
  else if (started) title = '比赛已开始，圈数锁定';
  return { value: n, minusDisabled: locked || n <= 1, plusDisabled: locked || n >= 30, title, locked };
}

export function modeControl() {
  const locked = raceStarted();
  return { mode: modeShown(), locked, title: locked ? '比赛已开始，模式锁定' : '单圈模式：起点即终点 / 起点与终点分开' };
}

/**
 * Hint lines as lists of pieces: text, or { cap } for a key cap.
 * @returns {{ trigger: (string | { cap: string })[], foot: (string | { cap: string })[] }}
 */
export function hints() {
  const mode = desk.engine.mode;
  /** @type {(string | { cap: string })[]} */
  const K = [];
  desk.laneKeys.forEach((k, i) => {
    if (i > 0) K.push(' ');
    K.push({ cap: keyLabel(k) });
  });
  const T = desk.laneKeys.map(keyLabel).join(' / ');
  /** @type {(string | { cap: string })[] | null} */
  let J = null;
  if (hasJudgeOwners()) {
    const lanes = [...desk.judgeLanes.keys()].sort((x, y) => x - y).map((l) => `${l + 1} 号道`).join('、');
    const enter = desk.countdown().enabled ? ' 倒计时发令，计时仍由过门事件触发' : ' 统一发车已停用';
    J = [`判定器已接管 ${lanes}，`, { cap: 'Enter' }, enter];
  }
  const G = ` · ${guardHint(desk.minLapSeconds())}`;
  if (mode === 'split-gate') {
    return {
      trigger: J ? [...J, '；其余赛道按 ', ...K, ' 交替开始 / 结束', G] : ['按 ', ...K, ' 开始一圈，计时中再按同一按键结束该圈 · ', { cap: 'Enter' }, ' 同时开始', G],
      foot: [`起点与终点分开：同一按键交替（${T}）——按一次开始计时，再按一次结束并记录该圈`],
    };
  }
  return {
    trigger: J ? [...J, '；其余赛道按 ', ...K, ' 过门计时', G] : ['按 ', ...K, ' 触发对应赛道起始/终点计时；', { cap: 'Enter' }, ' 同时开始', G],
    // After a shared start the clock already runs: the first pass is lap 1.
    foot: [startedTogether() ? '已同时开始：每次过门记一圈；圈数到达即完赛' : '第 1 次过门开始计时，此后每次过门记一圈；圈数到达即完赛'],
  };
}

/** True when every lane's timing began at one shared start ("同时开始" or the countdown's end). */
export function startedTogether() {
  let first = null;
  for (let i = 0; i < desk.engine.laneCount; i++) {
    const e = desk.engine.laneEvents(i)[0];
    if (!e || e.kind !== 'start') return false;
    if (first === null) first = e.at;
    else if (e.at !== first) return false;
  }
  return first !== null;
}

/** Plain text of hint pieces (tooltips, tests). */
export function piecesText(pieces) {
  return pieces.map((p) => (typeof p === 'string' ? p : p.cap)).join('');
}
