// The mirror link's rules and its socket lifecycle, driven with a scripted
// WebSocket and hand-run timers.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  mirrorUrl, mirrorData, needsRebuild, mirrorLaneView, readMessage, lanesNotice, mirrorHints, mirroringTooltip,
  mirrorContext, notSentNotice,
} from '../../../ui/interconnect/mirror-rules.js';
import { MirrorLink } from '../../../ui/interconnect/mirror-link.js';

const target = { hostName: '一号场', raceName: '周赛', servicePort: 8765, address: '192.168.1.20' };
const lane = (index, status, extra = {}) => ({
  index, status, laps: [], currentLapMs: 0, totalMs: 0, bestLapMs: null, targetLapCount: 3, mode: 'same-gate', ...extra,
});

test('link address: the name is left out when empty and percent-encoded otherwise', () => {
  const base = 'ws://192.168.1.20:8765/ws?lane=1&viewer=1';
  for (const [name, url] of [
    ['', base],
    ['PC2', `${base}&name=PC2`],
    ['二号 机', `${base}&name=%E4%BA%8C%E5%8F%B7%20%E6%9C%BA`],
    ['a&b=c', `${base}&name=a%26b%3Dc`],
  ]) assert.equal(mirrorUrl(target, name), url, name);
});

test('mirror state: taken from the push, defaults for what is missing, ignored without lanes', () => {
  for (const data of [null, {}, { lanes: [] }, { lanes: 'x' }]) assert.equal(mirrorData(data, target, 0), null);
  const m = mirrorData({ lanes: [lane(1, 'idle')] }, target, 500);
  assert.deepEqual(
    [m.hostName, m.raceName, m.eventText, m.official, m.laneCount, m.lapCount, m.mode, m.receivedAt, m.laneNames],
    ['一号场', '周赛', '', false, 4, 3, 'same-gate', 500, []],
  );
  // An empty name from the other desk is kept: it stopped announcing.
  const full = mirrorData({
    hostName: '', raceName: '', eventText: '春季赛', official: true, laneCount: 4,
    laneNames: ['A', 'B'], lanePilots: ['小明', null], laneBibs: [7],
    lanes: [lane(1, 'running', { targetLapCount: 5, mode: 'split-gate' })],
  }, target, 0);
  assert.deepEqual([full.hostName, full.official, full.lapCount, full.mode, full.lanePilots, full.laneBibs], ['', true, 5, 'split-gate', ['小明', ''], ['7']]);
  assert.equal(mirroringTooltip(full), '（点击断开连接）');
  assert.equal(mirroringTooltip(m), '一号场 · 周赛（点击断开连接）');
  assert.equal(mirrorData({ official: 'yes', lanes: [lane(1, 'idle', { targetLapCount: 1e9 })] }, target, 0).lapCount, 3);
});

test('rebuild only when lane count, lap count or mode change', () => {
  const a = mirrorData({ lanes: [lane(1, 'idle')] }, target, 0);
  assert.equal(needsRebuild(null, a), true);
  assert.equal(needsRebuild(a, mirrorData({ lanes: [lane(1, 'running')] }, target, 5)), false);
  assert.equal(needsRebuild(a, mirrorData({ lanes: [lane(1, 'idle', { targetLapCount: 4 })] }, target, 5)), true);
  assert.equal(needsRebuild(a, mirrorData({ lanes: [lane(1, 'idle', { mode: 'split-gate' })] }, target, 5)), true);
});

