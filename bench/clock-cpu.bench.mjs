// CPU of the running clocks (not a test): the desk's whole process tree with
// four lanes running, beside the floor — the bare web view of
// bench/floor/bare_webview.cpp drawing four ticking clocks (--clocks) — and
// the desk idle before the start. Rounds alternate between the desk and the floor.
// Run: xvfb-run -a node bench/clock-cpu.bench.mjs [rounds] [seconds per round]
// Goal: desk ≤ 1.2× the floor and ≤ 25 % of one core.
import { spawn } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { loadavg, tmpdir } from 'node:os';
import { join } from 'node:path';
import { startTimingDesk } from '../tests/e2e/lib/timing-helpers.mjs';
import { buildDir } from '../tests/e2e/lib/desk.mjs';
import { Key } from '../tests/e2e/lib/webdriver.mjs';
import { TICKS, cpuTicks, deskPid, sleep, tree } from './lib/proc.mjs';
import { hasGpu } from './lib/desk-mode.mjs';

const args = process.argv.slice(2).filter((a) => /^\d+(\.\d+)?$/.test(a)).map(Number);
const rounds = args[0] ?? 6;
const seconds = args[1] ?? 4;
const floorProgram = process.env.VANTLAP_FLOOR_PROGRAM ?? join(buildDir, 'bench', 'bench_bare_webview');
if (!existsSync(floorProgram)) throw new Error(`${floorProgram} is missing: build first`);
const mode = hasGpu ? 'default' : 'never';


const comm = (pid) => {
  try {
    return readFileSync(`/proc/${pid}/comm`, 'utf8').trim();
  } catch {
    return '?';
  }
};

/**
 * Share of one core used by the tree of `root` over `s` seconds; `parts`
 * collects each process's share by name (the UI process, the web process).
 */
async function coreShare(root, s, parts) {
  const pids = tree(root);
  const t0 = pids.map((p) => cpuTicks([p]));
  const w0 = performance.now();
  await sleep(s * 1000);
  const wall = (performance.now() - w0) / 1000;
  let used = 0;
  pids.forEach((p, k) => {
    const share = (cpuTicks([p]) - t0[k]) / TICKS / wall;
    used += share;
    if (parts) (parts[comm(p)] ??= []).push(share);
  });
  return used;
}

const floorHome = mkdtempSync(join(tmpdir(), 'vantlap-clock-floor-'));
const floor = spawn(floorProgram, ['--clocks'], {
  env: { ...process.env, HOME: floorHome, XDG_CACHE_HOME: join(floorHome, 'cache'), XDG_DATA_HOME: join(floorHome, 'share'), VANTLAP_HWACCEL: mode },
  stdio: ['ignore', 'pipe', 'inherit'],
});
await new Promise((ok, bad) => {
  floor.stdout.on('data', (b) => { if (String(b).includes('ready')) ok(undefined); });
  floor.on('exit', () => bad(new Error('floor ended before it was ready')));
});
const desk = await startTimingDesk({ env: { VANTLAP_HWACCEL: mode } });
const load0 = loadavg();
const running = [];
const floorRuns = [];
const deskParts = {};
const floorParts = {};
const idle = [];
try {
  const root = deskPid(desk.home);
  await sleep(1000);
  for (let r = 0; r < Math.max(2, rounds / 2); r++) idle.push(await coreShare(root, seconds));
  await desk.keys(Key.Enter);
  const lanes = await desk.eval(() => [...document.querySelectorAll('.lane.is-running')].length);
  if (lanes !== 4) throw new Error(`${lanes} lanes running, 4 expected`);
  await sleep(1000);
  for (let r = 0; r < rounds; r++) {
    running.push(await coreShare(root, seconds, deskParts));
    floorRuns.push(await coreShare(floor.pid, seconds, floorParts));
  }
} finally {
  await desk.stop();
  floor.kill();
  rmSync(floorHome, { recursive: true, force: true });
}
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const pc = (x) => `${(x * 100).toFixed(1)} %`;
const d = median(running);
const f = median(floorRuns);
console.log(`compositing: ${mode === 'never' ? 'off (no GPU render node, as a normal start)' : 'default (GPU present)'}`);
console.log(`desk, 4 lanes running: median ${pc(d)} of a core (rounds: ${running.map(pc).join(', ')})`);
console.log(`floor, 4 ticking clocks in the bare web view: median ${pc(f)} (rounds: ${floorRuns.map(pc).join(', ')})`);
const split = (parts) => Object.entries(parts).filter(([, xs]) => median(xs) >= 0.001).map(([n, xs]) => `${n} ${pc(median(xs))}`).join(', ');
console.log(`by process (medians): desk ${split(deskParts)}; floor ${split(floorParts)}`);
console.log(`ratio desk/floor: ${(d / f).toFixed(2)} — goal ≤ 1.2; desk goal ≤ 25 % of one core`);
console.log(`desk idle (before the start): median ${pc(median(idle))} (rounds: ${idle.map(pc).join(', ')})`);
console.log(`samples: ${rounds} rounds of ${seconds} s each, alternating desk and floor; load average ${load0.map((x) => x.toFixed(1)).join(' ')} → ${loadavg().map((x) => x.toFixed(1)).join(' ')} (${(await import('node:os')).cpus().length} cores)`);
