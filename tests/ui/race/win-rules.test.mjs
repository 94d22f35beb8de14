// The ways of winning a category, pure: a small field of runs per case and
// the order each rule makes of it.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { rankRuns, ruleOf, ruleLabel, fastestWindow, heatPositions, numberList, DEFAULT_RULE } from '../../../ui/race/win-rules.js';

let n = 0;
/** A run: pilot, status, laps, heat; the total is the sum of the laps. */
function run(pilotId, status, laps, { round = 1, heat = 1, attempt = 1, lane = 1 } = {}) {
  n += 1;
  const totalMs = status === 'finished' || status === 'dnf' ? laps.reduce((a, b) => a + b, 0) : null;
  return {
    runId: `run-${String(n).padStart(3, '0')}`, pilotId, pilotName: pilotId, teamName: null, status, totalMs,
    bestLapMs: laps.length ? Math.min(...laps) : null, lapCount: laps.length, targetLapCount: 3, roundNo: round, heatNo: heat,
    heatId: `h${round}-${heat}`, laneNo: lane, attemptNo: attempt, laps,
  };
}
const order = (rows) => rows.map((r) => r.pilotId);

test('a stored rule reads back; anything unknown or missing is the fastest total', () => {
  assert.deepEqual(ruleOf(null), DEFAULT_RULE);
  assert.deepEqual(ruleOf({ winCondition: 'timed', consecutiveLaps: 7, pointsTable: 'x', pointsRounds: '' }), DEFAULT_RULE);
  assert.deepEqual(ruleOf({ winCondition: 'points', consecutiveLaps: 2, pointsTable: '12, 9，7 5 3', pointsRounds: '1、2' }),
    { condition: 'points', consecutiveLaps: 2, points: [12, 9, 7, 5, 3], rounds: [1, 2] });
  assert.equal(ruleLabel(ruleOf({ winCondition: 'consecutive', consecutiveLaps: 2 })), '最快连续 2 圈');
  assert.equal(ruleLabel(ruleOf({ winCondition: 'best_lap' })), '最快单圈');
  assert.equal(numberList('10,-1'), null);
});

test('best single lap: any flown run counts (a stopped one too), DNS and DSQ never; ties by the earlier heat', () => {
  const rule = ruleOf({ winCondition: 'best_lap' });
  const cases = [
    ['the fastest lap wins, wherever it sits in the run', [run('A', 'finished', [9000, 8000, 9500]), run('B', 'finished', [8100, 8100, 8100])], ['A', 'B'], [8000, 8100]],
    ['a stopped run\'s lap counts', [run('A', 'finished', [9000, 9000, 9000]), run('B', 'dnf', [7000])], ['B', 'A'], [7000, 9000]],
    ['DNS, DSQ and running runs do not', [run('A', 'dns', [5000]), run('B', 'dsq', [5000]), run('C', 'running', [5000]), run('D', 'finished', [9000, 9000, 9000])], ['D'], [9000]],
    ['a pilot ranks once, with the run of the best lap', [run('A', 'finished', [9000, 9000, 9000]), run('A', 'finished', [8500, 9900, 9900], { heat: 2 }), run('B', 'finished', [8700, 9000, 9000])], ['A', 'B'], [8500, 8700]],
    ['equal laps: set earlier ranks first', [run('A', 'finished', [8000, 9000, 9000], { heat: 2 }), run('B', 'finished', [8000, 9000, 9000], { heat: 1 })], ['B', 'A'], [8000, 8000]],
    ['a run without laps does not rank', [run('A', 'dnf', [])], [], []],
  ];
  for (const [name, runs, want, ms] of cases) {
    const rows = rankRuns(runs, rule);
    assert.deepEqual(order(rows), want, name);
    assert.deepEqual(rows.map((r) => r.scoreMs), ms, name);
    assert.deepEqual(rows.map((r) => r.rank), want.map((_, i) => i + 1), name);
  }
  const [a] = rankRuns([run('A', 'finished', [9000, 9000, 9000]), run('A', 'finished', [8500, 9900, 9900], { heat: 2, lane: 3 })], rule);
  assert.deepEqual([a.heatNo, a.laneNo, a.totalMs], [2, 3, 28300], 'the row shows the run of the best lap');
});

