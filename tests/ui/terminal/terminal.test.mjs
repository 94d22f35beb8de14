// The terminal page's rules, driven through its logic with a fake clock,
// fake timers and fake sockets.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import * as rules from '../../../terminal/rules.js';
import { createTerminal } from '../../../terminal/terminal.js';
import { SYNC_BURST } from '../../../terminal/clock-sync.js';
import { nextReconnectDelay } from '../../../ui/shared/reconnect.js';

const L = { ...rules, createTerminal, nextReconnectDelay };

function fakeEnv({ pathname = '/t/2', stored = null } = {}) {
  const env = {
    t: 1000,
    timers: new Map(),
    nextTimer: 1,
    sockets: [],
    store: new Map(stored ? [[L.NAME_KEY, stored]] : []),
    now: () => env.t,
    setTimeout(fn, ms) {
      const id = env.nextTimer++;
      env.timers.set(id, { fn, at: env.t + ms });
      return id;
    },
    clearTimeout: (id) => env.timers.delete(id),
    openSocket(url) {
      // The clock exchange goes to `syncs`, everything else to `sent`.
      const ws = {
        url, readyState: 0, sent: [], syncs: [],
        send: (text) => { const m = JSON.parse(text); (m.type === 'sync' ? ws.syncs : ws.sent).push(m); },
        close: () => { ws.readyState = 3; },
      };
      env.sockets.push(ws);
      return ws;
    },
    location: { pathname, host: '10.0.0.5:8765', protocol: 'http:' },
    storage: { get: (k) => env.store.get(k) ?? null, set: (k, v) => env.store.set(k, v) },
    /** Advances the clock, firing due timers in order. */
    advance(ms) {
      const end = env.t + ms;
      for (;;) {
        const due = [...env.timers.entries()].filter(([, x]) => x.at <= end).sort((a, b) => a[1].at - b[1].at)[0];
        if (!due) break;
        env.timers.delete(due[0]);
        env.t = due[1].at;
        due[1].fn();
      }
      env.t = end;
    },
    get ws() { return env.sockets[env.sockets.length - 1]; },
    open() { env.ws.readyState = 1; env.ws.onopen(); },
    receive(msg) { env.ws.onmessage({ data: JSON.stringify(msg) }); },
    drop() { env.ws.readyState = 3; env.ws.onclose(); },
  };
  return env;
}

/** Timers the page holds apart from the clock exchange's, which runs while connected. */
const otherTimers = (env, term) => env.timers.size - (term.clockSync.scheduled ? 1 : 0);

/** A started page on lane 2, connected, with the given role. */
function page({ authorized = false, master = false, target = 3 } = {}) {
  const env = fakeEnv();
  const term = L.createTerminal(env);
  term.start();
  env.open();
  env.receive({ type: 'welcome', clientId: 7, lane: 2, authorized: false, master: false });
  if (authorized || master) env.receive({ type: 'role', authorized: authorized || master, master });
  const lane = (status, extra = {}) => ({ index: 2, status, laps: [], currentLapMs: 0, totalMs: 0, bestLapMs: null, targetLapCount: target, mode: 'same-gate', ...extra });
  const state = (status, extra) => env.receive({ type: 'state', data: { laneCount: 4, lanes: [lane(status, { index: 1 }), lane(status, extra)] } });
  return { env, term, state, sent: () => env.ws.sent };
}

test('reconnect delays grow ×1.6 up to 8000 ms', () => {
  const seen = [];
  for (let d = 800, i = 0; i < 8; i++, d = L.nextReconnectDelay(d)) seen.push(Math.round(d * 100) / 100);
  assert.deepEqual(seen, [800, 1280, 2048, 3276.8, 5242.88, 8000, 8000, 8000]);
});

