// @ts-check
// A pilot who is not there when a heat starts: the lane's pilot gets a
// 'dns' run in the current heat and leaves the lane, so the heat goes on
// without them and its runs still name everyone drawn.
import { warn, errorText } from '../core/host.js';
import { flowState } from './flow-state.js';
import { getRaceContext, isOfficialMode } from './context.js';
import { getEventEntry, getCategory } from '../data/records.js';
import { highestAttempt } from '../data/runs.js';
import { save } from '../data/db.js';
import { findCurrentHeat } from './flow-resolve.js';
import { getLaneBindings, bindPilotToLane, laneNameOf } from './flow-settings.js';
import { queuedAction } from './flow-queue.js';
import { refreshScreen, notice } from './flow-notices.js';

export const DNS_PRACTICE_TEXT = '练习模式不记成绩，无需记未出赛';
export const DNS_NO_PILOT_TEXT = '该赛道没有绑定选手';
export const DNS_STARTED_TEXT = '该赛道已开始计时，不能记为未出赛：请用 DNF 或成绩修正';
export const DNS_NO_HEAT_TEXT = '没有当前轮组，不能记未出赛';

/**
 * Marks the pilot bound to a lane as not started ('dns') in the current
 * heat. `laneIdle` tells whether the lane has not started timing. Answers
 * the notice shown.
 * @param {number} lane 0-based @param {boolean} laneIdle
 * @returns {Promise<string>}
 */
export async function markLaneDns(lane, laneIdle) {
  let text;
  try {
    text = await queuedAction(() => dnsJob(lane, laneIdle));
  } catch (err) {
    warn('数据', '记未出赛失败:', errorText(err));
    text = `记未出赛失败：${errorText(err)}`;
  }
  notice(text);
  refreshScreen();
  return text;
}

/** @param {number} lane @param {boolean} laneIdle */
async function dnsJob(lane, laneIdle) {
  if (!isOfficialMode()) return DNS_PRACTICE_TEXT;
  const binding = getLaneBindings()[lane] ?? null;
  if (!binding) return DNS_NO_PILOT_TEXT;
  if (!laneIdle || flowState.slots[lane]) return DNS_STARTED_TEXT;
  let heat = flowState.currentHeat;
  if (!heat || heat.status === 'finished') heat = await findCurrentHeat(true);
  if (!heat) return DNS_NO_HEAT_TEXT;
  const ctx = getRaceContext();
  const entry = ctx.eventGuid ? await getEventEntry(ctx.eventGuid, binding.pilotGuid) : null;
  const attempt = (await highestAttempt(heat.guid, binding.pilotGuid)) + 1;
  const category = await getCategory(heat.categoryId);
  const target = Math.min(30, Math.max(1, Number(category?.lapCount) || 1));
  await save('race_runs', [
    ['heat_id', heat.guid], ['event_id', heat.eventId], ['category_id', heat.categoryId], ['pilot_id', binding.pilotGuid],
    ['category_entry_id', binding.categoryEntryId ?? null], ['team_id', entry ? entry.teamId ?? null : null],
    ['round_no', heat.roundNo], ['attempt_no', attempt], ['lane_no', lane + 1], ['lane_name', laneNameOf(lane)],
    ['started_at', null], ['finished_at', null], ['total_ms', null], ['best_lap_ms', null], ['lap_count', 0],
    ['target_lap_count', target], ['status', 'dns'], ['is_official', 1], ['remark', null],
  ]);
  bindPilotToLane(lane, null);
  return `${lane + 1}道 ${binding.pilotName} 记为未出赛（DNS）`;
}
