// @ts-check
// How a category is won, and the ranking each way of winning makes from the
// category's runs. Pure: the runs come read with their laps (ranking.js).
// The fastest finished total is the default and is ranked in SQL, exactly
// as before; the others are ranked here.
//
// - best_lap: every pilot's best single lap of any official run that was
//   flown (finished or stopped), ties by the earlier heat;
// - consecutive: the fastest N consecutive laps (N = 2 or 3) within one
//   run; a pilot who never flew N laps in a row ranks after those who did,
//   by the most laps flown in a row and their time;
// - points: points by finishing position in each heat of the counted
//   rounds (only finished runs place; DNF, DNS and DSQ score 0), summed;
//   ties by the better results (more wins, then more seconds, ...), then the
//   faster best total.
// Equal scores after every tie rule take consecutive ranks, by run guid.

/** @typedef {'total' | 'best_lap' | 'consecutive' | 'points'} WinCondition */
/**
 * @typedef {{ condition: WinCondition, consecutiveLaps: number, points: number[], rounds: number[] | null }} WinRule
 * `rounds` null: every round counts for points.
 */
/**
 * @typedef {{ runId: string, pilotId: string, pilotName: string, teamName: string | null, status: string,
 *   totalMs: number | null, bestLapMs: number | null, lapCount: number, targetLapCount: number, roundNo: number,
 *   heatNo: number, heatId: string, laneNo: number, attemptNo: number, laps: number[] }} RankRun
 */

export const WIN_CONDITIONS = /** @type {const} */ ([
  { value: 'total', label: '总用时最短' },
  { value: 'best_lap', label: '最快单圈' },
  { value: 'consecutive', label: '最快连续 N 圈' },
  { value: 'points', label: '积分' },
]);

export const DEFAULT_POINTS = Object.freeze([10, 8, 6, 5]);

/** @type {WinRule} */
export const DEFAULT_RULE = Object.freeze({ condition: 'total', consecutiveLaps: 3, points: [...DEFAULT_POINTS], rounds: null });

/** Numbers of a list text such as "10,8,6,5" or "1 2"; null when it holds none. @param {unknown} text */
export function numberList(text) {
  if (typeof text !== 'string') return null;
  const parts = text.split(/[\s,，、;；]+/).filter(Boolean);
  if (parts.length === 0) return null;
  const out = parts.map(Number);
  return out.every((n) => Number.isInteger(n) && n >= 0) ? out : null;
}

/**
 * A stored rule row (or none) as the ranking uses it: anything unknown or
 * missing falls back to the default, so an older database ranks as before.
 * @param {{ winCondition?: unknown, consecutiveLaps?: unknown, pointsTable?: unknown, pointsRounds?: unknown } | null | undefined} row
 * @returns {WinRule}
 */
export function ruleOf(row) {
  if (!row) return { ...DEFAULT_RULE, points: [...DEFAULT_POINTS] };
  const condition = WIN_CONDITIONS.some((c) => c.value === row.winCondition) ? /** @type {WinCondition} */ (row.winCondition) : 'total';
  const n = Number(row.consecutiveLaps);
  const rounds = numberList(row.pointsRounds);
  return {
    condition,
    consecutiveLaps: n === 2 ? 2 : 3,
    points: numberList(row.pointsTable) ?? [...DEFAULT_POINTS],
    rounds: rounds && rounds.length > 0 ? rounds.filter((r) => r >= 1) : null,
  };
}

/** The rule's name as the screens show it: "最快连续 3 圈". @param {WinRule} rule */
export function ruleLabel(rule) {
  if (rule.condition === 'consecutive') return `最快连续 ${rule.consecutiveLaps} 圈`;
  return WIN_CONDITIONS.find((c) => c.value === rule.condition)?.label ?? '总用时最短';
}

/** The fastest window of `n` consecutive laps of a run: its lap count (at most n) and time. @param {number[]} laps @param {number} n */
export function fastestWindow(laps, n) {
  const k = Math.min(n, laps.length);
  if (k === 0) return null;
  let best = Infinity;
  let start = 0;
  for (let i = 0; i + k <= laps.length; i += 1) {
    const sum = laps.slice(i, i + k).reduce((a, b) => a + b, 0);
    if (sum < best) {
      best = sum;
      start = i;
    }
  }
  return { laps: k, ms: best, fromLap: start + 1 };
}

/** Runs that were flown: a lap of any of them counts (voided runs are gone before this). @param {RankRun} r */
const flown = (r) => r.status === 'finished' || r.status === 'dnf';
/** Earlier heats first, then attempts, then the guid: the order of equal scores. @param {RankRun} a @param {RankRun} b */
const earlier = (a, b) => a.roundNo - b.roundNo || a.heatNo - b.heatNo || a.attemptNo - b.attemptNo || (a.runId < b.runId ? -1 : a.runId > b.runId ? 1 : 0);

/**
 * @template T
 * @param {Map<string, T>} best per pilot @param {(a: T, b: T) => number} order
 */
function numbered(best, order) {
  return [...best.values()].sort(order).map((row, i) => ({ ...row, rank: i + 1 }));
}

/** @param {RankRun} r */
function rowOf(r) {
  return {
    runId: r.runId, pilotId: r.pilotId, pilotName: r.pilotName, teamName: r.teamName, totalMs: r.totalMs, bestLapMs: r.bestLapMs,
    lapCount: r.lapCount, targetLapCount: r.targetLapCount, roundNo: r.roundNo, heatNo: r.heatNo, laneNo: r.laneNo, attemptNo: r.attemptNo,
  };
}

