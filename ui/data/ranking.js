// @ts-check
// The ranking of a category: every pilot's best finished official run, by
// total time; equal totals take consecutive ranks, ordered by run guid.
import { select, databaseHandle } from './db.js';
import { getRaceContext, isOfficialMode } from './context.js';
import { getEvent, getCategory } from './records.js';

// The rows that can rank, word for word the condition of the partial index
// ix_runs_best (SQLite uses a partial index only when the query repeats its
// condition).
const RANKABLE = "is_official = 1 AND status = 'finished' AND total_ms IS NOT NULL AND deleted_at IS NULL";

// One index seek per pilot over ix_runs_best (category, pilot, total, guid):
// the recursive step jumps to the next pilot id, the inner pick takes that
// pilot's smallest total (ties by guid) with LIMIT 1, and only the kept runs
// are read from v_category_results with their names (materialised first, or
// the planner runs the pick again for every row of the view). Reading every
// finished run of a large category instead costs tens of milliseconds.
export const RANKING_SQL = `WITH RECURSIVE pilot(id) AS (
    SELECT MIN(pilot_id) FROM race_runs WHERE category_id = ?1 AND ${RANKABLE}
    UNION ALL
    SELECT (SELECT MIN(pilot_id) FROM race_runs WHERE category_id = ?1 AND ${RANKABLE} AND pilot_id > pilot.id)
    FROM pilot WHERE pilot.id IS NOT NULL
  ),
  best(guid) AS MATERIALIZED (
    SELECT (SELECT guid FROM race_runs WHERE category_id = ?1 AND ${RANKABLE} AND pilot_id = pilot.id
      ORDER BY total_ms, guid LIMIT 1)
    FROM pilot WHERE pilot.id IS NOT NULL
  )
  SELECT v.run_id, v.pilot_id, v.pilot_name, v.team_name, v.total_ms, v.best_lap_ms, v.lap_count, v.target_lap_count,
    v.round_no, v.heat_no, v.lane_no, v.attempt_no
  FROM best JOIN v_category_results v ON v.run_id = best.guid
  ORDER BY v.total_ms, v.run_id`;

/** @param {string} categoryGuid */
export async function listCategoryRanking(categoryGuid) {
  const rows = await select(RANKING_SQL, [categoryGuid]);
  return rows.map((row, i) => ({ ...row, rank: i + 1 }));
}

/**
 * The current category's ranking for the live results page: its title and
 * rows, or null in practice mode and without the database.
 * @returns {Promise<{ title: string, rows: { rank: number, pilot: string, team: string, totalMs: number, bestLapMs: number | null, lapCount: number }[] } | null>}
 */
export async function currentRanking() {
  const ctx = getRaceContext();
  if (!isOfficialMode() || !ctx.categoryGuid || !databaseHandle()) return null;
  const [event, category, rows] = await Promise.all([
    ctx.eventGuid ? getEvent(ctx.eventGuid) : null, getCategory(ctx.categoryGuid), listCategoryRanking(ctx.categoryGuid),
  ]);
  return {
    title: [event?.name, category?.name].filter(Boolean).join(' · '),
    rows: rows.map((r) => ({
      rank: r.rank, pilot: String(r.pilotName ?? ''), team: String(r.teamName ?? ''), totalMs: r.totalMs, bestLapMs: r.bestLapMs ?? null, lapCount: r.lapCount,
    })),
  };
}
