// Hosts that crowd the real desk's LAN service: one host cannot hold more
// than a few sessions without a role, the operator sees it in the terminal
// dialog and drops it; and a judge's lanes do not go to another host that
// knows its key.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { Desk } from './lib/desk.mjs';
import { WsClient } from './lib/ws-client.mjs';
import { frames } from './lib/timing-helpers.mjs';

const kCrowdHost = '127.0.0.5';
const kAllowance = 8;

let desk;
let port;
const open = [];
before(async () => {
  desk = await Desk.start();
  port = (await desk.invoke('lan_info')).port;
});
after(async () => {
  for (const c of open) c.close();
  await desk?.close();
});

/** @param {string} target @param {string} source */
async function session(target, source) {
  const c = await WsClient.open(port, target, '127.0.0.1', source);
  open.push(c);
  return c;
}

test('a crowding host is shown in the terminal dialog and dropped there', async () => {
  const crowd = [];
  for (let i = 0; i < kAllowance; i++) {
    const c = await session(`/ws?lane=1&name=Crowd${i}`, kCrowdHost);
    assert.equal((await c.next()).type, 'welcome');
    crowd.push(c);
  }
  await assert.rejects(session('/ws?lane=1&name=More', kCrowdHost), /upgrade refused: 503 连接数已满：本设备打开的页面过多/);
  // A real phone from its own address still joins.
  const phone = await session('/ws?lane=1&name=真手机', '127.0.0.6');
  assert.equal((await phone.next()).type, 'welcome');

  await openTerminalDialog();
  const row = `#crowdedPeers .lan-row[data-address="${kCrowdHost}"]`;
  await desk.waitFor((css) => !document.getElementById('crowdedPeers').hidden && document.querySelector(css), 5000, row);
  assert.equal(await desk.text(`${row} .lan-state`), `${kAllowance} 个连接，其中 ${kAllowance} 个会话（${kAllowance} 个未授权或观众）`);
  assert.equal(await desk.eval(() => document.querySelector('#crowdedPeers [data-address="127.0.0.6"]')), null);
  await desk.eval(() => document.getElementById('crowdedPeers').scrollIntoView());
  await frames(desk);
  await desk.screenshot('desk-terminal-dialog-crowded');

  await clickInList(`${row} button[data-action="drop"]`);
  for (const c of crowd) await waitClosed(c);
  await desk.waitFor((css) => /^已断开：\d+ 秒内拒绝重连$/.test(document.querySelector(`${css} .lan-state`)?.textContent ?? ''), 5000, row);
  await assert.rejects(session('/ws?lane=1&name=Back', kCrowdHost), /closed before the upgrade answer|ECONNRESET/);
  assert.equal(phone.closed, false, 'the real phone stays');
  await frames(desk);
  await desk.screenshot('desk-terminal-dialog-dropped');

  await clickInList(`${row} button[data-action="unblock"]`);
  await desk.waitFor(() => document.getElementById('crowdedPeers').hidden, 5000);
  const again = await session('/ws?lane=1&name=Again', kCrowdHost);
  assert.equal((await again.next()).type, 'welcome');
  await desk.click('#terminalDialogDone');
});

/** The lane buttons are wired once the desk has finished starting: click until the dialog opens. */
async function openTerminalDialog() {
  for (let i = 0; i < 20; i++) {
    await desk.click('.lane[data-lane="0"] .lane-qr');
    const opened = await desk.waitFor(() => document.getElementById('terminalDialog')?.open, 500).catch(() => false);
    if (opened) return;
  }
  throw new Error('the terminal dialog did not open');
}

/**
 * Clicks a button of the crowded-host list, which the dialog redraws while
 * it is open (a blocked host's seconds count down): a button found just
 * before a redraw is found again.
 */
async function clickInList(css) {
  for (let k = 0; ; k++) {
    try {
      return await desk.click(css);
    } catch (err) {
      if (k >= 10 || !/stale element reference/.test(String(err.message))) throw err;
    }
  }
}

/** @param {WsClient} c */
async function waitClosed(c) {
  let timer;
  const late = new Promise((_, reject) => { timer = setTimeout(() => reject(new Error('session not closed')), 5000); });
  try {
    await Promise.race([c.ended, late]);
  } finally {
    clearTimeout(timer);
  }
}

/** A raw judge from `source`: connects, says hello, answers the welcome. */
async function judge(source, key) {
  const j = await session(`/ws?judge=1&name=RSSI%20门&clientKey=${key}`, source);
  j.send({ type: 'judge-hello', cap: 2 });
  // The desk's state pushes reach every judge session, admitted or not: one may come first.
  const welcome = await j.nextNotState();
  assert.equal(welcome.type, 'welcome', JSON.stringify(welcome));
  return { ws: j, welcome };
}

test("a judge's lanes wait for its own address; the desk says why another host got none", async () => {
  await desk.invoke('lan_judge_set_settings', { settings: { enabled: true, minConfidence: 0.6 } });
  const first = await judge('127.0.0.7', 'rssi-key');
  await desk.invoke('lan_judge_assign', { clientId: first.welcome.clientId, lanes: [{ lane: 3, timing: 'host' }] });
  first.ws.close();
  await desk.waitFor(() => document.getElementById('notice').textContent.includes('断线'), 5000);

  const other = await judge('127.0.0.8', 'rssi-key');
  assert.deepEqual(other.welcome.lanes, []);
  await desk.waitFor(
    () => document.getElementById('notice').textContent
      === '判定器「RSSI 门」从另一地址 127.0.0.8 重连（授权时为 127.0.0.7），未恢复第 3 号赛道；确认是同一台设备后请重新授权',
    5000,
  );
  await frames(desk);
  await desk.screenshot('desk-judge-grace-refused');
  other.ws.close();

  const back = await judge('127.0.0.7', 'rssi-key');
  assert.deepEqual(back.welcome.lanes, [3]);
});
