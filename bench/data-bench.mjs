// Race database figures through the real SQL bridge (test bridge entry):
// settle-run latency and the category ranking read over a generated database.
//
//   node bench/data-bench.mjs [--runs 100000] [--settles 300] [--reads 30] [--keep copy.db]
// Needs the test bridge entry built (cmake --build build --target vantlap-test-bridge).
import { performance } from 'node:perf_hooks';
import { startHost } from '../tests/support/host-adapter.mjs';
import { sql } from '../ui/core/host.js';
import { openDatabase, databaseHandle, newGuid, select } from '../ui/data/db.js';
import { createRun, settleRun } from '../ui/data/runs.js';
import { saveEvent, saveCategory, saveHeat } from '../ui/data/records.js';
import { RANKING_SQL, listCategoryRanking } from '../ui/data/ranking.js';

const arg = (name, fallback) => {
  const i = process.argv.indexOf(`--${name}`);
  return i > 0 ? Number(process.argv[i + 1]) : fallback;
};
const RUNS = arg('runs', 100000);
const SETTLES = arg('settles', 300);
const READS = arg('reads', 30);
const CATEGORIES = 4;
const PILOTS_PER_CATEGORY = 200;
const LANES = 4;

const stats = (ms) => {
  const s = [...ms].sort((a, b) => a - b);
  const q = (p) => s[Math.min(s.length - 1, Math.floor(p * s.length))];
  return `median ${q(0.5).toFixed(2)} ms, p95 ${q(0.95).toFixed(2)} ms, min ${s[0].toFixed(2)} ms, max ${s.at(-1).toFixed(2)} ms (n=${s.length})`;
};

/** Multi-row inserts in transactions of a few thousand rows. */
async function bulkInsert(handle, table, columns, rows) {
  const perStatement = Math.floor(30000 / columns.length / 1.2);
  const statements = [];
  for (let i = 0; i < rows.length; i += perStatement) {
    const chunk = rows.slice(i, i + perStatement);
    statements.push({
      statement: `INSERT INTO ${table} (${columns.join(', ')}) VALUES ${chunk.map(() => `(${columns.map(() => '?').join(', ')})`).join(', ')}`,
      values: chunk.flat(),
    });
  }
  for (let i = 0; i < statements.length; i += 4) await sql.transaction(handle, statements.slice(i, i + 4));
}

async function generate(handle) {
  const now = Date.now();
  const eventGuid = await saveEvent({ name: '基准赛事', startAt: now, endAt: now + 86400000, maxCategoriesPerPilot: CATEGORIES });
  const pilots = [];
  for (let i = 0; i < CATEGORIES * PILOTS_PER_CATEGORY; i += 1) pilots.push([newGuid(), `选手${i}`, now, now]);
  await bulkInsert(handle, 'pilots', ['guid', 'name', 'created_at', 'updated_at'], pilots);
  const categories = [];
  for (let c = 0; c < CATEGORIES; c += 1) categories.push(await saveCategory({ eventId: eventGuid, name: `赛项${c}`, lapCount: 3 }));

  const heatsPerCategory = Math.ceil(RUNS / CATEGORIES / LANES);
  const heats = [];
  const runs = [];
  const laps = [];
  let seed = 1;
  const rand = () => ((seed = (seed * 1103515245 + 12345) % 2147483648) / 2147483648);
  for (let c = 0; c < CATEGORIES; c += 1) {
    const catPilots = pilots.slice(c * PILOTS_PER_CATEGORY, (c + 1) * PILOTS_PER_CATEGORY);
    for (let h = 0; h < heatsPerCategory && runs.length < RUNS; h += 1) {
      const heatGuid = newGuid();
      const roundNo = 1 + Math.floor(h / 1000);
      heats.push([heatGuid, eventGuid, categories[c], roundNo, (h % 1000) + 1, 'finished', now, now + 60000, now, now]);
      for (let lane = 0; lane < LANES && runs.length < RUNS; lane += 1) {
        const pilot = catPilots[(h * LANES + lane) % catPilots.length][0];
        const roll = rand();
        const status = roll < 0.8 ? 'finished' : roll < 0.9 ? 'dnf' : 'dns';
        const lapTimes = status === 'finished' ? [0, 1, 2].map(() => 15000 + Math.floor(rand() * 10000)) : status === 'dnf' ? [16000] : [];
        const total = lapTimes.reduce((a, b) => a + b, 0);
        const runGuid = newGuid();
        runs.push([runGuid, heatGuid, eventGuid, categories[c], pilot, roundNo, 1, lane + 1, `赛道 ${lane + 1}`, now, now + total,
          status === 'dns' ? null : total, lapTimes.length ? Math.min(...lapTimes) : null, lapTimes.length, 3, status, now, now]);
        let cum = 0;
        lapTimes.forEach((ms, i) => {
          cum += ms;
          laps.push([newGuid(), runGuid, i + 1, ms, cum, now, now]);
        });
      }
    }
  }
  await bulkInsert(handle, 'heats', ['guid', 'event_id', 'category_id', 'round_no', 'heat_no', 'status', 'started_at', 'finished_at', 'created_at', 'updated_at'], heats);
  await bulkInsert(handle, 'race_runs', ['guid', 'heat_id', 'event_id', 'category_id', 'pilot_id', 'round_no', 'attempt_no', 'lane_no', 'lane_name',
    'started_at', 'finished_at', 'total_ms', 'best_lap_ms', 'lap_count', 'target_lap_count', 'status', 'created_at', 'updated_at'], runs);
  await bulkInsert(handle, 'run_laps', ['guid', 'run_id', 'lap_no', 'lap_ms', 'cumulative_ms', 'created_at', 'updated_at'], laps);
  return { eventGuid, categories, pilots, heats: heats.length, laps: laps.length };
}

