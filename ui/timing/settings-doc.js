// @ts-check
// The settings document: defaults, the checks applied to every member read
// from the file or from the old local-storage keys, and its text form.
// Free of the host and the DOM so the rules can be tested on their own.
import { MIN_LAP_DEFAULT, checkMinLapSeconds } from './lap-guard.js';
import { LANE_COUNT, eachLane, noLanes, laneNumbers } from '../core/lanes.js';

/**
 * @typedef {{ pilotGuid: string, pilotName: string, teamName: string | null, bibNo: string | null, categoryEntryId: string | null }} LaneBinding
 * @typedef {{ eventGuid: string | null, categoryGuid: string | null, heatGuid: string | null }} RaceContext
 * @typedef {'full' | 'semi' | 'manual' | 'custom'} AutoMode
 * @typedef {{ autoMode: AutoMode, autoCreateHeat: boolean, autoNextHeat: boolean, confirmFinishHeat: boolean }} RaceFlowSettings
 * @typedef {{ enabled: boolean, seconds: 3 | 5 | 10 }} CountdownSettings
 * @typedef {{
 *   version: 2, lapCount: number, mode: 'same-gate' | 'split-gate', laneNames: string[], laneKeys: string[],
 *   lanePilots: (LaneBinding | null)[], session: RaceContext, raceFlow: RaceFlowSettings, countdown: CountdownSettings,
 *   minLapSeconds: number, lapCalls: boolean,
 * }} SettingsDocument
 */

export const LANE_NAME_MAX = 12;
export const AUTO_MODES = Object.freeze(['full', 'semi', 'manual', 'custom']);
export const COUNTDOWN_SECONDS = Object.freeze([3, 5, 10]);

/** The name a lane has until the operator gives it one. @param {number} i 0-based lane */
export const defaultLaneName = (i) => `赛道 ${i + 1}`;
export const DEFAULT_LANE_NAMES = Object.freeze(eachLane(defaultLaneName));

/** Official mode: both an event and a category are chosen; runs are recorded only then. @param {RaceContext} session */
export const isOfficialContext = (session) => Boolean(session.eventGuid && session.categoryGuid);

/** @returns {SettingsDocument} */
export function defaultDocument() {
  return {
    version: 2,
    lapCount: 3,
    mode: 'same-gate',
    laneNames: eachLane(defaultLaneName),
    laneKeys: laneNumbers().map(String),
    lanePilots: noLanes(),
    session: { eventGuid: null, categoryGuid: null, heatGuid: null },
    raceFlow: { autoMode: 'semi', autoCreateHeat: true, autoNextHeat: false, confirmFinishHeat: true },
    countdown: { enabled: false, seconds: 3 },
    minLapSeconds: MIN_LAP_DEFAULT,
    lapCalls: false,
  };
}

const isObject = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);
const textOrNull = (v) => (typeof v === 'string' ? v : null);

/** Rounded half up and limited to 1..30; a non-finite number gives 3. */
export function checkLapCount(value) {
  if (!Number.isFinite(value)) return 3;
  return Math.min(30, Math.max(1, Math.floor(value + 0.5)));
}

/** Trimmed, cut to 12 characters; empty gives the lane's default. */
export function checkLaneName(value, lane) {
  if (typeof value !== 'string') return defaultLaneName(lane);
  const name = [...value.trim()].slice(0, LANE_NAME_MAX).join('');
  return name || defaultLaneName(lane);
}

export function checkLaneNames(value) {
  if (!Array.isArray(value)) return eachLane(defaultLaneName);
  return eachLane((i) => checkLaneName(value[i], i));
}

export function checkLaneKeys(value) {
  const ok = Array.isArray(value) && value.length === LANE_COUNT
    && value.every((k) => typeof k === 'string' && k.length > 0)
    && new Set(value).size === LANE_COUNT;
  return ok ? [...value] : laneNumbers().map(String);
}

/** @returns {LaneBinding | null} */
export function checkBinding(value) {
  if (!isObject(value) || typeof value.pilotGuid !== 'string' || typeof value.pilotName !== 'string') return null;
  return {
    pilotGuid: value.pilotGuid,
    pilotName: value.pilotName,
    teamName: textOrNull(value.teamName),
    bibNo: textOrNull(value.bibNo),
    categoryEntryId: textOrNull(value.categoryEntryId),
  };
}

/** Four positions; a binding repeating an earlier lane's pilot becomes null. */
export function checkLanePilots(value) {
  const out = noLanes();
  if (!Array.isArray(value)) return out;
  const seen = new Set();
  for (let i = 0; i < LANE_COUNT; i++) {
    const b = checkBinding(value[i]);
    if (b && !seen.has(b.pilotGuid)) {
      seen.add(b.pilotGuid);
      out[i] = b;
    }
  }
  return out;
}

/** @returns {RaceContext} */
export function checkSession(value) {
  const v = isObject(value) ? value : {};
  return { eventGuid: textOrNull(v.eventGuid), categoryGuid: textOrNull(v.categoryGuid), heatGuid: textOrNull(v.heatGuid) };
}

