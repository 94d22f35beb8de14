// A timed heat in the engine: each lane's first pass at or after the limit
// is its last; the lap count only caps the laps. And the heat clock the
// timing screen draws from it.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { TimingEngine, MAX_LAPS } from '../../../ui/timing/engine.js';
import { heatClock, clockText, clockLabel } from '../../../ui/timing/heat-clock.js';

const T = 120000;
const timed = (opts = {}) => new TimingEngine({ now: () => 0, lapCount: MAX_LAPS, timeLimitMs: T, ...opts });

test('timed heat: the pass just before the limit is a lap, the first one at or after it the last', async (t) => {
  const cases = [
    {
      name: 'shared start; a pass 1 ms before T goes on, the next one finishes',
      start: 0,
      seq: [[0, 40000], [0, 80000], [0, T - 1], [0, 150000], [0, 160000]],
      outcomes: ['lap', 'lap', 'lap', 'finished', 'ignored'],
      snap: { status: 'finished', laps: [40000, 40000, 39999, 30001], totalMs: 150000, lapCount: MAX_LAPS, timeLimitMs: T },
    },
    {
      name: 'a pass exactly at T is the last',
      start: 0,
      seq: [[1, 60000], [1, T], [1, 130000]],
      outcomes: ['lap', 'finished', 'ignored'],
      snap: { status: 'finished', laps: [60000, 60000], totalMs: T },
    },
    {
      name: 'a pass 1 ms after T is the last, however short its lap',
      start: 0,
      seq: [[2, T - 5], [2, T + 1]],
      outcomes: ['lap', 'finished'],
      snap: { status: 'finished', laps: [T - 5, 6], totalMs: T + 1 },
    },
    {
      name: 'the limit counts from the lane\'s own first pass without a shared start',
      start: null,
      seq: [[0, 10000], [0, 70000], [0, T + 5000], [0, T + 20000]],
      outcomes: ['started', 'lap', 'lap', 'finished'],
      snap: { status: 'finished', laps: [60000, 55000, 15000], totalMs: T + 10000 },
    },
    {
      name: 'the lap cap still finishes a lane before the limit',
      start: 0,
      opts: { lapCount: 2 },
      seq: [[3, 10000], [3, 20000], [3, 30000]],
      outcomes: ['lap', 'finished', 'ignored'],
      snap: { status: 'finished', laps: [10000, 10000], totalMs: 20000 },
    },
    {
      name: 'split gates: the finish that ends a lap past T is the last',
      start: null,
      opts: { mode: 'split-gate' },
      seq: [[0, 0], [0, 50000], [0, 55000], [0, 125000], [0, 126000]],
      outcomes: ['started', 'lap', 'lap-start', 'finished', 'ignored'],
      snap: { status: 'finished', laps: [50000, 70000], totalMs: 120000 },
    },
    {
      name: 'split gates: a waiting lane\'s start past T ends it, no lap begun',
      start: null,
      opts: { mode: 'split-gate' },
      seq: [[1, 0], [1, 110000], [1, 121000], [1, 125000]],
      outcomes: ['started', 'lap', 'finished', 'ignored'],
      snap: { status: 'finished', laps: [110000], totalMs: 110000 },
    },
  ];
  for (const c of cases) {
    await t.test(c.name, () => {
      const e = timed(c.opts);
      if (c.start !== null) assert.equal(e.startAll(c.start), true);
      const outcomes = c.seq.map(([lane, at]) => e.pressGate(lane, at));
      assert.deepEqual(outcomes, c.outcomes);
      const lane = c.seq[0][0];
      const snap = e.snapshot(lane, 999999);
      for (const [k, v] of Object.entries(c.snap)) assert.deepEqual(snap[k], v, k);
    });
  }
});

test('timed heat: a lane stopped past T keeps its laps as a stop; undo of the last pass flies on', () => {
  const e = timed();
  e.startAll(0);
  e.pressGate(0, 50000);
  e.pressGate(0, 100000);
  assert.equal(e.abortLane(0, 130000), true);
  const stopped = e.snapshot(0, 140000);
  assert.deepEqual([stopped.status, stopped.laps, stopped.totalMs], ['aborted', [50000, 50000], 130000]);

  e.pressGate(1, 125000);
  assert.equal(e.snapshot(1).status, 'finished');
  assert.equal(e.nextUndoLane(), 1);
  e.undo();
  assert.equal(e.snapshot(1, 126000).status, 'running');
  assert.equal(e.pressGate(1, 127000), 'finished');
});

test('without a limit nothing changes, and no snapshot names one; the limit is locked once started', () => {
  const plain = new TimingEngine({ now: () => 0, lapCount: 3 });
  plain.startAll(0);
  assert.deepEqual([plain.pressGate(0, T + 1), plain.pressGate(0, T + 2)], ['lap', 'lap']);
  assert.equal('timeLimitMs' in plain.snapshot(0), false);
  assert.equal(plain.timeLimitMs, null);
  assert.equal(plain.setTimeLimit(T), false);

  const e = new TimingEngine({ now: () => 0 });
  for (const bad of [0, -5, Number.NaN, Infinity, '120000', null]) {
    assert.equal(e.setTimeLimit(bad), true);
    assert.equal(e.timeLimitMs, null, String(bad));
  }
  assert.equal(e.setTimeLimit(30000), true);
  assert.equal(e.timeLimitMs, 30000);
});

test('the heat clock: armed, counting down from the earliest start, over while lanes fly, done', () => {
  const e = timed();
  const at = (now) => {
    const c = heatClock(e, now);
    return c && { phase: c.phase, left: clockText(c.remainingMs), label: clockLabel(c) };
  };
  assert.equal(heatClock(new TimingEngine({ now: () => 0 }), 0), null);
  assert.deepEqual(at(0), { phase: 'armed', left: '2:00', label: { caption: '限时', figure: '2:00', note: '发车后倒计时' } });
  e.startAll(1000);
  assert.equal(at(1000).left, '2:00');
  assert.equal(at(1001).left, '2:00');
  assert.equal(at(2000).left, '1:59');
  assert.equal(at(1000 + T - 999).left, '0:01');
  assert.deepEqual(at(1000 + T - 999).label, { caption: '剩余', figure: '0:01', note: '' });
  assert.deepEqual(at(1000 + T).label, { caption: '时间到', figure: '0:00', note: '各赛道下一次过门为最后一圈' });
  for (let lane = 0; lane < 4; lane++) e.pressGate(lane, 1000 + T + 10 * lane);
  assert.equal(at(1000 + T + 100).phase, 'done');
  assert.deepEqual(at(1000 + T + 100).label, { caption: '限时结束', figure: '0:00', note: '' });
});
