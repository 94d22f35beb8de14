// The lanes' video channels travel in the race state to phones and /live.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { raceState } from '../../../ui/lan/race-state.js';
import { laneView } from '../../../live/views.js';

const view = { status: 'idle', laps: [], currentLapMs: 0, totalMs: 0, bestLapMs: null, lapCount: 3, mode: 'same-gate' };

test('laneChannels: the bound lanes\' channels, empty for lanes without a pilot; /live shows them', () => {
  const state = raceState({
    serverNow: 1, broadcast: null, laneNames: ['赛道 1', '赛道 2', '赛道 3', '赛道 4'],
    bindings: [{ pilotName: '甲', bibNo: '1' }, null, { pilotName: '丙' }, { pilotName: '丁' }],
    radio: [{ channel: 'R1 5658' }, { channel: 'R3 5732' }, { channel: 'DJI CH3' }],
    context: { text: '', official: true }, views: [view, view, view, view],
  });
  assert.deepEqual(state.laneChannels, ['R1 5658', '', 'DJI CH3', '']);
  assert.deepEqual([0, 1, 2, 3].map((i) => laneView(state, i, 0).channel), ['频道 R1 5658', '', '频道 DJI CH3', '']);
  // A desk without channels still sends four members.
  const bare = raceState({ serverNow: 1, broadcast: null, laneNames: [], bindings: [null, null, null, null], context: { text: '', official: false }, views: [view, view, view, view] });
  assert.deepEqual(bare.laneChannels, ['', '', '', '']);
});