/** @param {RankRun[]} runs */
function byBestLap(runs) {
  /** @type {Map<string, { run: RankRun, ms: number }>} */
  const best = new Map();
  for (const r of runs.filter(flown)) {
    if (r.laps.length === 0) continue;
    const ms = Math.min(...r.laps);
    const seen = best.get(r.pilotId);
    if (!seen || ms < seen.ms || (ms === seen.ms && earlier(r, seen.run) < 0)) best.set(r.pilotId, { run: r, ms });
  }
  return numbered(best, (a, b) => a.ms - b.ms || earlier(a.run, b.run))
    .map((x) => ({ ...rowOf(x.run), rank: x.rank, scoreMs: x.ms, scoreLaps: 1, points: null }));
}

/** @param {RankRun[]} runs @param {number} n */
function byConsecutive(runs, n) {
  /** @type {Map<string, { run: RankRun, laps: number, ms: number }>} */
  const best = new Map();
  for (const r of runs.filter(flown)) {
    const w = fastestWindow(r.laps, n);
    if (!w) continue;
    const seen = best.get(r.pilotId);
    const better = !seen || w.laps > seen.laps || (w.laps === seen.laps && (w.ms < seen.ms || (w.ms === seen.ms && earlier(r, seen.run) < 0)));
    if (better) best.set(r.pilotId, { run: r, laps: w.laps, ms: w.ms });
  }
  return numbered(best, (a, b) => b.laps - a.laps || a.ms - b.ms || earlier(a.run, b.run))
    .map((x) => ({ ...rowOf(x.run), rank: x.rank, scoreMs: x.ms, scoreLaps: x.laps, points: null }));
}

/**
 * Finishing positions in one heat: each pilot's best finished attempt, by
 * total; equal totals share the better position. Pilots who did not finish
 * get none. @param {RankRun[]} heatRuns
 * @returns {Map<string, { position: number, run: RankRun }>}
 */
export function heatPositions(heatRuns) {
  /** @type {Map<string, RankRun>} */
  const best = new Map();
  for (const r of heatRuns) {
    if (r.status !== 'finished' || r.totalMs === null) continue;
    const seen = best.get(r.pilotId);
    if (!seen || /** @type {number} */ (r.totalMs) < /** @type {number} */ (seen.totalMs)) best.set(r.pilotId, r);
  }
  const order = [...best.values()].sort((a, b) => /** @type {number} */ (a.totalMs) - /** @type {number} */ (b.totalMs));
  const out = new Map();
  order.forEach((r, i) => {
    const prev = i > 0 ? order[i - 1] : null;
    const position = prev && prev.totalMs === r.totalMs ? /** @type {{position: number}} */ (out.get(prev.pilotId)).position : i + 1;
    out.set(r.pilotId, { position, run: r });
  });
  return out;
}

/** @param {RankRun[]} runs @param {WinRule} rule */
function byPoints(runs, rule) {
  const counted = runs.filter((r) => (r.status === 'finished' || r.status === 'dnf' || r.status === 'dns')
    && (rule.rounds === null || rule.rounds.includes(r.roundNo)));
  /** @type {Map<string, RankRun[]>} */
  const heats = new Map();
  for (const r of counted) heats.set(r.heatId, [...(heats.get(r.heatId) ?? []), r]);
  /** @type {Map<string, { run: RankRun, points: number, places: number[], bestPlace: number, bestTotal: number }>} */
  const score = new Map();
  for (const heatRuns of heats.values()) {
    const placed = heatPositions(heatRuns);
    for (const r of heatRuns) {
      const s = score.get(r.pilotId) ?? { run: r, points: 0, places: [], bestPlace: Infinity, bestTotal: Infinity };
      if (s.bestPlace === Infinity && earlier(r, s.run) < 0) s.run = r;
      const p = placed.get(r.pilotId);
      if (p && p.run === r) {
        s.points += rule.points[p.position - 1] ?? 0;
        s.places.push(p.position);
        // The row shows the pilot's best placing (the faster one of equal placings).
        if (p.position < s.bestPlace || (p.position === s.bestPlace && /** @type {number} */ (r.totalMs) < (s.run.totalMs ?? Infinity))) {
          s.run = r;
          s.bestPlace = p.position;
        }
        s.bestTotal = Math.min(s.bestTotal, /** @type {number} */ (r.totalMs));
      }
      score.set(r.pilotId, s);
    }
  }
  const countback = (a, b) => {
    const most = Math.max(0, ...a.places, ...b.places);
    for (let place = 1; place <= most; place += 1) {
      const d = b.places.filter((x) => x === place).length - a.places.filter((x) => x === place).length;
      if (d !== 0) return d;
    }
    return 0;
  };
  return numbered(score, (a, b) => b.points - a.points || countback(a, b) || a.bestTotal - b.bestTotal || earlier(a.run, b.run))
    .map((x) => ({ ...rowOf(x.run), rank: x.rank, scoreMs: null, scoreLaps: null, points: x.points }));
}

/**
 * The ranking of a category's runs by a rule other than the total (which is
 * ranked in SQL): one row per pilot with `rank`, the run it shows and its
 * score (`scoreMs` and `scoreLaps`, or `points`).
 * @param {RankRun[]} runs the category's official, live runs with their laps
 * @param {WinRule} rule
 */
export function rankRuns(runs, rule) {
  if (rule.condition === 'best_lap') return byBestLap(runs);
  if (rule.condition === 'consecutive') return byConsecutive(runs, rule.consecutiveLaps);
  if (rule.condition === 'points') return byPoints(runs, rule);
  throw new Error('总用时排名由数据库计算');
}
