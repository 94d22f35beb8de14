// Two real desks with their own homes: desk B finds desk A, mirrors its four
// lanes, gets lanes 1 and 3 handed over in A's PC terminals dialog, starts and
// laps lane 1 on A with its own keys (A's screen and database show it, in an
// official race), loses lane 3 again, survives A's restart within its
// reconnection attempts, and on disconnecting shows its own screen exactly as
// before. As root each desk runs in its own network namespace, so that the
// discovery scan crosses a real link (replies over loopback are dropped by
// design); otherwise B connects to A's address directly.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { join } from 'node:path';
import { Desk, dataFolder } from './lib/desk.mjs';
import { startTimingDesk, lane, text, menuItem, focusBody, frames, sleep, removeHome } from './lib/timing-helpers.mjs';
import { namespacesUnavailable, makeNamespacePair } from './lib/netns.mjs';

const noNamespaces = namespacesUnavailable();
/** @type {ReturnType<typeof makeNamespacePair> | null} */
let ns = null;
let A;
let B;
let portA;
let addressA;
let pilot;
/** B's own screen before it mirrored anything. */
let ownScreen;

before(async () => {
  if (!noNamespaces) ns = makeNamespacePair();
  [A, B] = await Promise.all([
    startTimingDesk({ netns: ns?.a.name }),
    startTimingDesk({ netns: ns?.b.name }),
  ]);
  portA = (await A.invoke('lan_info')).port;
  addressA = ns ? ns.a.address : '127.0.0.1';
  await A.waitFor(() => __vl.load('./data/db.js').then((m) => Boolean(m.databaseHandle())), 10000);
});
after(async () => {
  for (const d of [A, B]) {
    await d?.stop();
    if (d) await removeHome(d.home);
  }
  ns?.remove();
});

const noticeOf = (d) => text(d, 'notice');
const noticeIs = (d, t) => d.waitFor((x) => document.getElementById('notice').textContent === x, 8000, t);
const painted = async (d) => { await sleep(300); await frames(d); };
const dbRows = (query) => {
  const out = execFileSync('sqlite3', ['-json', join(dataFolder(A.home), 'vantlap.db'), query]).toString().trim();
  return out ? JSON.parse(out) : [];
};
const writesDone = (d) => d.evalAsync(() => new Promise((r) => setTimeout(r, 20)).then(() => __vl.load('./race/flow.js')).then((m) => m.whenWritesDone()).then(() => true));
const hasCommand = (d, name) => d.invoke(name).then(() => true, (err) => !/未知|unknown/i.test(String(err.message)));

/** Everything of B's own screen that the mirror must leave as it was. */
function screenOf(d) {
  return d.eval(() => {
    const lanes = [...document.querySelectorAll('.lane')].map((p) => ({
      name: p.querySelector('.lane-name').textContent,
      sub: p.querySelector('.lane-sub').textContent,
      status: p.querySelector('.lane-status').textContent,
      rows: [...p.querySelectorAll('.lap')].map((r) => (r.classList.contains('current') ? '(running)' : r.querySelector('.lap-time').textContent)),
      gateHidden: p.querySelector('.gate-btn').hidden,
      resetHidden: p.querySelector('.lane-reset').hidden,
      qrHidden: p.querySelector('.lane-qr').hidden,
      classes: [...p.classList].filter((c) => c !== 'flash' && c !== 'finish-burst').sort().join(' '),
    }));
    const el = (id) => document.getElementById(id);
    return {
      lanes,
      lapCount: el('lapCount').textContent,
      topHidden: el('topControls').hidden,
      trigger: el('triggerHint').textContent,
      triggerTitle: el('triggerHint').title,
      foot: el('footHint').textContent,
      eventState: el('eventState').textContent,
      official: el('eventState').classList.contains('official'),
      chipHidden: el('linkState').hidden,
      menuLabel: el('menuLinkState').textContent,
    };
  });
}