/** @returns {RaceFlowSettings} */
export function checkRaceFlow(value) {
  const v = isObject(value) ? value : {};
  const bool = (x, d) => (typeof x === 'boolean' ? x : d);
  return {
    autoMode: AUTO_MODES.includes(v.autoMode) ? v.autoMode : 'semi',
    autoCreateHeat: bool(v.autoCreateHeat, true),
    autoNextHeat: bool(v.autoNextHeat, false),
    confirmFinishHeat: bool(v.confirmFinishHeat, true),
  };
}

/** @returns {CountdownSettings} */
export function checkCountdown(value) {
  const v = isObject(value) ? value : {};
  return {
    enabled: typeof v.enabled === 'boolean' ? v.enabled : false,
    seconds: COUNTDOWN_SECONDS.includes(v.seconds) ? v.seconds : 3,
  };
}

/**
 * Checks a parsed file: each member is taken as far as it passes, unknown
 * members are dropped.
 * @returns {SettingsDocument}
 */
export function checkDocument(raw) {
  const doc = defaultDocument();
  if (!isObject(raw)) return doc;
  if (typeof raw.lapCount === 'number') doc.lapCount = checkLapCount(raw.lapCount);
  if (raw.mode === 'split-gate' || raw.mode === 'same-gate') doc.mode = raw.mode;
  doc.laneNames = checkLaneNames(raw.laneNames);
  doc.laneKeys = checkLaneKeys(raw.laneKeys);
  doc.lanePilots = checkLanePilots(raw.lanePilots);
  doc.session = checkSession(raw.session);
  doc.raceFlow = checkRaceFlow(raw.raceFlow);
  doc.countdown = checkCountdown(raw.countdown);
  // Older files have no guard member: they take the default.
  if ('minLapSeconds' in raw) doc.minLapSeconds = checkMinLapSeconds(raw.minLapSeconds);
  // Spoken lap calls: only a true switches them on (older files have none).
  doc.lapCalls = raw.lapCalls === true;
  return doc;
}

export const LEGACY_KEYS = Object.freeze({
  lapCount: 'vantlap.lap-count',
  mode: 'vantlap.mode',
  laneNames: 'vantlap.lane-names',
  laneKeys: 'vantlap.lane-keys',
  lanePilots: 'vantlap.lane-pilots',
  session: 'vantlap.session',
  raceFlow: 'vantlap.race-flow',
});

const ABSENT = Symbol('absent');

/**
 * Builds the document from the old local-storage keys, in table order.
 * `getItem` answers the stored text or null; if it throws, what was read so
 * far is kept and `onError` is told.
 * @param {(key: string) => string | null} getItem
 * @param {(err: unknown) => void} [onError]
 * @returns {SettingsDocument}
 */
export function takeOver(getItem, onError = () => {}) {
  const doc = defaultDocument();
  const json = (key) => {
    const text = getItem(key);
    if (text === null || text === undefined) return ABSENT;
    try {
      return JSON.parse(text);
    } catch {
      return ABSENT;
    }
  };
  try {
    const lap = getItem(LEGACY_KEYS.lapCount);
    if (lap !== null && lap !== undefined) doc.lapCount = checkLapCount(Number(lap));
    if (getItem(LEGACY_KEYS.mode) === 'split-gate') doc.mode = 'split-gate';
    const names = json(LEGACY_KEYS.laneNames);
    if (names !== ABSENT) doc.laneNames = checkLaneNames(names);
    const keys = json(LEGACY_KEYS.laneKeys);
    if (Array.isArray(keys)) doc.laneKeys = checkLaneKeys(keys);
    const pilots = json(LEGACY_KEYS.lanePilots);
    if (pilots !== ABSENT) doc.lanePilots = checkLanePilots(pilots);
    const session = json(LEGACY_KEYS.session);
    if (session !== ABSENT) doc.session = checkSession(session);
    const flow = json(LEGACY_KEYS.raceFlow);
    if (flow !== ABSENT) doc.raceFlow = checkRaceFlow(flow);
  } catch (err) {
    onError(err);
  }
  return doc;
}

/** The file text: members in document order, two-space indentation. */
export function serialise(doc) {
  const ordered = {
    version: 2,
    lapCount: doc.lapCount,
    mode: doc.mode,
    laneNames: doc.laneNames,
    laneKeys: doc.laneKeys,
    lanePilots: doc.lanePilots.map((b) => b && {
      pilotGuid: b.pilotGuid, pilotName: b.pilotName, teamName: b.teamName, bibNo: b.bibNo, categoryEntryId: b.categoryEntryId,
    }),
    session: { eventGuid: doc.session.eventGuid, categoryGuid: doc.session.categoryGuid, heatGuid: doc.session.heatGuid },
    raceFlow: {
      autoMode: doc.raceFlow.autoMode, autoCreateHeat: doc.raceFlow.autoCreateHeat,
      autoNextHeat: doc.raceFlow.autoNextHeat, confirmFinishHeat: doc.raceFlow.confirmFinishHeat,
    },
    countdown: { enabled: doc.countdown.enabled, seconds: doc.countdown.seconds },
    minLapSeconds: doc.minLapSeconds,
    lapCalls: doc.lapCalls,
  };
  return JSON.stringify(ordered, null, 2);
}