test('lane views advance running lanes by this desk\'s own time since the push', () => {
  const m = mirrorData({
    lanes: [
      lane(1, 'running', { laps: [1000], currentLapMs: 200, totalMs: 1200, bestLapMs: 1000 }),
      lane(2, 'waiting', { currentLapMs: 50, totalMs: 50 }),
      lane(4, 'finished', { laps: [900, 800, 700], totalMs: 2400, bestLapMs: 700 }),
    ],
    serverNow: 99999999,
  }, target, 1000);
  const run = mirrorLaneView(m, 0, 1080);
  assert.deepEqual(run, { index: 0, status: 'running', laps: [1000], currentLapMs: 280, totalMs: 1280, bestLapMs: 1000, lapCount: 3, mode: 'same-gate' });
  run.laps.push(1);
  assert.deepEqual(m.lanes[0].laps, [1000], 'the view holds a copy');
  assert.equal(mirrorLaneView(m, 0, 900).currentLapMs, 200, 'never runs backwards');
  assert.equal(mirrorLaneView(m, 1, 1080).currentLapMs, 50, 'a waiting lane is not advanced');
  assert.equal(mirrorLaneView(m, 3, 5000).totalMs, 2400, 'found by its index');
  assert.equal(mirrorLaneView(m, 2, 1080).status, 'finished', 'no index 3: the element at position 2');
  assert.equal(mirrorLaneView(mirrorData({ lanes: [lane(1, 'idle')] }, target, 0), 2, 0), null);
});

test('messages: state, lanes and denied are read; everything else is ignored', () => {
  assert.deepEqual(readMessage('{"type":"lanes","lanes":[1,3]}'), { kind: 'lanes', lanes: [1, 3] });
  assert.deepEqual(readMessage('{"type":"lanes","lanes":"1"}'), { kind: 'lanes', lanes: [] });
  assert.deepEqual(readMessage('{"type":"denied","reason":"第 3 号赛道未授权给本机"}'), { kind: 'denied', reason: '第 3 号赛道未授权给本机' });
  assert.deepEqual(readMessage('{"type":"denied","reason":" "}'), { kind: 'denied', reason: '比赛主机拒绝了本次操作' });
  assert.equal(readMessage('{"type":"state","data":{"lanes":[]}}').kind, 'state');
  for (const t of ['{"type":"welcome","clientId":3}', '{"type":"state"}', 'not json', '[]', 'null']) assert.equal(readMessage(t), null, t);
});

test('hand-over texts: notice, hints, context line', () => {
  assert.equal(lanesNotice(false, [1, 3]), '下放赛道 1、3 主控权');
  assert.equal(lanesNotice(true, []), '收回赛道主控权');
  assert.equal(lanesNotice(false, []), null);
  assert.deepEqual(mirrorHints([1, 3], '一号场'), {
    trigger: '主控 ① ③',
    triggerTitle: 'PC 主控：已接管 1 号道 / 3 号道（数据来自比赛主机 一号场，只能记圈 / 终止）',
    foot: 'PC 主控：1 号道 / 3 号道 可记圈 / 终止，重置由比赛主机操作',
  });
  assert.deepEqual(mirrorHints([], '一号场'), { trigger: '只读', triggerTitle: '只读镜像：数据来自比赛主机 一号场', foot: '只读：发车 / 记圈 / 重置请在比赛主机上完成' });
  const m = (o) => ({ eventText: '', raceName: '', official: false, ...o });
  assert.deepEqual(mirrorContext(m({ eventText: '春季赛 · 公开组', raceName: '周赛', official: true })), { text: '春季赛 · 公开组', official: true });
  assert.deepEqual(mirrorContext(m({ raceName: '周赛' })), { text: '周赛', official: false });
  assert.deepEqual(mirrorContext(m({})), { text: '只读镜像', official: false });
  assert.match(notSentNotice('press', 1), /^1 号道的记圈未发送/);
});

/** A scripted WebSocket: every instance is kept; the test opens, closes and feeds them. */
function scriptedSockets() {
  const made = [];
  class FakeSocket {
    constructor(url) {
      this.url = url;
      this.readyState = 0;
      this.sent = [];
      made.push(this);
    }
    send(text) { this.sent.push(JSON.parse(text)); }
    close() { this.readyState = 3; }
    open() { this.readyState = 1; this.onopen?.(); }
    drop() { this.readyState = 3; this.onclose?.(); }
    feed(text) { this.onmessage?.({ data: text }); }
  }
  const timers = [];
  const env = {
    WebSocket: FakeSocket,
    setTimeout: (fn, ms) => { const t = { fn, ms, cleared: false }; timers.push(t); return t; },
    clearTimeout: (t) => { t.cleared = true; },
    warn: () => {},
  };
  const runTimer = () => {
    const t = timers.find((x) => !x.cleared && !x.ran);
    assert.ok(t, 'a retry is pending');
    assert.equal(t.ms, 2000);
    t.ran = true;
    t.fn();
  };
  const pending = () => timers.filter((x) => !x.cleared && !x.ran).length;
  return { made, env, runTimer, pending };
}

