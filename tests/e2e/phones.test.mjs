// Phones time a lane on the real desk: the real terminal page in headless
// Chromium joins lane 2 from the desk's join URL, is authorized and made
// master through the terminal dialog, starts and laps the lane (stored like
// a desk key press in official mode), a second authorized phone sends its
// reference result, the desk resets the lane, and after a desk restart the
// phone reconnects by itself.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { join } from 'node:path';
import { Desk, dataFolder, freePort } from './lib/desk.mjs';
import { chromiumPath, launchBrowser, openPhone } from './lib/phone.mjs';

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const skip = chromiumPath() ? false : 'chromium is not installed';
let desk;
let browser;
let lanPort;
let phoneUrl;
/** @type {Awaited<ReturnType<typeof openPhone>>} */
let master;
/** @type {Awaited<ReturnType<typeof openPhone>>} */
let helper;
let ids;

async function startDesk(home) {
  const d = await Desk.start({ home, args: ['--lan-port', String(lanPort)] });
  await d.waitFor(() => document.body.dataset.ready === '1', 15000);
  await d.waitFor(() => __vl.load('./lan/terminals.js').then((m) => m.isConnected()), 10000);
  return d;
}

before(async () => {
  if (skip) return;
  lanPort = await freePort();
  desk = await startDesk();
  // The port is where the desk starts looking: another program may have taken
  // it meanwhile. A restart comes back on the one the desk got.
  lanPort = (await desk.invoke('lan_info')).port;
  await desk.waitFor(() => __vl.load('./data/db.js').then((m) => Boolean(m.databaseHandle())), 10000);
  browser = await launchBrowser();
});
after(async () => {
  await master?.close().catch(() => {});
  await helper?.close().catch(() => {});
  await browser?.close();
  await desk?.close();
});

function dbRows(query) {
  const out = execFileSync('sqlite3', ['-json', join(dataFolder(desk.home), 'vantlap.db'), query]).toString().trim();
  return out ? JSON.parse(out) : [];
}
const lane2 = (part) => `.lane[data-lane="1"] ${part}`;
/** Lane 2's engine status on the desk, once it equals `want`. */
const deskStatusIs = (want) => desk.waitFor((w) => __vl.load('./timing/state.js').then((m) => m.desk.engine.snapshot(1).status === w), 5000, want);
const rows = () => desk.eval(() => [...document.querySelectorAll('#terminalList .lan-row')].map((r) => ({
  id: Number(r.dataset.clientId),
  text: r.textContent,
  buttons: [...r.querySelectorAll('button')].map((b) => b.textContent),
})));
async function painted() {
  await sleep(300);
  await desk.evalAsync(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(() => r(true)))));
}
async function clickRowButton(name, action) {
  const id = await desk.waitFor((n) => [...document.querySelectorAll('#terminalList .lan-row')]
    .find((r) => r.querySelector('.lan-name').textContent === n)?.dataset.clientId, 8000, name);
  await desk.click(`#terminalList .lan-row[data-client-id="${id}"] [data-action="${action}"]`);
}

test('official race context with a pilot bound to lane 2', { skip }, async () => {
  ids = await desk.evalAsync(async () => {
    const r = await __vl.load('./data/records.js');
    const flow = await __vl.load('./race/flow.js');
    const eventGuid = await r.saveEvent({ name: '手机计时赛', startAt: Date.now(), endAt: Date.now() + 3600000, maxCategoriesPerPilot: 1 });
    const categoryGuid = await r.saveCategory({ eventId: eventGuid, name: '公开组', lapCount: 3 });
    const pilotGuid = await r.savePilot({ name: '陈飞' });
    const entry = await r.saveEventEntry({ eventId: eventGuid, pilotId: pilotGuid, bibNo: '21', teamId: null });
    await r.addCategoryEntries(categoryGuid, eventGuid, 1, [{ pilotGuid, eventEntryGuid: entry }]);
    await flow.selectEvent(eventGuid);
    await flow.selectCategory(categoryGuid);
    return { eventGuid, categoryGuid, pilotGuid };
  });
  await desk.click(lane2('.lane-name'));
  await desk.waitFor(() => document.getElementById('pilotDialog')?.open, 3000);
  await desk.click(`#pilotDialog [data-pilot-guid="${ids.pilotGuid}"]`);
  await desk.waitFor(() => document.querySelector('.lane[data-lane="1"] .lane-name').textContent === '陈飞', 3000);
});

