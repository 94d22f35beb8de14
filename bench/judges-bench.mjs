// Judges under load on the real desk: N simulated judges (default 4), each
// holding one lane with host timing and reporting R gate passes a second
// (default 50) for S seconds (default 60). Every report must come back
// acknowledged exactly once; the figures are report → acknowledgement at the
// judge (p50 / p99 / max) and the CPU of the desk's whole process tree.
// Goal: nothing lost, p99 ≤ 20 ms.
//
//   xvfb-run -a node bench/judges-bench.mjs [judges] [passes per second] [seconds]
import { readFileSync, readdirSync } from 'node:fs';
import { Desk } from '../tests/e2e/lib/desk.mjs';
import { JudgeSim } from '../tests/support/judge-sim.mjs';

const judgesN = Number(process.argv[2] ?? 4);
const rate = Number(process.argv[3] ?? 50);
const seconds = Number(process.argv[4] ?? 60);
const GOAL_P99_MS = 20;
const TICKS = 100; // USER_HZ

function stat(pid) {
  const s = readFileSync(`/proc/${pid}/stat`, 'utf8');
  const rest = s.slice(s.lastIndexOf(')') + 2).split(' ');
  return { ppid: Number(rest[1]), cpu: Number(rest[11]) + Number(rest[12]) };
}
function children(pid) {
  const out = [];
  for (const d of readdirSync('/proc')) {
    if (!/^\d+$/.test(d)) continue;
    try {
      if (stat(d).ppid === pid) out.push(Number(d));
    } catch { /* gone */ }
  }
  return out;
}
function tree(pid) {
  return [pid, ...children(pid).flatMap(tree)];
}
/** CPU seconds used so far by the desk and its web view processes. */
function cpuSeconds(deskPid) {
  let ticks = 0;
  for (const p of tree(deskPid)) {
    try {
      ticks += stat(p).cpu;
    } catch { /* gone */ }
  }
  return ticks / TICKS;
}
const pct = (sorted, p) => sorted[Math.min(sorted.length - 1, Math.ceil((p / 100) * sorted.length) - 1)];
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

const desk = await Desk.start();
try {
  await desk.waitFor(() => document.body.dataset.ready === '1', 15000);
  const deskPid = children(desk.driver.pid).find((p) => readFileSync(`/proc/${p}/cmdline`, 'utf8').includes('vantlap'));
  const port = (await desk.invoke('lan_info')).port;
  // The most laps a lane takes, so that passes keep timing for a while.
  await desk.evalAsync(() => __vl.load('./timing/race-config.js').then((m) => { m.applyLapCount(30); return true; }));
  await desk.invoke('lan_judge_set_settings', { settings: { enabled: true, minConfidence: 0.6 } });
  const sims = [];
  for (let j = 0; j < judgesN; j++) {
    const sim = await JudgeSim.connect(port, { name: `Bench ${j + 1}`, clientKey: `bench-${j}`, cap: 1 });
    await sim.hello();
    await sim.syncClock();
    await desk.invoke('lan_judge_assign', { clientId: sim.welcome.clientId, lanes: [{ lane: (j % 4) + 1, timing: 'host' }] });
    sims.push(sim);
  }
  await desk.waitFor((n) => __vl.load('./timing/state.js').then((s) => s.desk.judgeLanes.size === Math.min(n, 4)), 5000, judgesN);

  /** seq → send time, per judge. */
  const sent = sims.map(() => new Map());
  const latencies = [];
  const applied = new Map();
  let duplicates = 0;
  sims.forEach((sim, j) => {
    sim.ws.listeners.push((text) => {
      const m = JSON.parse(text);
      if (m.type !== 'judge-ack') return;
      const t0 = sent[j].get(m.seq);
      if (t0 === undefined) {
        duplicates++;
        return;
      }
      sent[j].delete(m.seq);
      latencies.push(performance.now() - t0);
      const k = m.ok ? m.applied : m.code;
      applied.set(k, (applied.get(k) ?? 0) + 1);
    });
  });

  // Lanes that finished are reset now and then by a timer inside the page
  // (no WebDriver round trips during the run), so most passes time laps.
  await desk.evalAsync(() => Promise.all([__vl.load('./timing/state.js'), __vl.load('./timing/lane-ops.js')]).then(([s, ops]) => {
    window.__benchReset = setInterval(() => {
      for (let i = 0; i < 4; i++) if (s.desk.engine.snapshot(i).status === 'finished') ops.resetLane(i, 'menu');
    }, 500);
    return true;
  }));

  const cpu0 = cpuSeconds(deskPid);
  const t0 = performance.now();
  const interval = 1000 / rate;
  const total = rate * seconds;
  let reports = 0;
  // Each judge paces itself against the wall clock (no drift from timer slack).
  await Promise.all(sims.map(async (sim, j) => {
    for (let n = 0; n < total; n++) {
      const due = t0 + n * interval + (j * interval) / judgesN;
      const wait = due - performance.now();
      if (wait > 0) await sleep(wait);
      const seq = n + 1;
      sent[j].set(seq, performance.now());
      sim.gate((j % 4) + 1, { seq, wait: false });
      reports++;
    }
  }));
  const sendSeconds = (performance.now() - t0) / 1000;
  // Let the last acknowledgements arrive.
  const deadline = performance.now() + 5000;
  while (sent.some((m) => m.size > 0) && performance.now() < deadline) await sleep(50);
  await desk.eval(() => { clearInterval(window.__benchReset); return true; });
  const cpu = cpuSeconds(deskPid) - cpu0;
  const wall = (performance.now() - t0) / 1000;

  const lost = sent.reduce((a, m) => a + m.size, 0);
  latencies.sort((a, b) => a - b);
  const p50 = pct(latencies, 50);
  const p99 = pct(latencies, 99);
  console.log(`judges bench: ${judgesN} judges × ${rate} passes/s × ${seconds} s on the real desk`);
  console.log(`  reports sent         ${reports} in ${sendSeconds.toFixed(1)} s`);
  console.log(`  acknowledged         ${latencies.length}   lost ${lost}   duplicate acks ${duplicates}   (goal: none lost)`);
  console.log(`  answers              ${[...applied].map(([k, v]) => `${k} ${v}`).join(', ')}`);
  console.log(`  report → ack         p50 ${p50.toFixed(2)} ms   p99 ${p99.toFixed(2)} ms   max ${latencies.at(-1).toFixed(2)} ms   (goal: p99 ≤ ${GOAL_P99_MS} ms)`);
  console.log(`  desk CPU             ${((cpu / wall) * 100).toFixed(1)} % of one core over ${wall.toFixed(1)} s (desk and web view processes)`);
  console.log(`  verdict              ${lost === 0 && p99 <= GOAL_P99_MS ? 'goal met' : 'GOAL MISSED'}`);
  for (const s of sims) s.ws.drop();
} finally {
  await desk.close();
}
