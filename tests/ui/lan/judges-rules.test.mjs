import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  AnswerCache, checkGate, gateAnswer, hostedRecord, hostedStatus, timingRecords, ownersOf, summary, detailLine,
  laneButton, cycleLane, thresholdOf, menuItem, ackMessage,
} from '../../../ui/lan/judges-rules.js';
import { TimingEngine } from '../../../ui/timing/engine.js';

const host = { clientId: 5, name: 'Cam', timing: 'host' };
const delegate = { clientId: 5, name: 'Cam', timing: 'delegate' };

test('gate report checks: owner, mirror, time window, gate kind', () => {
  const now = 10000;
  const cases = [
    [{ lane: 2, at: now + 40 }, host, false, { lane: 1, at: now + 40, kind: 'both' }],
    [{ lane: 2, at: null, gateKind: 'start' }, host, false, { lane: 1, at: now, kind: 'start' }],
    [{ lane: 2, at: now - 5000, gateKind: 'FINISH' }, host, false, { lane: 1, at: now - 5000, kind: 'both' }],
    [{ lane: 2, at: now + 60 }, host, false, ['FUTURE_EVENT', '过门时刻比主机快 60ms，请重新对齐时钟']],
    [{ lane: 2, at: now - 5001 }, host, false, ['TOO_LATE', '过门事件延迟 5001ms，已超过 5 秒容差，本次忽略']],
    [{ lane: 2, at: now }, undefined, false, ['LANE_NOT_ASSIGNED', '第 2 号赛道未授权给判定器触发']],
    [{ lane: 2, at: now }, delegate, false, ['LANE_NOT_ASSIGNED', '第 2 号赛道未授权给判定器触发']],
    [{ lane: 2, at: now }, host, true, ['NOT_HOST', '本机是只读镜像，不接收判定器事件']],
  ];
  for (const [report, owner, mirroring, want] of cases) {
    const got = checkGate(report, { owner, mirroring, now });
    if (Array.isArray(want)) assert.deepEqual([got.refused?.code, got.refused?.message], want, JSON.stringify(report));
    else assert.deepEqual(got, want, JSON.stringify(report));
  }
});

test('engine outcomes become answers; ignored gates explain themselves', () => {
  const split = new TimingEngine({ lanes: 4, lapCount: 1, mode: 'split-gate' });
  split.pressGate(0, 1000, 'start');
  const start = split.pressGate(0, 1100, 'start');
  assert.deepEqual(gateAnswer(start, split.snapshot(0, 1100), 'start', '赵一'),
    { ok: false, code: 'MODE_MISMATCH', message: '赵一 正在计时中，起点事件被忽略（终点事件才有效）', snapshot: gateAnswer(start, split.snapshot(0, 1100), 'start', '赵一').snapshot });
  const fin = split.pressGate(1, 1200, 'finish');
  assert.equal(gateAnswer(fin, split.snapshot(1, 1200), 'finish', 'L2').code, 'MODE_MISMATCH');
  const done = split.pressGate(0, 3000, 'finish');
  const answer = gateAnswer(done, split.snapshot(0, 3000), 'finish', '赵一');
  assert.deepEqual(answer, {
    ok: true, applied: 'finished',
    snapshot: { lane: 1, status: 'finished', laps: [2000], currentLapMs: 0, totalMs: 2000, bestLapMs: 2000, targetLapCount: 1, mode: 'split-gate' },
  });
  const late = split.pressGate(0, 4000, 'both');
  assert.deepEqual([gateAnswer(late, split.snapshot(0, 4000), 'both', '赵一').code, gateAnswer(late, split.snapshot(0, 4000), 'both', '赵一').message],
    ['LANE_FINISHED', '赵一 已完赛，本次过门被忽略']);
  split.pressGate(2, 4500, 'start');
  split.abortLane(2, 5000);
  assert.equal(gateAnswer('ignored', split.snapshot(2, 5000), 'both', 'L3').message, 'L3 已意外终止，本次过门被忽略');
  assert.equal(gateAnswer('ignored', split.snapshot(3, 5000), 'both', 'L4').code, 'IGNORED');
  assert.deepEqual(ackMessage({ requestId: 3, seq: 7 }, { ok: true, applied: 'lap' }),
    { type: 'judge-ack', requestId: 3, seq: 7, ok: true, applied: 'lap', code: '', message: '', snapshot: null });
});

