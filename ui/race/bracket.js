// @ts-check
// The shapes of the elimination brackets: single elimination for any field
// of 2 to 64 pilots and double elimination for 8 or 16, four pilots a heat,
// the top two going on. Each shape is a list of slots in flying order (every
// slot after the slots it draws from); a slot draws its pilots from seeds or
// from places of earlier slots, and the places nobody draws from end the
// pilot's event there, at the slot's tier (a higher tier finishes higher).
// Pure.

/**
 * @typedef {{ seed: number } | { slot: string, place: number }} Source
 * @typedef {{ key: string, round: string, column?: string, label: string, inputs: Source[], tier: number, bye?: boolean }} Slot
 * `round` groups the slots flown as one round; `column`, when given, is where a view shows the slot instead.
 */

export const HEAT_SIZE = 4;
export const ADVANCE = 2;
export const MAX_BRACKET = 64;
export const DOUBLE_SIZES = [8, 16];

/**
 * The first round of `heats` heats for `n` seeds: byes go to the top seeds
 * (the heats holding the best seeds get the fewest pilots), the seeds are
 * dealt in a serpentine (1-2-3-4, 8-7-6-5, …) so every heat is as strong as
 * the others. Answers 0-based seed numbers per heat.
 * @param {number} n @param {number} heats
 * @returns {number[][]}
 */
export function firstRound(n, heats) {
  const base = Math.floor(n / heats);
  const extra = n % heats;
  const cap = Array.from({ length: heats }, (_, i) => base + (i >= heats - extra ? 1 : 0));
  /** @type {number[][]} */
  const groups = cap.map(() => []);
  let seed = 0;
  for (let pass = 0; seed < n; pass += 1) {
    const order = [...Array(heats).keys()];
    if (pass % 2 === 1) order.reverse();
    for (const h of order) if (seed < n && groups[h].length < cap[h]) groups[h].push(seed++);
  }
  return groups;
}

/** The four places of two heats that meet: both winners, then both seconds. @param {string} a @param {string} b @param {number} [from] */
function meet(a, b, from = 1) {
  return [{ slot: a, place: from }, { slot: b, place: from }, { slot: a, place: from + 1 }, { slot: b, place: from + 1 }];
}

/** @param {number} heats in a round of single elimination @param {number} r */
function roundName(heats, r) {
  if (heats === 1) return '决赛';
  if (heats === 2) return '半决赛';
  return `淘汰赛第 ${r} 轮`;
}

/**
 * Single elimination for `n` pilots: the field rounded up to 4, 8, 16, 32
 * or 64; a first-round heat of no more than two pilots is a bye (they go on
 * without flying). Heats of one round meet folded (the heat of seed 1 with
 * the heat of the last top seed), so seeds 1 and 2 can meet only in the final.
 * @param {number} n
 * @returns {Slot[]}
 */
export function singleBracket(n) {
  if (!Number.isInteger(n) || n < 2 || n > MAX_BRACKET) throw new RangeError(`单败淘汰需要 2 到 ${MAX_BRACKET} 名选手（当前 ${n} 名）`);
  let heats = 1;
  while (heats * HEAT_SIZE < n) heats *= 2;
  const rounds = Math.log2(heats) + 1;
  /** @type {Slot[]} */
  const slots = [];
  let prev = firstRound(n, heats).map((seeds, i) => {
    const key = heats === 1 ? 'F' : `R1-${i + 1}`;
    const slot = {
      key, round: 'R1', label: heats === 1 ? '决赛' : `${roundName(heats, 1)} 第 ${i + 1} 组`,
      inputs: seeds.map((seed) => ({ seed })), tier: 1, bye: heats > 1 && seeds.length <= ADVANCE,
    };
    slots.push(slot);
    return key;
  });
  for (let r = 2; r <= rounds; r += 1) {
    const count = prev.length / 2;
    const next = [];
    for (let i = 0; i < count; i += 1) {
      const key = count === 1 ? 'F' : `R${r}-${i + 1}`;
      slots.push({ key, round: `R${r}`, label: count === 1 ? '决赛' : `${roundName(count, r)} 第 ${i + 1} 组`, inputs: meet(prev[i], prev[prev.length - 1 - i]), tier: r });
      next.push(key);
    }
    prev = next;
  }
  return slots;
}

