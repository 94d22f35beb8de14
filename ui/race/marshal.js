// @ts-check
// Marshaling a stored run: reading it for the editor, and writing a set of
// corrections as one job of the race flow's write queue: the run's result
// and laps replaced by the settlement's own statements and one audit row per
// correction, all in one transaction. The corrections are applied again to
// the run as stored when the job runs, so what is written always follows
// from what was there.
import { select, selectOne, transaction, newGuid, nowMs, DataError } from '../data/db.js';
import { settleStatements } from '../data/runs.js';
import { enqueue } from './flow.js';
import { flowState } from './flow-state.js';
import { ports } from '../data/ports.js';
import { draftOf, applyEdit, draftResult, MarshalRefusal } from './marshal-rules.js';
import { stageEditGuard, stageRunChanged } from './stage-flow.js';
import { bindDrawnLanes } from './flow-lineup.js';
import { invoke, inShell } from '../core/host.js';

/** @typedef {import('./marshal-rules.js').Edit} Edit */
/** @typedef {import('./marshal-rules.js').Draft} Draft */

export const VOIDED_TEXT = '这条成绩已作废，不能修正';
export const TIMING_TEXT = '这条成绩仍在计时，请等赛道完赛或停止后再修正';
export const CHANGED_TEXT = '这条成绩刚被改动过，已重新读取，请再修正一次';
const NOTHING_TEXT = '还没有修正，无需保存';

/** @type {Promise<string> | null} */
let editorName = null;

/** Who corrects: the desk's computer name (else its user's), as the host names this desk. */
export function deskEditorName() {
  if (!editorName) {
    editorName = (async () => {
      if (!inShell()) return '浏览器调试';
      try {
        const id = await invoke('rt_client_identity');
        const name = String(id?.deviceName ?? '').trim();
        return name || 'Vantlap';
      } catch {
        return 'Vantlap';
      }
    })();
  }
  return editorName;
}

/** For tests: forget the cached name. */
export function resetEditorNameForTests() {
  editorName = null;
}

const RUN_FOR_EDIT = `SELECT r.guid, r.status, r.total_ms, r.best_lap_ms, r.lap_count, r.target_lap_count, r.started_at, r.finished_at,
    r.updated_at, r.deleted_at, r.lane_no, r.attempt_no, r.round_no, r.category_id, r.heat_id, r.pilot_id, p.name AS pilot_name, h.heat_no AS heat_no
  FROM race_runs r LEFT JOIN pilots p ON p.guid = r.pilot_id LEFT JOIN heats h ON h.guid = r.heat_id
  WHERE r.guid = ?`;

/** @param {string} runGuid */
async function storedLaps(runGuid) {
  const rows = await select('SELECT lap_ms FROM run_laps WHERE run_id = ? AND deleted_at IS NULL ORDER BY lap_no', [runGuid]);
  return rows.map((r) => Number(r.lapMs));
}

/** True while a lane still times this run: its result is not final yet. @param {string} runGuid */
function laneStillTiming(runGuid) {
  return flowState.slots.some((s) => s && s.runGuid === runGuid && !s.settled && !s.voided && !s.edited);
}

/**
 * Why a run cannot be corrected now, or null.
 * @param {Record<string, any> | null} run
 */
function refusalFor(run) {
  if (!run || run.deletedAt != null) return VOIDED_TEXT;
  if (run.status === 'running' || run.status === 'pending' || laneStillTiming(run.guid)) return TIMING_TEXT;
  return null;
}

/**
 * A run as the editor needs it: its row, laps, draft and audit trail; with
 * `refusal` set when it cannot be corrected now.
 * @param {string} runGuid
 */
export async function loadRunForEdit(runGuid) {
  const run = await selectOne(RUN_FOR_EDIT, [runGuid]);
  const laps = run ? await storedLaps(runGuid) : [];
  return {
    run,
    laps,
    draft: run ? draftOf(/** @type {any} */ (run), laps) : null,
    edits: run ? await listRunEdits(runGuid) : [],
    refusal: refusalFor(run),
  };
}

/** A result as the audit row keeps it. @param {Draft} d */
function resultJson(d) {
  const r = draftResult(d);
  return JSON.stringify({ status: r.status, totalMs: r.totalMs, bestLapMs: r.bestLapMs, lapCount: r.lapCount, laps: r.laps });
}

/** @param {Edit} edit */
function editColumns(edit) {
  if (edit.kind === 'delete') return { lapNo: edit.lap + 1, valueMs: null };
  if (edit.kind === 'split') return { lapNo: edit.lap + 1, valueMs: Math.round(edit.atMs) };
  if (edit.kind === 'add') return { lapNo: edit.at + 1, valueMs: Math.round(edit.lapMs) };
  return { lapNo: edit.lap + 1, valueMs: Math.round(edit.lapMs) };
}

/**
 * Writes corrections of a run, behind the lanes' pending writes. `seenAt` is
 * the run's `updated_at` when the editor read it: a run changed since is
 * refused, so no correction is made to a result nobody saw. Answers the
 * run's new result; refusals are MarshalRefusal or DataError with the
 * operator's text.
 * @param {string} runGuid @param {Edit[]} edits @param {number} seenAt
 */
export function saveRunEdits(runGuid, edits, seenAt, reason = '') {
  return enqueue(() => editJob(runGuid, edits, seenAt, reason).then((value) => ({ value }), (error) => ({ error })))
    .then((out) => {
      if ('error' in out) throw out.error;
      return out.value;
    });
}

/** Longest reason kept with a correction. */
export const REASON_MAX = 200;

