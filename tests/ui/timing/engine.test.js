import { test } from 'node:test';
import assert from 'node:assert/strict';
import { TimingEngine, clampLapCount } from '../../../ui/timing/engine.js';

const engine = (opts = {}) => new TimingEngine({ now: () => 0, ...opts });

/** Runs [lane, at, gate?] presses and answers the outcomes. */
function press(e, seq) {
  return seq.map(([lane, at, gate]) => e.pressGate(lane, at, gate));
}

test('gate sequences give outcomes, laps, totals and best laps', async (t) => {
  const cases = [
    {
      name: 'same-gate, target 3, no shared start',
      opts: { lapCount: 3 },
      seq: [[0, 1000], [0, 31000], [0, 60000], [0, 88000], [0, 99000]],
      outcomes: ['started', 'lap', 'lap', 'finished', 'ignored'],
      snap: { status: 'finished', laps: [30000, 29000, 28000], totalMs: 87000, bestLapMs: 28000, currentLapMs: 0 },
    },
    {
      name: 'same-gate, target 1, no shared start',
      opts: { lapCount: 1 },
      seq: [[2, 500], [2, 20500]],
      outcomes: ['started', 'finished'],
      snap: { status: 'finished', laps: [20000], totalMs: 20000, bestLapMs: 20000 },
    },
    {
      name: 'same-gate ignores the gate kind: a finish gate starts an idle lane',
      opts: {},
      seq: [[1, 100, 'finish'], [1, 200, 'start']],
      outcomes: ['started', 'lap'],
      snap: { status: 'running', laps: [100] },
    },
    {
      name: 'split-gate, target 2, waiting time not counted',
      opts: { lapCount: 2, mode: 'split-gate' },
      seq: [[0, 0], [0, 20000], [0, 25000], [0, 44000], [0, 50000]],
      outcomes: ['started', 'lap', 'lap-start', 'finished', 'ignored'],
      snap: { status: 'finished', laps: [20000, 19000], totalMs: 39000, bestLapMs: 19000 },
    },
    {
      name: 'split-gate refuses a finish gate when not running and a start gate when running',
      opts: { lapCount: 3, mode: 'split-gate' },
      seq: [[0, 0, 'finish'], [0, 10, 'start'], [0, 20, 'start'], [0, 30, 'finish'], [0, 40, 'finish'], [0, 50, 'both']],
      outcomes: ['ignored', 'started', 'ignored', 'lap', 'ignored', 'lap-start'],
      snap: { status: 'running', laps: [20] },
    },
    {
      name: 'invalid lanes are ignored',
      opts: {},
      seq: [[4, 0], [-1, 0], [1.5, 0], [Number.NaN, 0]],
      outcomes: ['ignored', 'ignored', 'ignored', 'ignored'],
      snap: { status: 'idle', laps: [], totalMs: 0, bestLapMs: null },
    },
    {
      name: 'two equal best laps',
      opts: { lapCount: 3 },
      seq: [[0, 0], [0, 10000], [0, 20000], [0, 31000]],
      outcomes: ['started', 'lap', 'lap', 'finished'],
      snap: { laps: [10000, 10000, 11000], bestLapMs: 10000 },
    },
  ];
  for (const c of cases) {
    await t.test(c.name, () => {
      const e = engine(c.opts);
      assert.deepEqual(press(e, c.seq), c.outcomes);
      const lane = c.seq[0][0];
      const s = e.snapshot(Number.isInteger(lane) && lane >= 0 && lane < 4 ? lane : 0, 1e6);
      for (const [k, v] of Object.entries(c.snap)) assert.deepEqual(s[k], v, k);
    });
  }
});

test('shared start: the first gate is a lap, not a start', () => {
  const e = engine({ lapCount: 3 });
  assert.equal(e.startAll(0), true);
  assert.equal(e.pressGate(0, 30000), 'lap');
  assert.deepEqual(e.snapshot(0, 45000).laps, [30000]);
  assert.equal(e.snapshot(0, 45000).totalMs, 45000);
  assert.equal(e.snapshot(0, 45000).currentLapMs, 15000);
  const one = engine({ lapCount: 1 });
  one.startAll(5);
  assert.equal(one.pressGate(3, 25), 'finished');
});

test('running snapshots follow "now" and never go below 0', () => {
  const e = engine({ lapCount: 3, mode: 'split-gate' });
  e.pressGate(0, 1000);
  e.pressGate(0, 3000);
  e.pressGate(0, 4000);
  const s = e.snapshot(0, 4500);
  assert.deepEqual([s.status, s.currentLapMs, s.totalMs], ['running', 500, 2500]);
  assert.equal(e.snapshot(0, 3500).currentLapMs, 0, 'a "now" before the last event counts as 0');
  const w = engine({ mode: 'split-gate' });
  w.pressGate(1, 0);
  w.pressGate(1, 100);
  assert.deepEqual([w.snapshot(1, 900).status, w.snapshot(1, 900).totalMs, w.isRunning()], ['waiting', 100, false]);
});

