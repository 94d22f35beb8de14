// The crowd's live results page on the real desk: headless Chromium opens
// /live from the address the terminal dialog shows, follows an official heat
// (running clocks between pushes, positions, pilots), shows the finished
// heat's board and the category ranking, changes nothing whatever it sends,
// and never appears among the desk's terminals. The overlay variant is drawn
// on a transparent page.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { Desk, freePort, outDir } from './lib/desk.mjs';
import { chromiumPath, launchBrowser } from './lib/phone.mjs';

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const skip = chromiumPath() ? false : 'chromium is not installed';
let desk;
let lanPort;
let browser;
let liveUrl;
/** @type {import('playwright-core').Page} */
let page;
/** @type {import('playwright-core').Page} */
let overlay;

before(async () => {
  if (skip) return;
  lanPort = await freePort();
  desk = await startDesk();
  // The port is where the desk starts looking: another program may have taken
  // it meanwhile. A restart comes back on the one the desk got.
  lanPort = (await desk.invoke('lan_info')).port;
  browser = await launchBrowser();
});

async function startDesk(home) {
  const d = await Desk.start({ home, args: ['--lan-port', String(lanPort)] });
  await d.waitFor(() => document.body.dataset.ready === '1', 15000);
  await d.waitFor(() => __vl.load('./lan/terminals.js').then((m) => m.isConnected()), 10000);
  await d.waitFor(() => __vl.load('./data/db.js').then((m) => Boolean(m.databaseHandle())), 10000);
  return d;
}
after(async () => {
  await browser?.close();
  await desk?.close();
});

async function openPage(url, viewport) {
  const context = await browser.newContext({ viewport, locale: 'zh-CN' });
  const p = await context.newPage();
  await p.goto(url);
  return p;
}
async function shot(p, name, options = {}) {
  mkdirSync(outDir, { recursive: true });
  await p.screenshot({ path: join(outDir, `${name}.png`), ...options });
}
/** Presses lane `i`'s gate (0-based) as the desk's lane button does. */
const press = (i) => desk.evalAsync((lane) => __vl.load('./timing/lane-ops.js').then((m) => m.gate(lane, 'button')), i);
const deskLanes = () => desk.evalAsync(() => __vl.load('./timing/state.js').then((m) => [0, 1, 2, 3].map((i) => {
  const s = m.desk.engine.snapshot(i);
  return { status: s.status, laps: s.laps.length };
})));
/** The page's lane cards as shown. */
const cards = (p) => p.$$eval('.lane', (list) => list.map((c) => ({
  lane: c.dataset.lane,
  status: c.dataset.status,
  position: c.dataset.position ?? null,
  pilot: c.querySelector('.pilot-name').textContent,
  bib: c.querySelector('.bib').textContent,
  clock: c.querySelector('.clock').textContent,
})));

test('official heat with two pilots; the terminal dialog shows the live page address and QR code', { skip }, async () => {
  await desk.evalAsync(async () => {
    const r = await __vl.load('./data/records.js');
    const flow = await __vl.load('./race/flow.js');
    const eventGuid = await r.saveEvent({ name: '春季公开赛', startAt: Date.now(), endAt: Date.now() + 3600000, maxCategoriesPerPilot: 1 });
    const categoryGuid = await r.saveCategory({ eventId: eventGuid, name: '公开组', lapCount: 3 });
    const bindings = [];
    for (const [lane, name, bib] of [[0, '陈飞', '21'], [2, '李雷', '7']]) {
      const pilotGuid = await r.savePilot({ name });
      const entry = await r.saveEventEntry({ eventId: eventGuid, pilotId: pilotGuid, bibNo: bib, teamId: null });
      await r.addCategoryEntries(categoryGuid, eventGuid, 1, [{ pilotGuid, eventEntryGuid: entry }]);
      bindings.push([lane, { pilotGuid, pilotName: name, teamName: '', bibNo: bib, categoryEntryId: null }]);
    }
    await flow.selectEvent(eventGuid);
    await flow.selectCategory(categoryGuid);
    for (const [lane, b] of bindings) flow.bindPilotToLane(lane, b);
    return true;
  });
  await desk.click('.lane[data-lane="0"] .lane-qr');
  await desk.waitFor(() => document.getElementById('terminalDialog')?.open, 3000);
  const url = await desk.waitFor(() => document.getElementById('liveUrl').textContent.startsWith('http') && document.getElementById('liveUrl').textContent, 5000);
  const port = new URL(await desk.text('#terminalUrl')).port;
  assert.match(url, new RegExp(`^http://\\d+\\.\\d+\\.\\d+\\.\\d+:${port}/live$`));
  assert.equal(await desk.text('#liveOverlayUrl'), `直播叠加层（透明背景，用于推流软件的浏览器源）：${url}?overlay=1`);
  await desk.waitFor(() => document.querySelector('#liveQr svg') && document.querySelector('#terminalQr svg'), 5000);
  await sleep(300);
  await desk.screenshot('desk-terminal-dialog-live');
  await desk.click('#terminalDialogDone');
  // Opened on loopback (tests talk to nothing else), same port and path.
  liveUrl = `http://127.0.0.1:${port}/live`;
});

