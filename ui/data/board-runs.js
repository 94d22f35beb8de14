// @ts-check
// What the results board shows of the stored runs: for each lane the run it
// holds, with its result as stored (a marshal's correction included) and the
// pilot's position in the category ranking when the run is official.
import { select, databaseHandle } from './db.js';
import { runSlots, whenWritesDone, listCategoryRanking } from '../race/index.js';
import { noLanes } from '../core/lanes.js';

/**
 * @typedef {{runGuid: string, status: string, laps: number[], totalMs: number | null, bestLapMs: number | null,
 *   targetLapCount: number, rank: number | null, edited: boolean}} BoardRun
 */

const tick = () => new Promise((resolve) => setTimeout(resolve, 0));

/**
 * The lanes' stored runs, once every lane write queued so far has landed
 * (the board opens on the redraw right before the last lane's state is
 * recorded, so that record is awaited too). Null for a lane without one.
 * @returns {Promise<(BoardRun | null)[]>}
 */
export async function boardRuns() {
  if (!databaseHandle()) return noLanes();
  await tick();
  await whenWritesDone();
  const held = runSlots();
  const guids = held.map((s) => (s ? s.runGuid : null)).filter((g) => g !== null);
  if (guids.length === 0) return held.map(() => null);
  const marks = guids.map(() => '?').join(', ');
  const runs = await select(`SELECT r.guid, r.pilot_id, r.category_id, r.status, r.is_official, r.total_ms, r.best_lap_ms,
      r.target_lap_count, (SELECT COUNT(*) FROM run_edits e WHERE e.run_id = r.guid AND e.deleted_at IS NULL) AS edits
    FROM race_runs r WHERE r.deleted_at IS NULL AND r.guid IN (${marks})`, guids);
  const laps = await select(`SELECT run_id, lap_ms FROM run_laps WHERE deleted_at IS NULL AND run_id IN (${marks}) ORDER BY run_id, lap_no`, guids);
  /** @type {Map<string, Map<string, number>>} category → pilot → rank */
  const ranks = new Map();
  for (const category of new Set(runs.filter((r) => Number(r.isOfficial) === 1).map((r) => String(r.categoryId)))) {
    const rows = await listCategoryRanking(category);
    ranks.set(category, new Map(rows.map((row) => [String(row.pilotId), Number(row.rank)])));
  }
  return held.map((slot) => {
    const run = slot ? runs.find((r) => r.guid === slot.runGuid) : null;
    if (!run || run.status === 'running' || run.status === 'pending') return null;
    const official = Number(run.isOfficial) === 1;
    return {
      runGuid: String(run.guid),
      status: String(run.status),
      laps: laps.filter((l) => l.runId === run.guid).map((l) => Number(l.lapMs)),
      totalMs: run.totalMs == null ? null : Number(run.totalMs),
      bestLapMs: run.bestLapMs == null ? null : Number(run.bestLapMs),
      targetLapCount: Number(run.targetLapCount),
      rank: official ? ranks.get(String(run.categoryId))?.get(String(run.pilotId)) ?? null : null,
      edited: Number(run.edits) > 0,
    };
  });
}
