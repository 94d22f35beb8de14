// @ts-check
// Choosing what the desk races: event, category and heat from the data
// dialog, practice mode from the menu, and the refresh after the dialog
// changed data.
import { warn, errorText } from '../core/host.js';
import { ports, DEFAULT_LANE_NAMES } from '../data/ports.js';
import { clearRunSlots } from './flow-state.js';
import { setCurrentEvent, setCurrentCategory, setCurrentHeat } from './context.js';
import { getEvent, getCategory } from '../data/records.js';
import { boundText } from './flow-lineup.js';
import { heatLabel } from '../data/labels.js';
import { resolveCurrentHeat, resolveOrCreateHeat } from './flow-heats.js';
import { clearLaneBindings } from './flow-settings.js';
import { notice, refreshScreen, guardRefuses, applyCategoryLapCount } from './flow-notices.js';

/**
 * "设为当前" on an event or a category: refused while racing; the lanes'
 * pilots and runs are left behind; the record is read for its name (a failed
 * read keeps the fallback name).
 * @param {() => void} choose @param {() => Promise<any>} read @param {string} what fallback name, also in the warning
 * @returns {Promise<string | null>} the name, or null when refused
 */
async function selectContext(choose, read, what) {
  if (guardRefuses()) return null;
  choose();
  clearLaneBindings();
  clearRunSlots();
  try {
    const record = await read();
    if (record) return record.name;
  } catch (err) {
    warn('数据', `读取${what}失败:`, errorText(err));
  }
  return what;
}

/** Data dialog "设为当前" on an event. Answers whether it was applied. @param {string} guid */
export async function selectEvent(guid) {
  const name = await selectContext(() => setCurrentEvent(guid), () => getEvent(guid), '赛事');
  if (name === null) return false;
  notice(`已选择赛事：${name}`);
  refreshScreen();
  return true;
}

/** Data dialog "设为当前" on a category. @param {string} guid */
export async function selectCategory(guid) {
  /** @type {any} */
  let category = null;
  const name = await selectContext(() => setCurrentCategory(guid), async () => (category = await getCategory(guid)), '赛项');
  if (name === null) return false;
  if (category) await applyCategoryLapCount(category);
  const heat = await resolveOrCreateHeat();
  notice(heat ? `已进入赛项「${name}」· ${heatLabel(heat)}${boundText(heat.drawnBound)}` : `已进入赛项「${name}」，请在轮组页新建组`);
  refreshScreen();
  return true;
}

/** Data dialog "设为当前" on a heat; bindings and slots stay. @param {string} guid */
export async function selectHeat(guid) {
  if (guardRefuses()) return false;
  setCurrentHeat(guid);
  const heat = await resolveCurrentHeat();
  if (heat) notice(`已切换到${heatLabel(heat)}${boundText(heat.drawnBound)}`);
  refreshScreen();
  return true;
}

/** Menu "练习模式（不记成绩）": leave the category, give the lanes their default names. */
export function practiceMode() {
  setCurrentCategory(null);
  clearRunSlots();
  const before = ports.settings.getLaneNames();
  const changed = DEFAULT_LANE_NAMES.some((n, i) => before[i] !== n);
  ports.settings.setLaneNames([...DEFAULT_LANE_NAMES]);
  try {
    ports.screen.laneNamesChanged([...DEFAULT_LANE_NAMES]);
  } catch (err) {
    warn('数据', '恢复赛道名称失败:', errorText(err));
  }
  refreshScreen();
  notice(changed ? '已切回练习模式：赛道名称已恢复默认，照常计时，不记录成绩' : '已切回练习模式：照常计时，不记录成绩');
}

/**
 * After the data dialog changed something: the lanes are redrawn, the current
 * heat is looked up again (never created) and the context display refreshed.
 */
export async function dataChanged() {
  await resolveCurrentHeat();
  refreshScreen();
}
