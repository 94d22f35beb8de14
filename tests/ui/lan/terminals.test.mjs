// The desk's LAN module: reference result rules, the client list that never
// goes back, the race state, and the shared connection against a scripted shell.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { addResult, removeLane, resultsOfLane, KEEP_PER_LANE } from '../../../ui/lan/reference-results.js';
import { FreshList } from '../../../ui/lan/client-list.js';
import { raceState } from '../../../ui/lan/race-state.js';

const rec = (clientId, lane, totalMs) => ({ clientId, lane, laps: [totalMs], name: `T${clientId}`, receivedAt: totalMs, totalMs });

test('reference results: replace by terminal and lane, at most 12 per lane, clear per lane', () => {
  const list = [];
  addResult(list, rec(1, 2, 100));
  addResult(list, rec(1, 3, 110));
  addResult(list, rec(2, 2, 120));
  addResult(list, rec(1, 2, 130));  // same terminal and lane: replaces, moves to the end
  assert.deepEqual(list.map((r) => [r.clientId, r.lane, r.totalMs]), [[1, 3, 110], [2, 2, 120], [1, 2, 130]]);
  assert.deepEqual(resultsOfLane(list, 2).map((r) => r.totalMs), [130, 120], 'newest first');

  for (let id = 10; id < 10 + KEEP_PER_LANE + 1; id++) addResult(list, rec(id, 2, id));
  const lane2 = resultsOfLane(list, 2);
  assert.equal(lane2.length, KEEP_PER_LANE);
  assert.equal(lane2.at(-1).clientId, 11, 'the oldest of lane 2 went first');
  assert.equal(resultsOfLane(list, 3).length, 1, 'other lanes keep theirs');

  assert.equal(removeLane(list, 2), KEEP_PER_LANE);
  assert.equal(removeLane(list, 2), 0);
  assert.deepEqual(list.map((r) => r.lane), [3]);
});

test('client list: events always apply, an answer only when no event came since its request', () => {
  const l = new FreshList();
  const early = l.asking();
  l.event([{ clientId: 2 }]);
  assert.equal(l.answer(early, [{ clientId: 1 }]), false);
  assert.deepEqual(l.items, [{ clientId: 2 }]);
  const fresh = l.asking();
  assert.equal(l.answer(fresh, [{ clientId: 3 }]), true);
  assert.deepEqual(l.items, [{ clientId: 3 }]);
  l.event('garbage');
  assert.deepEqual(l.items, []);
});

test('race state: names, pilots, context, lanes with 1-based index and target', () => {
  const view = (status, lapCount) => ({ index: 0, status, laps: [1000], currentLapMs: 5, totalMs: 1005, bestLapMs: 1000, lapCount, mode: 'same-gate' });
  const s = raceState({
    serverNow: 1700000000000,
    broadcast: { active: false, hostName: 'DESK', raceName: '周赛' },
    laneNames: ['A', 'B', 'C', 'D'],
    bindings: [{ pilotName: '小明', bibNo: 7 }, null, { pilotName: '小红', bibNo: null }, null],
    context: { text: '  春季赛 · 公开组 · 第 1 轮 第 2 组 ', official: true },
    views: [view('running', 3), view('idle', 3), view('finished', 5), view('aborted', 3)],
  });
  assert.deepEqual([s.laneCount, s.hostName, s.raceName, s.eventText, s.official], [4, '', '', '春季赛 · 公开组 · 第 1 轮 第 2 组', true]);
  assert.deepEqual(s.lanePilots, ['小明', '', '小红', '']);
  assert.deepEqual(s.laneBibs, ['7', '', '', '']);
  assert.deepEqual(s.lanes[2], { index: 3, status: 'finished', laps: [1000], currentLapMs: 5, totalMs: 1005, bestLapMs: 1000, targetLapCount: 5, mode: 'same-gate', position: 2 });
  assert.deepEqual(s.lanes.map((l) => l.position), [1, null, 2, 3], 'positions of the heat: idle lanes have none, DNF last');
  const on = raceState({ serverNow: 1, broadcast: { active: true, hostName: 'DESK', raceName: '周赛' }, laneNames: [], bindings: [], context: { text: '', official: false }, views: [] });
  assert.deepEqual([on.hostName, on.raceName, on.lanes], ['DESK', '周赛', []]);
});

