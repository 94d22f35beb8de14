// Start-up time and memory of a normal desk start against two floors, both
// bench/floor/bare_webview.cpp (a GTK + WebKitGTK program of our own with the
// desk's window size and compositing choice):
//   static floor  the bare web view showing a static copy of the desk's first
//                 screen — its HTML as the desk draws it, the built style
//                 sheet, the same fonts, none of its script: the limit for
//                 those pixels. The goals are against this one.
//   bare floor    the same program showing an empty document.
//
//   node bench/startup.mjs [rounds] [--detail]   (default 12; runs its own Xvfb)
//
// VANTLAP_DESK_BASELINE=<program>: another build's desk (e.g. one built
// before a change) started in the same rounds, as "baseline".
//
// The copy is made here, from the built desk: one start under WebDriver, the
// document once the boot is done, without its scripts and without what only
// later dialogs add (elements the desk builds after its first screen, none
// of them shown).
//
// Each round starts the three programs, rotating which goes first, from
// fresh homes and without WebDriver. Times from spawn: ready = the program's
// ready line on standard output ("界面已就绪 {ms}" from the desk, "ready {ms}"
// from a floor), printed once the first screen is drawn; first paint = the
// page's first contentful paint, which both print on the line before
// ("首次绘制 {ms}", "paint {ms}"; the empty document has none). Memory: PSS
// and USS summed over the program's whole process tree
// (/proc/<pid>/smaps_rollup) a few seconds after the ready line.
import { spawn, spawnSync } from 'node:child_process';
import { copyFileSync, existsSync, mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import { loadavg, tmpdir } from 'node:os';
import { join } from 'node:path';
import { Desk, buildDir, deskEnv, deskProgram, newHome } from '../tests/e2e/lib/desk.mjs';

const GOAL_TIME = 1.15;
const GOAL_PSS = 1.15;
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
const uiDocument = join(buildDir, 'host', 'shell', 'ui-document');
for (const p of [deskProgram, floorProgram, join(uiDocument, 'index.html')])
  if (!existsSync(p)) throw new Error(`${p} is missing: build first (./scripts/build.sh --bench)`);

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

/**
 * The static copy of the desk's first screen, written into a new folder:
 * index.html and the built style sheet it links.
 */
async function staticFirstScreen() {
  const shipped = readFileSync(join(uiDocument, 'index.html'), 'utf8');
  const ids = [...shipped.matchAll(/\sid="([^"]+)"/g)].map((m) => m[1]);
  const desk = await Desk.start({ minLapSeconds: null });
  let html;
  try {
    html = await desk.evalAsync((shippedIds) => {
      const copy = /** @type {HTMLElement} */ (document.documentElement.cloneNode(true));
      const live = [...document.body.children];
      const kids = [...copy.querySelector('body').children];
      kids.forEach((el, i) => {
        // Built after the first screen and not shown: not part of it.
        if (!shippedIds.includes(el.id) && live[i].getClientRects().length === 0) el.remove();
      });
      for (const s of copy.querySelectorAll('script')) s.remove();
      copy.querySelector('body').removeAttribute('data-ready');
      return `<!doctype html>\n${copy.outerHTML}`;
    }, ids);
  } finally {
    await desk.stop();
  }
  const dir = mkdtempSync(join(tmpdir(), 'vantlap-first-screen-'));
  writeFileSync(join(dir, 'index.html'), html);
  for (const m of html.matchAll(/<link rel="stylesheet" href="([^"]+)"/g)) copyFileSync(join(uiDocument, m[1]), join(dir, m[1]));
  return dir;
}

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
    if (comm === 'bench_bare_webv') comm = 'vantlap'; // the UI process of either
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

const firstScreen = await staticFirstScreen();
const programs = {
  desk: { program: deskProgram, args: [], ready: /界面已就绪 (\d+)\n/, paint: /首次绘制 (\d+)\n/ },
  static: { program: floorProgram, args: ['--static', firstScreen], ready: /ready (\d+)\n/, paint: /paint (\d+)\n/ },
  bare: { program: floorProgram, args: [], ready: /ready (\d+)\n/, paint: /paint (\d+)\n/ },
};
const baseline = process.env.VANTLAP_DESK_BASELINE;
if (baseline) programs.baseline = { ...programs.desk, program: baseline };

/** One start: launch → ready line, then memory once settled. */
async function once(which, withDetail = false) {
  const { program, args, ready: readyLine, paint: paintLine } = programs[which];
  const home = newHome('vantlap-bench-');
  const env = deskEnv(home);
  spawnSync('mkdir', ['-p', '-m', '700', env.XDG_RUNTIME_DIR]);
  const t0 = performance.now();
  const child = spawn(program, args, { env, stdio: ['ignore', 'pipe', 'ignore'] });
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
  // The first paint on the program's own clock, moved onto the spawn's.
  const own = Number(readyLine.exec(out)[1]);
  const painted = paintLine.exec(out);
  const paint = painted ? ready - (own - Number(painted[1])) : null;
  await sleep(SETTLE_MS);
  const mem = memory(child.pid);
  const parts = withDetail ? breakdown(child.pid) : null;
  const ended = new Promise((r) => child.once('exit', r));
  child.kill('SIGTERM');
  await Promise.race([ended, sleep(5000)]);
  if (child.exitCode === null && child.signalCode === null) child.kill('SIGKILL');
  // The web view's helpers end with their parent; give them a moment.
  await sleep(300);
  rmSync(home, { recursive: true, force: true });
  return { ms: ready, paint, ...mem, parts };
}

const pct = (a, p) => {
  const s = [...a].sort((x, y) => x - y);
  return s[Math.min(s.length - 1, Math.round(p * (s.length - 1)))];
};
const load = () => loadavg().map((x) => x.toFixed(2)).join(' ');

const names = Object.keys(programs);
/** @type {Record<string, any[]>} */
const runs = Object.fromEntries(names.map((n) => [n, []]));
const loadBefore = load();
// One warm-up start of each (page cache, font cache) is not counted.
for (const which of names) await once(which);
for (let i = 0; i < rounds; i++) {
  const order = names.map((_, k) => names[(i + k) % names.length]);
  for (const which of order) runs[which].push(await once(which));
  process.stderr.write(`round ${i + 1}/${rounds}: ${names.map((n) => `${n} ${runs[n].at(-1).ms.toFixed(0)} ms`).join(', ')}\n`);
}

if (rounds > 0) {
  const median = (which, key) => pct(runs[which].map((x) => x[key]).filter((x) => x !== null), 0.5);
  const line = (which, key, unit) => {
    const a = runs[which].map((x) => x[key]).filter((x) => x !== null);
    if (a.length === 0) return `  ${which.padEnd(7)} —`;
    return `  ${which.padEnd(7)} median ${pct(a, 0.5).toFixed(0)} ${unit}  p90 ${pct(a, 0.9).toFixed(0)} ${unit}  (${a.length} samples)`;
  };
  const ratio = (key, floor, which = 'desk') => median(which, key) / median(floor, key);
  console.log(`rounds ${rounds} (rotating order, own Xvfb, fresh homes, no WebDriver)`);
  console.log(`load average ${loadBefore} before, ${load()} after`);
  console.log(`desk = the desk${baseline ? `; baseline = ${baseline}` : ''}; static = bare web view showing the static first screen; bare = bare web view, empty document`);
  for (const [title, key, unit] of [
    ['launch → first paint', 'paint', 'ms'],
    ['launch → ready line (first screen drawn)', 'ms', 'ms'],
    ['PSS over the process tree', 'pss', 'MB'],
    ['USS over the process tree', 'uss', 'MB'],
  ]) {
    console.log(title);
    for (const which of names) console.log(line(which, key, unit));
  }
  for (const which of baseline ? ['desk', 'baseline'] : ['desk']) {
    const show = (label, key, goal) => {
      const bare = ratio(key, 'bare', which);
      console.log(`${which} ${label.padEnd(12)} ${ratio(key, 'static', which).toFixed(2)}× the static floor${goal ? ` (goal ≤ ${goal}×)` : ''}${
        Number.isFinite(bare) ? `, ${bare.toFixed(2)}× the bare floor` : ''}`);
    };
    show('start', 'ms', GOAL_TIME);
    show('first paint', 'paint');
    show('PSS', 'pss', GOAL_PSS);
    show('USS', 'uss');
  }
}

if (detail) {
  const parts = {};
  for (const which of names) parts[which] = (await once(which, true)).parts;
  console.log(`PSS by process and mapping kind (MB), ${names.join(' / ')}, one start each:`);
  const sum = (m) => [...(m?.values() ?? [])].reduce((x, y) => x + y, 0);
  for (const comm of new Set(names.flatMap((n) => [...parts[n].keys()]))) {
    const maps = names.map((n) => parts[n].get(comm));
    console.log(`  ${comm}: ${maps.map((m) => sum(m).toFixed(1)).join(' / ')}`);
    const kinds = new Set(maps.flatMap((m) => [...(m?.keys() ?? [])]));
    // Rows by how much more the desk has than the static floor.
    const rows = [...kinds].map((k) => [k, ...maps.map((m) => m?.get(k) ?? 0)]).sort((x, y) => (y[1] - y[2]) - (x[1] - x[2]));
    for (const [k, ...v] of rows)
      if (Math.max(...v) >= 0.3) console.log(`    ${k.padEnd(34)} ${v.map((x) => x.toFixed(1).padStart(6)).join(' / ')}`);
  }
}

rmSync(firstScreen, { recursive: true, force: true });
