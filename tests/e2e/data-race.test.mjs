// An official race on the real desk: context set through the data layer,
// pilots bound with the picker, lanes timed from the keyboard and the lane
// buttons, and the stored rows checked in the database file with sqlite3.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { join } from 'node:path';
import { Key } from './lib/webdriver.mjs';
import { Desk, dataFolder } from './lib/desk.mjs';
import { resetAllKeys } from './lib/timing-helpers.mjs';

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
let desk;
/** Guids of what the race is about, made through the data layer in the page. */
let ids;
/** Set when this build has no timing screen yet (the race needs its lanes). */
let noScreen = false;

before(async () => {
  desk = await Desk.start();
  await desk.waitFor(() => document.body.dataset.ready === '1', 15000);
  noScreen = (await desk.eval(() => document.querySelectorAll('.lane').length)) !== 4;
  if (!noScreen) await desk.waitFor(() => __vl.load('./data/db.js').then((m) => Boolean(m.databaseHandle())), 10000);
});
after(async () => {
  await desk?.close();
});

/** Rows of the database file, read by the sqlite3 program (the desk keeps it open in WAL mode). */
function dbRows(query) {
  const out = execFileSync('sqlite3', ['-json', join(dataFolder(desk.home), 'vantlap.db'), query]).toString().trim();
  return out ? JSON.parse(out) : [];
}
const runsOf = (pilot) => dbRows(`SELECT r.attempt_no, r.status, r.lap_count, r.total_ms, r.started_at, r.finished_at, r.deleted_at IS NOT NULL AS voided,
    h.round_no, h.heat_no, (SELECT COUNT(*) FROM run_laps l WHERE l.run_id = r.guid AND l.deleted_at IS NULL) AS laps
  FROM race_runs r JOIN heats h ON h.guid = r.heat_id WHERE r.pilot_id = '${pilot}' ORDER BY r.id`);
const heats = () => dbRows(`SELECT round_no, heat_no, status FROM heats WHERE category_id = '${ids.categoryGuid}' AND deleted_at IS NULL ORDER BY round_no, heat_no`);

const notice = () => desk.text('#notice');
/** Waits until the notice line shows `text` (some notices follow a database answer). */
const noticeIs = (text) => desk.waitFor((t) => document.getElementById('notice').textContent === t, 3000, text).then(() => text);
const status = (lane) => desk.eval((n) => document.querySelectorAll('.lane')[n].querySelector('.lane-status').textContent, lane);
/** Waits for the race flow's write queue to be empty. */
const writesDone = () => desk.evalAsync(() => new Promise((r) => setTimeout(r, 20)).then(() => __vl.load('./race/flow.js')).then((m) => m.whenWritesDone()).then(() => true));
const laneButton = (lane, cls) => `.lane[data-lane="${lane}"] .${cls}`;
async function gate(lane) {
  await desk.click(laneButton(lane, 'gate-btn'));
  await sleep(60);
}
async function menuItem(menu, action) {
  await desk.click(`.menu[data-menu="${menu}"] .menu-title`);
  await desk.click(`.menu[data-menu="${menu}"] [data-action="${action}"]`);
}
/** Picks a pilot for a lane through the pilot picker. */
async function bind(lane, pilotGuid) {
  await desk.click(laneButton(lane, 'lane-name'));
  await desk.waitFor(() => document.getElementById('pilotDialog')?.open, 3000);
  await desk.click(`#pilotDialog [data-pilot-guid="${pilotGuid}"]`);
  await desk.waitFor(() => !document.getElementById('pilotDialog').open, 3000);
}
/** Lets the window paint before a screenshot (software rendering is slow here). */
async function painted() {
  await sleep(400);
  await desk.evalAsync(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(() => r(true)))));
}
async function focusBody() {
  await desk.eval(() => document.activeElement?.blur?.());
}

