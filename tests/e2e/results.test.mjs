// The results center, CSV exports and the maintenance page on the real desk:
// an official heat flown from the lane buttons, its runs, laps and ranking in
// the data dialog, a run voided, the heat exported from the menu and from the
// results center (read back with Python's csv module), then backup, clear and
// import through the page, everything back.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdirSync, readdirSync, readFileSync, rmSync } from 'node:fs';
import { join } from 'node:path';
import { Key } from './lib/webdriver.mjs';
import { Desk, dataFolder } from './lib/desk.mjs';
import { DataDialog, shot } from './dialog-helpers.mjs';
import { dbRows as rows, bindPilot, pressGate } from './lib/race-helpers.mjs';

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
let desk;
let dd;
let ids;
let outDir;

before(async () => {
  desk = await Desk.start();
  dd = new DataDialog(desk);
  await desk.waitFor(() => document.body.dataset.ready === '1', 15000);
  await desk.waitFor(() => __vl.load('./data/db.js').then((m) => Boolean(m.databaseHandle())), 10000);
  outDir = join(desk.home, 'exports');
  mkdirSync(outDir, { recursive: true });
});
after(async () => {
  await desk?.close();
});

const dbRows = (query) => rows(desk, query);
/** Rows of a CSV file as Python's csv module reads it (UTF-8 with byte-order mark). */
function csvRows(file) {
  const script = 'import csv,json,sys\nwith open(sys.argv[1], newline="", encoding="utf-8-sig") as f: print(json.dumps(list(csv.reader(f))))';
  return JSON.parse(execFileSync('python3', ['-c', script, file]).toString());
}
const noticeIs = (text) => desk.waitFor((t) => document.getElementById('notice').textContent === t, 4000, text);
const noticeStarts = (text) => desk.waitFor((t) => {
  const n = document.getElementById('notice').textContent;
  return n.startsWith(t) ? n : false;
}, 6000, text);
const writesDone = () => desk.evalAsync(() => new Promise((r) => setTimeout(r, 20)).then(() => __vl.load('./race/flow.js')).then((m) => m.whenWritesDone()).then(() => true));
/** The next folder picker answers `dir` (a WebDriver-only platform call). */
const presetFolder = (dir) => desk.evalAsync((d) => window.__vantlapShell.call('platform', 'automation_preset_folder', { path: d }), dir);
async function menuItem(menu, action) {
  await desk.click(`.menu[data-menu="${menu}"] .menu-title`);
  await desk.click(`.menu[data-menu="${menu}"] [data-action="${action}"]`);
}
const bind = (lane, pilotGuid) => bindPilot(desk, lane, pilotGuid);
const gate = (lane) => pressGate(desk, lane);
/** Clicks a button of the page by its text. */
async function pageButton(text) {
  await desk.eval((t) => {
    const b = [...document.querySelectorAll('#dataMain button')].find((x) => x.textContent === t);
    if (!b) throw new Error(`no button ${t}`);
    document.querySelectorAll('[data-e2e-target]').forEach((e) => e.removeAttribute('data-e2e-target'));
    b.setAttribute('data-e2e-target', '1');
  }, text);
  await desk.click('[data-e2e-target="1"]');
}
const confirmAndAnswer = async () => {
  await dd.waitConfirm();
  const shown = await dd.confirmShown();
  await desk.click('#confirmDialog [data-role="confirm"]');
  await desk.waitFor(() => !document.getElementById('confirmDialog').open || true, 1000);
  return shown;
};

