// @ts-check
// A race resumed after the desk was killed: each lane that had a run takes
// up its stored row again instead of making a second one. The row is found
// by lane, pilot and start time (the run's `started_at` is the wall-clock
// instant of the lane's first event, as the race flow stored it); what the
// database missed when the desk died (a run never created, a settlement
// never written) is then recorded the ordinary way, through the write queue.
import { enqueue, recordLaneState, getLaneBindings, bindPilotToLane, retryUnsavedResults } from './flow.js';
import { settleSlot } from './flow-settle.js';
import { keepUnsaved, laneLetGo, resultsUnsaved } from './flow-unsaved.js';
import { flowState } from './flow-state.js';
import { isOfficialMode, getRaceContext } from './context.js';
import { openDatabase, select, selectOne } from '../data/db.js';
import { ports } from '../data/ports.js';

/** @typedef {import('./run-result.js').RunResult} RunResult */

/** How far a stored start may lie from the lane's first event (the write queue may lag behind). */
export const START_SLACK_MS = 5000;

/** @typedef {{ lane: number, firstWall: number, snapshot: import('./flow.js').LaneState, laneName: string }} ResumedLane */

/**
 * Whether a stored run already holds what the lane shows (nothing to write).
 * @param {Record<string, any>} row @param {import('./flow.js').LaneState} snap
 */
export function runMatches(row, snap) {
  if (snap.status === 'running' || snap.status === 'waiting') return row.status === 'running' || row.status === 'dns';
  const want = snap.status === 'finished' ? 'finished' : snap.status === 'aborted' ? 'dnf' : null;
  return want !== null && row.status === want && Number(row.lapCount) === snap.laps.length;
}

/**
 * The stored run of a resumed lane: by lane, start time and, when given, pilot.
 * @param {{ lane: number, firstWall: number }} l @param {string | null} pilotGuid
 */
function storedRunOf(l, pilotGuid) {
  return selectOne(
    `SELECT r.guid, r.heat_id, r.started_at, r.status, r.lap_count, r.total_ms, r.best_lap_ms, h.status AS heat_status,
        (SELECT COUNT(*) FROM run_edits e WHERE e.run_id = r.guid AND e.deleted_at IS NULL) AS edits
       FROM race_runs r LEFT JOIN heats h ON h.guid = r.heat_id
      WHERE r.deleted_at IS NULL AND r.lane_no = ? AND (? IS NULL OR r.pilot_id = ?) AND r.started_at BETWEEN ? AND ?
      ORDER BY ABS(r.started_at - ?), r.id DESC LIMIT 1`,
    [l.lane + 1, pilotGuid, pilotGuid, Math.round(l.firstWall - START_SLACK_MS), Math.round(l.firstWall + START_SLACK_MS), Math.round(l.firstWall)]);
}

/** A stored run's result with its laps. @param {Record<string, any>} row @returns {Promise<RunResult>} */
async function resultOf(row) {
  const laps = (await select('SELECT lap_ms FROM run_laps WHERE run_id = ? AND deleted_at IS NULL ORDER BY lap_no', [row.guid]))
    .map((x) => Number(x.lapMs));
  return {
    status: String(row.status),
    totalMs: Number(row.totalMs ?? 0),
    bestLapMs: row.bestLapMs == null ? null : Number(row.bestLapMs),
    lapCount: laps.length,
    laps,
  };
}

const SETTLED = new Set(['finished', 'dnf', 'dsq']);

/**
 * For the resume offer: what is stored of each lane of a race that did not
 * end. A lane's settled run as stored (corrections included); 'unrecorded'
 * for a lane the race flow keeps no run of (no pilot on it); null where its
 * run is missing or not settled. In practice mode or without a database
 * nothing is known: all null.
 * @param {{ lane: number, firstWall: number }[]} lanes
 * @returns {Promise<(RunResult | 'unrecorded' | null)[]>}
 */
export async function storedResults(lanes) {
  if (!isOfficialMode() || !(await openDatabase())) return lanes.map(() => null);
  // By lane and start only: the heat may have advanced, binding the next heat's pilots.
  const bindings = getLaneBindings();
  const out = [];
  for (const l of lanes) {
    const row = await storedRunOf(l, null);
    if (row) out.push(SETTLED.has(String(row.status)) ? await resultOf(row) : null);
    else out.push(bindings[l.lane] ? null : 'unrecorded');
  }
  return out;
}

