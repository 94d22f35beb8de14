// The live results page's rules, driven through its logic with a fake clock,
// fake timers and fake sockets.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createLive, STALE_MS, retryWait } from '../../../live/live.js';
import { isOverlay, socketUrl } from '../../../live/views.js';

const L = { createLive, STALE_MS, isOverlay, socketUrl, retryWait };

function fakeEnv(search = '', random = () => 1) {
  const env = {
    t: 1000,
    random,
    timers: [],
    sockets: [],
    now: () => env.t,
    setTimeout(fn, ms) {
      env.timers.push({ fn, ms });
      return env.timers.length;
    },
    clearTimeout() {},
    openSocket(url) {
      const ws = { url, readyState: 0, close() {} };
      env.sockets.push(ws);
      return ws;
    },
    location: { search, host: '10.0.0.5:8765', protocol: 'http:' },
  };
  return env;
}

const lane = (index, status, extra = {}) => ({
  index, status, laps: [], currentLapMs: 0, totalMs: 0, bestLapMs: null, targetLapCount: 3, mode: 'same-gate', position: null, ...extra,
});
const state = (lanes, extra = {}) => JSON.stringify({
  type: 'state',
  data: {
    laneCount: lanes.length, serverNow: 1, hostName: '', raceName: '', eventText: '春季赛 · 公开组 · 第 1 轮 第 2 组', official: true,
    laneNames: ['赛道 1', '赛道 2', '红队道', '赛道 4'], lanePilots: ['陈飞', '', '李雷', ''], laneBibs: ['21', '9', '', ''], lanes, ...extra,
  },
});

function started(search) {
  const env = fakeEnv(search);
  const live = L.createLive(env);
  live.start();
  env.sockets[0].onopen();
  return { env, live };
}

test('address and variant come from the page location', () => {
  assert.equal(L.socketUrl({ protocol: 'http:', host: '10.0.0.5:8765' }), 'ws://10.0.0.5:8765/live/ws');
  assert.equal(L.socketUrl({ protocol: 'https:', host: 'desk' }), 'wss://desk/live/ws');
  for (const [search, overlay] of [['', false], ['?overlay=1', true], ['?a=2&overlay=1', true], ['?overlay=0', false], ['?overlay=10', false], ['?xoverlay=1', false]]) {
    assert.equal(L.isOverlay(search), overlay, search);
  }
});

test('running clocks advance by the page time since the push; stopped lanes stand still', () => {
  const { env, live } = started();
  live.handleMessage(state([
    lane(1, 'running', { laps: [4000], currentLapMs: 1000, totalMs: 5000, bestLapMs: 4000, position: 1 }),
    lane(2, 'finished', { laps: [3000, 3100, 3200], totalMs: 9300, bestLapMs: 3000, position: 2 }),
    lane(3, 'idle'),
    lane(4, 'aborted', { laps: [5000], totalMs: 7000, bestLapMs: 5000, position: 3 }),
  ]));
  env.t += 250;
  const [a, b, c, d] = live.view(env.t).lanes;
  assert.deepEqual([a.clock.head + a.clock.tail, a.lap, a.lastLap, a.best, a.laps], ['0:05.250', '0:01.250', '0:04.000', '0:04.000', '1 / 3 圈']);
  assert.deepEqual([b.clock.head + b.clock.tail, b.lap, b.laps, b.statusText], ['0:09.300', '—', '3 / 3 圈', '已完赛']);
  assert.deepEqual([c.clock.head + c.clock.tail, c.position, c.statusText], ['0:00.000', null, '待发车']);
  assert.deepEqual([d.clock.head + d.clock.tail, d.statusText], ['0:07.000', '已终止（DNF）']);
  assert.deepEqual([a.position, b.position, d.position], [1, 2, 3]);
  env.t += 1000;
  const clock = () => { const c = live.view(env.t).lanes[0].clock; return c.head + c.tail; };
  assert.equal(clock(), '0:06.250');
  assert.equal(live.received(), 1);
  // No push for longer than the stale mark: the clock stops there.
  env.t += 60000;
  assert.equal(clock(), `0:0${5 + L.STALE_MS / 1000}.000`);
});

