// Result reads as the desk's page makes them: the category ranking, one
// heat's results and one pilot's history over a generated database of
// 100 000 runs, timed inside the real page (WebKit, the shell's bridge, the
// SQL bridge's worker) on the real desk. Beside each figure: the floor, the
// same statements with the same values run by SQLite in one process with
// nothing in between (Python's sqlite3 module on the same file), the ratio
// of the two, the sample count and the machine's load average. Also the
// bridge's own round trip (a statement that reads nothing), the part of
// every read that no query can shorten. The ranking is timed twice: asked
// again between writes (the page keeps it) and right after another call
// to the host (then it goes through the bridge). Reads, floors and round trips take
// turns in rounds, so a change of the machine's load falls on all alike.
//
//   xvfb-run -a dbus-run-session -- node bench/page-reads.mjs [--runs 100000] [--reads 1000] [--rounds 10]
// p99 is read from at least 1 000 samples, so ten samples lie above it.
// Needs the desk and the test bridge entry built (./scripts/build.sh).
import { spawnSync } from 'node:child_process';
import { loadavg, cpus } from 'node:os';
import { join } from 'node:path';
import { rmSync } from 'node:fs';
import { performance } from 'node:perf_hooks';
import { startHost } from '../tests/support/host-adapter.mjs';
import { Desk, newHome, dataFolder } from '../tests/e2e/lib/desk.mjs';
import { sql } from '../ui/core/host.js';
import { openDatabase, databaseHandle } from '../ui/data/db.js';
import { listCategoryRanking } from '../ui/race/ranking.js';
import { listHeatRuns, listPilotRuns } from '../ui/data/runs.js';
import { generate } from './lib/race-data.mjs';

const arg = (name, fallback) => {
  const i = process.argv.indexOf(`--${name}`);
  return i > 0 ? Number(process.argv[i + 1]) : fallback;
};
const RUNS = arg('runs', 100000);
const READS = arg('reads', 1000);
const ROUNDS = Math.max(1, Math.min(arg('rounds', 10), READS));
const PER_ROUND = Math.ceil(READS / ROUNDS);
const GOAL_P99_MS = 5;

const pct = (sorted, p) => sorted[Math.min(sorted.length - 1, Math.floor(p * sorted.length))];
const summary = (ms) => {
  const s = [...ms].sort((a, b) => a - b);
  return { p50: pct(s, 0.5), p99: pct(s, 0.99), n: s.length };
};
const f2 = (x) => x.toFixed(2);

// The floor: every statement of one read, in order, fetched to the last row.
const FLOOR = `
import json, sqlite3, sys, time
spec = json.load(sys.stdin)
con = sqlite3.connect(spec["db"])
out = {}
for kind, calls in spec["kinds"].items():
    times = []
    for i in range(spec["count"] + 5):
        t = time.perf_counter()
        for statement, values in calls[(spec["start"] + i) % len(calls)]:
            con.execute(statement, values).fetchall()
        if i >= 5:
            times.append((time.perf_counter() - t) * 1000)
    out[kind] = times
print(json.dumps(out))
`;

