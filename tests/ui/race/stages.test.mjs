// Brackets and mains: who flies where, who goes on, the standings, with
// heats settled by a fixed finishing order.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { singleBracket, doubleBracket, firstRound } from '../../../ui/race/bracket.js';
import { mainsPlan } from '../../../ui/race/mains.js';
import { slotStates, standings, changedSlots } from '../../../ui/race/stage-state.js';

const seeds = (n) => Array.from({ length: n }, (_, i) => ({ pilotId: `s${i + 1}`, pilotName: `选手${i + 1}` }));
const finished = (ms) => ({ status: 'finished', totalMs: ms, lapCount: 3, bestLapMs: Math.floor(ms / 3) });

/**
 * Settles every slot in flying order with the pilots finishing in seed order
 * (the better seed wins), except where `order` names a slot's finishing order
 * by seed number; answers the states and the order each slot was flown in.
 */
function fly(slots, field, order = {}) {
  const results = new Map();
  let states = slotStates(slots, field, results);
  for (const slot of slots) {
    const st = states.get(slot.key);
    if (st.state !== 'ready') continue;
    const ids = st.pilots.filter(Boolean).map((p) => p.pilotId);
    const want = order[slot.key]?.map((n) => `s${n}`) ?? [...ids].sort((a, b) => Number(a.slice(1)) - Number(b.slice(1)));
    assert.deepEqual([...want].sort(), [...ids].sort(), `${slot.key} flies ${ids}`);
    results.set(slot.key, { settled: true, runs: new Map(want.map((id, i) => [id, finished(60000 + i * 1000)])) });
    states = slotStates(slots, field, results);
  }
  return states;
}
const lineup = (states) => Object.fromEntries([...states].map(([k, s]) => [k, s.state === 'bye' ? `bye ${s.pilots.map((p) => p.pilotId.slice(1)).join(',')}` : s.pilots.map((p) => (p ? p.pilotId.slice(1) : '-')).join(',')]));
const ranked = (slots, field, states) => standings(slots, field, states).rows.map((r) => Number(r.pilot.pilotId.slice(1)));

test('first round: byes to the top seeds, serpentine seeding', () => {
  for (const [n, heats, want] of [
    [16, 4, [[1, 8, 9, 16], [2, 7, 10, 15], [3, 6, 11, 14], [4, 5, 12, 13]]],
    [13, 4, [[1, 8, 9], [2, 7, 10], [3, 6, 11], [4, 5, 12, 13]]],
    [10, 4, [[1, 8], [2, 7], [3, 6, 9], [4, 5, 10]]],
    [8, 2, [[1, 4, 5, 8], [2, 3, 6, 7]]],
    [5, 2, [[1, 4], [2, 3, 5]]],
  ]) assert.deepEqual(firstRound(n, heats).map((h) => h.map((s) => s + 1)), want, `${n} pilots`);
});

test('single elimination progression tables (top two go on, favourites win)', () => {
  for (const [n, want, podium] of [
    [16, {
      'R1-1': '1,8,9,16', 'R1-2': '2,7,10,15', 'R1-3': '3,6,11,14', 'R1-4': '4,5,12,13',
      'R2-1': '1,4,8,5', 'R2-2': '2,3,7,6', F: '1,2,4,3',
    }, [1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16]],
    [8, { 'R1-1': '1,4,5,8', 'R1-2': '2,3,6,7', F: '1,2,4,3' }, [1, 2, 3, 4, 5, 6, 7, 8]],
    [10, {
      'R1-1': 'bye 1,8', 'R1-2': 'bye 2,7', 'R1-3': '3,6,9', 'R1-4': '4,5,10',
      'R2-1': '1,4,8,5', 'R2-2': '2,3,7,6', F: '1,2,4,3',
    }, [1, 2, 3, 4, 5, 6, 7, 8, 9, 10]],
    [13, {
      'R1-1': '1,8,9', 'R1-2': '2,7,10', 'R1-3': '3,6,11', 'R1-4': '4,5,12,13',
      'R2-1': '1,4,8,5', 'R2-2': '2,3,7,6', F: '1,2,4,3',
    }, [1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13]],
    [4, { F: '1,2,3,4' }, [1, 2, 3, 4]],
  ]) {
    const slots = singleBracket(n);
    const field = seeds(n);
    const states = fly(slots, field);
    assert.deepEqual(lineup(states), want, `${n} pilots`);
    assert.deepEqual(ranked(slots, field, states), podium, `${n} standings`);
    assert.ok(standings(slots, field, states).complete);
  }
  assert.throws(() => singleBracket(1), /2 到 64/);
});

test('single elimination: an upset moves the lower seed on, the standings follow the heats', () => {
  const slots = singleBracket(8);
  const field = seeds(8);
  const states = fly(slots, field, { 'R1-1': [8, 5, 1, 4], F: [3, 8, 2, 5] });
  assert.equal(lineup(states).F, '8,2,5,3');
  // Final order, then the semis' thirds (1 from R1-1, 6 from R1-2), then fourths.
  assert.deepEqual(ranked(slots, field, states), [3, 8, 2, 5, 1, 6, 4, 7]);
});

