// The updater's dialog state through checks and installations, with the host
// answers under the test's control.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createUpdater, ENDPOINT_KEY } from '../../../ui/update/updater.js';
import { progressPercent } from '../../../ui/update/update-model.js';

const OFFER = {
  version: '0.1.2', url: 'http://127.0.0.1:1/v.deb', sha256: 'ab', notes: '  修复计时  ', publishedAt: '', currentVersion: '0.1.1',
};

function deferred() {
  let resolve, reject;
  const promise = new Promise((res, rej) => { resolve = res; reject = rej; });
  return { promise, resolve, reject };
}

/** An updater whose host calls wait until the test answers them. */
function harness(storage = {}) {
  const calls = [];
  const log = [];
  let opened = 0;
  const u = createUpdater({
    invoke: (name, args) => {
      const d = deferred();
      calls.push({ name, args, ...d });
      return d.promise;
    },
    storage: { getItem: (k) => storage[k] ?? null },
    draw: () => {},
    open: () => { opened++; },
    close: () => {},
    warn: (...parts) => log.push(parts.join(' ')),
    errorText: (e) => (e instanceof Error ? e.message : String(e)),
    wait: () => Promise.resolve(),
  });
  return { u, m: u.model, calls, log, opened: () => opened };
}

const settle = () => new Promise((r) => setImmediate(r));

test('a check passes the trimmed override endpoint, and nothing when it is blank', async () => {
  for (const [stored, args] of [['  http://10.0.0.2/m.json ', { endpoint: 'http://10.0.0.2/m.json' }], ['   ', {}], [undefined, {}]]) {
    const h = harness(stored === undefined ? {} : { [ENDPOINT_KEY]: stored });
    void h.u.check();
    assert.deepEqual(h.calls[0].args, args);
  }
});

test('an asked-for check shows checking, then the offer with versions and notes', async () => {
  const h = harness();
  const done = h.u.check();
  assert.equal(h.m.hint, '正在检查更新…');
  assert.equal(h.m.installEnabled, false);
  assert.equal(h.opened(), 1);
  h.calls[0].resolve({ currentVersion: '0.1.1', latestVersion: '0.1.2', update: OFFER });
  await done;
  assert.equal(h.m.title, '发现新版本');
  assert.equal(h.m.hint, '更新只替换程序文件，本机的赛事、报名与成绩数据都会保留。');
  assert.deepEqual([h.m.current, h.m.latest, h.m.versionsShown], ['0.1.1', '0.1.2', true]);
  assert.deepEqual([h.m.notes, h.m.notesShown], ['修复计时', true]);
  assert.equal(h.m.installEnabled, true);
  assert.equal(h.m.offer, OFFER);
});

test('up to date and failed checks explain themselves; silent ones show nothing', async () => {
  const cases = [
    { silent: false, answer: { currentVersion: '0.1.1', latestVersion: ' ', update: null }, hint: '当前已是最新版本。', latest: '未知', installShown: false, opened: 1 },
    { silent: false, error: new Error('连接更新服务器失败：refused'), hint: '检查更新失败：连接更新服务器失败：refused', foot: '请检查网络连接后重试，或稍后手动下载安装包', installShown: false, opened: 1, logged: true },
    { silent: true, answer: { currentVersion: '0.1.1', latestVersion: '0.1.1', update: null }, hint: '', installShown: true, opened: 0 },
    { silent: true, error: new Error('更新服务器返回 HTTP 404'), hint: '', installShown: true, opened: 0, logged: true },
  ];
  for (const c of cases) {
    const h = harness();
    const done = h.u.check({ silent: c.silent });
    if (c.error) h.calls[0].reject(c.error);
    else h.calls[0].resolve(c.answer);
    await done;
    assert.equal(h.m.hint, c.hint, JSON.stringify(c));
    assert.equal(h.m.installShown, c.installShown);
    assert.equal(h.opened(), c.opened);
    if (c.latest) assert.equal(h.m.latest, c.latest);
    if (c.foot) assert.equal(h.m.foot, c.foot);
    assert.equal(h.log.some((l) => l.startsWith('检查更新失败:')), Boolean(c.logged));
  }
});

test('a silent check that finds an offer opens the dialog', async () => {
  const h = harness();
  const done = h.u.check({ silent: true });
  assert.equal(h.opened(), 0);
  h.calls[0].resolve({ currentVersion: '0.1.1', latestVersion: '0.1.2', update: OFFER });
  await done;
  assert.equal(h.opened(), 1);
  assert.equal(h.m.title, '发现新版本');
});

test('the answer of an older check never overwrites a newer one', async () => {
  const h = harness();
  const first = h.u.check();
  const second = h.u.check();
  h.calls[1].resolve({ currentVersion: '0.1.1', latestVersion: '0.1.1', update: null });
  await second;
  h.calls[0].resolve({ currentVersion: '0.1.1', latestVersion: '0.1.2', update: OFFER });
  await first;
  assert.equal(h.m.hint, '当前已是最新版本。');
  assert.equal(h.m.offer, null);
});

async function offered() {
  const h = harness();
  const done = h.u.check();
  h.calls[0].resolve({ currentVersion: '0.1.1', latestVersion: '0.1.2', update: { ...OFFER, signature: 'c2ln' } });
  await done;
  return h;
}