test('pilots of the heat: the bound pilot with bib, else the lane name', () => {
  const { env, live } = started();
  live.handleMessage(state([lane(1, 'idle'), lane(2, 'idle'), lane(3, 'idle'), lane(4, 'idle')], { laneNames: ['赛道 1', '赛道 2', '红队道'] }));
  const shown = live.view(env.t).lanes.map((l) => [l.pilot, l.bib, l.laneName]);
  assert.deepEqual(shown, [['陈飞', '#21', '赛道 1'], ['赛道 2', '', '赛道 2'], ['李雷', '', '红队道'], ['赛道 4', '', '赛道 4']]);
  const v = live.view(env.t);
  assert.deepEqual([v.title, v.subtitle, v.mode], ['春季赛 · 公开组 · 第 1 轮 第 2 组', '', '正式比赛']);
  live.handleMessage(state([], { raceName: '周末公开赛', official: false }));
  const named = live.view(env.t);
  assert.deepEqual([named.title, named.subtitle, named.mode], ['周末公开赛', '春季赛 · 公开组 · 第 1 轮 第 2 组', '练习']);
});

test('connection line: connecting, live, stale without pushes, reconnecting with growing waits', () => {
  const env = fakeEnv();
  const live = L.createLive(env);
  live.start();
  assert.equal(live.view(env.t).conn.text, '正在连接计时器…');
  env.sockets[0].onopen();
  live.handleMessage(state([lane(1, 'idle')]));
  assert.deepEqual(live.view(env.t).conn, { tone: 'green', text: '实时' });
  env.t += L.STALE_MS;
  assert.deepEqual(live.view(env.t).conn, { tone: 'amber', text: '等待计时器数据…' });
  env.sockets[0].onclose();
  assert.equal(live.view(env.t).conn.text, '与计时器断开，正在重连…');
  env.timers[0].fn();
  env.sockets[1].onclose();
  assert.deepEqual(env.timers.map((t) => t.ms), [800, 1280]);
  env.sockets[0].onmessage({ data: state([lane(1, 'running')]) });  // an old socket is not listened to
  assert.equal(live.view(env.t).lanes[0].status, 'idle');
});

test('reconnect waits are spread over the upper half of the growing delay', () => {
  for (const [draw, waits] of [[0, [400, 640, 1024, 1638.4, 2621.44, 4000, 4000]], [0.5, [600, 960, 1536, 2457.6, 3932.16, 6000, 6000]]]) {
    const env = fakeEnv('', () => draw);
    L.createLive(env).start();
    for (let k = 0; k < 7; k++) {
      env.sockets[k].onclose();
      env.timers[k].fn();
    }
    assert.deepEqual(env.timers.map((t) => Math.round(t.ms * 100) / 100), waits, String(draw));
  }
  // Once a connection opened, the next cut-off starts over.
  const env = fakeEnv('', () => 0);
  L.createLive(env).start();
  env.sockets[0].onclose();
  env.timers[0].fn();
  env.sockets[1].onopen();
  env.sockets[1].onclose();
  assert.deepEqual(env.timers.map((t) => t.ms), [400, 400]);
  assert.equal(L.retryWait(8000, () => 0.999999) <= 8000, true);
});

test('only state and standings messages count; anything else is ignored', () => {
  const { env, live } = started();
  for (const text of ['not json', 'null', '{"type":"state"}', '{"type":"state","data":{"lanes":5}}', '{"type":"welcome","clientId":3}', '{"type":"standings","data":7}']) {
    live.handleMessage(text);
  }
  const v = live.view(env.t);
  assert.deepEqual([v.lanes, v.board, v.ranking, v.standingsVersion, live.received()], [[], null, null, 0, 0]);
});