test('double elimination progression tables', () => {
  for (const [n, want, podium] of [
    [8, { 'W1-1': '1,4,5,8', 'W1-2': '2,3,6,7', L1: '5,6,8,7', W2: '1,2,4,3', L2: '5,6,3,4', GF: '1,2,3,4' },
      [1, 2, 3, 4, 5, 6, 7, 8]],
    [16, {
      'W1-1': '1,8,9,16', 'W1-2': '2,7,10,15', 'W1-3': '3,6,11,14', 'W1-4': '4,5,12,13',
      'L1-1': '9,12,16,13', 'L1-2': '10,11,15,14', 'W2-1': '1,4,8,5', 'W2-2': '2,3,7,6',
      'L2-1': '9,12,6,7', 'L2-2': '10,11,5,8', W3: '1,2,4,3', L3: '6,5,7,8', L4: '5,6,3,4', GF: '1,2,3,4',
    }, [1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16]],
  ]) {
    const slots = doubleBracket(n);
    const field = seeds(n);
    const states = fly(slots, field);
    assert.deepEqual(lineup(states), want, `${n} pilots`);
    assert.deepEqual(ranked(slots, field, states), podium, `${n} standings`);
  }
  assert.throws(() => doubleBracket(10), /8 或 16 名选手（当前 10 名）/);
});

test('double elimination: a winners-bracket loser can still win the grand final', () => {
  const slots = doubleBracket(8);
  const field = seeds(8);
  const states = fly(slots, field, { 'W1-1': [4, 5, 1, 8], L1: [1, 6, 8, 7], W2: [4, 5, 2, 3], L2: [1, 6, 2, 3], GF: [1, 4, 5, 6] });
  assert.equal(lineup(states).W2, '4,2,5,3');
  assert.equal(lineup(states).L2, '1,6,2,3');
  assert.equal(lineup(states).GF, '4,5,1,6');
  assert.deepEqual(ranked(slots, field, states), [1, 4, 5, 6, 2, 3, 8, 7]);
});

test('mains with and without bump-up', () => {
  for (const [n, opts, want, podium, order] of [
    [10, { lanes: 4 }, { MC: '9,10', MB: '5,6,7,8', MA: '1,2,3,4' }, [1, 2, 3, 4, 5, 6, 7, 8, 9, 10], {}],
    [10, { lanes: 4, bump: 1 }, { MC: '7,8,9,10', MB: '4,5,6,7', MA: '1,2,3,4' }, [1, 2, 3, 4, 5, 6, 7, 8, 9, 10], {}],
    // The C main's winner (10) bumps into B and wins it, so bumps into A.
    [10, { lanes: 4, bump: 1 }, { MC: '7,8,9,10', MB: '4,5,6,10', MA: '1,2,3,10' }, [10, 1, 2, 3, 4, 5, 6, 7, 8, 9],
      { MC: [10, 7, 8, 9], MB: [10, 4, 5, 6], MA: [10, 1, 2, 3] }],
    // Two bumped of four lanes: every main above the lowest keeps two seeds.
    [9, { lanes: 4, bump: 2 }, { MD: '7,8,9', MC: '5,6,7,8', MB: '3,4,5,6', MA: '1,2,3,4' }, [1, 2, 3, 4, 5, 6, 7, 8, 9], {}],
    [3, { lanes: 4, bump: 1 }, { MA: '1,2,3' }, [1, 2, 3], {}],
  ]) {
    const slots = mainsPlan(n, opts);
    const field = seeds(n);
    const states = fly(slots, field, order);
    assert.deepEqual(lineup(states), want, `${n} ${JSON.stringify(opts)}`);
    assert.deepEqual(ranked(slots, field, states), podium, `${n} ${JSON.stringify(opts)} standings`);
  }
  assert.throws(() => mainsPlan(8, { lanes: 4, bump: 4 }), /小于每组赛道数/);
});

test('absent pilots: placed last, going on nowhere; unfinished runs rank by laps', () => {
  const slots = singleBracket(8);
  const field = seeds(8);
  const results = new Map([
    ['R1-1', { settled: true, runs: new Map([['s1', finished(70000)], ['s4', { status: 'dnf', totalMs: 50000, lapCount: 2, bestLapMs: 20000 }], ['s5', { status: 'dnf', totalMs: 30000, lapCount: 1, bestLapMs: 30000 }]]) }],
    ['R1-2', { settled: true, runs: new Map([['s2', finished(60000)]]) }],
  ]);
  const states = slotStates(slots, field, results);
  assert.deepEqual(states.get('R1-1').order.map((p) => [p.pilot.pilotId, p.absent]), [['s1', false], ['s4', false], ['s5', false], ['s8', true]]);
  // Only seed 2 flew in R1-2: the second place it hands on stays empty.
  assert.deepEqual(states.get('F').pilots.map((p) => p?.pilotId ?? null), ['s1', 's2', 's4', null]);
  assert.equal(states.get('F').state, 'ready');
  const rows = standings(slots, field, states).rows;
  // Out in the first round: those who flew (by place), then the absent.
  assert.deepEqual(rows.filter((r) => r.out).map((r) => [r.pilot.pilotId, r.absent]),
    [['s5', false], ['s3', true], ['s6', true], ['s7', true], ['s8', true]]);
});

test('a corrected result shows which later slots it changes', () => {
  const slots = singleBracket(8);
  const field = seeds(8);
  const before = fly(slots, field);
  const results = new Map([
    ['R1-1', { settled: true, runs: new Map([['s1', finished(60000)], ['s4', finished(62000)], ['s5', finished(61000)], ['s8', finished(63000)]]) }],
    ['R1-2', { settled: true, runs: new Map([['s2', finished(60000)], ['s3', finished(61000)], ['s6', finished(62000)], ['s7', finished(63000)]]) }],
  ]);
  assert.deepEqual(changedSlots(slots, before, slotStates(slots, field, results)), ['F']);
  const same = new Map([...results].map(([k, v]) => [k, v]));
  same.set('R1-1', { settled: true, runs: new Map([['s1', finished(60000)], ['s4', finished(61000)], ['s5', finished(64000)], ['s8', finished(63000)]]) });
  assert.deepEqual(changedSlots(slots, slotStates(slots, field, same), slotStates(slots, field, same)), []);
});
