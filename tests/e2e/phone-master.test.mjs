// A master phone on the real desk, touched like a phone: headless Chromium
// with touch input joins lane 2 of an official heat and is made master. A
// swipe that starts on the gate button scrolls and presses nothing; a tap
// still starts the lane. The page names the bound pilot, the bib and the
// heat the desk pushes, and its official card does not call itself
// read-only while it drives the lane. A lap tapped on the phone is timed at
// the tap, stamped by the page on the host clock.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { Desk, freePort } from './lib/desk.mjs';
import { chromiumPath, launchBrowser, openPhone } from './lib/phone.mjs';

const skip = chromiumPath() ? false : 'chromium is not installed';
let desk;
let browser;
/** @type {Awaited<ReturnType<typeof openPhone>>} */
let phone;

before(async () => {
  if (skip) return;
  desk = await Desk.start({ args: ['--lan-port', String(await freePort())] });
  await desk.waitFor(() => document.body.dataset.ready === '1', 15000);
  await desk.waitFor(() => __vl.load('./lan/terminals.js').then((m) => m.isConnected()), 10000);
  await desk.waitFor(() => __vl.load('./data/db.js').then((m) => Boolean(m.databaseHandle())), 10000);
  await desk.evalAsync(async () => {
    const r = await __vl.load('./data/records.js');
    const flow = await __vl.load('./race/flow.js');
    const eventGuid = await r.saveEvent({ name: '手机主控赛', startAt: Date.now(), endAt: Date.now() + 3600000, maxCategoriesPerPilot: 1 });
    const categoryGuid = await r.saveCategory({ eventId: eventGuid, name: '公开组', lapCount: 3 });
    const pilotGuid = await r.savePilot({ name: '陈飞' });
    const entry = await r.saveEventEntry({ eventId: eventGuid, pilotId: pilotGuid, bibNo: '21', teamId: null });
    await r.addCategoryEntries(categoryGuid, eventGuid, 1, [{ pilotGuid, eventEntryGuid: entry }]);
    await flow.selectEvent(eventGuid);
    await flow.selectCategory(categoryGuid);
    flow.bindPilotToLane(1, { pilotGuid, pilotName: '陈飞', teamName: '', bibNo: '21', categoryEntryId: null });
    return true;
  });
  // The port asked for is only the first one tried: another program may hold it.
  const lanPort = (await desk.invoke('lan_info')).port;
  browser = await launchBrowser();
  // A short phone, so that the page scrolls under a thumb.
  phone = await openPhone(browser, `http://127.0.0.1:${lanPort}/t/2`, { name: '二号道主控', viewport: { width: 390, height: 600 }, recordSent: true });
  await phone.waitText('connText', '已连接 · 只读');
  const [client] = await desk.invoke('lan_clients');
  await desk.invoke('lan_set_master', { clientId: client.clientId, master: true });
  await phone.waitText('connText', '已连接 · 主控');
  await phone.waitText('gateBtn', '发 车');
});
after(async () => {
  await phone?.close().catch(() => {});
  await browser?.close();
  await desk?.close();
});

const presses = () => phone.page.evaluate(() => window.__sent.filter((m) => m.type === 'press').length);
const deskLane2 = () => desk.evalAsync(() => __vl.load('./timing/state.js').then((m) => {
  const s = m.desk.engine.snapshot(1);
  return { status: s.status, laps: s.laps.length };
}));

test('a swipe that starts on the gate scrolls the page and presses nothing; a tap starts the lane', { skip }, async () => {
  const box = await phone.page.locator('#gateBtn').boundingBox();
  const x = box.x + box.width / 2;
  const y = box.y + box.height / 2;
  const cdp = await phone.context.newCDPSession(phone.page);
  const scrolled = await phone.page.evaluate(() => window.scrollY);
  await cdp.send('Input.dispatchTouchEvent', { type: 'touchStart', touchPoints: [{ x, y }] });
  for (let k = 1; k <= 12; k++) {
    await cdp.send('Input.dispatchTouchEvent', { type: 'touchMove', touchPoints: [{ x, y: y - 15 * k }] });
  }
  await cdp.send('Input.dispatchTouchEvent', { type: 'touchEnd', touchPoints: [] });
  await phone.page.waitForFunction((before) => window.scrollY > before, scrolled, { timeout: 3000 });
  assert.equal(await presses(), 0, 'the swipe sent a press');

  await phone.page.tap('#gateBtn');
  await phone.waitText('gateBtn', '记一圈');
  assert.equal(await presses(), 1);
  assert.deepEqual(await deskLane2(), { status: 'running', laps: 0 });
});

