// The loop of a lane key on a mirroring desk: desk B mirrors desk A and
// controls lane 1; a key on B travels as a "press" to A's LAN service, into
// A's engine, back out with A's next state push and onto B's screen.
//
//   xvfb-run -a node bench/mirror-loop.mjs [--presses 310]
//
// Latency: measured inside B's page, from the key event to the moment B's
// lane 1 panel shows the new lap (or the start), so nothing of WebDriver is
// in it. Lane 1 runs up to 30 laps, then A resets it and the round starts
// again. CPU: utime + stime of each desk's whole process tree (UI process
// and web view processes) over a 10 s window while B mirrors a running lane.
import { realpathSync } from 'node:fs';
import { loadavg } from 'node:os';
import { Desk, freePort, deskProgram } from '../tests/e2e/lib/desk.mjs';
import { TICKS, sleep, pct, tree, cpuTicks } from './lib/proc.mjs';
import { WsClient } from '../tests/e2e/lib/ws-client.mjs';
import { compared, loadLine } from './lib/report.mjs';
import { normalStartEnv, modeLine } from './lib/desk-mode.mjs';

const arg = (name, fallback) => {
  const i = process.argv.indexOf(`--${name}`);
  return i >= 0 ? Number(process.argv[i + 1]) : fallback;
};
const PRESSES = arg('presses', 310);
const LAPS = 30;
const CPU_WINDOW_MS = 10000;
const GOAL_P99_MS = 15;
const load0 = loadavg();


/** The desk program itself among the driver's descendants (by its executable, not its arguments). */
const deskPid = (desk) => tree(desk.driver.pid).find((p) => {
  try {
    return realpathSync(`/proc/${p}/exe`) === realpathSync(deskProgram);
  } catch {
    return false;
  }
});

async function start(lanPort) {
  const desk = await Desk.start({ args: ['--lan-port', String(lanPort)], env: normalStartEnv() });
  await desk.waitFor(() => document.body.dataset.ready === '1', 15000);
  await desk.waitFor(() => __vl.load('./lan/terminals.js').then((m) => m.isConnected()), 10000);
  return desk;
}

