// @ts-check
// Where a bracket or a set of mains stands: who flies in each slot, the order
// of every settled slot, who goes on and the final standings, all worked out
// from the seeds and the results of the slots' heats. Pure.
//
// The order of a heat: pilots who finished, by total time; then pilots who
// flew but did not finish, by laps (more first) and time; equal results by
// best lap, then by seed. A pilot without a run in a settled heat was absent:
// placed last, and goes on nowhere (a place an absent pilot would hand on is
// left empty).

/**
 * @typedef {import('./bracket.js').Slot} Slot
 * @typedef {{ pilotId: string, pilotName?: string, [k: string]: any }} Seed
 * @typedef {{ status: string, totalMs: number | null, lapCount: number, bestLapMs: number | null }} Result
 * @typedef {{ settled: boolean, runs: Map<string, Result> }} SlotResult
 * @typedef {{ seed: number, pilot: Seed, result: Result | null, absent: boolean, bye: boolean }} Place
 * @typedef {{ slot: Slot, state: 'waiting' | 'ready' | 'done' | 'bye', pilots: (Seed | null)[], order: Place[] }} SlotState
 * @typedef {{ rank: number | null, seed: number, pilot: Seed, slot: Slot | null, place: number | null, absent: boolean, out: boolean }} Standing
 */

/** @param {Result | null} r */
function resultKey(r) {
  if (!r) return [2, 0, 0];
  if (r.status === 'finished' && r.totalMs !== null) return [0, r.totalMs, 0];
  return [1, -Number(r.lapCount || 0), r.totalMs ?? Number.MAX_SAFE_INTEGER];
}

/** @param {Place} a @param {Place} b */
function comparePlaces(a, b) {
  const ka = resultKey(a.result);
  const kb = resultKey(b.result);
  for (let i = 0; i < 3; i += 1) if (ka[i] !== kb[i]) return ka[i] - kb[i];
  const la = a.result?.bestLapMs ?? Number.MAX_SAFE_INTEGER;
  const lb = b.result?.bestLapMs ?? Number.MAX_SAFE_INTEGER;
  return la !== lb ? la - lb : a.seed - b.seed;
}

/** The better of two runs of one pilot in a heat. @param {Result | undefined} a @param {Result} b */
export function betterResult(a, b) {
  if (!a) return b;
  return comparePlaces({ seed: 0, pilot: /** @type {any} */ (null), result: b, absent: false, bye: false },
    { seed: 0, pilot: /** @type {any} */ (null), result: a, absent: false, bye: false }) < 0 ? b : a;
}

/**
 * @param {Slot[]} slots in flying order
 * @param {Seed[]} seeds in seed order
 * @param {Map<string, SlotResult>} results by slot key
 * @returns {Map<string, SlotState>}
 */
export function slotStates(slots, seeds, results) {
  const seedOf = new Map(seeds.map((s, i) => [s.pilotId, i]));
  /** @type {Map<string, SlotState>} */
  const out = new Map();
  for (const slot of slots) {
    let waiting = false;
    const pilots = slot.inputs.map((src) => {
      if ('seed' in src) return seeds[src.seed] ?? null;
      const from = out.get(src.slot);
      if (!from || (from.state !== 'done' && from.state !== 'bye')) {
        waiting = true;
        return null;
      }
      const place = from.order[src.place - 1];
      return place && !place.absent ? place.pilot : null;
    });
    /** @type {SlotState} */
    const state = { slot, state: waiting ? 'waiting' : 'ready', pilots, order: [] };
    const present = /** @type {Seed[]} */ (pilots.filter(Boolean));
    const seedNo = (p) => seedOf.get(p.pilotId) ?? seeds.length;
    if (!waiting && slot.bye) {
      state.state = 'bye';
      state.order = present.map((p) => ({ seed: seedNo(p), pilot: p, result: null, absent: false, bye: true }))
        .sort((a, b) => a.seed - b.seed);
    } else if (!waiting && results.get(slot.key)?.settled) {
      const runs = /** @type {SlotResult} */ (results.get(slot.key)).runs;
      state.state = 'done';
      state.order = present.map((p) => {
        const result = runs.get(p.pilotId) ?? null;
        return { seed: seedNo(p), pilot: p, result, absent: result === null, bye: false };
      }).sort(comparePlaces);
    }
    out.set(slot.key, state);
  }
  return out;
}

/**
 * The standings: pilots out of the stage by the tier where they went out
 * (higher first), those who flew before the absent, then their place there,
 * then their seed; pilots still in
 * it have no rank yet; seeds that never entered the stage follow, in seed
 * order. Ranks are given once every slot is settled.
 * @param {Slot[]} slots @param {Seed[]} seeds @param {Map<string, SlotState>} states
 * @returns {{ rows: Standing[], complete: boolean }}
 */
export function standings(slots, seeds, states) {
  /** @type {Set<string>} */
  const handedOn = new Set();
  for (const s of slots) for (const src of s.inputs) if ('slot' in src) handedOn.add(`${src.slot}#${src.place}`);
  /** @type {Map<string, Standing>} */
  const byPilot = new Map();
  const entered = new Set();
  for (const s of slots) for (const p of states.get(s.key)?.pilots ?? []) if (p) entered.add(p.pilotId);
  seeds.forEach((pilot, seed) => byPilot.set(pilot.pilotId, { rank: null, seed, pilot, slot: null, place: null, absent: false, out: !entered.has(pilot.pilotId) }));
  for (const s of slots) {
    const st = states.get(s.key);
    if (!st || (st.state !== 'done' && st.state !== 'bye')) continue;
    st.order.forEach((p, i) => {
      const row = byPilot.get(p.pilot.pilotId);
      if (!row) return;
      row.slot = s;
      row.place = i + 1;
      row.absent = p.absent;
      row.out = p.absent || !handedOn.has(`${s.key}#${i + 1}`);
    });
  }
  const complete = slots.every((s) => ['done', 'bye'].includes(states.get(s.key)?.state ?? ''));
  const tierOf = (r) => (r.slot ? r.slot.tier : -1);
  const rows = [...byPilot.values()].sort((a, b) => {
    if (a.out !== b.out) return a.out ? 1 : -1;
    if (!a.out) return a.seed - b.seed;
    if (tierOf(a) !== tierOf(b)) return tierOf(b) - tierOf(a);
    if (a.absent !== b.absent) return a.absent ? 1 : -1;
    if ((a.place ?? 0) !== (b.place ?? 0)) return (a.place ?? 0) - (b.place ?? 0);
    return a.seed - b.seed;
  });
  if (complete) rows.forEach((r, i) => { r.rank = i + 1; });
  return { rows, complete };
}

/**
 * The slots whose pilots differ between two states: what a corrected result
 * changes downstream.
 * @param {Slot[]} slots @param {Map<string, SlotState>} before @param {Map<string, SlotState>} after
 */
export function changedSlots(slots, before, after) {
  const ids = (st) => (st?.pilots ?? []).map((p) => p?.pilotId ?? '').join(',') + `|${st?.state === 'waiting' ? 'w' : ''}`;
  return slots.filter((s) => ids(before.get(s.key)) !== ids(after.get(s.key))).map((s) => s.key);
}
