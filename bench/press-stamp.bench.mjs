// Timing accuracy of terminal presses (not a test): how far the engine's time
// of a pass lies from the instant the press was sent, with the page busy —
// four lanes running, 100 phones connected (each from its own 127.x address,
// as phones on a LAN: the service limits sessions per address) and the race state pushed to
// all of them. Beside it, from the same presses, the instant the page handled
// each press: what timing on handling would have given.
//   xvfb-run -a node bench/press-stamp.bench.mjs [--presses 400] [--phones 100]
// Instants are compared on the wall-based high-resolution clock of each side
// (time origin + monotonic time), so the figures include loopback transit.
// Goal: p99 ≤ 1 ms for host-stamped passes.
import { loadavg, cpus } from 'node:os';
import { Desk, freePort } from '../tests/e2e/lib/desk.mjs';
import { Key } from '../tests/e2e/lib/webdriver.mjs';
import { WsClient } from '../tests/e2e/lib/ws-client.mjs';
import { sleep, pct } from './lib/proc.mjs';

const arg = (name, fallback) => {
  const i = process.argv.indexOf(`--${name}`);
  return i >= 0 ? Number(process.argv[i + 1]) : fallback;
};
const PRESSES = arg('presses', 400);
const PHONES = arg('phones', 100);
const LAPS = 30;

const port = await freePort();
const desk = await Desk.start({ args: ['--lan-port', String(port)], minLapSeconds: 0 });
const load0 = loadavg();
const listeners = [];
const masters = [];
try {
  await desk.waitFor(() => document.body.dataset.ready === '1', 15000);
  await desk.waitFor(() => __vl.load('./lan/terminals.js').then((m) => m.isConnected()), 10000);
  await desk.evalAsync((n) => __vl.load('./timing/race-config.js').then((m) => m.applyLapCount(n)), LAPS);
  // Every pass the engine takes, and every press event as the page gets it.
  await desk.evalAsync(() => __vl.load('./timing/state.js').then(({ desk: d }) => {
    window.__passes = [];
    window.__handled = [];
    const press = d.engine.pressGate.bind(d.engine);
    d.engine.pressGate = (lane, at, kind) => {
      window.__passes.push({ lane, at });
      return press(lane, at, kind);
    };
    window.__vantlapShell.listen('lan://press', (p) => window.__handled.push({ lane: p.lane, at: d.now() }));
    return performance.timeOrigin;
  }));
  for (let lane = 1; lane <= 4; lane++) {
    const m = await WsClient.open(port, `/ws?lane=${lane}&name=master${lane}`, '127.0.0.1', `127.0.29.${lane}`);
    const welcome = await m.next();
    await desk.invoke('lan_set_master', { clientId: welcome.clientId, master: true });
    masters.push(m);
  }
  for (let i = 0; i < PHONES - masters.length; i++) {
    const c = await WsClient.open(port, `/ws?lane=${(i % 4) + 1}&name=phone${i}`, '127.0.0.1', `127.0.${30 + Math.floor(i / 250)}.${1 + (i % 250)}`);
    const feed = c.feed.bind(c);
    c.feed = (chunk) => {
      feed(chunk);
      c.messages.length = 0;
    };
    listeners.push(c);
  }
  const pageOrigin = await desk.eval(() => performance.timeOrigin);

  /** @type {{ lane: number, at: number }[]} */
  const sent = [];
  let laps = 0;
  await desk.keys(Key.Enter);
  await desk.waitFor(() => document.querySelectorAll('.lane.is-running').length === 4, 5000);
  while (sent.length < PRESSES) {
    for (let lane = 1; lane <= 4 && sent.length < PRESSES; lane++) {
      for (const m of masters) m.messages.length = 0;
      sent.push({ lane, at: performance.timeOrigin + performance.now() });
      masters[lane - 1].send({ type: 'press' });
      await sleep(15 + Math.random() * 30);
    }
    if (++laps === LAPS - 1) {
      // Before the lanes finish: all back to idle and a new shared start.
      await desk.waitFor((n) => window.__passes.length >= n, 5000, sent.length);
      await desk.evalAsync(() => __vl.load('./timing/state.js').then(({ desk: d }) => { d.engine.resetAll(); return true; }));
      await desk.evalAsync(() => __vl.load('./timing/lanes-view.js').then((v) => { v.refresh(); return true; }));
      await desk.keys(Key.Enter);
      await desk.waitFor(() => document.querySelectorAll('.lane.is-running').length === 4, 5000);
      laps = 0;
    }
  }
  await desk.waitFor((n) => window.__handled.length >= n, 10000, sent.length);
  await sleep(200);
  const { passes, handled } = await desk.eval(() => ({ passes: window.__passes, handled: window.__handled }));
  const perLane = (list) => {
    const m = new Map();
    for (const x of list) m.set(x.lane, [...(m.get(x.lane) ?? []), x]);
    return m;
  };
  const sentBy = perLane(sent);
  const handledBy = perLane(handled);
  // The shared start does not pass through pressGate: every recorded pass is a press's.
  const pressPasses = perLane(passes.map((p) => ({ lane: p.lane + 1, at: p.at })));
  const stampErr = [];
  const handledErr = [];
  for (const [lane, list] of sentBy) {
    const fromPresses = pressPasses.get(lane) ?? [];
    list.forEach((s, k) => {
      if (fromPresses[k]) stampErr.push(pageOrigin + fromPresses[k].at - s.at);
      if (handledBy.get(lane)?.[k]) handledErr.push(pageOrigin + handledBy.get(lane)[k].at - s.at);
    });
  }
  const show = (xs) => {
    const s = [...xs].sort((a, b) => a - b);
    return `p50 ${pct(s, 50).toFixed(3)} ms, p99 ${pct(s, 99).toFixed(3)} ms, max ${s.at(-1).toFixed(3)} ms (n ${s.length})`;
  };
  console.log(`${PHONES} phones, 4 lanes running, ${sent.length} presses`);
  console.log(`engine time of the pass − send instant (host stamp): ${show(stampErr)} — goal p99 ≤ 1 ms`);
  console.log(`page handling instant − send instant (timing on handling): ${show(handledErr)}`);
  console.log(`load average ${load0.map((x) => x.toFixed(1)).join(' ')} → ${loadavg().map((x) => x.toFixed(1)).join(' ')} (${cpus().length} cores)`);
} finally {
  for (const c of [...masters, ...listeners]) c.close?.();
  await desk.stop();
}
