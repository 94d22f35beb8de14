// The race flow's job side runs inside write-queue jobs: nothing it can reach
// may queue a job, or a job could wait on one queued behind it for ever.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { dirname, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

const UI = resolve(dirname(fileURLToPath(import.meta.url)), '../../../ui');
const QUEUE = resolve(UI, 'race/flow-queue.js');
const JOB_SIDE = ['race/flow-resolve.js', 'race/flow-settle.js', 'race/flow-advance.js'];

/** Relative imports (static, re-exports included) of one module. @param {string} file */
function importsOf(file) {
  const text = readFileSync(file, 'utf8');
  const out = [];
  for (const m of text.matchAll(/(?:^|\n)\s*(?:import|export)\s[^;]*?from\s+'(\.[^']+)'/g)) out.push(resolve(dirname(file), m[1]));
  for (const m of text.matchAll(/import\(\s*'(\.[^']+)'\s*\)/g)) out.push(resolve(dirname(file), m[1]));
  return out;
}

/** Every module reachable from `start`, with the path that reached it. @param {string} start */
function reachable(start) {
  const seen = new Map([[start, [start]]]);
  const todo = [start];
  while (todo.length) {
    const file = /** @type {string} */ (todo.pop());
    for (const dep of importsOf(file)) {
      if (seen.has(dep)) continue;
      seen.set(dep, [...(seen.get(file) ?? []), dep]);
      todo.push(dep);
    }
  }
  return seen;
}

test('the job side of the race flow cannot reach the write queue', () => {
  for (const rel of JOB_SIDE) {
    const seen = reachable(resolve(UI, rel));
    const path = seen.get(QUEUE);
    assert.equal(path, undefined, `${rel} reaches the write queue: ${(path ?? []).map((p) => p.slice(UI.length + 1)).join(' → ')}`);
  }
});

test('the scan sees the queue where it is imported', () => {
  assert.ok(reachable(resolve(UI, 'race/flow.js')).has(QUEUE));
});
