// The rules the desk and the LAN pages share: one time text, one status
// vocabulary, one reconnect progression.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { timeText, splitTime, timeOrDash, NO_TIME } from '../../../ui/shared/time-text.js';
import { LANE_STATUSES, isLaneStatus, statusWord } from '../../../ui/shared/lane-status.js';
import * as deskFormat from '../../../ui/timing/format.js';

test('time texts: a missing or bad value is 0 as a time, absent where a screen may lack one', () => {
  const table = [
    // ms, timeText, timeOrDash
    [0, '0:00.000', '0:00.000'],
    [65042, '1:05.042', '1:05.042'],
    [59999.9, '0:59.999', '0:59.999'],
    [7260001, '121:00.001', '121:00.001'],
    [-3, '0:00.000', '0:00.000'],
    [NaN, '0:00.000', NO_TIME],
    [Infinity, '0:00.000', NO_TIME],
    [undefined, '0:00.000', NO_TIME],
    [null, '0:00.000', NO_TIME],
    ['65042', '0:00.000', NO_TIME],
  ];
  for (const [ms, text, orDash] of table) assert.deepEqual([timeText(ms), timeOrDash(ms)], [text, orDash], String(ms));
  assert.deepEqual(splitTime(65042), { head: '1:05', tail: '.042' });
  assert.equal(NO_TIME, '—');
  // The desk's time text is this very rule.
  assert.equal(deskFormat.timeText, timeText);
  assert.equal(deskFormat.splitTime, splitTime);
});

test('lane statuses and the pages\' words for them', () => {
  assert.deepEqual([...LANE_STATUSES], ['idle', 'running', 'waiting', 'finished', 'aborted']);
  const table = [['idle', '待发车'], ['running', '计时中'], ['waiting', '等待过起点'], ['finished', '已完赛'],
    ['aborted', '已终止（DNF）'], ['paused', 'paused'], [undefined, ''], [null, ''], ['toString', 'toString']];
  for (const [status, word] of table) assert.equal(statusWord(status), word, String(status));
  assert.deepEqual(['idle', 'toString', '', null, 3].map(isLaneStatus), [true, false, false, false, false]);
});
