// @ts-check
// Heat resolution, job side: which heat runs go into, and making the next
// heat of a category. Everything here runs inside a write-queue job.
import { warn, errorText } from '../core/host.js';
import { ports } from '../data/ports.js';
import { flowState } from './flow-state.js';
import { getRaceContext } from './context.js';
import { listHeats, getHeat, saveHeat } from '../data/records.js';
import { heatBecameCurrent } from './flow-lineup.js';
import { nextHeatNumber } from './heat-order.js';
import { getRaceFlow } from './flow-settings.js';

/**
 * Creates the next heat of a category: round 1 heat 1 for an empty category,
 * else in the round of the last heat, one above that round's highest number.
 * @param {string} eventGuid @param {string} categoryGuid @param {Record<string, any>[]} heats ordered by round, heat
 */
export async function createNextHeat(eventGuid, categoryGuid, heats) {
  const { roundNo, heatNo } = nextHeatNumber(heats);
  const guid = await saveHeat({ eventId: eventGuid, categoryId: categoryGuid, roundNo, heatNo, status: 'pending', startedAt: null, finishedAt: null, remark: null });
  return getHeat(guid);
}

/**
 * Works out which heat runs go into; with `create` (and `autoCreateHeat`)
 * makes the next heat when none is unfinished. Answers the heat or null; a
 * database error leaves no current heat.
 * @param {boolean} create
 */
export async function findCurrentHeat(create) {
  const ctx = getRaceContext();
  if (!ctx.eventGuid || !ctx.categoryGuid) {
    flowState.currentHeat = null;
    return null;
  }
  try {
    const heats = await listHeats(ctx.categoryGuid);
    let heat = ctx.heatGuid ? heats.find((h) => h.guid === ctx.heatGuid) ?? null : null;
    if (!heat) {
      heat = heats.find((h) => h.status !== 'finished') ?? null;
      if (!heat && create && getRaceFlow().autoCreateHeat) heat = await createNextHeat(ctx.eventGuid, ctx.categoryGuid, heats);
      if (heat) ports.settings.setHeat(heat.guid);
    }
    flowState.currentHeat = heat;
    const bound = heat ? await heatBecameCurrent(heat, ctx.heatGuid) : 0;
    return heat ? { ...heat, drawnBound: bound } : null;
  } catch (err) {
    warn('数据', '确定当前轮组失败:', errorText(err));
    flowState.currentHeat = null;
    return null;
  }
}
