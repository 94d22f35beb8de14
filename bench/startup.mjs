// Start-up time and memory of the desk's process tree.
//
//   node bench/startup.mjs [runs]
//
// Start-up: from the desk process's start (its /proc start time) to the
// document's load event, and to the UI's ready mark (body[data-ready]).
// Memory: PSS summed over the desk and its web view processes
// (/proc/<pid>/smaps_rollup), a few seconds after start.
import { readFileSync, readdirSync } from 'node:fs';
import { Desk } from '../tests/e2e/lib/desk.mjs';

const runs = Number(process.argv[2] ?? 5);
const ticks = 100; // USER_HZ on Linux
const btime = Number(/btime (\d+)/.exec(readFileSync('/proc/stat', 'utf8'))[1]);

function stat(pid) {
  const s = readFileSync(`/proc/${pid}/stat`, 'utf8');
  const rest = s.slice(s.lastIndexOf(')') + 2).split(' ');
  return { ppid: Number(rest[1]), start: Number(rest[19]) };
}

function children(pid) {
  const out = [];
  for (const d of readdirSync('/proc')) {
    if (!/^\d+$/.test(d)) continue;
    try {
      if (stat(d).ppid === pid) out.push(Number(d));
    } catch {
      /* gone */
    }
  }
  return out;
}

function tree(pid) {
  const all = [pid];
  for (const c of children(pid)) all.push(...tree(c));
  return all;
}

function pssKb(pid) {
  try {
    return Number(/Pss:\s+(\d+)/.exec(readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8'))[1]);
  } catch {
    return 0;
  }
}

const median = (a) => [...a].sort((x, y) => x - y)[Math.floor(a.length / 2)];
const loads = [];
const readies = [];
const pss = [];
for (let i = 0; i < runs; i++) {
  const desk = await Desk.start();
  const deskPid = children(desk.driver.pid).find((p) => readFileSync(`/proc/${p}/cmdline`, 'utf8').includes('vantlap'));
  const startMs = (btime + stat(deskPid).start / ticks) * 1000;
  await desk.waitFor(() => document.body.dataset.ready === '1', 10000);
  const t = await desk.eval(() => ({ origin: performance.timeOrigin, load: performance.timing.loadEventEnd }));
  const readyAt = await desk.eval(() => Number(document.body.dataset.readyAt || 0) || performance.now());
  loads.push(t.load - startMs);
  readies.push(t.origin + readyAt - startMs);
  await new Promise((r) => setTimeout(r, 3000));
  pss.push(tree(deskPid).reduce((s, p) => s + pssKb(p), 0) / 1024);
  await desk.close();
}
console.log(`runs ${runs}`);
console.log(`start → load event: median ${median(loads).toFixed(0)} ms (all: ${loads.map((x) => x.toFixed(0)).join(', ')})`);
console.log(`start → UI ready:   median ${median(readies).toFixed(0)} ms`);
console.log(`PSS of process tree: median ${median(pss).toFixed(0)} MB`);
