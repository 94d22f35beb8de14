import { test } from 'node:test';
import assert from 'node:assert/strict';
import { tooSoon, checkMinLapSeconds, guardNotice, guardHint } from '../../../ui/timing/lap-guard.js';
import { TimingEngine } from '../../../ui/timing/engine.js';

test('a pass is dropped only when it comes sooner than the minimum lap', () => {
  // [previous pass, this pass, minimum seconds, expected gap or null]
  const cases = [
    [1000, 1418, 3, 418],
    [1000, 3999, 3, 2999],
    [1000, 4000, 3, null],
    [1000, 9000, 3, null],
    [1000, 1001, 0, null],
    [null, 5, 3, null],
    [1000, 1200, 0.5, 200],
    [1000, 1500, 0.5, null],
    [1000, 900, 3, 0],
  ];
  for (const [prev, at, min, want] of cases) assert.equal(tooSoon(prev, at, min), want, `${prev} → ${at} with ${min} s`);
});

test('the setting is limited to 0..120 s in tenths; anything else takes the default', () => {
  const cases = [[3, 3], [0, 0], [2.25, 2.3], [-1, 0], [500, 120], ['5', 3], [Number.NaN, 3], [null, 3], [undefined, 3]];
  for (const [input, want] of cases) assert.equal(checkMinLapSeconds(input), want, String(input));
});

test('texts name the lane, the gap and the setting', () => {
  assert.equal(guardNotice('赛道 2', 418, 3), '赛道 2 距上次过门仅 0.418 秒，短于最短圈时 3 秒，已忽略（疑似重复触发）');
  assert.equal(guardHint(2.5), '最短圈时 2.5 秒');
  assert.equal(guardHint(0), '最短圈时已关闭');
});

test('the engine answers the last pass of a lane, skipping an abort', () => {
  for (const mode of ['same-gate', 'split-gate']) {
    const e = new TimingEngine({ mode, now: () => 0 });
    assert.equal(e.lastPassAt(0), null, mode);
    e.pressGate(0, 100);
    e.pressGate(0, 5000);
    assert.equal(e.lastPassAt(0), 5000, mode);
    e.abortLane(0, 6000);
    assert.equal(e.lastPassAt(0), 5000, mode);
    assert.equal(e.lastPassAt(1), null, mode);
    assert.equal(e.lastPassAt(9), null, mode);
  }
});