test('the live page follows the heat: pilots, running clocks between pushes, positions', { skip }, async () => {
  page = await openPage(liveUrl, { width: 1920, height: 1080 });
  overlay = await openPage(`${liveUrl}?overlay=1`, { width: 1920, height: 1080 });
  await page.waitForFunction(() => document.getElementById('connText').textContent === '实时', null, { timeout: 8000 });
  const title = await page.title();
  assert.ok(title.startsWith('春季公开赛 · 公开组') && title.endsWith(' · 实时成绩'), title);
  assert.match(await page.textContent('#title'), /^春季公开赛 · 公开组/);
  assert.equal(await page.textContent('#mode'), '正式比赛');
  let shown = await cards(page);
  assert.deepEqual(shown.map((c) => [c.lane, c.pilot, c.bib, c.status]), [
    ['1', '陈飞', '#21', 'idle'], ['2', '赛道 2', '', 'idle'], ['3', '李雷', '#7', 'idle'], ['4', '赛道 4', '', 'idle'],
  ]);
  await shot(page, 'live-idle');

  await press(0);
  await press(2);
  await sleep(150);
  await press(2);  // lane 3 completes a lap first: it leads
  await page.waitForFunction(() => document.querySelector('.lane[data-lane="3"]')?.dataset.position === '1', null, { timeout: 5000 });
  shown = await cards(page);
  assert.deepEqual(shown.map((c) => [c.lane, c.status, c.position]), [['1', 'running', '2'], ['2', 'idle', null], ['3', 'running', '1'], ['4', 'idle', null]]);

  // Between two pushes (no new state message) the running clock still moves.
  const between = await page.evaluate(() => new Promise((resolve) => {
    const live = window.vantlapLive;
    const clock = () => document.querySelector('.lane[data-lane="1"] .clock').textContent;
    let last = { n: live.received(), text: clock() };
    let frames = 0;
    const step = () => {
      const now = { n: live.received(), text: clock() };
      if (now.n === last.n && now.text !== last.text) return resolve({ advanced: true, from: last.text, to: now.text });
      last = now;
      if (++frames > 600) return resolve({ advanced: false });
      requestAnimationFrame(step);
    };
    requestAnimationFrame(step);
  }));
  assert.equal(between.advanced, true, JSON.stringify(between));
  assert.ok(between.to > between.from, JSON.stringify(between));
  await press(0);
  await page.waitForFunction(() => document.querySelector('.lane[data-lane="1"] .lap-count').textContent === '1 / 3 圈', null, { timeout: 5000 });
  await sleep(200);
  await shot(page, 'live-running');
  await overlay.waitForFunction(() => document.querySelector('.lane[data-lane="3"]')?.dataset.position === '1', null, { timeout: 5000 });
  // Transparent for the streaming software; lanes nobody flies stay off the video.
  assert.deepEqual(await overlay.evaluate(() => [getComputedStyle(document.documentElement).backgroundColor, getComputedStyle(document.body).backgroundColor]), ['rgba(0, 0, 0, 0)', 'rgba(0, 0, 0, 0)']);
  assert.deepEqual(await overlay.$$eval('.lane', (list) => list.filter((c) => c.offsetParent !== null).map((c) => c.dataset.lane)), ['1', '3']);
  await shot(overlay, 'live-overlay-running', { omitBackground: true });
});

