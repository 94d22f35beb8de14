// Rolling backups on the real desk: the copy taken at start is listed on the
// maintenance page, a restore is refused while a lane times, and restoring
// it after the two confirmations brings the database back to that state,
// with the replaced state kept as a backup of its own. A damaged database
// is said to be damaged, never copied into the rotation, and replaced by a
// backup from the maintenance page although no database could be opened.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { readdirSync, existsSync, openSync, writeSync, closeSync, rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { Desk, dataFolder, newHome } from './lib/desk.mjs';
import { DataDialog, shot } from './dialog-helpers.mjs';
import { resetAllKeys } from './lib/timing-helpers.mjs';

let desk;
let dd;
const backupsDir = () => join(dataFolder(desk.home), 'backups');
// The folder appears with the first backup: until then there are none (the wait below keeps looking).
const backupFiles = () => (existsSync(backupsDir()) ? readdirSync(backupsDir()).filter((f) => f.endsWith('.db')).sort() : []);
const pilotNames = () => JSON.parse(execFileSync('sqlite3', ['-json', join(dataFolder(desk.home), 'vantlap.db'),
  'SELECT name FROM pilots ORDER BY id']).toString().trim() || '[]').map((r) => r.name);
/** The card's rows as shown: time, occasion, size. */
const cardRows = () => desk.eval(() => [...document.querySelectorAll('#backupsCard tbody tr:not(.dt-empty)')]
  .map((tr) => [...tr.cells].slice(0, 3).map((c) => c.textContent)));

before(async () => {
  desk = await Desk.start();
  dd = new DataDialog(desk);
  await desk.waitFor(() => document.body.dataset.ready === '1', 15000);
  await desk.waitFor(() => __vl.load('./data/db.js').then((m) => Boolean(m.databaseHandle())), 10000);
});
after(async () => {
  await desk?.close();
});

test('the start backup is listed and restoring it brings that state back', async () => {
  // The start backup lands once the database is open.
  const deadline = Date.now() + 10000;
  while (backupFiles().length === 0 && Date.now() < deadline) await new Promise((r) => setTimeout(r, 100));
  const [start] = backupFiles();
  assert.match(start, /^vantlap-\d{8}-\d{6}-\d{3}-start\.db$/);

  await desk.evalAsync(() => __vl.load('./data/records.js').then((r) => r.savePilot({ name: '恢复后应消失' })));
  assert.deepEqual(pilotNames(), ['恢复后应消失']);

  await dd.open('maintain');
  const rows = await cardRows();
  assert.equal(rows.length, 1);
  assert.match(rows[0][0], /^\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}$/);
  assert.deepEqual(rows[0].slice(1), ['启动时', rows[0][2]]);
  assert.match(rows[0][2], /^\d+ KB$/);
  await shot(desk, 'backups-maintain');

  // A lane timing: the restore is refused on the dialog's report line.
  await desk.eval(() => document.getElementById('dataDialog').close());
  await desk.eval(() => document.activeElement?.blur?.());
  await desk.click('.lane[data-lane="0"] .gate-btn');
  await desk.waitFor(() => __vl.load('./data/ports.js').then((m) => m.ports.screen.laneRunning()), 3000);
  await dd.open('maintain');
  await dd.clickRow(rows[0][0], '恢复');
  await desk.waitFor(() => document.getElementById('dataHint').textContent === '有赛道正在计时，请等计时结束后再恢复备份', 3000);
  assert.equal(await dd.confirmShown(), null);
  await desk.eval(() => document.getElementById('dataDialog').close());
  await desk.eval(() => document.activeElement?.blur?.());
  await resetAllKeys(desk);
  await desk.waitFor(() => __vl.load('./data/ports.js').then((m) => !m.ports.screen.laneRunning()), 3000);

  await dd.open('maintain');
  await dd.clickRow(rows[0][0], '恢复');
  await dd.waitConfirm();
  const first = await dd.confirmShown();
  assert.deepEqual([first.title, first.confirm, first.danger], ['恢复备份', '继续', true]);
  assert.equal(first.message, `将用 ${rows[0][0]}（启动时）的自动备份替换当前全部赛事、赛项、报名、轮组与成绩数据。`);
  await desk.click('#confirmDialog [data-role="confirm"]');
  await desk.waitFor(() => document.getElementById('confirmDialog')?.querySelector('h3')?.textContent === '再次确认', 4000);
  await dd.rendered(async () => {
    const second = await dd.confirmShown();
    assert.deepEqual([second.title, second.confirm, second.danger], ['再次确认', '恢复', true]);
    await desk.click('#confirmDialog [data-role="confirm"]');
  });
  assert.equal(await dd.hint(), `已恢复 ${rows[0][0]} 的备份`);
  assert.deepEqual(pilotNames(), []);
  // The desk follows the data: the page's own reads agree, and the replaced
  // state is the newest backup.
  assert.deepEqual(await desk.evalAsync(() => __vl.load('./data/records.js').then((r) => r.listPilots()).then((p) => p.length)), 0);
  const after = await cardRows();
  assert.equal(after.length, 2);
  assert.equal(after[0][1], '恢复前');
  assert.equal(backupFiles().filter((f) => f.endsWith('-restore.db')).length, 1);
  const kept = backupFiles().find((f) => f.endsWith('-restore.db'));
  const keptNames = execFileSync('sqlite3', [join(backupsDir(), kept), 'SELECT name FROM pilots']).toString().trim();
  assert.equal(keptNames, '恢复后应消失');
  assert.equal(await desk.settledText('#eventState', '练习模式 · 不记录成绩'), '练习模式 · 不记录成绩');
  await shot(desk, 'backups-restored');
});

