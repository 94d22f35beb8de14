// PC terminal rows and lane-button rules; the announcement's texts and the
// discovery dialog's rows.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  viewerRows, viewersMenuEntry, laneButtons, clickLane, handedLaneNames, handOverError,
} from '../../../ui/interconnect/viewers-rules.js';
import {
  statusOf, menuLabel, ownDisplayName, selfLine, broadcastView, savedNotice, discoverTexts, hostRow,
} from '../../../ui/interconnect/broadcast-rules.js';

const viewers = [
  { clientId: 4, lane: 1, name: 'PC2', lanes: [1, 3] },
  { clientId: 7, lane: 1, name: '计时主机', lanes: [] },
];

test('PC terminal rows, menu entry and the lanes they hold', () => {
  const rows = viewerRows(viewers, false);
  assert.deepEqual(rows.map((r) => r.detail), ['PC 终端 · 接管 1 号道 / 3 号道', 'PC 终端 · 只读镜像（同步全部赛道）']);
  assert.deepEqual(viewerRows(viewers, true), [], 'nobody while this desk mirrors');
  assert.deepEqual(viewerRows('x', false), []);
  assert.deepEqual([...handedLaneNames(rows)], [[0, 'PC2'], [2, 'PC2']]);
  assert.deepEqual(viewersMenuEntry(2, false), { count: 2, empty: false, disabled: false, title: '2 台 PC 终端已连接，可查看并下放赛道主控' });
  assert.equal(viewersMenuEntry(0, false).title, '暂无 PC 终端连入');
  assert.deepEqual(viewersMenuEntry(0, true), { count: 0, empty: true, disabled: true, title: 'PC 终端没有已连接终端' });
});

test('lane buttons: held, judge-held and free', () => {
  const [row] = viewerRows(viewers, false);
  const judge = new Set([1, 2]);
  assert.deepEqual(laneButtons(row, [1, 3], judge).map((b) => [b.n, b.active, b.disabled, b.title]), [
    [1, true, false, '收回 1 号赛道的主控权'],
    [2, false, true, '第 2 号赛道已授权给视觉判定器，PC 终端只能只读'],
    [3, true, false, '收回 3 号赛道的主控权'],
    [4, false, false, '把 4 号赛道的计时主控下放给 PC2'],
  ]);
});

test('a click on a lane button: the next lanes or the refusal', () => {
  const none = new Set();
  const cases = [
    [[], 3, none, { next: [3] }],
    [[3], 1, none, { next: [1, 3] }],
    [[1, 3], 3, none, { next: [1] }],
    [[1, 3], 2, none, { hint: '每台 PC 终端最多接管 2 条赛道；要换赛道请先取消已授权的。' }],
    [[], 2, new Set([2]), { hint: '第 2 号赛道已授权给视觉判定器，PC 终端只能只读，不能再下放主控。' }],
    [[2], 2, new Set([2]), { next: [] }],
  ];
  for (const [current, n, judge, want] of cases) assert.deepEqual(clickLane(current, n, judge), want, `${current} + ${n}`);
  assert.equal(handOverError(new Error('该终端已断开')), '该终端已断开');
  assert.equal(handOverError('每台 PC 终端最多接管 2 条赛道'), '每台 PC 终端最多接管 2 条赛道');
  assert.equal(handOverError({}), '下放赛道主控失败');
});

const active = statusOf({ active: true, hostName: '一号场', raceName: '周赛', servicePort: 8765, discoveryPort: 8755, addresses: ['192.168.1.20', '10.0.0.5'] });
const idle = statusOf({ active: false, hostName: 'desk-a', raceName: '', servicePort: 8765, discoveryPort: null, addresses: [] });

test('announcement texts: menu label, own display name, broadcast dialog', () => {
  assert.deepEqual(menuLabel(active), { text: '广播中：一号场', live: true });
  assert.deepEqual(menuLabel(idle), { text: '未开启广播', live: false });
  assert.deepEqual(menuLabel(null), { text: '未开启广播', live: false });
  assert.equal(ownDisplayName('  二号机 ', idle), '二号机');
  assert.equal(ownDisplayName('', idle), 'desk-a');
  assert.equal(ownDisplayName(null, null), '');
  assert.equal(selfLine(''), '本机名称：默认（本机计算机名）');
  assert.equal(selfLine('二号机'), '本机名称：二号机');

  const on = broadcastView(active, false);
  assert.deepEqual([on.state, on.toggle, on.saveDisabled, on.fieldsDisabled, on.ports],
    ['广播中：一号场 · 周赛', '停止广播', true, true, '服务端口 8765 · 发现端口 8755 · 192.168.1.20 / 10.0.0.5']);
  const off = broadcastView(idle, false);
  assert.deepEqual([off.state, off.toggle, off.toggleDisabled, off.ports], ['当前未开启广播。', '开启广播', false, '未获取到局域网地址']);
  const mirror = broadcastView({ ...idle, addresses: ['10.0.0.5'] }, true);
  assert.deepEqual([mirror.toggle, mirror.toggleDisabled, mirror.ports], ['仅比赛主机可广播', true, '本机地址：10.0.0.5']);
  assert.equal(savedNotice('', ''), '已保存互联信息：计算机名（未开启广播）');
  assert.equal(savedNotice('二号机', '周赛'), '已保存互联信息：二号机 · 周赛（未开启广播）');
  assert.deepEqual(statusOf('garbage'), { active: false, hostName: '', raceName: '', servicePort: 0, discoveryPort: null, addresses: [] });
});

test('discovery dialog: hint, count and rows by mirror state', () => {
  const h = { id: 'a-8765', hostName: '一号场', raceName: '', servicePort: 8765, address: '10.66.0.1' };
  assert.deepEqual(discoverTexts({ found: 0, mirroring: false, handed: [] }).count, '未发现主机');
  assert.match(discoverTexts({ found: 0, mirroring: false, handed: [] }).hint, /^没有发现主机/);
  assert.deepEqual(discoverTexts({ found: 2, mirroring: false, handed: [] }).count, '发现 2 台主机');
  assert.equal(discoverTexts({ found: 1, mirroring: true, handed: [1, 3] }).hint, '本机已接管 1、3 号道主控（同时镜像主机画面），断开后才能连接另一台主机。');
  assert.equal(discoverTexts({ found: 1, mirroring: true, handed: [] }).hint, '本机已处于只读镜像模式，断开后才能连接另一台主机。');
  assert.deepEqual(hostRow(h, { mirroring: false, handed: [] }), { name: '一号场', race: '（未命名比赛）', address: '10.66.0.1:8765', button: '连接', disabled: false });
  assert.deepEqual([hostRow(h, { mirroring: true, handed: [1, 3] }).button, hostRow(h, { mirroring: true, handed: [] }).button], ['主控中 ① ③', '只读模式中']);
});