/**
 * Double elimination for 8 or 16 pilots. A pilot is out after a second
 * bottom-two finish: the bottom two of a winners' heat drop into the losers'
 * bracket, the bottom two of a losers' heat are out. Dropped pilots meet
 * pilots from the other half of the bracket (crossed), so a heat is not
 * flown again at once. The grand final: the winners' final's top two against
 * the losers' final's top two, one heat, its order is the podium.
 * @param {number} n
 * @returns {Slot[]}
 */
export function doubleBracket(n) {
  if (!DOUBLE_SIZES.includes(n)) throw new RangeError(`双败淘汰需要 8 或 16 名选手（当前 ${n} 名）`);
  const w1 = firstRound(n, n / HEAT_SIZE);
  /** @type {Slot[]} */
  const slots = w1.map((seeds, i) => ({ key: `W1-${i + 1}`, round: 'W1', label: `胜者组第 1 轮 第 ${i + 1} 组`, inputs: seeds.map((seed) => ({ seed })), tier: 0 }));
  if (n === 8) {
    slots.push({ key: 'L1', round: 'L1', label: '败者组第 1 轮', inputs: meet('W1-1', 'W1-2', 3), tier: 1 });
    slots.push({ key: 'W2', round: 'W2', label: '胜者组决赛', inputs: meet('W1-1', 'W1-2'), tier: 0 });
    slots.push({ key: 'L2', round: 'L2', label: '败者组决赛', inputs: [{ slot: 'L1', place: 1 }, { slot: 'L1', place: 2 }, { slot: 'W2', place: 3 }, { slot: 'W2', place: 4 }], tier: 2 });
    slots.push({ key: 'GF', round: 'GF', label: '总决赛', inputs: [{ slot: 'W2', place: 1 }, { slot: 'W2', place: 2 }, { slot: 'L2', place: 1 }, { slot: 'L2', place: 2 }], tier: 3 });
    return slots;
  }
  slots.push(
    { key: 'L1-1', round: 'L1', label: '败者组第 1 轮 第 1 组', inputs: meet('W1-1', 'W1-4', 3), tier: 1 },
    { key: 'L1-2', round: 'L1', label: '败者组第 1 轮 第 2 组', inputs: meet('W1-2', 'W1-3', 3), tier: 1 },
    { key: 'W2-1', round: 'W2', label: '胜者组第 2 轮 第 1 组', inputs: meet('W1-1', 'W1-4'), tier: 0 },
    { key: 'W2-2', round: 'W2', label: '胜者组第 2 轮 第 2 组', inputs: meet('W1-2', 'W1-3'), tier: 0 },
    { key: 'L2-1', round: 'L2', label: '败者组第 2 轮 第 1 组', inputs: [{ slot: 'L1-1', place: 1 }, { slot: 'L1-1', place: 2 }, { slot: 'W2-2', place: 3 }, { slot: 'W2-2', place: 4 }], tier: 2 },
    { key: 'L2-2', round: 'L2', label: '败者组第 2 轮 第 2 组', inputs: [{ slot: 'L1-2', place: 1 }, { slot: 'L1-2', place: 2 }, { slot: 'W2-1', place: 3 }, { slot: 'W2-1', place: 4 }], tier: 2 },
    { key: 'W3', round: 'W3', label: '胜者组决赛', inputs: meet('W2-1', 'W2-2'), tier: 0 },
    { key: 'L3', round: 'L3', label: '败者组第 3 轮', inputs: meet('L2-1', 'L2-2'), tier: 3 },
    { key: 'L4', round: 'L4', label: '败者组决赛', inputs: [{ slot: 'L3', place: 1 }, { slot: 'L3', place: 2 }, { slot: 'W3', place: 3 }, { slot: 'W3', place: 4 }], tier: 4 },
    { key: 'GF', round: 'GF', label: '总决赛', inputs: [{ slot: 'W3', place: 1 }, { slot: 'W3', place: 2 }, { slot: 'L4', place: 1 }, { slot: 'L4', place: 2 }], tier: 5 },
  );
  return slots;
}
