// An organiser sets up a whole event on the real desk through the data
// dialog: records library, event, categories with a model restriction,
// entries with suggested bibs, rosters, heats, the race context, deletes.
// The steps build on each other, in order, on one desk — which is why they
// stay in one file past 400 lines: each split would start one more desk and
// set the event up again.
import { test, before, after, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import { startTimingDesk, removeHome, resetAllKeys } from './lib/timing-helpers.mjs';
import { Key } from './lib/webdriver.mjs';
import { DataDialog, shot } from './dialog-helpers.mjs';

let desk;
/** @type {DataDialog} */
let dd;
before(async () => {
  desk = await startTimingDesk();
  dd = new DataDialog(desk);
});
/** Whether the desk still answers a trivial script within `ms`. */
async function answers(ms = 10000) {
  let timer;
  const late = new Promise((r) => { timer = setTimeout(() => r(false), ms); });
  try {
    return await Promise.race([desk.eval(() => true).then(() => true, () => false), late]);
  } finally {
    clearTimeout(timer);
  }
}

// A desk lost in one test (a crashed or hung web view) fails that test only:
// the next one gets a new desk on the same home, whose database keeps what the
// earlier steps stored, with the data dialog open again as the steps expect.
beforeEach(async () => {
  if (!desk || await answers()) return;
  console.error(`the desk stopped answering; restarting it on ${desk.home}\n${desk.log.join('').slice(-4000)}`);
  await desk.stop();
  desk = await startTimingDesk({ home: desk.home });
  dd = new DataDialog(desk);
  await dd.open('archive');
});
after(async () => {
  if (!desk) return;
  await desk.stop();
  await removeHome(desk.home);
});

/** Rows of the database, read through the page's own SQL bridge. */
function sqlRows(statement, values = []) {
  return desk.evalAsync(async (s, v) => {
    const db = await __vl.load('./data/db.js');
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
  await dd.saveRefused('电芯节数不能大于 16');
  assert.equal(await desk.text('#dataMain .df-error:not([hidden])'), '电芯节数不能大于 16');
  await dd.type('cellCount', '4');
  await dd.type('sizeInch', '');
  await dd.enterIn('name');
  assert.equal(await dd.hint(), '机型已创建');
  assert.deepEqual(await dd.rows(), [
    ['5 寸 6S 竞速', '6S', '5 寸', '—', '编辑删除'],
    ['3 寸穿越机', '4S', '—', '—', '编辑删除'],
  ]);
  await shot(desk, 'dialog-archive-models');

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
  await dd.saveRefused('保存队伍失败（名称可能重复）');
  assert.equal(await dd.hint(), '保存队伍失败（名称可能重复）');
  await dd.primary(); // "收起表单"
  // Chinese names in pinyin order: lei before shan.
  assert.deepEqual(await dd.rows(), [['雷霆队', '—', '—', '编辑删除'], ['闪电队', '闪电', '—', '编辑删除']]);
  await shot(desk, 'dialog-archive-teams');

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
    ['李四', '闪电队', '女', '—', '—', '12****', '编辑删除'],
    ['王五', '个人', '未填', '—', '—', '—', '编辑删除'],
    ['张三', '闪电队', '男', '1990-05-01', '13800000001', '1101********002X', '编辑删除'],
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
  await shot(desk, 'dialog-archive-pilots');
});

test('events: new event with its date range, chosen as current', async () => {
  await dd.nav('events');
  await dd.primary();
  const today = await desk.eval(() => {
    const t = new Date();
    return `${t.getFullYear()}-${String(t.getMonth() + 1).padStart(2, '0')}-${String(t.getDate()).padStart(2, '0')}`;
  });
  assert.deepEqual(await dd.formValues(), { name: '', startDate: today, endDate: today, maxCategories: '1', status: 'draft', remark: '' });
  // The usual step, "保存并设为当前", is the highlighted button.
  assert.deepEqual(await desk.eval(() => [...document.querySelectorAll('#dataMain .df-actions button')]
    .map((b) => [b.textContent, b.classList.contains('primary')])), [['保存', false], ['保存并设为当前', true]]);

  // Whitespace only: the save step names the rule; an end before the start is refused.
  await dd.type('name', '   ');
  await dd.saveRefused('赛事名称不能为空');
  assert.equal(await dd.hint(), '赛事名称不能为空');
  await dd.type('name', '春季联赛');
  await dd.set('startDate', '2026-04-12');
  await dd.set('endDate', '2026-04-11');
  await dd.saveRefused('结束日期不能早于开始日期');
  assert.equal(await dd.hint(), '结束日期不能早于开始日期');
  await dd.set('endDate', '');
  await dd.saveRefused('请填写结束日期');
  assert.equal(await desk.text('#dataMain .df-error:not([hidden])'), '请填写结束日期');
  await dd.set('endDate', '2026-04-12');
  await dd.type('maxCategories', '100');
  await dd.saveRefused('每人最多赛项数不能大于 99');
  assert.equal(await desk.text('#dataMain .df-error:not([hidden])'), '每人最多赛项数不能大于 99');
  await dd.type('maxCategories', '');
  await dd.save();
  assert.equal(await dd.hint(), '赛事已创建');

  const [ev] = await sqlRows("SELECT start_at, end_at, max_categories_per_pilot, remark FROM events WHERE name = '春季联赛'");
  const local = await desk.eval((s, e) => [new Date(s).toString(), new Date(e).toString(), new Date(s).getMilliseconds(), new Date(e).getMilliseconds()], ev.startAt, ev.endAt);
  assert.match(local[0], /Apr 12 2026 00:00:00/);
  assert.match(local[1], /Apr 12 2026 23:59:59/);
  assert.deepEqual([local[2], local[3]], [0, 0]);
  assert.equal(ev.maxCategoriesPerPilot, 1);
  assert.equal(ev.remark, null);

  assert.deepEqual(await dd.rows(), [['春季联赛', '2026-04-12 ~ 2026-04-12', '0', '0', '筹备中', '设为当前编辑删除']]);
  assert.equal(await dd.context(), '未选择赛事');
  await dd.row('春季联赛', '设为当前');
  assert.equal(await dd.context(), '春季联赛');
  assert.deepEqual((await dd.rows())[0].slice(0, 1), ['春季联赛当前']);
  assert.deepEqual(await dd.rowButtons('春季联赛'), [
    { text: '已选', disabled: true, danger: false },
    { text: '编辑', disabled: false, danger: false },
    { text: '删除', disabled: false, danger: true },
  ]);

  // Editing shows the stored times as local dates.
  await dd.row('春季联赛', '编辑');
  const f = await dd.formValues();
  assert.deepEqual([f.startDate, f.endDate, f.maxCategories], ['2026-04-12', '2026-04-12', '1']);
  await shot(desk, 'dialog-events-form');
  await dd.set('endDate', '2026-04-13');
  await dd.save();
  assert.equal(await dd.hint(), '赛事已更新');
  assert.equal((await dd.rows())[0][1], '2026-04-12 ~ 2026-04-13');
  await shot(desk, 'dialog-events');
});

test('categories: a drone model restriction, lap counts, display order', async () => {
  await dd.nav('categories');
  assert.equal(await desk.text('#dataMain .dd-hint'), '所属赛事：春季联赛');
  assert.deepEqual(await dd.rows(), [['该赛事还没有赛项']]);
  await dd.primary();
  assert.deepEqual(await dd.options('modelId'), ['不限机型', '5 寸 6S 竞速', '3 寸穿越机']);
  assert.deepEqual(await dd.formValues(), {
    name: '', modelId: '', lapCount: '3', sortOrder: '0', status: 'draft', winCondition: 'total', consecutiveLaps: '3', pointsTable: '10,8,6,5', pointsRounds: '', remark: '',
  });
  await dd.type('name', '5 寸竞速');
  await dd.choose('modelId', '5 寸 6S 竞速');
  await dd.type('lapCount', '31');
  await dd.saveRefused('完赛圈数不能大于 30');
  assert.equal(await desk.text('#dataMain .df-error:not([hidden])'), '完赛圈数不能大于 30');
  await dd.type('lapCount', '2');
  await dd.save();
  assert.equal(await dd.hint(), '赛项已创建');

  await dd.primary();
  assert.equal((await dd.formValues()).sortOrder, '1');
  await shot(desk, 'dialog-categories-form');
  await dd.type('name', '公开组');
  await dd.type('lapCount', '4');
  await dd.enterIn('name');
  assert.deepEqual(await dd.rows(), [
    ['5 寸竞速\n5 寸 6S 竞速', '2', '0', '0', '0', '未开始', '设为当前参赛名单编辑删除'],
    ['公开组\n不限机型', '4', '0', '0', '0', '未开始', '设为当前参赛名单编辑删除'],
  ]);
  // Category names are unique within the event.
  await dd.primary();
  await dd.type('name', '公开组');
  await dd.saveRefused('保存赛项失败');
  assert.equal(await dd.hint(), '保存赛项失败');
  await dd.primary();
  await shot(desk, 'dialog-categories');
});

test('entries: suggested bibs, duplicate bib refused before the database', async () => {
  await dd.nav('entries');
  assert.equal(await desk.text('#dataMain .dd-hint'), '春季联赛 · 每人最多可报 1 个赛项');
  await dd.primary();
  // The library's pilots in pinyin order.
  assert.deepEqual(await dd.options('pilotId'), ['李四', '王五', '张三', '赵六']);
  assert.deepEqual(await dd.formValues(), { pilotId: await dd.desk.eval(() => document.getElementById('df-pilotId').options[0].value), bibNo: '1', status: 'registered', channel: '' });
  await dd.choose('pilotId', '张三');
  await dd.type('bibNo', '001');
  await dd.save();
  assert.equal(await dd.hint(), '报名已添加');

  await dd.primary();
  assert.deepEqual(await dd.options('pilotId'), ['李四', '王五', '赵六']);
  assert.equal((await dd.formValues()).bibNo, '002');
  await dd.enterIn('bibNo');
  await dd.primary();
  assert.equal((await dd.formValues()).bibNo, '003');
  await shot(desk, 'dialog-entries-form');
  await dd.choose('pilotId', '赵六');
  await dd.save();

  // A bib that another entry of this event holds: refused with its own text,
  // which a database refusal would never give (that shows the fallback).
  await dd.primary();
  await dd.choose('pilotId', '王五');
  await dd.type('bibNo', '002');
  await dd.saveRefused('参赛编号「002」已被占用');
  assert.equal(await dd.hint(), '参赛编号「002」已被占用');
  await dd.type('bibNo', '');
  await dd.save();
  assert.equal(await dd.hint(), '报名已添加');

  const byBib = await dd.rows();
  assert.deepEqual(byBib, [
    ['001', '张三', '闪电队', '男', '0', '已报名', '已到\n缺席\n未签到', '随赛道', '编辑移除'],
    ['002', '李四', '闪电队', '女', '0', '已报名', '已到\n缺席\n未签到', '随赛道', '编辑移除'],
    ['003', '赵六', '雷霆队', '未填', '0', '已报名', '已到\n缺席\n未签到', '随赛道', '编辑移除'],
    ['—', '王五', '个人', '未填', '0', '已报名', '已到\n缺席\n未签到', '随赛道', '编辑移除'],
  ]);
  // Every pilot is entered: the new form gives way to a line.
  await dd.primary();
  assert.equal(await desk.text('#dataMain .dd-muted'), '所有选手都已报名本赛事');
  await dd.primary();

  // Editing: the own pilot is offered, its own bib is not a clash; the team
  // snapshot follows the pilot's current team.
  await sqlRows("UPDATE pilots SET team_id = (SELECT guid FROM teams WHERE name = '雷霆队') WHERE name = '李四'");
  await dd.row('李四', '编辑');
  assert.deepEqual(await dd.options('pilotId'), ['李四']);
  await dd.set('status', 'checked_in');
  await dd.save();
  assert.equal(await dd.hint(), '报名已更新');
  const [li] = await sqlRows(`SELECT t.name AS team FROM event_entries x JOIN pilots p ON p.guid = x.pilot_id
    JOIN teams t ON t.guid = x.team_id WHERE p.name = '李四' AND x.deleted_at IS NULL`);
  assert.equal(li.team, '雷霆队');
  await shot(desk, 'dialog-entries');
});

test('category roster: candidates, the event limit, withdrawn entries', async () => {
  await dd.nav('categories');
  await dd.row('5 寸竞速', '参赛名单');
  assert.equal(await desk.text('#dataMain .dd-hint'), '5 寸竞速 · 已报 0 人');
  assert.deepEqual(await dd.chips(), ['#001 张三', '#002 李四', '#003 赵六', '王五']);
  assert.deepEqual(await dd.rows(), [['本赛项还没有参赛选手']]);
  await dd.chip('#001 张三');
  assert.equal(await dd.hint(), '已把 张三 加入 5 寸竞速');
  await dd.chip('王五');
  await dd.chip('#002 李四');
  assert.deepEqual(await dd.rows(), [
    ['001', '张三', '闪电队', '已报名', '移出'],
    ['002', '李四', '雷霆队', '已报名', '移出'],
    ['—', '王五', '个人', '已报名', '移出'],
  ]);
  assert.equal(await desk.text('#dataMain .dd-hint'), '5 寸竞速 · 已报 3 人');
  await shot(desk, 'dialog-roster');

  // Beyond the event's limit of one category per pilot.
  await dd.toolbarButton('← 返回赛项列表');
  await dd.row('公开组', '参赛名单');
  await dd.chip('#001 张三', false);
  assert.equal(await dd.hint(), '该选手已报满 1 个赛项，请先调整赛事报名上限');

  // A withdrawn entry is not offered; a disqualified one is.
  await sqlRows("UPDATE event_entries SET status = 'withdrawn' WHERE bib_no = '003'");
  await sqlRows("UPDATE event_entries SET status = 'disqualified' WHERE bib_no = '001'");
  await dd.rendered(() => desk.click('#dataRefresh'));
  assert.deepEqual(await dd.chips(), ['#001 张三', '#002 李四', '王五']);
  await sqlRows("UPDATE event_entries SET status = 'registered' WHERE bib_no IN ('001', '003')");

  // Raise the limit, then the same pilot may enter the second category.
  await dd.nav('events');
  await dd.row('春季联赛', '编辑');
  await dd.type('maxCategories', '2');
  await dd.save();
  await dd.nav('categories');
  await dd.row('公开组', '参赛名单');
  await dd.chip('#001 张三');
  await dd.chip('#003 赵六');
  assert.equal(await desk.text('#dataMain .dd-hint'), '公开组 · 已报 2 人');

  // Removing from the roster asks first.
  const asked = await dd.rowConfirmed('003', '移出');
  assert.deepEqual(asked, { title: '移出选手', message: '确定把「赵六」移出 公开组？', confirm: '移出', danger: true, focused: true });
  assert.equal(await dd.hint(), '已移出该选手');
  assert.deepEqual((await dd.rows()).map((r) => r[1]), ['张三']);
  await dd.toolbarButton('← 返回赛项列表');
  assert.deepEqual((await dd.rows()).map((r) => r[2]), ['3', '1']);
});

test('race context: the timing screen follows the category chosen in the dialog', async () => {
  const screenTexts = () => desk.eval(() => ({
    eventState: document.getElementById('eventState').textContent,
    official: document.getElementById('eventState').classList.contains('official'),
    lapCount: document.getElementById('lapCount').textContent,
    brandSub: document.getElementById('brandSub').textContent,
    menuEvent: document.getElementById('menuEventLabel').textContent,
    menuHeat: document.getElementById('menuHeatLabel').textContent,
  }));
  const practice = await screenTexts();
  assert.equal(practice.eventState, '已选赛事 · 未选赛项（练习模式）');
  assert.equal(practice.lapCount, '3');

  await dd.nav('heats');
  assert.equal(await desk.text('#dataMain .dd-muted'), '请先在「赛项」页选择当前赛项');
  await dd.nav('categories');
  await dd.row('5 寸竞速', '设为当前');
  assert.equal(await dd.context(), '春季联赛 · 5 寸竞速 · 第 1 轮 1 组');
  assert.deepEqual((await dd.rows())[0][0], '5 寸竞速当前\n5 寸 6S 竞速');
  assert.deepEqual(await sqlRows('SELECT round_no, heat_no, status FROM heats WHERE deleted_at IS NULL'), [{ roundNo: 1, heatNo: 1, status: 'pending' }]);

  await desk.waitFor(() => document.getElementById('lapCount').textContent === '2', 3000);
  const official = await screenTexts();
  assert.deepEqual(official, {
    eventState: '春季联赛 · 5 寸竞速 · 第 1 轮 1 组',
    official: true,
    lapCount: '2',
    brandSub: '春季联赛 · 5 寸竞速',
    menuEvent: '春季联赛 · 5 寸竞速',
    menuHeat: '第 1 轮 1 组',
  });

  // A changed lap count of the current category reaches the engine with the report.
  await dd.row('5 寸竞速', '编辑');
  await dd.type('lapCount', '5');
  await dd.save();
  assert.equal(await dd.hint(), '赛项已更新');
  await desk.waitFor(() => document.getElementById('lapCount').textContent === '5', 3000);
  await desk.waitFor(() => document.getElementById('notice').textContent === '赛项已更新', 3000);
  await shot(desk, 'dialog-context');
});

test('heats: proposal of the new-heat form, duplicates, next heat, finish, delete', async () => {
  await dd.nav('heats');
  assert.equal(await desk.text('#dataMain .dd-hint'), '5 寸竞速 · 共 1 组');
  assert.deepEqual(await dd.rows(), [['第 1 轮 1 组当前', '未开赛', '0', '0', '—', '—', '已选结束本组删除']]);
  await dd.primary();
  assert.deepEqual(await dd.formValues(), { roundNo: '1', heatNo: '2', remark: '' });
  await dd.type('remark', '  预赛  ');
  await dd.enterIn('remark');
  assert.equal(await dd.hint(), '轮组已创建');
  const [made] = await sqlRows('SELECT remark, status, started_at FROM heats WHERE heat_no = 2 AND deleted_at IS NULL');
  assert.deepEqual(made, { remark: '预赛', status: 'pending', startedAt: null });

  await dd.primary();
  assert.deepEqual(await dd.formValues(), { roundNo: '1', heatNo: '3', remark: '' });
  await shot(desk, 'dialog-heats-form');
  await dd.type('heatNo', '2');
  await dd.saveRefused('新建轮组失败（轮次+组号不能重复）');
  assert.equal(await dd.hint(), '新建轮组失败（轮次+组号不能重复）');
  await dd.type('heatNo', '100');
  await dd.saveRefused('组号不能大于 99');
  assert.equal(await desk.text('#dataMain .df-error:not([hidden])'), '组号不能大于 99');
  await dd.primary();
  await shot(desk, 'dialog-heats');

  // "下一组": closes 1-1 and moves to the unfinished 1-2 without creating one.
  await dd.toolbarButton('下一组');
  assert.equal(await dd.context(), '春季联赛 · 5 寸竞速 · 第 1 轮 2 组');
  let rows = await dd.rows();
  assert.deepEqual(rows.map((r) => r.slice(0, 2)), [['第 1 轮 1 组', '已结束'], ['第 1 轮 2 组当前', '未开赛']]);
  assert.match(rows[0][5], /^\d{4}-\d{2}-\d{2} \d{2}:\d{2}$/);
  assert.deepEqual(await dd.rowButtons('第 1 轮 1 组'), [
    { text: '设为当前', disabled: false, danger: false },
    { text: '结束本组', disabled: true, danger: false },
    { text: '删除', disabled: false, danger: true },
  ]);

  // "结束本组" on the current heat asks, then empties the context's heat;
  // showing the page again brings no new heat (only a lane event, "下一组"
  // or the form make one).
  const asked = await dd.rowConfirmed('第 1 轮 2 组', '结束本组');
  assert.deepEqual(asked, { title: '结束本组', message: '结束第 1 轮 2 组？未完成的成绩将记为「未出赛」。', confirm: '结束', danger: false, focused: true });
  assert.equal(await dd.hint(), '本组已结束');
  rows = await dd.rows();
  assert.deepEqual(rows.map((r) => r.slice(0, 2)), [['第 1 轮 1 组', '已结束'], ['第 1 轮 2 组', '已结束']]);
  assert.equal(await dd.context(), '春季联赛 · 5 寸竞速');
  await dd.primary();
  assert.deepEqual(await dd.formValues(), { roundNo: '1', heatNo: '3', remark: '' });
  await dd.save();
  assert.equal(await dd.hint(), '轮组已创建');
  rows = await dd.rows();
  assert.deepEqual(rows.map((r) => r.slice(0, 2)), [['第 1 轮 1 组', '已结束'], ['第 1 轮 2 组', '已结束'], ['第 1 轮 3 组当前', '未开赛']]);

  // Choosing a finished heat is allowed.
  await dd.row('第 1 轮 1 组', '设为当前');
  assert.equal(await dd.context(), '春季联赛 · 5 寸竞速 · 第 1 轮 1 组');

  // Deleting heat 1-2 frees its number for a new heat.
  const del = await dd.rowConfirmed('第 1 轮 2 组', '删除');
  assert.deepEqual(del, { title: '删除轮组', message: '确定删除第 1 轮 2 组？该组成绩会一并删除。', confirm: '删除', danger: true, focused: true });
  assert.equal(await dd.hint(), '轮组已删除');
  await dd.primary();
  await dd.type('heatNo', '2');
  await dd.save();
  assert.equal(await dd.hint(), '轮组已创建');
  assert.deepEqual((await dd.rows()).map((r) => r[0]), ['第 1 轮 1 组当前', '第 1 轮 2 组', '第 1 轮 3 组']);
  await shot(desk, 'dialog-heats-after');
});

test('keys typed in the dialog never reach the timing keys; Escape closes it', async () => {
  const timing = () => desk.eval(() => ({
    lapCount: document.getElementById('lapCount').textContent,
    raceState: document.getElementById('raceState').textContent,
    lanes: [...document.querySelectorAll('.lane')].map((p) => p.className),
  }));
  const before = await timing();
  await dd.nav('archive');
  await dd.sub('teams');
  await dd.primary();
  // Lane key 1, the lap keys and Z typed into a field and onto a button of the dialog.
  await dd.type('name', '1-+z');
  await desk.eval(() => document.querySelector('#dataMain [data-role="new"]').focus());
  await desk.keys('1', '2', '-', '+', 'z', Key.Backspace);
  assert.deepEqual(await timing(), before);

  await desk.keys(Key.Escape);
  await desk.waitFor(() => !document.getElementById('dataDialog').open, 3000);
  // With the dialog closed the same key does reach the timing screen (which
  // refuses it in official mode).
  await desk.eval(() => document.activeElement?.blur());
  await desk.keys('+');
  await desk.waitFor(() => document.getElementById('notice').textContent === '正式比赛的圈数由赛项设置决定，请在「赛项管理」中修改', 3000);
  // Opening again: the form closed with the dialog.
  await dd.open('archive');
  assert.equal(await desk.eval(() => !!document.querySelector('#dataMain .df-form')), false);
});

test('a started race refuses switching the context', async () => {
  await desk.keys(Key.Escape);
  await desk.waitFor(() => !document.getElementById('dataDialog').open, 3000);
  await shot(desk, 'dialog-timing-context');
  await desk.eval(() => document.activeElement?.blur());
  await desk.keys(Key.Enter);
  await desk.waitFor(() => document.querySelector('.lane').classList.contains('is-running'), 3000);
  await dd.open('categories');
  const refused = '比赛进行中，请先在主界面「全部重置」后再切换赛事 / 赛项 / 轮组';
  await dd.row('公开组', '设为当前');
  assert.equal(await desk.text('#notice'), refused);
  assert.equal(await dd.context(), '春季联赛 · 5 寸竞速 · 第 1 轮 1 组');
  // The refusal stays over the dialog and in its bottom bar after the notice line went back to "就绪"
  // and past any short timer, until the next press in the dialog; a second click shows it again.
  const shown = () => desk.eval(() => [document.querySelector('#dataDialog > .dialog-notice')?.textContent ?? null,
    document.getElementById('dataHint').textContent, document.getElementById('dataHint').classList.contains('error')]);
  await desk.waitFor(() => document.getElementById('notice').textContent === '就绪', 5000);
  await new Promise((r) => setTimeout(r, 2000));
  assert.deepEqual(await shown(), [refused, refused, true]);
  await shot(desk, 'dialog-refusal-stays');
  await dd.row('公开组', '设为当前');
  assert.deepEqual(await shown(), [refused, refused, true]);
  await desk.click('#dataRefresh');
  await desk.waitFor(() => !document.querySelector('#dataDialog > .dialog-notice'), 3000);
  await desk.keys(Key.Escape);
  await desk.waitFor(() => !document.getElementById('dataDialog').open, 3000);
  await desk.eval(() => document.activeElement?.blur());
  await resetAllKeys(desk);
  await desk.waitFor(() => !document.querySelector('.lane').classList.contains('is-running'), 3000);
  await dd.open('categories');
});

test('a heat closed from the heats page turns its unfinished run into 未出赛; deleting it takes the run', async () => {
  await dd.nav('heats');
  await dd.row('第 1 轮 3 组', '设为当前');
  assert.equal(await dd.context(), '春季联赛 · 5 寸竞速 · 第 1 轮 3 组');
  const [entry] = await sqlRows(`SELECT ce.guid AS entry, p.guid AS pilot FROM category_entries ce JOIN pilots p ON p.guid = ce.pilot_id
    JOIN categories c ON c.guid = ce.category_id WHERE p.name = '张三' AND c.name = '5 寸竞速' AND ce.deleted_at IS NULL`);
  await desk.evalAsync(async (e) => (await __vl.load('./timing/settings.js')).setLaneBinding(0,
    { pilotGuid: e.pilot, pilotName: '张三', teamName: null, bibNo: '001', categoryEntryId: e.entry }), entry);

  // Fly lane 1: the shared start, then one gate pass records a running run.
  await desk.keys(Key.Escape);
  await desk.waitFor(() => !document.getElementById('dataDialog').open, 3000);
  await desk.eval(() => document.activeElement?.blur());
  await desk.keys(Key.Enter);
  await desk.waitFor(() => document.querySelector('.lane').classList.contains('is-running'), 3000);
  await desk.keys('1');
  const runs = () => sqlRows(`SELECT r.status, r.deleted_at FROM race_runs r JOIN heats h ON h.guid = r.heat_id
    WHERE h.round_no = 1 AND h.heat_no = 3 AND h.category_id = (SELECT guid FROM categories WHERE name = '5 寸竞速')`);
  // The write queue stores it a moment after the pass.
  for (let i = 0; i < 100 && (await runs()).length === 0; i += 1) await new Promise((r) => setTimeout(r, 50));
  assert.deepEqual(await runs(), [{ status: 'running', deletedAt: null }]);

  await dd.open('heats');
  assert.deepEqual((await dd.rows()).find((r) => r[0].startsWith('第 1 轮 3 组')).slice(0, 4), ['第 1 轮 3 组当前', '进行中', '1', '0']);
  // While lane 1 still times in it, the heat cannot be deleted.
  await dd.clickRow('第 1 轮 3 组', '删除');
  await dd.waitConfirm();
  await desk.click('#confirmDialog [data-role="confirm"]');
  await desk.waitFor(() => document.getElementById('dataHint').classList.contains('error'), 3000);
  assert.equal(await dd.hint(), '该组还有赛道正在计时，请先停止或重置这些赛道后再删除');
  assert.equal(await desk.text('#notice'), '该组还有赛道正在计时，请先停止或重置这些赛道后再删除');
  assert.deepEqual(await runs(), [{ status: 'running', deletedAt: null }]);
  await shot(desk, 'dialog-heat-delete-refused');
  await dd.rowConfirmed('第 1 轮 3 组', '结束本组');
  assert.equal(await dd.hint(), '本组已结束');
  assert.deepEqual(await runs(), [{ status: 'dns', deletedAt: null }]);
  assert.deepEqual((await dd.rows()).find((r) => r[0].startsWith('第 1 轮 3 组')).slice(0, 4), ['第 1 轮 3 组', '已结束', '1', '0']);
  // The context moved on to the first unfinished heat.
  assert.equal(await dd.context(), '春季联赛 · 5 寸竞速 · 第 1 轮 2 组');

  // Resetting the lanes afterwards leaves the closed heat's run alone.
  await desk.keys(Key.Escape);
  await desk.waitFor(() => !document.getElementById('dataDialog').open, 3000);
  await desk.eval(() => document.activeElement?.blur());
  await resetAllKeys(desk);
  await desk.waitFor(() => !document.querySelector('.lane').classList.contains('is-running'), 3000);
  await dd.open('heats');
  assert.deepEqual(await runs(), [{ status: 'dns', deletedAt: null }]);

  await dd.rowConfirmed('第 1 轮 3 组', '删除');
  assert.equal(await dd.hint(), '轮组已删除');
  const [gone] = await runs();
  assert.equal(gone.status, 'dns');
  assert.ok(gone.deletedAt > 0);
  assert.deepEqual((await dd.rows()).map((r) => r[0]), ['第 1 轮 1 组', '第 1 轮 2 组当前']);
});

test('a second confirm dialog answers no to the first', async () => {
  const answers = await desk.evalAsync(async () => {
    const { confirmDialog } = await __vl.load('./core/confirm.js');
    const first = confirmDialog({ message: '第一个' });
    const second = confirmDialog({ title: '第二个', message: '第二个问题', danger: true });
    const firstAnswer = await first;
    const d = document.getElementById('confirmDialog');
    const shown = [d.open, d.querySelector('h3').textContent, d.querySelector('.dd-confirm-message').textContent];
    d.querySelector('[data-role="cancel"]').click();
    return { firstAnswer, shown, secondAnswer: await second, open: d.open };
  });
  assert.deepEqual(answers, { firstAnswer: false, shown: [true, '第二个', '第二个问题'], secondAnswer: false, open: false });
  // Defaults, the cross and Escape.
  const more = await desk.evalAsync(async () => {
    const { confirmDialog } = await __vl.load('./core/confirm.js');
    const d = document.getElementById('confirmDialog');
    const a = confirmDialog({ message: 'x' });
    const texts = [d.querySelector('h3').textContent, d.querySelector('[data-role="cancel"]').textContent, d.querySelector('[data-role="confirm"]').textContent];
    d.querySelector('[data-role="close"]').click();
    const b = confirmDialog({ message: 'y' });
    d.querySelector('[data-role="confirm"]').click();
    return { texts, a: await a, b: await b };
  });
  assert.deepEqual(more, { texts: ['确认操作', '取消', '确定'], a: false, b: true });
  await dd.nav('events');
  await dd.clickRow('春季联赛', '删除');
  await dd.waitConfirm();
  await shot(desk, 'dialog-confirm');
  await desk.keys(Key.Escape);
  await desk.waitFor(() => !document.getElementById('confirmDialog').open, 3000);
  assert.equal(await dd.isOpen(), true);
  assert.equal((await dd.rows()).length, 1);
});

test('deletes take their dependents along, visible in the lists', async () => {
  // A drone model that a live category requires cannot go.
  await dd.nav('archive');
  await dd.sub('models');
  await dd.clickRow('5 寸 6S 竞速', '删除');
  await dd.waitConfirm();
  assert.deepEqual(await dd.confirmShown(), { title: '删除机型', message: '确定删除机型「5 寸 6S 竞速」？有赛项在用时无法删除。', confirm: '删除', danger: true, focused: true });
  await desk.click('#confirmDialog [data-role="confirm"]');
  await desk.waitFor(() => document.getElementById('dataHint').textContent === '删除机型失败', 3000);
  assert.equal((await dd.rows()).length, 2);

  // A team: its members fly as individuals at once.
  await dd.sub('teams');
  const t = await dd.rowConfirmed('闪电队', '删除');
  assert.equal(t.message, '确定删除队伍「闪电队」？队员会转为个人参赛。');
  assert.equal(await dd.hint(), '队伍已删除');
  await dd.sub('pilots');
  assert.deepEqual((await dd.rows()).map((r) => r.slice(0, 2)), [['李四', '雷霆队'], ['王五', '个人'], ['张三', '个人'], ['赵六', '雷霆队']]);

  // An event entry takes its category entries with it.
  await dd.nav('entries');
  const e = await dd.rowConfirmed('002', '移除');
  assert.equal(e.message, '确定把「李四」从本赛事移除？其赛项报名会一并移除。');
  assert.equal(await dd.hint(), '已移除该报名');
  await dd.nav('categories');
  assert.deepEqual((await dd.rows()).map((r) => [r[0].split('\n')[0], r[2]]), [['5 寸竞速当前', '2'], ['公开组', '1']]);

  // A pilot disappears from entries and rosters.
  await dd.nav('archive');
  const p = await dd.rowConfirmed('王五', '删除');
  assert.equal(p.message, '确定删除选手「王五」？其报名与成绩会一并删除。');
  await dd.nav('entries');
  assert.deepEqual((await dd.rows()).map((r) => r[1]), ['张三', '赵六']);

  // Deleting another category keeps the lane bindings; deleting the current
  // one clears them with the context's category.
  const bindings = () => desk.evalAsync(async () => (await __vl.load('./timing/settings.js')).getLaneBindings().map((b) => b && b.pilotName));
  await desk.evalAsync(async () => (await __vl.load('./timing/settings.js')).setLaneBinding(0,
    { pilotGuid: '7d0e6b1c-5a4b-4c3d-8e2f-1a2b3c4d5e6f', pilotName: '张三', teamName: null, bibNo: '001', categoryEntryId: null }));
  await dd.nav('categories');
  await dd.primary();
  await dd.type('name', '临时组');
  await dd.save();
  await dd.rowConfirmed('临时组', '删除');
  assert.equal(await dd.hint(), '赛项已删除');
  assert.deepEqual(await bindings(), ['张三', null, null, null]);
  // The current category: the context loses it; the model can go afterwards.
  const c = await dd.rowConfirmed('5 寸竞速', '删除');
  assert.equal(c.message, '确定删除赛项「5 寸竞速」？其报名、轮组与成绩会一并删除（软删除）。');
  assert.equal(await dd.hint(), '赛项已删除');
  assert.equal(await dd.context(), '春季联赛');
  assert.deepEqual((await dd.rows()).map((r) => r[0].split('\n')[0]), ['公开组']);
  assert.deepEqual(await bindings(), [null, null, null, null]);
  assert.deepEqual(await sqlRows('SELECT COUNT(*) AS n FROM heats WHERE deleted_at IS NULL'), [{ n: 0 }]);
  await dd.nav('archive');
  await dd.sub('models');
  await dd.rowConfirmed('5 寸 6S 竞速', '删除');
  assert.equal(await dd.hint(), '机型已删除');
  assert.deepEqual((await dd.rows()).map((r) => r[0]), ['3 寸穿越机']);

  // The current event.
  await dd.nav('events');
  const ev = await dd.rowConfirmed('春季联赛', '删除');
  assert.equal(ev.message, '确定删除赛事「春季联赛」？该赛事的赛项、报名与成绩会一并删除（软删除，可人工恢复）。');
  assert.equal(await dd.hint(), '赛事已删除');
  assert.equal(await dd.context(), '未选择赛事');
  assert.deepEqual(await dd.rows(), [['还没有赛事，点「新建赛事」开始']]);
  await dd.nav('entries');
  assert.equal(await desk.text('#dataMain .dd-muted'), '报名属于某个赛事，请先在「赛事」页选择当前赛事');
  await dd.nav('categories');
  assert.equal(await desk.text('#dataMain .dd-muted'), '赛项属于某个赛事，请先在「赛事」页选择当前赛事');
});

test('every data menu action opens its page', async () => {
  const cases = [
    ['data-events', 'events', '赛事管理'],
    ['data-categories', 'categories', '赛项管理'],
    ['data-entries', 'entries', '报名管理'],
    ['data-heats', 'heats', '轮 / 组管理'],
    ['data-archive', 'archive', '档案库'],
    ['data-results-heat', 'results', '成绩中心', 'heat'],
    ['data-results-ranking', 'results', '成绩中心', 'ranking'],
    ['data-results-pilot', 'results', '成绩中心', 'pilot'],
    ['data-maintain', 'maintain', '数据维护'],
  ];
  for (const [action, tab, title, sub] of cases) {
    if (await dd.isOpen()) {
      await desk.click('#dataDialog [data-role="close"]');
      await desk.waitFor(() => !document.getElementById('dataDialog').open, 3000);
    }
    await dd.open(tab, action);
    const shown = await desk.evalAsync(async () => {
      const { dataDialogState } = await __vl.load('./data/index.js');
      return {
        title: document.getElementById('dataTitle').textContent,
        active: [...document.querySelectorAll('#dataNav .dd-tab.active')].map((b) => b.dataset.tab),
        resultsSub: dataDialogState.resultsSub,
      };
    });
    assert.equal(shown.title, title, action);
    assert.deepEqual(shown.active, [tab], action);
    if (sub) assert.equal(shown.resultsSub, sub, action);
  }
  // A press that starts inside the box and ends on the backdrop leaves it open.
  const at = await desk.eval(() => {
    const r = document.getElementById('dataTitle').getBoundingClientRect();
    return { x: Math.round(r.left + 20), y: Math.round(r.top + r.height / 2) };
  });
  await desk.session.cmd('POST', '/actions', { actions: [{ type: 'pointer', id: 'mouse', parameters: { pointerType: 'mouse' }, actions: [
    { type: 'pointerMove', x: at.x, y: at.y }, { type: 'pointerDown', button: 0 },
    { type: 'pointerMove', x: 10, y: 400 }, { type: 'pointerUp', button: 0 }] }] });
  await desk.session.cmd('DELETE', '/actions');
  assert.equal(await dd.isOpen(), true);
  // A click on the backdrop closes the dialog.
  await desk.session.cmd('POST', '/actions', { actions: [{ type: 'pointer', id: 'mouse', parameters: { pointerType: 'mouse' }, actions: [
    { type: 'pointerMove', x: 10, y: 400 }, { type: 'pointerDown', button: 0 }, { type: 'pointerUp', button: 0 }] }] });
  await desk.session.cmd('DELETE', '/actions');
  await desk.waitFor(() => !document.getElementById('dataDialog').open, 3000);
});

test('a long list keeps its scroll position across a change', async () => {
  for (let i = 10; i < 50; i += 1) {
    await sqlRows("INSERT INTO teams (guid, name, created_at, updated_at) VALUES (lower(hex(randomblob(4))) || '-0000-4000-8000-' || lower(hex(randomblob(6))), ?, 0, 0)", [`队伍${i}`]);
  }
  await dd.open('archive');
  await dd.sub('teams');
  const top = await desk.eval(() => {
    const m = document.getElementById('dataMain');
    m.scrollTop = m.scrollHeight;
    return m.scrollTop;
  });
  assert.ok(top > 200, String(top));
  await dd.rowConfirmed('队伍49', '删除');
  assert.equal(await dd.hint(), '队伍已删除');
  const after = await desk.eval(() => document.getElementById('dataMain').scrollTop);
  assert.ok(after > 200, String(after));
  // Opening a form brings it into view at the top.
  await dd.row('队伍48', '编辑');
  assert.equal(await desk.eval(() => document.getElementById('dataMain').scrollTop), 0);
  assert.equal((await dd.formValues()).name, '队伍48');
});

test('the same bib in another event is accepted', async () => {
  await dd.nav('events');
  for (const name of ['甲赛', '乙赛']) {
    await dd.primary();
    await dd.type('name', name);
    await dd.save();
    await dd.row(name, '设为当前');
    await dd.nav('entries');
    await dd.primary();
    await dd.choose('pilotId', '张三');
    await dd.type('bibNo', 'A01');
    await dd.save();
    assert.equal(await dd.hint(), '报名已添加');
    assert.deepEqual((await dd.rows()).map((r) => r.slice(0, 2)), [['A01', '张三']]);
    // Within the event the bib is taken.
    await dd.primary();
    await dd.choose('pilotId', '李四');
    await dd.type('bibNo', 'A01');
    await dd.saveRefused('参赛编号「A01」已被占用');
    assert.equal(await dd.hint(), '参赛编号「A01」已被占用');
    await dd.nav('events');
  }
  await shot(desk, 'dialog-events-list');
});
