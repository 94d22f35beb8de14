// @ts-check
// The race rules' one door: the race flow (heats, lane settlement, the
// advance), the race context, heat plans and lineups, rankings and the
// marshal's corrections, as everything outside this folder uses them.
// Modules in here import each other directly and reach the storage modules
// of ui/data (db, records, runs) below them; nothing below imports back.

// The race flow
export {
  FLOW_PRESETS, getRaceFlow, chooseFlowPreset, changeFlowSwitches,
  getLaneBindings, bindPilotToLane, clearLaneBindings, clearRunSlots, getCurrentHeat, runSlots,
  enqueue, whenWritesDone,
  recordLaneState, laneUndone, laneReset, allLanesReset, autoAdvanceCheck, startNotice,
  resolveCurrentHeat, resolveOrCreateHeat, finishCurrentHeat, nextHeat, finishHeatByGuid, deleteHeatByGuid, voidRunByGuid,
  saveDrawnRound, drawReplacesRacingHeat, DRAW_RACING_TEXT,
  selectEvent, selectCategory, selectHeat, practiceMode, dataChanged, refreshContext, applyCategoryLapCount,
} from './flow.js';
export { resumeRuns, storeEndedResults, storedResults } from './flow-resume.js';
export { boundText } from './flow-lineup.js';
export { GUARD_TEXT as SELECT_REFUSED_TEXT } from './flow-notices.js';

// The race context and its display line
export { getRaceContext, isOfficialMode, setCurrentEvent, setCurrentCategory, setCurrentHeat } from './context.js';
export { contextLine } from './display.js';
export { currentOnDeck, onDeckText, heatOnDeck } from './on-deck.js';

// Heat plans and lineups
export { HEAT_RULES, planHeats, roundToFill } from './heat-plan.js';
export { listCategoryLineups, lineupTexts, pilotsFlownInRound, rosterForDraw } from './lineups.js';

// Check-in and video channels
export { CHECKIN_LABELS, checkinState, presentEntries, checkinCounts, checksIn, statusForCheckin } from './checkin.js';
export {
  BANDS, DEFAULT_PLAN, channelMhz, channelText, channelChoices, channelClash, cleanChannel, lanePlan, heatChannels, heatClashes,
  clashText, proposeSwap, applySwap,
} from './channels.js';
export { laneRadio, refreshLanePaper } from './lane-paper.js';
export { markLaneDns } from './flow-dns.js';

// Rankings
export { listCategoryRanking, rankCategory, categoryRule, scoreText, currentRanking } from './ranking.js';
export { WIN_CONDITIONS, DEFAULT_POINTS, ruleOf, ruleLabel, rankRuns, numberList } from './win-rules.js';

// Mains and elimination brackets after qualifying
export { STAGE_KINDS, stagePlan, qualifyingSeeds, STAGE_EXISTS_TEXT, STAGE_FLOWN_TEXT } from './stages.js';
export { generateStage, removeStage, stageStanding, STAGE_RACING_TEXT } from './stage-jobs.js';
export { slotStates, standings } from './stage-state.js';
export { currentStageBoard } from './stage-board.js';
export { DOUBLE_SIZES, MAX_BRACKET } from './bracket.js';

// The marshal's corrections
export { listCategoryEdits, heatEditCounts, editOfRow, loadRunForEdit, saveRunEdits, CHANGED_TEXT, REASON_MAX } from './marshal.js';
export { applyEdit, draftResult, describeEdit, parseLapTime, MarshalRefusal, TIME_HINT } from './marshal-rules.js';

/** @typedef {import('./run-result.js').RunResult} RunResult */
/** @typedef {import('./flow-settle.js').LaneState} LaneState */
/** @typedef {import('./heat-plan.js').HeatRule} HeatRule */
/** @typedef {import('./heat-plan.js').PlannedHeat} PlannedHeat */
/** @typedef {import('./marshal-rules.js').Edit} Edit */
/** @typedef {import('./marshal-rules.js').Draft} Draft */