test('answer cache: qualifying seqs only, 256 newest kept', () => {
  assert.equal(AnswerCache.key(5, 0), null);
  assert.equal(AnswerCache.key(5, '7'), null);
  assert.equal(AnswerCache.key(5, 7), '5:7');
  const c = new AnswerCache();
  for (let s = 1; s <= 300; s++) c.put(AnswerCache.key(1, s), { ok: true, applied: String(s) });
  assert.equal(c.map.size, 256);
  assert.equal(c.get('1:44'), undefined);
  assert.equal(c.get('1:45').applied, '45');
  c.put(null, { ok: false });
  assert.equal(c.map.size, 256);
});

test('hosted events: lap count and mode must match; status from the event', () => {
  const desk = { owner: delegate, prev: undefined, lapCount: 3, mode: 'split-gate', now: 500 };
  const mismatch = hostedRecord({ lane: 1, lapCount: 5 }, desk);
  assert.equal(mismatch.refused.message, '判定器的计时口径（split-gate / 5 圈）与主机（split-gate / 3 圈）不一致');
  assert.equal(hostedRecord({ lane: 1 }, { ...desk, owner: host }).refused.message, '第 1 号赛道未托管给判定器');
  const lap = hostedRecord({ lane: 1, kind: 'lap', seq: 2, laps: [1000], totalMs: 1000, currentLapMs: 0 }, desk).record;
  assert.deepEqual(lap, { lane: 1, seq: 2, status: 'waiting', laps: [1000], currentLapMs: 0, totalMs: 1000, bestLapMs: null, lapCount: 3, mode: 'split-gate', receivedAt: 500 });
  // Without lapCount the previous record's is used; it differing from the desk's refuses.
  assert.equal(hostedRecord({ lane: 1 }, { ...desk, prev: { ...lap, lapCount: 4 } }).refused.code, 'MODE_MISMATCH');
  const table = [
    [{ status: 'finished', kind: 'lap' }, undefined, 'finished'],
    [{ kind: 'started' }, undefined, 'running'],
    [{ kind: 'lap-start' }, undefined, 'running'],
    [{ kind: 'lap', mode: 'same-gate' }, undefined, 'running'],
    [{ kind: 'lap' }, { status: 'running', mode: 'split-gate' }, 'waiting'],
    [{ kind: 'aborted' }, undefined, 'aborted'],
    [{ kind: 'other' }, { status: 'waiting' }, 'waiting'],
    [{ kind: 'other' }, undefined, 'running'],
  ];
  for (const [ev, prev, want] of table) assert.equal(hostedStatus(ev, prev), want, JSON.stringify(ev));
});

test('timing reports keep delegated lanes and tell which changed status', () => {
  const owners = new Map([[0, delegate], [1, host]]);
  const prev = new Map([[0, { status: 'running' }]]);
  const desk = { laneCount: 4, owner: (i) => owners.get(i), prev: (i) => prev.get(i), now: 9 };
  const out = timingRecords([{ lane: 1, status: 'running' }, { lane: 2, status: 'running' }, { lane: 5 }, { lane: 1.5 }, null], desk);
  assert.deepEqual(out, [{ index: 0, record: { lane: 1, status: 'running', receivedAt: 9 }, changed: false }]);
  assert.equal(timingRecords([{ lane: 1, status: 'finished' }], desk)[0].changed, true);
});