test('lane from the path and the socket address', () => {
  for (const [path, lane] of [['/t/3', 3], ['/t/12x', 12], ['/x/t/4', 4], ['/', 1], ['/t/', 1], ['/t/abc', 1]]) assert.equal(L.laneFromPath(path), lane, path);
  const loc = { host: '192.168.1.9:8766', protocol: 'http:' };
  assert.equal(L.socketUrl(loc, 3, ''), 'ws://192.168.1.9:8766/ws?lane=3');
  assert.equal(L.socketUrl(loc, 3, '终端 A&B'), 'ws://192.168.1.9:8766/ws?lane=3&name=%E7%BB%88%E7%AB%AF%20A%26B');
  assert.equal(L.socketUrl({ ...loc, protocol: 'https:' }, 1, ''), 'wss://192.168.1.9:8766/ws?lane=1');
});

test('gate, abort and reset controls by role and status', () => {
  const stopped = { running: false, finished: false, laps: [] };
  const master = { master: true, authorized: true };
  const table = [
    // role, official status, local, label, gate enabled, abort enabled
    [master, null, stopped, '发 车', true, false],
    [master, 'idle', stopped, '发 车', true, false],
    [master, 'waiting', stopped, '发 车', true, true],
    [master, 'running', stopped, '记一圈', true, true],
    [master, 'finished', stopped, '等待重置', false, false],
    [master, 'aborted', stopped, '等待重置', false, false],
    [{ authorized: true }, 'running', { running: true, finished: false, laps: [] }, '记一圈', true, true],
    [{ authorized: true }, 'finished', { running: false, finished: true, laps: [1] }, '本机已完成', false, true],
    [{ authorized: true }, 'idle', stopped, '等待发车', false, false],
    [{ authorized: true }, 'idle', { running: false, finished: false, laps: [5] }, '等待发车', false, true],
  ];
  for (const [role, status, local, label, gate, abort] of table) {
    const c = L.controls(role, status, local);
    assert.deepEqual([c.gateLabel, c.gateEnabled, c.abortEnabled], [label, gate, abort], `${JSON.stringify(role)} ${status}`);
  }
  assert.equal(L.controls({}, 'running', stopped).operate, false);
});

test('connection: name from storage, states of the dot, reconnect with a generation token', () => {
  const env = fakeEnv({ pathname: '/t/3', stored: '裁判甲' });
  const term = L.createTerminal(env);
  term.start();
  assert.equal(term.view.title, '赛道 3 · 手机计时终端');
  assert.equal(term.view.laneBadge, '赛道 3');
  assert.equal(env.ws.url, 'ws://10.0.0.5:8765/ws?lane=3&name=%E8%A3%81%E5%88%A4%E7%94%B2');
  assert.deepEqual([term.view.dot, term.view.connText], ['amber', '连接中…']);
  env.open();
  assert.deepEqual([term.view.dot, term.view.connText], ['neutral', '已连接，等待授权']);
  env.receive({ type: 'welcome', clientId: 9, lane: 3, authorized: false, master: false });
  assert.deepEqual([term.view.dot, term.view.connText, term.state.clientId], ['green', '已连接 · 只读', 9]);
  env.receive({ type: 'auth', authorized: true });
  assert.equal(term.view.connText, '已连接 · 已授权');

  const first = env.ws;
  env.drop();
  assert.deepEqual([term.view.connText, term.view.banner.text, term.state.authorized], ['已断开', '与计时器断开，正在重连…', false]);
  env.advance(799);
  assert.equal(env.sockets.length, 1);
  env.advance(1);
  assert.equal(env.sockets.length, 2);
  env.drop();
  env.advance(1280);
  assert.equal(env.sockets.length, 3);
  env.open();
  assert.equal(term.state.reconnectDelay, 800, 'an open connection starts the delays over');
  // Late callbacks of the first socket change nothing.
  first.onmessage({ data: JSON.stringify({ type: 'role', authorized: true, master: true }) });
  first.onclose();
  assert.equal(term.state.master, false);
  assert.equal(otherTimers(env, term), 0);
  // Texts that are not JSON and unknown types are ignored.
  env.ws.onmessage({ data: 'not json' });
  env.receive({ type: 'mystery' });
  env.receive({ type: 'denied' });
  assert.equal(term.view.banner.text, '指令未被执行');
});

