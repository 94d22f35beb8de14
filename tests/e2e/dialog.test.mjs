// An organiser sets up a whole event on the real desk through the data
// dialog: records library, event, categories with a model restriction,
// entries with suggested bibs, rosters, heats, the race context, deletes.
// The steps build on each other, in order, on one desk.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { Desk } from './lib/desk.mjs';
import { Key } from './lib/webdriver.mjs';
import { DataDialog } from './dialog-helpers.mjs';

let desk;
/** @type {DataDialog} */
let dd;
before(async () => {
  desk = await Desk.start();
  dd = new DataDialog(desk);
});
after(async () => {
  await desk?.close();
});

/** Rows of the database, read through the page's own SQL bridge. */
function sqlRows(statement, values = []) {
  return desk.evalAsync(async (s, v) => {
    const db = await import('./data/db.js');
    await db.openDatabase();
    return db.select(s, v);
  }, statement, values);
}

test('records library: drone models, teams and pilots', async () => {
  await dd.open('archive');
  assert.equal(await desk.text('#dataTitle'), '档案库');
  await dd.sub('models');
  assert.deepEqual(await dd.rows(), [['还没有机型']]);

  await dd.primary();
  assert.deepEqual(await dd.formValues(), { name: '', cellCount: '4', sizeInch: '5', sortOrder: '0', remark: '' });
  await dd.type('name', '5 寸 6S 竞速');
  await dd.type('cellCount', '6');
  await dd.save();
  assert.equal(await dd.hint(), '机型已创建');

  // Out of the input limits: refused by the form, nothing stored.
  await dd.primary();
  await dd.type('name', '3 寸穿越机');
  await dd.type('cellCount', '17');
  await dd.saveRefused();
  assert.equal(await desk.text('#dataMain .df-error:not([hidden])'), '电芯节数不能大于 16');
  await dd.type('cellCount', '4');
  await dd.type('sizeInch', '');
  await dd.enterIn('name');
  assert.equal(await dd.hint(), '机型已创建');
  assert.deepEqual(await dd.rows(), [
    ['5 寸 6S 竞速', '6S', '5 寸', '—', '编辑删除'],
    ['3 寸穿越机', '4S', '—', '—', '编辑删除'],
  ]);

  await dd.sub('teams');
  await dd.primary();
  await dd.type('name', '闪电队');
  await dd.type('shortName', '闪电');
  await dd.save();
  await dd.primary();
  await dd.type('name', '雷霆队');
  await dd.save();
  assert.equal(await dd.hint(), '队伍已创建');
  // A second team of the same name: the database refuses, the page shows its text.
  await dd.primary();
  await dd.type('name', '闪电队');
  await dd.saveRefused();
  assert.equal(await dd.hint(), '保存队伍失败（名称可能重复）');
  await dd.primary(); // "收起表单"
  assert.deepEqual(await dd.rows(), [['闪电队', '闪电', '—', '编辑删除'], ['雷霆队', '—', '—', '编辑删除']]);

  await dd.sub('pilots');
  const pilots = [
    { name: '张三', team: '闪电队', gender: 'male', idCard: '11010519491231002X', birth: '1990-05-01', phone: '13800000001' },
    { name: '李四', team: '闪电队', gender: 'female', idCard: '1234567', birth: '', phone: '' },
    { name: '王五', team: '个人参赛', gender: 'unknown', idCard: '', birth: '', phone: '' },
    { name: '赵六', team: '雷霆队', gender: 'male', idCard: '12345678', birth: '', phone: '' },
  ];
  for (const p of pilots) {
    await dd.primary();
    await dd.type('name', p.name);
    await dd.choose('teamId', p.team);
    await dd.set('gender', p.gender);
    await dd.set('birthDate', p.birth);
    await dd.type('phone', p.phone);
    await dd.type('idCard', p.idCard);
    await dd.save();
    assert.equal(await dd.hint(), '选手已添加');
  }
  // The gender value of earlier versions.
  await sqlRows("UPDATE pilots SET gender = 'other' WHERE name = '赵六'");
  await dd.rendered(() => desk.click('#dataRefresh'));
  assert.deepEqual(await dd.rows(), [
    ['张三', '闪电队', '男', '1990-05-01', '13800000001', '1101********002X', '编辑删除'],
    ['李四', '闪电队', '女', '—', '—', '12****', '编辑删除'],
    ['王五', '个人', '未填', '—', '—', '—', '编辑删除'],
    ['赵六', '雷霆队', '未填', '—', '—', '12****', '编辑删除'],
  ]);
  assert.equal(await desk.text('#dataMain .dd-hint'), '共 4 名选手，身份证展示时自动脱敏');

  // Editing: 'other' shows as 未填 and is saved back as 'unknown'.
  await dd.row('赵六', '编辑');
  const form = await dd.formValues();
  assert.equal(form.gender, 'unknown');
  await dd.save();
  assert.equal(await dd.hint(), '选手已更新');
  const [zhao] = await sqlRows("SELECT gender, birth_date FROM pilots WHERE name = '赵六'");
  assert.deepEqual(zhao, { gender: 'unknown', birthDate: null });
  await desk.screenshot('dialog-archive-pilots');
});