test('desk A runs an official race with a pilot on lane 1; desk B times on its own', async () => {
  pilot = await A.evalAsync(async () => {
    const r = await __vl.load('./data/records.js');
    const flow = await __vl.load('./race/flow.js');
    const eventGuid = await r.saveEvent({ name: '双机联赛', startAt: Date.now(), endAt: Date.now() + 3600000, maxCategoriesPerPilot: 1 });
    const categoryGuid = await r.saveCategory({ eventId: eventGuid, name: '公开组', lapCount: 3 });
    const pilotGuid = await r.savePilot({ name: '林一' });
    const entry = await r.saveEventEntry({ eventId: eventGuid, pilotId: pilotGuid, bibNo: '11', teamId: null });
    await r.addCategoryEntries(categoryGuid, eventGuid, 1, [{ pilotGuid, eventEntryGuid: entry }]);
    await flow.selectEvent(eventGuid);
    await flow.selectCategory(categoryGuid);
    return pilotGuid;
  });
  await A.click('.lane[data-lane="0"] .lane-name');
  await A.waitFor(() => document.getElementById('pilotDialog')?.open, 3000);
  await A.click(`#pilotDialog [data-pilot-guid="${pilot}"]`);
  await A.waitFor(() => document.querySelector('.lane[data-lane="0"] .lane-name').textContent === '林一', 3000);
  await A.waitFor(() => document.getElementById('eventState').classList.contains('official'), 5000);

  // B: five laps, a renamed lane and a lap on lane 4 of its own.
  await focusBody(B);
  await B.keys('+', '+');
  await B.waitFor(() => document.getElementById('lapCount').textContent === '5', 3000);
  await B.evalAsync(() => __vl.load('./timing/race-config.js').then((m) => m.renameLane(1, '本机二号')));
  await B.keys('4');
  await B.waitFor(() => document.querySelectorAll('.lane')[3].classList.contains('is-running'), 3000);
  await B.keys('4');
  await B.waitFor(() => document.querySelectorAll('.lane')[3].querySelector('.lap.filled'), 3000);
  ownScreen = await screenOf(B);
  assert.equal(ownScreen.lanes[1].name, '本机二号');
  await painted(B);
  await B.screenshot('mirror-b-own-before');
});

test('B finds A in the discovery dialog and connects (or connects to its address)', async (t) => {
  // Discovery needs the host's commands and the menu items that reach them.
  const live = (d, action) => d.eval((a) => !document.querySelector(`.menu[data-menu="link"] [data-action="${a}"]`).disabled, action);
  const canDiscover = ns && await hasCommand(A, 'interconnect_status') && await live(A, 'broadcast') && await live(B, 'discover');
  if (canDiscover) {
    await menuItem(A, 'link', 'broadcast');
    await A.waitFor(() => document.getElementById('broadcastDialog').open && document.getElementById('broadcastToggle').textContent === '开启广播', 5000);
    await A.eval(() => {
      const f = (id, v) => { const i = document.getElementById(id); i.value = v; i.dispatchEvent(new Event('input')); };
      f('broadcastHost', '一号场主机');
      f('broadcastRace', '周六积分赛');
    });
    await A.click('#broadcastToggle');
    await A.waitFor(() => document.getElementById('broadcastState').textContent === '广播已开启：一号场主机 · 周六积分赛', 5000);
    assert.equal(await text(A, 'menuLinkState'), '广播中：一号场主机');
    await painted(A);
    await A.screenshot('mirror-a-broadcast');
    await A.click('#broadcastClose');

    await menuItem(B, 'link', 'discover');
    await B.waitFor(() => document.querySelector('#hostList .host-row'), 8000);
    assert.equal(await text(B, 'discoverCount'), '发现 1 台主机');
    const row = await B.eval(() => document.querySelector('#hostList .host-row').textContent);
    assert.equal(row, `一号场主机周六积分赛${addressA}:${portA}连接`);
    await painted(B);
    await B.screenshot('mirror-b-discover');
    await B.click('#hostList .host-row button');
  } else {
    t.diagnostic(ns ? 'discovery is not offered on this desk yet: B connects to A\'s address' : `discovery step skipped (${noNamespaces}): B connects to A's address`);
    await B.evalAsync((address, port) => __vl.load('./interconnect/mirror.js')
      .then((m) => m.connect({ hostName: '一号场主机', raceName: '', servicePort: port, address })), addressA, portA);
  }
  await B.waitFor(() => document.getElementById('linkStateText').textContent === '断开', 8000);
});

