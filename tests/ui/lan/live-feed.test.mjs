// The live page's standings on the desk: the board caught when a heat ends,
// the ranking read again, and a publish only when something changed.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createLiveFeed, heatBoard } from '../../../ui/lan/live-feed.js';

const view = (status, laps, extra = {}) => ({
  index: 0, status, laps, currentLapMs: 0, totalMs: laps.reduce((a, b) => a + b, 0), bestLapMs: laps.length ? Math.min(...laps) : null, lapCount: 3, mode: 'same-gate', ...extra,
});
const inputs = (views) => ({
  views,
  laneNames: ['赛道 1', '赛道 2', '赛道 3', '赛道 4'],
  bindings: [{ pilotName: '陈飞', bibNo: 21 }, null, { pilotName: '李雷', bibNo: null }, null],
  context: { text: ' 春季赛 · 公开组 · 第 1 轮 第 2 组 ' },
  serverNow: 1700000000000,
});

test('board of a finished heat: places, pilots bound then, DNF and unstarted lanes', () => {
  const views = [view('finished', [20000, 21000, 19000]), view('idle', []), view('finished', [19000, 19000, 19500]), view('aborted', [30000])];
  const b = heatBoard(views, { ...inputs(views), title: inputs(views).context.text, at: 5 });
  assert.equal(b.title, '春季赛 · 公开组 · 第 1 轮 第 2 组');
  assert.deepEqual(b.rows.map((r) => [r.place, r.lane, r.pilot, r.bib, r.status, r.totalMs, r.lapCount]), [
    [1, 3, '李雷', '', 'finished', 57500, 3],
    [2, 1, '陈飞', '21', 'finished', 60000, 3],
    [3, 4, '', '', 'aborted', 30000, 1],
  ]);
});

test('feed: publishes the board when the heat ends and the ranking when it changes, nothing twice', async () => {
  const sent = [];
  let ranking = null;
  const feed = createLiveFeed({ publish: (t) => { sent.push(JSON.parse(t)); }, ranking: async () => ranking, warn: () => {} });
  await feed.refresh();
  assert.deepEqual(sent, [{ board: null, ranking: null }]);
  await feed.refresh();
  assert.equal(sent.length, 1, 'unchanged: not sent again');

  feed.observe(inputs([view('running', [20000]), view('idle', []), view('idle', []), view('idle', [])]));
  feed.observe(inputs([view('finished', [20000, 20000, 20000]), view('idle', []), view('idle', []), view('idle', [])]));
  assert.equal(sent.length, 2);
  assert.deepEqual(sent[1].board.rows.map((r) => [r.place, r.pilot]), [[1, '陈飞']]);
  // Standing finished lanes and a reset make no new board.
  feed.observe(inputs([view('finished', [20000, 20000, 20000]), view('idle', []), view('idle', []), view('idle', [])]));
  feed.observe(inputs([view('idle', []), view('idle', []), view('idle', []), view('idle', [])]));
  ranking = { title: '春季赛 · 公开组', rows: [{ rank: 1, pilot: '陈飞', team: '', totalMs: 60000, bestLapMs: 20000, lapCount: 3 }] };
  await feed.refresh();
  assert.equal(sent.length, 3);
  assert.deepEqual([sent[2].board.rows.length, sent[2].ranking.rows[0].pilot], [1, '陈飞'], 'the last board stays');
});

test('feed: a late ranking answer never replaces a newer one; a failed read keeps the last', async () => {
  const sent = [];
  const answers = [];
  const feed = createLiveFeed({
    publish: (t) => { sent.push(JSON.parse(t)); },
    ranking: () => new Promise((resolve, reject) => answers.push({ resolve, reject })),
    warn: () => {},
  });
  const first = feed.refresh();
  const second = feed.refresh();
  answers[1].resolve({ title: 'new', rows: [] });
  answers[0].resolve({ title: 'old', rows: [] });
  await Promise.all([first, second]);
  assert.deepEqual(sent.map((s) => s.ranking.title), ['new']);
  const third = feed.refresh();
  answers[2].reject(new Error('database gone'));
  await third;
  assert.equal(sent.length, 1);
});
