// @ts-check
// What the race flow tells the timing screen: notice lines, lane redraws, the
// context display and the category's lap count. Nothing here touches the
// write queue, so jobs may call all of it.
import { warn, errorText } from '../core/host.js';
import { ports } from '../data/ports.js';
import { refreshContextDisplay } from './display.js';
import { refreshLanePaper } from './lane-paper.js';
import { categoryRule } from './ranking.js';
import { MAX_LAPS } from '../timing/engine.js';

export const GUARD_TEXT = '比赛进行中，请先在主界面「全部重置」后再切换赛事 / 赛项 / 轮组';

/** @param {string} text */
export function notice(text) {
  try {
    ports.screen.showNotice(text);
  } catch (err) {
    warn('数据', '提示失败:', errorText(err));
  }
}

export function refreshScreen() {
  try {
    ports.screen.refresh();
  } catch (err) {
    warn('数据', '刷新赛道失败:', errorText(err));
  }
  void refreshContext();
}

/**
 * Refreshes the context display; the category it read sets the lap count
 * (silently: the display line already tells the operator).
 */
export async function refreshContext() {
  const { category } = await refreshContextDisplay();
  if (category) await applyCategoryLapCount(category, true);
  else leaveTimedHeat();
  // The lanes' channels and missing pilots follow the data behind them.
  if (await refreshLanePaper()) {
    try {
      ports.screen.refresh();
    } catch (err) {
      warn('数据', '刷新赛道失败:', errorText(err));
    }
  }
}

/** True when a selection must be refused because a race is under way. */
export function guardRefuses() {
  if (ports.screen.engineStarted()) {
    notice(GUARD_TEXT);
    return true;
  }
  return false;
}

/** How the category's heats are timed: its lap count, or its time limit. @param {{guid?: string, lapCount: number}} category */
async function timingOf(category) {
  let rule = null;
  try {
    rule = category.guid ? await categoryRule(category.guid) : null;
  } catch (err) {
    warn('数据', '读取排名方式失败:', errorText(err));
  }
  if (rule && rule.condition === 'timed') return { laps: MAX_LAPS, limitMs: rule.timeLimitS * 1000, seconds: rule.timeLimitS };
  return { laps: Number(category.lapCount), limitMs: null, seconds: 0 };
}

/**
 * In official mode the category decides the number of laps; a category won
 * by the most laps in a time decides the heat's time limit instead, and its
 * lanes may fly up to the most laps a lane can (the limit ends them). Silent
 * when called from a display refresh.
 * @param {{guid?: string, lapCount: number}} category
 * @param {boolean} [silent]
 */
export async function applyCategoryLapCount(category, silent = false) {
  const { laps: n, limitMs, seconds } = await timingOf(category);
  if (!Number.isInteger(n)) return;
  if (ports.screen.engineStarted()) {
    if (!silent) notice(limitMs === null ? `已切换赛项（${n} 圈），全部重置后生效` : `已切换赛项（限时 ${seconds} 秒），全部重置后生效`);
    return;
  }
  if (ports.screen.engineLapCount() === n && ports.screen.engineTimeLimit() === limitMs) return;
  try {
    if (ports.screen.engineLapCount() !== n && !ports.screen.applyLapCount(n)) return;
    ports.screen.applyTimeLimit(limitMs);
  } catch (err) {
    warn('数据', '应用赛项圈数失败:', errorText(err));
    return;
  }
  // The configured lap count stays the one practice flies with.
  if (limitMs === null) ports.settings.setLapCount(n);
  if (!silent) notice(limitMs === null ? `圈数已按赛项设置为 ${n}` : `已按赛项设为限时赛：${seconds} 秒，时间到后各赛道下一次过门为最后一圈`);
}

/**
 * Out of official mode no heat is timed: the time limit goes, and the lap
 * count the desk is configured with comes back. Nothing while a race runs.
 */
export function leaveTimedHeat() {
  if (ports.screen.engineStarted() || ports.screen.engineTimeLimit() === null) return;
  try {
    ports.screen.applyTimeLimit(null);
    const n = ports.settings.getLapCount();
    if (ports.screen.engineLapCount() !== n) ports.screen.applyLapCount(n);
  } catch (err) {
    warn('数据', '应用赛项圈数失败:', errorText(err));
  }
}
