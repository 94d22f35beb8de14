// Judges under load on the real desk: N simulated judges (default 4), each
// holding one lane with host timing and reporting R gate passes a second
// (default 50) for S seconds (default 60). Every report must come back
// acknowledged exactly once; the figures are report → acknowledgement at the
// judge (p50 / p99 / max) beside the peer of the same socket answered by the
// LAN service alone ("sync", no page), where the time goes (judge → page,
// page → judge, measured on the wall clock both sides share), the page's
// main-thread lateness, and the CPU of the desk's processes.
// Goal: nothing lost, p99 ≤ 20 ms.
//
// The lanes stay racing: a lane that a report just finished is reset in the
// same task (before the next report can reach it), so every report is a real
// pass the engine times (a start or a lap), never one refused by a finished
// lane.
//
//   xvfb-run -a node bench/judges-bench.mjs [judges] [passes per second] [seconds] [--no-lanes-drawn]
import { readFileSync } from 'node:fs';
import { loadavg } from 'node:os';
import { Desk } from '../tests/e2e/lib/desk.mjs';
import { JudgeSim } from '../tests/support/judge-sim.mjs';
import { TICKS, sleep, pct, tree, stat } from './lib/proc.mjs';
import { compared, loadLine } from './lib/report.mjs';
import { normalStartEnv, modeLine } from './lib/desk-mode.mjs';

const positional = process.argv.slice(2).filter((a) => !a.startsWith('--'));
const judgesN = Number(positional[0] ?? 4);
const rate = Number(positional[1] ?? 50);
const seconds = Number(positional[2] ?? 60);
/** --no-lanes-drawn: the desk's lane panels are taken off the screen (what the running clocks cost the answers). */
const lanesHidden = process.argv.includes('--no-lanes-drawn');
const GOAL_P99_MS = 20;
/** Every this many reports a judge also sends a "sync" (the peer). */
const SYNC_EVERY = 5;
const wallNow = () => performance.timeOrigin + performance.now();
const cmd = (p) => {
  try {
    return readFileSync(`/proc/${p}/cmdline`, 'utf8');
  } catch {
    return '';
  }
};
/** CPU ticks by process kind: the desk's UI process, its web view process, the rest. */
function cpuByKind(deskPid) {
  const out = { desk: 0, web: 0, other: 0 };
  for (const p of tree(deskPid)) {
    let c;
    try {
      c = stat(p).cpu;
    } catch {
      continue;
    }
    const kind = p === deskPid ? 'desk' : cmd(p).includes('WebKitWebProcess') ? 'web' : 'other';
    out[kind] += c;
  }
  return out;
}
/** A thread's time on a CPU and waiting for one (ns, from the scheduler's own count). */
function schedstat(pid, tid = pid) {
  try {
    const [run, wait] = readFileSync(`/proc/${pid}/task/${tid}/schedstat`, 'utf8').trim().split(' ').map(Number);
    return { run, wait };
  } catch {
    return { run: 0, wait: 0 };
  }
}
const fmt = (sorted) => `p50 ${pct(sorted, 50).toFixed(2)} ms   p99 ${pct(sorted, 99).toFixed(2)} ms   max ${sorted.at(-1).toFixed(2)} ms`;