const [portA, portB] = [await freePort(), await freePort()];
const A = await start(portA);
const B = await start(portB);
try {
  await A.evalAsync((n) => __vl.load('./timing/race-config.js').then((m) => m.applyLapCount(n)), LAPS);
  await B.evalAsync((port) => __vl.load('./interconnect/mirror.js')
    .then((m) => m.connect({ hostName: 'A', raceName: '', servicePort: port, address: '127.0.0.1' })), portA);
  await B.waitFor(() => document.getElementById('linkStateText').textContent === '断开', 10000);
  await A.waitFor(() => __vl.load('./lan/terminals.js').then((m) => m.viewerList().length === 1), 5000);
  const [viewer] = await A.invoke('lan_viewers');
  await A.invoke('lan_pc_control', { clientId: viewer.clientId, lanes: [1] });
  await B.waitFor(() => __vl.load('./timing/state.js').then((m) => m.desk.mirror?.handedLanes.includes(1)), 5000);

  /**
   * One round in B's page: presses lane 1's key until the lane has finished
   * or `count` presses were made; answers the time of each press.
   */
  const round = (count) => B.evalAsync(async (n) => {
    const panel = document.querySelectorAll('.lane')[0];
    const shown = () => (panel.classList.contains('is-running') || panel.classList.contains('is-finished') ? 1 : 0)
      + panel.querySelectorAll('.lap.filled').length;
    const out = [];
    while (out.length < n && !panel.classList.contains('is-finished')) {
      const before = shown();
      const seen = new Promise((resolve, reject) => {
        const obs = new MutationObserver(() => {
          if (shown() > before) {
            obs.disconnect();
            clearTimeout(timer);
            resolve(performance.now());
          }
        });
        obs.observe(panel, { subtree: true, childList: true, characterData: true, attributes: true, attributeFilter: ['class'] });
        const timer = setTimeout(() => { obs.disconnect(); reject(new Error('no lap shown within 5 s')); }, 5000);
      });
      const t0 = performance.now();
      document.dispatchEvent(new KeyboardEvent('keydown', { key: '1', code: 'Digit1', bubbles: true }));
      out.push((await seen) - t0);
      await new Promise((r) => setTimeout(r, 3 + Math.random() * 4)); // not in step with the 100 ms push
    }
    return out;
  }, count);

  const times = [];
  while (times.length < PRESSES) {
    times.push(...await round(PRESSES - times.length));
    await A.evalAsync(() => __vl.load('./timing/lane-ops.js').then((m) => m.resetLane(0, 'menu')));
    await B.waitFor(() => document.querySelectorAll('.lane')[0].querySelector('.lane-status').textContent === '待发车', 5000);
  }
  times.sort((a, b) => a - b);
  console.log(`lane key on the mirroring desk → lap shown on its screen (through the race host's engine and push), ${times.length} presses:`);
  console.log(`  p50 ${pct(times, 50).toFixed(2)} ms  p90 ${pct(times, 90).toFixed(2)} ms  p99 ${pct(times, 99).toFixed(2)} ms (goal ≤ ${GOAL_P99_MS} ms)  max ${times.at(-1).toFixed(2)} ms`);

  // Where the time goes: the race host's part alone, a plain PC-terminal
  // socket on lane 2 pressing and waiting for the state push with the lap
  // (the rest of the loop is the mirroring desk's web view and page).
  const probe = await WsClient.open(portA, '/ws?lane=1&viewer=1&name=probe');
  const welcome = await probe.next();
  await A.invoke('lan_pc_control', { clientId: welcome.clientId, lanes: [2] });
  const laneTwo = async (done) => {
    for (;;) {
      const m = await probe.next(5000);
      const lane = m.type === 'state' ? m.data.lanes.find((l) => l.index === 2) : null;
      if (lane && done(lane)) return lane;
    }
  };
  const host = [];
  while (host.length < 200) {
    let shown = -1;
    for (;;) {
      probe.messages.length = 0;
      const t = performance.now();
      probe.send({ type: 'press', lane: 2 });
      const lane = await laneTwo((l) => l.status !== 'idle' && (l.status === 'finished' || l.laps.length > shown));
      host.push(performance.now() - t);
      shown = lane.laps.length;
      if (lane.status === 'finished' || host.length >= 200) break;
      await sleep(3 + Math.random() * 4);
    }
    await A.evalAsync(() => __vl.load('./timing/lane-ops.js').then((m) => m.resetLane(1, 'menu')));
    await laneTwo((l) => l.status === 'idle');
  }
  host.sort((a, b) => a - b);
  console.log(`  of which the race host (press from a plain socket → state with the lap), ${host.length} presses: p50 ${pct(host, 50).toFixed(2)} ms  p99 ${pct(host, 99).toFixed(2)} ms`);
  probe.socket.destroy();
  console.log(`  ${compared({ label: 'mirrored press p99', value: pct(times, 99), floorLabel: "the race host's part alone (peer)", floor: pct(host, 99), samples: `${times.length} + ${host.length} presses`, goal: `p99 ≤ ${GOAL_P99_MS} ms`, met: pct(times, 99) <= GOAL_P99_MS })}`);

  /** CPU of both desks' process trees over the window, in % of one core. */
  async function cpu() {
    const [pa, pb] = [tree(deskPid(A)), tree(deskPid(B))];
    const [ca, cb] = [cpuTicks(pa), cpuTicks(pb)];
    const t0 = performance.now();
    await sleep(CPU_WINDOW_MS);
    const secs = (performance.now() - t0) / 1000;
    const share = (now, then) => ((((now - then) / TICKS) / secs) * 100).toFixed(1);
    return [share(cpuTicks(pa), ca), share(cpuTicks(pb), cb)];
  }
  // A running lane keeps both screens painting, as in a race.
  await B.evalAsync(() => document.dispatchEvent(new KeyboardEvent('keydown', { key: '1', code: 'Digit1', bubbles: true })));
  await B.waitFor(() => document.querySelectorAll('.lane')[0].classList.contains('is-running'), 5000);
  const [ma, mb] = await cpu();
  console.log(`CPU while mirroring a running lane: race host ${ma} %, mirroring desk ${mb} % of one core`);
  // For comparison: the same two desks each timing a running lane of their own.
  await B.evalAsync(() => __vl.load('./interconnect/mirror.js').then((m) => m.disconnect()));
  await B.evalAsync(() => __vl.load('./timing/lane-ops.js').then((m) => m.gate(3, 'key')));
  const [oa, ob] = await cpu();
  console.log(`CPU of the same desks unlinked, each with a running lane of its own: ${oa} %, ${ob} % of one core`);
  console.log(compared({ label: 'CPU of the mirroring desk', value: Number(mb), unit: '%', floorLabel: 'the same desk unlinked', floor: Number(ob), samples: `${CPU_WINDOW_MS / 1000} s windows`, goal: 'no goal set' }));
  console.log(`${modeLine()}; ${loadLine(load0)}`);
} finally {
  await B.close();
  await A.close();
}
