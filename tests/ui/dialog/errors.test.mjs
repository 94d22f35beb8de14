import { test } from 'node:test';
import assert from 'node:assert/strict';
import { failureText } from '../../../ui/data/dialog/errors.js';
import { DataError } from '../../../ui/data/db.js';

test('own errors keep their text; database errors give the page fallback', () => {
  const cases = [
    [new DataError('本地数据库未就绪，赛事与成绩无法保存'), '本地数据库未就绪，赛事与成绩无法保存'],
    [new DataError('该选手已报满 1 个赛项，请先调整赛事报名上限'), '该选手已报满 1 个赛项，请先调整赛事报名上限'],
    [new Error('UNIQUE constraint failed: teams.name'), '保存失败'],
    [new Error('赛项不属于该赛事'), '保存失败'], // a trigger's text is still the database's
    ['plain text', '保存失败'],
    [null, '保存失败'],
  ];
  for (const [err, want] of cases) assert.equal(failureText(err, '保存失败'), want, String(err));
});
