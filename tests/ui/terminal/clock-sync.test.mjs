// The phone page's view of the host clock: which reading counts, and which
// taps get a host-clock stamp.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { narrowedOffset } from '../../../ui/shared/clock-readings.js';
import {
  reading, bestReading, readingError, hostStamp, createClockSync,
  SYNC_BURST, SYNC_EVERY_MS, SYNC_TIMEOUT_MS, SYNC_IDLE_MS, SYNC_KEEP, STAMP_MAX_AGE_MS, MAX_ERROR_MS,
} from '../../../terminal/clock-sync.js';

test('a reading: the round trip without the host\'s own time, the offset from the midpoints', () => {
  // Host clock = page + 5000; 30 ms up, 10 ms down, 2 ms at the host.
  assert.deepEqual(reading(100, 5130, 5132, 142), { at: 142, trip: 40, offset: 5000 + (30 - 10) / 2 });
  assert.equal(reading(100, 5130, 5130, 90), null, 'answered before it was asked');
  assert.equal(reading(100, null, null, 142), null, 'a host clock that is not finite');
  assert.equal(reading(100, '5130', 5130, 142), null);
});

test('the reading with the shortest trip counts; an old one counts worse by its drift', () => {
  const r = (at, trip, offset) => ({ at, trip, offset });
  const table = [
    // readings, now → index of the one chosen
    [[r(1000, 40, 1), r(3000, 12, 2), r(5000, 25, 3)], 5000, 1],
    [[r(1000, 40, 1)], 1000, 0],
    // 60 s old with a 10 ms trip (5 + 6 ms) against a fresh 20 ms one (10 ms).
    [[r(0, 10, 1), r(60000, 20, 2)], 60000, 1],
    // 10 s old with a 10 ms trip (5 + 1 ms) still beats it.
    [[r(50000, 10, 1), r(60000, 20, 2)], 60000, 0],
  ];
  for (const [readings, now, want] of table) assert.equal(bestReading(readings, now), readings[want], JSON.stringify(readings));
  assert.equal(bestReading([], 0), null);
  assert.equal(readingError(r(0, 10, 0), 10000), 6);
});

test('the best reading\'s bounds narrowed by the others: one short on the way out, another on the way back', () => {
  // Host = this + 7000; up and down legs in ms, all answered at 1000.
  const r = (up, down) => reading(1000 - up - down, 7000 + 1000 - down, 7000 + 1000 - down, 1000);
  const lopsided = [r(2, 14), r(14, 3), r(3, 15), r(16, 2)];
  assert.equal(bestReading(lopsided, 1000).offset, 6994, 'the shortest trip alone is 6 ms off');
  assert.equal(narrowedOffset(lopsided, 1000, 0), 7000);
  assert.equal(narrowedOffset([r(2, 14)], 1000, 0), 6994, 'one reading: its own offset');
  assert.equal(narrowedOffset([], 1000, 0), null);
  // Bounds that do not meet (a clock that jumped): the best reading decides.
  const jumped = [r(2, 2), { ...r(2, 2), offset: 7100 }];
  assert.equal(narrowedOffset(jumped, 1000, 0), 7000);
  // Drift widens an old reading's bounds: 50 s at 100 µs/s is ± 5 ms more.
  const aged = [r(1, 1), { ...r(1, 1), at: -49_000, offset: 7006 }];
  assert.equal(narrowedOffset(aged, 1000, 1e-4), 7000.5);
  assert.equal(narrowedOffset(aged, 1000, 0), 7000, 'without drift they do not meet');
});

test('a tap gets a stamp only when the host would take it', () => {
  const readings = [{ at: 1000, trip: 8, offset: 500 }];
  const now = 3000;
  const table = [
    // tap, since → stamp
    [2990, 1000, 3490],
    [now - STAMP_MAX_AGE_MS, 1000, 1500],
    [now - STAMP_MAX_AGE_MS - 1, 1000, undefined],
    [now + 1, 1000, undefined],
    [2990, 2995, undefined], // before the connection's first answer
    [2990, Infinity, undefined], // never answered
    [NaN, 1000, undefined],
  ];
  for (const [tap, since, want] of table) assert.equal(hostStamp(readings, tap, now, since), want, `${tap} ${since}`);
  assert.equal(hostStamp([], 2990, now, 1000), undefined, 'no reading');
  assert.equal(hostStamp([{ at: 2900, trip: 2 * MAX_ERROR_MS + 2, offset: 500 }], 2990, now, 1000), undefined, 'too rough a reading');
});

