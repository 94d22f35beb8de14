// Start-up time and memory of a normal desk start against the floor: a bare
// GTK + WebKitGTK program of our own (bench/floor/bare_webview.cpp) with the
// same window and compositing choice.
//
//   node bench/startup.mjs [rounds] [--detail]   (default 12; runs its own Xvfb)
//
// Each round starts both programs, alternating which goes first, from fresh
// homes and without WebDriver. Time: from spawn to the program's ready line
// on standard output ("界面已就绪 {ms}" from the desk, "ready {ms}" from the
// floor). Memory: PSS and USS summed over the program's whole process tree
// (/proc/<pid>/smaps_rollup) a few seconds after the ready line.
import { spawn, spawnSync } from 'node:child_process';
import { existsSync, readFileSync, readdirSync, rmSync } from 'node:fs';
import { join } from 'node:path';
import { buildDir, deskEnv, deskProgram, newHome } from '../tests/e2e/lib/desk.mjs';

const GOAL_TIME = 1.15;
const GOAL_PSS = 1.1;
const SETTLE_MS = 3000;

// Our own X server for every round, so no other desk's windows share it.
if (!process.env.VANTLAP_BENCH_INNER) {
  const r = spawnSync('xvfb-run', ['-a', '-s', '-screen 0 1280x900x24', process.execPath, ...process.argv.slice(1)], {
    stdio: 'inherit',
    env: { ...process.env, VANTLAP_BENCH_INNER: '1' },
  });
  process.exit(r.status ?? 1);
}

const rounds = Number(process.argv.find((a, i) => i >= 2 && /^\d+$/.test(a)) ?? 12);
// --detail: one more start of each, with PSS per process and mapping kind.
const detail = process.argv.includes('--detail');
const floorProgram = join(buildDir, 'bench', 'bench_bare_webview');
for (const p of [deskProgram, floorProgram])
  if (!existsSync(p)) throw new Error(`${p} is missing: build first (./scripts/build.sh)`);

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

function ppidOf(pid) {
  const s = readFileSync(`/proc/${pid}/stat`, 'utf8');
  return Number(s.slice(s.lastIndexOf(')') + 2).split(' ')[1]);
}

function tree(root) {
  const byParent = new Map();
  for (const d of readdirSync('/proc')) {
    if (!/^\d+$/.test(d)) continue;
    try {
      const pp = ppidOf(d);
      byParent.set(pp, [...(byParent.get(pp) ?? []), Number(d)]);
    } catch {
      /* gone */
    }
  }
  const all = [];
  const walk = (p) => {
    all.push(p);
    for (const c of byParent.get(p) ?? []) walk(c);
  };
  walk(root);
  return all;
}

/** PSS and USS in MB summed over the tree. */
function memory(root) {
  let pss = 0;
  let uss = 0;
  for (const pid of tree(root)) {
    try {
      const r = readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8');
      const kb = (k) => Number(new RegExp(`^${k}:\\s+(\\d+)`, 'm').exec(r)?.[1] ?? 0);
      pss += kb('Pss');
      uss += kb('Private_Clean') + kb('Private_Dirty');
    } catch {
      /* gone */
    }
  }
  return { pss: pss / 1024, uss: uss / 1024 };
}

/** What a mapping of /proc/<pid>/smaps is, for the breakdown. */
function mappingKind(name) {
  if (name === '' ) return 'anonymous';
  if (name === '[heap]') return 'malloc heap';
  if (/\.(ttc|ttf|otf)$/.test(name)) return `font ${name.split('/').pop()}`;
  if (/libwebkit2gtk/.test(name)) return 'libwebkit2gtk';
  if (/libjavascriptcoregtk/.test(name)) return 'libjavascriptcoregtk';
  if (/\.so/.test(name)) return 'other libraries';
  if (/^\/memfd:|^\/dev\/shm|SYSV/.test(name)) return 'shared memory';
  return name.startsWith('[') ? name : 'other files';
}

/** PSS in MB per process (by its command) and mapping kind, over the tree. */
function breakdown(root) {
  /** @type {Map<string, Map<string, number>>} */
  const out = new Map();
  for (const pid of tree(root)) {
    let text;
    let comm;
    try {
      text = readFileSync(`/proc/${pid}/smaps`, 'utf8');
      comm = readFileSync(`/proc/${pid}/comm`, 'utf8').trim();
    } catch {
      continue;
    }
    const kinds = out.get(comm) ?? new Map();
    out.set(comm, kinds);
    let kind = 'anonymous';
    for (const line of text.split('\n')) {
      const head = /^[0-9a-f]+-[0-9a-f]+ \S+ \S+ \S+ \d+\s*(.*)$/.exec(line);
      if (head) kind = mappingKind(head[1].trim());
      const pss = /^Pss:\s+(\d+) kB/.exec(line);
      if (pss) kinds.set(kind, (kinds.get(kind) ?? 0) + Number(pss[1]) / 1024);
    }
  }
  return out;
}

