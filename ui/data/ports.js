// @ts-check
// What the race flow needs from the rest of the desk: the settings store (for
// lane bindings, race context, race-flow switches, lap count, lane names) and
// the timing screen. Installed once at start-up; until then the race flow
// keeps its own defaults in memory so that nothing it is asked fails.

/** @typedef {{pilotGuid: string, pilotName: string, teamName: string | null, bibNo: string | null, categoryEntryId: string | null}} LaneBinding */
/** @typedef {{eventGuid: string | null, categoryGuid: string | null, heatGuid: string | null}} RaceContext */
/** @typedef {{autoMode: 'full' | 'semi' | 'manual' | 'custom', autoCreateHeat: boolean, autoNextHeat: boolean, confirmFinishHeat: boolean}} RaceFlowSettings */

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
 *   refresh(): void,
 *   startRename(lane: number): void,
 *   isMirroring(): boolean,
 *   laneRunning(): boolean,
 *   confirm(question: {title: string, message: string, confirmLabel?: string}): Promise<boolean>,
 * }} ScreenPort
 * `applyLapCount` gives the engine a new lap count (false when it refuses)
 * and rebuilds what depends on it; `laneNamesChanged` takes stored names;
 * `laneRunning` is true while any lane of the engine is timing; `confirm`
 * asks the operator and answers yes or no.
 */

export const DEFAULT_LANE_NAMES = ['赛道 1', '赛道 2', '赛道 3', '赛道 4'];
export const DEFAULT_RACE_FLOW = Object.freeze({ autoMode: 'semi', autoCreateHeat: true, autoNextHeat: false, confirmFinishHeat: true });

/** A settings store held in memory only, following the store's rules. @returns {SettingsPort} */
export function memorySettings() {
  const doc = {
    lapCount: 3,
    laneNames: [...DEFAULT_LANE_NAMES],
    /** @type {(LaneBinding | null)[]} */
    lanePilots: [null, null, null, null],
    /** @type {RaceContext} */
    session: { eventGuid: null, categoryGuid: null, heatGuid: null },
    /** @type {RaceFlowSettings} */
    raceFlow: { ...DEFAULT_RACE_FLOW },
  };
  return {
    getLaneBindings: () => doc.lanePilots.map((b) => (b ? { ...b } : null)),
    setLaneBinding(lane, binding) {
      if (!Number.isInteger(lane) || lane < 0 || lane > 3) return;
      if (binding) doc.lanePilots = doc.lanePilots.map((b) => (b && b.pilotGuid === binding.pilotGuid ? null : b));
      doc.lanePilots[lane] = binding ? { ...binding } : null;
    },
    clearLaneBindings() { doc.lanePilots = [null, null, null, null]; },
    getSession: () => ({ ...doc.session }),
    setEvent(guid) { doc.session = { eventGuid: guid, categoryGuid: null, heatGuid: null }; },
    setCategory(guid) { doc.session = { ...doc.session, categoryGuid: guid, heatGuid: null }; },
    setHeat(guid) { doc.session = { ...doc.session, heatGuid: guid }; },
    getRaceFlow: () => ({ ...doc.raceFlow }),
    changeRaceFlow(patch) {
      doc.raceFlow = { ...doc.raceFlow, ...patch };
      if (!('autoMode' in patch)) doc.raceFlow.autoMode = 'custom';
      return { ...doc.raceFlow };
    },
    chooseRaceFlowPreset(mode) {
      doc.raceFlow = { ...doc.raceFlow, autoMode: /** @type {any} */ (mode), autoCreateHeat: mode !== 'manual', autoNextHeat: mode === 'full' };
      return { ...doc.raceFlow };
    },
    getLapCount: () => doc.lapCount,
    setLapCount(n) { doc.lapCount = n; },
    getLaneNames: () => [...doc.laneNames],
    setLaneNames(names) { doc.laneNames = [...names]; },
  };
}

/** @type {ScreenPort} */
const quietScreen = {
  engineStarted: () => false,
  engineLapCount: () => 0,
  applyLapCount: () => false,
  laneNamesChanged() {},
  showNotice() {},
  refresh() {},
  startRename() {},
  isMirroring: () => false,
  laneRunning: () => false,
  confirm: async () => true,
};

export const ports = {
  /** @type {SettingsPort} */
  settings: memorySettings(),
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
