// The crowd's live results page on the real desk: what a crowd of spectators
// costs the desk, how late the state reaches them, and what the page's own
// painting costs per frame.
//
//   xvfb-run -a node bench/live-page.mjs [--crowd 200] [--seconds 10]
//
// CPU: utime + stime of the desk's whole process tree (UI process and web
// view processes) over a window while two lanes run, with no spectator and
// then with the crowd connected to /live/ws. Latency: the state's `serverNow`
// (the desk's wall clock when it built the push) against the wall clock when
// a spectator socket read it, same machine, every push of the window. Paint:
// the page's animation-frame work in headless Chromium with four running
// lanes and a full ranking, timed around each frame callback.
import { readFileSync } from 'node:fs';
import { loadavg } from 'node:os';
import { Desk, freePort } from '../tests/e2e/lib/desk.mjs';
import { TICKS, sleep, pct, tree, cpuTicks } from './lib/proc.mjs';
import { WsClient } from '../tests/e2e/lib/ws-client.mjs';
import { chromiumPath, launchBrowser } from '../tests/e2e/lib/phone.mjs';
import { TRACE_CATEGORIES, frameFigures } from './lib/frame-trace.mjs';
import { compared, loadLine } from './lib/report.mjs';
import { normalStartEnv, modeLine } from './lib/desk-mode.mjs';

const arg = (name, fallback) => {
  const i = process.argv.indexOf(`--${name}`);
  return i >= 0 ? Number(process.argv[i + 1]) : fallback;
};
const CROWD = arg('crowd', 200);
const WINDOW_MS = arg('seconds', 10) * 1000;
const PAINT_MS = arg('paint-seconds', 3) * 1000;
const ROUNDS = arg('rounds', 4);
const GOAL_SCRIPT_MS = 2;
const GOAL_RATIO = 1.2;
const load0 = loadavg();


async function deskCpu(pids, ms) {
  const before = cpuTicks(pids);
  const t0 = performance.now();
  await sleep(ms);
  return ((cpuTicks(pids) - before) / TICKS / ((performance.now() - t0) / 1000)) * 100;
}

/**
 * Spectators that only listen; each keeps the delay of every state it read.
 * They come from several loopback addresses, as a crowd comes from many
 * phones (the service admits few sessions without a role per address).
 */
const PER_ADDRESS = 8;
async function spectators(port, n) {
  const list = [];
  for (let i = 0; i < n; i++) {
    const c = await WsClient.open(port, '/live/ws', '127.0.0.1', `127.0.1.${1 + Math.floor(i / PER_ADDRESS)}`);
    c.delays = [];
    const feed = c.feed.bind(c);
    c.feed = (chunk) => {
      feed(chunk);
      const now = Date.now();
      for (const text of c.messages) {
        const m = JSON.parse(text);
        if (m.type === 'state') c.delays.push(now - m.data.serverNow);
      }
      c.messages.length = 0;
    };
    list.push(c);
  }
  return list;
}

