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
