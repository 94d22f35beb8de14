// @ts-check
// The settings store: one document in memory, loaded once from the
// configuration file, written whole after every change through one chain of
// writes so the file always ends with the latest state.
import { inShell, invoke, warn, errorText } from '../core/host.js';
import {
  defaultDocument, checkDocument, takeOver, serialise, checkLapCount, checkLaneNames, checkLaneKeys,
  checkBinding, checkRaceFlow, checkCountdown,
} from './settings-doc.js';
import { checkMinLapSeconds } from './lap-guard.js';
import { noLanes } from '../core/lanes.js';

/** @typedef {import('./settings-doc.js').SettingsDocument} SettingsDocument */
/** @typedef {import('./settings-doc.js').LaneBinding} LaneBinding */

const clone = (v) => (v === null || v === undefined ? v : JSON.parse(JSON.stringify(v)));

/** @type {SettingsDocument} */
let doc = defaultDocument();
let loaded = false;
/** @type {Promise<void> | null} */
let loading = null;
/** @type {Promise<void>} */
let chain = Promise.resolve();
let pending = 0;

function legacyGetItem() {
  const storage = globalThis.localStorage;
  if (!storage) return () => null;
  return (key) => storage.getItem(key);
}

function fromLegacy() {
  return takeOver(legacyGetItem(), (err) => warn('配置', '迁移旧设置失败，使用默认配置:', errorText(err)));
}

async function runLoad() {
  if (!inShell()) {
    // Debugging in a plain browser: take over what the browser holds; nothing is written.
    doc = fromLegacy();
    loaded = true;
    return;
  }
  let text;
  try {
    text = await invoke('read_local_config', {});
  } catch (err) {
    warn('配置', '读取配置文件失败:', errorText(err));
    doc = fromLegacy();
    loaded = true;
    return;
  }
  if (typeof text === 'string') {
    try {
      doc = checkDocument(JSON.parse(text));
    } catch (err) {
      warn('配置', '配置文件格式错误，已使用默认值:', errorText(err));
      doc = defaultDocument();
    }
  } else {
    doc = fromLegacy();
    write();
  }
  loaded = true;
}

/** Loads once per run; later calls share the first load. */
export function load() {
  if (!loading) loading = runLoad();
  return loading;
}

export function isLoaded() {
  return loaded;
}

/** Queues a write of the document as it is now and returns at once. */
function write() {
  if (!inShell()) return;
  const content = serialise(doc);
  pending += 1;
  chain = chain
    .then(() => invoke('write_local_config', { content }))
    .catch((err) => warn('配置', '写入配置文件失败:', errorText(err)))
    .finally(() => { pending -= 1; });
}

/** Queues one more write of the current document; resolves when the chain is empty. */
export async function flush() {
  write();
  while (pending > 0) await chain;
}

/** Number of writes not yet finished (for the closing sequence and tests). */
export function pendingWrites() {
  return pending;
}

export const getLapCount = () => doc.lapCount;
export function setLapCount(n) {
  doc.lapCount = checkLapCount(n);
  write();
  return doc.lapCount;
}

export const getMode = () => doc.mode;
export function setMode(m) {
  doc.mode = m === 'split-gate' ? 'split-gate' : 'same-gate';
  write();
  return doc.mode;
}

export const getLaneNames = () => [...doc.laneNames];
export function setLaneNames(names) {
  doc.laneNames = checkLaneNames(names);
  write();
  return [...doc.laneNames];
}

export const getLaneKeys = () => [...doc.laneKeys];
export function setLaneKeys(keys) {
  doc.laneKeys = checkLaneKeys(keys);
  write();
  return [...doc.laneKeys];
}

/** @returns {(LaneBinding | null)[]} */
export const getLaneBindings = () => clone(doc.lanePilots);
/** @returns {LaneBinding | null} */
export const getLaneBinding = (lane) => clone(doc.lanePilots[lane] ?? null);
/** Binds a pilot to a lane, removing the same pilot from every other lane first. */
export function setLaneBinding(lane, binding) {
  if (!Number.isInteger(lane) || lane < 0 || lane > 3) return;
  const b = binding ? checkBinding(binding) : null;
  if (binding && !b) return;
  if (b) doc.lanePilots = doc.lanePilots.map((x) => (x && x.pilotGuid === b.pilotGuid ? null : x));
  doc.lanePilots[lane] = b;
  write();
}
export function clearLaneBindings() {
  doc.lanePilots = noLanes();
  write();
}

export const getSession = () => clone(doc.session);
export function setEvent(guid) {
  doc.session = { eventGuid: guid ?? null, categoryGuid: null, heatGuid: null };
  write();
}
export function setCategory(guid) {
  doc.session = { ...doc.session, categoryGuid: guid ?? null, heatGuid: null };
  write();
}
export function setHeat(guid) {
  doc.session = { ...doc.session, heatGuid: guid ?? null };
  write();
}

export const getRaceFlow = () => clone(doc.raceFlow);
/** Merges switches; a change that names no preset makes the mode "custom". */
export function changeRaceFlow(change) {
  const merged = { ...doc.raceFlow, ...change };
  if (!change || !('autoMode' in change)) merged.autoMode = 'custom';
  doc.raceFlow = checkRaceFlow(merged);
  write();
  return clone(doc.raceFlow);
}
export function chooseRaceFlowPreset(mode) {
  doc.raceFlow = checkRaceFlow({
    autoMode: mode,
    autoCreateHeat: mode !== 'manual',
    autoNextHeat: mode === 'full',
    confirmFinishHeat: doc.raceFlow.confirmFinishHeat,
  });
  write();
  return clone(doc.raceFlow);
}

export const getCountdown = () => clone(doc.countdown);
export function changeCountdown(change) {
  doc.countdown = checkCountdown({ ...doc.countdown, ...change });
  write();
  return clone(doc.countdown);
}

export const getMinLapSeconds = () => doc.minLapSeconds;
export function setMinLapSeconds(value) {
  doc.minLapSeconds = checkMinLapSeconds(value);
  write();
  return doc.minLapSeconds;
}

export const getLapCalls = () => doc.lapCalls;
/** @param {boolean} on */
export function setLapCalls(on) {
  doc.lapCalls = on === true;
  write();
  return doc.lapCalls;
}

/** Test support: forget everything as if the program had just started. */
export function _resetForTests() {
  doc = defaultDocument();
  loaded = false;
  loading = null;
  chain = Promise.resolve();
  pending = 0;
}
