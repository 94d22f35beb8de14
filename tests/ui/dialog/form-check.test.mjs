import { test } from 'node:test';
import assert from 'node:assert/strict';
import { checkField, checkForm } from '../../../ui/data/dialog/form-check.js';

const laps = { key: 'lapCount', label: '完赛圈数', type: 'number', min: 1, max: 30 };
const size = { key: 'sizeInch', label: '桨叶尺寸（英寸）', type: 'number', min: 1, max: 12, step: 0.1 };
const name = { key: 'name', label: '赛事名称', type: 'text', required: true };
const pilot = { key: 'pilotId', label: '选手', type: 'select', required: true };
const day = { key: 'startDate', label: '开始日期', type: 'date', required: true };
const dateText = '开始日期请按 YYYY-MM-DD 填写（如 2026-05-01）';

test('field limits', () => {
  const cases = [
    [name, '', '请填写赛事名称'],
    [name, '  ', null], // whitespace reaches the save step, which names the rule
    [pilot, '', '请选择选手'],
    [laps, '', null],
    [laps, '1', null],
    [laps, '30', null],
    [laps, '0', '完赛圈数不能小于 1'],
    [laps, '31', '完赛圈数不能大于 30'],
    [laps, '3.5', '完赛圈数须为整数'],
    [laps, 'x', '完赛圈数须为数字'],
    [size, '5', null],
    [size, '3.5', null],
    [size, '2.55', '桨叶尺寸（英寸）最多保留 1 位小数'],
    [size, '0.5', '桨叶尺寸（英寸）不能小于 1'],
    [size, '12.1', '桨叶尺寸（英寸）不能大于 12'],
    [day, '', '请填写开始日期'],
    [day, '2026-05-01', null],
    [day, ' 2028-02-29 ', null],
    [day, '2026-02-30', dateText],
    [day, '2026-5-1', dateText],
    [day, '05/01/2026', dateText],
    [day, '0999-01-01', dateText],
  ];
  for (const [field, value, want] of cases) assert.equal(checkField(field, value), want, `${field.key}=${value}`);
});

test('first refused field in order', () => {
  assert.deepEqual(checkForm([name, laps], { name: '', lapCount: '99' }), { key: 'name', message: '请填写赛事名称' });
  assert.deepEqual(checkForm([name, laps], { name: 'A', lapCount: '99' }), { key: 'lapCount', message: '完赛圈数不能大于 30' });
  assert.equal(checkForm([name, laps], { name: 'A' }), null);
});
