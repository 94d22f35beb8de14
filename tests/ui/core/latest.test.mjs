// The "latest request wins" helpers: stale tickets, and bursts of calls
// merged into one more run.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { latestWins, coalesced } from '../../../ui/core/latest.js';

test('a ticket is stale once a newer one was handed out or all were dropped', () => {
  const latest = latestWins();
  const first = latest.begin();
  assert.equal(first.stale(), false);
  const second = latest.begin();
  assert.deepEqual([first.stale(), second.stale()], [true, false]);
  latest.drop();
  assert.equal(second.stale(), true);
});

test('calls during a run share one more run, which sees what changed after them', async () => {
  let value = 0;
  let runs = 0;
  /** @type {(() => void)[]} */
  const gates = [];
  const refresh = coalesced(async () => {
    runs += 1;
    const seen = value;
    await new Promise((r) => gates.push(r));
    return seen;
  });
  const a = refresh();
  value = 1;
  const b = refresh();
  value = 2;
  const c = refresh();
  assert.equal(b, c, 'the burst shares one promise');
  gates.shift()();
  assert.equal(await a, 0);
  await new Promise((r) => setTimeout(r, 0));
  gates.shift()();
  assert.deepEqual([await b, await c, runs], [2, 2, 2]);
  // Quiet again: the next call starts a run of its own at once.
  const d = refresh();
  assert.equal(runs, 3);
  gates.shift()();
  assert.equal(await d, 2);
});

test('a failed run answers its callers with the failure and does not block the next', async () => {
  let fail = true;
  const job = coalesced(async () => {
    if (fail) throw new Error('no database');
    return 'ok';
  });
  await assert.rejects(job(), /no database/);
  fail = false;
  assert.equal(await job(), 'ok');
});

test('stale answers are dropped with latestWins everywhere, never with a counter of its own', async () => {
  const { readFileSync, readdirSync } = await import('node:fs');
  const { resolve, dirname, relative } = await import('node:path');
  const { fileURLToPath } = await import('node:url');
  const ui = resolve(dirname(fileURLToPath(import.meta.url)), '../../../ui');
  /** @param {string} dir @returns {string[]} */
  const files = (dir) => readdirSync(dir, { withFileTypes: true }).flatMap((d) => (d.isDirectory()
    ? files(resolve(dir, d.name)) : d.name.endsWith('.js') ? [resolve(dir, d.name)] : []));
  const counters = files(ui).filter((f) => !f.endsWith('core/latest.js'))
    .filter((f) => /=\s*\+\+\w+\s*;/.test(readFileSync(f, 'utf8'))).map((f) => relative(ui, f));
  assert.deepEqual(counters, []);
});
