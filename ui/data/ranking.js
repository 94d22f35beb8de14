// @ts-check
// The ranking of a category: every pilot's best finished official run, by
// total time; equal totals take consecutive ranks, ordered by run guid.
import { select } from './db.js';

// The best run per pilot is picked from race_runs alone (through
// ix_runs_ranking), and only the kept runs are then read from
// v_category_results with their names: joining names for every finished run
// first costs about twice as much on a large category.
export const RANKING_SQL = `WITH best AS (
    SELECT guid FROM (
      SELECT guid, ROW_NUMBER() OVER (PARTITION BY pilot_id ORDER BY total_ms, guid) AS pick
      FROM race_runs
      WHERE category_id = ? AND is_official = 1 AND status = 'finished' AND total_ms IS NOT NULL AND deleted_at IS NULL
    )
    WHERE pick = 1
  )
  SELECT v.run_id, v.pilot_id, v.pilot_name, v.team_name, v.total_ms, v.best_lap_ms, v.lap_count, v.target_lap_count,
    v.round_no, v.heat_no, v.lane_no, v.attempt_no
  FROM v_category_results v
  WHERE v.run_id IN (SELECT guid FROM best)
  ORDER BY v.total_ms, v.run_id`;

/** @param {string} categoryGuid */
export async function listCategoryRanking(categoryGuid) {
  const rows = await select(RANKING_SQL, [categoryGuid]);
  return rows.map((row, i) => ({ ...row, rank: i + 1 }));
}
