// Marshaling corrections on a run's draft: laps, total, best lap and status
// after each correction, and the corrections refused with their reasons.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { draftOf, draftResult, applyEdit, parseLapTime, describeEdit, MarshalRefusal } from '../../../ui/race/marshal-rules.js';
import { laneResult } from '../../../ui/race/run-result.js';

// Runs as stored: a finished 3-lap run, and one stopped 4 s after its second lap.
const FINISHED = { status: 'finished', totalMs: 90000, targetLapCount: 3, laps: [30000, 418, 59582] };
const STOPPED = { status: 'dnf', totalMs: 64000, targetLapCount: 3, laps: [30000, 30000] };
const DSQ = { status: 'dsq', totalMs: 60000, targetLapCount: 3, laps: [30000, 30000] };
const NO_LAPS = { status: 'dns', totalMs: null, targetLapCount: 3, laps: [] };

const draft = (run) => draftOf(run, run.laps);

test('each correction gives the laps, total, best lap and status a settled run would have', () => {
  const cases = [
    // [what, run, edits, laps, total, best, status]
    ['double trigger deleted: its time joins the next lap', FINISHED, [{ kind: 'delete', lap: 1 }], [30000, 60000], 90000, 30000, 'dnf'],
    ['the last lap deleted: the run still ended when it did', FINISHED, [{ kind: 'delete', lap: 2 }], [30000, 418], 90000, 418, 'dnf'],
    ['the only lap deleted', { ...STOPPED, laps: [30000], totalMs: 31000 }, [{ kind: 'delete', lap: 0 }], [], 31000, null, 'dnf'],
    ['delete then add the missed last lap: finished, total is the laps', FINISHED,
      [{ kind: 'delete', lap: 1 }, { kind: 'add', at: 2, lapMs: 29000 }], [30000, 60000, 29000], 119000, 29000, 'finished'],
    ['a missed pass: the long lap split in two', STOPPED, [{ kind: 'split', lap: 1, atMs: 14000 }], [30000, 14000, 16000], 60000, 14000, 'finished'],
    ['a missed lap added at the end finishes a stopped run', STOPPED, [{ kind: 'add', at: 2, lapMs: 31500 }], [30000, 30000, 31500], 91500, 30000, 'finished'],
    ['a missed lap added in front', STOPPED, [{ kind: 'add', at: 0, lapMs: 28000 }], [28000, 30000, 30000], 88000, 28000, 'finished'],
    ['a stopped run keeps its time after the last pass', STOPPED, [{ kind: 'change', lap: 0, lapMs: 29000 }], [29000, 30000], 63000, 29000, 'dnf'],
    ['a lap time changed on a finished run', FINISHED, [{ kind: 'change', lap: 1, lapMs: 30418 }], [30000, 30418, 59582], 120000, 30000, 'finished'],
    ['times are whole ms', FINISHED, [{ kind: 'change', lap: 0, lapMs: 30000.6 }], [30001, 418, 59582], 90001, 418, 'finished'],
    ['a disqualified run stays disqualified', DSQ, [{ kind: 'add', at: 2, lapMs: 30000 }], [30000, 30000, 30000], 90000, 30000, 'dsq'],
    ['a run without laps gains its laps', NO_LAPS, [{ kind: 'add', at: 0, lapMs: 30000 }], [30000], 30000, 30000, 'dnf'],
  ];
  for (const [what, run, edits, laps, total, best, status] of cases) {
    const d = edits.reduce((acc, e) => applyEdit(acc, e), draft(run));
    const r = draftResult(d);
    assert.deepEqual([r.laps, r.totalMs, r.bestLapMs, r.lapCount, r.status], [laps, total, best, laps.length, status], what);
  }
});

test('corrections that cannot be made are refused and leave the draft as it was', () => {
  const cases = [
    // [what, run, edit, message]
    ['split at 0', STOPPED, { kind: 'split', lap: 0, atMs: 0 }, /^拆分点须在本圈之内：大于 0 且小于 0:30\.000$/],
    ['split at the lap time', STOPPED, { kind: 'split', lap: 0, atMs: 30000 }, /^拆分点须在本圈之内/],
    ['split beyond the lap', STOPPED, { kind: 'split', lap: 0, atMs: 45000 }, /^拆分点须在本圈之内/],
    ['split a lap that is not there', STOPPED, { kind: 'split', lap: 5, atMs: 100 }, /^没有第 6 圈$/],
    ['split past the target', FINISHED, { kind: 'split', lap: 2, atMs: 20000 }, /^圈数不能超过目标圈数 3 圈/],
    ['add past the target', FINISHED, { kind: 'add', at: 3, lapMs: 20000 }, /^圈数不能超过目标圈数 3 圈/],
    ['change to zero', FINISHED, { kind: 'change', lap: 0, lapMs: 0 }, /^圈时必须大于 0$/],
    ['change to a negative time', FINISHED, { kind: 'change', lap: 0, lapMs: -500 }, /^圈时必须大于 0$/],
    ['add a zero lap', STOPPED, { kind: 'add', at: 2, lapMs: 0 }, /^圈时必须大于 0$/],
    ['add at no place', STOPPED, { kind: 'add', at: 4, lapMs: 1000 }, /^没有第 5 圈的位置$/],
    ['delete from a run without laps', NO_LAPS, { kind: 'delete', lap: 0 }, /^没有第 1 圈$/],
  ];
  for (const [what, run, edit, message] of cases) {
    const d = draft(run);
    const copy = structuredClone(d);
    assert.throws(() => applyEdit(d, edit), (err) => err instanceof MarshalRefusal && message.test(err.message), what);
    assert.deepEqual(d, copy, what);
  }
});

