// Race database figures through the real SQL bridge (test bridge entry):
// the result reads (ranking, heat results, pilot history) with the floor of
// one bridge round trip beside them, settle-run and marshal-save latency, and the backup
// export and import of the whole generated database. Each figure is printed
// beside its goal and the floor's p99. (bench/page-reads.mjs times the same
// reads through the real desk's page.)
//
//   node bench/data-bench.mjs [--runs 100000] [--settles 2000] [--reads 1000] [--keep copy.db]
// p99 is read from at least 1 000 samples, so ten samples lie above it.
// Needs the test bridge entry built (cmake --build build --target vantlap-test-bridge).
import { readFileSync } from 'node:fs';
import { loadavg } from 'node:os';
import { performance } from 'node:perf_hooks';
import { startHost } from '../tests/support/host-adapter.mjs';
import { sql } from '../ui/core/host.js';
import { openDatabase, databaseHandle, select } from '../ui/data/db.js';
import { createRun, settleRun, listHeatRuns, listPilotRuns } from '../ui/data/runs.js';
import { saveHeat } from '../ui/data/records.js';
import { RANKING_SQL, listCategoryRanking } from '../ui/race/ranking.js';
import { saveRunEdits } from '../ui/race/marshal.js';
import { buildBackup, backupText, planImport, tableColumns, replaceAll } from '../ui/data/backup.js';
import { generate, CATEGORIES, PILOTS_PER_CATEGORY } from './lib/race-data.mjs';
import { loadLine } from './lib/report.mjs';

const arg = (name, fallback) => {
  const i = process.argv.indexOf(`--${name}`);
  return i > 0 ? Number(process.argv[i + 1]) : fallback;
};
const RUNS = arg('runs', 100000);
const SETTLES = arg('settles', 2000);
const READS = arg('reads', 1000);
const load0 = loadavg();

const quantile = (sorted, p) => sorted[Math.min(sorted.length - 1, Math.floor(p * sorted.length))];
const stats = (ms) => {
  const s = [...ms].sort((a, b) => a - b);
  return `p50 ${quantile(s, 0.5).toFixed(2)} ms, p99 ${quantile(s, 0.99).toFixed(2)} ms, min ${s[0].toFixed(2)} ms, max ${s.at(-1).toFixed(2)} ms (n=${s.length})`;
};
/** The floor the figures are put beside: its name and p99 (set once measured). */
let floorP99 = { name: '', p99: 0 };
/** Prints a figure with its goal on the p99, and its p99 as a ratio of the floor's (`floor`, else the bridge round trip's). */
const report = (label, ms, goalMs, floor = floorP99) => {
  const s = [...ms].sort((a, b) => a - b);
  const p99 = quantile(s, 0.99);
  const ratio = floor.p99 > 0 ? ` — ${(p99 / floor.p99).toFixed(2)}× the p99 of ${floor.name} (${floor.p99.toFixed(2)} ms)` : '';
  console.log(`${label}: ${stats(ms)}${ratio} — goal p99 ≤ ${goalMs} ms: ${p99 <= goalMs ? 'met' : 'MISSED'}`);
  return { name: label, p99 };
};

/** Times `fn` over `count` calls after 5 warm-up calls, cycling through `inputs`. */
async function timed(count, inputs, fn) {
  const out = [];
  for (let i = 0; i < count + 5; i += 1) {
    const t = performance.now();
    await fn(inputs[i % inputs.length]);
    if (i >= 5) out.push(performance.now() - t);
  }
  return out;
}

/** Peak resident memory of a process in MB (VmHWM of /proc). */
function peakMb(pid) {
  const m = /VmHWM:\s+(\d+) kB/.exec(readFileSync(`/proc/${pid}/status`, 'utf8'));
  return m ? (Number(m[1]) / 1024).toFixed(0) : '?';
}

/**
 * Longest stall of this thread's event loop while `job` runs: what a window
 * running the same code would feel as a frozen frame.
 * @template T @param {() => Promise<T>} job
 */
async function withStallWatch(job) {
  let last = performance.now();
  let worst = 0;
  const timer = setInterval(() => {
    const now = performance.now();
    worst = Math.max(worst, now - last);
    last = now;
  }, 5);
  try {
    const value = await job();
    return { value, worstStallMs: worst };
  } finally {
    clearInterval(timer);
  }
}