test('rename: blank is ignored, otherwise a new read-only session under the new name', () => {
  const { env, term } = page({ master: true });
  assert.equal(term.rename('   '), false);
  assert.equal(env.sockets.length, 1);
  assert.equal(term.rename('  二号道计时员很长的名字超过十六个字  '), true);
  assert.equal(env.sockets[0].readyState, 3);
  assert.equal(env.sockets.length, 2);
  assert.match(env.ws.url, /&name=/);
  assert.equal(decodeURIComponent(env.ws.url.split('&name=')[1]).length, 16);
  assert.equal(env.store.get(L.NAME_KEY), '二号道计时员很长的名字超过十六个');
  assert.deepEqual([term.state.master, term.view.actions], [false, false]);
  env.advance(10000);
  assert.equal(env.sockets.length, 2, 'the page closed the old socket itself: no reconnect');
});

test('state: only the own lane, mode tag, target, lap list rebuilt only on change', () => {
  const { env, term, state } = page();
  env.receive({ type: 'state', data: { lanes: [{ index: 1, status: 'running' }] } });
  assert.equal(term.state.official, null);
  state('running', { laps: [30000, 29000], mode: 'split-gate', targetLapCount: 5 });
  assert.equal(term.view.officialMode.text, '单圈：起点≠终点');
  assert.equal(term.view.officialTarget, '目标 5 圈');
  assert.deepEqual(term.view.officialLaps.map((r) => [r.label, r.time, r.best]), [['第 1 圈', '0:30.000', false], ['第 2 圈', '0:29.000', true]]);
  const version = term.view.officialLapsVersion;
  state('running', { laps: [30000, 29000], targetLapCount: 0 });
  assert.equal(term.view.officialLapsVersion, version);
  assert.equal(term.view.officialTarget, '目标 5 圈', 'a missing target keeps the old one');
  assert.equal(term.view.officialMode.text, '单圈：起点=终点');
  state('idle');
  assert.deepEqual(term.view.officialLaps.map((r) => r.label), ['等待主机记圈']);
});

test('render clocks: running lanes advance by page time since the snapshot', () => {
  const { env, term, state } = page();
  state('running', { currentLapMs: 1000, totalMs: 5000, bestLapMs: 2000, laps: [2000, 2000] });
  const c = term.clocks(env.t + 250);
  assert.deepEqual([c.main.head + c.main.tail, c.total, c.best, c.status], ['0:01.250', '0:05.250', '0:02.000', '计时中']);
  state('finished', { currentLapMs: 0, totalMs: 9000 });
  const f = term.clocks(env.t + 5000);
  assert.deepEqual([f.main.head + f.main.tail, f.total, f.best, f.status], ['0:09.000', '0:09.000', '—', '已完赛']);
  state('idle', { totalMs: 0 });
  assert.equal(term.clocks(env.t).main.head, '0:00');
  state('paused');
  assert.equal(term.clocks(env.t).status, 'paused');
});

