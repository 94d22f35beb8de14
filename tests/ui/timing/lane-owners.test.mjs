// Who times a lane: the judge records a malformed report leaves behind, and
// what hears of the mirror starting and ending.
import { test, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import { TimingEngine } from '../../../ui/timing/engine.js';
import { desk, laneView, statusText, hostedView } from '../../../ui/timing/state.js';
import {
  clearOwnersForTests, setJudgeOwners, storeHostedTiming, hostedTiming, reportedMembers, setMirror, setMirrorLook,
  onOwnersChanged, isMirroring, setPcLanes, judgeOwnedLanes,
} from '../../../ui/timing/lane-owners.js';
import { hostedRecord, menuItem } from '../../../ui/lan/judges-rules.js';

let now = 0;
beforeEach(() => {
  now = 0;
  desk.engine = new TimingEngine({ lapCount: 3, now: () => now });
  desk.now = () => now;
  clearOwnersForTests();
  setJudgeOwners(new Map([[0, { clientId: 'j', name: 'J', timing: 'delegate' }]]));
});

/** A hosted lap event as judges-desk hands it on: its members checked first. */
const hostedEvent = (ev) => hostedRecord(reportedMembers(ev), {
  owner: desk.judgeLanes.get(0), prev: hostedTiming(0), lapCount: desk.engine.lapCount, mode: desk.engine.mode, now,
});

test('a malformed timing report neither garbles the lane nor wedges it', () => {
  storeHostedTiming(0, { lane: 1, status: 'running', lapCount: 'many', mode: 'weird', laps: ['x', -5, null, 1e308] }, 0);
  const v = laneView(0);
  assert.equal(statusText(v), '第 1/3 圈');
  assert.deepEqual([v.lapCount, v.mode, v.laps, v.currentLapMs, v.totalMs, v.bestLapMs], [3, 'same-gate', [], 0, 0, null]);

  // The next lap event of that judge is taken, not refused as MODE_MISMATCH.
  now = 1500;
  const decided = hostedEvent({ lane: 1, seq: 1, kind: 'lap', laps: [1400], currentLapMs: 100, totalMs: 1500 });
  assert.ok('record' in decided, JSON.stringify(decided));
  storeHostedTiming(0, decided.record, now);
  assert.equal(statusText(laneView(0)), '第 2/3 圈');
});

test('a hosted event with members of the wrong shape is taken with the desk\'s lap count and mode', () => {
  const decided = hostedEvent({ lane: 1, seq: 2, kind: 'started', lapCount: 'many', mode: 'weird', laps: 'x', totalMs: 'soon', bestLapMs: -1 });
  assert.ok('record' in decided, JSON.stringify(decided));
  const { record } = storeHostedTiming(0, decided.record, now);
  assert.deepEqual([record.status, record.lapCount, record.mode, record.laps, record.totalMs, record.bestLapMs], ['running', 3, 'same-gate', [], 0, null]);
  // A real disagreement is still refused.
  assert.equal(/** @type {any} */ (hostedEvent({ lane: 1, seq: 3, kind: 'lap', lapCount: 5 })).refused.code, 'MODE_MISMATCH');
});

test('each member of a report of the wrong shape counts as missing; good ones stay as sent', () => {
  const cases = [
    ['status', 'weird', undefined], ['status', 'finished', 'finished'],
    ['lapCount', 'many', undefined], ['lapCount', 0, undefined], ['lapCount', 31, undefined], ['lapCount', 2.5, undefined], ['lapCount', 5, 5],
    ['mode', 'weird', undefined], ['mode', 'split-gate', 'split-gate'],
    ['currentLapMs', NaN, undefined], ['currentLapMs', -1, undefined], ['currentLapMs', 1e308, undefined], ['currentLapMs', 250, 250],
    ['totalMs', '900', undefined], ['totalMs', 900, 900],
    ['bestLapMs', Infinity, null], ['bestLapMs', 800, 800],
    ['laps', 'x', undefined], ['laps', ['x', -5, null, 1e308, 1234], [1234]],
  ];
  for (const [key, sent, kept] of cases) assert.deepEqual(reportedMembers({ [key]: sent })[key], kept, `${key} = ${String(sent)}`);
  assert.equal(reportedMembers({ seq: 7, extra: 'kept' }).extra, 'kept');
});

test('a bad member falls back on the lane\'s previous record before the engine', () => {
  desk.engine.setMode('split-gate');
  storeHostedTiming(0, { lane: 1, status: 'waiting', lapCount: 3, mode: 'split-gate', laps: [1000] }, 0);
  const { record, changed } = storeHostedTiming(0, { lane: 1, status: 'weird', lapCount: 'many', mode: null, laps: [1000, 1100] }, 10);
  assert.deepEqual([record.status, record.lapCount, record.mode, changed], ['waiting', 3, 'split-gate', false]);
  assert.equal(hostedView(record, 10).laps.length, 2);
});

test('records of lanes that lose their delegate owner go with the owner; handed lanes redraw only on a change', () => {
  const heard = [];
  onOwnersChanged((what) => heard.push(what));
  storeHostedTiming(0, { lane: 1, status: 'running' }, 0);
  setJudgeOwners(new Map([[0, { clientId: 'j', name: 'J', timing: 'host' }]]));
  assert.equal(hostedTiming(0), undefined);
  assert.deepEqual(judgeOwnedLanes(), [0]);
  assert.equal(setPcLanes(new Map([[2, 'B']])), true);
  assert.equal(setPcLanes(new Map([[2, 'B']])), false);
  assert.deepEqual(heard, ['judges', 'pc']);
});

test('the judges menu item hears of the mirror starting and ending', () => {
  const heard = [];
  onOwnersChanged((what) => { if (what === 'mirror') heard.push(menuItem(0, isMirroring())); });
  setMirrorLook(true);
  const view = /** @type {any} */ ({ hostName: 'A', lapCount: 3, mode: 'same-gate', handedLanes: [], laneView: () => null, laneInfo: () => ({}) });
  setMirror(view);
  setMirror(view); // every state push sets it again: only the start is news
  setMirror(null, false);
  assert.deepEqual(heard, [
    { badge: 0, disabled: true, title: '本机是只读镜像，不能接入判定器' },
    { badge: 0, disabled: false, title: '接入判定器，按赛道授权后由外接判定器触发、接管计时' },
  ]);
  assert.equal(desk.mirrorLook, false);
});

test('a timed heat: the desk ends a judge-timed lane at its lap past the limit and keeps it there', async (t) => {
  const cases = [
    // [what, reports (laps, status) in order, shown status, laps kept, total]
    ['laps inside the limit fly on', [[[40000, 40000], 'running']], 'running', [40000, 40000], null],
    ['the lap past the limit is the last; the judge\'s laps beyond it are dropped', [[[40000, 40000, 41000, 30000], 'running']], 'finished', [40000, 40000, 41000], 121000],
    ['later reports, a stop included, change nothing', [[[40000, 40000, 40000], 'running'], [[40000, 40000, 40000, 9000], 'running'], [[40000, 40000, 40000, 9000], 'aborted']],
      'finished', [40000, 40000, 40000], 120000],
    ['stopped before the limit: a stop with its laps', [[[50000], 'aborted']], 'aborted', [50000], null],
  ];
  for (const [name, reports, status, laps, total] of cases) {
    await t.test(name, () => {
      desk.engine = new TimingEngine({ lapCount: 30, timeLimitMs: 120000, now: () => now });
      clearOwnersForTests();
      setJudgeOwners(new Map([[0, { clientId: 'j', name: 'J', timing: 'delegate' }]]));
      for (const [l, s] of reports) storeHostedTiming(0, { lane: 1, status: s, lapCount: 30, mode: 'same-gate', laps: l, totalMs: l.reduce((a, b) => a + b, 0) }, now);
      const v = laneView(0);
      assert.deepEqual([v.status, v.laps, v.timeLimitMs], [status, laps, 120000]);
      if (total !== null) assert.equal(v.totalMs, total);
      if (status === 'running') assert.equal(statusText(v), '第 3 圈');
    });
  }
  // Without a limit the judge's report is shown as it came.
  desk.engine = new TimingEngine({ lapCount: 30, now: () => now });
  clearOwnersForTests();
  setJudgeOwners(new Map([[0, { clientId: 'j', name: 'J', timing: 'delegate' }]]));
  storeHostedTiming(0, { lane: 1, status: 'running', lapCount: 30, mode: 'same-gate', laps: [90000, 90000] }, now);
  assert.deepEqual([laneView(0).status, laneView(0).laps.length, 'timeLimitMs' in laneView(0)], ['running', 2, false]);
});