test('the context is chosen through the data layer and shown on the screen', async (t) => {
  if (noScreen) return t.skip('no timing screen in this build');
  ids = await desk.evalAsync(async () => {
    const r = await __vl.load('./data/records.js');
    const flow = await __vl.load('./race/flow.js');
    const eventGuid = await r.saveEvent({ name: '夏季联赛', startAt: Date.now(), endAt: Date.now() + 3600000, maxCategoriesPerPilot: 1 });
    const categoryGuid = await r.saveCategory({ eventId: eventGuid, name: '5 寸竞速', lapCount: 3 });
    const team = await r.saveTeam({ name: '飞鹰队' });
    const pilots = [];
    for (const [name, bib] of [['张三', '7'], ['李四', '12'], ['王五', null]]) {
      const pilotGuid = await r.savePilot({ name, teamId: name === '张三' ? team : null });
      const entry = await r.saveEventEntry({ eventId: eventGuid, pilotId: pilotGuid, bibNo: bib, teamId: name === '张三' ? team : null });
      await r.addCategoryEntries(categoryGuid, eventGuid, 1, [{ pilotGuid, eventEntryGuid: entry }]);
      pilots.push(pilotGuid);
    }
    await flow.selectEvent(eventGuid);
    await flow.selectCategory(categoryGuid);
    return { eventGuid, categoryGuid, team, pilots };
  });
  assert.equal(await notice(), '已进入赛项「5 寸竞速」· 第 1 轮 1 组');
  await desk.waitFor(() => document.getElementById('eventState').textContent === '夏季联赛 · 5 寸竞速 · 第 1 轮 1 组', 3000);
  assert.equal(await desk.text('#brandSub'), '夏季联赛 · 5 寸竞速');
  assert.equal(await desk.eval(() => document.getElementById('eventState').classList.contains('official')), true);
  assert.deepEqual(heats(), [{ round_no: 1, heat_no: 1, status: 'pending' }]);
});

test('pilots are bound to lanes with the picker; a bound pilot is disabled on another lane', async (t) => {
  if (noScreen) return t.skip('no timing screen in this build');
  await bind(0, ids.pilots[0]);
  assert.equal(await notice(), '赛道 1 已绑定选手：张三');
  await bind(1, ids.pilots[1]);
  await desk.click(laneButton(2, 'lane-name'));
  await desk.waitFor(() => document.getElementById('pilotDialog')?.open, 3000);
  const picker = await desk.eval(() => [...document.querySelectorAll('#pilotDialog .rf-pilot')].map((b) => [b.textContent, b.disabled, b.title]));
  assert.equal(await desk.text('#pilotDialog .modal-title'), '赛道 3 · 选择选手');
  // Bibs in natural order: 7 before 12.
  assert.deepEqual(picker, [
    ['#7张三已在赛道 1', true, '该选手已绑定在赛道 1，请先解除那边的绑定'],
    ['#12李四已在赛道 2', true, '该选手已绑定在赛道 2，请先解除那边的绑定'],
    ['—王五个人', false, ''],
  ]);
  await painted();
  await desk.screenshot('data-pilot-picker');
  await desk.eval(() => document.getElementById('pilotDialog').close());
  assert.equal(await desk.eval(() => document.querySelector('.lane[data-lane="0"] .lane-name').textContent), '张三');
  assert.equal(await desk.eval(() => document.querySelector('.lane[data-lane="0"] .lane-sub').textContent), '赛道 1 · #7 · 飞鹰队 · 频道 R1 5658');
  // Lane-level controls keep the lane's own name, not the pilot's.
  const chips = await desk.eval(() => [...document.querySelectorAll('.menu-chip')].map((c) => [c.textContent, c.title]));
  assert.deepEqual(chips.slice(0, 2), [['赛道 1', '只重置 赛道 1'], ['赛道 2', '只重置 赛道 2']]);
  await menuItem('settings', 'lane-keys');
  await desk.waitFor(() => document.getElementById('laneKeysDialog')?.open, 3000);
  assert.deepEqual(await desk.eval(() => [...document.querySelectorAll('#laneKeysRows .key-row-name')].map((x) => x.textContent)),
    ['赛道 1', '赛道 2', '赛道 3', '赛道 4']);
  await desk.click('#laneKeysRows [data-lane="0"]');
  assert.equal(await desk.text('#laneKeysHint'), '请按下 赛道 1 的新按键，Esc 取消');
  await desk.keys(Key.Escape);
  await desk.eval(() => document.getElementById('laneKeysDialog').close());
});

