// The live page's standings on the desk: the board caught when a heat ends,
// the ranking read again, and a publish only when something changed.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createLiveFeed, heatBoard } from '../../../ui/lan/live-feed.js';
import { storedBoardRows } from '../../../ui/data/live-board.js';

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

test('stored board: last attempt per pilot, stopped runs last, unflown runs left out', () => {
  const run = (pilotId, laneNo, status, lapCount, totalMs, attemptNo = 1) => ({
    pilotId, laneNo, status, lapCount, totalMs, attemptNo, pilotName: pilotId.toUpperCase(), bibNo: laneNo === 1 ? 8 : null, bestLapMs: 1000, targetLapCount: 3, laneName: `赛道 ${laneNo}`,
  });
  const rows = storedBoardRows([
    run('a', 1, 'finished', 3, 62000),
    run('b', 2, 'dnf', 2, 40000),
    run('c', 3, 'finished', 3, 65000, 1),
    run('c', 3, 'finished', 3, 61000, 2),
    run('d', 4, 'dns', 0, null),
    run('e', 4, 'dsq', 3, 50000),
  ]);
  assert.deepEqual(rows.map((r) => [r.place, r.pilot, r.status, r.totalMs, r.bib]), [
    [1, 'C', 'finished', 61000, ''], [2, 'A', 'finished', 62000, '8'], [3, 'E', 'aborted', 50000, ''], [4, 'B', 'aborted', 40000, ''],
  ]);
});

test('feed: the stored board shows until a heat ends on this desk, then never replaces it', async () => {
  const sent = [];
  let stored = { title: '第 1 轮 1 组', rows: [{ place: 1, pilot: '旧' }] };
  const feed = createLiveFeed({ publish: (t) => { sent.push(JSON.parse(t)); }, ranking: async () => null, storedBoard: async () => stored, warn: () => {} });
  await feed.refresh();
  assert.equal(sent.at(-1).board.rows[0].pilot, '旧');
  feed.observe(inputs([view('running', [20000]), view('idle', []), view('idle', []), view('idle', [])]));
  feed.observe(inputs([view('finished', [20000, 20000, 20000]), view('idle', []), view('idle', []), view('idle', [])]));
  stored = { title: '第 1 轮 2 组', rows: [{ place: 1, pilot: '库里的' }] };
  await feed.refresh();
  assert.equal(sent.at(-1).board.rows[0].pilot, '陈飞');
});

test('feed: the heat on deck rides along when there is one, and the payload is the old one without it', async () => {
  const sent = [];
  let deck = null;
  const feed = createLiveFeed({ publish: (t) => { sent.push(JSON.parse(t)); }, ranking: async () => null, onDeck: async () => deck, warn: () => {} });
  await feed.refresh();
  assert.deepEqual(sent, [{ board: null, ranking: null }]);
  deck = { heat: { roundNo: 1, heatNo: 2 }, lanes: [{ laneNo: 1, pilotName: '陈杰', bibNo: '5' }], drawn: true, roundEnd: null };
  await feed.refresh();
  assert.deepEqual(sent.at(-1).onDeck, deck);
  await feed.refresh();
  assert.equal(sent.length, 2);
});

test('feed: a correction shown on the lanes of the heat that ended reaches the board, with the pilots of its end', () => {
  const sent = [];
  const feed = createLiveFeed({ publish: (t) => { sent.push(JSON.parse(t)); }, ranking: async () => null, warn: () => {} });
  const ended = [view('finished', [5000, 4595, 4500]), view('finished', [6000, 6000, 6000]), view('idle', []), view('idle', [])];
  feed.observe(inputs([view('running', [5000]), view('running', []), view('idle', []), view('idle', [])]));
  feed.observe(inputs(ended));
  assert.deepEqual(sent.at(-1).board.rows.map((r) => [r.place, r.lane, r.totalMs]), [[1, 1, 14095], [2, 2, 18000]]);
  // Lane 1 corrected to 18.607 (its lane now shows the stored run); the next heat's pilots are bound meanwhile.
  const corrected = [view('finished', [5000, 9107, 4500]), ended[1], ended[2], ended[3]];
  feed.observe({ ...inputs(corrected), bindings: [{ pilotName: '下一组', bibNo: 9 }, null, null, null] });
  assert.deepEqual(sent.at(-1).board.rows.map((r) => [r.place, r.lane, r.pilot, r.totalMs]), [[1, 2, '', 18000], [2, 1, '陈飞', 18607]]);
  const count = sent.length;
  feed.observe(inputs(corrected));
  assert.equal(sent.length, count, 'unchanged: not sent again');
  // Once the lanes are reset the board stays as it was last shown.
  feed.observe(inputs([view('idle', []), view('idle', []), view('idle', []), view('idle', [])]));
  feed.observe(inputs(ended));
  assert.deepEqual(sent.at(-1).board.rows.map((r) => r.totalMs), [18000, 18607]);
});

test('feed: the mains or bracket ride along as an added member only while the category has one', async () => {
  const sent = [];
  let bracket = null;
  const feed = createLiveFeed({ publish: (t) => { sent.push(t); }, ranking: async () => null, bracket: async () => bracket, warn: () => {} });
  await feed.refresh();
  assert.deepEqual(sent, ['{"board":null,"ranking":null}'], 'without a stage the payload is the one a page of the Parts reads');
  bracket = { kind: '单败淘汰', complete: false, columns: [[{ label: '决赛', heat: '第 2 轮 1 组', state: 'ready', pilots: [{ name: '陈飞', place: null }] }]], standings: [] };
  await feed.refresh();
  assert.deepEqual(Object.keys(JSON.parse(sent[1])), ['board', 'ranking', 'bracket']);
  assert.equal(JSON.parse(sent[1]).bracket.columns[0][0].label, '决赛');
  bracket = null;
  await feed.refresh();
  assert.equal(sent[2], '{"board":null,"ranking":null}');
});
