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
  listHeats, saveHeat, deleteHeat, finishHeat,
} from '../records.js';
import { ports } from '../ports.js';
import { getRaceContext, setCurrentEvent, setCurrentCategory, setCurrentHeat } from '../context.js';
import {
  getCurrentHeat, resolveCurrentHeat, selectEvent, selectCategory, selectHeat, nextHeat,
  clearLaneBindings, clearRunSlots, dataChanged,
} from '../flow.js';

export { resolveCurrentHeat, selectEvent, selectCategory, selectHeat, nextHeat, dataChanged, setCurrentHeat };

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

/** A heat was finished from the heats page: no heat in the context, empty run slots. */
export function dropCurrentHeat() {
  setCurrentHeat(null);
  clearRunSlots();
}

/** A line on the timing screen's notice line. @param {string} text */
export function showNotice(text) {
  ports.screen.showNotice(text);
}
