// Rolling backups as the race flow takes and restores them, against the real
// host: a finished heat is in the backup taken for it, a restore waits for
// the lanes and puts the desk back on an empty context, and a backup that
// cannot be written is told once.
import { test, before, after, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { select } from '../../../ui/data/db.js';
import * as flow from '../../../ui/race/flow.js';
import { connectPorts } from '../../../ui/data/ports.js';
import { getRaceContext, setCurrentEvent, setCurrentCategory } from '../../../ui/race/context.js';
import * as r from '../../../ui/data/records.js';
import { takeBackup, listBackups, heatFinished } from '../../../ui/data/rolling-backups.js';
import { restoreBackup } from '../../../ui/data/maintenance.js';
import { openTestDatabase, makeEvent, freshSettings } from './helpers.mjs';

let host;
let folder;
let running;
/** @type {string[]} */
let notices;
before(async () => {
  ({ host } = await openTestDatabase());
  folder = join(await host.shell.call('command', 'get_app_dir', {}), 'backups');
});
after(async () => host && host.close());
beforeEach(async () => {
  notices = [];
  running = false;
  connectPorts({
    settings: await freshSettings(host),
    screen: { showNotice: (t) => notices.push(t), laneRunning: () => running, engineStarted: () => running },
  });
});

const sqlite = (file, query) => execFileSync('sqlite3', [join(folder, file), query]).toString().trim();
const until = async (check) => {
  for (let i = 0; i < 200 && !(await check()); i += 1) await new Promise((res) => setTimeout(res, 20));
};

test('a finished heat is in the backup taken for it; restoring an older one waits for the lanes', async () => {
  const before = await takeBackup('start');
  assert.equal(before.reason, 'start');
  const { eventGuid, categoryGuid } = await makeEvent();
  setCurrentEvent(eventGuid);
  setCurrentCategory(categoryGuid);
  await flow.nextHeat();
  await flow.finishHeatByGuid(flow.getCurrentHeat()?.guid ?? (await r.listHeats(categoryGuid))[0].guid);
  await until(async () => (await listBackups()).some((e) => e.reason === 'heat'));
  const heat = (await listBackups()).find((e) => e.reason === 'heat');
  assert.equal(sqlite(heat.name, 'SELECT status FROM heats'), 'finished');
  assert.equal(sqlite(before.name, 'SELECT COUNT(*) FROM heats'), '0');

  running = true;
  await assert.rejects(restoreBackup(before.name), { message: '有赛道正在计时，请等计时结束后再恢复备份' });
  assert.equal((await select('SELECT guid FROM heats')).length, 1, 'refused: nothing changed');
  running = false;
  await restoreBackup(before.name);
  assert.deepEqual(await select('SELECT guid FROM events'), []);
  assert.deepEqual(getRaceContext(), { eventGuid: null, categoryGuid: null, heatGuid: null });
  const kept = (await listBackups()).find((e) => e.reason === 'restore');
  assert.equal(sqlite(kept.name, 'SELECT status FROM heats'), 'finished');
  // The restored database is the desk's again: the schema is in place and writes land.
  assert.ok(await r.saveEvent({ name: '恢复后', startAt: 1, endAt: 2, maxCategoriesPerPilot: 1 }));
});

test('a backup that cannot be written is told once on the notice line', async () => {
  rmSync(folder, { recursive: true, force: true });
  writeFileSync(folder, 'not a folder');
  try {
    assert.equal(await takeBackup('timer'), null);
    heatFinished();
    assert.equal(await takeBackup('timer'), null);
    assert.equal(notices.length, 1);
    assert.match(notices[0], /^自动备份失败：创建备份目录失败（.*backups）：/);
  } finally {
    rmSync(folder, { force: true });
  }
  assert.equal((await takeBackup('timer')).reason, 'timer');
});
