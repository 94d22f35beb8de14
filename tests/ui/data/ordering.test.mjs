import { test } from 'node:test';
import assert from 'node:assert/strict';
import { compareBibs, compareNames, byBibThenName } from '../../../ui/data/ordering.js';

const sorted = (list, cmp) => [...list].sort(cmp);

test('bibs in natural order, a missing bib last', () => {
  assert.deepEqual(sorted(['10', '2', '', '1', null, '02', 'A10', 'A9', '100'], compareBibs),
    ['1', '2', '02', '10', '100', 'A9', 'A10', '', null]);
});

test('Chinese names by pinyin, Latin names among them, digits naturally', () => {
  assert.deepEqual(sorted(['赵六', '张三', '王五', '李四', '阿强'], compareNames), ['阿强', '李四', '王五', '张三', '赵六']);
  assert.deepEqual(sorted(['Pilot 10', 'pilot 2', 'Pilot 1'], compareNames), ['Pilot 1', 'pilot 2', 'Pilot 10']);
});

test('entries by bib, then by name for equal or missing bibs', () => {
  const rows = [
    { bib: '10', name: '甲' }, { bib: null, name: '王五' }, { bib: '2', name: '乙' }, { bib: null, name: '李四' }, { bib: '2', name: '安' },
  ];
  assert.deepEqual(byBibThenName(rows, (r) => r.bib, (r) => r.name).map((r) => r.name), ['安', '乙', '甲', '李四', '王五']);
});
