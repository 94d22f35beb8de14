// @ts-check
// Closing heats and moving on, job side: the next heat by hand or by the
// automatic advance, and the heat actions of the menus and the data dialog.
// Everything here runs inside a write-queue job, so a lane's settlement
// always lands before its heat is closed and two advances never race to
// create the same heat.
import { warn, errorText } from '../core/host.js';
import { ports } from '../data/ports.js';
import { flowState, keepClosedSlots } from './flow-state.js';
import { getRaceContext } from './context.js';
import { heatFinished } from '../data/rolling-backups.js';
import { listHeats, getHeat, finishHeat, deleteHeat } from '../data/records.js';
import { voidRun } from '../data/runs.js';
import { DataError, transaction } from '../data/db.js';
import { drawStatements, roundDrawn } from './lineups.js';
import { heatLanesStored } from './heat-lanes.js';
import { bindDrawnLanes, boundText } from './flow-lineup.js';
import { heatLabel } from '../data/labels.js';
import { createNextHeat } from './flow-resolve.js';
import { clearLaneBindings } from './flow-settings.js';
import { stageVoidGuard, stageRunChanged, stageDeleteGuard } from './stage-flow.js';

export const NEED_CATEGORY_TEXT = '请先在「赛事」菜单选择赛项';
const HEAT_TIMING_TEXT = '该组还有赛道正在计时，请先停止或重置这些赛道后再删除';
export const DRAW_RACING_TEXT = '比赛进行中，本轮会被重新分组：请先在主界面「全部重置」后再生成';

/**
 * Closes a heat: its unfinished runs become 'dns' and the lanes still
 * holding runs of it keep them (closed), so their settlement lands in this
 * heat rather than in one nobody opened.
 * @param {string} guid
 */
async function closeHeat(guid) {
  await finishHeat(guid);
  heatFinished();
  keepClosedSlots(guid);
  if (flowState.currentHeat && flowState.currentHeat.guid === guid) flowState.currentHeat = null;
}

/**
 * Steps shared by next heat and the automatic advance: close the old heat,
 * then take the first unfinished heat or create the next one. A drawn round
 * whose last heat closed is over: no empty heat is made for nobody, the
 * answer names the round instead (`roundOver`) and its next draw follows.
 * @param {string} eventGuid @param {string} categoryGuid @param {string | null} oldHeatGuid
 * @returns {Promise<{ heat: Record<string, any> | null, roundOver: number | null }>}
 */
async function closeAndTakeNext(eventGuid, categoryGuid, oldHeatGuid) {
  if (oldHeatGuid) {
    await closeHeat(oldHeatGuid);
  } else {
    for (const h of await listHeats(categoryGuid)) if (h.status !== 'finished') await closeHeat(h.guid);
  }
  const heats = await listHeats(categoryGuid);
  const open = heats.find((h) => h.status !== 'finished') ?? null;
  if (open) return { heat: open, roundOver: null };
  const left = heats.find((h) => h.guid === oldHeatGuid) ?? heats[heats.length - 1];
  if (left && await roundDrawn(categoryGuid, left.roundNo)) return { heat: null, roundOver: left.roundNo };
  const heat = await createNextHeat(eventGuid, categoryGuid, heats);
  if (!heat) throw new Error('新建轮组失败');
  return { heat, roundOver: null };
}

/**
 * Makes a heat current with its drawn pilots on their lanes (none when it
 * was not drawn); runs of closed heats stay with their lanes. Answers how
 * many pilots were bound.
 * @param {Record<string, any>} heat
 */
async function takeHeat(heat) {
  ports.settings.setHeat(heat.guid);
  flowState.currentHeat = heat;
  clearLaneBindings();
  keepClosedSlots(null);
  return bindDrawnLanes(heat.guid);
}

/**
 * Closes the old heat and takes the next. When every result of the old heat
 * is stored its lanes are emptied for the next pilots (`cleared`); a lane
 * still timing keeps everything as it was. At the end of a drawn round the
 * desk is left without a heat and the lanes without pilots.
 * @param {string} eventGuid @param {string} categoryGuid
 */
async function advance(eventGuid, categoryGuid) {
  const ctx = getRaceContext();
  const old = flowState.currentHeat ? flowState.currentHeat.guid : ctx.heatGuid;
  const stored = heatLanesStored(ports.screen.laneStatuses(), flowState.slots, ports.settings.getLaneBindings());
  const { heat, roundOver } = await closeAndTakeNext(eventGuid, categoryGuid, old);
  let bound = 0;
  if (heat) {
    bound = await takeHeat(heat);
  } else {
    flowState.currentHeat = null;
    ports.settings.setHeat(null);
    clearLaneBindings();
    keepClosedSlots(null);
    flowState.lanesOf = null;
  }
  const cleared = stored && ports.screen.clearHeatLanes();
  // Every result is stored: nothing more is written from these lanes.
  if (cleared) flowState.slots = [null, null, null, null];
  return { heat, bound, cleared, roundOver };
}

/** The end of a drawn round, as the operator reads it. @param {number} roundNo */
export function roundOverText(roundNo) {
  return `第 ${roundNo} 轮已全部结束 · 请生成第 ${roundNo + 1} 轮分组（同规则或按排名）`;
}

/** What moving to a heat tells the operator; `auto` for the automatic advance. @param {{ heat: Record<string, any>, bound: number, cleared: boolean }} moved @param {boolean} auto */
function movedText({ heat, bound, cleared }, auto) {
  const head = auto ? `已自动进入下一组：${heatLabel(heat)}` : `已切换到${heatLabel(heat)}`;
  if (cleared) return `${head}${boundText(bound)}${bound > 0 ? ' · 按 Enter 开赛' : ' · 点击赛道标题绑定选手'}`;
  if (bound > 0) return auto ? `${head}${boundText(bound)} · 按 ⌫ 重置后开赛` : `${head}${boundText(bound)}`;
  return `${head} · 按 ⌫ 重置后重新绑定选手`;
}

