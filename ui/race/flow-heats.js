// @ts-check
// The race flow's heat doors: resolving the current heat and every heat
// action, each queued behind the lanes' pending writes. The jobs themselves
// live on the job side (flow-resolve.js, flow-advance.js).
import { warn, errorText } from '../core/host.js';
import { ports } from '../data/ports.js';
import { flowState } from './flow-state.js';
import { getRaceContext, isOfficialMode } from './context.js';
import { heatLabel } from '../data/labels.js';
import { latestWins } from '../core/latest.js';
import { enqueue, queuedAction } from './flow-queue.js';
import { findCurrentHeat } from './flow-resolve.js';
import {
  NEED_CATEGORY_TEXT, finishHeatJob, deleteHeatJob, voidRunJob, nextHeatJob, autoAdvanceJob, storeDrawnRoundJob,
} from './flow-advance.js';
import { getRaceFlow, getLaneBindings } from './flow-settings.js';
import { notice, refreshScreen } from './flow-notices.js';
import { resultsUnsaved } from './flow-unsaved.js';

const NO_HEAT_TEXT = '当前赛项还没有轮组';

/**
 * Which heat runs go into, read only: for the pages, reports and menus,
 * which must never bring a heat into being. Answers the heat or null.
 */
export function resolveCurrentHeat() {
  return enqueue(() => findCurrentHeat(false));
}

/**
 * As `resolveCurrentHeat`, but creates the next heat when the settings allow:
 * entering a category and starting a race name the heat the runs will go to.
 */
export function resolveOrCreateHeat() {
  return enqueue(() => findCurrentHeat(true));
}

/** Heats page "结束本组": the heat closes whether or not it was current. @param {string} guid */
export async function finishHeatByGuid(guid) {
  await queuedAction(() => finishHeatJob(guid));
}

/**
 * Heats page "删除": the heat with its runs and laps. Refused while a lane
 * still times a run of it.
 * @param {string} guid
 */
export function deleteHeatByGuid(guid) {
  return queuedAction(() => deleteHeatJob(guid));
}

/** Results page "作废": the run and its laps, behind the lanes' pending writes. @param {string} runGuid */
export function voidRunByGuid(runGuid) {
  return queuedAction(() => voidRunJob(runGuid));
}

/**
 * Menu "结束本组": closes the current heat (unfinished runs become DNS);
 * never creates one. With `confirmFinishHeat` on, the operator confirms
 * first. Lane bindings stay. Answers the notice text, or null when the
 * operator declined or the database failed (logged).
 * @returns {Promise<string | null>}
 */
export async function finishCurrentHeat() {
  const ctx = getRaceContext();
  if (!ctx.categoryGuid) return NEED_CATEGORY_TEXT;
  const found = flowState.currentHeat ? { ...flowState.currentHeat } : await resolveCurrentHeat();
  if (!found) return NO_HEAT_TEXT;
  if (getRaceFlow().confirmFinishHeat) {
    const yes = await ports.screen.confirm({
      title: '结束本组',
      message: `结束${heatLabel(found)}？未完成的成绩将记为「未出赛」。`,
      confirmLabel: '结束',
    });
    if (!yes) return null;
  }
  try {
    const heat = await queuedAction(() => finishHeatJob(found.guid));
    if (!heat) return NO_HEAT_TEXT;
    return `已结束${heatLabel(heat)}，未完成成绩记为 DNS`;
  } catch (err) {
    warn('数据', '结束本组失败:', errorText(err));
    return null;
  }
}

/**
 * Menu "进入下一组" and the heats page's "下一组": closes the old heat and
 * moves to the next one (creating it when needed). Answers the notice text,
 * or null when it failed (logged).
 * @returns {Promise<string | null>}
 */
export function nextHeat() {
  return enqueue(nextHeatJob);
}

/** A newer lane-status change makes an older check's notice stale. */
const advanceCheck = latestWins();

/**
 * Called with every race-state redraw. When every bound lane has finished or
 * stopped, either tells the operator the heat is done or (with
 * `autoNextHeat`) closes it and opens the next one.
 * @param {{status: string}[]} views the lane views of all lanes
 */
export function autoAdvanceCheck(views) {
  if (!isOfficialMode()) return;
  // Finished and stopped are one "done" here: a marshal's correction shown on
  // a lane may turn one into the other, and must not count as the heat ending again.
  const statuses = views.map((v) => (v ? (v.status === 'aborted' ? 'finished' : v.status) : '')).join('|');
  if (statuses === flowState.memo.statuses) return;
  flowState.memo.statuses = statuses;
  const ticket = advanceCheck.begin();

  const bindings = getLaneBindings();
  const bound = bindings.map((b, i) => (b ? i : -1)).filter((i) => i >= 0);
  if (bound.length === 0) return;
  if (bound.some((i) => !views[i] || (views[i].status !== 'finished' && views[i].status !== 'aborted'))) return;

  /** @param {string} text */
  const show = (text) => {
    if (ticket.stale()) return;
    notice(text);
    refreshScreen();
  };
  // The screen records the finishing lane's state right after this redraw;
  // both the notice and the advance wait behind that record, so they speak
  // only of results that are stored: while one was refused the alert says
  // so, and the heat is not all in.
  const auto = getRaceFlow().autoNextHeat;
  setTimeout(() => {
    enqueue(() => {
      if (resultsUnsaved()) return undefined;
      if (!auto) return show('本组已全部出结果 · 可在「管理 → 结束本组」收尾');
      return autoAdvanceJob(show);
    });
  }, 0);
}

/**
 * Heats page "生成轮组": stores a drawn round behind the lanes' pending
 * writes; see `storeDrawnRoundJob`. Answers the first heat made current
 * (with `drawnBound`) or null.
 * @param {{ eventGuid: string, categoryGuid: string, replaced: string[], heats: import('./heat-plan.js').PlannedHeat[] }} draw
 */
export async function saveDrawnRound(draw) {
  const taken = await queuedAction(() => storeDrawnRoundJob(draw));
  refreshScreen();
  return taken;
}
