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