test('authorized: local stopwatch starts aligned, target laps finish and send once', () => {
  const { env, term, state, sent } = page({ authorized: true });
  assert.deepEqual([term.view.referenceCard, term.view.actions, term.view.readonlyHint], [true, true, false]);
  state('idle');
  assert.equal(term.view.gate.label, '等待发车');
  assert.equal(term.tapGate(), false);
  assert.equal(term.view.banner.text, '等待主机或主控终端发车后再记圈');
  // The desk started 2.5 s before this push arrived.
  state('running', { totalMs: 2500 });
  assert.deepEqual([term.view.localStatus, term.view.gate.label], ['计时中（已同步发车）', '记一圈']);
  assert.equal(term.clocks(env.t).local.text, '0:02.500');
  env.advance(7500);
  term.tapGate();
  assert.deepEqual(term.state.local.laps, [10000]);
  env.advance(100);
  state('finished', { totalMs: 9000 });  // the desk finished first: the phone keeps timing
  env.advance(9900);
  term.tapGate();
  env.advance(9000);
  term.tapGate();
  assert.deepEqual(sent(), [{ type: 'result', totalMs: 29000, laps: [10000, 10000, 9000] }]);
  assert.deepEqual([term.view.localStatus, term.view.gate.label, term.view.gate.enabled], ['本机已完成 · 等待下次发车', '本机已完成', false]);
  assert.deepEqual(term.view.localHint, { text: '参考成绩已回传主机（3 圈）', tone: 'ok' });
  term.tapGate();
  assert.equal(sent().length, 1);
  // The next start begins over.
  state('running', { totalMs: 0 });
  assert.deepEqual(term.state.local.laps, []);
});

test('results kept while disconnected or unauthorized, refused ones restored, delivered on authorization', () => {
  const { env, term, state, sent } = page({ authorized: true, target: 1 });
  state('running');
  env.ws.readyState = 2;  // closing: not open any more
  env.advance(4000);
  term.tapGate();
  assert.deepEqual(term.state.pending, { type: 'result', totalMs: 4000, laps: [4000] });
  assert.equal(term.view.localHint.text, '本机成绩已暂存：与主机重新连上后会自动回传。');
  env.drop();
  env.advance(800);
  env.open();
  env.receive({ type: 'welcome', clientId: 8, lane: 2, authorized: false, master: false });
  assert.deepEqual(env.ws.sent, [], 'a new session is unauthorized: keep it');
  assert.ok(term.state.pending);
  env.receive({ type: 'role', authorized: true, master: false });
  assert.deepEqual(env.ws.sent, [{ type: 'result', totalMs: 4000, laps: [4000] }]);
  assert.equal(term.state.pending, null);
  // The host refuses it (authorization taken back meanwhile): kept again.
  env.receive({ type: 'denied', item: 'result', reason: '主机只记录已授权终端回传的成绩，授权后会自动补发' });
  assert.deepEqual(term.state.pending, { type: 'result', totalMs: 4000, laps: [4000] });
  assert.equal(term.view.banner.text, '主机只记录已授权终端回传的成绩，授权后会自动补发');
  env.receive({ type: 'role', authorized: true, master: false });
  assert.equal(sent().length, 2);
  // The desk resets the lane: laps and any pending result are gone.
  state('idle');
  state('running');
  env.ws.readyState = 2;
  env.advance(1000);
  term.tapGate();
  assert.ok(term.state.pending);
  state('idle');
  assert.deepEqual([term.state.pending, term.state.local.laps], [null, []]);
});

test('master: press, lap, abort, the guarded reset, demotion', () => {
  const { env, term, state, sent } = page({ master: true });
  assert.deepEqual([term.view.referenceCard, term.view.reset.visible, term.view.abort.text, term.view.banner.tone], [false, true, '终止赛道', 'ok']);
  assert.equal(term.view.gate.label, '发 车');
  term.tapGate();
  state('running');
  assert.equal(term.view.gate.label, '记一圈');
  env.advance(3000);
  term.tapGate();
  term.tapAbort();
  assert.deepEqual(sent().map((m) => [m.type, m.clientMs]), [['press', 1000], ['press', 4000], ['abort', 4000]]);
  assert.deepEqual(term.state.local.laps, [3000], 'kept on the page only');
  state('finished');
  assert.deepEqual([term.view.gate.label, term.view.gate.enabled], ['等待重置', false]);
  assert.equal(term.tapGate(), false);
  assert.equal(term.view.banner.text, '本机已结束：请在主机重置该赛道后再发车');

  // Two taps more than 3 s apart send nothing; within 3 s one reset.
  term.tapReset();
  assert.equal(term.view.reset.text, '确认重置');
  env.advance(3000);
  assert.equal(term.view.reset.text, '重置赛道');
  term.tapReset();
  env.advance(2999);
  term.tapReset();
  assert.deepEqual(sent().filter((m) => m.type === 'reset').length, 1);
  assert.equal(term.view.banner.text, '已请求主机重置该赛道');
  assert.equal(otherTimers(env, term), 0);

  // Demoted to authorized: local stopwatch cleared, reference card shown.
  env.receive({ type: 'role', authorized: true, master: false });
  assert.deepEqual([term.state.local.laps, term.view.referenceCard, term.view.reset.visible, term.view.abort.text], [[], true, false, '清空本机']);
});