test('shared start, laps, DNF, finish; undo of the finishing pass; re-fly after reset', async (t) => {
  if (noScreen) return t.skip('no timing screen in this build');
  await focusBody();
  const startedAt = Date.now();
  await desk.keys(Key.Enter);
  await noticeIs('比赛开始：第 1 轮 1 组 · 4 条赛道同时计时');
  await sleep(200);
  await gate(1);
  await desk.click(laneButton(1, 'stop-btn'));
  for (let k = 0; k < 3; k += 1) await gate(0);
  assert.equal(await status(0), '完赛');
  await writesDone();
  const [first] = runsOf(ids.pilots[0]);
  assert.deepEqual([first.attempt_no, first.status, first.lap_count, first.laps], [1, 'finished', 3, 3]);
  assert.ok(Math.abs(first.started_at - startedAt) < 300, `run started ${first.started_at - startedAt} ms off the shared start`);
  assert.equal(first.finished_at, first.started_at + first.total_ms);
  const [dnf] = runsOf(ids.pilots[1]);
  assert.deepEqual([dnf.status, dnf.lap_count, dnf.laps], ['dnf', 1, 1]);
  assert.equal(heats()[0].status, 'ongoing');

  // Undo of lane 1's finishing pass voids its run; finishing again writes a new run, attempt 1.
  await focusBody();
  await desk.keys('z');
  await writesDone();
  assert.deepEqual(runsOf(ids.pilots[0]).map((x) => [x.attempt_no, x.voided, x.laps]), [[1, 1, 0]]);
  await gate(0);
  await writesDone();
  assert.deepEqual(runsOf(ids.pilots[0]).map((x) => [x.attempt_no, x.status, x.voided, x.laps]), [[1, 'finished', 1, 0], [1, 'finished', 0, 3]]);

  // Reset lane 1 and fly again: the settled run stays, the new one is attempt 2.
  await desk.click(laneButton(0, 'lane-reset'));
  for (let k = 0; k < 4; k += 1) await gate(0);
  await writesDone();
  assert.deepEqual(runsOf(ids.pilots[0]).filter((x) => !x.voided).map((x) => [x.attempt_no, x.status, x.laps]), [[1, 'finished', 3], [2, 'finished', 3]]);
});

/** Menu "结束本组" through its confirm question (asked by default). */
async function finishHeatFromMenu() {
  await menuItem('manage', 'finish-heat');
  await desk.waitFor(() => document.getElementById('confirmDialog')?.open, 3000);
  await desk.click('#confirmDialog [data-role="confirm"]');
}

test('finish heat asks first; running lanes turn dns, keep timing and settle into the heat they flew', async (t) => {
  if (noScreen) return t.skip('no timing screen in this build');
  await desk.click(laneButton(0, 'lane-reset'));
  await desk.click(laneButton(1, 'lane-reset'));
  await gate(0);
  await gate(1);
  await writesDone();
  await menuItem('manage', 'finish-heat');
  await desk.waitFor(() => document.getElementById('confirmDialog')?.open, 3000);
  assert.equal(await desk.text('#confirmDialog .dd-confirm-message'), '结束第 1 轮 1 组？未完成的成绩将记为「未出赛」。');
  await painted();
  await desk.screenshot('data-finish-heat-confirm');
  await desk.click('#confirmDialog [data-role="cancel"]');
  await writesDone();
  assert.equal(heats()[0].status, 'ongoing', 'declined: nothing closed');
  await finishHeatFromMenu();
  await desk.waitFor(() => document.getElementById('notice').textContent === '已结束第 1 轮 1 组，未完成成绩记为 DNS', 3000);
  assert.equal(runsOf(ids.pilots[0]).at(-1).status, 'dns');
  assert.equal(runsOf(ids.pilots[1]).at(-1).status, 'dns');
  assert.deepEqual(heats(), [{ round_no: 1, heat_no: 1, status: 'finished' }]);
  assert.equal(await status(0), '第 1/3 圈', 'the lane keeps timing');
  assert.equal(await desk.eval(() => document.querySelector('.lane[data-lane="1"] .lane-name').textContent), '李四');
  // Lane 1 flies on to its finish: the result lands in heat 1-1, and no heat appears.
  for (let k = 0; k < 3; k += 1) await gate(0);
  await writesDone();
  const late = runsOf(ids.pilots[0]).at(-1);
  assert.deepEqual([late.round_no, late.heat_no, late.status, late.laps], [1, 1, 'finished', 3]);
  assert.deepEqual(heats(), [{ round_no: 1, heat_no: 1, status: 'finished' }]);
  // The line names the heat the next start opens, not "no heat".
  assert.equal(await desk.settledText('#eventState', '夏季联赛 · 5 寸竞速 · 下一组：第 1 轮 2 组'), '夏季联赛 · 5 寸竞速 · 下一组：第 1 轮 2 组');
});