/** One start: launch → ready line, then memory once settled. */
async function once(program, readyLine, detail = false) {
  const home = newHome('vantlap-bench-');
  const env = deskEnv(home);
  spawnSync('mkdir', ['-p', '-m', '700', env.XDG_RUNTIME_DIR]);
  const t0 = performance.now();
  const child = spawn(program, [], { env, stdio: ['ignore', 'pipe', 'ignore'] });
  let out = '';
  const ready = await new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`${program}: no ready line in 30 s\n${out}`)), 30000);
    child.stdout.on('data', (d) => {
      out += d;
      if (readyLine.test(out)) {
        clearTimeout(timer);
        resolve(performance.now() - t0);
      }
    });
    child.on('exit', (code) => reject(new Error(`${program} ended (${code}) before its ready line\n${out}`)));
  });
  await sleep(SETTLE_MS);
  const mem = memory(child.pid);
  const parts = detail ? breakdown(child.pid) : null;
  const ended = new Promise((r) => child.once('exit', r));
  child.kill('SIGTERM');
  await Promise.race([ended, sleep(5000)]);
  if (child.exitCode === null && child.signalCode === null) child.kill('SIGKILL');
  // The web view's helpers end with their parent; give them a moment.
  await sleep(300);
  rmSync(home, { recursive: true, force: true });
  return { ms: ready, ...mem, parts };
}

const pct = (a, p) => {
  const s = [...a].sort((x, y) => x - y);
  return s[Math.min(s.length - 1, Math.round(p * (s.length - 1)))];
};

const desk = [];
const floor = [];
// One warm-up start of each (page cache, font cache) is not counted.
await once(deskProgram, /界面已就绪 \d+/);
await once(floorProgram, /ready \d+/);
for (let i = 0; i < rounds; i++) {
  const order = i % 2 === 0 ? ['desk', 'floor'] : ['floor', 'desk'];
  for (const which of order) {
    if (which === 'desk') desk.push(await once(deskProgram, /界面已就绪 \d+/));
    else floor.push(await once(floorProgram, /ready \d+/));
  }
  process.stderr.write(`round ${i + 1}/${rounds}: desk ${desk.at(-1).ms.toFixed(0)} ms, floor ${floor.at(-1).ms.toFixed(0)} ms\n`);
}

if (rounds > 0) {
  const line = (name, a, key, unit) =>
    `${name.padEnd(6)} median ${pct(a.map((x) => x[key]), 0.5).toFixed(0)} ${unit}  p90 ${pct(a.map((x) => x[key]), 0.9).toFixed(0)} ${unit}`;
  console.log(`rounds ${rounds} (alternating, own Xvfb, fresh homes, no WebDriver)`);
  console.log('launch → ready line');
  console.log('  ' + line('desk', desk, 'ms', 'ms'));
  console.log('  ' + line('floor', floor, 'ms', 'ms'));
  console.log('PSS over the process tree');
  console.log('  ' + line('desk', desk, 'pss', 'MB'));
  console.log('  ' + line('floor', floor, 'pss', 'MB'));
  console.log('USS over the process tree');
  console.log('  ' + line('desk', desk, 'uss', 'MB'));
  console.log('  ' + line('floor', floor, 'uss', 'MB'));
  const ratio = (key) => pct(desk.map((x) => x[key]), 0.5) / pct(floor.map((x) => x[key]), 0.5);
  console.log(`start ratio ${ratio('ms').toFixed(2)}×  (goal ≤ ${GOAL_TIME}×)`);
  console.log(`PSS ratio   ${ratio('pss').toFixed(2)}×  (goal ≤ ${GOAL_PSS}×)`);
  console.log(`USS ratio   ${ratio('uss').toFixed(2)}×`);
}

if (detail) {
  const a = (await once(deskProgram, /界面已就绪 \d+/, true)).parts;
  const b = (await once(floorProgram, /ready \d+/, true)).parts;
  console.log('PSS by process and mapping kind (MB), desk / floor, one start each:');
  const sum = (m) => [...(m?.values() ?? [])].reduce((x, y) => x + y, 0);
  for (const comm of new Set([...a.keys(), ...b.keys()])) {
    const da = a.get(comm);
    const db = b.get(comm) ?? (comm === 'vantlap' ? b.get('bench_bare_webv') : undefined);
    if (comm === 'bench_bare_webv') continue;
    console.log(`  ${comm}: ${sum(da).toFixed(1)} / ${sum(db).toFixed(1)}`);
    const kinds = new Set([...(da?.keys() ?? []), ...(db?.keys() ?? [])]);
    const rows = [...kinds].map((k) => [k, da?.get(k) ?? 0, db?.get(k) ?? 0]).sort((x, y) => (y[1] - y[2]) - (x[1] - x[2]));
    for (const [k, x, y] of rows) if (Math.max(x, y) >= 0.3) console.log(`    ${k.padEnd(34)} ${x.toFixed(1).padStart(6)} / ${y.toFixed(1).padStart(6)}`);
  }
}
