// The whole loop of a phone press through the real desk, and the desk's CPU
// while it pushes the race state to many phones.
//
//   xvfb-run -a node bench/phone-loop.mjs [--presses 600] [--phones 100] [--crowd 480] [--lanes 4]
//
// Latency: N phones hold real WebSocket sessions (plus one real terminal page
// in headless Chromium); the master phone sends "press" and waits for the
// next state message on its own socket whose lane shows the new lap. That
// covers the host's relay to the UI ("lan://press"), the engine, the push
// right after the accepted gate, the bridge back to the host and the fan-out.
// The other lanes (up to --lanes) run meanwhile, started at the desk, as in a
// heat. The floor beside it: one bridge round trip of the push command.
// CPU: utime + stime of the desk's whole process tree (UI process and web
// view processes) over a window, with N and then M phones connected.
import { readFileSync } from 'node:fs';
import { loadavg } from 'node:os';
import { Desk, freePort } from '../tests/e2e/lib/desk.mjs';
import { TICKS, sleep, pct, tree, cpuTicks } from './lib/proc.mjs';
import { WsClient } from '../tests/e2e/lib/ws-client.mjs';
import { chromiumPath, launchBrowser, openPhone } from '../tests/e2e/lib/phone.mjs';
import { compared, loadLine } from './lib/report.mjs';
import { normalStartEnv, modeLine } from './lib/desk-mode.mjs';

const arg = (name, fallback) => {
  const i = process.argv.indexOf(`--${name}`);
  return i >= 0 ? Number(process.argv[i + 1]) : fallback;
};
const PRESSES = arg('presses', 600);
const PHONES = arg('phones', 100);
// The service keeps the last of its 512 session places for role holders and
// returning judges: about 490 phones without a role get in (500 are refused).
const CROWD = arg('crowd', 480);
const LANES = arg('lanes', 4);
const CPU_WINDOW_MS = 10000;
const GOAL_P50_MS = 5;
const GOAL_P99_MS = 20;
const load0 = loadavg();
const LAPS = 30; // the most laps a lane takes; the master resets after each round



/** Phones that only listen: frames are counted, never kept. */
async function crowd(port, n, lane = 3) {
  const list = [];
  for (let i = 0; i < n; i++) {
    // One phone per source address, as on a real LAN (the desk allows each
    // address only a few sessions without a role).
    const c = await WsClient.open(port, `/ws?lane=${lane}&name=bench${i}`, '127.0.0.1', `127.0.${20 + Math.floor(i / 250)}.${1 + (i % 250)}`);
    c.received = 0;
    const feed = c.feed.bind(c);
    c.feed = (chunk) => {
      feed(chunk);
      c.received += c.messages.length;
      c.messages.length = 0;
    };
    list.push(c);
  }
  return list;
}

async function deskCpu(deskPids, seconds) {
  const before = cpuTicks(deskPids);
  const t0 = performance.now();
  await sleep(seconds);
  const used = (cpuTicks(deskPids) - before) / TICKS;
  return (used / ((performance.now() - t0) / 1000)) * 100;
}

