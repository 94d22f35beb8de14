// @ts-check
// The race configuration the desk times with: lap count, lap mode, lane
// names and lane keys. Each has one setter here that checks the locks, stores
// the value, redraws what depends on it and tells the judges.
import { hooks } from './hooks.js';
import * as settings from './settings.js';
import { defaultLaneName, LANE_NAME_MAX } from './settings-doc.js';
import { desk, isOfficial, raceStarted } from './state.js';
import { isMirroring } from './lane-owners.js';
import {
  showNotice, rebuildLanes, drawLane, drawLapControls, drawModeControls, drawHints, notifyRaceStateListeners, refresh,
} from './lanes-view.js';
import { drawHeatClock } from './heat-clock.js';

/**
 * Gives the engine a new lap count and rebuilds what depends on it; false
 * when the engine refuses (the race has started).
 * @param {number} n
 */
export function applyLapCount(n) {
  if (!desk.engine.setLapCount(n)) return false;
  drawLapControls();
  rebuildLanes();
  hooks.judges.pushConfig();
  return true;
}

/**
 * Sets or (null) clears the time limit of a timed heat and redraws the heat
 * clock; false when the engine refuses (the race has started).
 * @param {number | null} ms
 */
export function applyTimeLimit(ms) {
  if (!desk.engine.setTimeLimit(ms)) return false;
  drawHeatClock();
  drawHints();
  refresh();
  return true;
}

/** The lap stepper (−/+ keys, buttons, menu): practice mode only, before the start. @param {number} d */
export function changeLapCount(d) {
  if (isMirroring()) return false;
  if (isOfficial()) {
    showNotice('正式比赛的圈数由赛项设置决定，请在「赛项管理」中修改');
    return false;
  }
  if (raceStarted()) {
    showNotice('比赛已开始，圈数锁定；重置后可修改');
    return false;
  }
  const next = desk.engine.lapCount + d;
  if (next < 1 || next > 30) {
    showNotice('圈数范围 1~30');
    return false;
  }
  if (!applyLapCount(next)) {
    showNotice('比赛已开始，圈数锁定；重置后可修改');
    return false;
  }
  settings.setLapCount(desk.engine.lapCount);
  return true;
}

/** @param {string | undefined} m 'same-gate' | 'split-gate' */
export function setLapMode(m) {
  if (isMirroring()) return false;
  const mode = m === 'split-gate' ? 'split-gate' : 'same-gate';
  if (mode === desk.engine.mode) return false;
  if (raceStarted() || !desk.engine.setMode(mode)) {
    showNotice('比赛已开始，模式锁定；重置后可切换');
    return false;
  }
  settings.setMode(mode);
  drawModeControls();
  drawHints();
  rebuildLanes();
  hooks.judges.pushConfig();
  showNotice(mode === 'same-gate' ? '已切换：起点即终点（1~4 单键过门）' : '已切换：起点与终点分开（同一编号键交替开始 / 结束）');
  return true;
}

/** The inline rename of a lane title committed: empty means the default name. @param {number} i @param {string} value */
export function renameLane(i, value) {
  const cut = [...value.trim()].slice(0, LANE_NAME_MAX).join('');
  const next = cut || defaultLaneName(i);
  if (next === desk.laneNames[i]) {
    drawLane(i);
    return;
  }
  desk.laneNames[i] = next;
  desk.laneNames = settings.setLaneNames(desk.laneNames);
  drawLane(i);
  notifyRaceStateListeners();
  hooks.judges.pushConfig();
  showNotice(`赛道 ${i + 1} 名称已改为「${next}」`);
}

/** Stores the lane keys (checked by the store) and redraws the panels and hints. @param {string[]} keys */
export function setLaneKeys(keys) {
  desk.laneKeys = settings.setLaneKeys(keys);
  rebuildLanes();
  drawHints();
}

/** Lane names stored elsewhere (practice mode restores the defaults): take them and redraw. @param {string[]} names */
export function laneNamesChanged(names) {
  desk.laneNames = [...names];
  rebuildLanes();
  hooks.judges.pushConfig();
}
