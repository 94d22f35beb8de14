// @ts-check
// The heats of a round drawn from a category roster: how many heats, who flies
// in which, on which lane. Pure; the heats page shows the plan before it is
// saved.

/** @typedef {'bib' | 'random' | 'ranking'} HeatRule */
/**
 * @typedef {{ pilotId: string, pilotName: string, bibNo: string | null, guid: string, teamName?: string | null }} RosterEntry
 * @typedef {{ laneNo: number, entry: RosterEntry }} PlannedLane
 * @typedef {{ roundNo: number, heatNo: number, lanes: PlannedLane[] }} PlannedHeat
 */

export const HEAT_RULES = /** @type {const} */ ([
  { rule: 'bib', label: '按号码' },
  { rule: 'random', label: '随机' },
  { rule: 'ranking', label: '按排名' },
]);

/**
 * Heat sizes for `n` pilots on `lanes` lanes: as few heats as the lanes allow,
 * sizes differing by at most one, the larger heats first (10 on 4 → 4/3/3).
 * @param {number} n @param {number} lanes
 */
export function heatSizes(n, lanes) {
  if (n <= 0) return [];
  const count = Math.ceil(n / lanes);
  const base = Math.floor(n / count);
  const extra = n % count;
  return Array.from({ length: count }, (_, i) => base + (i < extra ? 1 : 0));
}

/**
 * A small seeded generator (mulberry32): the same seed draws the same heats,
 * so the preview and the saved heats agree and a draw can be told again.
 * @param {number} seed
 */
export function seededRandom(seed) {
  let a = seed >>> 0;
  return () => {
    a = (a + 0x6d2b79f5) >>> 0;
    let t = a;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

/** @template T @param {T[]} list @param {number} seed */
function shuffled(list, seed) {
  const out = [...list];
  const next = seededRandom(seed);
  for (let i = out.length - 1; i > 0; i -= 1) {
    const j = Math.floor(next() * (i + 1));
    [out[i], out[j]] = [out[j], out[i]];
  }
  return out;
}

/**
 * The roster in flying order for a rule.
 * - bib: the roster's own order (natural bib order, then name);
 * - random: a shuffle drawn from `seed`;
 * - ranking: pilots of similar pace fly together and the fastest fly last:
 *   ranked pilots from the slowest to the fastest, pilots without a ranked
 *   run before them (in roster order).
 * @param {RosterEntry[]} roster in roster order
 * @param {HeatRule} rule
 * @param {{ seed?: number, ranking?: { pilotId: string }[] }} [opts]
 */
export function flyingOrder(roster, rule, { seed = 1, ranking = [] } = {}) {
  if (rule === 'random') return shuffled(roster, seed);
  if (rule === 'ranking') {
    const place = new Map(ranking.map((r, i) => [r.pilotId, i]));
    const unranked = roster.filter((e) => !place.has(e.pilotId));
    const ranked = roster.filter((e) => place.has(e.pilotId))
      .sort((a, b) => /** @type {number} */ (place.get(b.pilotId)) - /** @type {number} */ (place.get(a.pilotId)));
    return [...unranked, ...ranked];
  }
  return [...roster];
}

/**
 * The heats of one round: the flying order cut into balanced heats, each
 * heat's pilots on lanes 1, 2, … in that order. With the ranking rule the
 * fastest pilot of a heat takes lane 1.
 * @param {RosterEntry[]} roster
 * @param {{ lanes: number, rule: HeatRule, roundNo: number, firstHeatNo?: number, seed?: number, ranking?: { pilotId: string }[] }} opts
 * @returns {PlannedHeat[]}
 */
export function planHeats(roster, { lanes, rule, roundNo, firstHeatNo = 1, seed, ranking }) {
  const laneCount = Math.min(4, Math.max(1, Math.floor(lanes)));
  const order = flyingOrder(roster, rule, { seed, ranking });
  const heats = [];
  let at = 0;
  for (const size of heatSizes(order.length, laneCount)) {
    let group = order.slice(at, at + size);
    at += size;
    if (rule === 'ranking') group = group.reverse();
    heats.push({ roundNo, heatNo: firstHeatNo + heats.length, lanes: group.map((entry, i) => ({ laneNo: i + 1, entry })) });
  }
  return heats;
}

/**
 * The round a new draw fills: the last round when none of its heats has been
 * flown yet (all of them are replaced, drawn or not), else the round after
 * it; then the last round's empty heats that nobody drew (the ones "下一组"
 * makes) are replaced, so the desk does not stop at an empty heat.
 * @param {{ guid: string, roundNo: number, status: string, runCount: number, drawn?: boolean }[]} heats in list order
 * @returns {{ roundNo: number, replaced: string[] }}
 */
export function roundToFill(heats) {
  const last = heats[heats.length - 1];
  if (!last) return { roundNo: 1, replaced: [] };
  const inRound = heats.filter((h) => h.roundNo === last.roundNo);
  const empty = (h) => h.status === 'pending' && Number(h.runCount) === 0;
  if (inRound.every(empty)) return { roundNo: last.roundNo, replaced: inRound.map((h) => h.guid) };
  return { roundNo: last.roundNo + 1, replaced: inRound.filter((h) => empty(h) && !h.drawn).map((h) => h.guid) };
}
