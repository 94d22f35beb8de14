// Whole frames of a page in headless Chromium, from its own DevTools trace:
// for every frame the renderer's main-thread task that ran it (animation
// frame callbacks, style, layout, pre-paint, paint, commit), what each part
// took, the raster work of the frame, and every thread's busy time.

export const TRACE_CATEGORIES = [
  'devtools.timeline', 'disabled-by-default-devtools.timeline', 'disabled-by-default-devtools.timeline.frame', 'toplevel',
];

/** The parts of a frame's main-thread task, by trace event name. */
const PARTS = {
  script: ['FireAnimationFrame'],
  style: ['UpdateLayoutTree'],
  layout: ['Layout'],
  paint: ['PrePaint', 'Paint', 'Layerize', 'UpdateLayer'],
  commit: ['Commit'],
};
const TOP = new Set(['RunTask', 'ThreadPool_RunTask']);

/** Total length of the union of [start, end) intervals (µs). */
function union(intervals) {
  intervals.sort((a, b) => a[0] - b[0]);
  let total = 0;
  let end = -Infinity;
  for (const [s, e] of intervals) {
    if (e <= end) continue;
    total += e - Math.max(s, end);
    end = e;
  }
  return total;
}

/**
 * @param {Buffer | string} buffer the trace Playwright's stopTracing() answered
 * @returns {{ frames: number[], scripts: number[], parts: Record<string, number>, rasterMs: number, busyMs: number, spanMs: number }}
 *   frames: each frame's main-thread task (ms); scripts: the animation-frame
 *   callbacks in each of them (ms); parts, rasterMs: totals (ms);
 *   busyMs: all threads of all processes, busy (ms); spanMs: the traced span.
 */
export function frameFigures(buffer) {
  const all = JSON.parse(buffer.toString()).traceEvents;
  const events = all.filter((e) => e.ph === 'X');
  const names = new Map();
  for (const e of all) {
    if (e.ph === 'M' && e.name === 'thread_name') names.set(`${e.pid}:${e.tid}`, e.args.name);
  }
  const thread = (e) => `${e.pid}:${e.tid}`;
  const main = events.filter((e) => names.get(thread(e)) === 'CrRendererMain');
  const tasks = main.filter((e) => e.name === 'RunTask').sort((a, b) => a.ts - b.ts);
  const commits = main.filter((e) => e.name === 'Commit');
  // A frame's task is the main-thread task that commits it.
  const frameTasks = new Set();
  for (const c of commits) {
    const t = tasks.find((k) => k.pid === c.pid && k.tid === c.tid && k.ts <= c.ts && c.ts <= k.ts + k.dur);
    if (t) frameTasks.add(t);
  }
  const frames = [...frameTasks].map((t) => t.dur / 1000);
  // The page's own script in each frame: its animation-frame callbacks.
  const fired = main.filter((e) => e.name === 'FireAnimationFrame');
  const scripts = [...frameTasks].map((t) => fired
    .filter((e) => e.pid === t.pid && e.tid === t.tid && e.ts >= t.ts && e.ts <= t.ts + t.dur)
    .reduce((s, e) => s + e.dur, 0) / 1000);
  const parts = {};
  for (const [part, list] of Object.entries(PARTS)) {
    parts[part] = main.filter((e) => list.includes(e.name)).reduce((s, e) => s + e.dur, 0) / 1000;
  }
  const rasterMs = events.filter((e) => e.name === 'RasterTask').reduce((s, e) => s + e.dur, 0) / 1000;
  const byThread = new Map();
  let first = Infinity;
  let last = -Infinity;
  for (const e of events) {
    if (!TOP.has(e.name)) continue;
    const k = thread(e);
    if (!byThread.has(k)) byThread.set(k, []);
    byThread.get(k).push([e.ts, e.ts + e.dur]);
    first = Math.min(first, e.ts);
    last = Math.max(last, e.ts + e.dur);
  }
  let busy = 0;
  for (const list of byThread.values()) busy += union(list);
  return { frames, scripts, parts, rasterMs, busyMs: busy / 1000, spanMs: (last - first) / 1000 };
}