const load0 = loadavg();
const desk = await Desk.start({ env: normalStartEnv() });
try {
  await desk.waitFor(() => document.body.dataset.ready === '1', 15000);
  const deskPid = tree(desk.driver.pid).find((p) => p !== desk.driver.pid && cmd(p).includes('vantlap'));
  const port = (await desk.invoke('lan_info')).port;
  // The most laps a lane takes: a restart every 31 passes.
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

  // In the page: a listener after the judges' own (it runs once the report
  // was handled and its acknowledgement handed to the host) notes when each
  // report was through the page and restarts a lane the report finished; a
  // 10 ms interval notes how late the page's main thread runs it.
  await desk.evalAsync(() => Promise.all([__vl.load('./core/host.js'), __vl.load('./timing/state.js'), __vl.load('./timing/lane-ops.js')])
    .then(([host, s, ops]) => {
      const seen = [];
      const late = [];
      let due = performance.now() + 10;
      const timer = setInterval(() => {
        const now = performance.now();
        late.push(Math.max(0, now - due));
        due = now + 10;
      }, 10);
      // Every bridge call the page makes meanwhile, by name, with its round trip.
      const handler = window.webkit.messageHandlers.vantlap;
      const post = handler.postMessage;
      const calls = new Map();
      handler.postMessage = function (text) {
        let name = '?';
        try { name = JSON.parse(text).name; } catch { /* not ours */ }
        const t0 = performance.now();
        const answer = post.call(this, text);
        const done = () => {
          let c = calls.get(name);
          if (!c) calls.set(name, (c = []));
          c.push(performance.now() - t0);
        };
        answer.then(done, done);
        return answer;
      };
      const off = host.listen('judge://gate', (p) => {
        seen.push([p.clientId, p.seq, performance.timeOrigin + performance.now()]);
        const i = Number(p.lane) - 1;
        if (s.desk.engine.snapshot(i).status === 'finished') ops.resetLane(i, 'menu');
      });
      window.__bench = { seen, late, calls, stop: () => { off(); clearInterval(timer); handler.postMessage = post; } };
      return true;
    }));

  /** seq → wall-clock send time, per judge; "sync" peers by their t1. */
  const sent = sims.map(() => new Map());
  const syncSent = sims.map(() => new Map());
  const sentAt = sims.map(() => new Map());
  const ackAt = sims.map(() => new Map());
  const latencies = [];
  const peer = [];
  const applied = new Map();
  let duplicates = 0;
  sims.forEach((sim, j) => {
    sim.ws.listeners.push((text) => {
      const now = wallNow();
      const m = JSON.parse(text);
      if (m.type === 'sync') {
        const t0 = syncSent[j].get(m.t1);
        if (t0 !== undefined) {
          syncSent[j].delete(m.t1);
          peer.push(now - t0);
        }
        return;
      }
      if (m.type !== 'judge-ack') return;
      const t0 = sent[j].get(m.seq);
      if (t0 === undefined) {
        duplicates++;
        return;
      }
      sent[j].delete(m.seq);
      ackAt[j].set(m.seq, now);
      latencies.push(now - t0);
      const k = m.ok ? m.applied : m.code;
      applied.set(k, (applied.get(k) ?? 0) + 1);
    });
  });

  if (lanesHidden) await desk.eval(() => { document.getElementById('lanes').style.display = 'none'; return true; });
  const webPid = tree(deskPid).find((p) => cmd(p).includes('WebKitWebProcess'));
  const threads0 = { web: schedstat(webPid), desk: schedstat(deskPid) };
  const cpu0 = cpuByKind(deskPid);
  const t0 = performance.now();
  const interval = 1000 / rate;
  const total = rate * seconds;
  let reports = 0;
  // Each judge paces itself against the clock (no drift from timer slack).
  await Promise.all(sims.map(async (sim, j) => {
    for (let n = 0; n < total; n++) {
      const due = t0 + n * interval + (j * interval) / judgesN;
      const wait = due - performance.now();
      if (wait > 0) await sleep(wait);
      const seq = n + 1;
      const at = wallNow();
      sent[j].set(seq, at);
      sentAt[j].set(seq, at);
      sim.gate((j % 4) + 1, { seq, wait: false });
      reports++;
      if (n % SYNC_EVERY === SYNC_EVERY - 1) {
        const t1 = -seq; // tells its answer apart from the judge's own syncs
        syncSent[j].set(t1, wallNow());
        sim.send({ type: 'sync', t1 });
      }
    }
  }));
  const sendSeconds = (performance.now() - t0) / 1000;
  // Let the last acknowledgements arrive.
  const deadline = performance.now() + 5000;
  while (sent.some((m) => m.size > 0) && performance.now() < deadline) await sleep(50);
  const cpu1 = cpuByKind(deskPid);
  const threads1 = { web: schedstat(webPid), desk: schedstat(deskPid) };
  const wall = (performance.now() - t0) / 1000;
  // The page's own figures, summed up there (a page that hung meanwhile
  // loses only these, the judges' figures still print).
  let inPage = { seen: [], late: [], calls: [], error: '' };
  try {
    inPage = await desk.eval(() => {
      const b = window.__bench;
      b.stop();
      const q = (xs, p) => xs[Math.min(xs.length - 1, Math.floor((p / 100) * xs.length))];
      const calls = [...b.calls].map(([name, ms]) => {
        ms.sort((x, y) => x - y);
        return [name, ms.length, q(ms, 50), q(ms, 99)];
      });
      return { seen: b.seen, late: b.late, calls, error: '' };
    });
  } catch (err) {
    inPage.error = err.message;
  }

  // Where the time goes: judge → through the page, and page → ack at the judge.
  const idToJudge = new Map(sims.map((s, j) => [s.welcome.clientId, j]));
  const inbound = [];
  const outbound = [];
  for (const [clientId, seq, at] of inPage.seen) {
    const j = idToJudge.get(clientId);
    if (j === undefined) continue;
    const s = sentAt[j].get(seq);
    const a = ackAt[j].get(seq);
    if (s !== undefined) inbound.push(at - s);
    if (a !== undefined) outbound.push(a - at);
  }
  const lost = sent.reduce((a, m) => a + m.size, 0);
  for (const xs of [latencies, peer, inbound, outbound, inPage.late]) xs.sort((a, b) => a - b);
  const p99 = pct(latencies, 99);
  const finishedRefusals = applied.get('LANE_FINISHED') ?? 0;
  const cpuPct = (k) => (((cpu1[k] - cpu0[k]) / TICKS / wall) * 100).toFixed(1);
  console.log(`judges bench: ${judgesN} judges × ${rate} passes/s × ${seconds} s on the real desk (host timing, lanes restarted as they finish${lanesHidden ? ', lane panels not drawn' : ''})`);
  console.log(`  reports sent         ${reports} in ${sendSeconds.toFixed(1)} s`);
  console.log(`  acknowledged         ${latencies.length}   lost ${lost}   duplicate acks ${duplicates}   (goal: none lost)`);
  console.log(`  answers              ${[...applied].map(([k, v]) => `${k} ${v}`).join(', ')}   (on a finished lane: ${finishedRefusals})`);
  console.log(`  report → ack         ${fmt(latencies)}   (n=${latencies.length})`);
  console.log(`  peer: sync → answer  ${fmt(peer)}   (n=${peer.length}; same sockets, answered by the LAN service, no page)`);
  if (inPage.error) {
    console.log(`  the page's own figures were not read back: ${inPage.error}`);
    // The desk says why it reloaded its page (a crash, or no answer for seconds).
    const said = desk.log.join('').split('\n').filter((l) => l.includes('重新载入页面'));
    if (said.length) console.log(`  the desk: ${said.join(' | ')}`);
  } else {
    console.log(`  judge → page handled ${fmt(inbound)}   (socket, LAN service, desk main loop, web view's main thread, the handling)`);
    console.log(`  page → ack at judge  ${fmt(outbound)}   (bridge call, desk main loop, LAN service, socket)`);
    console.log(`  page main thread     a 10 ms timer runs late by ${fmt(inPage.late)}   (n=${inPage.late.length})`);
    const bridge = inPage.calls.sort((a, b) => b[1] - a[1])
      .map(([name, n, p50, p99]) => `${name} ${n} (p50 ${p50.toFixed(1)} / p99 ${p99.toFixed(1)} ms)`).join(', ');
    console.log(`  page → host calls    ${bridge}`);
  }
  const share = (k, f) => (((threads1[k][f] - threads0[k][f]) / 1e9 / wall) * 100).toFixed(1);
  console.log(`  main threads         web view: on a CPU ${share('web', 'run')} %, runnable but waiting for a CPU ${share('web', 'wait')} % of the time; desk UI: ${share('desk', 'run')} % / ${share('desk', 'wait')} %`);
  console.log(`  desk CPU             UI process ${cpuPct('desk')} %, web view process ${cpuPct('web')} %, others ${cpuPct('other')} % of one core over ${wall.toFixed(1)} s`);
  console.log(`  ${compared({ label: 'p99 report → ack', value: p99, floorLabel: 'sync peer p99', floor: pct(peer, 99), samples: latencies.length, goal: `p99 ≤ ${GOAL_P99_MS} ms, none lost`, met: lost === 0 && p99 <= GOAL_P99_MS })}`);
  console.log(`  ${modeLine()}; ${loadLine(load0)}`);
  for (const s of sims) s.ws.drop();
} finally {
  await desk.close();
}
