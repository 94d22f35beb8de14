// @ts-check
// Everything the data dialog calls outside itself, in one place: the data
// access layer, the race context and race flow, and the timing screen.
export { openDatabase, unavailableReason } from '../db.js';
export {
  listDroneModels, saveDroneModel, deleteDroneModel,
  listTeams, saveTeam, deleteTeam,
  listPilots, savePilot, deletePilot,
  listEvents, getEvent, saveEvent, deleteEvent,
  listCategories, saveCategory, deleteCategory,
  listEventEntries, saveEventEntry, deleteEventEntry,
  listCategoryEntries, addCategoryEntries, deleteCategoryEntry,
  listHeats, saveHeat,
} from '../records.js';
import { deleteHeat as deleteHeatRows, finishHeat as finishHeatRows } from '../records.js';
import { ports } from '../ports.js';
import { getRaceContext, setCurrentEvent, setCurrentCategory, setCurrentHeat } from '../context.js';
import {
  getCurrentHeat, resolveCurrentHeat, selectEvent, selectCategory, selectHeat, nextHeat,
  clearLaneBindings, clearRunSlots, dataChanged, enqueue,
} from '../flow.js';

export { resolveCurrentHeat, selectEvent, selectCategory, selectHeat, nextHeat, dataChanged };

/** The race context: event, category and heat guids. */
export function raceContext() {
  return getRaceContext();
}

/** The race flow's current heat, or null. */
export function currentHeat() {
  return getCurrentHeat();
}

/** The current event was deleted: leave it, with the lanes' pilots and runs. */
export function dropCurrentEvent() {
  setCurrentEvent(null);
  clearLaneBindings();
  clearRunSlots();
}

/** The current category was deleted: leave it, with the lanes' pilots and runs. */
export function dropCurrentCategory() {
  setCurrentCategory(null);
  clearLaneBindings();
  clearRunSlots();
}

/**
 * Runs a heat change behind the lanes' pending writes, so a lane that just
 * finished is stored before its heat closes. The job's failure comes back
 * to the caller (the queue itself goes on).
 * @template T @param {() => Promise<T>} job @returns {Promise<T>}
 */
async function behindLaneWrites(job) {
  const outcome = await enqueue(() => job().then((value) => ({ value }), (error) => ({ error })));
  if ('error' in outcome) throw outcome.error;
  return outcome.value;
}

/**
 * "结束本组" on the heats page: finish the heat (its unfinished runs become
 * 'dns'), then no heat in the context and empty run slots, whether or not it
 * was the current heat.
 * @param {string} guid
 */
export function finishHeat(guid) {
  return behindLaneWrites(async () => {
    await finishHeatRows(guid);
    setCurrentHeat(null);
    clearRunSlots();
  });
}

/** The heat with its runs and laps; the context forgets it if it was its heat. @param {string} guid */
export function deleteHeat(guid) {
  return behindLaneWrites(async () => {
    await deleteHeatRows(guid);
    if (getRaceContext().heatGuid === guid) setCurrentHeat(null);
  });
}

/** A line on the timing screen's notice line. @param {string} text */
export function showNotice(text) {
  ports.screen.showNotice(text);
}

export { listHeatRuns, listPilotRuns, listRunLaps, voidRun } from '../runs.js';
export { listCategoryRanking } from '../ranking.js';
export { exportHeatCsv, exportRankingCsv, exportCategoryCsv } from '../exports.js';
export { buildBackup, backupText, backupFileName, tableColumns, planImport } from '../backup.js';
export { importPlan, clearAllData, laneRunning, IMPORT_RUNNING_TEXT, CLEAR_RUNNING_TEXT } from '../maintenance.js';
export { exportFile } from '../exports.js';
export { exportStamp } from '../csv.js';
export { databaseHandle } from '../db.js';