const host = await startHost();
try {
  await openDatabase();
  const handle = /** @type {string} */ (databaseHandle());
  let t = performance.now();
  const data = await generate(handle, RUNS);
  console.log(`generated ${RUNS} runs, ${data.heats} heats, ${data.laps} laps, ${data.pilots.length} pilots in ${((performance.now() - t) / 1000).toFixed(1)} s`);
  await sql.execute(handle, 'ANALYZE', []);

  // The floor: one round trip through the bridge that reads nothing.
  const floor = await timed(READS, [0], () => select('SELECT 1'));
  floorP99 = report('floor (SELECT 1 through the bridge)', floor, 5);
  floorP99.name = 'SELECT 1 through the bridge';

  // Category ranking read: the desk's query with its rank numbering.
  const plan = await select(`EXPLAIN QUERY PLAN ${RANKING_SQL}`, [data.categories[0]]);
  console.log('ranking query plan:');
  for (const row of plan) console.log(`  ${row.id} ${row.parent} ${row.detail}`);
  let ranked = 0;
  // The page keeps a ranking between writes: asked again, it never reaches
  // the bridge. Its query alone is what a ranking costs after any write.
  const reads = await timed(READS, data.categories, async (c) => { ranked = (await select(RANKING_SQL, [c])).length; });
  const kept = await timed(READS, data.categories, (c) => listCategoryRanking(c));

  // The floor query: the same per-pilot picks and row reads, with no names
  // joined and no ordering, so what the desk query adds is visible.
  const cut = RANKING_SQL.indexOf('SELECT b.guid AS run_id');
  if (cut < 0) throw new Error('the ranking query changed its shape: update the floor query');
  const floorPick = RANKING_SQL.slice(0, cut) + 'SELECT guid FROM best';
  const rankingFloor = report('ranking floor (the index seeks and row reads alone, no names)', await timed(READS, data.categories, (c) => select(floorPick, [c])), 5);
  rankingFloor.name = 'the ranking floor';
  report(`ranking read after a write (${RUNS / CATEGORIES} runs per category, ${ranked} pilots ranked)`, reads, 5, rankingFloor);
  report('ranking read again between writes (kept by the page)', kept, 5, rankingFloor);

  // For comparison: the same ranking picked over the whole view (names joined for every finished run).
  const viewForm = `SELECT run_id, pilot_id, pilot_name, team_name, total_ms, best_lap_ms, lap_count, target_lap_count,
      round_no, heat_no, lane_no, attempt_no FROM (
      SELECT v.*, ROW_NUMBER() OVER (PARTITION BY v.pilot_id ORDER BY v.total_ms, v.run_id) AS pick
      FROM v_category_results v
      WHERE v.category_id = ? AND v.status = 'finished' AND v.is_official = 1 AND v.total_ms IS NOT NULL)
    WHERE pick = 1 ORDER BY total_ms, run_id`;
  const viewReads = await timed(Math.min(READS, 50), data.categories, async (c) => {
    const rows = await select(viewForm, [c]);
    const desk = await listCategoryRanking(c);
    if (JSON.stringify(rows) !== JSON.stringify(desk.map(({ rank, ...row }) => row))) throw new Error('view form and desk query disagree');
  });
  console.log(`ranking over the whole view, for comparison (with the desk query in each sample): ${stats(viewReads)}`);

  const heatSample = data.heatGuids.filter((_, i) => i % 97 === 0);
  report('heat results read (4 runs of one heat)', await timed(READS, heatSample, (g) => listHeatRuns(g)), 5);
  let history = 0;
  report(`pilot history read (${Math.round(RUNS / data.pilots.length)} runs per pilot)`,
    await timed(READS, data.pilots.map((p) => p[0]), async (g) => { history = (await listPilotRuns(g)).length; }), 5);
  if (history === 0) throw new Error('pilot history read nothing');

  // Settle-run latency: one run per call, 3 laps, in a live heat of the big database.
  const heatGuid = await saveHeat({ eventId: data.eventGuid, categoryId: data.categories[0], roundNo: 99, heatNo: 1, status: 'ongoing' });
  const settles = [];
  for (let i = 0; i < SETTLES; i += 1) {
    const pilot = data.pilots[i % PILOTS_PER_CATEGORY][0];
    const runGuid = await createRun({ heatId: heatGuid, eventId: data.eventGuid, categoryId: data.categories[0], pilotId: pilot,
      roundNo: 99, attemptNo: 1 + Math.floor(i / PILOTS_PER_CATEGORY), laneNo: (i % 4) + 1, laneName: '赛道', startedAt: Date.now() - 60000, targetLapCount: 3 });
    t = performance.now();
    await settleRun(runGuid, { status: 'finished', totalMs: 60000.4, bestLapMs: 19000.2, lapCount: 3, startedAt: Date.now() - 60000,
      finishedAt: Date.now(), laps: [19000.2, 20000.1, 21000.1] });
    settles.push(performance.now() - t);
  }
  report('settle run (update + 3 laps, one transaction)', settles, 5);

  // Marshaling: one correction of a settled run (run read, laps read, run and
  // laps rewritten with the audit row in one transaction, through the queue).
  const corrected = await select('SELECT guid, updated_at FROM race_runs WHERE heat_id = ? ORDER BY id', [heatGuid]);
  const marshals = await timed(Math.min(SETTLES, corrected.length) - 5, corrected, async (run) => {
    await saveRunEdits(run.guid, [{ kind: 'change', lap: 1, lapMs: 20500 }], run.updatedAt);
  });
  report('marshal save (one correction with its audit row, one transaction)', marshals, 10);

  // Backup export and import of the whole database, as the maintenance page runs them.
  t = performance.now();
  const text = backupText(await buildBackup());
  const exportMs = performance.now() - t;
  console.log(`backup export: ${(exportMs / 1000).toFixed(2)} s for ${(Buffer.byteLength(text) / 1e6).toFixed(1)} MB — no goal set`);
  t = performance.now();
  const { value: rows, worstStallMs } = await withStallWatch(async () => {
    const doc = JSON.parse(text);
    const p = await planImport(doc, await tableColumns(), { progress: () => new Promise((r) => setTimeout(r, 0)) });
    await replaceAll(p);
    return p.total;
  });
  const importS = (performance.now() - t) / 1000;
  console.log(`backup import: ${importS.toFixed(2)} s for ${rows} rows — goal < 10 s: ${importS < 10 ? 'met' : 'MISSED'}`);
  console.log(`  longest stall of the calling thread during the import: ${worstStallMs.toFixed(0)} ms (JSON.parse of the whole file included)`);
  console.log(`peak memory: host process ${peakMb(host.pid)} MB, this node process ${(process.resourceUsage().maxRSS / 1024).toFixed(0)} MB`);
  console.log(loadLine(load0));
  const keep = process.argv.indexOf('--keep');
  if (keep > 0) await sql.execute(handle, 'VACUUM INTO ?', [process.argv[keep + 1]]);
} finally {
  await host.close();
}
