// The updater on the real desk against an update server on loopback: the
// silent check 3 s after start finds 0.1.2, the dialog offers it, the
// download moves the bar, the package is verified and handed to the system
// installer (a stand-in pkexec early in PATH that records its arguments),
// and the desk ends. A bad digest shows the failure and the desk keeps
// running.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { createServer } from 'node:http';
import { chmodSync, existsSync, mkdirSync, readFileSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { execFileSync } from 'node:child_process';
import { Desk, dataFolder, newHome, outDir } from './lib/desk.mjs';
import { startTimingDesk } from './lib/timing-helpers.mjs';

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const installer = Buffer.alloc(1280 * 1024, 7);
const digest = createHash('sha256').update(installer).digest('hex');

/** Manifest and package server; the package trickles out so the bar can be seen moving. */
async function updateServer(manifest) {
  const srv = createServer(async (req, res) => {
    if (req.url === '/base/latest.json') {
      res.writeHead(200, { 'Content-Type': 'application/json' });
      res.end(JSON.stringify(manifest));
    } else if (req.url === '/base/files/vantlap_0.1.2_amd64.deb') {
      res.writeHead(200, { 'Content-Length': String(installer.length) });
      for (let at = 0; at < installer.length; at += 64 * 1024) {
        res.write(installer.subarray(at, at + 64 * 1024));
        await sleep(150);
      }
      res.end();
    } else {
      res.writeHead(404);
      res.end();
    }
  });
  await new Promise((r) => srv.listen(0, '127.0.0.1', r));
  return { srv, base: `http://127.0.0.1:${srv.address().port}/base` };
}

/** A pkexec stand-in that writes its arguments next to itself. */
function fakePkexec(home) {
  const bin = join(home, 'bin');
  mkdirSync(bin, { recursive: true });
  const script = join(bin, 'pkexec');
  writeFileSync(script, `#!/bin/sh\nprintf '%s\\n' "$@" > "${join(bin, 'pkexec.args')}"\n`);
  chmodSync(script, 0o755);
  return { bin, args: join(bin, 'pkexec.args') };
}

/** Screenshots come from the compositor a frame or two behind the document. */
async function shot(desk, name) {
  await sleep(400);
  return desk.screenshot(name);
}

const desks = [];
const servers = [];
after(async () => {
  // The homes are the test's own (its stand-in pkexec lives there).
  for (const d of desks) {
    await d.close();
    rmSync(d.home, { recursive: true, force: true, maxRetries: 10, retryDelay: 100 });
  }
  for (const s of servers) s.close();
});

const dialogState = (desk) => desk.eval(() => {
  const $ = (id) => document.getElementById(id);
  return {
    open: $('updateDialog')?.open ?? false,
    title: $('updateTitle')?.textContent,
    hint: $('updateHint')?.textContent,
    current: $('updateCurrent')?.textContent,
    latest: $('updateLatest')?.textContent,
    notes: $('updateNotes')?.hidden ? null : $('updateNotes')?.textContent,
    progress: $('updateProgress')?.hidden ? null : $('updateProgressText')?.textContent,
    width: $('updateProgressFill')?.style.width,
    foot: $('updateFootHint')?.textContent,
    installDisabled: $('updateInstall')?.disabled,
    closeHidden: $('updateDialogClose')?.hidden,
  };
});

test('the silent check offers 0.1.2, downloads it with a moving bar, hands it over and ends', async () => {
  const { srv, base } = await updateServer({
    version: '0.1.2', url: './files/vantlap_0.1.2_amd64.deb', sha256: digest.toUpperCase(), notes: '修复：计时更稳定\n新增：更新对话框', publishedAt: '2026-12-20',
  });
  servers.push(srv);
  const home = newHome();
  const fake = fakePkexec(home);
  const desk = await Desk.start({ home, env: { VANTLAP_UPDATE_ENDPOINT: `${base}/latest.json`, PATH: `${fake.bin}:${process.env.PATH}` } });
  desks.push(desk);

  await desk.waitFor(() => document.getElementById('updateDialog')?.open, 10000);
  const offered = await dialogState(desk);
  assert.equal(offered.title, '发现新版本');
  assert.equal(offered.hint, '更新只替换程序文件，本机的赛事、报名与成绩数据都会保留。');
  assert.deepEqual([offered.current, offered.latest], ['0.1.1', '0.1.2']);
  assert.equal(offered.notes, '修复：计时更稳定\n新增：更新对话框');
  assert.equal(offered.installDisabled, false);
  await shot(desk, 'update-offer');

  // Escape is refused while downloading; the bar moves on.
  await desk.click('#updateInstall');
  const seen = new Set();
  let mid = false;
  for (let i = 0; i < 100; i++) {
    let s;
    try {
      s = await dialogState(desk);
    } catch {
      break; // the desk has ended
    }
    if (s.progress) seen.add(s.progress);
    if (!mid && s.progress && s.progress !== '0%' && s.progress !== '100%') {
      mid = true;
      assert.equal(s.closeHidden, true);
      assert.equal(s.hint, '正在下载安装包，请勿关闭程序…');
      await desk.keys('\uE00C');
      assert.equal((await dialogState(desk)).open, true, 'Escape closed the dialog during the download');
      // What the display shows: WebDriver's own snapshot of the page can lag
      // behind while a bridge call is pending.
      execFileSync('import', ['-window', 'root', join(outDir, 'update-downloading.png')]);
    }
    if (s.hint === '安装程序已启动，正在退出…') break;
    await sleep(60);
  }
  assert.ok(mid, `no progress between 0 and 100 was seen: ${[...seen]}`);
  assert.ok(seen.size >= 3, `the bar barely moved: ${[...seen]}`);

  // The installer went to the system's package installer, and the desk ended.
  for (let i = 0; i < 50 && !existsSync(fake.args); i++) await sleep(100);
  const file = join(dataFolder(home), 'updates', 'Vantlap_v0.1.2_amd64.deb');
  assert.deepEqual(readFileSync(fake.args, 'utf8').trim().split('\n'), ['/usr/bin/apt-get', 'install', '--yes', file]);
  assert.equal(createHash('sha256').update(readFileSync(file)).digest('hex'), digest);
  let ended = false;
  for (let i = 0; i < 50 && !ended; i++) {
    try {
      await desk.eval(() => 1);
      await sleep(100);
    } catch {
      ended = true;
    }
  }
  assert.ok(ended, 'the desk kept running after starting the installer');
});

test('a package that does not match its digest is refused and the desk keeps running', async () => {
  const { srv, base } = await updateServer({ version: 'v0.2', url: `files/vantlap_0.1.2_amd64.deb`, sha256: 'ab'.repeat(32) });
  servers.push(srv);
  const home = newHome();
  const fake = fakePkexec(home);
  const desk = await Desk.start({ home, env: { PATH: `${fake.bin}:${process.env.PATH}` } });
  desks.push(desk);

  await desk.eval((url) => localStorage.setItem('vantlap.update-endpoint', ` ${url} `), `${base}/latest.json`);
  await desk.click('.menu[data-menu="help"] .menu-title');
  await desk.click('.menu[data-menu="help"] [data-action="check-update"]');
  await desk.waitFor(() => document.getElementById('updateTitle')?.textContent === '发现新版本', 8000);
  assert.equal((await dialogState(desk)).notes, null, 'empty notes are hidden');

  await desk.click('#updateInstall');
  await desk.waitFor(() => document.getElementById('updateHint')?.textContent.startsWith('更新失败'), 15000);
  const failed = await dialogState(desk);
  assert.equal(failed.hint, '更新失败：安装包校验失败（服务器上的安装包与更新清单不一致），请稍后重试或联系管理员获取完整安装包');
  assert.equal(failed.foot, '可稍后重试，或联系管理员获取完整安装包');
  assert.equal(failed.installDisabled, false);
  assert.equal(failed.closeHidden, false);
  await shot(desk, 'update-failed');
  assert.deepEqual(readdirSync(join(dataFolder(home), 'updates')), [], 'the refused package stayed behind');
  assert.equal(existsSync(fake.args), false, 'an unverified package reached the installer');

  // Still running: "稍后" closes, and the About button checks again.
  await desk.click('#updateLater');
  assert.equal((await dialogState(desk)).open, false);
  srv.close();
  await desk.eval(() => localStorage.setItem('vantlap.update-endpoint', 'http://127.0.0.1:9/latest.json'));
  await desk.click('.menu[data-menu="help"] .menu-title');
  await desk.click('.menu[data-menu="help"] [data-action="about"]');
  await desk.click('#helpCheckUpdate');
  await desk.waitFor(() => document.getElementById('updateHint')?.textContent.startsWith('检查更新失败：连接更新服务器失败：'), 8000);
  const s = await dialogState(desk);
  assert.equal(s.foot, '请检查网络连接后重试，或稍后手动下载安装包');
  assert.equal(await desk.eval(() => document.getElementById('helpDialog')?.open), false);
  await shot(desk, 'update-check-failed');

  // A server that offers the running version: up to date, nothing to install.
  const same = await updateServer({ version: 'v0.1.1.0', url: 'x.deb', sha256: digest });
  servers.push(same.srv);
  await desk.click('#updateLater');
  await desk.eval((url) => localStorage.setItem('vantlap.update-endpoint', url), `${same.base}/latest.json`);
  await desk.click('.menu[data-menu="help"] .menu-title');
  await desk.click('.menu[data-menu="help"] [data-action="check-update"]');
  await desk.waitFor(() => document.getElementById('updateHint')?.textContent === '当前已是最新版本。', 8000);
  const current = await dialogState(desk);
  assert.deepEqual([current.title, current.current, current.latest, current.foot], ['检查更新', '0.1.1', 'v0.1.1.0', '']);
  assert.equal(await desk.eval(() => document.getElementById('updateInstall')?.hidden), true);
  await shot(desk, 'update-current');
  rmSync(join(home, 'bin'), { recursive: true, force: true });
});

/**
 * A server for the slow and refused downloads: the package's first 192 KiB
 * come at once, the rest at 3 bytes a second; another package declares 5 GB.
 * `open` counts package responses the desk still holds open.
 */
async function slowServer() {
  const state = { open: 0 };
  const srv = createServer((req, res) => {
    const manifest = (url) => {
      res.writeHead(200, { 'Content-Type': 'application/json' });
      res.end(JSON.stringify({ version: '0.1.2', url, sha256: digest }));
    };
    if (req.url === '/slow/latest.json') return manifest('slow.deb');
    if (req.url === '/huge/latest.json') return manifest('huge.deb');
    if (req.url === '/slow/slow.deb' || req.url === '/huge/huge.deb') {
      const huge = req.url.endsWith('huge.deb');
      res.writeHead(200, { 'Content-Length': huge ? '5000000000' : String(installer.length) });
      state.open++;
      let at = huge ? 0 : 192 * 1024;
      res.write(installer.subarray(0, at));
      const timer = setInterval(() => { res.write(installer.subarray(at, at + 3)); at += 3; }, 1000);
      res.on('close', () => { clearInterval(timer); state.open--; });
      return undefined;
    }
    res.writeHead(404);
    return res.end();
  });
  await new Promise((r) => srv.listen(0, '127.0.0.1', r));
  return { srv, state, base: `http://127.0.0.1:${srv.address().port}` };
}

test('a slow download can be cancelled, the lanes keep their keys meanwhile, and the limits explain themselves', async () => {
  const { srv, state, base } = await slowServer();
  servers.push(srv);
  const desk = await startTimingDesk({ env: { VANTLAP_UPDATE_ENDPOINT: `${base}/slow/latest.json` } });
  desks.push(desk);
  const partial = join(dataFolder(desk.home), 'updates', 'Vantlap_v0.1.2_amd64.deb');

  // The silent check's offer pops up mid-heat: no button holds the focus, and Enter starts the lanes.
  await desk.waitFor(() => document.getElementById('updateTitle')?.textContent === '发现新版本', 10000);
  assert.equal(await desk.eval(() => document.getElementById('updateDialog').contains(document.activeElement)), false);
  await desk.keys('\uE007');
  await desk.waitFor(() => document.querySelectorAll('.lane.is-running').length === 4, 3000);
  assert.equal((await dialogState(desk)).open, true, 'Enter answered the dialog instead of starting the lanes');

  await desk.click('#updateInstall');
  await desk.waitFor(() => {
    const t = document.getElementById('updateProgressText')?.textContent;
    return t && t !== '0%';
  }, 8000);
  const downloading = await dialogState(desk);
  assert.equal(downloading.hint, '正在下载安装包，请勿关闭程序…');
  assert.equal(await desk.eval(() => document.getElementById('updateCancel').hidden || document.getElementById('updateCancel').disabled), false);
  // A lane key still takes a lap while the download crawls.
  await desk.keys('2');
  await desk.waitFor(() => document.querySelectorAll('.lane')[1].querySelectorAll('.lap.filled').length === 1, 3000);
  await shot(desk, 'update-slow-download');

  await desk.click('#updateCancel');
  await desk.waitFor(() => document.getElementById('updateHint')?.textContent === '已取消下载。需要时可再点「立即更新」。', 5000);
  const cancelled = await dialogState(desk);
  assert.deepEqual([cancelled.installDisabled, cancelled.closeHidden, cancelled.foot, cancelled.progress], [false, false, '', null]);
  assert.equal(await desk.eval(() => document.getElementById('updateCancel').hidden), true);
  for (let i = 0; i < 50 && state.open > 0; i++) await sleep(100);
  assert.equal(state.open, 0, 'the desk still holds the download open');
  // The part stays for the next attempt to overwrite.
  assert.ok(existsSync(partial) && readFileSync(partial).length < installer.length);
  await shot(desk, 'update-cancelled');
  await desk.keys('\uE00C');
  assert.equal((await dialogState(desk)).open, false);

  // About says how this build trusts an update.
  await desk.click('.menu[data-menu="help"] .menu-title');
  await desk.click('.menu[data-menu="help"] [data-action="about"]');
  await desk.waitFor(() => !document.getElementById('aboutUpdateTrust')?.hidden, 3000);
  assert.equal(await desk.text('#aboutUpdateTrust'), '更新校验：本版本没有内置发布签名公钥，只安装经过证书验证的 https 更新服务器提供的安装包');
  await desk.click('#helpClose');

  const check = async (endpoint, hintStarts) => {
    await desk.eval((url) => localStorage.setItem('vantlap.update-endpoint', url), endpoint);
    await desk.click('.menu[data-menu="help"] .menu-title');
    await desk.click('.menu[data-menu="help"] [data-action="check-update"]');
    await desk.waitFor((h) => document.getElementById('updateHint')?.textContent.startsWith(h), 8000, hintStarts);
    return dialogState(desk);
  };
  // A package that declares 5 GB is refused before a byte is written.
  rmSync(partial);
  await check(`${base}/huge/latest.json`, '更新只替换程序文件');
  await desk.click('#updateInstall');
  await desk.waitFor(() => document.getElementById('updateHint')?.textContent.startsWith('更新失败'), 8000);
  assert.equal((await dialogState(desk)).hint, '更新失败：下载安装包失败：安装包过大（服务器声明 4769 MB，上限 256 MB）');
  assert.equal(existsSync(partial), false);
  await desk.click('#updateLater');

  // Plain http to another machine is refused before anything is sent; failures read in Chinese.
  const plain = await check('http://192.0.2.10/vantlap/latest.json', '检查更新失败：');
  assert.equal(plain.hint, '检查更新失败：更新地址不安全（http://192.0.2.10/vantlap/latest.json）：本版本没有内置发布签名公钥，只接受经过证书验证的 https 连接');
  await desk.click('#updateLater');
  const refused = await check('http://127.0.0.1:9/latest.json', '检查更新失败：');
  assert.match(refused.hint, /^检查更新失败：连接更新服务器失败：无法连接到服务器（.*）$/);
  await shot(desk, 'update-refused-chinese');
});