test('installing locks the dialog, follows progress and ends with the exit text', async () => {
  const h = await offered();
  const done = h.u.install();
  const call = h.calls[1];
  assert.equal(call.name, 'install_update');
  assert.deepEqual(call.args, { version: '0.1.2', url: OFFER.url, sha256: 'ab', signature: 'c2ln' });
  assert.deepEqual([h.m.installing, h.m.installEnabled, h.m.laterEnabled, h.m.closeShown, h.m.progressShown, h.m.progress],
    [true, false, false, false, true, 0]);
  assert.equal(h.m.hint, '正在下载安装包，请勿关闭程序…');

  // Neither a second install, a check nor closing gets through meanwhile.
  void h.u.install();
  void h.u.check();
  assert.equal(h.calls.length, 2);
  h.m.hint = '';
  assert.equal(h.u.requestClose(), false);
  assert.equal(h.m.hint, '正在下载安装包，请勿关闭程序…');

  h.u.progress(41.6);
  assert.equal(h.m.progress, 42);
  call.resolve(null);
  await done;
  assert.equal(h.m.hint, '安装程序已启动，正在退出…');
});

test('a failed install gives the offer back with the failure text', async () => {
  const h = await offered();
  const done = h.u.install();
  h.calls[1].reject(new Error('安装包校验失败（服务器上的安装包与更新清单不一致），请稍后重试或联系管理员获取完整安装包'));
  await done;
  assert.equal(h.m.installing, false);
  assert.deepEqual([h.m.installEnabled, h.m.laterEnabled, h.m.closeShown], [true, true, true]);
  assert.equal(h.m.hint, '更新失败：安装包校验失败（服务器上的安装包与更新清单不一致），请稍后重试或联系管理员获取完整安装包');
  assert.equal(h.m.foot, '可稍后重试，或联系管理员获取完整安装包');
  assert.ok(h.log.some((l) => l.startsWith('安装失败:')));
  assert.equal(h.u.requestClose(), true);
  await settle();
});

test('the silent check after start never speaks over what the operator asked for', async () => {
  // The silent check comes late (a loaded machine) after a failed install, or is still out when it fails.
  for (const lateStart of [true, false]) {
    const h = harness();
    const early = lateStart ? null : h.u.check({ silent: true });
    const asked = h.u.check();
    h.calls.at(-1).resolve({ update: OFFER });
    await asked;
    const done = h.u.install();
    h.calls.at(-1).reject(new Error('安装包校验失败'));
    await done;
    const late = lateStart ? h.u.check({ silent: true }) : early;
    if (!lateStart) h.calls[0].resolve({ update: OFFER });
    await late;
    assert.equal(h.m.hint, '更新失败：安装包校验失败', lateStart ? 'a silent check begun after' : 'a silent check answered after');
    assert.equal(h.calls.filter((c) => c.name === 'check_update').length, lateStart ? 1 : 2);
  }
});

test('install without an offer does nothing', async () => {
  const h = harness();
  await h.u.install();
  assert.equal(h.calls.length, 0);
});

test('progress is rounded and clamped to 0 … 100', () => {
  for (const [p, q] of [[0, 0], [1, 1], [49.5, 50], [100, 100], [140, 100], [-3, 0], ['x', 0], [null, 0]]) {
    assert.equal(progressPercent(p), q, String(p));
  }
});

test('"取消下载" asks the host to stop and gives the offer back without a failure', async () => {
  const h = await offered();
  const done = h.u.install();
  assert.deepEqual([h.m.cancelShown, h.m.cancelEnabled], [true, true]);
  const cancelling = h.u.cancel();
  assert.equal(h.m.hint, '正在取消下载…');
  assert.equal(h.m.cancelEnabled, false);
  assert.equal(h.calls[2].name, 'cancel_update');
  // A second press, Escape and the backdrop change nothing meanwhile.
  void h.u.cancel();
  assert.equal(h.calls.length, 3);
  assert.equal(h.u.requestClose(), false);
  assert.equal(h.m.hint, '正在取消下载…');
  h.calls[2].resolve(true);
  await cancelling;
  h.calls[1].reject(new Error('下载已取消'));
  await done;
  assert.deepEqual([h.m.installing, h.m.cancelling, h.m.cancelShown], [false, false, false]);
  assert.deepEqual([h.m.installEnabled, h.m.laterEnabled, h.m.closeShown, h.m.progressShown], [true, true, true, false]);
  assert.equal(h.m.hint, '已取消下载。需要时可再点「立即更新」。');
  assert.equal(h.m.foot, '');
  assert.ok(!h.log.some((l) => l.startsWith('安装失败:')), 'a cancel is not logged as a failure');
  assert.equal(h.u.requestClose(), true);
});

test('a cancel that reaches the host before the download began asks again', async () => {
  const h = await offered();
  void h.u.install();
  const cancelling = h.u.cancel();
  h.calls[2].resolve(false);
  await settle();
  assert.equal(h.calls[3]?.name, 'cancel_update', 'asked again');
  h.calls[3].resolve(true);
  await cancelling;
  assert.equal(h.m.cancelling, true);
});

test('the cancel button is only there while downloading', async () => {
  const h = await offered();
  assert.equal(h.m.cancelShown, false);
  await h.u.cancel();
  assert.equal(h.calls.length, 1, 'no cancel without an installation');
  const done = h.u.install();
  h.calls[1].resolve(null);
  await done;
  assert.equal(h.m.cancelShown, false, 'the installer has started: too late to cancel');
});
