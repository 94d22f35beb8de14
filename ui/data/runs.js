// @ts-check
// Runs and their laps: creating a run when a lane starts, settling it with its
// laps when the lane ends, voiding it, and the three run lists the result
// screens read.
import { select, selectOne, transaction, saveStatement, save, nowMs, storedMs } from './db.js';

/**
 * Creates a 'running' run. Answers its guid.
 * @param {{heatId: string, eventId: string, categoryId: string, pilotId: string, categoryEntryId?: string | null,
 *   teamId?: string | null, roundNo: number, attemptNo: number, laneNo: number, laneName?: string | null,
 *   startedAt?: number | null, targetLapCount: number}} r
 */
export function createRun(r) {
  return save('race_runs', [
    ['heat_id', r.heatId], ['event_id', r.eventId], ['category_id', r.categoryId], ['pilot_id', r.pilotId],
    ['category_entry_id', r.categoryEntryId], ['team_id', r.teamId], ['round_no', r.roundNo],
    ['attempt_no', r.attemptNo], ['lane_no', r.laneNo], ['lane_name', r.laneName], ['started_at', r.startedAt],
    ['finished_at', null], ['total_ms', null], ['best_lap_ms', null], ['lap_count', 0],
    ['target_lap_count', r.targetLapCount], ['status', 'running'], ['is_official', 1], ['remark', null],
  ]);
}

/** Largest attempt number among the pilot's live runs in the heat, or 0. @param {string} heatGuid @param {string} pilotGuid */
export async function highestAttempt(heatGuid, pilotGuid) {
  const row = await selectOne('SELECT COALESCE(MAX(attempt_no), 0) AS n FROM race_runs WHERE heat_id = ? AND pilot_id = ? AND deleted_at IS NULL',
    [heatGuid, pilotGuid]);
  return row ? Number(row.n) : 0;
}


/**
 * The statements that settle a run: its result, then its old laps removed and
 * the new ones written. Exported for the benchmark and tests.
 * @param {string} runGuid
 * @param {{status: string, totalMs: number, bestLapMs?: number | null, lapCount: number, startedAt?: number | null,
 *   finishedAt: number, laps: number[], targetLapCount?: number}} result
 *   `targetLapCount`, when given, replaces the run's target (a timed run's follows its laps)
 * @param {number} [now]
 */
export function settleStatements(runGuid, result, now = nowMs()) {
  const hasStart = typeof result.startedAt === 'number' && Number.isFinite(result.startedAt);
  const best = typeof result.bestLapMs === 'number' && Number.isFinite(result.bestLapMs) ? Math.round(result.bestLapMs) : null;
  const target = Number.isInteger(result.targetLapCount) ? result.targetLapCount : null;
  const statements = [
    {
      statement: `UPDATE race_runs SET status = ?, total_ms = ?, best_lap_ms = ?, lap_count = ?,
        target_lap_count = ${target === null ? 'target_lap_count' : '?'},
        started_at = ${hasStart ? '?' : 'started_at'}, finished_at = ?, updated_at = ? WHERE guid = ?`,
      values: [result.status, storedMs(result.totalMs), best, result.lapCount, ...(target === null ? [] : [target]),
        ...(hasStart ? [result.startedAt] : []), result.finishedAt, now, runGuid],
    },
    { statement: 'UPDATE run_laps SET deleted_at = ?, updated_at = ? WHERE run_id = ? AND deleted_at IS NULL', values: [now, now, runGuid] },
  ];
  let cumulative = 0;
  (result.laps ?? []).forEach((lap, i) => {
    const lapMs = storedMs(lap);
    cumulative += lapMs;
    const s = saveStatement('run_laps', [['run_id', runGuid], ['lap_no', i + 1], ['lap_ms', lapMs], ['cumulative_ms', cumulative]], null, now);
    statements.push({ statement: s.statement, values: s.values });
  });
  return statements;
}

/**
 * Writes a run's final result with its laps, all or nothing; settling again
 * replaces the laps.
 * @param {string} runGuid
 * @param {Parameters<typeof settleStatements>[1]} result
 */
export async function settleRun(runGuid, result) {
  await transaction(settleStatements(runGuid, result));
}

/** Soft-deletes the run's laps and the run, together. @param {string} runGuid */
export async function voidRun(runGuid) {
  const t = nowMs();
  await transaction([
    { statement: 'UPDATE run_laps SET deleted_at = ?, updated_at = ? WHERE run_id = ? AND deleted_at IS NULL', values: [t, t, runGuid] },
    { statement: 'UPDATE race_runs SET deleted_at = ?, updated_at = ? WHERE guid = ?', values: [t, t, runGuid] },
  ]);
}

/**
 * A settled run of a closed heat whose finishing pass was undone goes back to
 * 'dns' without result or laps, until the lane settles it again.
 * @param {string} runGuid
 */
export async function reopenAsDns(runGuid) {
  const t = nowMs();
  await transaction([
    { statement: 'UPDATE run_laps SET deleted_at = ?, updated_at = ? WHERE run_id = ? AND deleted_at IS NULL', values: [t, t, runGuid] },
    { statement: `UPDATE race_runs SET status = 'dns', total_ms = NULL, best_lap_ms = NULL, lap_count = 0, finished_at = NULL,
      updated_at = ? WHERE guid = ? AND deleted_at IS NULL`, values: [t, runGuid] },
  ]);
}

const RUN_ROWS = `SELECT r.*, p.name AS pilot_name, COALESCE(rt.name, pt.name) AS team_name,
    (SELECT x.bib_no FROM event_entries x WHERE x.event_id = r.event_id AND x.pilot_id = r.pilot_id AND x.deleted_at IS NULL LIMIT 1) AS bib_no,
    e.name AS event_name, c.name AS category_name, h.heat_no AS heat_no
  FROM race_runs r
  LEFT JOIN pilots p ON p.guid = r.pilot_id
  LEFT JOIN teams rt ON rt.guid = r.team_id
  LEFT JOIN teams pt ON pt.guid = p.team_id
  LEFT JOIN events e ON e.guid = r.event_id
  LEFT JOIN categories c ON c.guid = r.category_id
  LEFT JOIN heats h ON h.guid = r.heat_id
  WHERE r.deleted_at IS NULL`;

/** @param {string} heatGuid */
export function listHeatRuns(heatGuid) {
  return select(`${RUN_ROWS} AND r.heat_id = ? ORDER BY r.lane_no, r.attempt_no`, [heatGuid]);
}

/** @param {string} categoryGuid */
export function listCategoryRuns(categoryGuid) {
  return select(`${RUN_ROWS} AND r.category_id = ? ORDER BY h.round_no, h.heat_no, r.lane_no, r.attempt_no`, [categoryGuid]);
}

/** @param {string} pilotGuid */
export function listPilotRuns(pilotGuid) {
  return select(`${RUN_ROWS} AND r.pilot_id = ? ORDER BY e.start_at DESC, h.round_no, h.heat_no, r.attempt_no`, [pilotGuid]);
}

/** Live laps of a run by lap number. @param {string} runGuid */
export function listRunLaps(runGuid) {
  return select('SELECT * FROM run_laps WHERE run_id = ? AND deleted_at IS NULL ORDER BY lap_no', [runGuid]);
}
