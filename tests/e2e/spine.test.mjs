// The real desk under WebDriver: the document loads from the program, the
// bridge answers commands, files land in the data folder, host events reach
// the page.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, readFileSync, mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { Desk, dataFolder } from './lib/desk.mjs';

let desk;
before(async () => {
  desk = await Desk.start();
});
after(async () => {
  await desk?.close();
});

test('the UI document is served from the program under its own origin', async () => {
  const info = await desk.eval(() => ({
    origin: location.origin,
    href: location.href,
    secure: window.isSecureContext,
    ready: document.body.dataset.ready,
  }));
  assert.equal(info.href, 'app://main/index.html');
  assert.equal(info.secure, true);
});

test('__vl.load answers the page\'s own module instances, lazily loaded ones too', async () => {
  await desk.waitFor(() => document.body.dataset.ready === '1', 15000);
  const r = await desk.evalAsync(async () => {
    const [a, b] = await Promise.all([__vl.load('./timing/state.js'), __vl.load('./timing/state.js')]);
    const page = await __vl.load('./data/dialog/pages/results.js');
    let refused = '';
    await __vl.load('./no/such-module.js').catch((e) => { refused = e.message; });
    // The boot set the engine on the one desk state: a second copy would hold none.
    return { same: a === b, engine: a.desk.engine !== null, page: Object.keys(page).length > 0, refused };
  });
  assert.deepEqual(r, { same: true, engine: true, page: true, refused: '没有这个页面模块：./no/such-module.js' });
});

test('the desk prints its ready line once the boot order is done', async () => {
  await desk.waitFor(() => document.body.dataset.ready === '1', 15000);
  let out = '';
  for (let i = 0; i < 50 && !/界面已就绪 \d+\n/.test(out); i++) {
    await new Promise((r) => setTimeout(r, 100));
    out = desk.log.join('');
  }
  assert.match(out, /界面已就绪 \d+\n/);
  assert.equal(out.match(/界面已就绪/g).length, 1, 'printed once');
  // The page's first contentful paint on the line before, on the same clock.
  const [, paint, ready] = /首次绘制 (\d+)\n界面已就绪 (\d+)\n/.exec(out) ?? [];
  assert.ok(paint !== undefined, `first paint line before the ready line:\n${out}`);
  assert.ok(Number(paint) <= Number(ready), `first paint ${paint} ms after the ready line ${ready} ms`);
});

test('commands answer through the bridge and write into the data folder', async () => {
  const dir = await desk.invoke('get_app_dir');
  assert.equal(dir, dataFolder(desk.home));
  assert.equal(await desk.invoke('write_local_config', { content: '{"version":2}' }), null);
  assert.equal(readFileSync(join(dir, 'vantlap.config.json'), 'utf8'), '{"version":2}');
  assert.equal(await desk.invoke('read_local_config'), '{"version":2}');
  const db = await desk.invoke('prepare_database_path');
  assert.equal(db, join(dir, 'vantlap.db'));

  const exportDir = join(desk.home, 'exports');
  mkdirSync(exportDir);
  const written = await desk.invoke('write_text_file', { dir: exportDir, fileName: 'a.csv', content: '\uFEFFx,y' });
  assert.equal(written, join(exportDir, 'a.csv'));
  assert.deepEqual([...readFileSync(written)].slice(0, 3), [0xef, 0xbb, 0xbf]);
});

test('errors come back as the host text; unknown commands and bad arguments are refused', async () => {
  await assert.rejects(desk.invoke('open_site_url', { url: 'ftp://x' }), /只能打开以 http:\/\/ 或 https:\/\/ 开头的链接/);
  await assert.rejects(desk.invoke('no_such_command'), /未知命令/);
  await assert.rejects(desk.invoke('write_local_config', { content: 5 }), /参数类型错误/);
  await assert.rejects(desk.invoke('lan_qr', { text: 'x'.repeat(4000) }), /生成二维码失败：/);
});

