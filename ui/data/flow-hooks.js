// @ts-check
// The race flow as the timing screen calls it: its hooks, each shielded so
// that nothing thrown by the race flow reaches timing, the menu actions that
// show their answer on the notice line, and the database start.
import { ports } from './ports.js';
import { openDatabase, databaseDamaged, unavailableReason, DAMAGED_ALERT } from './db.js';
import {
  recordLaneState, laneUndone, laneReset, allLanesReset, autoAdvanceCheck, startNotice, finishCurrentHeat, nextHeat, refreshContext, resumeRuns,
  markLaneDns,
  storeEndedResults, storedResults,
} from '../race/index.js';
import { openPilotPicker } from './pilot-picker.js';
import { boardRuns } from './board-runs.js';
import { openMarshal } from './marshal-dialog.js';
import { warn, errorText } from '../core/host.js';
import { statusLabel } from './labels.js';
import { resultTime } from './csv.js';

const DB_UNAVAILABLE_TEXT = '本地数据库不可用：赛事与成绩不会保存，计时照常';

/** Shows a menu action's answer and refreshes the lanes and the context display. @param {string | null} text */
function afterAction(text) {
  ports.screen.refresh();
  void refreshContext();
  if (text) ports.screen.showNotice(text);
  return text;
}

/**
 * Wraps a hook so that nothing thrown by the race flow reaches the timing
 * screen: a synchronous throw is logged and answers undefined; a rejected
 * promise is logged (the caller may still handle it).
 * @template {(...args: any[]) => any} F
 * @param {string} name @param {F} fn @returns {F}
 */
function shielded(name, fn) {
  return /** @type {F} */ ((...args) => {
    try {
      const out = fn(...args);
      if (out && typeof out.then === 'function') out.then(undefined, (err) => warn('数据', `${name} 失败:`, errorText(err)));
      return out;
    } catch (err) {
      warn('数据', `${name} 失败:`, errorText(err));
      return undefined;
    }
  });
}

/**
 * The race flow's functions for the timing screen's `raceFlow` hooks.
 * @returns {import('../timing/hooks.js').RaceFlowHooks}
 */
export function raceFlowHooks() {
  return {
    recordLaneState: shielded('recordLaneState', recordLaneState),
    laneUndone: shielded('laneUndone', laneUndone),
    laneReset: shielded('laneReset', laneReset),
    allLanesReset: shielded('allLanesReset', allLanesReset),
    autoAdvanceCheck: shielded('autoAdvanceCheck', autoAdvanceCheck),
    startNotice,
    openPilotPicker: shielded('openPilotPicker', openPilotPicker),
    boardRuns: shielded('boardRuns', boardRuns),
    openMarshal: (runGuid) => openMarshal(runGuid, { onSaved: (r) => ports.screen.showNotice(savedNotice(r)) }).catch((err) => {
      warn('数据', '打开成绩修正失败:', errorText(err));
      ports.screen.showNotice(`读取成绩失败：${errorText(err)}`);
      return false;
    }),
    resumeRuns: shielded('resumeRuns', resumeRuns),
    markLaneDns: shielded('markLaneDns', markLaneDns),
    storeEndedResults: (results) => storeEndedResults(results).catch((err) => {
      warn('数据', '补存比赛记录中的成绩失败:', errorText(err));
      return /** @type {'missing'} */ ('missing');
    }),
    storedResults: shielded('storedResults', storedResults),
  };
}

/** @param {import('../race/index.js').RunResult} r */
function savedNotice(r) {
  return `成绩已修正：${statusLabel('race_runs', r.status)} · ${r.lapCount} 圈 · ${resultTime(r.totalMs)}`;
}

/** Menu "结束本组". */
export async function finishHeatAction() {
  return afterAction(await finishCurrentHeat());
}

/** Menu "进入下一组". */
export async function nextHeatAction() {
  return afterAction(await nextHeat());
}

/**
 * Opens the database. Without it the desk times without saving and says so once.
 */
export async function startDatabase() {
  const handle = await openDatabase();
  if (!handle) {
    ports.screen.showNotice(DB_UNAVAILABLE_TEXT);
    // A damaged file stays on screen until a backup is restored.
    if (databaseDamaged()) ports.screen.setAlert(DAMAGED_ALERT, unavailableReason() ?? DB_UNAVAILABLE_TEXT);
    return null;
  }
  ports.screen.clearAlert(DAMAGED_ALERT);
  await refreshContext();
  return handle;
}