/**
 * Finishes one heat and leaves the context without a heat. Answers the heat
 * as it was, or null when it is gone.
 * @param {string} guid
 */
export async function finishHeatJob(guid) {
  const heat = await getHeat(guid);
  if (!heat) return null;
  await closeHeat(guid);
  flowState.currentHeat = null;
  ports.settings.setHeat(null);
  return heat;
}

/**
 * Deletes a heat with its runs and laps. Refused while a lane still times a
 * run of it; lanes that finished in it let go of their runs, so nothing is
 * ever written into a deleted run.
 * @param {string} guid
 */
export async function deleteHeatJob(guid) {
  if (flowState.slots.some((s) => s && s.heatGuid === guid && !s.settled && !s.voided)) throw new DataError(HEAT_TIMING_TEXT);
  await stageDeleteGuard(guid);
  await deleteHeat(guid);
  flowState.slots = flowState.slots.map((s) => (s && s.heatGuid === guid ? null : s));
  if (flowState.currentHeat && flowState.currentHeat.guid === guid) flowState.currentHeat = null;
  if (getRaceContext().heatGuid === guid) ports.settings.setHeat(null);
}

/**
 * Voids a run with its laps. A lane still holding the run keeps it marked
 * voided, so its later settlement never lands in the voided run.
 * @param {string} runGuid
 */
export async function voidRunJob(runGuid) {
  const heatGuid = await stageVoidGuard(runGuid);
  await voidRun(runGuid);
  const rebind = heatGuid ? await stageRunChanged(heatGuid) : null;
  if (rebind) await bindDrawnLanes(rebind);
  for (const slot of flowState.slots) if (slot && slot.runGuid === runGuid) slot.voided = true;
}

/**
 * Next heat by hand: closes the old heat and moves to the next one (creating
 * it when needed; at the end of a drawn round the next round's draw is
 * offered instead). Answers the notice text, or null when it failed (logged).
 * @returns {Promise<string | null>}
 */
export async function nextHeatJob() {
  const ctx = getRaceContext();
  if (!ctx.eventGuid || !ctx.categoryGuid) return NEED_CATEGORY_TEXT;
  try {
    const moved = await advance(ctx.eventGuid, ctx.categoryGuid);
    if (!moved.heat) {
      ports.screen.offerNextRound(/** @type {number} */ (moved.roundOver) + 1);
      return roundOverText(/** @type {number} */ (moved.roundOver));
    }
    return movedText({ ...moved, heat: moved.heat }, false);
  } catch (err) {
    warn('数据', '进入下一组失败:', errorText(err));
    return null;
  }
}

/** The automatic advance once every bound lane is done; `show` tells the operator. @param {(text: string) => void} show */
export async function autoAdvanceJob(show) {
  const ctx = getRaceContext();
  if (!ctx.eventGuid || !ctx.categoryGuid) return;
  try {
    const moved = await advance(ctx.eventGuid, ctx.categoryGuid);
    if (!moved.heat) {
      show(roundOverText(/** @type {number} */ (moved.roundOver)));
      ports.screen.offerNextRound(/** @type {number} */ (moved.roundOver) + 1);
      return;
    }
    show(movedText({ ...moved, heat: moved.heat }, true));
  } catch (err) {
    warn('数据', '自动进入下一组失败:', errorText(err));
  }
}

/**
 * Whether a draw would replace the heat the lanes are racing in: a started
 * race whose heat nobody has flown through a gate yet still counts as never
 * flown, so its round would be drawn again under the running lanes.
 * @param {string[]} replaced
 */
export function drawReplacesRacingHeat(replaced) {
  if (!ports.screen.engineStarted()) return false;
  const guid = flowState.currentHeat ? flowState.currentHeat.guid : getRaceContext().heatGuid;
  return guid !== null && replaced.includes(guid);
}

/**
 * Stores a drawn round in one transaction. When the desk has no heat to fly
 * (none chosen, the chosen one finished or replaced by the draw) the first
 * drawn heat becomes current with its pilots on their lanes, unless a race is
 * under way. Answers the first heat made current (with `drawnBound`) or null.
 * @param {{ eventGuid: string, categoryGuid: string, replaced: string[], heats: import('./heat-plan.js').PlannedHeat[] }} draw
 */
export async function storeDrawnRoundJob(draw) {
  if (drawReplacesRacingHeat(draw.replaced)) throw new DataError(DRAW_RACING_TEXT);
  const { statements, guids } = drawStatements(draw);
  await transaction(statements);
  const ctx = getRaceContext();
  const named = flowState.currentHeat ?? (ctx.heatGuid ? await getHeat(ctx.heatGuid) : null);
  const free = !named || named.status === 'finished' || draw.replaced.includes(named.guid);
  if (!free || ctx.categoryGuid !== draw.categoryGuid || guids.length === 0) return null;
  if (ports.screen.engineStarted()) {
    // The next resolution takes the first drawn heat once the lanes are reset.
    flowState.currentHeat = null;
    ports.settings.setHeat(null);
    return null;
  }
  const heat = await getHeat(guids[0]);
  if (!heat) return null;
  ports.settings.setHeat(heat.guid);
  flowState.currentHeat = heat;
  keepClosedSlots(null);
  return { ...heat, drawnBound: await bindDrawnLanes(heat.guid) };
}