test('the terminal dialog shows the join URL and its QR code; a phone joins read-only', { skip }, async () => {
  await desk.click(lane2('.lane-qr'));
  await desk.waitFor(() => document.getElementById('terminalDialog')?.open, 3000);
  assert.equal(await desk.text('#terminalDialog .modal-title'), '陈飞 · 手机终端');
  const url = await desk.waitFor(() => document.getElementById('terminalUrl').textContent.startsWith('http') && document.getElementById('terminalUrl').textContent, 5000);
  assert.match(url, new RegExp(`^http://\\d+\\.\\d+\\.\\d+\\.\\d+:${lanPort}/t/2$`));
  await desk.waitFor(() => document.querySelector('#terminalQr svg'), 5000);
  assert.equal(await desk.text('#terminalList'), '还没有终端连入：让手机扫描上方二维码。');
  // The phone opens the join URL's port and path (on loopback: tests talk to nothing else).
  phoneUrl = `http://127.0.0.1:${new URL(url).port}${new URL(url).pathname}`;
  master = await openPhone(browser, phoneUrl, { name: '二号道主控' });
  await master.waitText('connText', '已连接 · 只读');
  assert.equal(await master.page.title(), '赛道 2 · 手机计时终端');
  assert.equal(await master.text('laneBadge'), '赛道 2');
  assert.equal(await master.page.isVisible('#actions'), false);
  assert.equal(await master.page.isVisible('#readonlyHint'), true);

  await desk.waitFor(() => document.querySelectorAll('#terminalList .lan-row').length === 1, 5000);
  const [row] = await rows();
  assert.equal(row.text.includes('二号道主控') && row.text.includes('未授权：只读查看主机成绩'), true, row.text);
  assert.deepEqual(row.buttons, ['设为主控', '允许操作']);
  assert.equal(await desk.text('#terminalCount'), '1');
  const chip = await desk.eval(() => {
    const c = document.querySelector('.lane[data-lane="1"] .lane-chip:not(.results)');
    return { hidden: c.hidden, text: c.textContent, title: c.title };
  });
  assert.deepEqual(chip, { hidden: false, text: '终端 1', title: '手机终端 1 台，其中 1 台等待授权，点击处理' });
  await master.screenshot('phone-readonly');
  await painted();
  await desk.screenshot('desk-terminal-dialog-waiting');
});

test('authorized, then master through the dialog; the master starts and laps the official lane', { skip }, async () => {
  await clickRowButton('二号道主控', 'authorize');
  await master.waitText('connText', '已连接 · 已授权');
  assert.equal(await master.page.isVisible('#referenceCard'), true);
  await master.screenshot('phone-authorized');
  await clickRowButton('二号道主控', 'master');
  await master.waitText('connText', '已连接 · 主控');
  await desk.waitFor(() => document.querySelector('#terminalList .lan-state')?.textContent === '主控：可发车 / 记圈，成绩直接入库', 5000);
  assert.deepEqual((await rows())[0].buttons, ['取消主控']);
  await painted();
  await desk.screenshot('desk-terminal-dialog-master');
  await desk.click('#terminalDialogDone');

  await master.waitText('gateBtn', '发 车');
  await master.tap('gateBtn');
  await deskStatusIs('running');
  await master.waitText('gateBtn', '记一圈');
  for (let k = 0; k < 3; k++) {
    await sleep(250);
    await master.tap('gateBtn');
  }
  await deskStatusIs('finished');
  await master.waitText('officialStatus', '已完赛');
  await master.waitText('gateBtn', '等待重置');
  assert.equal(await master.page.isDisabled('#gateBtn'), true);
  const laps = await master.lapTexts('officialLaps');
  assert.equal(laps.length, 3);
  assert.ok(laps.every((t) => /^第 \d 圈0:00\.\d{3}/.test(t)), laps.join(' | '));

  await desk.evalAsync(() => __vl.load('./race/flow.js').then((m) => m.whenWritesDone()).then(() => true));
  const runs = dbRows(`SELECT status, lap_count, (SELECT COUNT(*) FROM run_laps l WHERE l.run_id = r.guid AND l.deleted_at IS NULL) AS laps
    FROM race_runs r WHERE r.pilot_id = '${ids.pilotGuid}' AND r.deleted_at IS NULL`);
  assert.deepEqual(runs, [{ status: 'finished', lap_count: 3, laps: 3 }]);
  await master.screenshot('phone-master-finished');
});