/** The "判定器" menu item as drawn: enabled or not, its tooltip, its badge. */
const judgesItem = (d) => d.eval(() => {
  const b = document.querySelector('.menu-item[data-action="judges"]');
  return { disabled: b.disabled, title: b.title, badge: document.getElementById('menuJudgeCount').textContent };
});

test('B shows A\'s lanes as a read-only mirror', async () => {
  await B.waitFor(() => document.querySelector('.lane[data-lane="0"] .lane-name').textContent === '林一', 5000);
  const s = await screenOf(B);
  assert.deepEqual(s.lanes.map((l) => l.name), ['林一', '赛道 2', '赛道 3', '赛道 4']);
  assert.deepEqual(s.lanes.map((l) => l.rows.length), [3, 3, 3, 3], 'A\'s lap count, not B\'s five');
  assert.deepEqual(s.lanes.map((l) => l.status), ['待发车', '待发车', '待发车', '待发车'], 'B\'s own lap on lane 4 is not shown');
  assert.equal(s.lanes.every((l) => l.gateHidden && l.resetHidden && l.qrHidden && l.classes.includes('is-mirror')), true);
  assert.equal(s.topHidden, true);
  assert.equal(s.trigger, '只读');
  assert.equal(s.foot, '只读：发车 / 记圈 / 重置请在比赛主机上完成');
  assert.equal(s.eventState, await text(A, 'eventState'));
  assert.equal(s.official, true);
  // A mirror takes no judges: the item says so and is off, its badge 0.
  assert.deepEqual(await judgesItem(B), { disabled: true, title: '本机是只读镜像，不能接入判定器', badge: '0' });
  // B's engine is untouched underneath.
  assert.equal(await B.evalAsync(() => __vl.load('./timing/state.js').then((m) => m.desk.engine.snapshot(3).laps.length)), 1);
  await focusBody(B);
  await B.keys('1');
  await sleep(200);
  assert.equal((await lane(A, 0)).status, '待发车', 'a lane not handed over does nothing');
  await painted(B);
  await B.screenshot('mirror-b-readonly');
});

/** Collects every text the notice line shows from now on. */
const watchNotices = (d) => d.eval(() => {
  window.__notices = [];
  if (!window.__noticeWatch) {
    const n = document.getElementById('notice');
    window.__noticeWatch = new MutationObserver(() => window.__notices.push(n.textContent));
    window.__noticeWatch.observe(n, { childList: true, characterData: true, subtree: true });
  }
  return true;
});
const noticeSeen = (d, t) => d.waitFor((x) => (window.__notices ?? []).includes(x), 8000, t);

/** Clicks lane `n` of the (only) PC terminal row in A's dialog; the list may be redrawn at any time. */
const clickViewerLane = (n) => A.eval((k) => {
  document.querySelector(`#viewersList .viewer-lane[data-lane="${k}"]`).click();
  return true;
}, n);
/** The row of the PC terminal in A's dialog. */
const viewerButtons = () => A.eval(() => [...document.querySelectorAll('#viewersList .viewer-lane')].map((b) => [b.textContent, b.getAttribute('aria-pressed'), b.disabled]));

