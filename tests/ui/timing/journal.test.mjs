// The race journal from the UI side: what the lane operations hand to the
// host (order, the race line, clearing), and reading it back on a desk whose
// engine clock starts anew: the replayed race equals the one that was run,
// its clocks going on from the original start.
import { test, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import { TimingEngine } from '../../../ui/timing/engine.js';
import { desk } from '../../../ui/timing/state.js';
import { journaled, startJournal, continueRace, whenShown, onNewRace, onGrid, keepJournal, tidyJournalWhen } from '../../../ui/timing/journal.js';
import { readRace, replayRace, lanesWithRuns, applyOp, endedResults } from '../../../ui/timing/journal-replay.js';

/** A host that answers journal commands after `delay` ms and keeps the lines. */
function fakeHost(delay = 0) {
  const host = { lines: /** @type {any[]} */ ([]), archived: /** @type {any[][]} */ ([]), calls: /** @type {string[]} */ ([]), answered: 0 };
  /** @type {any} */ (globalThis).__vantlapShell = {
    call(_kind, name, args) {
      host.calls.push(name);
      if (name === 'race_journal_append') host.lines.push(JSON.parse(args.line));
      if (name === 'race_journal_clear') host.lines.length = 0;
      if (name === 'race_journal_archive') host.archived.push(host.lines.splice(0));
      return new Promise((resolve) => setTimeout(() => { host.answered += 1; resolve(null); }, delay));
    },
    listen: () => () => {},
  };
  startJournal();
  return host;
}

let clock = 0;
beforeEach(() => {
  clock = 1000;
  desk.now = () => clock;
  desk.engine = new TimingEngine({ lanes: 4, lapCount: 3, now: () => clock });
});

/** An operation as the lane operations do it: the engine first, then the journal. */
function run(op, show = () => {}) {
  assert.ok(applyOp(desk.engine, op), `engine refused ${JSON.stringify(op)}`);
  journaled(op, show);
}

test('each show runs after its own line and every earlier one was answered, in order', async () => {
  const host = fakeHost(5);
  const shown = [];
  run({ op: 'start', at: 1000 }, () => shown.push(['start', host.answered]));
  run({ op: 'gate', lane: 0, at: 21000, gate: 'both' }, () => shown.push(['gate', host.answered]));
  run({ op: 'undo' }, () => shown.push(['undo', host.answered]));
  assert.deepEqual(shown, [], 'nothing is shown before the host answered');
  await whenShown();
  // race line + start answered before the start is shown, then one more each.
  assert.deepEqual(shown, [['start', 2], ['gate', 3], ['undo', 4]]);
  assert.deepEqual(host.lines.map((l) => l.op), ['race', 'start', 'gate', 'undo']);
  assert.deepEqual(host.lines[0], { op: 'race', v: 1, wall: host.lines[0].wall, mono: 1000, lapCount: 3, mode: 'same-gate' });
});

test('the journal is cleared once every lane is idle, and the next race begins with its own race line', async () => {
  const host = fakeHost();
  run({ op: 'gate', lane: 1, at: 1000, gate: 'both' });
  run({ op: 'gate', lane: 2, at: 1500, gate: 'both' });
  run({ op: 'reset-lane', lane: 1 });
  assert.equal(host.calls.includes('race_journal_clear'), false, 'lane 3 still runs');
  run({ op: 'undo' });
  assert.equal(host.calls.at(-1), 'race_journal_clear');
  run({ op: 'gate', lane: 3, at: 9000, gate: 'both' });
  await whenShown();
  assert.deepEqual(host.lines.map((l) => l.op), ['race', 'gate']);
});

test('while results wait to be written the journal outlives the race, and goes once they are in', async () => {
  const host = fakeHost();
  keepJournal(true);
  run({ op: 'gate', lane: 0, at: 1000, gate: 'both' });
  for (const at of [2000, 3000, 4000]) run({ op: 'gate', lane: 0, at, gate: 'both' });
  run({ op: 'reset-all' });
  await whenShown();
  assert.equal(host.calls.includes('race_journal_clear'), false);
  // What a start after a crash reads from it: lane 1's result, ended by the reset.
  const ended = endedResults(host.lines, { wall: 50_000, mono: 1000 });
  assert.equal(ended.length, 1);
  assert.deepEqual([ended[0].lane, ended[0].snapshot.status, ended[0].snapshot.laps], [0, 'finished', [1000, 1000, 1000]]);
  // The journal's engine clock is the wall clock here (race line wall = now at mono = clock).
  assert.equal(ended[0].firstWall - host.lines[0].wall, 1000 - host.lines[0].mono);
  keepJournal(false);
  assert.equal(host.calls.at(-1), 'race_journal_clear');
});

test("a new race while an older one is offered runs the offer's hook once, before its first line", async () => {
  const host = fakeHost();
  const seen = [];
  onNewRace(() => seen.push(host.calls.length));
  run({ op: 'gate', lane: 0, at: 1000, gate: 'both' });
  run({ op: 'gate', lane: 0, at: 2000, gate: 'both' });
  await whenShown();
  assert.deepEqual(seen, [0]);
});

test("an older race's journal is tidied once the start knows how, unless a new race begins first", async () => {
  for (const what of /** @type {const} */ (['archive', 'clear'])) {
    const host = fakeHost();
    host.lines.push({ op: 'race', old: true }, { op: 'gate', old: true });
    /** @type {(v: 'archive' | 'clear') => void} */
    let answer = () => {};
    const tidied = tidyJournalWhen(new Promise((r) => { answer = r; }));
    // The operator starts the next heat while the old results are still being stored.
    run({ op: 'start', at: 1000 });
    await whenShown();
    answer(what);
    await tidied;
    assert.deepEqual(host.lines.map((l) => l.op), ['race', 'start'], `${what}: the new race stays in the journal`);
    assert.equal(host.lines.some((l) => l.old), false);
    assert.deepEqual(host.archived.map((a) => a.map((l) => l.op)), [['race', 'gate']], `${what}: the old race is archived`);
    run({ op: 'reset-all' });
    await whenShown();
  }
  // Nothing new meanwhile: the answer is followed, and the hook is gone.
  const host = fakeHost();
  host.lines.push({ op: 'race', old: true });
  await tidyJournalWhen(Promise.resolve('clear'));
  assert.deepEqual([host.lines, host.archived], [[], []]);
  run({ op: 'start', at: 1000 });
  await whenShown();
  assert.deepEqual(host.calls, ['race_journal_clear', 'race_journal_append', 'race_journal_append']);
  run({ op: 'reset-all' });
  await whenShown();
});

test('without the host every show runs at once', () => {
  delete (/** @type {any} */ (globalThis)).__vantlapShell;
  startJournal();
  let shown = false;
  run({ op: 'gate', lane: 0, at: 1000, gate: 'both' }, () => { shown = true; });
  assert.equal(shown, true);
});

/** Runs `ops` on a desk whose clocks are (wall0, mono0) at its start; answers the journal's lines. */
async function raceOnDesk(ops, { wall0, mono0 }) {
  const host = fakeHost();
  clock = mono0;
  const realNow = Date.now;
  Date.now = () => wall0 + (clock - mono0);
  try {
    // Times as the lane operations hand them to the engine: on the grid.
    for (const [at, op] of ops) {
      clock = at;
      run('at' in op ? { ...op, at: onGrid(op.at) } : op);
    }
    await whenShown();
  } finally {
    Date.now = realNow;
  }
  return { lines: [...host.lines], engine: desk.engine };
}

test('a race read back on a restarted desk is the same race on the new clock', async (t) => {
  const cases = [
    {
      name: 'same-gate with shared start, a stop, an undo and a lane reset',
      lapCount: 3,
      ops: [
        [500_000, { op: 'start', at: 500_000 }],
        [530_000.0417, { op: 'gate', lane: 0, at: 530_000.0417, gate: 'both' }],
        [531_250.5, { op: 'gate', lane: 1, at: 531_250.5, gate: 'both' }],
        [545_000, { op: 'abort', lane: 2, at: 545_000 }],
        [546_000, { op: 'undo' }],
        [547_000, { op: 'reset-lane', lane: 3 }],
        [561_234.7391, { op: 'gate', lane: 0, at: 561_234.7391, gate: 'both' }],
      ],
      running: [0, 1, 2],
      withRuns: [0, 1],
    },
    {
      name: 'split-gate, lanes started on their own, one finished',
      lapCount: 1,
      mode: 'split-gate',
      ops: [
        [2000, { op: 'gate', lane: 2, at: 2000, gate: 'start' }],
        [2500, { op: 'gate', lane: 3, at: 2500, gate: 'both' }],
        [22_000, { op: 'gate', lane: 2, at: 22_000, gate: 'finish' }],
      ],
      running: [3],
      withRuns: [2, 3],
    },
  ];
  for (const c of cases) {
    await t.test(c.name, async () => {
      clock = c.ops[0][0];
      desk.engine = new TimingEngine({ lanes: 4, lapCount: c.lapCount, mode: c.mode, now: () => clock });
      const wall0 = 1_766_300_000_000;
      const { lines, engine } = await raceOnDesk(c.ops, { wall0, mono0: c.ops[0][0] });
      const lastAt = c.ops.at(-1)[0];

      // The new desk runs 90 s after the last line, its engine clock at 40 ms.
      const later = 90_000;
      const here = { wall: wall0 + (lastAt - c.ops[0][0]) + later, mono: 40 };
      const race = readRace(lines, here);
      assert.ok(race);
      const fresh = new TimingEngine({ lanes: 4, lapCount: 3, now: () => here.mono });
      assert.equal(replayRace(fresh, race), true);
      for (let i = 0; i < 4; i++) {
        const before = engine.snapshot(i, lastAt + later);
        const after = fresh.snapshot(i, here.mono);
        assert.equal(after.status, before.status, `lane ${i + 1}`);
        // Exact: a lap that read 0:31.234 before the kill reads so after it.
        assert.deepEqual(after.laps, before.laps, `lane ${i + 1} laps`);
        assert.ok(Math.abs(after.totalMs - before.totalMs) < 1e-3, `lane ${i + 1}: total ${after.totalMs} vs ${before.totalMs}`);
      }
      assert.deepEqual([0, 1, 2, 3].filter((i) => fresh.snapshot(i).status === 'running'), c.running);
      const near = (a, b) => Math.abs(a - b) < 1e-3;
      assert.ok(near(race.startedWall, wall0), `${race.startedWall}`);
      const withRuns = lanesWithRuns(fresh, race, here.wall - here.mono);
      assert.deepEqual(withRuns.map((l) => l.lane), c.withRuns);
      for (const l of withRuns) assert.ok(near(l.firstWall, wall0 + (engine.laneEvents(l.lane)[0].at - c.ops[0][0])));
    });
  }
});

test('a race resumed and killed again reads back through both clocks', async () => {
  const wall0 = 1_766_300_000_000;
  const { lines } = await raceOnDesk([
    [10_000, { op: 'start', at: 10_000 }],
    [40_000, { op: 'gate', lane: 0, at: 40_000, gate: 'both' }],
  ], { wall0, mono0: 10_000 });
  // Second desk: 35 s after the start, its clock at 100 ms.
  const here2 = { wall: wall0 + 35_000, mono: 100 };
  const race2 = readRace(lines, here2);
  clock = 100;
  desk.engine = new TimingEngine({ lanes: 4, lapCount: 3, now: () => clock });
  replayRace(desk.engine, race2);
  const host = fakeHost();
  host.lines.push(...lines);
  const realNow = Date.now;
  Date.now = () => here2.wall + (clock - here2.mono);
  try {
    continueRace(race2.shift);
    clock = 20_100.3;  // 55 s after the start
    run({ op: 'gate', lane: 0, at: onGrid(20_100.3), gate: 'both' });
    await whenShown();
  } finally {
    Date.now = realNow;
  }
  // Third desk, 65 s after the start, its clock at 7 ms.
  const here3 = { wall: wall0 + 65_000, mono: 7 };
  const e = new TimingEngine({ lanes: 4, lapCount: 3, now: () => here3.mono });
  replayRace(e, readRace(host.lines, here3));
  // The lap across the two desks is exactly what the second desk showed.
  assert.deepEqual(e.snapshot(0).laps, desk.engine.snapshot(0).laps);
  assert.ok(Math.abs(e.snapshot(0).laps[1] - 25_000.3) < 1e-3);
  assert.ok(Math.abs(e.snapshot(0).totalMs - 65_000) < 1e-3);
  assert.ok(Math.abs(e.snapshot(1).totalMs - 65_000) < 1e-3, 'a lane running since the start');
});

test('journals without a race that did not end read as none; foreign lines are dropped', () => {
  const here = { wall: 2_000_000, mono: 5 };
  const race = { op: 'race', v: 1, wall: 1_000_000, mono: 0, lapCount: 2, mode: 'same-gate' };
  const none = [
    [],
    [{ op: 'gate', lane: 0, at: 1, gate: 'both' }],
    [race, { op: 'gate', lane: 0, at: 1, gate: 'both' }, { op: 'reset-all' }],
    [race, { op: 'gate', lane: 0, at: 1, gate: 'both' }, { op: 'undo' }],
    [{ ...race, wall: 'x' }, { op: 'gate', lane: 0, at: 1, gate: 'both' }],
  ];
  for (const entries of none) assert.equal(readRace(entries, here), null, JSON.stringify(entries));
  assert.equal(readRace(/** @type {any} */ (null), here), null);

  const got = readRace([
    race, { op: 'gate', lane: 1, at: 10, gate: 'both' },
    race, // a race line starts over (an earlier clear that never landed)
    { op: 'gate', lane: 0, at: 100, gate: 'both' },
    { op: 'gate', lane: 9, at: 200, gate: 'both' }, { op: 'gate', lane: 0, at: 'soon' }, { op: 'jump' }, 7, null,
    { op: 'abort', lane: 3, at: 300 }, // refused by the engine: lane 4 never ran
    { op: 'gate', lane: 0, at: 400, gate: 'sideways' },
  ], here);
  assert.ok(got);
  assert.deepEqual(got.ops.map((o) => o.op), ['gate', 'gate']);
  assert.deepEqual(got.engine.snapshot(0).laps, [300]);
  assert.equal(got.engine.snapshot(1).status, 'idle');
  assert.equal(got.startedWall, 1_000_100);
});

test('replay refuses an engine that has started and leaves it alone', () => {
  const race = readRace([{ op: 'race', v: 1, wall: 0, mono: 0, lapCount: 5, mode: 'split-gate' }, { op: 'gate', lane: 0, at: 1, gate: 'both' }], { wall: 0, mono: 0 });
  const e = new TimingEngine({ lanes: 4, lapCount: 3 });
  e.pressGate(2, 0);
  assert.equal(replayRace(e, /** @type {any} */ (race)), false);
  assert.equal(e.lapCount, 3);
  assert.equal(e.snapshot(0).status, 'idle');
});

test('a timed heat\'s limit goes with its race line: the restarted desk ends the lanes as the first one did', async () => {
  const host = fakeHost();
  desk.engine = new TimingEngine({ lanes: 4, lapCount: 30, timeLimitMs: 60000, now: () => clock });
  run({ op: 'start', at: 1000 });
  run({ op: 'gate', lane: 0, at: 40000, gate: 'both' });
  run({ op: 'gate', lane: 0, at: 62000, gate: 'both' });
  await whenShown();
  assert.equal(host.lines[0].timeLimitMs, 60000);
  const here = { wall: host.lines[0].wall + 5000, mono: 10 };
  const fresh = new TimingEngine({ lanes: 4, lapCount: 3, now: () => here.mono });
  assert.equal(replayRace(fresh, readRace(host.lines, here)), true);
  // The pass 61 s after the start was lane 1's last, on the restarted desk too; lane 2 flies on.
  assert.deepEqual([fresh.timeLimitMs, fresh.lapCount, fresh.snapshot(0).status, fresh.snapshot(0).laps.length], [60000, 30, 'finished', 2]);
  assert.equal(fresh.snapshot(1).status, 'running');

  // Without a limit the race line has no such member, and a replay clears one left on the engine.
  const plain = fakeHost();
  desk.engine = new TimingEngine({ lanes: 4, lapCount: 3, now: () => clock });
  run({ op: 'gate', lane: 2, at: 5000, gate: 'both' });
  await whenShown();
  assert.equal('timeLimitMs' in plain.lines[0], false);
  const left = new TimingEngine({ lanes: 4, lapCount: 3, timeLimitMs: 30000, now: () => 0 });
  replayRace(left, readRace(plain.lines, { wall: plain.lines[0].wall, mono: 0 }));
  assert.equal(left.timeLimitMs, null);
});

test("an official race's line names its category and lane pilots; the read-back keeps only well-formed ones", async () => {
  const host = fakeHost();
  const pilots = [{ pilotGuid: 'p1', pilotName: '甲', teamName: null, bibNo: 7, categoryEntryId: 'e1' }, null, null, null];
  const session = desk.session;
  const bindings = desk.bindings;
  desk.session = () => ({ eventGuid: 'ev', categoryGuid: 'cat', heatGuid: null });
  desk.bindings = () => pilots;
  try {
    run({ op: 'gate', lane: 0, at: 5000, gate: 'both' });
    await whenShown();
  } finally {
    desk.session = session;
    desk.bindings = bindings;
  }
  assert.equal(host.lines[0].categoryGuid, 'cat');
  const here = { wall: host.lines[0].wall, mono: 0 };
  assert.deepEqual(readRace(host.lines, here)?.lineup, { categoryGuid: 'cat', pilots });

  const head = host.lines[0];
  const cases = [
    [{ ...head, categoryGuid: undefined, pilots: undefined }, null],
    [{ ...head, categoryGuid: '' }, null],
    [{ ...head, pilots: 'x' }, null],
    [{ ...head, pilots: [{ pilotGuid: 3, pilotName: 'x' }, { pilotName: 'y' }, 'z', { pilotGuid: 'p4', pilotName: '丁' }] },
      { categoryGuid: 'cat', pilots: [null, null, null, { pilotGuid: 'p4', pilotName: '丁' }] }],
  ];
  for (const [line, want] of cases) assert.deepEqual(readRace([line, ...host.lines.slice(1)], here)?.lineup, want, JSON.stringify(line));

  // A practice race names none.
  const practice = fakeHost();
  desk.engine = new TimingEngine({ lanes: 4, lapCount: 3, now: () => clock });
  run({ op: 'gate', lane: 1, at: 5000, gate: 'both' });
  await whenShown();
  assert.equal('pilots' in practice.lines[0], false);
  assert.equal(readRace(practice.lines, { wall: practice.lines[0].wall, mono: 0 })?.lineup, null);
});