/** A fake clock with timers, and a host that answers with host = page + `offset` after `up`/`down` ms. */
function harness() {
  const h = {
    t: 0,
    timers: new Map(),
    next: 1,
    open: true,
    asked: [],
    now: () => h.t,
    setTimeout: (fn, ms) => { h.timers.set(h.next, { fn, at: h.t + ms }); return h.next++; },
    clearTimeout: (id) => h.timers.delete(id),
    advance(ms) {
      const end = h.t + ms;
      for (;;) {
        const due = [...h.timers.entries()].filter(([, x]) => x.at <= end).sort((a, b) => a[1].at - b[1].at)[0];
        if (!due) break;
        h.timers.delete(due[0]);
        h.t = due[1].at;
        due[1].fn();
      }
      h.t = end;
    },
  };
  h.sync = createClockSync(h, (m) => { if (h.open) h.asked.push(m); return h.open; });
  /** The host answers the last request: `up` ms to the host, `down` ms back. */
  h.answer = (up, down, offset = 7000) => {
    const { t1 } = h.asked[h.asked.length - 1];
    h.advance(up);
    const t2 = h.t + offset;
    h.advance(down);
    h.sync.answer({ type: 'sync', t1, t2, t3: t2 });
  };
  return h;
}

test('after a connect: a burst of round trips one after the other, then one a second', () => {
  const h = harness();
  h.sync.start();
  const trips = [[30, 5], [8, 9], [20, 20], [6, 30], [15, 15], [9, 10], [40, 3], [25, 25]];
  while (trips.length < SYNC_BURST) trips.push([12, 12]);
  assert.equal(trips.length, SYNC_BURST);
  trips.forEach(([up, down], k) => {
    assert.equal(h.asked.length, k + 1, 'the next request goes out when the last is answered');
    h.answer(up, down);
  });
  assert.equal(h.asked.length, SYNC_BURST, 'the burst is over');
  // Within the bounds of the shortest trip (8 up, 9 down: ± 8.5 ms).
  assert.ok(Math.abs(h.sync.stamp(h.t - 1) - (h.t - 1 + 7000)) <= 8.5);
  h.advance(SYNC_EVERY_MS - 1);
  assert.equal(h.asked.length, SYNC_BURST);
  h.advance(1);
  assert.equal(h.asked.length, SYNC_BURST + 1);
  // An answer to another request (an older socket's) is not taken.
  h.sync.answer({ type: 'sync', t1: -5, t2: 0, t3: 0 });
  assert.equal(h.sync.readings.length, SYNC_BURST);
  h.answer(4, 4);
  assert.ok(Math.abs(h.sync.stamp(h.t) - (h.t + 7000)) <= 4, 'a better reading tightens it');
  // The window is bounded.
  for (let i = 0; i < SYNC_KEEP + 5; i++) {
    h.advance(SYNC_EVERY_MS);
    h.answer(10, 10);
  }
  assert.equal(h.sync.readings.length, SYNC_KEEP);
});

test('a host that ignores "sync" is asked rarely, and taps go without a stamp', () => {
  const h = harness();
  h.sync.start();
  assert.equal(h.asked.length, 1);
  h.advance(SYNC_TIMEOUT_MS);
  assert.equal(h.asked.length, 1, 'no second burst request after a lost one');
  h.advance(SYNC_IDLE_MS - 1);
  assert.equal(h.asked.length, 1);
  h.advance(1);
  assert.equal(h.asked.length, 2);
  assert.equal(h.sync.stamp(h.t), undefined);
  // A late answer to a request given up is not taken either.
  h.advance(SYNC_TIMEOUT_MS);
  h.sync.answer({ type: 'sync', t1: h.asked[1].t1, t2: 1, t3: 1 });
  assert.equal(h.sync.readings.length, 0);
});

test('a closed connection forgets its readings and stops asking', () => {
  const h = harness();
  h.sync.start();
  h.answer(5, 5);
  assert.notEqual(h.sync.stamp(h.t), undefined);
  h.sync.stop();
  assert.equal(h.sync.stamp(h.t), undefined);
  assert.equal(h.timers.size, 0);
  h.open = false;
  h.sync.start();
  assert.equal(h.sync.scheduled, false, 'nothing to ask on a closed socket');
});
