// A full disk during an official race on the real desk, its data folder a
// small tmpfs: the desk warns of the low space before the heat, says that
// the results could not be saved and keeps saying it, never calls the heat
// all in, keeps the race journal through "全部重置", and writes every lap
// once space returns — in the same session, or at the next start after the
// desk was killed.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { closeSync, mkdirSync, openSync, rmSync, writeSync } from 'node:fs';
import { join } from 'node:path';
import { newHome, dataFolder } from './lib/desk.mjs';
import { crashDesk, startReady, dbReady, setUpOfficialRace, laneOp, shownLanes, writesDone, journalFiles } from './lib/crash.mjs';

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const LAPS = 3;
/** "1:05.042" → 65042 */
const textMs = (t) => {
  const [m, rest] = t.split(':');
  return Number(m) * 60000 + Math.round(Number(rest) * 1000);
};

/** @type {{ folder: string, home: string }[]} */
const mounted = [];
let refused = '';

/** A home whose data folder is a 3 MB tmpfs; null when mounting is refused here. */
function smallDiskHome(prefix) {
  const home = newHome(prefix);
  const folder = dataFolder(home);
  mkdirSync(folder, { recursive: true });
  try {
    execFileSync('mount', ['-t', 'tmpfs', '-o', 'size=3m', 'none', folder], { stdio: 'pipe' });
  } catch (err) {
    refused = String(err.stderr || err.message).trim();
    rmSync(home, { recursive: true, force: true });
    return null;
  }
  mounted.push({ folder, home });
  return home;
}

/** Fills the disk of `folder` to the last byte; answers the filler's path. @param {string} folder */
function fillDisk(folder) {
  const file = join(folder, 'filler.bin');
  const fd = openSync(file, 'w');
  for (const size of [256 * 1024, 4096, 512, 64, 1]) {
    const chunk = Buffer.alloc(size, 1);
    try {
      for (;;) writeSync(fd, chunk);
    } catch (err) {
      if (err.code !== 'ENOSPC') throw err;
    }
  }
  closeSync(fd);
  return file;
}

/** The desk's runs as it reads them, by lane. */
const storedRuns = (desk) => desk.evalAsync(() => __vl.load('./data/db.js').then((db) => db.select(
  `SELECT r.lane_no, r.status, r.lap_count, (SELECT json_group_array(l.lap_ms) FROM (SELECT lap_ms FROM run_laps
     WHERE run_id = r.guid AND deleted_at IS NULL ORDER BY lap_no) l) AS laps FROM race_runs r WHERE r.deleted_at IS NULL ORDER BY r.lane_no`)));
const alertOf = (desk, key) => desk.eval((k) => document.querySelector(`#deskAlerts [data-alert="${k}"] .desk-alert-text`)?.textContent ?? null, key);
const noticeLog = (desk) => desk.eval(() => window.__noticeLog ?? []);

/** Notes every text the notice line shows, so a passing one is not missed. */
function watchNotices(desk) {
  return desk.eval(() => {
    window.__noticeLog = [];
    new MutationObserver(() => window.__noticeLog.push(document.getElementById('notice').textContent))
      .observe(document.getElementById('notice'), { childList: true, characterData: true, subtree: true });
    return true;
  });
}

/**
 * An official race of four lanes on a disk that fills up after each lane's
 * first lap: every lane finishes while nothing can be written. Answers the
 * desk, what the lanes showed and the filler.
 */
async function raceOnFullDisk(home) {
  const desk = await startReady(home);
  await dbReady(desk);
  await setUpOfficialRace(desk, LAPS);
  await watchNotices(desk);
  await laneOp(desk, 'startRequest', 'button');
  await desk.waitFor(() => Boolean(document.querySelector('#deskAlerts [data-alert="disk-low"]')), 5000);
  for (let lane = 0; lane < 4; lane++) await laneOp(desk, 'gate', lane, 'phone');
  await desk.waitFor(() => [...document.querySelectorAll('.lane')].every((l) => l.querySelectorAll('.lap.filled').length === 1), 5000);
  await writesDone(desk);
  assert.deepEqual((await storedRuns(desk)).map((r) => [r.laneNo, r.status]), [[1, 'running'], [2, 'running'], [3, 'running'], [4, 'running']]);

  const filler = fillDisk(dataFolder(home));
  for (let k = 1; k < LAPS; k++) {
    await sleep(150);
    for (let lane = 0; lane < 4; lane++) await laneOp(desk, 'gate', lane, 'phone');
  }
  await desk.waitFor(() => [...document.querySelectorAll('.lane .lane-status')].every((s) => s.textContent === '完赛'), 5000);
  await writesDone(desk);
  const shown = await shownLanes(desk);
  return { desk, shown, filler };
}