test('link: five reconnection attempts 2 s apart, reset by a successful open, then give up', () => {
  const { made, env, runTimer, pending } = scriptedSockets();
  const chips = [];
  const messages = [];
  let gaveUp = 0;
  const link = new MirrorLink({ url: 'ws://x/ws', onMessage: (t) => messages.push(t), onChip: (t) => chips.push(t), onGiveUp: () => gaveUp++ }, env);
  link.open();
  assert.equal(made.length, 1);
  made[0].open();
  made[0].feed('hello');
  assert.deepEqual(chips, ['连接中…', '只读']);
  assert.deepEqual(messages, ['hello']);

  made[0].drop();
  let reset = false;
  for (let k = 1; k <= 5; k++) {
    assert.equal(chips.at(-1), `重连中（${k}/5）…`);
    runTimer();
    assert.equal(chips.at(-1), '连接中…');
    if (k === 2 && !reset) {
      // An open in between resets the count: five more after the next drop.
      reset = true;
      made.at(-1).open();
      made.at(-1).drop();
      assert.equal(chips.at(-1), '重连中（1/5）…');
      k = 0;
      continue;
    }
    made.at(-1).drop();
  }
  assert.equal(gaveUp, 1);
  assert.equal(link.closed, true);
  assert.equal(pending(), 0);
  // A late event of an old socket changes nothing.
  made[0].feed('late');
  made.at(-1).onclose?.();
  assert.deepEqual(messages, ['hello']);
  assert.equal(gaveUp, 1);
});

test('link: requests go out only on an open socket and are never kept for later', () => {
  const { made, env, runTimer } = scriptedSockets();
  const link = new MirrorLink({ url: 'ws://x/ws', onMessage() {}, onChip() {}, onGiveUp() {} }, env);
  link.open();
  assert.equal(link.send({ type: 'press', lane: 1 }), false, 'not open yet');
  made[0].open();
  assert.equal(link.send({ type: 'press', lane: 1 }), true);
  made[0].drop();
  assert.equal(link.send({ type: 'press', lane: 1 }), false, 'dropped while reconnecting');
  runTimer();
  made[1].open();
  assert.deepEqual(made[0].sent, [{ type: 'press', lane: 1 }]);
  assert.deepEqual(made[1].sent, [], 'nothing replayed on the new socket');
  made[1].send = () => { throw new Error('gone'); };
  assert.equal(link.send({ type: 'abort', lane: 1 }), false, 'a failing send counts as not sent');
  link.close();
  assert.equal(made[1].readyState, 3);
  assert.equal(link.send({ type: 'press', lane: 1 }), false);
});

test('link: closing cancels the pending retry; a socket that cannot be made is retried uncounted', () => {
  const { made, env, runTimer, pending } = scriptedSockets();
  let fail = true;
  class Flaky extends env.WebSocket {
    constructor(url) {
      if (fail) throw new Error('bad url');
      super(url);
    }
  }
  const chips = [];
  const link = new MirrorLink({ url: 'ws://x/ws', onMessage() {}, onChip: (t) => chips.push(t), onGiveUp() {} }, { ...env, WebSocket: Flaky });
  link.open();
  assert.equal(link.attempts, 0);
  fail = false;
  runTimer();
  assert.equal(made.length, 1);
  made[0].drop();
  assert.equal(pending(), 1);
  link.close();
  assert.equal(pending(), 0);
});
