// A terminal's request is timed at its arrival on the host, not when the page
// handles it: the host stamp, turned into the desk's clock, is what the
// engine records.
import { test } from 'node:test';
import assert from 'node:assert/strict';

// The lane operations draw the screen after a trigger; with no screen in node
// every element lookup answers an inert element.
const inert = () => new Proxy(function () {}, {
  get: (_t, k) => (k === Symbol.toPrimitive ? () => '' : k === 'length' ? 0 : k === Symbol.iterator ? [][Symbol.iterator] : inert()),
  apply: () => inert(),
  set: () => true,
});
globalThis.document = inert();
globalThis.requestAnimationFrame = () => 0;

const { desk } = await import('../../../ui/timing/state.js');
const { laneTerminalRequest } = await import('../../../ui/timing/lane-ops.js');
const { hostClock, fromHostClock } = await import('../../../ui/lan/host-clock.js');

let now = 50_000;
desk.now = () => now;
desk.minLapSeconds = () => 0;

test('host stamps become engine times on the desk clock; requests without one are timed on handling', () => {
  hostClock.offset = 40_000; // the desk's clock runs 40 s ahead of the host's
  desk.engine.resetAll();
  // Arrived at host 10 000 (desk 50 000), handled 30 ms later.
  now = 50_030;
  laneTerminalRequest(2, 'gate', 'phone', fromHostClock(10_000));
  now = 80_045;
  laneTerminalRequest(2, 'gate', 'phone', fromHostClock(40_000.25));
  const v = desk.engine.snapshot(1, 80_045);
  assert.equal(v.laps.length, 1);
  assert.ok(Math.abs(v.laps[0] - 30_000.25) < 0.001, `lap ${v.laps[0]}`);
  // An older host sends no stamp: the lap ends when the page handles it.
  now = 110_000;
  laneTerminalRequest(2, 'gate', 'phone', fromHostClock(undefined));
  assert.ok(Math.abs(desk.engine.snapshot(1, now).laps[1] - (110_000 - 80_000.25)) < 0.001);
  assert.equal(fromHostClock('12'), undefined);
});

test('a stop from a terminal is timed at its arrival too', () => {
  hostClock.offset = 0;
  desk.engine.resetAll();
  now = 200_000;
  laneTerminalRequest(1, 'gate', 'phone', fromHostClock(199_990));
  now = 205_020;
  laneTerminalRequest(1, 'abort', 'phone', fromHostClock(205_000));
  const v = desk.engine.snapshot(0, now);
  assert.equal(v.status, 'aborted');
  assert.ok(Math.abs(v.totalMs - 5_010) < 0.001, `total ${v.totalMs}`);
});

test('a press the network held back keeps its instant beside later ones on other lanes, never before its own lane\'s last', () => {
  hostClock.offset = 0;
  desk.engine.resetAll();
  const lapOf = (lane) => desk.engine.snapshot(lane - 1, now).laps;
  now = 300_000;
  for (const lane of [1, 2]) laneTerminalRequest(lane, 'gate', 'phone', fromHostClock(299_000));
  // Lane 2's tap at 300 040 arrives first, lane 1's tap at 300 010 after it.
  now = 300_100;
  laneTerminalRequest(2, 'gate', 'phone', fromHostClock(300_040));
  laneTerminalRequest(1, 'gate', 'phone', fromHostClock(300_010));
  assert.deepEqual([lapOf(1), lapOf(2)], [[1_010], [1_040]]);
  // On one lane a stamp before the lane's last pass counts as that pass's time.
  now = 300_200;
  laneTerminalRequest(1, 'gate', 'phone', fromHostClock(300_150));
  laneTerminalRequest(1, 'gate', 'phone', fromHostClock(300_120));
  assert.deepEqual(lapOf(1), [1_010, 140, 0]);
});