test('connection: one shared attempt, subscriptions once, failure retried, answers never overtake events', async () => {
  const listeners = new Map();
  const calls = [];
  let infoFails = true;
  let clientsGate = null;
  globalThis.__vantlapShell = {
    async call(kind, name, args) {
      calls.push(name);
      if (name === 'lan_info') {
        if (infoFails) throw new Error('缺少局域网服务');
        return { port: 8765, addresses: ['192.168.1.5', '10.0.0.2'] };
      }
      if (name === 'lan_clients') {
        if (clientsGate) await clientsGate;
        return [{ clientId: 1, lane: 2, name: 'old', authorized: false, master: false }];
      }
      if (name === 'lan_read_results') return [rec(4, 2, 500), { lane: 'x', laps: [] }, rec(5, 1, 600)];
      if (name === 'lan_qr') return '<?XML version="1.0"?>\n  <svg>qr</svg>';
      return [];
    },
    listen(name, handler) {
      listeners.set(name, [...(listeners.get(name) ?? []), handler]);
      return () => {};
    },
  };
  const warnings = [];
  const realWarn = console.warn;
  console.warn = (...a) => warnings.push(a.join(' '));
  try {
    const lan = await import('../../../ui/lan/terminals.js');
    let changes = 0;
    const presses = [];
    assert.equal(await lan.connect({ onPress: (p) => presses.push(p), onChange: () => changes++ }), false);
    assert.equal(lan.joinUrl(2), null);
    assert.ok(warnings.some((w) => w.includes('[局域网] 终端服务未启动:')));

    infoFails = false;
    let release;
    clientsGate = new Promise((r) => { release = r; });
    const a = lan.connect();
    const b = lan.connect();
    assert.equal(a, b, 'overlapping callers share one attempt');
    await new Promise((r) => setTimeout(r, 0));
    // An event arrives while the first answer is still on its way: the answer is older.
    for (const h of listeners.get('lan://clients')) h([{ clientId: 9, lane: 2, name: 'new', authorized: true, master: false }]);
    release();
    assert.equal(await a, true);
    assert.deepEqual(lan.terminalsOfLane(2).map((c) => c.name), ['new']);
    assert.equal(lan.joinUrl(3), 'http://192.168.1.5:8765/t/3');
    assert.deepEqual(lan.otherAddresses(), ['10.0.0.2:8765']);
    assert.deepEqual(lan.resultsOf(2).map((r) => r.clientId), [4]);

    clientsGate = null;
    assert.equal(await lan.connect(), true);
    assert.equal(calls.filter((c) => c === 'lan_read_results').length, 1, 'stored results are read once per run');
    for (const name of ['lan://clients', 'lan://press', 'lan://result', 'lan://closed']) assert.equal(listeners.get(name).length, 1, name);

    listeners.get('lan://press')[0]({ clientId: 9, kind: 'gate', lane: 2, name: 'new' });
    assert.deepEqual(presses, [{ clientId: 9, kind: 'gate', lane: 2, name: 'new' }]);
    const before = changes;
    listeners.get('lan://result')[0](rec(9, 2, 700));
    assert.equal(changes, before + 1);
    assert.deepEqual(lan.resultsOf(2).map((r) => r.clientId), [9, 4]);
    lan.clearResults(2);
    assert.deepEqual(lan.resultsOf(2), []);
    assert.ok(calls.includes('lan_clear_results'));

    assert.equal(await lan.qrPicture('http://x/t/1'), '<svg>qr</svg>');
    await lan.qrPicture('http://x/t/1');
    assert.equal(calls.filter((c) => c === 'lan_qr').length, 1, 'QR pictures are cached per text');
  } finally {
    console.warn = realWarn;
    delete globalThis.__vantlapShell;
  }
});
