// The race rules live in ui/race behind one door, above the storage modules.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync, readdirSync } from 'node:fs';
import { dirname, resolve, relative, sep } from 'node:path';
import { fileURLToPath } from 'node:url';

const UI = resolve(dirname(fileURLToPath(import.meta.url)), '../../../ui');
const RACE = resolve(UI, 'race');
const DOOR = resolve(RACE, 'index.js');
const STORAGE = ['db.js', 'records.js', 'runs.js', 'schema.js', 'ordering.js'].map((f) => resolve(UI, 'data', f));

/** @param {string} dir @returns {string[]} */
function modules(dir) {
  return readdirSync(dir, { withFileTypes: true }).flatMap((d) => {
    const p = resolve(dir, d.name);
    if (d.isDirectory()) return modules(p);
    return d.name.endsWith('.js') ? [p] : [];
  });
}

/**
 * Relative module imports of a file: static ones and re-exports, and unless
 * `staticOnly` also dynamic and type imports.
 * @param {string} file @param {boolean} [staticOnly]
 */
function importsOf(file, staticOnly = false) {
  const text = readFileSync(file, 'utf8');
  const specs = [
    ...[...text.matchAll(/(?:^|\n)\s*(?:import|export)\s[^;]*?from\s+'(\.[^']+)'/g)].map((m) => m[1]),
    ...(staticOnly ? [] : [...text.matchAll(/import\(\s*'(\.[^']+)'\s*\)/g)].map((m) => m[1])),
  ];
  return specs.map((s) => resolve(dirname(file), s));
}

const rel = (p) => relative(UI, p);

test('outside ui/race, the race rules are reached only through their door', () => {
  const wrong = [];
  for (const file of modules(UI)) {
    if (file.startsWith(RACE + sep)) continue;
    for (const dep of importsOf(file)) if (dep.startsWith(RACE + sep) && dep !== DOOR) wrong.push(`${rel(file)} → ${rel(dep)}`);
  }
  assert.deepEqual(wrong, []);
});

test('the data dialog reaches the race rules only through dialog/api.js', () => {
  const dialog = resolve(UI, 'data', 'dialog');
  const api = resolve(dialog, 'api.js');
  const wrong = modules(dialog).filter((f) => f !== api && importsOf(f).some((d) => d.startsWith(RACE + sep))).map(rel);
  assert.deepEqual(wrong, []);
});

test('the storage modules import nothing of the race rules', () => {
  for (const file of STORAGE) assert.deepEqual(importsOf(file).filter((d) => d.startsWith(RACE + sep)).map(rel), [], rel(file));
});

// Pages load lazily (a dynamic import back into the dialog is no circle at load time).
test('no module of the UI document statically imports itself in a circle', () => {
  const all = modules(UI);
  const state = new Map();
  const circles = [];
  /** @param {string} file @param {string[]} path */
  const visit = (file, path) => {
    if (state.get(file) === 'done') return;
    if (state.get(file) === 'open') {
      circles.push([...path.slice(path.indexOf(file)), file].map(rel).join(' → '));
      return;
    }
    state.set(file, 'open');
    for (const dep of importsOf(file, true)) if (dep.endsWith('.js')) visit(dep, [...path, file]);
    state.set(file, 'done');
  };
  for (const f of all) visit(f, []);
  assert.deepEqual(circles, []);
});