const host = await startHost();
try {
  await openDatabase();
  const handle = /** @type {string} */ (databaseHandle());
  let t = performance.now();
  const data = await generate(handle);
  console.log(`generated ${RUNS} runs, ${data.heats} heats, ${data.laps} laps, ${data.pilots.length} pilots in ${((performance.now() - t) / 1000).toFixed(1)} s`);
  await sql.execute(handle, 'ANALYZE', []);

  // Category ranking read: the desk's query with its rank numbering.
  const plan = await select(`EXPLAIN QUERY PLAN ${RANKING_SQL}`, [data.categories[0]]);
  console.log('ranking query plan:');
  for (const row of plan) console.log(`  ${row.id} ${row.parent} ${row.detail}`);
  const reads = [];
  let ranked = 0;
  for (let i = 0; i < READS + 3; i += 1) {
    t = performance.now();
    const rows = await listCategoryRanking(data.categories[i % CATEGORIES]);
    if (i >= 3) reads.push(performance.now() - t);
    ranked = rows.length;
  }
  console.log(`ranking read (${RUNS / CATEGORIES} runs per category, ${ranked} pilots ranked): ${stats(reads)}`);

  // For comparison: the same ranking picked over the whole view (names joined for every finished run).
  const viewForm = `SELECT * FROM (
      SELECT v.*, ROW_NUMBER() OVER (PARTITION BY v.pilot_id ORDER BY v.total_ms, v.run_id) AS pick
      FROM v_category_results v
      WHERE v.category_id = ? AND v.status = 'finished' AND v.is_official = 1 AND v.total_ms IS NOT NULL)
    WHERE pick = 1 ORDER BY total_ms, run_id`;
  const viewReads = [];
  for (let i = 0; i < READS + 3; i += 1) {
    t = performance.now();
    const rows = await select(viewForm, [data.categories[i % CATEGORIES]]);
    if (i >= 3) viewReads.push(performance.now() - t);
    if (rows.length !== ranked) throw new Error(`view form ranked ${rows.length}, desk query ${ranked}`);
  }
  console.log(`ranking over the whole view, for comparison: ${stats(viewReads)}`);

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
  console.log(`settle run (update + 3 laps, one transaction): ${stats(settles)}`);
  const keep = process.argv.indexOf('--keep');
  if (keep > 0) await sql.execute(handle, 'VACUUM INTO ?', [process.argv[keep + 1]]);
} finally {
  await host.close();
}
