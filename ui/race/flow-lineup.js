// @ts-check
// A heat drawn with pilots brings them onto their lanes when it becomes
// current (by next heat, the automatic advance, a selection or a resolution).
import { warn, errorText } from '../core/host.js';
import { ports } from '../data/ports.js';
import { flowState } from './flow-state.js';
import { heatLaneBindings } from './lineups.js';
import { fillStageHeat } from './stage-flow.js';

/**
 * A heat drawn with pilots brings them onto their lanes when it becomes
 * current. Answers how many were bound (0 when it was not drawn, or the
 * lanes already hold its pilots).
 * @param {string} heatGuid
 */
export async function bindDrawnLanes(heatGuid) {
  let lanes = null;
  try {
    await fillStageHeat(heatGuid);
    lanes = await heatLaneBindings(heatGuid);
  } catch (err) {
    warn('数据', '读取轮组选手失败:', errorText(err));
  }
  if (lanes) {
    ports.settings.clearLaneBindings();
    lanes.forEach((binding, lane) => { if (binding) ports.settings.setLaneBinding(lane, binding); });
  }
  flowState.lanesOf = heatGuid;
  return lanes ? lanes.filter(Boolean).length : 0;
}

/**
 * A resolution found `heat`: when it is another heat than the one the lanes
 * hold, its drawn pilots are bound. The first resolution after start-up keeps
 * the bindings restored with the settings when the context named this heat.
 * @param {Record<string, any>} heat @param {string | null} namedGuid the context's heat before resolving
 */
export async function heatBecameCurrent(heat, namedGuid) {
  if (flowState.lanesOf === heat.guid) return 0;
  if (flowState.lanesOf === undefined && namedGuid === heat.guid) {
    flowState.lanesOf = heat.guid;
    return 0;
  }
  return bindDrawnLanes(heat.guid);
}

/** The end of a heat-change notice: the pilots the drawn heat bound. @param {number} bound */
export function boundText(bound) {
  return bound > 0 ? ` · 已按分组绑定 ${bound} 名选手` : '';
}