test('an official heat: two lanes flown, the results center shows runs, laps and ranking', async () => {
  ids = await desk.evalAsync(async () => {
    const r = await __vl.load('./data/records.js');
    const flow = await __vl.load('./race/flow.js');
    const eventGuid = await r.saveEvent({ name: '秋季赛', startAt: Date.now(), endAt: Date.now() + 3600000, maxCategoriesPerPilot: 1 });
    const categoryGuid = await r.saveCategory({ eventId: eventGuid, name: '竞速/A', lapCount: 3 });
    const team = await r.saveTeam({ name: '飞鹰,"一"队' });
    const pilots = [];
    for (const [name, bib, teamId] of [['张三', '7', team], ['李四', null, null]]) {
      const pilotGuid = await r.savePilot({ name, teamId });
      const entry = await r.saveEventEntry({ eventId: eventGuid, pilotId: pilotGuid, bibNo: bib, teamId });
      await r.addCategoryEntries(categoryGuid, eventGuid, 1, [{ pilotGuid, eventEntryGuid: entry }]);
      pilots.push(pilotGuid);
    }
    await flow.selectEvent(eventGuid);
    await flow.selectCategory(categoryGuid);
    return { eventGuid, categoryGuid, pilots };
  });
  await bind(0, ids.pilots[0]);
  await bind(1, ids.pilots[1]);
  await desk.eval(() => document.activeElement?.blur?.());
  await desk.keys(Key.Enter);
  await sleep(150);
  await gate(1);
  await desk.click('.lane[data-lane="1"] .stop-btn');
  for (let k = 0; k < 3; k += 1) await gate(0);
  await writesDone();

  await dd.open('results', 'data-results-heat');
  const rows = await dd.rows();
  assert.equal(rows.length, 2);
  assert.deepEqual(rows[0].slice(0, 5), ['1', '张三', '飞鹰,"一"队', '1', '完赛']);
  assert.match(rows[0][5], /^0:\d{2}\.\d{3}$/);
  assert.deepEqual([rows[0][7], rows[1][2], rows[1][4], rows[1][7]], ['3/3', '个人', '未完赛', '1/3']);
  assert.match(await desk.text('#dataMain .dd-hint'), /^第 1 轮 1 组 · 进行中 · 2 条成绩$/);
  // The heat picker: the category's heats, the current one marked and shown.
  assert.deepEqual(await desk.eval(() => [...document.querySelectorAll('#resultsHeat option')].map((o) => [o.textContent, o.selected])),
    [['第 1 轮 1 组（当前）', true]]);

  await dd.clickRow('1', '逐圈');
  await desk.waitFor(() => document.querySelectorAll('#dataMain .dr-laps .lap-chip').length === 3, 3000);
  const chips = await desk.eval(() => [...document.querySelectorAll('#dataMain .dr-laps .lap-chip')].map((c) => c.textContent));
  assert.deepEqual(chips.map((c) => c.split(' ')[0]), ['L1', 'L2', 'L3']);
  await shot(desk, 'results-heat');
  await dd.clickRow('1', '逐圈');
  assert.equal(await desk.eval(() => document.querySelectorAll('#dataMain .dr-laps').length), 0, 'a second click removes the laps');

  await dd.sub('ranking');
  assert.equal(await desk.text('#dataMain .dd-hint'), '竞速/A · 每人取完赛最佳成绩');
  const ranking = await dd.rows();
  assert.deepEqual(ranking.map((r) => [r[0], r[1], r[5], r[6], r[7]]), [['1', '张三', '第 1 轮 1 组', '1', '1']]);
  await shot(desk, 'results-ranking');

  await dd.sub('pilot');
  await desk.eval((g) => {
    const s = document.getElementById('resultsPilot');
    s.value = g;
    s.dispatchEvent(new Event('change', { bubbles: true }));
  }, ids.pilots[1]);
  await desk.waitFor(() => document.querySelector('#dataMain table.dt tbody td:nth-child(5)')?.textContent === '未完赛', 3000);
  assert.deepEqual((await dd.rows())[0].slice(0, 5), ['秋季赛', '竞速/A', '第 1 轮 1 组', '2', '未完赛']);
  await shot(desk, 'results-pilot');
});

test('the heat exported from the menu and from the results center differs only in the status column', async () => {
  await desk.eval(() => document.getElementById('dataDialog').close());
  await presetFolder(outDir);
  await menuItem('results', 'export-csv');
  const menuNotice = await noticeStarts('已导出本轮成绩 CSV：');
  const menuFile = readdirSync(outDir).find((f) => f.endsWith('.csv'));
  assert.match(menuFile, /^本轮成绩-1轮1组-\d{8}-\d{4}\.csv$/);
  assert.equal(menuNotice, `已导出本轮成绩 CSV：${join(outDir, menuFile)}`);
  const menuRows = csvRows(join(outDir, menuFile));
  rmSync(join(outDir, menuFile));

  await dd.open('results', 'data-results-heat');
  await presetFolder(outDir);
  await pageButton('导出本组成绩 CSV');
  await noticeStarts('已导出 CSV：');
  const dialogFile = readdirSync(outDir).find((f) => f.endsWith('.csv'));
  const dialogRows = csvRows(join(outDir, dialogFile));
  assert.deepEqual(menuRows[0], ['赛道', '选手', '队伍', '号码', '状态', '总用时(分:秒.毫秒)', '最快圈(分:秒.毫秒)', '圈数', '目标圈数', '尝试']);
  assert.deepEqual(menuRows[1].slice(0, 5), ['1', '张三', '飞鹰,"一"队', '7', 'finished']);
  assert.deepEqual([menuRows[2][2], menuRows[2][3], menuRows[2][4], menuRows[2][7]], ['', '', 'dnf', '1']);
  assert.deepEqual(dialogRows.map((r) => r.filter((_, i) => i !== 4)), menuRows.map((r) => r.filter((_, i) => i !== 4)));
  assert.deepEqual(dialogRows.slice(1).map((r) => r[4]), ['完赛', '未完赛']);
  rmSync(join(outDir, dialogFile));

  // A cancelled picker writes nothing.
  await presetFolder('');
  await pageButton('导出本组成绩 CSV');
  await noticeIs('已取消导出');
  assert.deepEqual(readdirSync(outDir), []);
});

