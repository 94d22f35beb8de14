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
import { Desk, freePort } from '../tests/e2e/lib/desk.mjs';
import { TICKS, sleep, pct, tree, cpuTicks } from './lib/proc.mjs';
import { WsClient } from '../tests/e2e/lib/ws-client.mjs';
import { chromiumPath, launchBrowser } from '../tests/e2e/lib/phone.mjs';

const arg = (name, fallback) => {
  const i = process.argv.indexOf(`--${name}`);
  return i >= 0 ? Number(process.argv[i + 1]) : fallback;
};
const CROWD = arg('crowd', 200);
const WINDOW_MS = arg('seconds', 10) * 1000;


async function deskCpu(pids, ms) {
  const before = cpuTicks(pids);
  const t0 = performance.now();
  await sleep(ms);
  return ((cpuTicks(pids) - before) / TICKS / ((performance.now() - t0) / 1000)) * 100;
}

/**
 * Spectators that only listen; each keeps the delay of every state it read.
 * They come from several loopback addresses, as a crowd comes from many
 * phones (the service caps the connections of one address).
 */
async function spectators(port, n) {
  const list = [];
  for (let i = 0; i < n; i++) {
    const c = await WsClient.open(port, '/live/ws', '127.0.0.1', `127.0.1.${1 + Math.floor(i / 50)}`);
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
const desk = await Desk.start({ args: ['--lan-port', String(lanPort)] });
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
  console.log(`  no spectator ${base.toFixed(1)} %   ${CROWD} spectators ${loaded.toFixed(1)} %   (+${(loaded - base).toFixed(1)} %, goal ≤ +10 % per 200)`);
  console.log(`state push → spectator socket, ${delays.length} receipts (${pushes} pushes × ${CROWD}):`);
  console.log(`  p50 ${pct(delays, 50)} ms  p90 ${pct(delays, 90)} ms  p99 ${pct(delays, 99)} ms (goal ≤ 50 ms)  max ${delays.at(-1)} ms`);
  for (const c of crowd) c.close?.();

  if (chromiumPath()) {
    browser = await launchBrowser();
    const context = await browser.newContext({ viewport: { width: 1920, height: 1080 } });
    const page = await context.newPage();
    // Times every animation-frame callback of the page (its paint).
    await page.addInitScript(() => {
      const raf = window.requestAnimationFrame.bind(window);
      /** @type {number[]} */
      const took = [];
      Object.defineProperty(window, '__frameWork', { value: took });
      window.requestAnimationFrame = (fn) => raf((t) => {
        const t0 = performance.now();
        fn(t);
        took.push(performance.now() - t0);
      });
    });
    await page.goto(`http://127.0.0.1:${lanPort}/live`);
    await page.waitForFunction(() => document.getElementById('connText').textContent === '实时', null, { timeout: 10000 });
    // Four running lanes with laps, and a ranking of 50 pilots.
    await desk.evalAsync(() => __vl.load('./timing/lane-ops.js').then((m) => { m.gate(1, 'button'); m.gate(3, 'button'); for (const i of [0, 1, 2, 3]) m.gate(i, 'button'); return true; }));
    const rows = Array.from({ length: 50 }, (_, i) => ({ rank: i + 1, pilot: `飞手${i + 1}`, team: '蓝天队', totalMs: 60000 + i * 731, bestLapMs: 19000 + i, lapCount: 3 }));
    const standings = JSON.stringify({ board: null, ranking: { title: '春季公开赛 · 公开组', rows } });
    await desk.invoke('lan_live_standings', { payload: standings });
    await page.evaluate(() => { window.__frameWork.length = 0; });
    await sleep(WINDOW_MS);
    const work = (await page.evaluate(() => window.__frameWork.slice())).sort((a, b) => a - b);
    console.log(`live page frame work (Chromium, 1920×1080, 4 running lanes), ${work.length} frames in ${WINDOW_MS / 1000} s:`);
    console.log(`  p50 ${pct(work, 50).toFixed(3)} ms  p99 ${pct(work, 99).toFixed(3)} ms (goal ≤ 2 ms of a 16.7 ms frame)  max ${work.at(-1).toFixed(3)} ms`);
    console.log(`standings message with 50 ranking rows: ${standings.length + 30} bytes, sent on change only`);
  }
} finally {
  await browser?.close();
  await desk.close();
}