/** Overwrites page 2 of a database file no desk has open. @param {string} file */
function damagePageTwo(file) {
  const fd = openSync(file, 'r+');
  writeSync(fd, Buffer.alloc(4096, 0xa5), 0, 4096, 4096);
  closeSync(fd);
}

test('a damaged database is reported at start, never backed up, and a backup restored without it opens', async () => {
  const home = newHome('vantlap-damaged-db-');
  const folder = dataFolder(home);
  const files = () => (existsSync(join(folder, 'backups')) ? readdirSync(join(folder, 'backups')).filter((f) => /^vantlap-.*-(start|heat|timer|restore)\.db$/.test(f)).sort() : []);
  let d = await Desk.start({ home });
  try {
    await d.waitFor(() => __vl.load('./data/db.js').then((m) => Boolean(m.databaseHandle())), 15000);
    await d.evalAsync(() => __vl.load('./data/records.js').then(async (r) => {
      for (let k = 0; k < 40; k++) await r.savePilot({ name: `选手${k}` });
    }));
    await d.stop();
    // The second start's backup holds the 40 pilots.
    d = await Desk.start({ home });
    await d.waitFor(() => __vl.load('./data/db.js').then((m) => Boolean(m.databaseHandle())), 15000);
    const deadline = Date.now() + 10000;
    while (files().length < 2 && Date.now() < deadline) await new Promise((r) => setTimeout(r, 100));
    const good = files();
    assert.equal(good.length, 2);
    await d.stop();
    assert.equal(existsSync(join(folder, 'vantlap.db-wal')), false);
    damagePageTwo(join(folder, 'vantlap.db'));

    for (let start = 0; start < 3; start++) {
      d = await Desk.start({ home });
      await d.waitFor(() => Boolean(document.querySelector('#deskAlerts [data-alert="database-damaged"]')), 15000);
      const text = await d.eval(() => document.querySelector('#deskAlerts [data-alert="database-damaged"] .desk-alert-text').textContent);
      assert.ok(text.startsWith(`本地数据库文件已损坏（${join(folder, 'vantlap.db')}）：`), text);
      assert.ok(text.endsWith('。赛事与成绩不会保存，请在「成绩 → 数据备份 / 清空…」中恢复一份自动备份'), text);
      assert.equal(await d.evalAsync(() => __vl.load('./data/db.js').then((m) => m.databaseHandle())), null);
      if (start < 2) await d.stop();
    }
    // Three starts on the damaged file: no backup of it, the good ones all there.
    assert.deepEqual(files(), good);
    await d.screenshot('backups-damaged-alert');

    // The maintenance page lists the backups without a database, and restores one.
    const dd = new DataDialog(d);
    await dd.open('maintain');
    assert.equal(await d.text('.dd-unavailable-title'), '本地数据库不可用，赛事与成绩数据无法读写。');
    const rows = await d.eval(() => [...document.querySelectorAll('#backupsCard tbody tr:not(.dt-empty)')].map((tr) => tr.cells[0].textContent));
    assert.equal(rows.length, 2);
    await d.screenshot('backups-damaged-maintain');
    await dd.clickRow(rows[0], '恢复');
    await dd.waitConfirm();
    await d.click('#confirmDialog [data-role="confirm"]');
    await d.waitFor(() => document.getElementById('confirmDialog')?.querySelector('h3')?.textContent === '再次确认', 4000);
    await dd.rendered(() => d.click('#confirmDialog [data-role="confirm"]'));
    assert.equal(await dd.hint(), `已恢复 ${rows[0]} 的备份`);
    assert.ok(await d.evalAsync(() => __vl.load('./data/db.js').then((m) => Boolean(m.databaseHandle()))));
    assert.equal(await d.evalAsync(() => __vl.load('./data/records.js').then((r) => r.listPilots()).then((p) => p.length)), 40);
    assert.equal(await d.eval(() => document.querySelector('#deskAlerts [data-alert="database-damaged"]')), null);
    assert.match(await d.text('#maintainState'), /^主文件：vantlap\.db · 已连接/);
    const integrity = execFileSync('sqlite3', [join(folder, 'vantlap.db'), 'PRAGMA integrity_check']).toString().trim();
    assert.equal(integrity, 'ok');
    // The damaged file was kept aside, out of the list; the reopened desk took its start backup.
    assert.equal(readdirSync(join(folder, 'backups')).filter((f) => f.endsWith('-damaged.db')).length, 1);
    const deadline2 = Date.now() + 10000;
    while (files().length < 3 && Date.now() < deadline2) await new Promise((r) => setTimeout(r, 100));
    assert.equal(files().length, 3);
  } finally {
    await d.close();
    rmSync(home, { recursive: true, force: true, maxRetries: 10, retryDelay: 100 });
  }
});