test('voiding a run asks first and takes it off the heat', async () => {
  await dd.clickRow('2', '作废');
  await dd.waitConfirm();
  assert.deepEqual(await dd.confirmShown(), { title: '作废成绩', message: '作废「李四」这条成绩？', confirm: '作废', danger: true, focused: true });
  await dd.confirmYes();
  assert.equal(await dd.hint(), '成绩已作废');
  assert.deepEqual((await dd.rows()).map((r) => r[1]), ['张三']);
  assert.equal(dbRows('SELECT COUNT(*) AS n FROM race_runs WHERE deleted_at IS NOT NULL')[0].n, 1);
});

test('backup, clear and import through the maintenance page bring everything back', async () => {
  await dd.nav('maintain');
  assert.equal(await desk.text('#maintainState'), '主文件：vantlap.db · 已连接 · 当前赛事：秋季赛');
  assert.equal(await desk.text('#maintainPath'), `数据保存在用户数据目录：${join(dataFolder(desk.home), 'vantlap.db')}，可随时导出 JSON 备份；导入与清空均不可撤销。`);
  await shot(desk, 'results-maintain');

  const live = (t) => dbRows(`SELECT guid FROM ${t} WHERE deleted_at IS NULL ORDER BY id`).map((r) => r.guid);
  const tables = ['pilots', 'teams', 'events', 'categories', 'event_entries', 'category_entries', 'heats', 'race_runs', 'run_laps'];
  const before = Object.fromEntries(tables.map((t) => [t, live(t)]));

  await presetFolder(outDir);
  await pageButton('导出全部数据（JSON）');
  await noticeStarts('已导出数据备份：');
  const backup = readdirSync(outDir).find((f) => f.endsWith('.json'));
  assert.match(backup, /^Vantlap-数据备份-\d{8}-\d{4}\.json$/);
  const doc = JSON.parse(readFileSync(join(outDir, backup), 'utf8'));
  assert.equal(doc.race_runs.length, 1, 'the voided run stays out');

  // Lanes 3 and 4 still time since the shared start: clearing is refused.
  await pageButton('清空全部业务数据');
  await desk.waitFor(() => document.getElementById('dataHint').textContent === '有赛道正在计时，请等计时结束后再清空数据', 3000);
  assert.equal(await dd.confirmShown(), null);
  await desk.eval(() => document.getElementById('dataDialog').close());
  // Stopped, the lanes keep their times on the screen until the data they belong to is cleared.
  await desk.click('.lane[data-lane="2"] .stop-btn');
  await desk.click('.lane[data-lane="3"] .stop-btn');
  await desk.waitFor(() => __vl.load('./data/ports.js').then((m) => !m.ports.screen.laneRunning()), 3000);
  assert.equal(await desk.eval(() => document.querySelector('.lane[data-lane="0"] .lane-status').textContent), '完赛');
  await dd.open('maintain');

  await pageButton('清空全部业务数据');
  assert.equal((await confirmAndAnswer()).title, '清空全部数据');
  await dd.rendered(async () => {
    const second = await confirmAndAnswer();
    assert.deepEqual([second.title, second.confirm], ['再次确认', '清空']);
  });
  assert.equal(await dd.hint(), '已清空全部业务数据');
  for (const t of tables) assert.equal(dbRows(`SELECT COUNT(*) AS n FROM ${t}`)[0].n, 0, t);
  assert.equal(await desk.settledText('#eventState', '练习模式 · 不记录成绩'), '练习模式 · 不记录成绩');
  // No lane shows a time of the cleared runs.
  await desk.waitFor(() => [...document.querySelectorAll('.lane .lane-status')].every((x) => x.textContent === '待发车'), 3000);
  assert.deepEqual(await desk.eval(() => [...document.querySelectorAll('.lane .total b')].map((b) => b.textContent)), ['0:00.000', '0:00.000', '0:00.000', '0:00.000']);
  assert.equal(await desk.eval(() => document.querySelector('.lane[data-lane="0"] .lane-name').textContent) !== '张三', true);

  // The web view's own file chooser, given the file as a person would pick it.
  const input = await desk.find('#backupFile');
  await desk.session.sendKeys(input, join(outDir, backup));
  await dd.waitConfirm();
  const asked = await dd.confirmShown();
  assert.deepEqual([asked.title, asked.message, asked.confirm, asked.danger],
    ['导入数据', `将导入「${backup}」。\n导入会清空当前全部赛事、赛项、报名、轮组与成绩，且不可撤销。`, '导入', true]);
  await dd.confirmYes();
  await desk.waitFor(() => document.getElementById('dataHint').textContent.startsWith('已导入'), 5000);
  const total = Object.values(doc).reduce((n, rows) => n + rows.length, 0);
  assert.equal(await dd.hint(), `已导入 ${total} 条数据`);
  assert.equal(await desk.eval(() => document.getElementById('backupFile').value), '', 'the chooser is reset');
  for (const t of tables) assert.deepEqual(live(t), before[t], t);
  assert.equal(await desk.text('#maintainState'), '主文件：vantlap.db · 已连接');
});
