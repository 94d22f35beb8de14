// Timing accuracy of phone presses over a slow, jittery link (not a test):
// the desk in one network namespace, 100 phones in another, the two joined
// by VDE switches and a wirefilter that delays every frame 20 ± 15 ms
// (uniform) each way. The phones run the terminal page's own logic, clock
// exchange included; the four masters tap in turn, alternately as this page
// does (the tap stamped on the host clock by the phone) and as an older page
// does (no stamp: the host times the press on arrival) — the peer, over the
// same link in the same run, in alternating blocks.
//   xvfb-run -a dbus-run-session -- node bench/press-jitter.bench.mjs [--presses 400] [--phones 100] [--delay 20+15U] [--reorder] [--warmup 0]
// Needs root (namespaces). Stamp error = the engine's time of the pass − the
// tap's instant, both on the wall-based high-resolution clock of their side.
// Goal: |error| p99 ≤ 5 ms for phone stamps.
import { spawn } from 'node:child_process';
import { createInterface } from 'node:readline';
import { loadavg, cpus } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { Desk, freePort } from '../tests/e2e/lib/desk.mjs';
import { Key } from '../tests/e2e/lib/webdriver.mjs';
import { namespacesUnavailable, makeJitteryPair } from '../tests/e2e/lib/netns.mjs';
import { sleep, pct } from './lib/proc.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const arg = (name, fallback) => {
  const i = process.argv.indexOf(`--${name}`);
  return i >= 0 ? process.argv[i + 1] : fallback;
};
const PRESSES = Number(arg('presses', 400));
const PHONES = Number(arg('phones', 100));
const DELAY = String(arg('delay', '20+15U'));
// Seconds the phones are connected before the first tap (phones join before
// the heat; their clock readings accumulate meanwhile).
const WARMUP_S = Number(arg('warmup', 0));
// Frames keep their order on the wire (a queue, as on Wi-Fi) unless --reorder.
const REORDER = process.argv.includes('--reorder');
const LAPS = 30;
const BLOCK_ROUNDS = 5;
const GOAL_P99_MS = 5;

const why = namespacesUnavailable();
if (why) {
  console.log(`press-jitter: skipped (${why})`);
  process.exit(0);
}

