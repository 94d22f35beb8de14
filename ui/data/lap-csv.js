// @ts-check
// Lap-by-lap CSV of a category (one row per stored lap of its live runs)
// and the columns the ranking export carries after its own: the bib and the
// value the ranking was decided by.
import { select } from './db.js';
import { resultTime, resultTimeOr } from './csv.js';

export const LAP_HEADER = ['赛事', '赛项', '轮次', '组', '赛道', '选手', '号码', '圈', '单圈(分:秒.毫秒)', '累计(分:秒.毫秒)', '尝试'];

/**
 * Every live lap of the category's live runs, in flying order: round, heat,
 * lane, attempt, lap. The bib is the one the pilot flew under (the run's
 * category entry), else the pilot's entry in the event.
 * @param {string} categoryGuid
 */
export function listCategoryLaps(categoryGuid) {
  return select(`SELECT v.event_name, v.category_name, v.round_no, v.heat_no, v.lane_no, v.pilot_name, v.attempt_no,
      COALESCE(NULLIF(fx.bib_no, ''), ex.bib_no) AS bib_no, l.lap_no, l.lap_ms, l.cumulative_ms
    FROM v_category_results v
    JOIN run_laps l ON l.run_id = v.run_id AND l.deleted_at IS NULL
    JOIN race_runs r ON r.guid = v.run_id
    LEFT JOIN category_entries ce ON ce.guid = r.category_entry_id
    LEFT JOIN event_entries fx ON fx.guid = ce.event_entry_id
    LEFT JOIN event_entries ex ON ex.event_id = v.event_id AND ex.pilot_id = v.pilot_id AND ex.deleted_at IS NULL
    WHERE v.category_id = ?
    ORDER BY v.round_no, v.heat_no, v.lane_no, v.attempt_no, l.lap_no`, [categoryGuid]);
}

/**
 * Rows of the lap export. A lap stored without its cumulative time gets the
 * sum of the run's laps so far.
 * @param {Record<string, any>[]} laps from listCategoryLaps, in its order
 */
export function lapCsvRows(laps) {
  const rows = [LAP_HEADER];
  let runKey = '';
  let sum = 0;
  for (const l of laps) {
    const key = `${l.roundNo}/${l.heatNo}/${l.laneNo}/${l.attemptNo}/${l.pilotName}`;
    if (key !== runKey) { runKey = key; sum = 0; }
    sum += Number(l.lapMs) || 0;
    rows.push([l.eventName, l.categoryName, l.roundNo, l.heatNo, l.laneNo, l.pilotName, l.bibNo,
      l.lapNo, resultTime(l.lapMs), resultTime(l.cumulativeMs ?? sum), l.attemptNo]);
  }
  return rows;
}

/** @param {string} categoryName @param {string} stamp */
export function lapFileName(categoryName, stamp) {
  return `逐圈成绩-${categoryName}-${stamp}.csv`;
}

/**
 * The value a ranking row was decided by, under the header naming the win
 * condition: the total unless `basis` names another condition and its score.
 * @param {Record<string, any>} row a ranking row
 * @param {{ label: string, score: (row: Record<string, any>) => string } | null} [basis]
 * @returns {{ header: string, text: string }}
 */
export function winConditionValue(row, basis = null) {
  if (basis) return { header: basis.label, text: basis.score(row) };
  return { header: '总用时最短', text: resultTimeOr(row.totalMs, '') };
}

/** The bibs of an event's live entries, by pilot guid. @param {string} eventGuid */
export async function eventBibs(eventGuid) {
  const rows = await select('SELECT pilot_id, bib_no FROM event_entries WHERE event_id = ? AND deleted_at IS NULL', [eventGuid]);
  return new Map(rows.map((r) => [String(r.pilotId), r.bibNo ?? null]));
}

/**
 * The ranking export's rows with the bib and the win-condition value added
 * after the columns it already has.
 * @param {unknown[][]} rows rankingCsvRows: header first
 * @param {Record<string, any>[]} ranking the rows they were made of, same order
 * @param {Map<string, string | null>} bibs
 * @param {{ label: string, score: (row: Record<string, any>) => string } | null} [basis] a condition other than the total
 */
export function withRankingExtras(rows, ranking, bibs, basis = null) {
  const header = basis ? basis.label : winConditionValue({}).header;
  return rows.map((row, i) => {
    if (i === 0) return [...row, '号码', header];
    const r = ranking[i - 1];
    return [...row, bibs.get(String(r.pilotId)) ?? '', winConditionValue(r, basis).text];
  });
}
