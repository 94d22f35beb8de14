import { test, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import { TimingEngine } from '../../../ui/timing/engine.js';
import {
  desk, raceStateLine, lapRows, statusText, gateLabel, laneTitle, subLine, laneTooltip, laneView, raceStarted,
  startControl, lapControl, hints, piecesText,
} from '../../../ui/timing/state.js';
import { clearOwnersForTests, setJudgeOwners, setPcLanes, storeHostedTiming } from '../../../ui/timing/lane-owners.js';

const snap = (status, laps, extra = {}) => ({
  index: 0, status, laps, currentLapMs: 0, totalMs: laps.reduce((a, b) => a + b, 0),
  bestLapMs: laps.length ? Math.min(...laps) : null, lapCount: 3, mode: 'same-gate', ...extra,
});

let now = 0;
beforeEach(() => {
  now = 0;
  desk.engine = new TimingEngine({ now: () => now });
  desk.now = () => now;
  desk.laneNames = ['赛道 1', '赛道 2', '赛道 3', '赛道 4'];
  desk.laneKeys = ['1', '2', '3', '4'];
  clearOwnersForTests();
  desk.startSignal = false;
  desk.session = () => ({ eventGuid: null, categoryGuid: null, heatGuid: null });
  desk.bindings = () => [null, null, null, null];
  desk.countdown = () => ({ enabled: false, seconds: 3 });
});

test('race state line', () => {
  const s = (...statuses) => statuses.map((st) => snap(st, []));
  const table = [
    [s('idle', 'idle', 'idle', 'idle'), '待发车', []],
    [s('running', 'idle', 'idle', 'idle'), '比赛中 · 1 赛道在跑', ['running']],
    [s('running', 'waiting', 'running', 'finished'), '比赛中 · 2 在跑 / 1 待起点', ['running']],
    [s('waiting', 'finished', 'idle', 'idle'), '等待下一圈 · 1 赛道', []],
    [s('finished', 'finished', 'idle', 'idle'), '已完赛 · 2 赛道', ['done']],
    [s('aborted', 'idle', 'idle', 'idle'), '意外终止 · 1 赛道', ['done', 'aborted']],
    [s('aborted', 'finished', 'finished', 'idle'), '已完赛 2 · 终止 1', ['done', 'aborted']],
  ];
  for (const [views, text, marks] of table) assert.deepEqual(raceStateLine(views), { text, marks }, text);
});

test('lap rows: best mark only from two laps, first of equal bests, current and DNF rows', () => {
  const rows = (v) => lapRows(v).map((r) => [r.time, r.delta, ['filled', 'best', 'current', 'dnf'].filter((k) => r[k]).join(',')]);
  assert.deepEqual(rows(snap('running', [30000], { currentLapMs: 1500 })), [
    ['0:30.000', '★ 最快', 'filled'],
    ['0:01.500', '计时中', 'current'],
    ['--:--.---', '', ''],
  ]);
  assert.deepEqual(rows(snap('finished', [10000, 9150, 9150])), [
    ['0:10.000', '+0.850', 'filled'],
    ['0:09.150', '★ 最快', 'filled,best'],
    ['0:09.150', '+0.000', 'filled'],
  ]);
  assert.deepEqual(rows(snap('aborted', [61234.9])), [
    ['1:01.234', '★ 最快', 'filled'],
    ['--:--.---', 'DNF', 'dnf'],
    ['--:--.---', '', ''],
  ]);
});

test('status texts and gate labels', () => {
  assert.equal(statusText(snap('running', [1, 2])), '第 3/3 圈');
  assert.equal(statusText(snap('waiting', [1])), '等待过起点');
  assert.equal(statusText(snap('idle', [])), '待发车');
  assert.equal(gateLabel(0, snap('running', [], { mode: 'split-gate' })), '终点 · 1（结束本圈）');
  assert.equal(gateLabel(0, snap('waiting', [1], { mode: 'split-gate' })), '起点 · 1（开始一圈）');
  desk.laneKeys = [' ', 'f', '3', '4'];
  assert.equal(gateLabel(0, snap('idle', [])), '过门 · Space');
  assert.equal(gateLabel(1, snap('finished', [1, 2, 3])), '已完赛');
  assert.equal(gateLabel(1, snap('aborted', [])), '已终止');
});

test('titles, sub lines and tooltips by owner and mode', () => {
  assert.equal(subLine(0), '练习模式 · 不记成绩');
  assert.equal(laneTooltip(0), '赛道 1：按 1 或点下方按钮过门');
  setJudgeOwners(new Map([[1, { clientId: 'j', name: 'RSSI-A', timing: 'host' }]]));
  assert.equal(subLine(1), '练习模式 · 不记成绩 · 判定器触发（RSSI-A）');
  assert.equal(laneTooltip(1), '赛道 2：由判定器「RSSI-A」触发过门，本机不能按过门键');
  setPcLanes(new Map([[2, '二号机']]));
  assert.equal(subLine(2), '练习模式 · 不记成绩 · PC 主控（二号机）');
  assert.equal(laneTooltip(2), '赛道 3：已由 PC 终端「二号机」接管，本机只能发车 / 重置');

  // Official mode with a bound pilot: the pilot's name is the title.
  desk.session = () => ({ eventGuid: 'e', categoryGuid: 'c', heatGuid: null });
  desk.bindings = () => [{ pilotGuid: 'p', pilotName: '李飞', teamName: '蓝队', bibNo: '07', categoryEntryId: null }, null, null, null];
  assert.equal(laneTitle(0), '李飞');
  assert.equal(subLine(0), '赛道 1 · #07 · 蓝队');
  assert.equal(subLine(3), '点击绑定选手');
  assert.equal(laneTitle(3), '赛道 4');
});

test('a lane timed by a judge shows the judge record, advanced while running', () => {
  setJudgeOwners(new Map([[0, { clientId: 'j', name: 'J', timing: 'delegate' }]]));
  storeHostedTiming(0, { lane: 1, status: 'running', laps: [1000], currentLapMs: 200, totalMs: 1200, bestLapMs: 1000, lapCount: 3, mode: 'same-gate' }, 0);
  now = 300;
  const v = laneView(0);
  assert.deepEqual([v.index, v.status, v.currentLapMs, v.totalMs], [0, 'running', 500, 1500]);
  assert.equal(raceStarted(), true, 'a judge-timed lane that is not idle starts the race');
});

test('start and lap controls follow judges, countdown and official mode', () => {
  assert.deepEqual(startControl(), { disabled: false, title: '所有赛道共用一个起点时刻（Enter）', menuTitle: '所有赛道共用一个起点时刻' });
  setJudgeOwners(new Map([[1, { clientId: 'j', name: 'J', timing: 'host' }]]));
  assert.equal(startControl().disabled, true);
  desk.countdown = () => ({ enabled: true, seconds: 5 });
  assert.equal(startControl().disabled, false);
  assert.equal(piecesText(hints().trigger), '判定器已接管 2 号道，Enter 倒计时发令，计时仍由过门事件触发；其余赛道按 1 2 3 4 过门计时 · 最短圈时 3 秒');

  desk.engine = new TimingEngine({ lapCount: 1, now: () => now });
  assert.deepEqual([lapControl().minusDisabled, lapControl().plusDisabled], [true, false]);
  desk.session = () => ({ eventGuid: 'e', categoryGuid: 'c', heatGuid: null });
  assert.equal(lapControl().title, '正式比赛：圈数由赛项设置决定，请到「赛项管理」修改');
  assert.equal(lapControl().plusDisabled, true);
});

test('the same-gate foot hint: the first pass starts the clock, unless all lanes started together', () => {
  desk.engine = new TimingEngine({ lapCount: 3, mode: 'same-gate', now: () => now });
  const foot = () => piecesText(hints().foot);
  assert.equal(foot(), '第 1 次过门开始计时，此后每次过门记一圈；圈数到达即完赛');
  desk.engine.pressGate(0, 100);
  assert.equal(foot(), '第 1 次过门开始计时，此后每次过门记一圈；圈数到达即完赛', 'one lane started by its own pass');
  desk.engine.resetAll();
  desk.engine.startAll(200);
  assert.equal(foot(), '已同时开始：每次过门记一圈；圈数到达即完赛');
  desk.engine.resetAll();
  assert.equal(foot(), '第 1 次过门开始计时，此后每次过门记一圈；圈数到达即完赛');
});