after(() => {
  for (const { folder, home } of mounted) {
    try {
      execFileSync('umount', ['-l', folder], { stdio: 'pipe' });
    } catch {
      /* already gone */
    }
    rmSync(home, { recursive: true, force: true, maxRetries: 10, retryDelay: 100 });
  }
});

test('a full disk during an official race is told, kept and written once space returns', async (t) => {
  const home = smallDiskHome('vantlap-full-disk-');
  if (!home) return t.skip(`tmpfs cannot be mounted here: ${refused}`);
  let desk;
  try {
    let filler;
    let shown;
    ({ desk, shown, filler } = await raceOnFullDisk(home));
    const want = '成绩未能保存：磁盘已满（1 号道、2 号道、3 号道、4 号道）。请腾出磁盘空间，空间恢复后自动补存；比赛记录会一直保留到成绩全部存好';
    await desk.waitFor((w) => document.querySelector('#deskAlerts [data-alert="results-unsaved"] .desk-alert-text')?.textContent === w, 8000, want);
    assert.ok((await alertOf(desk, 'disk-low')).startsWith('磁盘空间不足：数据目录（'));
    assert.ok(!(await noticeLog(desk)).includes('本组已全部出结果 · 可在「管理 → 结束本组」收尾'), 'the heat is not all in');
    assert.ok(desk.log.join('').includes(`[提醒] ${want}`), 'the alert reached the standard error stream');
    assert.deepEqual((await storedRuns(desk)).map((r) => [r.status, r.lapCount]), Array(4).fill(['running', 0]));
    await desk.screenshot('full-disk-alert');

    // "全部重置": the lanes are idle, the alert and the journal stay.
    await laneOp(desk, 'resetAll', 'button');
    await desk.waitFor(() => [...document.querySelectorAll('.lane .lane-status')].every((s) => s.textContent === '待发车'), 5000);
    await sleep(3500);
    assert.equal(await alertOf(desk, 'results-unsaved'), want);
    assert.equal(journalFiles(home).live, true, 'the journal is kept while results wait');
    assert.deepEqual((await storedRuns(desk)).map((r) => r.status), Array(4).fill('running'), 'the reset voided nothing');

    // Space returns: the retry writes every lap, the alert goes, the journal too.
    rmSync(filler);
    await desk.waitFor(() => !document.querySelector('#deskAlerts [data-alert="results-unsaved"]'), 10000);
    await desk.waitFor(() => (window.__noticeLog ?? []).includes('成绩已补存：4 条赛道的成绩已写入数据库'), 5000);
    await writesDone(desk);
    const runs = await storedRuns(desk);
    let lost = 0;
    shown.forEach((lane, i) => {
      const laps = JSON.parse(runs[i].laps);
      assert.equal(runs[i].status, 'finished');
      lane.laps.forEach((text, k) => {
        if (Math.abs(laps[k] - textMs(text)) > 1) lost += 1;
      });
    });
    assert.equal(lost, 0, `laps lost: ${JSON.stringify({ shown, runs })}`);
    await sleep(300);
    assert.equal(journalFiles(home).live, false, 'the journal goes once every result is stored');
    await desk.screenshot('full-disk-stored');
  } finally {
    await desk?.close();
  }
});

test('results refused by a full disk are written at the next start from the kept journal', async (t) => {
  const home = smallDiskHome('vantlap-full-disk-restart-');
  if (!home) return t.skip(`tmpfs cannot be mounted here: ${refused}`);
  let desk;
  try {
    let filler;
    let shown;
    ({ desk, shown, filler } = await raceOnFullDisk(home));
    await desk.waitFor(() => Boolean(document.querySelector('#deskAlerts [data-alert="results-unsaved"]')), 8000);
    await laneOp(desk, 'resetAll', 'button');
    await desk.waitFor(() => [...document.querySelectorAll('.lane .lane-status')].every((s) => s.textContent === '待发车'), 5000);
    await sleep(300);
    await crashDesk(desk);
    assert.equal(journalFiles(home).live, true);
    rmSync(filler);

    desk = await startReady(home);
    await dbReady(desk);
    await desk.waitFor(() => __vl.load('./data/db.js').then((db) => db.select("SELECT COUNT(*) AS n FROM race_runs WHERE status = 'finished'"))
      .then((rows) => rows[0].n === 4), 10000);
    const runs = await storedRuns(desk);
    let lost = 0;
    shown.forEach((lane, i) => {
      const laps = JSON.parse(runs[i].laps);
      lane.laps.forEach((text, k) => {
        if (Math.abs(laps[k] - textMs(text)) > 1) lost += 1;
      });
    });
    assert.equal(lost, 0, `laps lost: ${JSON.stringify({ shown, runs })}`);
    assert.equal(runs.length, 4, 'each run once');
    await sleep(500);
    assert.equal(journalFiles(home).live, false);
    assert.equal(await desk.eval(() => Boolean(document.getElementById('resumeDialog')?.open)), false);
  } finally {
    await desk?.close();
  }
});
