// @ts-check
// Where the race flow meets the mains and brackets: a stage heat draws its
// pilots just before it becomes current, and a correction or a voided run in
// a stage heat is refused when it would change who flies in a heat already
// flown, else the unflown heats after it are drawn again.
import { warn, errorText } from '../core/host.js';
import { selectOne, DataError } from '../data/db.js';
import { ports } from '../data/ports.js';
import { flowState } from './flow-state.js';
import { stageCategoryOfHeat, syncStage, stageChangeRefusal } from './stages.js';

/**
 * Draws a stage heat with the pilots its slot has now. Never stops the heat
 * from becoming current: a failure is logged and the heat keeps its lanes.
 * @param {string} heatGuid
 */
export async function fillStageHeat(heatGuid) {
  try {
    const categoryGuid = await stageCategoryOfHeat(heatGuid);
    if (categoryGuid) await syncStage(categoryGuid);
  } catch (err) {
    warn('数据', '更新决赛/淘汰赛分组失败:', errorText(err));
  }
}

/**
 * Refuses a correction of a stage heat's run that would change who flies in
 * a heat already flown.
 * @param {{ guid: string, heatId: string, pilotId: string }} run
 * @param {{ status: string, totalMs: number | null, lapCount: number, bestLapMs: number | null }} result
 */
export async function stageEditGuard(run, result) {
  if (!run?.heatId) return;
  const refusal = await stageChangeRefusal(run, result);
  if (refusal) throw new DataError(refusal);
}

/**
 * Refuses voiding a stage heat's run that would change who flies in a heat
 * already flown. Answers the run's heat, or null when it is none of a stage.
 * @param {string} runGuid
 */
export async function stageVoidGuard(runGuid) {
  const run = await selectOne('SELECT guid, heat_id, pilot_id FROM race_runs WHERE guid = ? AND deleted_at IS NULL', [runGuid]);
  if (!run || !(await stageCategoryOfHeat(run.heatId))) return null;
  const refusal = await stageChangeRefusal(/** @type {any} */ (run), null);
  if (refusal) throw new DataError(refusal);
  return String(run.heatId);
}

/**
 * A run of a stage heat changed: the unflown heats after it are drawn again.
 * Answers the heat the lanes hold when it was one of them and no race is
 * under way, so the caller binds its pilots again; else null.
 * @param {string} heatGuid
 * @returns {Promise<string | null>}
 */
export async function stageRunChanged(heatGuid) {
  const categoryGuid = heatGuid ? await stageCategoryOfHeat(heatGuid) : null;
  if (!categoryGuid) return null;
  const changed = await syncStage(categoryGuid);
  const held = flowState.lanesOf;
  return held && changed.includes(held) && !ports.screen.engineStarted() ? held : null;
}

export const STAGE_HEAT_TEXT = '这是决赛/淘汰赛的轮组，不能单独删除：请在「决赛」页删除整个决赛，或作废该组的成绩';

/** Refuses deleting one heat of a stage: the bracket would lose a slot. @param {string} heatGuid */
export async function stageDeleteGuard(heatGuid) {
  if (await stageCategoryOfHeat(heatGuid)) throw new DataError(STAGE_HEAT_TEXT);
}