test('stopping a lane keeps completed laps and counts as specified', async (t) => {
  await t.test('same-gate total includes the unfinished lap', () => {
    const e = engine({ lapCount: 3 });
    e.pressGate(0, 0);
    e.pressGate(0, 30000);
    assert.equal(e.abortLane(0, 40000), true);
    const s = e.snapshot(0, 90000);
    assert.deepEqual([s.status, s.laps, s.totalMs, s.currentLapMs], ['aborted', [30000], 40000, 0]);
    assert.equal(e.pressGate(0, 50000), 'ignored');
  });
  await t.test('split-gate stopped during a lap and while waiting', () => {
    const e = engine({ lapCount: 3, mode: 'split-gate' });
    press(e, [[0, 0], [0, 20000], [0, 25000]]);
    e.abortLane(0, 30000);
    assert.equal(e.snapshot(0).totalMs, 25000);
    press(e, [[1, 0], [1, 20000]]);
    e.abortLane(1, 30000);
    assert.equal(e.snapshot(1).totalMs, 20000);
  });
  await t.test('idle, finished and stopped lanes cannot be stopped', () => {
    const e = engine({ lapCount: 1 });
    assert.equal(e.abortLane(0, 1), false);
    press(e, [[1, 0], [1, 10]]);
    assert.equal(e.abortLane(1, 20), false);
    e.pressGate(2, 0);
    assert.equal(e.abortLane(2, 5), true);
    assert.equal(e.abortLane(2, 6), false);
    assert.equal(e.abortLane(7, 6), false);
  });
});

test('one undo history across lanes, shared start included', () => {
  const e = engine({ lapCount: 3 });
  e.startAll(0);
  e.pressGate(2, 1000);
  e.pressGate(1, 2000);
  assert.equal(e.nextUndoLane(), 1);
  const undone = [];
  for (let i = 0; i < 6; i++) undone.push(e.undo());
  assert.deepEqual(undone, [1, 2, 3, 2, 1, 0]);
  assert.equal(e.undo(), null);
  assert.equal(e.nextUndoLane(), null);
  assert.equal(e.hasStarted(), false);
  assert.equal(e.setLapCount(5), true);
  assert.equal(e.lapCount, 5);
});

test('undo of a stop returns the lane to running', () => {
  const e = engine();
  e.pressGate(0, 0);
  e.abortLane(0, 10);
  assert.equal(e.undo(), 0);
  assert.equal(e.snapshot(0, 20).status, 'running');
});

test('resets', () => {
  const e = engine();
  e.pressGate(0, 0);
  e.pressGate(1, 10);
  e.pressGate(0, 20);
  e.resetLane(0);
  assert.equal(e.snapshot(0).status, 'idle');
  assert.equal(e.snapshot(1, 30).status, 'running');
  assert.equal(e.nextUndoLane(), 1);
  assert.equal(e.undo(), 1);
  assert.equal(e.hasStarted(), false);
  e.resetLane(9);
  e.pressGate(3, 0);
  e.resetAll();
  assert.equal(e.hasStarted(), false);
  assert.deepEqual(e.snapshots(5).map((s) => s.status), ['idle', 'idle', 'idle', 'idle']);
});

test('startAll refusals; pressGate ignores the judge lock', () => {
  const e = engine();
  e.setJudgeLock(true);
  assert.equal(e.isJudgeLocked(), true);
  assert.equal(e.startAll(0), false);
  assert.equal(e.pressGate(0, 0), 'started');
  e.setJudgeLock(false);
  assert.equal(e.startAll(0), false, 'refused once any lane has an event');
});

test('lap count clamp and locks', () => {
  const table = [[0, 1], [31, 30], [2.5, 3], [2.49, 2], ['x', 1], [Number.NaN, 1], [Infinity, 1], [-3, 1], [7, 7]];
  for (const [input, want] of table) {
    const e = engine();
    assert.equal(e.setLapCount(input), true);
    assert.equal(e.lapCount, want, String(input));
    assert.equal(clampLapCount(input), want);
  }
  const e = engine({ lapCount: 4 });
  e.pressGate(0, 0);
  assert.equal(e.setLapCount(9), false);
  assert.equal(e.setMode('split-gate'), false);
  assert.equal(e.lapCount, 4);
  assert.equal(e.mode, 'same-gate');
});

test('create and mode options', () => {
  assert.equal(new TimingEngine({ lanes: 9 }).laneCount, 4);
  assert.equal(new TimingEngine({ lanes: 0 }).laneCount, 1);
  assert.equal(new TimingEngine({ mode: 'Split-gate' }).mode, 'same-gate');
  const e = engine();
  e.setMode('split-gate');
  assert.equal(e.mode, 'split-gate');
  e.setMode('anything');
  assert.equal(e.mode, 'same-gate');
});

test('the injected clock is used when no time is given', () => {
  let now = 100;
  const e = new TimingEngine({ now: () => now });
  e.pressGate(0);
  now = 350;
  assert.equal(e.snapshot(0).currentLapMs, 250);
  assert.equal(e.snapshots()[0].totalMs, 250);
});

test('snapshot of an invalid lane throws a range error', () => {
  const e = engine({ lanes: 2 });
  assert.throws(() => e.snapshot(2), (err) => err instanceof RangeError && err.message === '赛道下标越界：2');
  assert.throws(() => e.snapshot(-1), RangeError);
});
