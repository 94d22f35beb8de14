// Crash soak: an official race on the real desk killed (kill -9 of the desk's
// process tree, only the processes this run started) at random moments,
// restarted and resumed, over and over. Prints the kills, the laps checked
// (every lap shown before a kill, looked for after the resume), the laps
// lost (goal 0), the clock error of the resumed race against its original
// start (goal ≤ 50 ms), database problems (goal 0), and the restart and
// resume times with percentiles.
//
//   xvfb-run -a node bench/crash-soak.mjs [kills=200] [lapCount=6]
import { loadavg } from 'node:os';
import { CrashRace } from '../tests/e2e/lib/crash-race.mjs';
import { compared, loadLine } from './lib/report.mjs';

const kills = Number(process.argv[2] ?? 200);
const lapCount = Number(process.argv[3] ?? 6);

const pct = (xs, p) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length ? s[Math.min(s.length - 1, Math.floor(p * s.length))] : NaN;
};

const load0 = loadavg();
const race = new CrashRace({ lapCount });
const results = [];
const started = Date.now();
const CYCLE_LIMIT_MS = 120_000;

/** The figures so far (printed every 20 kills, at the end, and when stopped). */
function report(title) {
  const sum = (f) => results.reduce((a, r) => a + f(r), 0);
  const clock = results.map((r) => r.clockErrorMs);
  const restart = results.map((r) => r.restartMs);
  const resume = results.map((r) => r.resumeMs);
  console.log('');
  console.log(title);
  console.log(`kills                 ${results.length}   (races ${race.races}, ${((Date.now() - started) / 60000).toFixed(1)} min)`);
  console.log(`laps checked          ${sum((r) => r.checked)}`);
  console.log(`laps lost             ${sum((r) => r.lost)}   goal 0`);
  console.log(`clock error ms        p50 ${pct(clock, 0.5).toFixed(1)}  p99 ${pct(clock, 0.99).toFixed(1)}  max ${Math.max(...clock).toFixed(1)}   goal ≤ 50`);
  console.log(`integrity not ok      ${results.filter((r) => r.integrity !== 'ok').length}   goal 0`);
  console.log(`duplicated runs       ${sum((r) => r.duplicates)}   goal 0`);
  console.log(`run problems          ${sum((r) => r.runProblems.length)}   goal 0`);
  console.log(`restart → ready ms    p50 ${pct(restart, 0.5)}  p95 ${pct(restart, 0.95)}  max ${Math.max(...restart)}   (WebDriver start included)`);
  console.log(`ready → resumed ms    p50 ${pct(resume, 0.5)}  p95 ${pct(resume, 0.95)}  max ${Math.max(...resume)}   (offer shown, accepted, lanes drawn)`);
  if (race.firstStartMs && restart.length) {
    console.log(compared({ label: 'restart → ready p50', value: pct(restart, 0.5), floorLabel: 'the first start of the same desk', floor: race.firstStartMs, samples: `${restart.length} restarts`, goal: 'no lap lost, clock error ≤ 50 ms, no database problem', met: sum((r) => r.lost) === 0 && Math.max(...clock) <= 50 && results.every((r) => r.integrity === 'ok' && !r.duplicates && !r.runProblems.length) }));
  }
  console.log(loadLine(load0));
}
for (const signal of ['SIGINT', 'SIGTERM']) {
  process.on(signal, () => {
    report(`stopped (${signal})`);
    void race.close().finally(() => process.exit(130));
  });
}

try {
  await race.open();
  for (let k = 0; k < kills; k++) {
    // A cycle that hangs (a WebDriver request never answered) ends the soak with its figures.
    const r = await Promise.race([
      race.cycle(),
      new Promise((_, reject) => setTimeout(() => reject(new Error(`kill ${k + 1}: no answer in ${CYCLE_LIMIT_MS / 1000} s`)), CYCLE_LIMIT_MS).unref()),
    ]);
    results.push(r);
    if (r.lost || r.runProblems.length || r.integrity !== 'ok' || r.duplicates || r.clockErrorMs > 50) {
      console.log(`kill ${r.kill}: lost ${r.lost} ${r.lostDetail.join('; ')} · clock ${r.clockErrorMs.toFixed(1)} ms · integrity ${r.integrity} · duplicates ${r.duplicates} · ${r.runProblems.join('; ')}`);
    }
    if ((k + 1) % 20 === 0 && k + 1 < kills) report(`… after ${k + 1} kills`);
  }
  report('crash soak');
} catch (err) {
  report(`stopped: ${err.message}`);
  process.exitCode = 1;
} finally {
  await race.close();
}