test('A hands lanes 1 and 3 to B in the PC terminals dialog', async () => {
  await watchNotices(B);
  await A.waitFor(() => document.getElementById('menuViewerCount').textContent === '1', 5000);
  // The opening draws the list (after reading the judge-held lanes) before it shows the dialog:
  // never a first picture with lanes offered that a judge holds. One observer keeps the order.
  await A.eval(() => {
    const log = [];
    window.__viewersOpening = log;
    const dialog = document.getElementById('viewersDialog');
    const list = document.getElementById('viewersList');
    new MutationObserver((records) => {
      for (const r of records) {
        if (r.target === dialog && r.attributeName === 'open' && dialog.open) log.push('shown');
        else if (r.target === list && r.type === 'childList') log.push('drawn');
      }
    }).observe(dialog, { attributes: true, attributeFilter: ['open'], childList: true, subtree: true });
    return true;
  });
  await menuItem(A, 'link', 'pc-terminals');
  await A.waitFor(() => document.getElementById('viewersDialog').open && document.querySelector('#viewersList .viewer-row'), 5000);
  const opening = await A.eval(() => window.__viewersOpening);
  assert.deepEqual(opening.slice(0, 2), ['drawn', 'shown'], opening.join(' → '));
  assert.equal(await text(A, 'viewersCount'), '1 台已连接');
  assert.equal(await A.text('#viewersList .lan-state'), 'PC 终端 · 只读镜像（同步全部赛道）');
  await clickViewerLane(1);
  await A.waitFor(() => document.querySelector('#viewersList .lan-state').textContent === 'PC 终端 · 接管 1 号道', 5000);
  await clickViewerLane(3);
  await A.waitFor(() => document.querySelector('#viewersList .lan-state').textContent === 'PC 终端 · 接管 1 号道 / 3 号道', 5000);
  assert.deepEqual(await viewerButtons(), [['1', 'true', false], ['2', 'false', false], ['3', 'true', false], ['4', 'false', false]]);
  await clickViewerLane(2);
  assert.equal(await text(A, 'viewersHint'), '每台 PC 终端最多接管 2 条赛道；要换赛道请先取消已授权的。');
  await painted(A);
  await A.screenshot('mirror-a-pc-terminals');

  await noticeSeen(B, '下放赛道 1、3 主控权');
  assert.equal(await text(B, 'triggerHint'), '主控 ① ③');
  assert.equal(await text(B, 'footHint'), 'PC 主控：1 号道 / 3 号道 可记圈 / 终止，重置由比赛主机操作');
  const shown = await B.eval(() => [...document.querySelectorAll('.lane')].map((p) => [p.classList.contains('is-pc'), p.querySelector('.gate-btn').hidden]));
  assert.deepEqual(shown, [[true, false], [false, true], [true, false], [false, true]]);
});

test('B\'s lane key starts and laps lane 1 on A; both screens and A\'s database show it', async () => {
  await focusBody(B);
  await B.keys('1');
  await A.waitFor(() => document.querySelectorAll('.lane')[0].classList.contains('is-running'), 5000);
  await B.waitFor(() => document.querySelectorAll('.lane')[0].classList.contains('is-running'), 5000);
  await sleep(300);
  await B.keys('1');
  await A.waitFor(() => document.querySelectorAll('.lane')[0].querySelector('.lap.filled'), 5000);
  await B.waitFor(() => document.querySelectorAll('.lane')[0].querySelector('.lap.filled'), 5000);
  const [a, b] = [await lane(A, 0), await lane(B, 0)];
  assert.equal(a.rows[0].time, b.rows[0].time, 'the mirror shows A\'s lap');
  assert.equal(a.status, '第 2/3 圈');
  assert.equal(await A.eval(() => document.getElementById('eventState').classList.contains('official')), true);
  // A's own keys are refused on the lane B controls.
  await A.eval(() => document.getElementById('viewersDialog').close());
  await focusBody(A);
  await A.keys('1');
  assert.match(await noticeOf(A), /已由 PC 终端「.*」接管，本机不能记圈/);
  await painted(A);
  await painted(B);
  await A.screenshot('mirror-a-lane1-from-b');
  await B.screenshot('mirror-b-controlling');

  for (let k = 0; k < 2; k++) {
    await sleep(200);
    await B.keys('1');
  }
  await A.waitFor(() => document.querySelectorAll('.lane')[0].classList.contains('is-finished'), 5000);
  await B.waitFor(() => document.querySelectorAll('.lane')[0].classList.contains('is-finished'), 5000);
  assert.deepEqual((await lane(B, 0)).rows.map((r) => r.time), (await lane(A, 0)).rows.map((r) => r.time));
  await writesDone(A);
  const runs = dbRows(`SELECT status, lap_count, (SELECT COUNT(*) FROM run_laps l WHERE l.run_id = r.guid AND l.deleted_at IS NULL) AS laps
    FROM race_runs r WHERE r.pilot_id = '${pilot}' AND r.deleted_at IS NULL`);
  assert.deepEqual(runs, [{ status: 'finished', lap_count: 3, laps: 3 }]);
});