test('a lane\'s settlement and a correction read the same rule', () => {
  // What a lane settles, corrected by changing nothing, stores the same.
  const snap = { status: 'aborted', laps: [30000.4, 29999.6], totalMs: 64000.2 };
  const settled = laneResult(snap);
  const run = { status: settled.status, totalMs: settled.totalMs, targetLapCount: 3 };
  assert.deepEqual(draftResult(draftOf(run, settled.laps)), settled);
  assert.deepEqual(settled, { status: 'dnf', totalMs: 64000, bestLapMs: 30000, lapCount: 2, laps: [30000, 30000] });
});

test('typed lap times', () => {
  const cases = [
    ['32.517', 32517], ['32', 32000], ['1:05.042', 65042], ['1:05', 65000], ['0.5', 500], [' 12.3 ', 12300],
    ['1：05．042', 65042], ['-1', null], ['1:75', null], ['abc', null], ['', null], ['1.2345', null], ['1:123', null],
  ];
  for (const [text, ms] of cases) assert.equal(parseLapTime(text), ms, text);
});

test('corrections described for the audit trail', () => {
  const laps = [30000, 418, 59582];
  assert.equal(describeEdit({ kind: 'delete', lap: 1 }, laps), '删除第 2 圈 0:00.418（并入下一圈）');
  assert.equal(describeEdit({ kind: 'delete', lap: 2 }, laps), '删除第 3 圈 0:59.582（末圈）');
  assert.equal(describeEdit({ kind: 'split', lap: 2, atMs: 29582 }, laps), '拆分第 3 圈 0:59.582 → 0:29.582 + 0:30.000');
  assert.equal(describeEdit({ kind: 'add', at: 3, lapMs: 31000 }, laps), '补录第 4 圈 0:31.000');
  assert.equal(describeEdit({ kind: 'change', lap: 0, lapMs: 29000 }, laps), '第 1 圈 0:30.000 → 0:29.000');
});

test('a timed run: finished by time stays finished as laps are corrected, its target following them', () => {
  // Finished past the limit with 4 laps (target 4), and one stopped past it with 3 (target 30).
  const BY_TIME = { status: 'finished', totalMs: 124000, targetLapCount: 4, laps: [31000, 31000, 31000, 31000] };
  const STOPPED_LATE = { status: 'dnf', totalMs: 130000, targetLapCount: 30, laps: [40000, 40000, 40000] };
  const cases = [
    // [what, run, edits, laps, status, stored target]
    ['a missed lap added: 5 laps, still finished', BY_TIME, [{ kind: 'add', at: 1, lapMs: 15000 }], [31000, 15000, 31000, 31000, 31000], 'finished', 5],
    ['a double trigger deleted: 3 laps, still finished', BY_TIME, [{ kind: 'delete', lap: 1 }], [31000, 62000, 31000], 'finished', 3],
    ['a long lap split: one more', BY_TIME, [{ kind: 'split', lap: 0, atMs: 15000 }], [15000, 16000, 31000, 31000, 31000], 'finished', 5],
    ['a stopped run stays a stop with its target', STOPPED_LATE, [{ kind: 'add', at: 3, lapMs: 9000 }], [40000, 40000, 40000, 9000], 'dnf', undefined],
  ];
  for (const [name, run, edits, laps, status, target] of cases) {
    let d = draftOf(run, run.laps, true);
    for (const e of edits) d = applyEdit(d, e);
    const r = draftResult(d);
    assert.deepEqual([r.laps, r.status, r.targetLapCount], [laps, status, target], name);
    if (status === 'finished') assert.equal(r.totalMs, laps.reduce((a, b) => a + b, 0), name);
  }
  // Not timed, the same laps read by the target as before: one lap added is refused.
  assert.throws(() => applyEdit(draftOf(BY_TIME, BY_TIME.laps), { kind: 'add', at: 0, lapMs: 1000 }), MarshalRefusal);
  const full = draftOf({ ...BY_TIME, targetLapCount: 30, laps: Array(30).fill(4000) }, Array(30).fill(4000), true);
  assert.throws(() => applyEdit(full, { kind: 'add', at: 0, lapMs: 1000 }), /限时赛每趟最多 30 圈/);

  // A lane's settlement: by time, the target is the laps; without a limit as before.
  assert.deepEqual(laneResult({ status: 'finished', laps: [31000, 31000, 62000], totalMs: 124000, timeLimitMs: 120000 }).targetLapCount, 3);
  assert.equal('targetLapCount' in laneResult({ status: 'finished', laps: [31000, 31000], totalMs: 62000 }), false);
  assert.equal('targetLapCount' in laneResult({ status: 'aborted', laps: [31000], totalMs: 62000, timeLimitMs: 120000 }), false);
});
