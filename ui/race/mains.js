// @ts-check
// The mains after qualifying: the ranking cut into mains as large as the
// lanes in use (A main = the fastest, B main = the next, …), flown from the
// lowest main up to the A main. With a bump-up of k, every main but the
// lowest keeps k lanes for the top k of the main below it. The shape is a
// list of slots as the brackets have (see bracket.js). Pure.

export const MAIN_LETTERS = 'ABCDEFGHIJKLMNOPQRSTUVWXYZ';

/**
 * @param {number} n qualified pilots @param {{ lanes: number, bump?: number }} opts
 * @returns {import('./bracket.js').Slot[]} lowest main first
 */
export function mainsPlan(n, { lanes, bump = 0 }) {
  const size = Math.floor(lanes);
  if (!Number.isInteger(n) || n < 1) throw new RangeError('没有可进入决赛的选手');
  if (size < 1 || size > 4) throw new RangeError('每组赛道数应为 1 到 4');
  if (!Number.isInteger(bump) || bump < 0 || (bump > 0 && bump >= size)) throw new RangeError(`晋级名额应小于每组赛道数（${size}）`);
  /** @type {number[][]} seeds of each main, A first */
  const groups = [];
  let at = 0;
  while (n - at > size) {
    const take = size - bump;
    groups.push(Array.from({ length: take }, (_, i) => at + i));
    at += take;
  }
  groups.push(Array.from({ length: n - at }, (_, i) => at + i));
  if (groups.length > MAIN_LETTERS.length) throw new RangeError('决赛组数过多');
  const key = (i) => `M${MAIN_LETTERS[i]}`;
  const slots = groups.map((seeds, i) => {
    const below = i + 1 < groups.length && bump > 0
      ? Array.from({ length: bump }, (_, p) => ({ slot: key(i + 1), place: p + 1 }))
      : [];
    return {
      key: key(i), round: 'M', column: key(i), label: `${MAIN_LETTERS[i]} 组决赛`,
      inputs: [...seeds.map((seed) => ({ seed })), ...below], tier: groups.length - i,
    };
  });
  return slots.reverse();
}
