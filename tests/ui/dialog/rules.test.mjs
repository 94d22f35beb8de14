import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  suggestedBib, maskIdCard, dateParts, dayStartMs, dayEndMs, localDateText,
  localDateTimeText, eventRange, isFullDate, numberOr, textOrNull,
} from '../../../ui/data/dialog/rules.js';

test('suggested bib', () => {
  const cases = [
    [[], '1'],
    [['A01', 'B7', '', null], '1'],
    [['001', '002'], '003'],
    [['01', '02'], '3'],
    [['7', '12'], '13'],
    [['0099', '0100'], '0101'],
    [['999'], '1000'],
    [[' 005 ', 'A01'], '006'],
    [['001', '02'], '3'],
    [['12345678901234567890'], '12345678901234567891'],
  ];
  for (const [bibs, want] of cases) assert.equal(suggestedBib(bibs), want, JSON.stringify(bibs));
});

test('identity card masking', () => {
  const cases = [
    [null, '—'],
    [undefined, '—'],
    ['', '—'],
    ['1234567', '12****'],
    ['12345678', '12****'],
    ['123456789', '1234********6789'],
    ['11010519491231002X', '1101********002X'],
    ['A', 'A****'],
  ];
  for (const [value, want] of cases) assert.equal(maskIdCard(value), want, String(value));
});

/** Runs `fn` with the process time zone set to `tz`. */
function inZone(tz, fn) {
  const before = process.env.TZ;
  process.env.TZ = tz;
  try {
    fn();
  } finally {
    if (before === undefined) delete process.env.TZ;
    else process.env.TZ = before;
  }
}

test('date fields to epoch at local midnight and 23:59:59', () => {
  for (const tz of ['Asia/Shanghai', 'UTC', 'America/New_York', 'Pacific/Auckland']) {
    inZone(tz, () => {
      const start = dayStartMs('2026-03-08');
      const end = dayEndMs('2026-03-08');
      const s = new Date(start);
      const e = new Date(end);
      assert.deepEqual([s.getFullYear(), s.getMonth(), s.getDate(), s.getHours(), s.getMinutes(), s.getSeconds(), s.getMilliseconds()],
        [2026, 2, 8, 0, 0, 0, 0], tz);
      assert.deepEqual([e.getFullYear(), e.getMonth(), e.getDate(), e.getHours(), e.getMinutes(), e.getSeconds(), e.getMilliseconds()],
        [2026, 2, 8, 23, 59, 59, 0], tz);
      assert.equal(localDateText(start), '2026-03-08', tz);
      assert.equal(localDateText(end), '2026-03-08', tz);
    });
  }
  inZone('Asia/Shanghai', () => {
    assert.equal(dayStartMs('2026-05-01'), Date.UTC(2026, 3, 30, 16, 0, 0));
    assert.equal(dayEndMs('2026-05-01'), Date.UTC(2026, 4, 1, 15, 59, 59));
    assert.equal(localDateTimeText(Date.UTC(2026, 4, 1, 1, 5)), '2026-05-01 09:05');
  });
  // A day with a daylight-saving change keeps its wall-clock ends.
  inZone('America/New_York', () => {
    assert.equal(new Date(dayStartMs('2026-03-08')).getHours(), 0);
    assert.equal(new Date(dayEndMs('2026-11-01')).getHours(), 23);
  });
});

test('incomplete dates and ranges', () => {
  for (const bad of ['', '2026-03', '0000-03-08', '2026-00-08', '2026-03-00', 'abc', null, undefined, '2026--08']) {
    assert.equal(dateParts(bad), null, String(bad));
  }
  assert.deepEqual(eventRange('', '2026-01-02'), { error: '请填写完整的起止日期' });
  assert.deepEqual(eventRange('2026-01-03', '2026-01-02'), { error: '结束日期不能早于开始日期' });
  const same = eventRange('2026-01-02', '2026-01-02');
  assert.ok(!('error' in same));
  assert.equal(same.endAt - same.startAt, 86399000);
});

test('date and value helpers', () => {
  assert.equal(localDateText(null), '');
  for (const v of [null, undefined, 0, -5, 'x', NaN]) assert.equal(localDateTimeText(v), '—');
  assert.equal(isFullDate('1990-05-01'), true);
  for (const v of ['1990-05', '1990-5-01', null, '19900501']) assert.equal(isFullDate(v), false);
  assert.equal(numberOr('', 1), 1);
  assert.equal(numberOr(' 7 ', 1), 7);
  assert.equal(numberOr('', null), null);
  assert.equal(textOrNull('  '), null);
  assert.equal(textOrNull(' a '), 'a');
});
