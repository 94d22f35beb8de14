// A race survives the desk being killed: kill -9 of the desk's process tree
// at random moments of a running official race, restart, resume; every lap
// shown before the kill is back, the clocks go on from the original start,
// the database is sound and holds each run once. Declining keeps the
// database as it was; a practice race resumes too.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { rmSync } from 'node:fs';
import { newHome } from './lib/desk.mjs';
import { CrashRace } from './lib/crash-race.mjs';
import {
  crashDesk, startReady, dbReady, laneOp, shownLanes, engineRace, writesDone, raceTables, answerOffer, journalFiles, integrity,
  setUpOfficialRace, liveRuns, dbRows,
} from './lib/crash.mjs';

const KILLS = 20;
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
/** @type {CrashRace} */
let race;

before(async () => {
  race = new CrashRace({ lapCount: 4 });
  await race.open();
});
after(async () => {
  await race?.close();
});

test(`an official race killed ${KILLS} times at random moments resumes each time without losing a lap`, async () => {
  let checked = 0;
  for (let k = 0; k < KILLS; k++) {
    const r = await race.cycle();
    const where = `kill ${r.kill}`;
    assert.deepEqual(r.lostDetail, [], `${where}: laps shown before the kill are gone`);
    assert.ok(r.clockErrorMs <= 50, `${where}: the clocks moved ${r.clockErrorMs} ms off the original start`);
    assert.equal(r.integrity, 'ok', where);
    assert.equal(r.duplicates, 0, `${where}: a run is stored twice`);
    assert.deepEqual(r.runProblems, [], where);
    checked += r.checked;
  }
  assert.ok(race.races >= 2, 'the lanes finished at least once (settled runs resumed too)');
  assert.ok(checked > KILLS, `laps checked: ${checked}`);
});

test('declining the offer archives the journal and leaves the database as it was', async () => {
  await race.fly();
  // Those gates may have ended the heat, and a heat stored in full is not offered: then a new one flies.
  if ((await shownLanes(race.desk)).every((l) => l.status === '完赛')) {
    await laneOp(race.desk, 'resetAll', 'button');
    await race.desk.waitFor(() => [...document.querySelectorAll('.lane .lane-status')].every((s) => s.textContent === '待发车'), 5000);
    await race.startRace();
    await race.fly();
  }
  await crashDesk(race.desk);
  race.desk = await startReady(race.home);
  await dbReady(race.desk);
  await writesDone(race.desk);
  const stored = raceTables(race.home);
  const message = await race.desk.eval(() => document.querySelector('#resumeDialog .dd-confirm-message')?.textContent ?? '');
  assert.match(message, /^上次的比赛没有正常结束（开始于 \d{4}-\d\d-\d\d \d\d:\d\d:\d\d）/);
  const lanes = await race.desk.eval(() => [...document.querySelectorAll('#resumeDialog .resume-lanes li')].map((li) => li.textContent));
  assert.equal(lanes.length, 4);
  assert.match(lanes[0], /^1 号道 · 甲 · /);
  await race.desk.screenshot('crash-resume-offer');

  await answerOffer(race.desk, 'decline');
  await race.desk.waitFor(() => document.getElementById('notice').textContent === '未恢复：上次的比赛记录已存档', 5000);
  await sleep(300);
  await writesDone(race.desk);
  assert.deepEqual(raceTables(race.home), stored);
  assert.equal(integrity(race.home), 'ok');
  const files = journalFiles(race.home);
  assert.equal(files.live, false);
  assert.ok(files.archived.some((n) => /^race-journal-\d{8}-\d{6}(-\d+)?\.jsonl$/.test(n)), files.archived.join(', '));
  assert.equal((await engineRace(race.desk)).started, false);
  assert.ok((await shownLanes(race.desk)).every((l) => l.status === '待发车' && l.laps.length === 0));
});

test('a practice race resumes too, and a race reset to the end leaves nothing to offer', async () => {
  const home = newHome('vantlap-crash-practice-');
  let desk = await startReady(home);
  try {
    await laneOp(desk, 'gate', 2, 'key');
    for (let k = 0; k < 2; k++) {
      await sleep(120);
      await laneOp(desk, 'gate', 2, 'key');
    }
    await desk.waitFor(() => document.querySelectorAll('.lane')[2].querySelectorAll('.lap.filled').length === 2, 5000);
    const shown = await shownLanes(desk);
    const startWall = (await engineRace(desk)).lanes[2].startWall;
    await crashDesk(desk);

    desk = await startReady(home);
    await answerOffer(desk, 'resume');
    assert.deepEqual((await shownLanes(desk))[2].laps, shown[2].laps);
    const resumed = await engineRace(desk);
    assert.equal(resumed.lanes[2].status, 'running');
    assert.ok(Math.abs(resumed.lanes[2].startWall - startWall) <= 50, `${resumed.lanes[2].startWall - startWall} ms`);

    // Reset to the end: the journal is cleared, the next start offers nothing.
    await laneOp(desk, 'resetLane', 2, 'button');
    await desk.waitFor(() => document.querySelectorAll('.lane')[2].querySelector('.lane-status').textContent === '待发车', 5000);
    await desk.waitFor(() => __vl.load('./timing/journal.js').then((m) => m.whenShown()).then(() => true), 5000);
    await sleep(200);
    await crashDesk(desk);
    assert.equal(journalFiles(home).live, false);
    desk = await startReady(home);
    await sleep(500);
    assert.equal(await desk.eval(() => Boolean(document.getElementById('resumeDialog')?.open)), false);
  } finally {
    await desk.close();
    rmSync(home, { recursive: true, force: true, maxRetries: 10, retryDelay: 100 });
  }
});