test("an authorized phone's local run reaches the results dialog; the desk's reset clears it", { skip }, async () => {
  helper = await openPhone(browser, phoneUrl, { name: '二号道副裁' });
  await helper.waitText('connText', '已连接 · 只读');
  await desk.click(lane2('.lane-chip:not(.results)'));
  await desk.waitFor(() => document.getElementById('terminalDialog')?.open, 3000);
  await clickRowButton('二号道副裁', 'authorize');
  await helper.waitText('connText', '已连接 · 已授权');
  await desk.click('#terminalDialogDone');

  // The master resets the lane with two taps and starts again.
  await master.tap('resetBtn');
  await master.waitText('resetBtn', '确认重置');
  await master.tap('resetBtn');
  await deskStatusIs('idle');
  await master.waitText('gateBtn', '发 车');
  await master.tap('gateBtn');
  await helper.waitText('localStatus', '计时中（已同步发车）');
  for (let k = 0; k < 3; k++) {
    await sleep(200);
    await helper.tap('gateBtn');
  }
  await helper.waitText('localStatus', '本机已完成 · 等待下次发车');
  await helper.waitText('localHint', '参考成绩已回传主机（3 圈）');
  await helper.screenshot('phone-authorized-finished');

  await desk.waitFor(() => document.querySelector('.lane[data-lane="1"] .lane-chip.results')?.textContent === '参考成绩 1', 5000);
  await desk.click(lane2('.lane-chip.results'));
  await desk.waitFor(() => document.getElementById('resultsDialog')?.open, 3000);
  assert.equal(await desk.text('#resultsDialog .modal-title'), '陈飞 · 参考成绩');
  assert.equal(await desk.text('#resultsCount'), '共 1 条');
  const block = await desk.text('#resultsList .lan-result');
  assert.ok(block.includes('二号道副裁') && block.includes('3 圈') && block.includes('总成绩') && block.includes('第 3 圈'), block);
  await painted();
  await desk.screenshot('desk-results-dialog');
  await desk.click('#resultsDialogDone');

  await desk.click(lane2('.lane-reset'));
  await deskStatusIs('idle');
  await helper.waitText('localStatus', '等待发车');
  assert.deepEqual(await helper.lapTexts('localLaps'), ['还没有圈速']);
  await desk.waitFor(() => document.querySelector('.lane[data-lane="1"] .lane-chip.results').hidden, 3000);
  assert.equal(await desk.invoke('lan_read_results').then((r) => r.length), 0);
});

test('the desk restarts; the phone reconnects by itself', { skip }, async () => {
  const home = desk.home;
  await desk.stop();
  await master.waitText('connText', '已断开');
  assert.equal(await master.text('banner'), '与计时器断开，正在重连…');
  await master.screenshot('phone-disconnected');
  desk = await startDesk(home);
  desk.ownHome = true;
  assert.equal((await desk.invoke('lan_info')).port, lanPort);
  await master.waitText('connText', '已连接 · 只读', 20000);
  await desk.waitFor(() => __vl.load('./lan/terminals.js').then((m) => m.terminalsOfLane(2).some((t) => t.name === '二号道主控')), 5000);
});
