// @ts-check
// The ranking of a category: every pilot's best finished official run, by
// total time; equal totals take consecutive ranks, ordered by run guid.
import { select, databaseHandle } from '../data/db.js';
import { getRaceContext, isOfficialMode } from './context.js';
import { getEvent, getCategory } from '../data/records.js';
import { RANKABLE_RUNS as RANKABLE } from '../data/schema.js';

// One index seek per pilot over ix_runs_best (category, pilot, total, guid):
// the recursive step jumps to the next pilot id, the inner pick takes that
// pilot's smallest total (ties by guid) with LIMIT 1 and answers its row id,
// and only the kept runs are read, by row id, with their heat, pilot and
// team names joined straight from the tables (materialised first, or the
// planner runs the pick again for every joined row). The joins are those of
// v_category_results, inner and outer alike, so the rows are the view's; going
// through the view instead looks every kept run up again by its guid, a
// random read per pilot in a large database.
export const RANKING_SQL = `WITH RECURSIVE pilot(id) AS (
    SELECT MIN(pilot_id) FROM race_runs WHERE category_id = ?1 AND ${RANKABLE}
    UNION ALL
    SELECT (SELECT MIN(pilot_id) FROM race_runs WHERE category_id = ?1 AND ${RANKABLE} AND pilot_id > pilot.id)
    FROM pilot WHERE pilot.id IS NOT NULL
  ),
  best AS MATERIALIZED (
    SELECT r.guid, r.pilot_id, r.team_id, r.heat_id, r.event_id, r.total_ms, r.best_lap_ms, r.lap_count, r.target_lap_count,
      r.lane_no, r.attempt_no
    FROM pilot CROSS JOIN race_runs r
    WHERE pilot.id IS NOT NULL AND r.id = (SELECT id FROM race_runs WHERE category_id = ?1 AND ${RANKABLE} AND pilot_id = pilot.id
      ORDER BY total_ms, guid LIMIT 1)
  )
  SELECT b.guid AS run_id, b.pilot_id, p.name AS pilot_name, COALESCE(rt.name, pt.name) AS team_name, b.total_ms, b.best_lap_ms,
    b.lap_count, b.target_lap_count, h.round_no, h.heat_no, b.lane_no, b.attempt_no
  FROM best b
  JOIN heats h ON h.guid = b.heat_id
  JOIN pilots p ON p.guid = b.pilot_id
  LEFT JOIN teams rt ON rt.guid = b.team_id
  LEFT JOIN teams pt ON pt.guid = p.team_id
  WHERE EXISTS (SELECT 1 FROM events e WHERE e.guid = b.event_id) AND EXISTS (SELECT 1 FROM categories c WHERE c.guid = ?1)
  ORDER BY b.total_ms, b.guid`;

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
