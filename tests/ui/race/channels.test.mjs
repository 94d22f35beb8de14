// The channel table, the clash rule and the swap that clears a heat.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  BANDS, DEFAULT_PLAN, channelMhz, channelText, channelClash, lanePlan, heatChannels, heatClashes, clashText,
  proposeSwap, applySwap, channelChoices,
} from '../../../ui/race/channels.js';

test('the built-in bands carry the published frequencies', () => {
  const table = {
    R: [5658, 5695, 5732, 5769, 5806, 5843, 5880, 5917],
    F: [5740, 5760, 5780, 5800, 5820, 5840, 5860, 5880],
    A: [5865, 5845, 5825, 5805, 5785, 5765, 5745, 5725],
    B: [5733, 5752, 5771, 5790, 5809, 5828, 5847, 5866],
    E: [5705, 5685, 5665, 5645, 5885, 5905, 5925, 5945],
  };
  assert.deepEqual(Object.fromEntries(BANDS.map((b) => [b.letter, b.mhz])), table);
  for (const [letter, mhz] of Object.entries(table)) {
    mhz.forEach((f, i) => assert.equal(channelMhz(`${letter}${i + 1}`), f));
  }
  assert.equal(channelChoices().length, 40);
  assert.deepEqual(DEFAULT_PLAN, ['R1', 'R3', 'R6', 'R8']);
});

test('channel texts: analogue in any case and spacing, digital as typed', () => {
  for (const [text, mhz, shown] of [
    ['r1', 5658, 'R1 5658'], [' E 4 ', 5645, 'E4 5645'], ['R9', null, 'R9'], ['DJI CH3', null, 'DJI CH3'],
    ['HDZero  R5', null, 'HDZero R5'], ['', null, ''], ['5800', null, '5800'],
  ]) {
    assert.equal(channelMhz(text), mhz, text);
    assert.equal(channelText(text), shown, text);
  }
});

test('clash rule: same channel, or analogue closer than 37 MHz', () => {
  const table = [
    ['R1', 'R1', { kind: 'same' }],
    ['R1', 'r1', { kind: 'same' }],
    ['R7', 'F8', { kind: 'same' }], // both 5880
    ['R1', 'R2', null], // 37 MHz: just far enough
    ['R2', 'B1', null], // 38 MHz
    ['F1', 'B1', { kind: 'close', gapMhz: 7 }],
    ['R4', 'F2', { kind: 'close', gapMhz: 9 }],
    ['R1', 'E3', { kind: 'close', gapMhz: 7 }],
    ['R3', 'R6', null],
    ['DJI CH3', 'dji  ch3', { kind: 'same' }],
    ['DJI CH3', 'DJI CH4', null],
    ['DJI CH3', 'R1', null],
    ['', 'R1', null],
  ];
  for (const [a, b, want] of table) assert.deepEqual(channelClash(a, b), want, `${a} / ${b}`);
});

const P = (pilotId, channel = null) => ({ pilotId, pilotName: pilotId, channel });

test('a heat flies the pilots\' own channels, the plan where they carry none', () => {
  const plan = lanePlan(['', null, 'F4']);
  assert.deepEqual(plan, ['R1', 'R3', 'F4', 'R8']);
  const lanes = [P('甲'), P('乙', 'R1'), null, P('丁', 'DJI CH3')];
  assert.deepEqual(heatChannels(lanes, plan), ['R1', 'R1', '', 'DJI CH3']);
  const clashes = heatClashes(lanes, plan);
  assert.equal(clashes.length, 1);
  assert.equal(clashText(clashes[0], lanes), '1道 甲（R1 5658）与 2道 乙（R1 5658）频道相同');
  const near = [P('甲', 'R1'), P('乙', 'F1'), P('丙', 'B1')];
  assert.equal(clashText(heatClashes(near, DEFAULT_PLAN)[0], near), '2道 乙（F1 5740）与 3道 丙（B1 5733）频率只差 7 MHz');
});

test('the swap proposal clears a clash by moving a pilot to another heat or an empty lane', () => {
  const plan = DEFAULT_PLAN;
  // Heat 0: two pilots who both must fly R1; heat 1 has nobody who minds.
  const heats = [[P('a', 'R1'), P('b', 'R1'), P('c'), P('d')], [P('e'), P('f'), P('g'), P('h')]];
  const swap = proposeSwap(heats, plan);
  assert.ok(swap);
  assert.equal(swap.before, 1);
  assert.equal(swap.after, 0);
  const after = applySwap(heats, swap);
  assert.equal(heatClashes(after[0], plan).length + heatClashes(after[1], plan).length, 0);
  assert.equal(heats[0][0].pilotId, 'a', 'the given heats stay as they were');
  // A pilot on F1 next to the plan's R3 (5732 vs 5740) moves to lane 4 (R8),
  // which the heat leaves empty.
  const one = [[P('x', 'F1'), P('y'), null, null]];
  const inHeat = proposeSwap(one, plan);
  assert.deepEqual(heatClashes(applySwap(one, inHeat)[0], plan), []);
  // Nothing to gain: no clash, or a clash no swap can clear.
  assert.equal(proposeSwap([[P('a'), P('b'), P('c'), P('d')]], plan), null);
  assert.equal(proposeSwap([[P('a', 'R1'), P('b', 'R1')]], ['R1', 'R1', 'R1', 'R1']), null);
});
