// @ts-check
// The ranking of a category by its win condition. By default every pilot's
// best finished official run, by total time (equal totals take consecutive
// ranks, ordered by run guid), read in one query; the other conditions rank
// the category's runs with their laps (win-rules.js).
import { selectKept, databaseHandle } from '../data/db.js';
import { getCategoryRuleRow, listRankRuns } from '../data/category-rules.js';
import { ruleOf, rankRuns, ruleLabel } from './win-rules.js';
import { resultTime } from '../data/csv.js';
import { getRaceContext, isOfficialMode } from './context.js';
import { getEvent, getCategory } from '../data/records.js';
import { RANKABLE_RUNS as RANKABLE } from '../data/schema.js';

// One index seek per pilot over ix_runs_best (category, pilot, total, guid):
// the first entry past the last kept pilot is the next pilot's best run
// (smallest total, ties by guid), so each recursive step takes it with
// LIMIT 1 and reads that run by its row id (the first pilot is found by its
// id, then its best the same way). Only the kept runs are read, with their
// heat, pilot and team names joined straight from the tables (a recursive
// table is always materialised, so no step runs twice). The
// joins are those of v_category_results, inner and outer alike, so the rows
// are the view's; going through the view instead looks every kept run up
// again by its guid, a random read per pilot in a large database.
const BEST_COLUMNS = `r.guid, r.pilot_id, r.team_id, r.heat_id, r.event_id, r.total_ms, r.best_lap_ms, r.lap_count,
      r.target_lap_count, r.lane_no, r.attempt_no`;
export const RANKING_SQL = `WITH RECURSIVE best AS (
    SELECT ${BEST_COLUMNS} FROM race_runs r
    WHERE r.id = (SELECT id FROM race_runs WHERE category_id = ?1 AND ${RANKABLE}
      AND pilot_id = (SELECT MIN(pilot_id) FROM race_runs WHERE category_id = ?1 AND ${RANKABLE}) ORDER BY total_ms, guid LIMIT 1)
    UNION ALL
    SELECT ${BEST_COLUMNS} FROM best CROSS JOIN race_runs r
    WHERE r.id = (SELECT id FROM race_runs WHERE category_id = ?1 AND ${RANKABLE} AND pilot_id > best.pilot_id
      ORDER BY pilot_id, total_ms, guid LIMIT 1)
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

/** The fastest finished total, numbered: the default ranking. @param {Record<string, any>[]} rows rows of RANKING_SQL */
function numbered(rows) {
  // The rows are this read's own: numbered in place.
  rows.forEach((row, i) => { row.rank = i + 1; });
  return rows;
}

/** How a category is won; the default when it has no stored rule. @param {string} categoryGuid */
export async function categoryRule(categoryGuid) {
  return ruleOf(await getCategoryRuleRow(categoryGuid));
}

/**
 * What ranks a row under a rule, as shown beside it: "0:12.345",
 * "0:25.100（2 圈）" for fewer consecutive laps than asked, "18 分",
 * "7 圈 · 2:03.456" in a timed race.
 * @param {import('./win-rules.js').WinRule} rule @param {Record<string, any>} row
 */
export function scoreText(rule, row) {
  if (rule.condition === 'points') return `${row.points} 分`;
  if (rule.condition === 'timed') return `${row.scoreLaps} 圈 · ${resultTime(row.scoreMs)}`;
  if (rule.condition === 'consecutive' && row.scoreLaps < rule.consecutiveLaps) return `${resultTime(row.scoreMs)}（${row.scoreLaps} 圈）`;
  if (rule.condition === 'total') return resultTime(row.totalMs);
  return resultTime(row.scoreMs);
}

/**
 * Ranks a category by its win condition: one row per pilot, numbered from
 * 1, with the run it shows (round, heat, lane, attempt, total, best lap)
 * and, beyond the fastest total, its score (`scoreMs`/`scoreLaps` or
 * `points`). The draw "按排名", the boards, the live page and the exports
 * all take their order from here.
 * @param {string} categoryGuid
 * @returns {Promise<Record<string, any>[]>}
 */
export async function rankCategory(categoryGuid) {
  // Asked for beside the rule, so the default way of winning costs one
  // wait for the bridge, not two; under another rule it is left unread.
  // Kept between writes: every board, page and export shows this ranking.
  const byTotal = selectKept(RANKING_SQL, [categoryGuid]);
  byTotal.catch(() => {});
  const rule = await categoryRule(categoryGuid);
  if (rule.condition === 'total') return numbered(await byTotal);
  return rankRuns(await listRankRuns(categoryGuid), rule);
}

/** The ranking by the category's condition (the name the pages and exports use). */
export const listCategoryRanking = rankCategory;

/**
 * The current category's ranking for the live results page: its title and
 * rows, or null in practice mode and without the database.
 * @returns {Promise<{ title: string, condition?: string, rows: { rank: number, pilot: string, team: string, totalMs: number, bestLapMs: number | null, lapCount: number, score?: string }[] } | null>}
 */
export async function currentRanking() {
  const ctx = getRaceContext();
  if (!isOfficialMode() || !ctx.categoryGuid || !databaseHandle()) return null;
  const [event, category, rule, rows] = await Promise.all([
    ctx.eventGuid ? getEvent(ctx.eventGuid) : null, getCategory(ctx.categoryGuid), categoryRule(ctx.categoryGuid), rankCategory(ctx.categoryGuid),
  ]);
  const byTotal = rule.condition === 'total';
  return {
    title: [event?.name, category?.name].filter(Boolean).join(' · '),
    // Beyond the fastest total the page is told what ranks: the condition and each row's score.
    ...(byTotal ? {} : { condition: ruleLabel(rule) }),
    rows: rows.map((r) => ({
      rank: r.rank, pilot: String(r.pilotName ?? ''), team: String(r.teamName ?? ''), totalMs: r.totalMs, bestLapMs: r.bestLapMs ?? null, lapCount: r.lapCount,
      ...(byTotal ? {} : { score: scoreText(rule, r) }),
    })),
  };
}
