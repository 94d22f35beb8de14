import { test } from 'node:test';
import assert from 'node:assert/strict';
import { normaliseKey, keyLabel, isReservedKey, acceptLaneKeys } from '../../../ui/timing/keys.js';
import { timeText, deltaText, splitTime } from '../../../ui/timing/format.js';

test('key normal forms and labels', () => {
  const table = [
    // event.key, normal form, label
    [' ', ' ', 'Space'],
    ['a', 'a', 'A'],
    ['A', 'a', 'A'],
    ['7', '7', '7'],
    ['F1', 'F1', 'F1'],
    ['F12', 'F12', 'F12'],
    ['F13', null],
    ['Enter', null],
    ['ArrowUp', null],
    ['Tab', null],
    ['Shift', null],
    ['', null],
    [';', ';', ';'],
  ];
  for (const [key, normal, label] of table) {
    assert.equal(normaliseKey(key), normal, `normal of ${JSON.stringify(key)}`);
    if (normal !== null) assert.equal(keyLabel(normal), label);
  }
  for (const k of ['z', 'Z', '-', '_', '+', '=', 'enter', 'backspace', 'escape', 'tab']) assert.equal(isReservedKey(k), true, k);
  for (const k of ['a', '1', ' ', 'F1']) assert.equal(isReservedKey(k), false, k);
});

test('stored lane key lists', () => {
  const defaults = ['1', '2', '3', '4'];
  const table = [
    [['A', 'b', 'c', 'd'], ['a', 'b', 'c', 'd']],
    [['1', '1', '2', '3'], defaults],
    [['1', '2', '3'], defaults],
    [['1', '2', '3', 'z'], defaults],
    [['a', 'A', 'b', 'c'], defaults],
    [['1', '2', '3', 'Enter'], defaults],
    [[' ', 'F5', 'q', 'w'], [' ', 'F5', 'q', 'w']],
    ['1234', defaults],
    [null, defaults],
  ];
  for (const [stored, want] of table) assert.deepEqual(acceptLaneKeys(stored), want, JSON.stringify(stored));
});

test('time and delta texts', () => {
  const times = [[0, '0:00.000'], [61234.9, '1:01.234'], [65042, '1:05.042'], [-5, '0:00.000'], [Number.NaN, '0:00.000'],
    [3600000 * 2 + 5, '120:00.005'], [999.999, '0:00.999']];
  for (const [ms, text] of times) assert.equal(timeText(ms), text, String(ms));
  assert.deepEqual(splitTime(61234), { head: '1:01', tail: '.234' });
  const deltas = [[850, '+0.850'], [12004, '+12.004'], [0, '+0.000'], [-1500, '-1.500'], [61000, '+61.000']];
  for (const [ms, text] of deltas) assert.equal(deltaText(ms), text, String(ms));
});

test('beep envelope: rise within 10 ms, hold, fall to 0 at the end', async () => {
  const { envelope } = await import('../../../ui/timing/beeps.js');
  const near = (got, want) => got.forEach(([t, g], i) => {
    assert.ok(Math.abs(t - want[i][0]) < 1e-9 && g === want[i][1], `${JSON.stringify(got)} vs ${JSON.stringify(want)}`);
  });
  near(envelope(0.12, 0.12), [[0, 0], [0.01, 0.12], [0.1, 0.12], [0.12, 0]]);
  near(envelope(0.35, 0.16), [[0, 0], [0.01, 0.16], [0.33, 0.16], [0.35, 0]]);
  assert.deepEqual(envelope(0.03, 0.1)[2], [0.02, 0.1], 'hold ends no earlier than 20 ms');
});
