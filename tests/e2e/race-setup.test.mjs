// A club organiser sets up a 16-pilot race from nothing on the real desk:
// an event, a category, the pilots as one pasted list, the first round drawn
// on four lanes, and the first heat started with its pilots on their lanes.
// Every click goes through `desk.click` and is counted; typing and the paste
// are not clicks. Then the entries page's other quick ways in, on the same
// event.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startTimingDesk, removeHome } from './lib/timing-helpers.mjs';
import { DataDialog, shot } from './dialog-helpers.mjs';

let desk;
/** @type {DataDialog} */
let dd;
/** @type {string[]} */
const clicks = [];
before(async () => {
  desk = await startTimingDesk();
  dd = new DataDialog(desk);
  const click = desk.click.bind(desk);
  desk.click = (css) => { clicks.push(css); return click(css); };
});
after(async () => {
  if (!desk) return;
  await desk.stop();
  await removeHome(desk.home);
});

const PILOTS = [
  '张伟\t1\t闪电队', '王芳\t2\t闪电队', '李娜\t3', '刘洋\t4\t雷霆队', '陈杰\t5\t雷霆队', '杨帆\t6', '赵磊\t7', '黄婷\t8\t飞鹰队',
  '周强\t9', '吴敏\t10\t飞鹰队', '徐静\t11', '孙浩\t12', '马丽\t13\t闪电队', '朱军\t14', '胡斌\t15', '郭亮\t16\t雷霆队',
];

/** What an operator's paste does: the text lands in the box at once. */
function pasteInto(css, text) {
  return desk.eval((s, t) => {
    const box = document.querySelector(s);
    box.focus();
    box.value = t;
    box.dispatchEvent(new Event('input', { bubbles: true }));
    return box.value.length;
  }, css, text);
}

async function windowSize(width, height) {
  await desk.session.cmd('POST', '/window/rect', { width, height });
  await desk.waitFor((w) => Math.abs(window.innerWidth - w) < 40, 5000, width);
}

test('16 pilots from nothing to the first start in 14 clicks', async () => {
  await dd.open('events'); // 2 clicks: the menu and its item
  await dd.primary(); // 3
  await dd.type('name', '周末俱乐部赛');
  await shot(desk, 'setup-event-form');
  await dd.rendered(() => desk.click('#dfSaveSelect')); // 4: save and make current
  assert.equal(await dd.context(), '周末俱乐部赛');

  await dd.nav('categories'); // 5
  await dd.primary(); // 6
  await dd.type('name', '5 寸竞速');
  await dd.rendered(() => desk.click('#dfSaveSelect')); // 7
  assert.match(await dd.context(), /^周末俱乐部赛 · 5 寸竞速/);

  await dd.nav('entries'); // 8
  await dd.rendered(() => desk.click('#entryPaste')); // 9
  assert.match(await desk.text('#pasteFormat'), /每行一名选手/);
  await pasteInto('#pasteList', PILOTS.join('\n'));
  assert.equal(await desk.text('#pasteSummary'), '共 16 行：16 行可导入');
  await shot(desk, 'setup-paste');
  await dd.rendered(() => desk.click('#pasteImport')); // 10
  assert.equal(await dd.hint(), '已导入 16 名选手，已加入 5 寸竞速');
  const entries = await dd.rows();
  assert.equal(entries.length, 16);
  // Natural bib order: 2 before 10.
  assert.deepEqual(entries.slice(0, 3).map((r) => r.slice(0, 3)), [['1', '张伟', '闪电队'], ['2', '王芳', '闪电队'], ['3', '李娜', '个人']]);
  assert.deepEqual(entries.at(-1).slice(0, 2), ['16', '郭亮']);

  // The heats page opens with the draw: four lanes, by bib.
  await dd.nav('heats'); // 11
  assert.equal(await desk.text('#drawSummary'), '16 名选手 → 第 1 轮 4 组（4/4/4/4） · 替换第 1 轮尚未开赛的 1 个组');
  await shot(desk, 'setup-draw');
  await dd.rendered(() => desk.click('#drawSave')); // 12
  assert.equal(await dd.hint(), '已生成第 1 轮 4 组 · 当前：第 1 轮 1 组 · 已按分组绑定 4 名选手');
  const heats = await dd.rows();
  assert.deepEqual(heats.map((r) => r[0].split('\n')[0]), ['第 1 轮 1 组当前', '第 1 轮 2 组', '第 1 轮 3 组', '第 1 轮 4 组']);
  assert.equal(heats[3][0].split('\n')[1], '1道 #13 马丽 · 2道 #14 朱军 · 3道 #15 胡斌 · 4道 #16 郭亮');
  await shot(desk, 'setup-heats');

  await desk.click('#dataDialog [data-role="close"]'); // 13
  await desk.waitFor(() => !document.getElementById('dataDialog').open, 3000);
  const names = () => desk.eval(() => [...document.querySelectorAll('.lane .lane-name')].map((n) => n.textContent));
  await desk.waitFor(() => document.querySelectorAll('.lane .lane-name')[3]?.textContent === '刘洋', 4000);
  assert.deepEqual(await names(), ['张伟', '王芳', '李娜', '刘洋']);
  assert.equal(await desk.settledText('#eventState', '周末俱乐部赛 · 5 寸竞速 · 第 1 轮 1 组'), '周末俱乐部赛 · 5 寸竞速 · 第 1 轮 1 组');

  await desk.click('#startAllBtn'); // 14
  await desk.waitFor(() => document.querySelector('.lane').classList.contains('is-running'), 4000);
  assert.equal(clicks.length, 14, clicks.join('\n'));

  for (const [w, h] of [[1600, 1000], [1280, 720]]) {
    await windowSize(w, h);
    await shot(desk, `setup-first-heat-${w}x${h}`);
  }
});

