// @ts-check
// The doors of the mains and brackets for the screens: making and removing a
// category's stage behind the lanes' pending writes, and reading where it
// stands with its unflown heats drawn first.
import { ports } from '../data/ports.js';
import { getHeat } from '../data/records.js';
import { DataError } from '../data/db.js';
import { queuedAction } from './flow-queue.js';
import { flowState, keepClosedSlots } from './flow-state.js';
import { getRaceContext } from './context.js';
import { bindDrawnLanes } from './flow-lineup.js';
import { refreshScreen } from './flow-notices.js';
import { createStage, deleteStage, loadStage, syncStage } from './stages.js';

export const STAGE_RACING_TEXT = '比赛进行中：请先在主界面「全部重置」后再生成或删除决赛';

/**
 * Makes the stage of a category. When the desk has no heat to fly in that
 * category (none chosen, or the chosen one finished or removed by the
 * generation) the first stage heat becomes current with its pilots on their
 * lanes. Answers that heat with `drawnBound`, or null.
 * @param {Parameters<typeof createStage>[0]} opts
 */
export async function generateStage(opts) {
  const taken = await queuedAction(async () => {
    if (ports.screen.engineStarted()) throw new DataError(STAGE_RACING_TEXT);
    await createStage(opts);
    const ctx = getRaceContext();
    if (ctx.categoryGuid !== opts.categoryGuid) return null;
    const named = ctx.heatGuid ? await getHeat(ctx.heatGuid) : null;
    if (named && named.status !== 'finished') return null;
    const loaded = await loadStage(opts.categoryGuid);
    const first = loaded?.slots.map((s) => loaded.links.get(s.key)).find((l) => l && l.status !== 'finished');
    const heat = first ? await getHeat(first.heatId) : null;
    if (!heat) return null;
    ports.settings.setHeat(heat.guid);
    flowState.currentHeat = heat;
    keepClosedSlots(null);
    return { ...heat, drawnBound: await bindDrawnLanes(heat.guid) };
  });
  refreshScreen();
  return taken;
}

/** Removes the stage of a category with its unflown heats. @param {string} categoryGuid */
export async function removeStage(categoryGuid) {
  await queuedAction(async () => {
    if (ports.screen.engineStarted()) throw new DataError(STAGE_RACING_TEXT);
    const ctx = getRaceContext();
    const loaded = await loadStage(categoryGuid);
    await deleteStage(categoryGuid);
    if (loaded && ctx.heatGuid && [...loaded.links.values()].some((l) => l.heatId === ctx.heatGuid)) {
      flowState.currentHeat = null;
      ports.settings.setHeat(null);
    }
  });
  refreshScreen();
}

/** Where the stage of a category stands, its unflown heats drawn first; null without one. @param {string} categoryGuid */
export function stageStanding(categoryGuid) {
  return queuedAction(async () => {
    await syncStage(categoryGuid);
    return loadStage(categoryGuid);
  });
}