test('whatever the page sends changes nothing, and it is in no terminal list', { skip }, async () => {
  const before = await deskLanes();
  const pushesBefore = await page.evaluate(() => window.vantlapLive.received());
  await page.evaluate(() => {
    const frames = [{ type: 'press' }, { type: 'press', lane: 3 }, { type: 'abort' }, { type: 'reset' }, { type: 'undo' },
      { type: 'result', totalMs: 60000, laps: [20000, 20000, 20000] }, { type: 'judge-hello', clientKey: 'x' }];
    const own = window.vantlapLive.socket();
    for (const f of frames) own.send(JSON.stringify(f));
    // A second spectator socket of its own, sending the same.
    const ws = new WebSocket(`ws://${location.host}/live/ws`);
    ws.onopen = () => { for (const f of frames) ws.send(JSON.stringify(f)); };
  });
  // A second of pushes later the desk still stands where it stood.
  await page.waitForFunction((n) => window.vantlapLive.received() >= n + 10, pushesBefore, { timeout: 5000 });
  assert.deepEqual(await deskLanes(), before);
  assert.deepEqual(await desk.invoke('lan_clients'), []);
  assert.deepEqual(await desk.invoke('lan_viewers'), []);
  await desk.click('.lane[data-lane="2"] .lane-qr');
  await desk.waitFor(() => document.getElementById('terminalDialog')?.open, 3000);
  assert.equal(await desk.text('#terminalCount'), '0');
  await desk.click('#terminalDialogDone');
});

test('the finished heat becomes the board, the stored runs the category ranking', { skip }, async () => {
  for (let k = 0; k < 2; k++) {
    await sleep(120);
    await press(2);
  }
  for (let k = 0; k < 2; k++) {
    await sleep(120);
    await press(0);
  }
  await desk.waitFor(() => __vl.load('./timing/state.js').then((m) => m.desk.engine.snapshot(0).status === 'finished' && m.desk.engine.snapshot(2).status === 'finished'), 5000);
  await page.waitForFunction(() => document.querySelectorAll('#boardRows li:not(.empty)').length === 2, null, { timeout: 5000 });
  const board = await page.$$eval('#boardRows li', (lis) => lis.map((li) => [li.querySelector('.place').textContent, li.querySelector('.who').textContent, li.querySelector('.tag').textContent]));
  assert.deepEqual(board, [['1', '李雷 #7', '完赛'], ['2', '陈飞 #21', '完赛']]);
  assert.match(await page.textContent('#boardTitle'), /^春季公开赛 · 公开组 · /);
  // Settled runs reach the ranking within the feed's next read.
  await page.waitForFunction(() => document.querySelectorAll('#rankingRows li:not(.empty)').length === 2, null, { timeout: 10000 });
  const ranking = await page.$$eval('#rankingRows li', (lis) => lis.map((li) => [li.querySelector('.place').textContent, li.querySelector('.who').textContent]));
  assert.deepEqual(ranking, [['1', '李雷'], ['2', '陈飞']]);
  assert.equal(await page.textContent('#rankingTitle'), '春季公开赛 · 公开组');
  const finished = await cards(page);
  assert.deepEqual(finished.map((x) => [x.status, x.position]), [['finished', '2'], ['idle', null], ['finished', '1'], ['idle', null]]);
  await sleep(200);
  await shot(page, 'live-finished');
  await overlay.waitForFunction(() => document.querySelectorAll('#boardRows li:not(.empty)').length === 2, null, { timeout: 5000 });
  await sleep(200);
  await shot(overlay, 'live-overlay-finished', { omitBackground: true });
  // A TV by the field: one screen, every lane in one row, the ranking fully
  // in view and its rows large enough to read across the room.
  for (const [p, width, height] of [[page, 1920, 1080], [await openPage(liveUrl, { width: 1280, height: 720 }), 1280, 720]]) {
    await p.waitForFunction(() => document.querySelectorAll('#rankingRows li:not(.empty)').length === 2 && document.querySelectorAll('.lane').length > 0, null, { timeout: 8000 });
    const m = await p.evaluate(() => ({
      laneTops: [...new Set([...document.querySelectorAll('.lane')].map((c) => Math.round(c.getBoundingClientRect().top)))],
      rows: [...document.querySelectorAll('#rankingRows li')].map((r) => r.getBoundingClientRect().height),
      rankingBottom: document.getElementById('rankingPanel').getBoundingClientRect().bottom,
      scrollHeight: document.documentElement.scrollHeight,
    }));
    const why = `${width}×${height}: ${JSON.stringify(m)}`;
    assert.equal(m.laneTops.length, 1, why);
    assert.ok(m.scrollHeight <= height && m.rankingBottom <= height, why);
    assert.ok(m.rankingBottom >= height * 0.85, `the lower part stays empty; ${why}`);
    if (height >= 1080) assert.ok(m.rows.every((h) => h >= 36), why);
    if (p !== page) {
      await sleep(200);
      await shot(p, 'live-finished-1280x720');
      await p.context().close();
    }
  }
  const phone = await openPage(liveUrl, { width: 390, height: 844 });
  await phone.waitForFunction(() => document.querySelectorAll('#rankingRows li:not(.empty)').length === 2, null, { timeout: 8000 });
  await shot(phone, 'live-phone', { fullPage: true });
  await phone.context().close();
});