test('read-only and disconnected taps explain themselves', () => {
  const { env, term, sent } = page();
  assert.equal(term.tapGate(), false);
  assert.equal(term.view.banner.text, '未授权：只能查看主机计时与成绩，操作需主机授权。');
  env.receive({ type: 'role', authorized: true, master: true });
  env.ws.readyState = 3;
  assert.equal(term.tapGate(), false);
  assert.equal(term.view.banner.text, '连接已断开，正在重连…');
  assert.deepEqual(sent(), []);
});

test('the pilot, bib, heat and channel of the own lane; the official card names the role', () => {
  const table = [
    // lanePilots, laneBibs, eventText, laneChannels → shown for lane 2
    [['甲', '陈飞'], ['1', '21'], ' 春季赛 · 公开组 · 第 1 轮 2 组 ', undefined, { pilot: '陈飞', bib: '#21', line: '春季赛 · 公开组 · 第 1 轮 2 组', channel: '' }],
    [['甲', ''], ['1', '21'], '练习模式 · 不记录成绩', ['R1', 'R2'], { pilot: '', bib: '', line: '练习模式 · 不记录成绩', channel: 'R2' }],
    [['甲'], null, undefined, [null, null], { pilot: '', bib: '', line: '', channel: '' }],
    [['甲', '陈飞'], ['1', 7], '', ['', ' F4 '], { pilot: '陈飞', bib: '#7', line: '', channel: 'F4' }],
  ];
  for (const [lanePilots, laneBibs, eventText, laneChannels, want] of table) {
    assert.deepEqual(L.heatOf({ lanePilots, laneBibs, eventText, laneChannels }, 2), want, JSON.stringify(lanePilots));
  }
  const { env, term } = page({ authorized: true });
  env.receive({ type: 'state', data: { lanePilots: ['', '陈飞'], laneBibs: ['', '21'], eventText: '春季赛', lanes: [{ index: 2, status: 'idle', laps: [] }] } });
  assert.deepEqual(term.view.heat, { pilot: '陈飞', bib: '#21', line: '春季赛', channel: '' });
  assert.equal(term.view.officialTitle, '主机计时（只读）');
  env.receive({ type: 'role', authorized: true, master: true });
  assert.equal(term.view.officialTitle, '主机计时 · 本机主控');
  env.receive({ type: 'role', authorized: true, master: false });
  assert.equal(term.view.officialTitle, '主机计时（只读）');
});

test('a result the desk refuses as too frequent stays pending and goes out again', () => {
  const { env, term, state, sent } = page({ authorized: true, target: 1 });
  state('running');
  env.advance(4000);
  term.tapGate();
  const result = { type: 'result', totalMs: 4000, laps: [4000] };
  assert.deepEqual(sent(), [result]);
  env.receive({ type: 'denied', item: 'result', reason: '参考成绩回传过于频繁，本条未记录' });
  assert.deepEqual(term.state.pending, result, 'not taken for delivered');
  assert.deepEqual(term.view.localHint, { text: '本机成绩已暂存：主机暂未记录，稍后自动重新回传。', tone: 'neutral' });
  assert.equal(term.view.banner.text, '参考成绩回传过于频繁，本条未记录');
  env.advance(1999);
  assert.equal(sent().length, 1);
  env.advance(1);
  assert.deepEqual(sent(), [result, result]);
  assert.deepEqual([term.state.pending, term.view.localHint.tone], [null, 'ok']);
  // Refused again: again later. A reset of the lane meanwhile drops it.
  env.receive({ type: 'denied', item: 'result', reason: '参考成绩回传过于频繁，本条未记录' });
  state('idle');
  env.advance(5000);
  assert.deepEqual([sent().length, term.state.pending, otherTimers(env, term)], [2, null, 0]);
});

