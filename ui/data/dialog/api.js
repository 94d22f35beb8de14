// @ts-check
// Everything the data dialog calls outside itself, in one place: the data
// access layer, the race rules (through their one door, ui/race/index.js)
// and the timing screen.
export { openDatabase, unavailableReason, isOwnError } from '../db.js';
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
import { ports } from '../ports.js';
import {
  getRaceContext, setCurrentEvent, setCurrentCategory, getCurrentHeat, resolveCurrentHeat, selectEvent, selectCategory, selectHeat,
  nextHeat, clearLaneBindings, clearRunSlots, dataChanged, finishHeatByGuid, deleteHeatByGuid,
} from '../../race/index.js';

export { resolveCurrentHeat, selectEvent, selectCategory, selectHeat, nextHeat, dataChanged };
export { saveDrawnRound, drawReplacesRacingHeat, DRAW_RACING_TEXT, SELECT_REFUSED_TEXT } from '../../race/index.js';
export { listCategoryLineups, lineupTexts, rosterForDraw, HEAT_RULES, planHeats, roundToFill, boundText } from '../../race/index.js';
/** @typedef {import('../../race/index.js').HeatRule} HeatRule */
/** @typedef {import('../../race/index.js').PlannedHeat} PlannedHeat */
export { enterPilots, enterAllPilots, entryState } from '../entry-batch.js';
export { listEventCheckins, withCheckins, setCheckins } from '../checkins.js';
export { eventChannelPlan, saveEventChannelPlan, pilotChannels, savePilotChannel } from '../channel-store.js';
export {
  CHECKIN_LABELS, checkinState, checkinCounts, checksIn, presentEntries,
  channelText, channelChoices, heatClashes, clashText, proposeSwap, applySwap, lanePlan, DEFAULT_PLAN, cleanChannel,
} from '../../race/index.js';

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
 * "结束本组" on the heats page: finish the heat behind the lanes' pending
 * writes (its unfinished runs become 'dns'); the context has no heat after.
 * @param {string} guid
 */
export function finishHeat(guid) {
  return finishHeatByGuid(guid);
}

/** The heat with its runs and laps; refused while a lane still times a run of it. @param {string} guid */
export function deleteHeat(guid) {
  return deleteHeatByGuid(guid);
}

/** A line on the timing screen's notice line. @param {string} text */
export function showNotice(text) {
  ports.screen.showNotice(text);
}

export { listHeatRuns, listPilotRuns, listRunLaps } from '../runs.js';
export { voidRunByGuid as voidRun } from '../../race/index.js';
export { listCategoryRanking, categoryRule, scoreText, WIN_CONDITIONS, DEFAULT_POINTS, ruleOf, ruleLabel, numberList } from '../../race/index.js';
export { getCategoryRuleRow, listCategoryRuleRows, saveCategoryRuleRow } from '../category-rules.js';
export {
  STAGE_KINDS, STAGE_FLOWN_TEXT, stagePlan, qualifyingSeeds, generateStage, removeStage, stageStanding, slotStates, standings, DOUBLE_SIZES, MAX_BRACKET,
} from '../../race/index.js';
export { listCategoryEdits, heatEditCounts, editOfRow } from '../../race/index.js';
export { openMarshal, stamp } from '../marshal-dialog.js';
export { describeEdit } from '../../race/index.js';
export { exportHeatCsv, exportRankingCsv, exportCategoryCsv, exportLapCsv } from '../exports.js';
export { buildBackup, backupText, backupFileName, tableColumns, columnRules, planImport } from '../backup.js';
export { importPlan, clearAllData, laneRunning, IMPORT_RUNNING_TEXT, CLEAR_RUNNING_TEXT, restoreBackup } from '../maintenance.js';
export { listBackups, openBackupFolder, backupTimeText, sizeText, REASON_TEXT, RESTORE_RUNNING_TEXT, BACKUPS_KEPT } from '../rolling-backups.js';
export { exportFile } from '../exports.js';
export { exportStamp } from '../csv.js';
export { databaseHandle } from '../db.js';
