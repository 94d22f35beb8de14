// Opening the database: outside the shell, and with a failing path command.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { startHost } from '../../support/host-adapter.mjs';
import { openDatabase, unavailableReason, databaseHandle, resetDatabaseForTests } from '../../../ui/data/db.js';

test('outside the desktop shell there is no database, and asking again changes nothing', async () => {
  resetDatabaseForTests();
  assert.equal(await openDatabase(), null);
  assert.equal(unavailableReason(), '浏览器调试模式：赛事与成绩数据仅在桌面应用中可用');
  // A shell that appears later is not asked: the outcome stays.
  let calls = 0;
  globalThis.__vantlapShell = { call: async () => { calls += 1; return null; }, listen: () => () => {} };
  try {
    assert.equal(await openDatabase(), null);
    assert.equal(calls, 0);
  } finally {
    delete globalThis.__vantlapShell;
  }
});

test('a failing prepare_database_path falls back to the bare file name', async () => {
  resetDatabaseForTests();
  // A data folder below a regular file cannot be created.
  const host = await startHost({ env: { LOCALAPPDATA: '/dev/null/nowhere' } });
  const warned = [];
  const saved = console.warn;
  console.warn = (...a) => warned.push(a.join(' '));
  try {
    const handle = await openDatabase();
    assert.ok(warned.some((w) => w.startsWith('[数据] prepare_database_path 失败:')), warned.join('\n'));
    if (handle) {
      assert.equal(handle, 'sqlite:vantlap.db');
      assert.equal(unavailableReason(), null);
    } else {
      assert.match(unavailableReason(), /^本地数据库初始化失败（sqlite:vantlap\.db）：.+/);
      assert.equal(databaseHandle(), null);
    }
  } finally {
    console.warn = saved;
    await host.close();
  }
});