const load0 = loadavg();
const link = await makeJitteryPair({ delay: DELAY, reorder: REORDER, extraB: PHONES });
let desk = null;
/** @type {import('node:child_process').ChildProcess[] | null} */
let phones = null;
try {
  desk = await Desk.start({ netns: link.a.name, args: ['--lan-port', String(await freePort())], minLapSeconds: 0 });
  await desk.waitFor(() => __vl.load('./lan/terminals.js').then((m) => m.isConnected()), 10000);
  await desk.evalAsync((n) => __vl.load('./timing/race-config.js').then((m) => m.applyLapCount(n)), LAPS);
  const { port } = await desk.invoke('lan_info');
  // Every pass the engine takes, and the stamp of every press event.
  await desk.evalAsync(() => __vl.load('./timing/state.js').then(({ desk: d }) => {
    window.__passes = [];
    window.__stamps = [];
    const press = d.engine.pressGate.bind(d.engine);
    d.engine.pressGate = (lane, at, kind) => {
      window.__passes.push({ lane, at });
      return press(lane, at, kind);
    };
    window.__vantlapShell.listen('lan://press', (p) => window.__stamps.push({ lane: p.lane, at: p.at }));
    return true;
  }));
  const deskOrigin = await desk.eval(() => performance.timeOrigin);
  // The host clock on the wall-based clock, read beside the host: what the
  // two parts of the error are measured against.
  const probe = () => new Promise((resolve, reject) => {
    const p = spawn('ip', ['netns', 'exec', link.a.name, process.execPath, join(here, 'lib', 'host-clock-probe.mjs'), String(port)], { stdio: ['ignore', 'pipe', 'inherit'] });
    let out = '';
    p.stdout.on('data', (d) => { out += d; });
    p.once('exit', (code) => (code === 0 ? resolve(JSON.parse(out)) : reject(new Error(`clock probe ended ${code}`))));
  });
  const truth0 = await probe();

  // The four masters run apart from the crowd, as phones each on their own
  // device: a crowd's state pushes do not hold up a master's clock exchange.
  const group = (first, addresses) => {
    const child = spawn('ip', ['netns', 'exec', link.b.name, process.execPath, '--no-warnings', join(here, 'lib', 'jitter-phones.mjs'),
      link.a.address, String(port), String(first), addresses.join(',')], { stdio: ['pipe', 'pipe', 'inherit'] });
    /** @type {any[]} */
    const replies = [];
    /** @type {((m: any) => void)[]} */
    const waiting = [];
    createInterface({ input: /** @type {any} */ (child.stdout) }).on('line', (line) => {
      const m = JSON.parse(line);
      const w = waiting.shift();
      if (w) w(m);
      else replies.push(m);
    });
    const reply = (timeoutMs = 30000) => (replies.length ? Promise.resolve(replies.shift()) : new Promise((resolve, reject) => {
      const timer = setTimeout(() => reject(new Error('the phones did not answer')), timeoutMs);
      waiting.push((m) => { clearTimeout(timer); resolve(m); });
    }));
    const ask = (cmd) => {
      child.stdin?.write(JSON.stringify(cmd) + '\n');
      return reply();
    };
    return { child, reply, ask };
  };
  const masters = group(0, link.extra.slice(0, 4));
  const crowd = group(4, link.extra.slice(4, PHONES));
  phones = [masters.child, crowd.child];
  const ask = masters.ask;

  const { ids } = await masters.reply(60000);
  await crowd.reply(60000);
  for (const [lane, clientId] of ids) await desk.invoke('lan_set_master', { clientId, master: true });
  const synced = async () => {
    const [m, c] = await Promise.all([masters.ask({ cmd: 'status' }), crowd.ask({ cmd: 'status' })]);
    return m.masters === 4 && m.synced + c.synced === PHONES;
  };
  while (!(await synced())) await sleep(100);
  await sleep(WARMUP_S * 1000);

  const startLanes = async () => {
    await desk.keys(Key.Enter);
    await desk.waitFor(() => document.querySelectorAll('.lane.is-running').length === 4, 5000);
    // The masters see their lane running before they tap.
    await sleep(300);
  };
  /** @type {{ lane: number, wall: number, stamped: boolean, at?: number }[]} */
  const taps = [];
  // Every phone's stamp for a tap at one instant, taken now and then: the
  // phones' part of the error over all of them, not only the four masters.
  /** @type {[number, number | null][]} */
  const probes = [];
  const probeAll = async () => {
    for (const g of [masters, crowd]) probes.push(...(await g.ask({ cmd: 'probe' })).probes);
  };
  await startLanes();
  for (let round = 0; taps.length < PRESSES; round++) {
    // Blocks of rounds alternate between the two kinds of press, each block
    // once the last one's passes are all in: the desk never times a trigger
    // before the one it took last (whatever its lane), so a host stamp that
    // arrived late would hold back a phone stamp tapped after it.
    const stamped = Math.floor(round / BLOCK_ROUNDS) % 2 === 0;
    if (round % BLOCK_ROUNDS === 0) {
      await desk.waitFor((n) => window.__passes.length >= n, 10000, taps.length);
      await probeAll();
    }
    for (let lane = 1; lane <= 4 && taps.length < PRESSES; lane++) {
      const r = await ask({ cmd: 'tap', lane, stamp: stamped });
      if (!r.sent) throw new Error(`lane ${lane}: the master sent no press (${JSON.stringify(r)})`);
      taps.push({ lane, wall: r.wall, stamped, at: r.sent.at });
      await sleep(15 + Math.random() * 30);
    }
    if ((round + 1) % (LAPS - 1) === 0) {
      // Before the lanes finish: all back to idle and a new shared start.
      await desk.waitFor((n) => window.__passes.length >= n, 10000, taps.length);
      await desk.evalAsync(() => __vl.load('./timing/state.js').then(({ desk: d }) => { d.engine.resetAll(); return true; }));
      await desk.evalAsync(() => __vl.load('./timing/lanes-view.js').then((v) => { v.refresh(); return true; }));
      await startLanes();
    }
  }
  await desk.waitFor((n) => window.__passes.length >= n && window.__stamps.length >= n, 10000, taps.length);
  const { passes, stamps } = await desk.eval(() => ({ passes: window.__passes, stamps: window.__stamps }));
  const truth1 = await probe();
  const deskOffset = await desk.evalAsync(() => __vl.load('./lan/host-clock.js').then((m) => m.hostClock.offset));

  const perLane = (list) => {
    const m = new Map();
    for (const x of list) m.set(x.lane, [...(m.get(x.lane) ?? []), x]);
    return m;
  };
  const passesBy = perLane(passes.map((p) => ({ lane: p.lane + 1, at: p.at })));
  const stampsBy = perLane(stamps);
  const phoneErr = [];
  const hostErr = [];
  let taken = 0;
  let offered = 0;
  // The phone's own part: its stamp against the tap on the host clock.
  const phoneOwn = [];
  const hostMinusWall = (truth0.hostMinusWall + truth1.hostMinusWall) / 2;
  for (const [lane, list] of perLane(taps)) {
    list.forEach((t, k) => {
      const pass = passesBy.get(lane)?.[k];
      if (!pass) return;
      (t.stamped ? phoneErr : hostErr).push(deskOrigin + pass.at - t.wall);
      if (t.at !== undefined) {
        offered++;
        if (stampsBy.get(lane)?.[k]?.at === t.at) taken++;
        phoneOwn.push(t.at - (t.wall + hostMinusWall));
      }
    });
  }
  const sorted = (xs) => [...xs].sort((a, b) => a - b);
  const show = (xs) => {
    const s = sorted(xs);
    return `p50 ${pct(s, 50).toFixed(3)} ms, p99 ${pct(s, 99).toFixed(3)} ms, max ${s.at(-1).toFixed(3)} ms (n ${s.length})`;
  };
  const p99 = (xs) => pct(sorted(xs), 99);
  console.log(`${PHONES} phones over a ${DELAY} ms link each way (${REORDER ? 'frames delayed each on its own' : 'frames in order'}), ` +
    `4 lanes running, ${taps.length} taps from ${WARMUP_S} s after the phones synchronised`);
  const abs99 = (xs) => p99(xs.map(Math.abs));
  console.log(`phone stamp: engine time of the pass − tap instant: ${show(phoneErr)}; |error| p99 ${abs99(phoneErr).toFixed(3)} ms — goal ≤ ${GOAL_P99_MS} ms`);
  console.log(`host stamp (a page without its own stamp, same link): ${show(hostErr)}; |error| p99 ${abs99(hostErr).toFixed(3)} ms`);
  console.log(`ratio |error| p99 phone / host ${(abs99(phoneErr) / abs99(hostErr)).toFixed(3)}`);
  console.log(`stamps the host took: ${taken} of ${offered}`);
  console.log(`of which the phones' stamps on the host clock: ${show(phoneOwn)}, |error| p99 ${p99(phoneOwn.map(Math.abs)).toFixed(3)} ms`);
  const allPhones = probes.filter(([, st]) => st !== null).map(([wall, st]) => /** @type {number} */ (st) - (wall + hostMinusWall));
  console.log(`every phone's stamp for one instant (${PHONES} phones, ${probes.length / PHONES} moments): ${show(allPhones)}, |error| p99 ${p99(allPhones.map(Math.abs)).toFixed(3)} ms` +
    ` (${probes.length - allPhones.length} without a stamp)`);
  console.log(`and the desk's host-clock offset (one for all, via the bridge): ${(deskOffset + hostMinusWall + deskOrigin).toFixed(3)} ms off` +
    ` (reference read beside the host: trips ${truth0.trip.toFixed(3)} / ${truth1.trip.toFixed(3)} ms, drift ${(truth1.hostMinusWall - truth0.hostMinusWall).toFixed(3)} ms over the run)`);
  console.log(`load average ${load0.map((x) => x.toFixed(1)).join(' ')} → ${loadavg().map((x) => x.toFixed(1)).join(' ')} (${cpus().length} cores)`);
} finally {
  for (const p of phones ?? []) {
    if (p.exitCode !== null || p.signalCode !== null) continue;
    const gone = new Promise((r) => p.once('exit', r));
    p.stdin?.write(JSON.stringify({ cmd: 'end' }) + '\n');
    const timer = setTimeout(() => p.kill('SIGKILL'), 3000);
    await gone;
    clearTimeout(timer);
  }
  await desk?.close();
  await link.remove();
}
