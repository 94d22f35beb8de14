// The desk's document opened in a plain browser, as when debugging it: no
// host answers, so there is no LAN service (the lane's terminal dialog says
// so and points at nothing that is not there), and the start can be held at
// one step to try the screen before the rest of it is built.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { createServer } from 'node:http';
import { readFile } from 'node:fs/promises';
import { join, extname } from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromiumPath, launchBrowser } from './lib/phone.mjs';
import { outDir } from './lib/desk.mjs';

const skip = chromiumPath() ? false : 'chromium is not installed';
const root = fileURLToPath(new URL('../../ui/', import.meta.url));
const TYPES = { '.js': 'text/javascript', '.html': 'text/html', '.css': 'text/css', '.svg': 'image/svg+xml', '.png': 'image/png' };
let server;
let browser;

before(async () => {
  if (skip) return;
  // The document's own files, as the program embeds them.
  server = createServer(async (req, res) => {
    const path = join(root, decodeURIComponent(new URL(req.url ?? '/', 'http://x').pathname));
    if (!path.startsWith(root)) return void res.writeHead(403).end();
    try {
      const body = await readFile(path);
      res.writeHead(200, { 'content-type': TYPES[extname(path)] ?? 'application/octet-stream' }).end(body);
    } catch {
      res.writeHead(404).end();
    }
  }).listen(0, '127.0.0.1');
  await new Promise((r) => server.once('listening', r));
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
  server?.close();
});

test('the terminal dialog without the service: no QR code, no address, "没有在线终端"', { skip }, async () => {
  const page = await (await browser.newContext({ viewport: { width: 1280, height: 720 }, locale: 'zh-CN' })).newPage();
  await page.goto(`http://127.0.0.1:${server.address().port}/index.html`);
  await page.waitForFunction(() => document.body.dataset.ready === '1', null, { timeout: 15000 });
  await page.click('.lane[data-lane="1"] .lane-qr');
  await page.waitForFunction(() => document.getElementById('terminalDialog')?.open
    && document.getElementById('terminalList')?.textContent !== '', null, { timeout: 5000 });
  const shown = await page.evaluate(() => ({
    list: document.getElementById('terminalList').textContent,
    hint: document.querySelector('#terminalDialog .modal-hint')?.textContent,
    qr: document.querySelector('#terminalDialog .lan-qr-note')?.textContent,
  }));
  assert.equal(shown.list, '没有在线终端');
  assert.equal(shown.hint, '局域网终端服务未启动：请使用桌面版运行（浏览器调试模式没有该服务），并确认防火墙放行。');
  assert.equal(shown.qr, '二维码不可用');
  await page.screenshot({ path: join(outDir, 'terminal-dialog-without-service.png') });
});

test('system settings clicked before the dialogs are built opens at once', { skip }, async () => {
  const context = await browser.newContext({ viewport: { width: 1280, height: 720 }, locale: 'zh-CN' });
  const page = await context.newPage();
  // The race data module is held back: the menu bar is up, the first draw and the dialogs' step have not run.
  /** @type {() => void} */
  let release = () => {};
  const held = new Promise((r) => { release = r; });
  await page.route('**/data/index.js', async (route) => {
    await held;
    await route.continue();
  });
  await page.goto(`http://127.0.0.1:${server.address().port}/index.html`);
  await page.waitForSelector('.menu[data-menu="settings"] [data-action="system-settings"]', { state: 'attached' });
  assert.equal(await page.evaluate(() => document.body.dataset.ready ?? null), null, 'the start is still held');
  await page.click('.menu[data-menu="settings"] .menu-title');
  assert.equal(await page.evaluate(() => document.querySelector('[data-action="system-settings"]').disabled), false);
  await page.click('.menu[data-menu="settings"] [data-action="system-settings"]');
  await page.waitForFunction(() => document.getElementById('systemDialog')?.open, null, { timeout: 3000 });
  release();
  await page.waitForFunction(() => document.body.dataset.ready === '1', null, { timeout: 15000 });
  // The later build step made no second dialog.
  assert.equal(await page.evaluate(() => document.querySelectorAll('#systemDialog').length), 1);
  await context.close();
});
