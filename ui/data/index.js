// @ts-check
// The race data side's one entry: what the wiring module, and the LAN,
// judges and mirror code, use of the race flow, the context and the data
// dialog. Modules inside ui/data import each other directly.

// Start-up
export { connectPorts as connectRaceFlow } from './ports.js';
export { raceFlowHooks, finishHeatAction, nextHeatAction, startDatabase } from './flow-hooks.js';
export { ensureStyles as ensureRaceFlowStyles } from './race-modal.js';
export { startRollingBackups } from './rolling-backups.js';

// The race context and the lane bindings
export { isOfficialMode, getRaceContext } from '../race/index.js';
export { contextLine } from '../race/index.js';
export { currentRanking, currentOnDeck, currentStageBoard } from '../race/index.js';
export { laneRadio } from '../race/index.js';
export { lastHeatBoard } from './live-board.js';
export { practiceMode, getLaneBindings, resolveCurrentHeat, dataChanged, refreshContext } from '../race/index.js';
export { openFlowDialog } from './flow-dialog.js';

// Exports on the menu bar
export { exportCurrentHeatCsv } from './exports.js';

// The data dialog
export {
  openDataDialog, openRoundDraw, closeDataDialog, isDataDialogOpen, runDataMenuAction, registerDataPage, loadDataPages,
  MENU_ACTIONS as DATA_MENU_ACTIONS, state as dataDialogState, ui as dataDialogUi,
} from './dialog/dialog.js';
export { confirmDialog } from '../core/confirm.js';
