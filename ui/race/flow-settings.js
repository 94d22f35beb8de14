// @ts-check
// The race-flow settings and the lane bindings, as the flow reads and
// changes them through the settings port.
import { ports, DEFAULT_LANE_NAMES } from '../data/ports.js';
import { flowState } from './flow-state.js';

export const FLOW_PRESETS = [
  { mode: 'full', label: '全自动', small: '全员完赛自动开下一组', autoCreateHeat: true, autoNextHeat: true },
  { mode: 'semi', label: '半自动', small: '完赛后点一次「下一组」', autoCreateHeat: true, autoNextHeat: false },
  { mode: 'manual', label: '手动', small: '组也要手动新建', autoCreateHeat: false, autoNextHeat: false },
];

/** @returns {import('../data/ports.js').RaceFlowSettings} */
export function getRaceFlow() {
  return ports.settings.getRaceFlow();
}

/** Chooses a preset; `confirmFinishHeat` stays. @param {'full' | 'semi' | 'manual'} mode */
export function chooseFlowPreset(mode) {
  return ports.settings.chooseRaceFlowPreset(mode);
}

/** Changing switches by hand makes the mode 'custom'. @param {Partial<import('../data/ports.js').RaceFlowSettings>} switches */
export function changeFlowSwitches(switches) {
  return ports.settings.changeRaceFlow(switches);
}

/** @returns {(import('../data/ports.js').LaneBinding | null)[]} */
export function getLaneBindings() {
  return ports.settings.getLaneBindings();
}

/** Binds (or with null unbinds) a lane; a pilot leaves any other lane first. @param {number} lane @param {import('../data/ports.js').LaneBinding | null} binding */
export function bindPilotToLane(lane, binding) {
  ports.settings.setLaneBinding(lane, binding);
}

export function clearLaneBindings() {
  ports.settings.clearLaneBindings();
  // The next heat to become current brings its drawn pilots again.
  flowState.lanesOf = null;
}

/** The lane's name from the settings, else the given or the default name. @param {number} lane @param {string} [fallback] */
export function laneNameOf(lane, fallback) {
  const names = ports.settings.getLaneNames();
  return names[lane] || fallback || DEFAULT_LANE_NAMES[lane];
}
