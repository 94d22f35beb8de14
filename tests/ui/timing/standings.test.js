import { test } from 'node:test';
import assert from 'node:assert/strict';
import { lanePositions, rankLanes, heatDone } from '../../../ui/timing/standings.js';

const run = (status, laps = []) => ({ status, laps });

test('lanes are placed by laps, then by the time those laps took; DNF last', () => {
  const cases = [
    ['all idle', [run('idle'), run('idle'), run('idle'), run('idle')], [null, null, null, null]],
    ['one lane alone has no position', [run('running', [5000]), run('idle'), run('idle'), run('idle')], [null, null, null, null]],
    ['more laps ahead', [run('running', [5000]), run('running', [6000, 6000]), run('idle'), run('idle')], [2, 1, null, null]],
    ['same laps: sooner ahead', [run('running', [5000, 5100]), run('running', [4900, 5000]), run('running', [5000, 5050]), run('idle')], [3, 1, 2, null]],
    ['finished ahead of a slower lane still flying', [run('finished', [5, 5, 5]), run('running', [4, 4]), run('running', [])], [1, 2, 3, null].slice(0, 3)],
    ['DNF behind a lane with fewer laps', [run('aborted', [4000, 4000]), run('running', [5000]), run('waiting', [5000, 5200]), run('idle')], [3, 2, 1, null]],
    ['a tie keeps the lane order', [run('running', [5000]), run('running', [5000]), run('idle'), run('idle')], [1, 2, null, null]],
  ];
  for (const [name, views, want] of cases) assert.deepEqual(lanePositions(views), want, name);
});

test('the heat is done once a lane started and none is timing; the order includes a lone lane', () => {
  const cases = [
    [[run('idle'), run('idle')], false, []],
    [[run('finished', [5, 5]), run('idle')], true, [0]],
    [[run('finished', [5, 5]), run('running', [4])], false, [0, 1]],
    [[run('aborted', [5]), run('waiting', [4])], false, [1, 0]],
    [[run('aborted', [5]), run('finished', [4, 6])], true, [1, 0]],
  ];
  for (const [views, done, order] of cases) {
    assert.equal(heatDone(views), done);
    assert.deepEqual(rankLanes(views), order);
  }
});

test('the results board lists the started lanes in place order with their figures', async () => {
  const { boardRows } = await import('../../../ui/timing/results-board.js');
  const snap = (status, laps, totalMs) => ({ status, laps, totalMs, bestLapMs: laps.length ? Math.min(...laps) : null, lapCount: 3 });
  const views = [snap('aborted', [5000], 7000), snap('finished', [5000, 4500, 4800], 14300), snap('idle', [], 0), snap('finished', [4000, 4100, 4200], 12300)];
  const rows = boardRows(views, (lane) => ['张三', '李四', '王五', '赵六'][lane]);
  assert.deepEqual(rows.map((r) => [r.place, r.lane, r.name, r.status, r.total, r.best, r.laps]), [
    [1, 3, '赵六', '完赛', '0:12.300', '0:04.000', '3/3 圈'],
    [2, 1, '李四', '完赛', '0:14.300', '0:04.500', '3/3 圈'],
    [3, 0, '张三', 'DNF', '0:07.000', '0:05.000', '1/3 圈'],
  ]);
});