const lanPort = await freePort();
const desk = await Desk.start({ args: ['--lan-port', String(lanPort)], env: normalStartEnv() });
let browser;
try {
  await desk.waitFor(() => document.body.dataset.ready === '1', 15000);
  await desk.waitFor(() => __vl.load('./lan/terminals.js').then((m) => m.isConnected()), 10000);
  await desk.evalAsync((n) => __vl.load('./timing/race-config.js').then((m) => m.applyLapCount(n)), LAPS);
  const deskPid = tree(desk.driver.pid).find((p) => p !== desk.driver.pid && readFileSync(`/proc/${p}/cmdline`, 'utf8').includes('vantlap'));
  const deskPids = tree(deskPid);

  if (chromiumPath()) {
    browser = await launchBrowser();
    await openPhone(browser, `http://127.0.0.1:${lanPort}/t/1`, { name: 'chromium' });
  }
  const master = await WsClient.open(lanPort, '/ws?lane=1&name=master');
  const welcome = await master.next();
  await desk.invoke('lan_set_master', { clientId: welcome.clientId, master: true });

  /** The next state of lane 1 for which `done(lane)` holds. */
  async function until(done) {
    for (;;) {
      const m = await master.next(5000);
      if (m.type !== 'state') continue;
      const lane = m.data.lanes.find((l) => l.index === 1);
      if (lane && done(lane)) return lane;
    }
  }
  await until((l) => l.status === 'idle');
  // A running lane keeps the desk's clock painting, as in a race.
  master.send({ type: 'press' });
  await until((l) => l.status === 'running');
  const cpuBase = await deskCpu(tree(deskPid), CPU_WINDOW_MS);
  master.send({ type: 'reset' });
  await until((l) => l.status === 'idle');
  const others = await crowd(lanPort, PHONES - 1);
  // The other lanes race meanwhile (no pass reaches them, so they never finish).
  await desk.evalAsync((n) => __vl.load('./timing/lane-ops.js').then((m) => { for (let i = 1; i < n; i++) m.gate(i, 'button'); return true; }), LANES);
  const times = [];
  let laps = 0;
  let running = false;
  while (times.length < PRESSES) {
    master.messages.length = 0;
    const t0 = performance.now();
    master.send({ type: 'press', clientMs: t0 });
    const want = running ? laps + 1 : 0;
    const lane = await until((l) => (running ? l.laps.length === want : l.status === 'running'));
    times.push(performance.now() - t0);
    running = lane.status === 'running';
    laps = lane.laps.length;
    if (!running) {
      master.send({ type: 'reset' });
      await until((l) => l.status === 'idle');
      laps = 0;
    }
    await sleep(3 + Math.random() * 4); // not in step with the 100 ms push
  }
  times.sort((a, b) => a - b);
  console.log(`press → state with the new lap, ${PHONES} phones (1 in Chromium), ${LANES} lanes running, ${times.length} presses:`);
  console.log(`  p50 ${pct(times, 50).toFixed(2)} ms (goal ≤ ${GOAL_P50_MS} ms)  p90 ${pct(times, 90).toFixed(2)} ms  p99 ${pct(times, 99).toFixed(2)} ms (goal ≤ ${GOAL_P99_MS} ms)  max ${times.at(-1).toFixed(2)} ms`);

  // Where the time goes: the page's own work for one accepted phone gate
  // (engine, state push call, lane redraw, race flow), and one bridge round
  // trip of the push command; the rest of the loop is the host's relay into
  // the page and the fan-out back out.
  const breakdown = await desk.evalAsync(async () => {
    const ops = await __vl.load('./timing/lane-ops.js');
    const rounds = 10;
    let gates = 0;
    const t0 = performance.now();
    for (let r = 0; r < rounds; r++) {
      for (let k = 0; k <= 30; k++) {
        ops.laneTerminalRequest(4, 'gate', 'phone');
        gates++;
      }
      ops.laneTerminalRequest(4, 'reset', 'phone');
    }
    const gateMs = (performance.now() - t0) / gates;
    const payload = JSON.stringify({ probe: true });
    const trips = [];
    for (let i = 0; i < 200; i++) {
      const s = performance.now();
      await window.__vantlapShell.call('command', 'lan_broadcast', { payload });
      trips.push(performance.now() - s);
    }
    trips.sort((a, b) => a - b);
    return { gateMs, bridgeP50: trips[100], bridgeP99: trips[198] };
  });
  console.log(`  page work per accepted phone gate (engine, push call, redraw, race flow): ${breakdown.gateMs.toFixed(2)} ms`);
  console.log(`  bridge round trip of the push command: p50 ${breakdown.bridgeP50.toFixed(2)} ms, p99 ${breakdown.bridgeP99.toFixed(2)} ms`);
  const met = pct(times, 50) <= GOAL_P50_MS && pct(times, 99) <= GOAL_P99_MS;
  console.log(`  ${compared({ label: 'press → state p99', value: pct(times, 99), floorLabel: 'one bridge round trip (floor)', floor: breakdown.bridgeP99, samples: `${times.length} presses, 200 round trips`, goal: `p50 ≤ ${GOAL_P50_MS} ms, p99 ≤ ${GOAL_P99_MS} ms`, met })}`);
  if (!running) {
    master.send({ type: 'press' });
    await until((l) => l.status === 'running');
  }
  console.log(`desk CPU, lane running, no phones but the master (and Chromium): ${cpuBase.toFixed(1)} % of one core`);
  const deliveredBefore = others.reduce((s, c) => s + c.received, 0);
  const cpu100 = await deskCpu(tree(deskPid), CPU_WINDOW_MS);
  const delivered = others.reduce((s, c) => s + c.received, 0) - deliveredBefore;
  console.log(`desk CPU while pushing to ${PHONES} phones: ${cpu100.toFixed(1)} % of one core (${(delivered / others.length / (CPU_WINDOW_MS / 1000)).toFixed(1)} states/s per phone)`);
  const more = await crowd(lanPort, CROWD - PHONES);
  await sleep(500);
  const cpu500 = await deskCpu(tree(deskPid), CPU_WINDOW_MS);
  console.log(`desk CPU while pushing to ${CROWD} phones: ${cpu500.toFixed(1)} % of one core`);
  console.log(compared({ label: `desk CPU at ${CROWD} phones`, value: cpu500, unit: '%', floorLabel: 'the master alone, one lane (peer)', floor: cpuBase, samples: `${CPU_WINDOW_MS / 1000} s windows`, goal: 'no goal set' }));
  console.log(`${modeLine()}; ${loadLine(load0)}`);
  for (const c of [...others, ...more, master]) c.socket.destroy();
} finally {
  await browser?.close();
  await desk.close();
}