test('every connection goes under the name in the field: an automatic reconnect takes a changed one without "重新连接"', () => {
  const env = fakeEnv({ pathname: '/t/1', stored: '裁判甲' });
  let field = '';
  env.nameField = { read: () => field, write: (t) => { field = t; } };
  const term = L.createTerminal(env);
  term.start();
  assert.equal(field, '裁判甲', 'the stored name is put into the field');
  assert.equal(decodeURIComponent(env.ws.url.split('&name=')[1]), '裁判甲');
  env.open();
  field = '  一号道  ';
  env.drop();
  env.advance(800);
  assert.equal(env.sockets.length, 2);
  assert.equal(decodeURIComponent(env.ws.url.split('&name=')[1]), '一号道');
  assert.equal(env.store.get(L.NAME_KEY), '一号道');
  // An emptied field: no name on the address (the desk shows its default), the stored one stays.
  field = '';
  env.drop();
  env.advance(1280);
  assert.equal(env.ws.url, 'ws://10.0.0.5:8765/ws?lane=1');
  assert.equal(env.store.get(L.NAME_KEY), '一号道');
});

test('a synchronised master stamps its taps on the host clock; unsynchronised, it sends what older pages send', () => {
  const { env, term, state, sent } = page({ master: true });
  // An older host ignores "sync": the press goes as before, without a stamp.
  term.tapGate();
  assert.deepEqual(sent(), [{ type: 'press', clientMs: 1000 }]);
  state('running');

  // A host whose clock reads page + 90 000 answers: 12 ms up, 8 ms down.
  env.drop();
  env.advance(800);
  env.open();
  env.receive({ type: 'welcome', clientId: 8, lane: 2, authorized: true, master: true });
  for (let k = 0; k < SYNC_BURST; k++) {
    const { t1 } = env.ws.syncs[k];
    env.advance(12);
    const t2 = env.t + 90_000;
    env.advance(8);
    env.receive({ type: 'sync', t1, t2, t3: t2 });
  }
  env.advance(500);
  const table = [
    // tap, finger down (ms before now) → the stamp's page instant
    ['press', 40, 40],
    ['press', undefined, 0], // a click without a pointer: now
    ['press', 5000, 0], // held longer than a tap: when it ends
    ['abort', 25, 25],
  ];
  for (const [kind, downAgo, stampAgo] of table) {
    env.advance(100);
    const touchedAt = downAgo === undefined ? undefined : env.t - downAgo;
    if (kind === 'press') term.tapGate(touchedAt);
    else term.tapAbort(touchedAt);
    const m = env.ws.sent[env.ws.sent.length - 1];
    assert.equal(m.type, kind);
    assert.equal(m.clientMs, env.t, 'clientMs stays the page clock at sending');
    assert.equal(m.at, env.t - stampAgo + 90_000 + (12 - 8) / 2, `${kind} ${downAgo}`);
  }
  // A reset is not timed.
  term.tapReset();
  term.tapReset();
  assert.deepEqual(Object.keys(env.ws.sent[env.ws.sent.length - 1]).sort(), ['clientMs', 'type']);
});

test('the instant of a tap', () => {
  for (const [touchedAt, now, want] of [[990, 1000, 990], [undefined, 1000, 1000], [1001, 1000, 1000], [-1, 1000, 1000], [0, 1000, 0], ['990', 1000, 1000]]) {
    assert.equal(L.tapInstant(touchedAt, now), want, String(touchedAt));
  }
});