test('after a restart of the desk the page reconnects and shows the stored board of the last heat', { skip }, async () => {
  const boardText = () => page.$$eval('#boardRows li', (lis) => lis.map((li) => li.textContent));
  const before = await boardText();
  await desk.evalAsync(async () => {
    const flow = await __vl.load('./race/flow.js');
    const db = await __vl.load('./data/db.js');
    await flow.whenWritesDone();
    const flown = await db.select("SELECT h.guid, h.status FROM heats h WHERE EXISTS (SELECT 1 FROM race_runs r WHERE r.heat_id = h.guid AND r.status = 'finished')");
    for (const h of flown) if (h.status !== 'finished') await flow.finishHeatByGuid(h.guid);
    return true;
  });
  const home = desk.home;
  await desk.stop();
  await page.waitForFunction(() => document.getElementById('connText').textContent === '与计时器断开，正在重连…', null, { timeout: 8000 });
  desk = await startDesk(home);
  desk.ownHome = true;
  await page.waitForFunction(() => document.getElementById('connText').textContent === '实时', null, { timeout: 20000 });
  await page.waitForFunction(() => document.querySelectorAll('#rankingRows li:not(.empty)').length === 2, null, { timeout: 10000 });
  // The stored board: the same places and pilots; times as stored (whole milliseconds).
  await page.waitForFunction(() => document.querySelectorAll('#boardRows li:not(.empty)').length === 2, null, { timeout: 10000 });
  const after = await page.$$eval('#boardRows li', (lis) => lis.map((li) => [li.querySelector('.place').textContent, li.querySelector('.who').textContent, li.querySelector('.tag').textContent]));
  assert.deepEqual(after, [['1', '李雷 #7', '完赛'], ['2', '陈飞 #21', '完赛']], before.join(' | '));
  assert.match(await page.textContent('#boardTitle'), /^春季公开赛 · 公开组 · 第 1 轮 1 组$/);
});

test('the next heat shows as "下一组" with its drawn lanes', { skip }, async () => {
  await desk.evalAsync(async () => {
    const r = await __vl.load('./data/records.js');
    const flow = await __vl.load('./race/flow.js');
    const plan = await __vl.load('./race/heat-plan.js');
    const lineups = await __vl.load('./race/lineups.js');
    const ctx = (await __vl.load('./race/context.js')).getRaceContext();
    const heats = await r.listHeats(ctx.categoryGuid);
    const target = plan.roundToFill(heats.map((h) => ({ ...h, drawn: false })));
    const roster = lineups.rosterForDraw(await r.listCategoryEntries(ctx.categoryGuid));
    await flow.saveDrawnRound({ eventGuid: ctx.eventGuid, categoryGuid: ctx.categoryGuid, replaced: target.replaced,
      heats: plan.planHeats(roster, { lanes: 1, rule: 'bib', roundNo: target.roundNo }) });
    return true;
  });
  await page.waitForFunction(() => !document.getElementById('onDeck').hidden, null, { timeout: 10000 });
  assert.equal(await page.textContent('#onDeckTitle'), '第 2 轮 2 组');
  const lanes = await page.$$eval('#onDeckLanes .on-deck-lane', (chips) => chips.map((c) => c.textContent));
  assert.equal(lanes.length, 1);
  assert.match(lanes[0], /^1(李雷|陈飞) #\d+$/);
  await shot(page, 'live-on-deck');
});
