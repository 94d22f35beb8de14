// @ts-check
// What the race flow needs from the rest of the desk: the settings store (for
// lane bindings, race context, race-flow switches, lap count, lane names) and
// the timing screen. The store is the desk's own settings store; the screen
// is connected at start-up, until then a quiet one answers.
import * as settingsStore from '../timing/settings.js';

/** @typedef {import('../timing/settings-doc.js').LaneBinding} LaneBinding */
/** @typedef {import('../timing/settings-doc.js').RaceContext} RaceContext */
/** @typedef {import('../timing/settings-doc.js').RaceFlowSettings} RaceFlowSettings */

/**
 * The settings store operations used here (names of the settings store).
 * @typedef {{
 *   getLaneBindings(): (LaneBinding | null)[],
 *   setLaneBinding(lane: number, binding: LaneBinding | null): void,
 *   clearLaneBindings(): void,
 *   getSession(): RaceContext,
 *   setEvent(guid: string | null): void,
 *   setCategory(guid: string | null): void,
 *   setHeat(guid: string | null): void,
 *   getRaceFlow(): RaceFlowSettings,
 *   changeRaceFlow(patch: Partial<RaceFlowSettings>): RaceFlowSettings,
 *   chooseRaceFlowPreset(mode: string): RaceFlowSettings,
 *   getLapCount(): number,
 *   setLapCount(n: number): void,
 *   getLaneNames(): string[],
 *   setLaneNames(names: string[]): void,
 * }} SettingsPort
 */

/**
 * The timing screen operations used here.
 * @typedef {{
 *   engineStarted(): boolean,
 *   engineLapCount(): number,
 *   applyLapCount(n: number): boolean,
 *   laneNamesChanged(names: string[]): void,
 *   showNotice(text: string): void,
 *   setAlert(key: string, text: string, options?: {action?: {label: string, run: () => void}, closable?: boolean}): void,
 *   clearAlert(key: string): void,
 *   keepJournal(keep: boolean): void,
 *   refresh(): void,
 *   startRename(lane: number): void,
 *   isMirroring(): boolean,
 *   laneRunning(): boolean,
 *   laneStatuses(): string[],
 *   clearHeatLanes(): boolean,
 *   offerNextRound(roundNo: number): void,
 *   confirm(question: {title: string, message: string, confirmLabel?: string}): Promise<boolean>,
 *   storedResult(lane: number, result: {status: string, totalMs: number, bestLapMs: number | null, lapCount: number, laps: number[]}): void,
 *   resetDoneLanes(): void,
 * }} ScreenPort
 * `applyLapCount` gives the engine a new lap count (false when it refuses)
 * and rebuilds what depends on it; `laneNamesChanged` takes stored names;
 * `laneRunning` is true while any lane of the engine is timing;
 * `laneStatuses` answers the status each lane shows; `clearHeatLanes` empties
 * the lanes for the next heat (false when a lane still times, nothing
 * changed); `offerNextRound` puts the draw of a round before the operator;
 * `confirm` asks the operator and answers yes or no; `setAlert` shows a
 * message that stays on the timing screen until `clearAlert` takes it away;
 * `keepJournal` keeps the race journal (not cleared when the lanes are idle)
 * while lane results wait to be written; `storedResult` shows a lane's
 * corrected run as stored in place of what its engine timed;
 * `resetDoneLanes` clears lanes that ended (none is timing) after their data
 * went away.
 */

export { DEFAULT_LANE_NAMES } from '../timing/settings-doc.js';

/** @type {ScreenPort} */
const quietScreen = {
  engineStarted: () => false,
  engineLapCount: () => 0,
  applyLapCount: () => false,
  laneNamesChanged() {},
  showNotice() {},
  setAlert() {},
  clearAlert() {},
  keepJournal() {},
  refresh() {},
  startRename() {},
  isMirroring: () => false,
  laneRunning: () => false,
  laneStatuses: () => ['idle', 'idle', 'idle', 'idle'],
  clearHeatLanes: () => false,
  offerNextRound() {},
  confirm: async () => true,
  storedResult() {},
  resetDoneLanes() {},
};

export const ports = {
  /** @type {SettingsPort} */
  settings: settingsStore,
  /** @type {ScreenPort} */
  screen: quietScreen,
};

/**
 * Connects the race flow to the settings store and the timing screen.
 * @param {{settings?: SettingsPort, screen?: Partial<ScreenPort>}} parts
 */
export function connectPorts(parts) {
  if (parts.settings) ports.settings = parts.settings;
  if (parts.screen) ports.screen = { ...quietScreen, ...parts.screen };
}
