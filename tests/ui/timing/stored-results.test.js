// A corrected run shown on its lane: over the engine's view while the lane's
// events are the ones it was set for, gone after an undo, a reset or a restart.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { TimingEngine } from '../../../ui/timing/engine.js';
import { showStoredResult, withStoredResult, clearStoredResults } from '../../../ui/timing/stored-results.js';
import { lanePositions } from '../../../ui/timing/standings.js';

function flown() {
  const engine = new TimingEngine({ lanes: 4, lapCount: 3, mode: 'same-gate', now: () => 100000 });
  engine.startAll(0);
  engine.abortLane(2, 3000);
  engine.abortLane(3, 3000);
  // Lane 1 passes last: an undo takes back its finish.
  const passes = [[1, [5000, 10000, 16000]], [0, [4000, 9000, 14095]]];
  for (const [lane, ats] of passes) for (const at of ats) engine.pressGate(lane, at, 'both');
  return engine;
}
const views = (engine) => [0, 1, 2, 3].map((i) => withStoredResult(engine, i, engine.snapshot(i)));

test('a stored correction shows on the lane and moves its place; the other lanes keep the engine view', () => {
  clearStoredResults();
  const engine = flown();
  assert.deepEqual(lanePositions(views(engine)).slice(0, 2), [1, 2]);
  showStoredResult(engine, 0, { status: 'finished', laps: [4000, 5000, 9607], totalMs: 18607, bestLapMs: 4000 });
  const v = views(engine);
  assert.deepEqual([v[0].status, v[0].totalMs, v[0].laps, v[0].bestLapMs], ['finished', 18607, [4000, 5000, 9607], 4000]);
  assert.equal(v[1].totalMs, 16000);
  assert.deepEqual(lanePositions(v).slice(0, 2), [2, 1]);
  // A run corrected to fewer laps than the target reads as stopped.
  showStoredResult(engine, 1, { status: 'dnf', laps: [5000, 5000], totalMs: 10000, bestLapMs: 5000 });
  assert.equal(views(engine)[1].status, 'aborted');
});

test('the stored result is dropped once the lane\'s events change', () => {
  const cases = [
    ['undo', (e) => e.undo()],
    ['reset of the lane', (e) => e.resetLane(0)],
    ['reset of all and a new start', (e) => { e.resetAll(); e.startAll(30000); e.pressGate(0, 31000, 'both'); e.pressGate(0, 32000, 'both'); e.pressGate(0, 33000, 'both'); e.pressGate(0, 34000, 'both'); }],
  ];
  for (const [what, change] of cases) {
    clearStoredResults();
    const engine = flown();
    showStoredResult(engine, 0, { status: 'finished', laps: [4000, 5000, 9607], totalMs: 18607, bestLapMs: 4000 });
    change(engine);
    const v = withStoredResult(engine, 0, engine.snapshot(0));
    assert.notEqual(v.totalMs, 18607, what);
    assert.deepEqual(v, engine.snapshot(0), what);
  }
});