test('an import file the database could not take is refused in our words; null timestamps import as now', async () => {
  const dir = newHome('vantlap-import-');
  try {
    const write = (name, doc) => {
      const file = join(dir, name);
      writeFileSync(file, JSON.stringify(doc, null, 2));
      return file;
    };
    const pilot = { guid: 'p-null-times', name: '空时间', createdAt: null, updatedAt: null };
    const run = { guid: 'r1', heatId: null, eventId: 'e', categoryId: 'c', pilotId: pilot.guid, roundNo: 1, attemptNo: 1, targetLapCount: 3 };
    const cases = [
      [write('null-heat.json', { pilots: [pilot], race_runs: [run] }), '导入失败：数据表「race_runs」第 1 行的 heatId 不能为空'],
      [write('object-value.json', { pilots: [{ ...pilot, remark: { a: 1 } }] }), '导入失败：数据表「pilots」第 1 行的 remark 应为文字、数字或空值'],
      [write('no-such-team.json', { pilots: [{ ...pilot, teamId: 'no-such-team' }] }), '导入失败：文件里有数据指向文件中不存在的记录（例如成绩所属的轮组、选手或赛事不在文件里）'],
      [write('null-times.json', { pilots: [pilot] }), '已导入 1 条数据'],
    ];
    for (const [file, want] of cases) {
      await desk.eval(() => document.getElementById('dataDialog')?.close());
      await dd.open('maintain');
      await desk.session.sendKeys(await desk.find('#backupFile'), file);
      await dd.waitConfirm();
      await desk.click('#confirmDialog [data-role="confirm"]');
      await desk.waitFor((w) => document.getElementById('dataHint').textContent === w, 8000, want);
    }
    await shot(desk, 'backups-import-refused');
    assert.deepEqual(pilotNames(), ['空时间']);
    const stamps = JSON.parse(execFileSync('sqlite3', ['-json', join(dataFolder(desk.home), 'vantlap.db'),
      'SELECT created_at, updated_at FROM pilots']).toString());
    assert.ok(stamps[0].created_at > 1e12 && stamps[0].updated_at > 1e12, JSON.stringify(stamps));
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
});
