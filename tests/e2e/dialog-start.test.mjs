// The data dialog on desks that start with a particular database: one that
// cannot be opened, and one written by an earlier version.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { dataFolder, newHome } from './lib/desk.mjs';
import { startTimingDesk, removeHome } from './lib/timing-helpers.mjs';
import { DataDialog, shot } from './dialog-helpers.mjs';

test('without a database every page shows the unavailable page; timing goes on', async () => {
  const home = newHome();
  // A folder where the database file should be: SQLite cannot open it.
  mkdirSync(join(dataFolder(home), 'vantlap.db'), { recursive: true });
  const desk = await startTimingDesk({ home });
  try {
    const dd = new DataDialog(desk);
    await dd.open('events');
    for (const tab of ['events', 'categories', 'entries', 'heats', 'results', 'archive', 'maintain']) {
      if (tab !== 'events') await dd.nav(tab);
      assert.equal(await desk.text('#dataMain .dd-unavailable-title'), '本地数据库不可用，赛事与成绩数据无法读写。', tab);
      assert.match(await desk.text('#dataMain .dd-unavailable-reason'), /^本地数据库初始化失败（sqlite:.*vantlap\.db）：/, tab);
      assert.equal(await dd.context(), '未连接数据库');
      assert.equal(await dd.hint(), '计时功能不受影响');
    }
    await shot(desk, 'dialog-unavailable');
    await desk.keys('\uE00C');
    await desk.waitFor(() => !document.getElementById('dataDialog').open, 3000);
    // Timing still works: Enter starts all lanes.
    await desk.eval(() => document.activeElement?.blur());
    await desk.keys('\uE007');
    await desk.waitFor(() => document.querySelector('.lane').classList.contains('is-running'), 3000);
  } finally {
    await desk.close();
    await removeHome(home);
  }
});

test('a birth value of the form YYYY-MM from an earlier version shows in the list, not in the form', async () => {
  const home = newHome();
  const folder = dataFolder(home);
  mkdirSync(folder, { recursive: true });
  // The pilots table as earlier versions wrote it: year and month of birth only.
  execFileSync('sqlite3', [join(folder, 'vantlap.db'), `
    CREATE TABLE pilots (
      id INTEGER PRIMARY KEY AUTOINCREMENT, guid TEXT NOT NULL UNIQUE, name TEXT NOT NULL, id_card TEXT,
      gender TEXT NOT NULL DEFAULT 'unknown', birth_month TEXT, team_id TEXT, phone TEXT, remark TEXT,
      created_at INTEGER NOT NULL DEFAULT 0, updated_at INTEGER NOT NULL DEFAULT 0, deleted_at INTEGER);
    INSERT INTO pilots (guid, name, gender, birth_month) VALUES ('6f1c1a52-3a53-4d1e-9b59-0c7e8d1a2b3c', '老选手', 'other', '1988-07');
    PRAGMA user_version = 1;`]);
  const desk = await startTimingDesk({ home });
  try {
    const dd = new DataDialog(desk);
    await dd.open('archive');
    assert.deepEqual(await dd.rows(), [['老选手', '个人', '未填', '1988-07', '—', '—', '编辑删除']]);
    await dd.row('老选手', '编辑');
    const form = await dd.formValues();
    assert.equal(form.birthDate, '');
    assert.equal(form.gender, 'unknown');
    await shot(desk, 'dialog-pilot-form');
  } finally {
    await desk.close();
    await removeHome(home);
  }
});
