// Timing screen figures on the real desk window (not a test):
//  - cost of one display frame's clock refresh with 4 running lanes,
//  - cost of a full refresh (all lanes, race state, menus),
//  - how much earlier than its handler a key press is stamped when the page is busy.
// Run: xvfb-run -a node bench/timing-frame.bench.mjs   (after building the desk)
// The page's clock ticks in whole milliseconds, so single calls are timed in
// batches (100 frame refreshes, 20 full refreshes) and each batch gives one per-call figure.
// The desk is driven through WebDriver, which on its own would keep
// accelerated compositing on; the bench asks for the mode a normal start
// picks on this machine (without a GPU render node: no compositing).
// Extra environment for the desk as JSON in VANTLAP_BENCH_ENV.
import { loadavg } from 'node:os';
import { startTimingDesk, sleep, resetAllKeys } from '../tests/e2e/lib/timing-helpers.mjs';
import { Key } from '../tests/e2e/lib/webdriver.mjs';
import { compared, loadLine } from './lib/report.mjs';
import { hasGpu } from './lib/desk-mode.mjs';
const load0 = loadavg();

const stats = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  const q = (p) => s[Math.min(s.length - 1, Math.floor(p * s.length))];
  return { n: s.length, mean: +(s.reduce((a, b) => a + b, 0) / s.length).toFixed(4), p50: +q(0.5).toFixed(4), p99: +q(0.99).toFixed(4), max: +s[s.length - 1].toFixed(4) };
};

const mode = hasGpu ? 'default' : 'never';
/** "全部重置" as the operator does it (Backspace, the question answered yes), until every lane is idle. */
async function resetAll() {
  await resetAllKeys(desk);
  await desk.waitFor(() => __vl.load('./timing/state.js').then((m) => !m.desk.engine.hasStarted()), 5000);
}
const desk = await startTimingDesk({ env: { VANTLAP_HWACCEL: mode, ...JSON.parse(process.env.VANTLAP_BENCH_ENV || '{}') } });
try {
  await desk.keys(Key.Enter);
  await sleep(200);

  // Back-to-back calls: every call writes new clock texts (the "now" moves on).
  const tight = await desk.evalAsync(() => __vl.load('./timing/lanes-view.js').then((m) => {
    /** Per-call ms of `batches` batches of `size` calls each. */
    const batched = (fn, batches, size) => {
      const out = [];
      for (let b = 0; b < batches; b++) {
        const t0 = performance.now();
        for (let i = 0; i < size; i++) fn();
        out.push((performance.now() - t0) / size);
      }
      return out;
    };
    return { frameMs: batched(() => m.frame(), 300, 100), fullMs: batched(() => m.refresh(), 100, 20) };
  }));

  // The same refresh inside real display frames for 3 s (layout and paint are
  // the browser's, not counted): the per-call cost is the 3 s total over the
  // calls; the frame intervals show what the screen keeps up with.
  const inFrames = await desk.evalAsync(() => __vl.load('./timing/lanes-view.js').then((m) => new Promise((done) => {
    const costs = [];
    const gaps = [];
    let last = 0;
    const end = performance.now() + 3000;
    const tick = (ts) => {
      if (last) gaps.push(ts - last);
      last = ts;
      const t0 = performance.now();
      m.frame();
      costs.push(performance.now() - t0);
      if (performance.now() < end) requestAnimationFrame(tick);
      else done({ costs, gaps });
    };
    requestAnimationFrame(tick);
  })));

  await resetAll();

  // Key press → engine time stamp under load: the page is kept busy 40 ms out of
  // every 50 ms; the handler runs late, the stamp is the key event's own time.
  await desk.eval(() => {
    window.__benchHandled = [];
    window.addEventListener('keydown', (e) => window.__benchHandled.push({ key: e.key, stamp: e.timeStamp, handled: performance.now() }), true);
    window.__benchLoad = setInterval(() => { const until = performance.now() + 40; while (performance.now() < until); }, 50);
    return true;
  });
  const offsets = [];
  const stampVsHandler = [];
  for (let round = 0; round < 15; round++) {
    for (const k of ['1', '2', '3', '4']) await desk.keys(k);
    await sleep(120);
    const r = await desk.evalAsync(() => __vl.load('./timing/state.js').then((m) => {
      const now = performance.now();
      const handled = window.__benchHandled.splice(0).filter((h) => ['1', '2', '3', '4'].includes(h.key));
      return handled.map((h) => {
        const snap = m.desk.engine.snapshot(Number(h.key) - 1, now);
        return { engineAt: now - snap.totalMs, stamp: h.stamp, handled: h.handled, status: snap.status };
      });
    }));
    for (const x of r) {
      offsets.push(x.handled - x.engineAt);
      stampVsHandler.push(Math.abs(x.engineAt - x.stamp));
    }
    await resetAll();
  }
  await desk.eval(() => { clearInterval(window.__benchLoad); return true; });

  const perCallInFrames = inFrames.costs.reduce((a, b) => a + b, 0) / inFrames.costs.length;
  const gaps = stats(inFrames.gaps);
  const fr = stats(tight.frameMs);
  const stampGap = stats(stampVsHandler);
  console.log(`compositing: ${mode === 'never' ? 'off (no GPU render node, as a normal start)' : 'default (GPU present)'}`);
  console.log(`frame refresh, 4 running lanes: p50 ${fr.p50} ms, p99 ${fr.p99} ms per call — goal p99 ≤ 1 ms`);
  console.log(`  inside display frames: ${perCallInFrames.toFixed(4)} ms per call (mean of ${inFrames.costs.length})`);
  console.log(`display frame interval: p50 ${gaps.p50} ms, p99 ${gaps.p99} ms — goal p99 ≤ 33.3 ms (30 fps)`);
  console.log(`key stamp vs engine time: p99 ${stampGap.p99} ms — goal ≤ 1 ms under a busy page`);
  const full = stats(tight.fullMs);
  const late = stats(offsets);
  console.log(compared({ label: 'frame refresh p99', value: fr.p99, floorLabel: 'the full refresh (peer)', floor: full.p99, samples: `${fr.n} + ${full.n} batches`, goal: 'p99 ≤ 1 ms', met: fr.p99 <= 1 }));
  console.log(compared({ label: 'display frame interval p99', value: gaps.p99, floorLabel: "the display's own 60 Hz", floor: 1000 / 60, samples: gaps.n, goal: 'p99 ≤ 33.3 ms', met: gaps.p99 <= 33.3 }));
  console.log(compared({ label: 'key stamp error p99', value: stampGap.p99, floorLabel: 'the handler running late (what the stamp saves)', floor: late.p99, samples: stampGap.n, goal: 'p99 ≤ 1 ms', met: stampGap.p99 <= 1 }));
  console.log(loadLine(load0));
  console.log(JSON.stringify({
    frameRefresh4RunningMs_tight: fr,
    fullRefreshMs_tight: stats(tight.fullMs),
    frameRefresh4RunningMsPerCall_inDisplayFrames: +perCallInFrames.toFixed(4),
    displayFrameIntervalMs: stats(inFrames.gaps),
    keyHandlerLateByMs_underLoad: stats(offsets),
    engineTimeMinusEventStampMs: stats(stampVsHandler),
  }, null, 2));
} finally {
  await desk.stop();
}