test('fastest N consecutive laps: within one run; fewer laps than N rank after, by laps flown in a row', () => {
  assert.deepEqual(fastestWindow([9000, 8000, 8500, 9900], 2), { laps: 2, ms: 16500, fromLap: 2 });
  assert.deepEqual(fastestWindow([9000], 3), { laps: 1, ms: 9000, fromLap: 1 });
  assert.equal(fastestWindow([], 2), null);
  const three = ruleOf({ winCondition: 'consecutive', consecutiveLaps: 3 });
  const two = ruleOf({ winCondition: 'consecutive', consecutiveLaps: 2 });
  const cases = [
    ['three in a row', three, [run('A', 'finished', [9000, 9000, 9000]), run('B', 'finished', [8000, 8000, 12000])], ['A', 'B'], [27000, 28000]],
    ['two in a row picks the best pair', two, [run('A', 'finished', [9000, 9000, 9000]), run('B', 'finished', [8000, 8000, 12000])], ['B', 'A'], [16000, 18000]],
    ['laps of two runs never join', two, [run('A', 'dnf', [8000]), run('A', 'dnf', [8000], { heat: 2 }), run('B', 'finished', [9500, 9500, 9500])], ['B', 'A'], [19000, 8000]],
    ['fewer laps than N: after every full window, more laps first', three,
      [run('A', 'dnf', [7000]), run('B', 'dnf', [8000, 8000]), run('C', 'finished', [11000, 11000, 11000])], ['C', 'B', 'A'], [33000, 16000, 7000]],
    ['DNS never ranks', three, [run('A', 'dns', []), run('B', 'finished', [9000, 9000, 9000])], ['B'], [27000]],
  ];
  for (const [name, rule, runs, want, ms] of cases) {
    const rows = rankRuns(runs, rule);
    assert.deepEqual(order(rows), want, name);
    assert.deepEqual(rows.map((r) => r.scoreMs), ms, name);
  }
  const rows = rankRuns([run('A', 'dnf', [8000, 8000])], three);
  assert.equal(rows[0].scoreLaps, 2);
});

test('points: by finishing position per heat, DNF and DNS 0, summed over the counted rounds; ties by the better results', () => {
  assert.deepEqual([...heatPositions([
    run('A', 'finished', [10000, 10000, 10000]), run('B', 'finished', [10000, 10000, 10000]), run('C', 'finished', [11000, 11000, 11000]), run('D', 'dnf', [5000]),
  ]).entries()].map(([p, x]) => [p, x.position]), [['A', 1], ['B', 1], ['C', 3]], 'equal totals share the better position; a DNF has none');

  const rule = ruleOf({ winCondition: 'points' });
  const h = (round, heat) => ({ round, heat });
  const field = [
    // Round 1, heat 1: A 1st (10), B 2nd (8), C DNF (0), D DNS (0)
    run('A', 'finished', [9000, 9000, 9000], h(1, 1)), run('B', 'finished', [9500, 9500, 9500], h(1, 1)),
    run('C', 'dnf', [9000], h(1, 1)), run('D', 'dns', [], h(1, 1)),
    // Round 2, heat 1: B 1st (10), A 2nd (8), C 3rd (6), D 4th (5)
    run('B', 'finished', [9000, 9000, 9000], h(2, 1)), run('A', 'finished', [9100, 9100, 9100], h(2, 1)),
    run('C', 'finished', [9200, 9200, 9200], h(2, 1)), run('D', 'finished', [9300, 9300, 9300], h(2, 1)),
  ];
  const rows = rankRuns(field, rule);
  // A and B: 18 each, a win and a second each, the same best total: the earlier run first.
  assert.deepEqual(rows.map((r) => [r.pilotId, r.points]), [['A', 18], ['B', 18], ['C', 6], ['D', 5]]);
  const onlyRound2 = rankRuns(field, ruleOf({ winCondition: 'points', pointsRounds: '2' }));
  assert.deepEqual(onlyRound2.map((r) => [r.pilotId, r.points]), [['B', 10], ['A', 8], ['C', 6], ['D', 5]]);
  // A custom table shorter than the field: places beyond it score 0.
  const short = rankRuns(field, ruleOf({ winCondition: 'points', pointsTable: '3,1' }));
  assert.deepEqual(short.map((r) => [r.pilotId, r.points]), [['A', 4], ['B', 4], ['C', 0], ['D', 0]]);

  // Countback: X (a win and a third, 16) before Y (two seconds, 16), though Y flew the faster total.
  const back = rankRuns([
    run('X', 'finished', [9400, 9400, 9400], h(1, 1)), run('Y', 'finished', [9500, 9500, 9500], h(1, 1)),
    run('Z', 'finished', [8000, 8000, 8000], h(2, 1)), run('Y', 'finished', [8100, 8100, 8100], h(2, 1)), run('X', 'finished', [9900, 9900, 9900], h(2, 1)),
  ], rule);
  assert.deepEqual(back.map((r) => [r.pilotId, r.points]), [['X', 16], ['Y', 16], ['Z', 10]]);
  const shown = rows.find((r) => r.pilotId === 'B');
  assert.deepEqual([shown.roundNo, shown.totalMs], [2, 27000], 'the row shows the pilot\'s best placing');
});