test('a heat whose lanes all finished and were stored, one corrected, is not offered after the desk was killed', async () => {
  const home = newHome('vantlap-crash-done-');
  let desk = await startReady(home);
  try {
    await dbReady(desk);
    await setUpOfficialRace(desk, 2);
    await laneOp(desk, 'startRequest', 'button');
    await desk.waitFor(() => [...document.querySelectorAll('.lane .lane-status')].every((s) => s.textContent.startsWith('第 1/')), 5000);
    for (let k = 0; k < 2; k++) {
      for (let lane = 0; lane < 4; lane++) {
        await sleep(60);
        await laneOp(desk, 'gate', lane, 'key');
      }
    }
    await desk.waitFor(() => [...document.querySelectorAll('.lane')].every((l) => l.classList.contains('is-finished')), 5000);
    await writesDone(desk);
    // Lane 1's second lap corrected to 9.5 s.
    const [run] = liveRuns(home).filter((r) => r.lane_no === 1);
    const [{ updated_at: seenAt }] = dbRows(home, `SELECT updated_at FROM race_runs WHERE guid = '${run.guid}'`);
    await desk.evalAsync((guid, at) => __vl.load('./race/marshal.js').then((m) => m.saveRunEdits(guid, [{ kind: 'change', lap: 1, lapMs: 9500 }], at)).then(() => true),
      run.guid, seenAt);
    assert.equal(liveRuns(home).find((r) => r.lane_no === 1).laps[1], 9500);
    await crashDesk(desk);
    assert.equal(journalFiles(home).live, true, 'the journal still held the heat');

    desk = await startReady(home);
    assert.equal(await desk.eval(() => Boolean(document.getElementById('resumeDialog')?.open)), false, 'nothing to resume');
    await desk.screenshot('crash-finished-heat-restart');
    // The journal is archived, not lost; the database keeps the corrected heat as it was.
    for (let k = 0; k < 50 && journalFiles(home).live; k++) await sleep(100);
    assert.equal(journalFiles(home).live, false);
    assert.equal(journalFiles(home).archived.length, 1);
    assert.equal(liveRuns(home).length, 4);
    assert.equal(liveRuns(home).find((r) => r.lane_no === 1).laps[1], 9500);
    assert.ok((await shownLanes(desk)).every((l) => l.status === '待发车'));
  } finally {
    await desk.close();
    rmSync(home, { recursive: true, force: true, maxRetries: 10, retryDelay: 100 });
  }
});

test('the offer of a race still timing lists a corrected lane with its result as stored', async () => {
  const home = newHome('vantlap-crash-corrected-');
  let desk = await startReady(home);
  try {
    await dbReady(desk);
    await setUpOfficialRace(desk, 2);
    await laneOp(desk, 'startRequest', 'button');
    await desk.waitFor(() => [...document.querySelectorAll('.lane .lane-status')].every((s) => s.textContent.startsWith('第 1/')), 5000);
    // Lane 1 finishes its two laps; lane 4 is still in the air.
    for (let k = 0; k < 2; k++) {
      await sleep(80);
      await laneOp(desk, 'gate', 0, 'key');
    }
    await desk.waitFor(() => document.querySelectorAll('.lane')[0].classList.contains('is-finished'), 5000);
    await writesDone(desk);
    const [run] = liveRuns(home).filter((r) => r.lane_no === 1);
    const [{ updated_at: seenAt }] = dbRows(home, `SELECT updated_at FROM race_runs WHERE guid = '${run.guid}'`);
    await desk.evalAsync((guid, at) => __vl.load('./race/marshal.js').then((m) => m.saveRunEdits(guid, [{ kind: 'change', lap: 0, lapMs: 61234 }], at)).then(() => true),
      run.guid, seenAt);
    const [{ total_ms: total }] = dbRows(home, `SELECT total_ms FROM race_runs WHERE guid = '${run.guid}'`);
    await crashDesk(desk);

    desk = await startReady(home);
    await desk.waitFor(() => document.getElementById('resumeDialog')?.open, 10000);
    const lines = await desk.eval(() => [...document.querySelectorAll('#resumeDialog .resume-lanes li')].map((li) => li.textContent));
    const shown = `${Math.floor(total / 60000)}:${String(Math.floor(total / 1000) % 60).padStart(2, '0')}.${String(total % 1000).padStart(3, '0')}`;
    assert.equal(lines[0], `1 号道 · 甲 · 完赛 · 总计 ${shown}`);
    assert.match(lines[3], /^4 号道 · 丁 · 第 1\/2 圈/);
    await desk.screenshot('crash-resume-offer-corrected');
    // Resumed: the corrected lane shows its stored result and keeps it.
    await answerOffer(desk, 'resume');
    await desk.waitFor((t) => document.querySelectorAll('.lane')[0].querySelector('.total b').textContent === t, 5000, shown);
    await writesDone(desk);
    assert.equal(liveRuns(home).find((r) => r.lane_no === 1).laps[0], 61234);
  } finally {
    await desk.close();
    rmSync(home, { recursive: true, force: true, maxRetries: 10, retryDelay: 100 });
  }
});