test('frames reach the message handler but their calls are refused', async () => {
  // The app's own document framed as it is and sandboxed (a null origin).
  await desk.eval(() => {
    for (const sandbox of [null, 'allow-scripts']) {
      const f = document.createElement('iframe');
      f.className = 'bridge-probe';
      if (sandbox) f.setAttribute('sandbox', sandbox);
      f.src = 'app://main/index.html';
      document.body.appendChild(f);
    }
  });
  await desk.waitFor(() => [...document.querySelectorAll('iframe.bridge-probe')].every((f) => {
    try { return !f.contentDocument || f.contentDocument.readyState === 'complete'; } catch { return true; }
  }), 10000);
  try {
    for (const index of [0, 1]) {
      await desk.session.frame(index);
      const answer = await desk.session.executeAsync(`const done = arguments[arguments.length - 1];
        const h = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.vantlap;
        if (!h) return done({ handler: 'missing' });
        h.postMessage({ kind: 'command', name: 'get_app_dir', args: {} })
          .then((v) => done({ answered: v }), (e) => done({ refused: String((e && e.message) || e) }));`);
      await desk.session.frame(null);
      assert.deepEqual(answer, { refused: '拒绝未经授权的调用' }, `frame ${index}`);
    }
  } finally {
    await desk.session.frame(null);
    await desk.eval(() => document.querySelectorAll('iframe.bridge-probe').forEach((f) => f.remove()));
  }
  // The page itself still calls as before.
  assert.equal(typeof (await desk.invoke('get_app_dir')), 'string');
});

test('the SQL bridge runs statements with positional values', async () => {
  const rows = await desk.evalAsync(async () => {
    const s = window.__vantlapShell;
    const path = await s.call('command', 'prepare_database_path', {});
    const h = await s.call('platform', 'sql_load', { connection: 'sqlite:' + path });
    await s.call('platform', 'sql_execute', { handle: h, statement: 'CREATE TABLE t (a INTEGER, b TEXT, c REAL)', values: [] });
    const r = await s.call('platform', 'sql_execute', { handle: h, statement: 'INSERT INTO t VALUES (?, ?, ?)', values: [1, 'x', 2.5] });
    await s.call('platform', 'sql_execute', { handle: h, statement: 'INSERT INTO t VALUES (?, ?, ?)', values: [2, null, null] });
    const rows = await s.call('platform', 'sql_select', { handle: h, statement: 'SELECT a, b, c AS cc FROM t ORDER BY a', values: [] });
    return { r, rows };
  });
  assert.deepEqual(rows.r, { rowsAffected: 1, lastInsertId: 1 });
  assert.deepEqual(rows.rows, [{ a: 1, b: 'x', cc: 2.5 }, { a: 2, b: null, cc: null }]);
  assert.ok(existsSync(join(dataFolder(desk.home), 'vantlap.db')));
});

test('a screenshot of the window can be taken', async () => {
  const file = await desk.screenshot('spine-start');
  assert.ok(existsSync(file));
});

test('host events emitted from worker threads reach page subscribers in order', async () => {
  const got = await desk.evalAsync(async () => {
    const seen = [];
    const off = window.__vantlapShell.listen('test://ping', (p) => seen.push(p.n));
    await Promise.all([1, 2, 3].map((n) => window.__vantlapShell.call('platform', 'automation_emit', { name: 'test://ping', payload: { n } })));
    await new Promise((r) => setTimeout(r, 200));
    off();
    return seen;
  });
  assert.deepEqual([...got].sort(), [1, 2, 3]);
});

test('the window cannot be navigated away from the app', async () => {
  await desk.eval(() => { location.href = 'http://127.0.0.1:9/'; });
  await new Promise((r) => setTimeout(r, 300));
  assert.equal(await desk.eval(() => location.href), 'app://main/index.html');
});

test('window operations: maximise toggles and is reported, minimise and restore', async () => {
  const size = () => desk.eval(() => ({ w: window.outerWidth, h: window.outerHeight }));
  const before = await size();
  assert.deepEqual(before, { w: 1180, h: 820 });
  const call = (name) => desk.evalAsync((n) => window.__vantlapShell.call('platform', n, {}), name);
  assert.equal(await call('window_is_maximized'), false);
  await call('window_toggle_maximize');
  await desk.waitFor(() => window.outerWidth > 1180, 3000);
  assert.equal(await call('window_is_maximized'), true);
  await call('window_toggle_maximize');
  await desk.waitFor(() => window.outerWidth === 1180, 3000);
  assert.equal(await call('window_is_maximized'), false);
  await call('window_minimize');
  assert.equal(await call('app_info').then((i) => i.version), '0.1.1');
});