const home = newHome('vantlap-page-reads-');
/** @type {Record<string, { label: string, inputs: string[], calls: [string, any[]][][] }>} */
const kinds = {};
let desk = null;
try {
  // 1. The database, generated through the node test bridge into the data
  //    folder the desk will use; with the statements each read makes.
  const host = await startHost({ home });
  try {
    await openDatabase();
    const handle = /** @type {string} */ (databaseHandle());
    const t = performance.now();
    const data = await generate(handle, RUNS);
    await sql.execute(handle, 'ANALYZE', []);
    console.log(`generated ${RUNS} runs, ${data.heats} heats, ${data.laps} laps, ${data.pilots.length} pilots in ${((performance.now() - t) / 1000).toFixed(1)} s`);
    const real = globalThis.__vantlapShell;
    /** @type {[string, any[]][] | null} */
    let seen = null;
    globalThis.__vantlapShell = {
      call: (kind, name, args) => {
        if (seen && name.startsWith('sql_select')) seen.push([args.statement, args.values]);
        return real.call(kind, name, args);
      },
      listen: real.listen,
    };
    const record = async (key, label, inputs, read) => {
      const calls = [];
      for (const input of inputs) {
        seen = [];
        await read(input);
        calls.push(seen);
      }
      seen = null;
      kinds[key] = { label, inputs, calls };
    };
    const heatSample = data.heatGuids.filter((_, i) => i % 97 === 0);
    const pilots = data.pilots.map((p) => p[0]);
    await record('ranking', `ranking (${RUNS / data.categories.length} runs per category)`, data.categories, listCategoryRanking);
    await record('heat', 'heat results (4 runs of one heat)', heatSample, listHeatRuns);
    await record('history', `pilot history (${Math.round(RUNS / pilots.length)} runs per pilot)`, pilots, listPilotRuns);
    globalThis.__vantlapShell = real;
  } finally {
    await host.close();
  }

  // 2. The desk on that data folder.
  desk = await Desk.start({ home });
  await desk.waitFor(() => document.body.dataset.ready === '1', 30000);
  await desk.waitFor(() => __vl.load('./data/db.js').then((m) => Boolean(m.databaseHandle())), 30000);
  const dbFile = join(dataFolder(home), 'vantlap.db');
  const floorCalls = Object.fromEntries(Object.entries(kinds).map(([k, v]) => [k, v.calls]));
  /** @type {Record<string, number[]>} */
  const floor = Object.fromEntries(Object.keys(kinds).map((k) => [k, []]));
  /** @type {Record<string, number[]>} */
  // The ranking twice: asked again between writes (the page keeps it), and
  // right after another call to the host (nothing kept: the bridge's path).
  const PAGE_KEYS = ['bridge', 'rankingAfterCall', ...Object.keys(kinds)];
  const page = Object.fromEntries(PAGE_KEYS.map((k) => [k, []]));
  const bytes = {};
  let floorError = null;
  const [a1, a5, a15] = loadavg();
  // 3. In each round: the floor of every read, on the same file, by SQLite
  //    in one process; then in the page the bridge's round trip and every read.
  for (let round = 0; round < ROUNDS; round++) {
    const start = round * PER_ROUND;
    if (!floorError) {
      const run = spawnSync('python3', ['-c', FLOOR], {
        input: JSON.stringify({ db: dbFile, count: PER_ROUND, start, kinds: floorCalls }),
        maxBuffer: 64 * 1024 * 1024,
      });
      if (run.status === 0) for (const [k, ms] of Object.entries(JSON.parse(run.stdout.toString()))) floor[k].push(...ms);
      else floorError = run.error?.message ?? run.stderr.toString().trim();
    }
    for (const key of PAGE_KEYS) {
      const inputs = key === 'bridge' ? [] : kinds[key === 'rankingAfterCall' ? 'ranking' : key].inputs;
      const got = await desk.evalAsync(async (k, list, count, from) => {
        const db = await __vl.load('./data/db.js');
        const host = await __vl.load('./core/host.js');
        const ranking = await __vl.load('./race/ranking.js');
        const runs = await __vl.load('./data/runs.js');
        const read = k === 'bridge' ? () => db.select('SELECT 1 WHERE 0', [])
          : k.startsWith('ranking') ? ranking.listCategoryRanking : k === 'heat' ? runs.listHeatRuns : runs.listPilotRuns;
        const out = [];
        let size = 0;
        for (let i = 0; i < count + 5; i++) {
          // A call that may change the database (as any host command may)
          // ends what the page keeps: the read then goes to the host.
          if (k === 'rankingAfterCall') await host.appInfo();
          const t = performance.now();
          const rows = await read(list[(from + i) % Math.max(1, list.length)]);
          if (i >= 5) out.push(performance.now() - t);
          if (i === 0) size = JSON.stringify(rows).length;
        }
        return { samples: out, bytes: size };
      }, key, inputs, PER_ROUND, start);
      page[key].push(...got.samples);
      bytes[key] = got.bytes;
    }
  }
  if (floorError) console.log(`SQL floor unavailable: ${floorError}`);
  const [l1, l5, l15] = loadavg();
  console.log(`load average ${a1.toFixed(2)} ${a5.toFixed(2)} ${a15.toFixed(2)} at the start, ${l1.toFixed(2)} ${l5.toFixed(2)} ${l15.toFixed(2)} at the end, on ${cpus().length} cores; ` +
    `${ROUNDS} rounds of ${PER_ROUND} samples per read, each after 5 warm-up reads; the page's clock reads whole milliseconds`);
  const bridge = summary(page.bridge);
  console.log(`bridge round trip (a read of no rows): page p50 ${f2(bridge.p50)} ms, p99 ${f2(bridge.p99)} ms (n=${bridge.n}) — the part of every read below`);
  const lines = [['rankingAfterCall', 'ranking', `${kinds.ranking.label} right after another call to the host, nothing kept`],
    ...Object.entries(kinds).map(([key, { label }]) => [key, key, key === 'ranking' ? `${label} asked again between writes, kept by the page` : label])];
  for (const [key, floorKey, label] of lines) {
    const got = summary(page[key]);
    const met = got.p99 <= GOAL_P99_MS ? 'met' : 'MISSED';
    let line = `${label}: page p50 ${f2(got.p50)} ms, p99 ${f2(got.p99)} ms (n=${got.n}) — goal p99 ≤ ${GOAL_P99_MS} ms: ${met}`;
    if (floor[floorKey].length > 0) {
      const fl = summary(floor[floorKey]);
      line += `; SQL floor in-process p50 ${f2(fl.p50)} ms, p99 ${f2(fl.p99)} ms (n=${fl.n}); ratio page/floor p50 ${(got.p50 / fl.p50).toFixed(1)}, p99 ${(got.p99 / fl.p99).toFixed(1)}`;
    }
    console.log(`${line}; answer ≈ ${(bytes[key] / 1024).toFixed(0)} KB as JSON`);
  }
} finally {
  await desk?.close();
  rmSync(home, { recursive: true, force: true, maxRetries: 10, retryDelay: 100 });
}
