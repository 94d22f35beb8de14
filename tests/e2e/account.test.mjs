// The account client on the real desk against the loopback stand-in of the
// account service: start-up states, both dialogs, sign-out, restart.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { buildDir, newHome } from './lib/desk.mjs';
import { startTimingDesk, sleep, removeHome, frames } from './lib/timing-helpers.mjs';
import { startAccountService, buildAccountSettings } from '../support/account-service.mjs';

/** @type {Awaited<ReturnType<typeof startAccountService>>} */
let svc;
before(async () => {
  const s = buildAccountSettings(buildDir);
  svc = await startAccountService({ seed: s.proofSeed, factor: s.proofFactor });
});
after(() => svc?.close());

const open = (desk, id) => desk.eval((x) => document.getElementById(x)?.open === true, id);
const state = (desk) => desk.waitFor(() => document.getElementById('accountBtn').dataset.state, 15000);
const button = (desk) => desk.eval(() => ({ label: document.getElementById('accountLabel').textContent, title: document.getElementById('accountBtn').title, signedIn: document.getElementById('accountBtn').classList.contains('signed-in') }));
const notice = (desk, text) => desk.waitFor((t) => document.getElementById('notice').textContent === t, 5000, text);

/** A screenshot of what is drawn now (after two display frames). */
async function shot(desk, name) {
  await frames(desk);
  return desk.screenshot(name);
}

/** Types into a field after clearing it. */
async function type(desk, css, value) {
  const field = await desk.find(css);
  await desk.eval((s) => { document.querySelector(s).value = ''; return true; }, css);
  if (value) await desk.session.sendKeys(field, value);
}

test('an unreachable service leaves the desk signed out with no dialog', async () => {
  const desk = await startTimingDesk();
  try {
    assert.equal(await state(desk), 'unreachable');
    assert.equal(await open(desk, 'signInDialog'), false);
    assert.deepEqual(await button(desk), { label: '登录', title: '登录 / 注册账号', signedIn: false });
    // The button still opens the sign-in dialog; a submission explains the failure on the dialog.
    await desk.click('#accountBtn');
    assert.equal(await open(desk, 'signInDialog'), true);
    await type(desk, '#signInUser', 'pilot');
    await type(desk, '#signInPassword', 'pw\uE007');
    await desk.waitFor(() => document.getElementById('signInError').textContent.startsWith('服务端不可达：客户端注册失败（http://127.0.0.1:9）'), 15000);
    await shot(desk, 'account-sign-in-unreachable');
  } finally {
    await desk.close();
  }
});

test('anonymous desk: sign-in opens by itself, account creation, two-click sign-out, restart', async () => {
  const home = newHome();
  const env = { VANTLAP_ACCOUNT_BASE: svc.base };
  try {
    let desk = await startTimingDesk({ home, env });
    try {
      assert.equal(await state(desk), 'anonymous');
      await desk.waitFor(() => document.getElementById('signInDialog')?.open === true);
      assert.equal(await desk.text('#signInDialog .modal-title'), '登录');
      assert.equal(await desk.eval(() => document.activeElement?.id), 'signInUser');
      assert.ok(svc.requests.some((r) => r.path === '/api/client/register' && r.proofId === r.query.get('clientId')), 'the device registered with a valid proof');
      assert.equal(await desk.eval(() => getComputedStyle(document.getElementById('signInNickname').closest('label')).display), 'none');
      await shot(desk, 'account-sign-in');

      // Refusals on the error line; nothing sent.
      const before = svc.requests.length;
      await desk.click('#signInSubmit');
      assert.equal(await desk.text('#signInError'), '请输入用户名');
      await type(desk, '#signInUser', '  pilot_07  ');
      await desk.click('#signInSubmit');
      assert.equal(await desk.text('#signInError'), '请输入密码');
      assert.equal(svc.requests.length, before);

      // Create an account with an empty nickname.
      await desk.click('#signInSwitch');
      assert.equal(await desk.text('#signInDialog .modal-title'), '注册账号');
      assert.equal(await desk.text('#signInSubmit'), '注册');
      assert.equal(await desk.text('#signInSwitch'), '已有账号？登录');
      await type(desk, '#signInPassword', 's3cret!');
      await shot(desk, 'account-create');
      await type(desk, '#signInNickname', '\uE007');
      await notice(desk, '已注册并登录：pilot_07');
      assert.equal(await open(desk, 'signInDialog'), false);
      const created = svc.requests.find((r) => r.path === '/api/user/register');
      assert.deepEqual(created.json, { userName: 'pilot_07', password: 's3cret!', displayName: 'pilot_07' });
      assert.deepEqual(await button(desk), { label: 'pilot_07', title: '账号：pilot_07（点击查看 / 退出）', signedIn: true });
      assert.equal(await desk.eval(() => document.getElementById('signInPassword').value), '', 'the password is not kept');

      // The account dialog; one click left alone reverts after 3 s and sends nothing.
      await desk.click('#accountBtn');
      assert.equal(await open(desk, 'accountDialog'), true);
      assert.equal(await desk.text('#accountLine'), '当前账号：pilot_07（pilot_07） · 用户 ID：u-1');
      await shot(desk, 'account-dialog');
      await desk.click('#accountSignOut');
      assert.equal(await desk.text('#accountSignOut'), '再点一次确认解除绑定');
      await desk.waitFor(() => document.getElementById('accountSignOut').textContent === '退出登录', 4500);
      assert.equal(svc.requests.filter((r) => r.path === '/api/user/unbind-device').length, 0);
      await desk.click('#accountSignOut');
      await desk.click('#accountSignOut');
      await notice(desk, '已退出登录：本机已解除账号绑定');
      assert.equal(await open(desk, 'accountDialog'), false);
      assert.equal(svc.bindings.size, 0);
      assert.equal((await button(desk)).label, '登录');

      // Sign in again with the account just made.
      await desk.click('#accountBtn');
      await type(desk, '#signInUser', 'pilot_07');
      await type(desk, '#signInPassword', 's3cret!\uE007');
      await notice(desk, '已登录：pilot_07');
    } finally {
      await desk.stop();
    }

    // After a restart the stored account shows before the service has answered.
    svc.override = (r) => (r.path === '/api/user/me' ? { hang: true } : null);
    desk = await startTimingDesk({ home, env });
    try {
      await desk.waitFor(() => document.getElementById('accountLabel').textContent === 'pilot_07', 5000);
      assert.equal(await desk.eval(() => document.getElementById('accountBtn').dataset.state ?? null), null, 'the service has not answered yet');
      assert.equal(svc.requests.filter((r) => r.path === '/api/client/register').length, 1, 'a registration from an earlier run is reused');
      for (let i = 0; i < 50 && !svc.requests.some((r) => r.path === '/api/client/heartbeat'); i++) await sleep(100);
      assert.equal(svc.requests.filter((r) => r.path === '/api/client/heartbeat').length, 1, 'one heartbeat at the first request of this run');
    } finally {
      svc.override = null;
      await desk.stop();
    }
  } finally {
    await removeHome(home);
  }
});