test("'full' mode: when every bound lane is done the heat closes after the last settlement and the next opens", async (t) => {
  if (noScreen) return t.skip('no timing screen in this build');
  await menuItem('settings', 'race-flow');
  await desk.waitFor(() => document.getElementById('flowDialog')?.open, 3000);
  await desk.click('#flowModes [data-flow-mode="full"]');
  assert.equal(await notice(), '比赛流程设置已更新');
  assert.equal(await desk.text('#flowHint'), '当前档位：全自动。三档只是预设，改动下方开关会变成「自定义」。');
  assert.equal(await desk.eval(() => [document.getElementById('flowAutoCreate').checked, document.getElementById('flowAutoNext').checked]).then(String), 'true,true');
  await painted();
  await desk.screenshot('data-flow-dialog');
  await desk.click('#flowDone');
  await focusBody();
  await resetAllKeys(desk);
  await desk.keys(Key.Enter);
  await noticeIs('比赛开始：第 1 轮 2 组 · 4 条赛道同时计时');
  await gate(1);
  await desk.click(laneButton(1, 'stop-btn'));
  for (let k = 0; k < 3; k += 1) await gate(0);
  await desk.waitFor(() => document.getElementById('notice').textContent === '已自动进入下一组：第 1 轮 3 组 · 按 ⌫ 重置后重新绑定选手', 3000);
  await writesDone();
  const last = runsOf(ids.pilots[0]).at(-1);
  assert.deepEqual([last.round_no, last.heat_no, last.status, last.laps], [1, 2, 'finished', 3]);
  assert.equal(runsOf(ids.pilots[1]).at(-1).status, 'dnf');
  assert.deepEqual(heats().map((h) => [h.heat_no, h.status]), [[1, 'finished'], [2, 'finished'], [3, 'pending']]);
  assert.equal(await desk.eval(() => document.querySelector('.lane[data-lane="0"] .lane-sub').textContent), '点击绑定选手');
  assert.equal(await desk.settledText('#eventState', '夏季联赛 · 5 寸竞速 · 第 1 轮 3 组'), '夏季联赛 · 5 寸竞速 · 第 1 轮 3 组');
});

test("'manual' mode without a heat: the start says nothing is stored, and nothing is", async (t) => {
  if (noScreen) return t.skip('no timing screen in this build');
  await menuItem('settings', 'race-flow');
  await desk.click('#flowModes [data-flow-mode="manual"]');
  await desk.click('#flowDone');
  await focusBody();
  await resetAllKeys(desk);
  await finishHeatFromMenu();
  await desk.waitFor(() => document.getElementById('notice').textContent === '已结束第 1 轮 3 组，未完成成绩记为 DNS', 3000);
  await bind(2, ids.pilots[2]);
  await focusBody();
  await desk.keys(Key.Enter);
  await noticeIs('比赛开始：4 条赛道同时计时（尚未建组，成绩不会落库）');
  for (let k = 0; k < 3; k += 1) await gate(2);
  await writesDone();
  assert.deepEqual(runsOf(ids.pilots[2]), []);
  assert.equal(heats().length, 3);
  assert.equal(await desk.settledText('#eventState', '夏季联赛 · 5 寸竞速 · 未建组'), '夏季联赛 · 5 寸竞速 · 未建组');
  // The settings document holds the flow and the bindings.
  const config = JSON.parse(execFileSync('cat', [join(dataFolder(desk.home), 'vantlap.config.json')]).toString());
  assert.equal(config.raceFlow.autoMode, 'manual');
  assert.equal(config.lanePilots[2].pilotName, '王五');
  assert.equal(config.session.heatGuid, null);
});