test('dialog texts: owners, summary, detail line, menu item', () => {
  const list = [
    { clientId: 1, name: 'A', ready: true, cap: 2, timingCapable: true, engine: 'vantlap/1', version: '', address: '10.0.0.9', lanes: [{ lane: 3, timing: 'delegate' }] },
    { clientId: 2, name: 'B', ready: true, cap: 4, timingCapable: true, engine: 'cam/2', version: '2', address: '', lanes: [{ lane: 1, timing: 'host' }, { lane: 2, timing: 'host' }, { lane: 4, timing: 'host' }] },
    { clientId: 3, name: 'C', ready: false, cap: 0, timingCapable: false, engine: '', lanes: [] },
  ];
  assert.deepEqual([...ownersOf(list)].sort(), [[0, { clientId: 2, name: 'B', timing: 'host' }], [1, { clientId: 2, name: 'B', timing: 'host' }],
    [2, { clientId: 1, name: 'A', timing: 'delegate' }], [3, { clientId: 2, name: 'B', timing: 'host' }]]);
  assert.deepEqual(summary(list), { text: '已授权 4/4 条赛道：1 号道、2 号道、3 号道、4 号道（已满，新的判定器连接会被拒绝）', full: true });
  assert.deepEqual(summary([]), { text: '尚未授权任何赛道', full: false });
  assert.equal(detailLine(list[0]), '最多 2 条 · 可托管计时（托管 / 主机计时可切换） · v— · 10.0.0.9');
  assert.equal(detailLine(list[1]), '最多 4 条 · 仅触发过门（主机计时） · v2');
  assert.equal(detailLine(list[2]), '握手中…');
  assert.deepEqual(menuItem(2, false), { badge: 2, disabled: false, title: '2 台判定器在线，可授权赛道与计时归属' });
  assert.equal(menuItem(0, false).title, '接入判定器，按赛道授权后由外接判定器触发、接管计时');
  assert.deepEqual(menuItem(3, true), { badge: 0, disabled: true, title: '本机是只读镜像，不能接入判定器' });
});

test('lane buttons and the grant cycle', () => {
  const capable = { clientId: 1, name: 'A', ready: true, cap: 1, timingCapable: true, engine: 'vantlap/1', lanes: [] };
  const plain = { ...capable, name: 'P', cap: 2, timingCapable: false };
  const idle = () => true;
  let lanes = [];
  const steps = [];
  for (let i = 0; i < 3; i++) {
    lanes = cycleLane(capable, lanes, 2, idle).lanes;
    steps.push(lanes.map((g) => g.timing).join() || 'off');
  }
  assert.deepEqual(steps, ['delegate', 'host', 'off']);
  assert.deepEqual(cycleLane(plain, [], 3, idle).lanes, [{ lane: 3, timing: 'host' }]);
  assert.deepEqual(cycleLane(plain, [{ lane: 3, timing: 'host' }], 3, () => false).lanes, []);
  assert.deepEqual(cycleLane(plain, [{ lane: 3, timing: 'host' }], 1, idle).lanes, [{ lane: 1, timing: 'host' }, { lane: 3, timing: 'host' }]);
  assert.deepEqual(cycleLane(capable, [{ lane: 2, timing: 'delegate' }], 3, idle), { notice: 'A 最多接管 1 条赛道' });
  assert.deepEqual(cycleLane(capable, [], 2, () => false), { notice: '第 2 号赛道正在比赛中，先在「管理 → 重置该赛道」清空后再交给判定器' });

  const occupied = new Set([1, 2]);
  const shown = [{ lane: 2, timing: 'delegate' }];
  assert.deepEqual(laneButton(capable, shown, 2, occupied), { label: '2·托', active: true, timing: 'delegate', disabled: false, title: '2 号道：托管计时（判定器计时，主机只显示与落库）· 再点改为主机计时' });
  assert.equal(laneButton(capable, [{ lane: 2, timing: 'host' }], 2, occupied).label, '2·触');
  assert.deepEqual([laneButton(capable, shown, 1, occupied).disabled, laneButton(capable, shown, 1, occupied).title], [true, '1 号道已被其它终端占用']);
  assert.equal(laneButton(capable, shown, 3, occupied).title, '点亮 3 号道：默认托管计时，再点可改为主机计时');
  assert.equal(laneButton(plain, [], 3, occupied).title, '点亮 3 号道：交给 P 触发过门（主机计时）');
});

test('threshold field values', () => {
  for (const [text, want] of [['1.7', 1], ['', 0], ['-2', 0], ['0.55', 0.55], ['abc', 0.6]]) assert.equal(thresholdOf(text), want, text);
});
