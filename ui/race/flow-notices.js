// @ts-check
// What the race flow tells the timing screen: notice lines, lane redraws, the
// context display and the category's lap count. Nothing here touches the
// write queue, so jobs may call all of it.
import { warn, errorText } from '../core/host.js';
import { ports } from '../data/ports.js';
import { refreshContextDisplay } from './display.js';
import { refreshLanePaper } from './lane-paper.js';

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
  if (category) applyCategoryLapCount(category, true);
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

/**
 * In official mode the category decides the number of laps. Silent when
 * called from a display refresh.
 * @param {{lapCount: number}} category
 * @param {boolean} [silent]
 */
export function applyCategoryLapCount(category, silent = false) {
  const n = Number(category.lapCount);
  if (!Number.isInteger(n)) return;
  if (ports.screen.engineStarted()) {
    if (!silent) notice(`已切换赛项（${n} 圈），全部重置后生效`);
    return;
  }
  if (ports.screen.engineLapCount() === n) return;
  try {
    if (!ports.screen.applyLapCount(n)) return;
  } catch (err) {
    warn('数据', '应用赛项圈数失败:', errorText(err));
    return;
  }
  ports.settings.setLapCount(n);
  if (!silent) notice(`圈数已按赛项设置为 ${n}`);
}