const lanPort = await freePort();
const desk = await Desk.start({ args: ['--lan-port', String(lanPort)], env: normalStartEnv() });
let browser;
try {
  await desk.waitFor(() => document.body.dataset.ready === '1', 15000);
  await desk.waitFor(() => __vl.load('./lan/terminals.js').then((m) => m.isConnected()), 10000);
  const deskPid = tree(desk.driver.pid).find((p) => p !== desk.driver.pid && readFileSync(`/proc/${p}/cmdline`, 'utf8').includes('vantlap'));
  await desk.evalAsync(() => __vl.load('./timing/lane-ops.js').then((m) => { m.gate(0, 'button'); m.gate(2, 'button'); return true; }));

  const base = await deskCpu(tree(deskPid), WINDOW_MS);
  const crowd = await spectators(lanPort, CROWD);
  await sleep(500);
  for (const c of crowd) c.delays.length = 0;
  const loaded = await deskCpu(tree(deskPid), WINDOW_MS);
  const delays = crowd.flatMap((c) => c.delays).sort((a, b) => a - b);
  const pushes = crowd[0].delays.length;
  console.log(`desk CPU (whole process tree), two lanes running, ${WINDOW_MS / 1000} s windows:`);
  console.log(`  ${CROWD} spectators ${loaded.toFixed(1)} % vs the peer with no spectator ${base.toFixed(1)} % = ${(loaded / base).toFixed(2)}×, +${(loaded - base).toFixed(1)} % — goal ≤ +10 % per 200: ${(loaded - base) * (200 / CROWD) <= 10 ? 'met' : 'MISSED'}`);
  console.log(`state push → spectator socket, ${delays.length} receipts (${pushes} pushes × ${CROWD}):`);
  console.log(`  p50 ${pct(delays, 50)} ms  p90 ${pct(delays, 90)} ms  p99 ${pct(delays, 99)} ms  max ${delays.at(-1)} ms (n=${delays.length}; wall clocks in whole ms, no floor) — goal p99 ≤ 50 ms: ${pct(delays, 99) <= 50 ? 'met' : 'MISSED'}`);
  for (const c of crowd) c.close?.();

  if (chromiumPath()) {
    browser = await launchBrowser();
    const context = await browser.newContext({ viewport: { width: 1920, height: 1080 } });
    // Four running lanes with laps, and a ranking of 50 pilots (the page shows its top).
    await desk.evalAsync(() => __vl.load('./timing/lane-ops.js').then((m) => { m.gate(1, 'button'); m.gate(3, 'button'); for (const i of [0, 1, 2, 3]) m.gate(i, 'button'); return true; }));
    const rows = Array.from({ length: 50 }, (_, i) => ({ rank: i + 1, pilot: `飞手${i + 1}`, team: '蓝天队', totalMs: 60000 + i * 731, bestLapMs: 19000 + i, lapCount: 3 }));
    const standings = JSON.stringify({ board: null, ranking: { title: '春季公开赛 · 公开组', rows } });
    await desk.invoke('lan_live_standings', { payload: standings });
    const liveUrl = `http://127.0.0.1:${lanPort}/live`;
    const shown = async (page) => {
      await page.waitForFunction(() => document.getElementById('connText').textContent === '实时'
        && document.querySelector('#rankingRows li:not(.empty)') && document.querySelectorAll('.lane[data-status="running"]').length === 4, null, { timeout: 10000 });
    };
    // The floor: the same page as painted, static (its script removed), with
    // only the four lane clocks ticking — the least these pixels need.
    const probe = await context.newPage();
    await probe.goto(liveUrl);
    await shown(probe);
    const staticCopy = await probe.evaluate(() => {
      const d = /** @type {HTMLElement} */ (document.documentElement.cloneNode(true));
      for (const s of d.querySelectorAll('script')) s.remove();
      return `<!doctype html>${d.outerHTML}`;
    });
    await probe.close();
    const ticking = `<script>(() => {
      const pad = (n, w) => String(n).padStart(w, '0');
      const split = (t) => [Math.floor(t / 60000) + ':' + pad(Math.floor((t % 60000) / 1000), 2), '.' + pad(t % 1000, 3)];
      const lanes = [...document.querySelectorAll('.lane')].map((c) => [c.querySelector('.c-head'), c.querySelector('.c-ms'), c.querySelector('.facts b')]);
      const shown = new Map();
      const set = (n, v) => { if (n && shown.get(n) !== v) { shown.set(n, v); n.textContent = v; } };
      const t0 = performance.now();
      const loop = (now) => {
        lanes.forEach(([head, ms, lap], i) => {
          const [h, m] = split(Math.floor(now - t0 + 20000 * i));
          set(head, h); set(ms, m); set(lap, h + m);
        });
        requestAnimationFrame(loop);
      };
      requestAnimationFrame(loop);
    })();</script>`;
    const floorUrl = `http://127.0.0.1:${lanPort}/live-static-copy`;
    await context.route(floorUrl, (route) => route.fulfill({ contentType: 'text/html; charset=utf-8', body: staticCopy.replace('</body>', `${ticking}</body>`) }));

    /** One traced window of a freshly opened page. */
    const traced = async (url, ready) => {
      const page = await context.newPage();
      await page.goto(url);
      await ready(page);
      await sleep(1000); // first frames and the JIT out of the way
      await browser.startTracing(page, { categories: TRACE_CATEGORIES });
      await sleep(PAINT_MS);
      const figures = frameFigures(await browser.stopTracing());
      await page.close();
      return figures;
    };
    const real = [];
    const floor = [];
    for (let r = 0; r < ROUNDS; r++) {
      real.push(await traced(liveUrl, shown));
      floor.push(await traced(floorUrl, (page) => page.waitForFunction(() => document.querySelectorAll('.lane').length === 4)));
    }
    const sum = (list) => {
      const frames = list.flatMap((f) => f.frames).sort((a, b) => a - b);
      const scripts = list.flatMap((f) => f.scripts).sort((a, b) => a - b);
      const total = (k) => list.reduce((s, f) => s + f[k], 0);
      const parts = Object.fromEntries(Object.keys(list[0].parts).map((k) => [k, list.reduce((s, f) => s + f.parts[k], 0) / frames.length]));
      return { frames, scripts, parts, raster: total('rasterMs') / frames.length, busy: total('busyMs') / frames.length, fps: frames.length / (total('spanMs') / 1000) };
    };
    const a = sum(real);
    const b = sum(floor);
    const line = (name, f) => `  ${name}: ${f.frames.length} frames (${f.fps.toFixed(0)}/s), main-thread frame p50 ${pct(f.frames, 50).toFixed(3)} ms  p99 ${pct(f.frames, 99).toFixed(3)} ms  max ${f.frames.at(-1).toFixed(3)} ms;`
      + ` per frame: script ${f.parts.script.toFixed(3)}, style ${f.parts.style.toFixed(3)}, layout ${f.parts.layout.toFixed(3)}, paint ${f.parts.paint.toFixed(3)}, commit ${f.parts.commit.toFixed(3)}, raster ${f.raster.toFixed(3)} ms; every thread of the browser ${f.busy.toFixed(3)} ms`;
    console.log(`live page, whole frames from Chromium's trace (1920×1080, 4 running lanes, 50 ranking rows), ${ROUNDS} rounds of ${PAINT_MS / 1000} s, alternating with the floor:`);
    console.log(line('/live', a));
    console.log(line('floor (the same page static, only the four clocks ticking)', b));
    const p99 = pct(a.frames, 99);
    const floorP99 = pct(b.frames, 99);
    const n = `${a.frames.length} + ${b.frames.length} frames`;
    console.log(`  ${compared({ label: 'main-thread frame p99', value: p99, floorLabel: 'floor', floor: floorP99, samples: n, goal: `≤ ${GOAL_RATIO}× the floor and inside a 16.7 ms frame`, met: p99 <= GOAL_RATIO * floorP99 && p99 <= 16.7 })}`);
    const sp99 = pct(a.scripts, 99);
    console.log(`  ${compared({ label: 'animation-frame script p99', value: sp99, floorLabel: 'floor', floor: pct(b.scripts, 99), samples: n, goal: `p99 ≤ ${GOAL_SCRIPT_MS} ms of a 16.7 ms frame`, met: sp99 <= GOAL_SCRIPT_MS })}`);
    console.log(`  ${compared({ label: 'every thread per frame', value: a.busy, floorLabel: 'floor', floor: b.busy, samples: `${a.frames.length} + ${b.frames.length} frames`, goal: `≤ ${GOAL_RATIO}× the floor`, met: a.busy <= GOAL_RATIO * b.busy })}`);
    console.log(`standings message with 50 ranking rows: ${standings.length + 30} bytes, sent on change only`);
  }
  console.log(`${modeLine()}; ${loadLine(load0)}`);
} finally {
  await browser?.close();
  await desk.close();
}