test('a lap tap carries its instant on the host clock, and the desk times the lap from it', { skip }, async () => {
  await desk.evalAsync(() => __vl.load('./timing/state.js').then(({ desk: d }) => {
    window.__passes = [];
    window.__pressEvents = [];
    const press = d.engine.pressGate.bind(d.engine);
    d.engine.pressGate = (lane, at, kind) => {
      window.__passes.push({ lane, at });
      return press(lane, at, kind);
    };
    window.__vantlapShell.listen('lan://press', (p) => window.__pressEvents.push(p));
    return true;
  }));
  // The page has synchronised once its burst of 16 clock exchanges is through.
  await phone.page.waitForFunction(() => window.__sent.filter((m) => m.type === 'sync').length >= 16, null, { timeout: 5000 });
  // A finger that rests on the gate a while: the lap is timed when it came down.
  await phone.page.evaluate(() => window.addEventListener('pointerdown', (ev) => { window.__downAt = ev.timeStamp; }, true));
  const box = await phone.page.locator('#gateBtn').boundingBox();
  const point = { x: box.x + box.width / 2, y: box.y + box.height / 2 };
  const cdp = await phone.context.newCDPSession(phone.page);
  await cdp.send('Input.dispatchTouchEvent', { type: 'touchStart', touchPoints: [point] });
  const HOLD_MS = 80;
  await phone.page.waitForFunction((hold) => window.__downAt !== undefined && performance.now() - window.__downAt > hold, HOLD_MS, { timeout: 5000 });
  await cdp.send('Input.dispatchTouchEvent', { type: 'touchEnd', touchPoints: [] });
  await desk.waitFor(() => window.__passes.length === 1 && window.__pressEvents.length === 1, 5000);
  const { sent, downAt, pageOrigin } = await phone.page.evaluate(() => (
    { sent: window.__sent.filter((m) => m.type === 'press').at(-1), downAt: window.__downAt, pageOrigin: performance.timeOrigin }));
  assert.equal(typeof sent.at, 'number', JSON.stringify(sent));
  const { pass, event, offset, deskOrigin } = await desk.evalAsync(() => __vl.load('./lan/host-clock.js').then(({ hostClock }) => (
    { pass: window.__passes[0], event: window.__pressEvents[0], offset: hostClock.offset, deskOrigin: performance.timeOrigin })));
  assert.equal(event.at, sent.at, 'the host took the page\'s stamp');
  assert.equal(pass.lane, 1);
  // The engine's time is the stamp on the desk clock (on the desk's 1/1024 ms grid).
  assert.ok(Math.abs(pass.at - (sent.at + offset)) < 0.001, `engine ${pass.at}, stamp on the desk clock ${sent.at + offset}`);
  // Both clocks run on this machine: the touch-down on the desk clock, through
  // the wall-based origins, lies within the exchange's error of the stamp, far
  // closer than the finger's lift.
  const downOnDesk = pageOrigin + downAt - deskOrigin;
  assert.ok(Math.abs(pass.at - downOnDesk) < HOLD_MS / 4, `engine ${pass.at}, touch-down ${downOnDesk}`);
  assert.deepEqual(await deskLane2(), { status: 'running', laps: 1 });
});

test('the phone names the pilot, bib and heat; a master does not read "read-only"', { skip }, async () => {
  await phone.waitText('pilotName', '陈飞');
  assert.equal(await phone.text('pilotBib'), '#21');
  assert.match(await phone.text('heatLine'), /^手机主控赛 · 公开组 · 第 1 轮 1 组$/);
  assert.equal(await phone.text('officialTitle'), '主机计时 · 本机主控');
  await phone.page.evaluate(() => window.scrollTo(0, 0));
  await phone.screenshot('phone-master-pilot');
  const [client] = await desk.invoke('lan_clients');
  await desk.invoke('lan_set_master', { clientId: client.clientId, master: false });
  await phone.waitText('officialTitle', '主机计时（只读）');
});
