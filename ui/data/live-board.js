// @ts-check
// The last finished heat of the current category as the live results page's
// board, read from the stored runs: what the crowd sees after the desk was
// restarted, until the next heat ends on the timing screen.
import { select, databaseHandle } from './db.js';
import { getRaceContext, isOfficialMode } from '../race/index.js';
import { getEvent, getCategory } from './records.js';
import { listHeatRuns } from './runs.js';
import { heatLabel } from './labels.js';

const OUT = new Set(['dnf', 'dsq']);

/**
 * Board rows of stored runs: the last attempt of each pilot that flew,
 * placed like the heat's positions (stopped runs last, more laps first,
 * then the lower total, then the lane).
 * @param {Record<string, any>[]} runs rows of listHeatRuns
 */
export function storedBoardRows(runs) {
  /** @type {Map<string, Record<string, any>>} */
  const last = new Map();
  for (const r of runs) {
    if (r.status !== 'finished' && !OUT.has(r.status)) continue;
    const seen = last.get(r.pilotId);
    if (!seen || r.attemptNo >= seen.attemptNo) last.set(r.pilotId, r);
  }
  const rows = [...last.values()].sort((a, b) => (OUT.has(a.status) ? 1 : 0) - (OUT.has(b.status) ? 1 : 0)
    || b.lapCount - a.lapCount || (a.totalMs ?? 0) - (b.totalMs ?? 0) || a.laneNo - b.laneNo);
  return rows.map((r, k) => ({
    place: k + 1,
    lane: r.laneNo,
    laneName: String(r.laneName ?? ''),
    pilot: String(r.pilotName ?? ''),
    bib: r.bibNo === null || r.bibNo === undefined ? '' : String(r.bibNo),
    status: r.status === 'finished' ? 'finished' : 'aborted',
    totalMs: r.totalMs,
    bestLapMs: r.bestLapMs ?? null,
    lapCount: r.lapCount,
    targetLapCount: r.targetLapCount,
  }));
}

/** The board of the category's last finished heat, or null (practice, none yet, no database). */
export async function lastHeatBoard() {
  const ctx = getRaceContext();
  if (!isOfficialMode() || !ctx.categoryGuid || !databaseHandle()) return null;
  // A heat closed empty (the next one, finished by hand) shows nothing: the last one that was flown.
  const [heat] = await select(`SELECT h.guid, h.round_no, h.heat_no, h.finished_at FROM heats h
    WHERE h.category_id = ? AND h.status = 'finished' AND h.deleted_at IS NULL
      AND EXISTS (SELECT 1 FROM race_runs r WHERE r.heat_id = h.guid AND r.deleted_at IS NULL AND r.status IN ('finished', 'dnf', 'dsq'))
    ORDER BY h.finished_at DESC, h.id DESC LIMIT 1`, [ctx.categoryGuid]);
  if (!heat) return null;
  const [event, category, runs] = await Promise.all([
    ctx.eventGuid ? getEvent(ctx.eventGuid) : null, getCategory(ctx.categoryGuid), listHeatRuns(heat.guid),
  ]);
  const rows = storedBoardRows(runs);
  if (rows.length === 0) return null;
  const title = [event?.name, category?.name, heatLabel(heat)].filter(Boolean).join(' · ');
  return { title, finishedAt: heat.finishedAt ?? null, rows };
}