test('standings: the last heat board and the category ranking as shown', () => {
  const { env, live } = started();
  live.handleMessage(JSON.stringify({
    type: 'standings',
    data: {
      board: {
        title: '公开组 · 第 1 轮 第 1 组',
        rows: [
          { place: 1, lane: 2, laneName: '赛道 2', pilot: '陈飞', bib: '21', status: 'finished', totalMs: 61042, bestLapMs: 19876, lapCount: 3, targetLapCount: 3 },
          { place: 2, lane: 4, laneName: '赛道 4', pilot: '', bib: '', status: 'aborted', totalMs: 30000, bestLapMs: 21000, lapCount: 1, targetLapCount: 3 },
        ],
      },
      ranking: { title: '春季赛 · 公开组', rows: Array.from({ length: 12 }, (_, i) => ({ rank: i + 1, pilot: `飞手${i + 1}`, team: i ? '' : '蓝队', totalMs: 60000 + i, bestLapMs: null, lapCount: 3 })) },
    },
  }));
  const v = live.view(env.t);
  assert.equal(v.board.title, '公开组 · 第 1 轮 第 1 组');
  assert.deepEqual(v.board.rows.map((r) => [r.place, r.pilot, r.bib, r.total, r.best, r.laps, r.status, r.out]), [
    [1, '陈飞', '#21', '1:01.042', '0:19.876', '3 / 3 圈', '完赛', false],
    [2, '赛道 4', '', '—', '0:21.000', '1 / 3 圈', 'DNF', true],
  ]);
  assert.equal(v.ranking.rows.length, 10, 'the first ten on the big page');
  assert.deepEqual([v.ranking.total, v.ranking.rows[0].team, v.ranking.rows[0].best, v.ranking.rows[9].total], [12, '蓝队', '—', '1:00.009']);
  const overlay = started('?overlay=1');
  overlay.live.handleMessage(JSON.stringify({ type: 'standings', data: { board: { rows: [] }, ranking: { title: '', rows: v.ranking.rows } } }));
  const o = overlay.live.view(overlay.env.t);
  assert.deepEqual([o.overlay, o.board, o.ranking.rows.length], [true, null, 5]);
});

test('the heat on deck and a ranking by another condition, as the page shows them', async () => {
  const { onDeckView, rankingView } = await import('../../../live/views.js');
  assert.equal(onDeckView(null), null);
  assert.equal(onDeckView({}), null);
  assert.deepEqual(onDeckView({ heat: { roundNo: 1, heatNo: 2 }, lanes: [{ laneNo: 1, pilotName: '陈杰', bibNo: '5' }, { laneNo: 2, pilotName: '杨帆', bibNo: null }] }), {
    title: '第 1 轮 2 组', lanes: [{ lane: 1, pilot: '陈杰', bib: '#5' }, { lane: 2, pilot: '杨帆', bib: '' }], note: '',
  });
  assert.equal(onDeckView({ heat: { roundNo: 2, heatNo: 1 }, lanes: [] }).note, '分组待定');
  assert.deepEqual(onDeckView({ heat: null, lanes: [], roundEnd: 1 }), { title: '第 1 轮结束', lanes: [], note: '等待第 2 轮分组' });
  const r = rankingView({ title: '赛 · 5 寸', condition: '最快单圈', rows: [{ rank: 1, pilot: 'A', team: '', totalMs: 30000, bestLapMs: 9000, score: '0:09.000' }] }, 10);
  assert.equal(r.title, '赛 · 5 寸 · 按最快单圈');
  assert.equal(r.rows[0].total, '0:09.000');
  assert.equal(rankingView({ title: '赛', rows: [{ rank: 1, pilot: 'A', totalMs: 30000, bestLapMs: null }] }, 10).rows[0].total, '0:30.000');
});

test('standings: a bracket as shown, and none without one', () => {
  const { env, live } = started();
  live.handleMessage(JSON.stringify({
    type: 'standings',
    data: {
      board: null, ranking: null,
      bracket: {
        kind: '单败淘汰', complete: false, standings: [],
        columns: [[
          { label: '半决赛 第 1 组', heat: '第 2 轮 1 组', state: 'done', pilots: [
            { name: '陈飞', place: 1, on: true, status: 'finished', totalMs: 61042, lapCount: 3 },
            { name: '李雷', place: 2, on: false, absent: true, status: null, totalMs: null, lapCount: 0 },
          ] },
          { label: '半决赛 第 2 组', heat: '', state: 'bye', pilots: [{ name: '王芳', place: 1, on: true, bye: true }] },
        ], [{ label: '决赛', heat: '第 3 轮 1 组', state: 'ready', current: true, pilots: [{ name: '陈飞', place: null }] }]],
      },
    },
  }));
  const v = live.view(env.t);
  assert.equal(v.bracket.kind, '单败淘汰');
  assert.deepEqual(v.bracket.columns[0].map((s) => s.pilots.map((p) => [p.name, p.place, p.result, p.on, p.out])), [
    [['陈飞', 1, '1:01.042', true, false], ['李雷', 2, '缺赛', false, true]],
    [['王芳', 1, '轮空', true, false]],
  ]);
  assert.deepEqual([v.bracket.columns[1][0].stateText, v.bracket.columns[1][0].pilots[0].result], ['进行中', '']);
  live.handleMessage(JSON.stringify({ type: 'standings', data: { board: null, ranking: null } }));
  assert.equal(live.view(env.t).bracket, null);
});
