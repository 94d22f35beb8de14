// A generated race database for the benchmarks: one event, four categories
// of 200 pilots, finished heats of four lanes, 80 % finished runs with three
// laps, 10 % stopped, 10 % not started. Written through the SQL bridge the
// UI modules use (the node test bridge or the page's own).
import { sql } from '../../ui/core/host.js';
import { newGuid } from '../../ui/data/db.js';
import { saveEvent, saveCategory } from '../../ui/data/records.js';

export const CATEGORIES = 4;
export const PILOTS_PER_CATEGORY = 200;
const LANES = 4;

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

/**
 * @param {string} handle @param {number} RUNS
 * @returns {Promise<{ eventGuid: string, categories: string[], pilots: any[][], heats: number, heatGuids: string[], laps: number }>}
 */
export async function generate(handle, RUNS) {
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
  return { eventGuid, categories, pilots, heats: heats.length, heatGuids: heats.map((x) => x[0]), laps: laps.length };
}