test('A takes lane 3 back; a press B makes before it hears of it is denied with the notice', async () => {
  await watchNotices(B);
  // B's page is kept busy while A takes the lane back, then presses lane 3
  // before it has read the "lanes" message: the race of a real hand-back.
  const busy = B.eval(() => {
    const end = performance.now() + 1500;
    while (performance.now() < end) { /* the lanes message waits in the queue */ }
    document.dispatchEvent(new KeyboardEvent('keydown', { key: '3', code: 'Digit3', bubbles: true }));
    return true;
  });
  await sleep(300);
  await A.invoke('lan_pc_control', { clientId: (await A.invoke('lan_viewers'))[0].clientId, lanes: [1] });
  await busy;
  await noticeSeen(B, '下放赛道 1 主控权');
  await noticeSeen(B, '第 3 号赛道未授权给本机（每台 PC 终端最多 2 条）');
  assert.equal(await text(B, 'triggerHint'), '主控 ①');
  assert.equal((await lane(A, 2)).status, '待发车', 'A\'s lane 3 did not start');
  // Now B knows: its lane 3 key does nothing at all.
  await focusBody(B);
  await B.keys('3');
  await sleep(200);
  assert.equal((await lane(A, 2)).status, '待发车');
});

test('A restarts: a press while the link is down is not sent (and said so), B reconnects within its attempts', async () => {
  await watchNotices(B);
  await A.stop();
  await B.waitFor(() => /^重连中（[1-5]\/5）…$/.test(document.getElementById('linkStateText').textContent), 8000);
  await focusBody(B);
  await B.keys('1');
  await noticeSeen(B, '1 号道的记圈未发送：与比赛主机的连接未就绪，请在比赛主机上补记');
  await painted(B);
  await B.screenshot('mirror-b-reconnecting');

  A = await startTimingDesk({ home: A.home, netns: ns?.a.name });
  await A.eval(() => {
    window.__presses = [];
    window.__vantlapShell.listen('lan://press', (p) => window.__presses.push(p));
    return true;
  });
  assert.equal((await A.invoke('lan_info')).port, portA, 'A came back on its port');
  await B.waitFor(() => document.getElementById('linkStateText').textContent === '断开', 15000);
  // A reconnecting PC terminal starts read-only: the lanes it had come back.
  await noticeSeen(B, '收回赛道主控权');
  assert.equal(await text(B, 'triggerHint'), '只读');
  await sleep(500);
  assert.deepEqual(await A.eval(() => window.__presses), [], 'the press made while down was never replayed');
  await A.waitFor(() => document.getElementById('menuViewerCount').textContent === '1', 5000);
});

test('B disconnects with the link chip and its own screen comes back exactly as before', async () => {
  await B.click('#linkState');
  await noticeIs(B, '已断开主机，恢复本机计时');
  await B.waitFor(() => document.getElementById('linkState').hidden, 3000);
  assert.deepEqual(await screenOf(B), ownScreen);
  assert.deepEqual(await judgesItem(B), { disabled: false, title: '接入判定器，按赛道授权后由外接判定器触发、接管计时', badge: '0' });
  await A.waitFor(() => document.getElementById('menuViewerCount').textContent === '0', 5000);
  await painted(A);
  await painted(B);
  await A.screenshot('mirror-a-after');
  await B.screenshot('mirror-b-own-after');
});
