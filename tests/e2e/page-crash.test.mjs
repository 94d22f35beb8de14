// The page's web process dies (kill -9 of the desk's own WebKitWebProcess
// child) or its thread stops answering, mid-race, while the desk's process
// runs on: the shell loads the page again by itself, the race comes back
// from the journal without a question, the operator reads one line saying
// what happened, every lap shown before is still there and timing goes on.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { CrashRace } from './lib/crash-race.mjs';
import { laneOp, shownLanes, pageProcesses, writesDone, crashDesk, startReady, losePage, answerOffer, engineRace } from './lib/crash.mjs';

const KILLS = 4;
/** @type {CrashRace[]} */
const races = [];
after(async () => {
  for (const r of races) await r.close();
});

/** Gates on every lane until all have finished; the stored runs must match. @param {CrashRace} race */
async function flyToTheEnd(race) {
  for (;;) {
    const shown = await shownLanes(race.desk);
    const open = shown.map((l, i) => (l.status.startsWith('第') ? i : -1)).filter((i) => i >= 0);
    if (open.length === 0) return shown;
    for (const lane of open) await laneOp(race.desk, 'gate', lane, 'phone');
    await race.desk.waitFor((c) => [...document.querySelectorAll('.lane')].reduce((n, l) => n + l.querySelectorAll('.lap.filled').length, 0) > c,
      5000, shown.reduce((n, l) => n + l.laps.length, 0));
  }
}

for (const [how, cycles, line] of /** @type {const} */ ([
  ['kill', KILLS, /^页面进程崩溃，已自动重新载入，比赛已恢复：4 条赛道从原发车时刻继续计时$/],
  ['freeze', 1, /^页面无响应，已自动重新载入，比赛已恢复：4 条赛道从原发车时刻继续计时$/],
])) {
  test(`a page ${how === 'kill' ? 'whose process is killed' : 'that stops answering'} mid-race comes back by itself ${cycles} time(s) without losing a lap`, async () => {
    const race = new CrashRace({ lapCount: 12, page: how });
    races.push(race);
    await race.open();
    const program = race.desk.program.pid;
    let checked = 0;
    for (let k = 0; k < cycles; k++) {
      const r = await race.cycle();
      const where = `${how} ${r.kill}`;
      assert.equal(race.desk.program.exitCode, null, `${where}: the desk's own process ended`);
      assert.deepEqual(r.lostDetail, [], `${where}: laps shown before are gone`);
      assert.ok(r.clockErrorMs <= 50, `${where}: the clocks moved ${r.clockErrorMs} ms off the original start`);
      assert.equal(r.integrity, 'ok', where);
      assert.equal(r.duplicates, 0, `${where}: a run is stored twice`);
      assert.deepEqual(r.runProblems, [], where);
      assert.match(race.notices.at(-1) ?? '', line, where);
      assert.equal(await race.desk.eval(() => Boolean(document.getElementById('resumeDialog')?.open)), false, `${where}: the desk asked`);
      checked += r.checked;
      console.log(`# ${where}: back in ${r.restartMs} ms, laps checked ${r.checked}, lost ${r.lost}`);
    }
    assert.ok(checked > 0);
    assert.equal(race.desk.program.pid, program);
    assert.equal(pageProcesses(race.desk).length, 1);
    await race.desk.screenshot(`page-${how}-after`);

    // Timing goes on in the reloaded page: every lane flies to its end and
    // the stored runs hold exactly what the lanes show.
    const end = await flyToTheEnd(race);
    assert.ok(end.every((l) => l.status === '完赛' && l.laps.length === race.lapCount), JSON.stringify(end.map((l) => l.status)));
    await writesDone(race.desk);
    assert.deepEqual(race.checkRuns(end), []);
    const stderr = race.desk.log.join('');
    assert.match(stderr, how === 'kill' ? /\[窗口\] 页面进程崩溃，重新载入页面/ : /\[窗口\] 页面无响应，重新载入页面/);
  });
}

test('a page lost while it offered an older race offers it again rather than resuming it unasked', async () => {
  const race = new CrashRace({ lapCount: 12, page: 'kill' });
  races.push(race);
  await race.open();
  await race.fly();
  const shown = await shownLanes(race.desk);
  await crashDesk(race.desk);
  race.desk = await startReady(race.home, { attach: true });
  const offerOpen = () => race.desk.eval(() => Boolean(document.getElementById('resumeDialog')?.open));
  await race.desk.waitFor(() => document.getElementById('resumeDialog')?.open, 10000);

  await losePage(race.desk, 'kill');
  assert.equal(await offerOpen(), true, 'the offer is made again');
  assert.equal((await engineRace(race.desk)).started, false, 'nothing was resumed unasked');
  assert.equal(await race.desk.evalAsync(() => __vl.load('./timing/resume.js').then((m) => m.lastRecoveryNotice())), '页面进程崩溃，已自动重新载入');
  await answerOffer(race.desk, 'resume');
  assert.deepEqual((await shownLanes(race.desk)).map((l) => l.laps), shown.map((l) => l.laps));
});
