// @ts-check
// Start-up of the race data side: connect the race flow to the settings store
// and the timing screen, install the timing screen's race-flow hooks, and open
// the database without ever holding up timing.
import { installHooks } from '../timing/hooks.js';
import { connectPorts, ports } from './ports.js';
import { openDatabase } from './db.js';
import { isOfficialMode, getRaceContext } from './context.js';
import { refreshContextDisplay, contextLine } from './display.js';
import {
  recordLaneState, laneUndone, laneReset, allLanesReset, autoAdvanceCheck, startNotice,
  finishCurrentHeat, nextHeat, practiceMode, getLaneBindings, dataChanged, resolveCurrentHeat,
} from './flow.js';
import { openPilotPicker } from './pilot-picker.js';
import { openFlowDialog } from './flow-dialog.js';
import { ensureStyles } from './dom.js';
import { warn, errorText } from '../core/host.js';

const DB_UNAVAILABLE_TEXT = '本地数据库不可用：赛事与成绩不会保存，计时照常';

/** Shows a menu action's answer and refreshes the lanes and the context display. @param {string | null} text */
function afterAction(text) {
  ports.screen.refresh();
  void refreshContextDisplay();
  if (text) ports.screen.showNotice(text);
  return text;
}

/**
 * Wraps a hook so that nothing thrown by the race flow reaches the timing
 * screen: a synchronous throw is logged and answers undefined; a rejected
 * promise is logged (the caller may still handle it).
 * @param {string} name @param {(...args: any[]) => any} fn
 */
function shielded(name, fn) {
  return (...args) => {
    try {
      const out = fn(...args);
      if (out && typeof out.then === 'function') out.then(undefined, (err) => warn('数据', `${name} 失败:`, errorText(err)));
      return out;
    } catch (err) {
      warn('数据', `${name} 失败:`, errorText(err));
      return undefined;
    }
  };
}

/**
 * Boot step 4: pilot picker and flow dialog, and the race-flow hooks.
 * @param {{settings?: import('./ports.js').SettingsPort, screen?: Partial<import('./ports.js').ScreenPort>}} parts
 */
export function setupRaceFlow(parts = {}) {
  connectPorts(parts);
  if (typeof document !== 'undefined') ensureStyles();
  installHooks('raceFlow', {
    // Called by the timing screen after lane events; never let them fail timing.
    recordLaneState: shielded('recordLaneState', recordLaneState),
    laneUndone: shielded('laneUndone', laneUndone),
    laneReset: shielded('laneReset', laneReset),
    allLanesReset: shielded('allLanesReset', allLanesReset),
    autoAdvanceCheck: shielded('autoAdvanceCheck', autoAdvanceCheck),
    startNotice,
    openPilotPicker: shielded('openPilotPicker', openPilotPicker),
    // Menu actions: each shows its answer on the notice line and refreshes.
    finishHeat: async () => afterAction(await finishCurrentHeat()),
    nextHeat: async () => afterAction(await nextHeat()),
    practiceMode,
    openFlowDialog,
    // Reads for the lane cards, menus, judges and terminals.
    isOfficialMode,
    getRaceContext,
    getLaneBindings,
    contextLine,
    refreshContextDisplay,
    resolveCurrentHeat,
    dataChanged,
  });
}

/**
 * Boot step 6: open the database. Without it the desk times without saving
 * and says so once.
 */
export async function startDatabase() {
  const handle = await openDatabase();
  if (!handle) {
    ports.screen.showNotice(DB_UNAVAILABLE_TEXT);
    return null;
  }
  await refreshContextDisplay();
  return handle;
}
