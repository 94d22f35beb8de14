// The UI's host wrapper against the real host (test-only bridge entry).
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { startHost } from '../../support/host-adapter.mjs';
import { inShell, invoke, guarded, sql } from '../../../ui/core/host.js';

test('outside the shell the wrappers answer their neutral value without calling', async () => {
  assert.equal(inShell(), false);
  assert.deepEqual(await guarded('配置', 'read_local_config', {}, 'fallback'), 'fallback');
  await assert.rejects(invoke('get_app_dir'));
});

describe('inside the shell', () => {
  let host;
  before(async () => {
    host = await startHost();
  });
  after(async () => {
    await host?.close();
  });

  test('commands run on the real host and failures are logged and neutralised', async () => {
    assert.equal(inShell(), true);
    const dir = await invoke('get_app_dir');
    await invoke('write_local_config', { content: 'x' });
    assert.equal(readFileSync(join(dir, 'vantlap.config.json'), 'utf8'), 'x');
    const warnings = [];
    const orig = console.warn;
    console.warn = (...a) => warnings.push(a.join(' '));
    try {
      assert.equal(await guarded('路径', 'open_site_url', { url: 'mailto:x' }, null), null);
    } finally {
      console.warn = orig;
    }
    assert.match(warnings[0], /^\[路径\] open_site_url 失败: 只能打开以 http:\/\/ 或 https:\/\/ 开头的链接/);
  });

  test('SQL bridge: statements run in order, transactions are all or nothing', async () => {
    const h = await sql.load('sqlite:' + (await invoke('prepare_database_path')));
    assert.equal(await sql.load('sqlite:' + (await invoke('prepare_database_path'))), h, 'same handle on a second load');
    await sql.execute(h, 'CREATE TABLE t (id INTEGER PRIMARY KEY, v TEXT NOT NULL)');
    // Many writes sent without waiting still land in the order sent.
    await Promise.all(Array.from({ length: 50 }, (_, i) => sql.execute(h, 'INSERT INTO t (v) VALUES (?)', [String(i)])));
    const rows = await sql.select(h, 'SELECT v FROM t ORDER BY id');
    assert.deepEqual(rows.map((r) => r.v), Array.from({ length: 50 }, (_, i) => String(i)));

    await assert.rejects(
      sql.transaction(h, [
        { statement: 'DELETE FROM t', values: [] },
        { statement: 'INSERT INTO t (v) VALUES (?)', values: [null] },
      ]),
      /NOT NULL constraint failed: t\.v/,
    );
    assert.equal((await sql.select(h, 'SELECT COUNT(*) AS n FROM t'))[0].n, 50, 'rolled back');
    const res = await sql.transaction(h, [
      { statement: 'DELETE FROM t WHERE id > ?', values: [10] },
      { statement: 'UPDATE t SET v = ? WHERE id = ?', values: ['first', 1] },
    ]);
    assert.deepEqual(res.map((r) => r.rowsAffected), [40, 1]);
    await assert.rejects(sql.select('sqlite:nope.db', 'SELECT 1'), /数据库未打开/);
    await assert.rejects(sql.load('mysql:x'), /数据库连接文本无效/);
    await assert.rejects(sql.select(h, 'SELEC 1'), /syntax error/);
  });

  test('bare database names go to the SQL bridge default folder', async () => {
    const h = await sql.load('sqlite:vantlap.db');
    await sql.execute(h, 'CREATE TABLE IF NOT EXISTS x (a)');
    readFileSync(join(host.env.XDG_CONFIG_HOME, 'com.skyvell.vantlap', 'vantlap.db'));
  });
});
