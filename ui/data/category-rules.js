// @ts-check
// Storage of how a category is won (table category_rules, one live row per
// category; none means the fastest total) and the read of a category's runs
// with their laps that the other ways of winning rank.
import { select, selectKept, save } from './db.js';

/**
 * The stored rule row of a category, or null (no row: the default).
 * @param {string} categoryGuid
 */
export async function getCategoryRuleRow(categoryGuid) {
  // Kept between writes: every ranking asks for it.
  const rows = await selectKept('SELECT * FROM category_rules WHERE category_id = ? AND deleted_at IS NULL ORDER BY id DESC LIMIT 1', [categoryGuid]);
  return rows[0] ?? null;
}

/**
 * Stores a category's rule (one row per category, updated in place);
 * `timeLimitS` is the length of a timed heat in seconds.
 * @param {string} categoryGuid
 * @param {{ winCondition: string, consecutiveLaps: number, pointsTable: string, pointsRounds: string | null, timeLimitS?: number }} rule
 */
export async function saveCategoryRuleRow(categoryGuid, rule) {
  const row = await getCategoryRuleRow(categoryGuid);
  return save('category_rules', [
    ['category_id', categoryGuid], ['win_condition', rule.winCondition], ['consecutive_laps', rule.consecutiveLaps],
    ['points_table', rule.pointsTable], ['points_rounds', rule.pointsRounds],
    // Without a time limit the row keeps its own (a new one the column's default).
    ...(typeof rule.timeLimitS === 'number' ? [['time_limit_s', rule.timeLimitS]] : []),
  ], row ? row.guid : null);
}

/**
 * The official live runs of a category with their laps (by lap number),
 * named as the ranking rows are: the view's rows, so the joins are those of
 * the ranking by total.
 * @param {string} categoryGuid
 */
export async function listRankRuns(categoryGuid) {
  const runs = await select(`SELECT v.run_id, v.pilot_id, v.pilot_name, v.team_name, v.status, v.total_ms, v.best_lap_ms, v.lap_count,
      v.target_lap_count, v.round_no, v.heat_no, v.heat_id, v.lane_no, v.attempt_no
    FROM v_category_results v WHERE v.category_id = ? AND v.is_official = 1`, [categoryGuid]);
  const laps = await select(`SELECT l.run_id, l.lap_ms FROM run_laps l JOIN race_runs r ON r.guid = l.run_id
    WHERE r.category_id = ? AND r.is_official = 1 AND r.deleted_at IS NULL AND l.deleted_at IS NULL ORDER BY l.run_id, l.lap_no`, [categoryGuid]);
  /** @type {Map<string, number[]>} */
  const byRun = new Map();
  for (const l of laps) byRun.set(l.runId, [...(byRun.get(l.runId) ?? []), l.lapMs]);
  return runs.map((r) => ({ ...r, teamName: r.teamName ?? null, laps: byRun.get(r.runId) ?? [] }));
}

/** The stored rule rows of an event's categories, by category guid. @param {string} eventGuid */
export async function listCategoryRuleRows(eventGuid) {
  const rows = await select(`SELECT cr.* FROM category_rules cr JOIN categories c ON c.guid = cr.category_id
    WHERE c.event_id = ? AND cr.deleted_at IS NULL ORDER BY cr.id`, [eventGuid]);
  return new Map(rows.map((r) => [r.categoryId, r]));
}