/** @param {string} runGuid @param {Edit[]} edits @param {number} seenAt @param {string} reason */
async function editJob(runGuid, edits, seenAt, reason) {
  if (edits.length === 0) throw new MarshalRefusal(NOTHING_TEXT);
  const run = await selectOne(RUN_FOR_EDIT, [runGuid]);
  const refusal = refusalFor(run);
  if (refusal) throw new DataError(refusal);
  if (Number(run?.updatedAt) !== Number(seenAt)) throw new DataError(CHANGED_TEXT);
  const who = await deskEditorName();
  const now = nowMs();
  let draft = draftOf(/** @type {any} */ (run), await storedLaps(runGuid));
  const audit = [];
  /** @type {string[]} */
  const notes = [];
  for (const edit of edits) {
    const after = applyEdit(draft, edit);
    const { lapNo, valueMs } = editColumns(edit);
    // The first row carries the guard: when the run changed or went away
    // since it was read above, its guid is NULL and the whole transaction
    // fails on the NOT NULL rule.
    const guid = audit.length === 0
      ? '(SELECT ? WHERE EXISTS (SELECT 1 FROM race_runs WHERE guid = ? AND deleted_at IS NULL AND updated_at = ?))'
      : '?';
    const editGuid = newGuid();
    audit.push({
      statement: `INSERT INTO run_edits (guid, run_id, action, lap_no, value_ms, edited_by, edited_at, before_json, after_json, created_at, updated_at)
        VALUES (${guid}, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)`,
      values: [editGuid, ...(audit.length === 0 ? [runGuid, run?.updatedAt] : []),
        runGuid, edit.kind, lapNo, valueMs, who, now, resultJson(draft), resultJson(after), now, now],
    });
    draft = after;
    notes.push(editGuid);
  }
  // The reason goes with every correction saved together, beside the trail
  // an older desk reads unchanged.
  const why = String(reason ?? '').trim().slice(0, REASON_MAX);
  if (why) {
    for (const editGuid of notes) {
      audit.push({
        statement: 'INSERT INTO run_edit_notes (guid, edit_id, reason, created_at, updated_at) VALUES (?, ?, ?, ?, ?)',
        values: [newGuid(), editGuid, why, now, now],
      });
    }
  }
  const result = draftResult(draft);
  await stageEditGuard(/** @type {any} */ (run), result);
  const startedAt = typeof run?.startedAt === 'number' ? run.startedAt : null;
  const settle = settleStatements(runGuid, {
    ...result,
    startedAt: null,
    finishedAt: startedAt === null ? run?.finishedAt ?? null : startedAt + result.totalMs,
  }, now);
  try {
    await transaction([...audit, ...settle]);
  } catch (err) {
    if (/run_edits\.guid/.test(String(/** @type {any} */ (err)?.message ?? err))) throw new DataError(CHANGED_TEXT);
    throw err;
  }
  // A lane that still holds the run lets go of it: a later report of that
  // lane (a second finish, an undo) never overwrites the correction.
  flowState.slots.forEach((slot, lane) => {
    if (slot && slot.runGuid === runGuid) {
      slot.edited = true;
      ports.screen.storedResult(lane, result);
    }
  });
  const rebind = await stageRunChanged(String(run?.heatId ?? ''));
  if (rebind) await bindDrawnLanes(rebind);
  return result;
}

const EDIT_ROWS = `SELECT e.*, n.reason AS reason, p.name AS pilot_name, h.round_no AS round_no, h.heat_no AS heat_no, r.lane_no AS lane_no,
    r.attempt_no AS attempt_no, r.target_lap_count AS target_lap_count
  FROM run_edits e
  JOIN race_runs r ON r.guid = e.run_id AND r.deleted_at IS NULL
  LEFT JOIN run_edit_notes n ON n.edit_id = e.guid AND n.deleted_at IS NULL
  LEFT JOIN pilots p ON p.guid = r.pilot_id
  LEFT JOIN heats h ON h.guid = r.heat_id
  WHERE e.deleted_at IS NULL`;

/** The corrections of one run, oldest first. @param {string} runGuid */
export function listRunEdits(runGuid) {
  return select(`${EDIT_ROWS} AND e.run_id = ? ORDER BY e.edited_at, e.id`, [runGuid]);
}

/** The corrections of a category's live runs, newest first. @param {string} categoryGuid */
export function listCategoryEdits(categoryGuid) {
  return select(`${EDIT_ROWS} AND r.category_id = ? ORDER BY e.edited_at DESC, e.id DESC`, [categoryGuid]);
}

/** How many corrections each live run of a heat has, by run guid. @param {string} heatGuid */
export async function heatEditCounts(heatGuid) {
  const rows = await select(`SELECT e.run_id, COUNT(*) AS n FROM run_edits e JOIN race_runs r ON r.guid = e.run_id
    WHERE r.heat_id = ? AND r.deleted_at IS NULL AND e.deleted_at IS NULL GROUP BY e.run_id`, [heatGuid]);
  return new Map(rows.map((r) => [String(r.runId), Number(r.n)]));
}

/**
 * An audit row's correction as an edit, for its description.
 * @param {{action: string, lapNo: number, valueMs: number | null}} row
 * @returns {Edit}
 */
export function editOfRow(row) {
  const lap = Number(row.lapNo) - 1;
  const value = Number(row.valueMs);
  if (row.action === 'split') return { kind: 'split', lap, atMs: value };
  if (row.action === 'add') return { kind: 'add', at: lap, lapMs: value };
  if (row.action === 'change') return { kind: 'change', lap, lapMs: value };
  return { kind: 'delete', lap };
}
