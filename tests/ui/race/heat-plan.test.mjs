import { test } from 'node:test';
import assert from 'node:assert/strict';
import { heatSizes, planHeats, flyingOrder, roundToFill } from '../../../ui/race/heat-plan.js';

const roster = (n) => Array.from({ length: n }, (_, i) => ({ pilotId: `p${i + 1}`, pilotName: `选手${i + 1}`, bibNo: String(i + 1), guid: `ce${i + 1}` }));
const ids = (heats) => heats.map((h) => h.lanes.map((l) => l.entry.pilotId));

test('balanced heat sizes', () => {
  for (const [n, lanes, sizes] of [
    [16, 4, [4, 4, 4, 4]], [10, 4, [4, 3, 3]], [5, 4, [3, 2]], [4, 4, [4]], [3, 4, [3]],
    [7, 2, [2, 2, 2, 1]], [9, 3, [3, 3, 3]], [6, 1, [1, 1, 1, 1, 1, 1]], [0, 4, []],
  ]) assert.deepEqual(heatSizes(n, lanes), sizes, `${n} on ${lanes}`);
});

test('by bib: roster order cut into heats, lanes 1.. in order, heats numbered from the first free one', () => {
  const heats = planHeats(roster(10), { lanes: 4, rule: 'bib', roundNo: 2, firstHeatNo: 1 });
  assert.deepEqual(ids(heats), [['p1', 'p2', 'p3', 'p4'], ['p5', 'p6', 'p7'], ['p8', 'p9', 'p10']]);
  assert.deepEqual(heats.map((h) => [h.roundNo, h.heatNo, h.lanes.map((l) => l.laneNo).join('')]), [[2, 1, '1234'], [2, 2, '123'], [2, 3, '123']]);
  assert.deepEqual(planHeats(roster(16), { lanes: 4, rule: 'bib', roundNo: 1 }).map((h) => h.lanes.length), [4, 4, 4, 4]);
  // Lanes outside 1..4 are held to it.
  assert.deepEqual(planHeats(roster(5), { lanes: 9, rule: 'bib', roundNo: 1 }).map((h) => h.lanes.length), [3, 2]);
});

test('random: the same seed draws the same heats, every pilot exactly once', () => {
  const a = planHeats(roster(16), { lanes: 4, rule: 'random', roundNo: 1, seed: 42 });
  const b = planHeats(roster(16), { lanes: 4, rule: 'random', roundNo: 1, seed: 42 });
  const c = planHeats(roster(16), { lanes: 4, rule: 'random', roundNo: 1, seed: 43 });
  assert.deepEqual(ids(a), ids(b));
  assert.notDeepEqual(ids(a), ids(c));
  assert.notDeepEqual(ids(a).flat(), roster(16).map((e) => e.pilotId));
  assert.deepEqual(ids(a).flat().sort(), roster(16).map((e) => e.pilotId).sort());
});

test('by ranking: similar pace together, the fastest heat last with the fastest on lane 1; unranked fly first', () => {
  // Ranking best first: p8, p7, ..., p1; p9 and p10 have no finished run.
  const ranking = Array.from({ length: 8 }, (_, i) => ({ pilotId: `p${8 - i}` }));
  assert.deepEqual(flyingOrder(roster(10), 'ranking', { ranking }).map((e) => e.pilotId),
    ['p9', 'p10', 'p1', 'p2', 'p3', 'p4', 'p5', 'p6', 'p7', 'p8']);
  const heats = planHeats(roster(10), { lanes: 4, rule: 'ranking', roundNo: 2, ranking });
  assert.deepEqual(ids(heats), [['p2', 'p1', 'p10', 'p9'], ['p5', 'p4', 'p3'], ['p8', 'p7', 'p6']]);
});

test('the round a draw fills', () => {
  const h = (guid, roundNo, status, runCount = 0) => ({ guid, roundNo, status, runCount });
  assert.deepEqual(roundToFill([]), { roundNo: 1, replaced: [] });
  // The empty heat made on entering the category is replaced.
  assert.deepEqual(roundToFill([h('a', 1, 'pending')]), { roundNo: 1, replaced: ['a'] });
  // A flown round: the next one; its empty undrawn leftover goes, a drawn heat waiting to fly stays.
  assert.deepEqual(roundToFill([h('a', 1, 'finished', 4), h('b', 1, 'pending')]), { roundNo: 2, replaced: ['b'] });
  assert.deepEqual(roundToFill([h('a', 1, 'finished', 4), { ...h('b', 1, 'pending'), drawn: true }]), { roundNo: 2, replaced: [] });
  assert.deepEqual(roundToFill([h('a', 1, 'finished', 4), h('b', 2, 'pending'), h('c', 2, 'pending')]), { roundNo: 2, replaced: ['b', 'c'] });
  assert.deepEqual(roundToFill([h('a', 1, 'pending', 1)]), { roundNo: 2, replaced: [] });
});
