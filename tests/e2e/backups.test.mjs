// Rolling backups on the real desk: the copy taken at start is listed on the
// maintenance page, a restore is refused while a lane times, and restoring
// it after the two confirmations brings the database back to that state,
// with the replaced state kept as a backup of its own.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, readdirSync } from 'node:fs';
import { join } from 'node:path';
import { Desk, dataFolder } from './lib/desk.mjs';
import { DataDialog, shot } from './dialog-helpers.mjs';
import { resetAllKeys } from './lib/timing-helpers.mjs';

let desk;
let dd;
const backupsDir = () => join(dataFolder(desk.home), 'backups');
// The desk makes the folder when it queues the start backup: until then there is none.
const backupFiles = () => (existsSync(backupsDir()) ? readdirSync(backupsDir()) : []).filter((f) => f.endsWith('.db')).sort();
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
  assert.equal(await desk.text('#eventState'), '练习模式 · 不记录成绩');
  await shot(desk, 'backups-restored');
});