test('entries page: a pilot made already entered, refused paste lines explained and kept, every library pilot at once', async () => {
  await dd.open('entries');
  await dd.rendered(() => desk.click('#entryNewPilot'));
  assert.deepEqual(await dd.formValues(), { name: '', teamId: '', gender: 'unknown', bibNo: '17', categoryId: await desk.eval(() => document.getElementById('df-categoryId').options[0].value) });
  await dd.type('name', '林峰');
  await dd.choose('teamId', '飞鹰队');
  await dd.save();
  assert.equal(await dd.hint(), '已新建选手并报名：林峰 · 5 寸竞速');
  assert.deepEqual((await dd.rows()).at(-1).slice(0, 3), ['17', '林峰', '飞鹰队']);

  await dd.rendered(() => desk.click('#entryPaste'));
  await pasteInto('#pasteList', ['林峰', '唐宁 3', '宋雨\t18\t新星队', '多 余 的 字', '宋雨'].join('\n'));
  assert.equal(await desk.text('#pasteSummary'), '共 5 行：1 行可导入，4 行无法导入（原因见表，改好后可再导入）');
  const table = await dd.rows('#pastePanel table');
  assert.deepEqual(table.map((r) => [r[0], r[4]]), [
    ['1', '已在本赛项名单中'], ['2', '号码「3」已被占用'], ['3', '新建选手 · 报名并加入赛项 · 新建队伍「新星队」'],
    ['4', '内容过多：每行只能有姓名、号码、队伍三项'], ['5', '与第 3 行姓名重复'],
  ]);
  await shot(desk, 'setup-paste-refusals');
  await dd.rendered(() => desk.click('#pasteImport'));
  assert.equal(await dd.hint(), '已导入 1 名选手，已加入 5 寸竞速 · 4 行未导入');
  // The refused lines stay in the box for mending.
  await desk.waitFor(() => document.getElementById('pasteList')?.value === '林峰\n唐宁 3\n多 余 的 字\n宋雨', 4000);

  // Two pilots of the library that are in no event yet.
  await desk.evalAsync(async () => {
    const r = await __vl.load('./data/records.js');
    await r.savePilot({ name: '库中甲' });
    await r.savePilot({ name: '库中乙' });
  });
  await desk.click('#entryAll');
  await dd.waitConfirm();
  assert.deepEqual(await dd.confirmShown(), {
    title: '全部报名', message: '把选手库中尚未报名的 2 名选手报名「周末俱乐部赛」并加入赛项「5 寸竞速」？已报名赛事但不在本赛项的选手也会加入。',
    confirm: '全部报名', danger: false, focused: true,
  });
  await dd.confirmYes();
  assert.equal(await dd.hint(), '已报名 2 名选手 · 2 名加入 5 寸竞速');
  const rows = await dd.rows();
  assert.deepEqual(rows.slice(-2).map((r) => r.slice(0, 2)), [['19', '库中甲'], ['20', '库中乙']]);

  // The first heat's lanes run with nobody through a gate yet: round 1 would be
  // drawn again under them, so the draw says why it waits.
  await dd.nav('heats');
  await dd.rendered(() => desk.click('#heatDrawOpen'));
  assert.equal(await desk.text('#drawSummary'), '20 名选手 → 第 1 轮 5 组（4/4/4/4/4） · 替换第 1 轮尚未开赛的 4 个组');
  assert.equal(await desk.text('#heatDraw .dd-draw-refusal'), '比赛进行中，本轮会被重新分组：请先在主界面「全部重置」后再生成');
  assert.equal(await desk.eval(() => document.getElementById('drawSave').disabled), true);
  await desk.click('#heatDraw [data-name="lanes"] [data-value="3"]');
  await desk.click('#heatDraw [data-name="rule"] [data-value="random"]');
  await desk.waitFor(() => !!document.getElementById('drawAgain'), 3000);
  assert.match(await desk.text('#drawSummary'), /^20 名选手 → 第 1 轮 7 组（3\/3\/3\/3\/3\/3\/2）/);
  await shot(desk, 'setup-draw-random');

  // Lane 1 passes its gate: 张伟 has flown in round 1, and the picker says so.
  await desk.click('#dataDialog [data-role="close"]');
  await desk.waitFor(() => !document.getElementById('dataDialog').open, 3000);
  await desk.click('.lane[data-lane="0"] .gate-btn');
  // The pass is recorded once its journal line is written: wait for the lane's run, then for its writes.
  await desk.waitFor(() => __vl.load('./race/flow.js').then((f) => f.runSlots()[0] !== null), 3000);
  await desk.evalAsync(() => __vl.load('./race/flow.js').then((f) => f.whenWritesDone()).then(() => true));
  await desk.click('.lane[data-lane="1"] .lane-name');
  await desk.waitFor(() => document.getElementById('pilotDialog')?.open, 3000);
  const flown = await desk.eval(() => [...document.querySelectorAll('#pilotDialog .rf-pilot.flown')]
    .map((b) => [b.querySelector('.rf-name').textContent, b.querySelector('.rf-flown').textContent]));
  assert.deepEqual(flown, [['张伟', '本轮已飞']]);
  await shot(desk, 'setup-picker-flown');
  await desk.eval(() => document.getElementById('pilotDialog').close());
});