/**
 * Lanes whose pilots the settings file lost (the desk died before it was
 * written) get back the pilots the race's journal line named, when the
 * category is still the race's; a lane bound since, or a pilot now on
 * another lane, stays as it is. Answers whether any lane was bound.
 * @param {{ categoryGuid: string, pilots: (Record<string, any> | null)[] } | null} lineup
 */
export function restoreLineup(lineup) {
  if (!lineup || getRaceContext().categoryGuid !== lineup.categoryGuid) return false;
  let restored = false;
  lineup.pilots.forEach((pilot, lane) => {
    const now = getLaneBindings();
    if (!pilot || now[lane] || now.some((b) => b && b.pilotGuid === pilot.pilotGuid)) return;
    bindPilotToLane(lane, /** @type {any} */ (pilot));
    restored = Boolean(getLaneBindings()[lane]);
  });
  return restored;
}

/**
 * Takes up the stored runs of resumed lanes (a queue job), then records the
 * lanes whose rows are missing or behind; first puts back the pilots the
 * settings lost (`lineup`, from the race's journal line). Answers when all
 * of it is queued and done.
 * @param {ResumedLane[]} lanes
 * @param {{ categoryGuid: string, pilots: (Record<string, any> | null)[] } | null} [lineup]
 */
export async function resumeRuns(lanes, lineup = null) {
  if (!isOfficialMode() || lanes.length === 0) return;
  if (restoreLineup(lineup)) ports.screen.refresh();
  const bindings = getLaneBindings();
  const behind = await enqueue(async () => {
    if (!(await openDatabase())) return [];
    /** @type {ResumedLane[]} */
    const redo = [];
    for (const l of lanes) {
      const binding = bindings[l.lane];
      if (!binding) continue;
      const row = await storedRunOf(l, binding.pilotGuid);
      const edited = Boolean(row && Number(row.edits) > 0);
      if (row) {
        flowState.slots[l.lane] = {
          runGuid: row.guid,
          heatGuid: row.heatId,
          startedAt: Number(row.startedAt),
          settled: row.status === 'finished' || row.status === 'dnf',
          closed: row.status === 'dns' || row.heatStatus === 'finished' ? true : undefined,
          // A marshal's correction stands: the lane shows it and writes nothing over it.
          edited: edited || undefined,
        };
        if (edited) ports.screen.storedResult(l.lane, await resultOf(row));
      }
      if (!edited && (!row || !runMatches(row, l.snapshot))) redo.push(l);
    }
    return redo;
  });
  await Promise.all(behind.map((l) => recordLaneState(l.lane, l.snapshot, l.laneName)));
}

/**
 * At start, results a kept journal holds that ended before a reset (the
 * database had refused them): each lane's stored run, found by lane and
 * start time, is settled with them unless it already holds them. A result
 * that fails again is kept and retried like any refused one. Answers
 * 'stored' (all in the database), 'kept' (some wait for another try) or
 * 'missing' (a result without a stored run: the journal is worth keeping
 * aside, though nothing here can write it).
 * @param {{ lane: number, firstWall: number, snapshot: import('./flow-settle.js').LaneState }[]} results
 * @returns {Promise<'stored' | 'kept' | 'missing'>}
 */
export async function storeEndedResults(results) {
  if (results.length === 0) return 'stored';
  const outcome = await enqueue(async () => {
    if (!(await openDatabase())) return 'missing';
    let missing = 0;
    for (const r of results) {
      const row = await selectOne(
        `SELECT guid, heat_id, started_at, status, lap_count FROM race_runs
          WHERE deleted_at IS NULL AND lane_no = ? AND started_at BETWEEN ? AND ?
          ORDER BY ABS(started_at - ?), id DESC LIMIT 1`,
        [r.lane + 1, Math.round(r.firstWall - START_SLACK_MS), Math.round(r.firstWall + START_SLACK_MS), Math.round(r.firstWall)]);
      if (!row) {
        missing += 1;
        continue;
      }
      if (runMatches(row, r.snapshot) || (row.status !== 'running' && row.status !== 'dns')) continue;
      const slot = { runGuid: row.guid, heatGuid: row.heatId, startedAt: Number(row.startedAt), settled: false };
      try {
        await settleSlot(slot, r.snapshot);
      } catch (err) {
        keepUnsaved({ lane: r.lane, snap: r.snapshot, slot, taken: null, heat: null }, err);
        laneLetGo(r.lane);
      }
    }
    if (resultsUnsaved()) return 'kept';
    return missing > 0 ? 'missing' : 'stored';
  });
  if (outcome !== 'kept') return outcome;
  // Shown, retried and holding the journal from now on.
  await retryUnsavedResults();
  return resultsUnsaved() ? 'kept' : 'stored';
}
