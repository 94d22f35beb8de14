// @ts-check
// Joins the race flow to the desk's timing screen and settings store, and
// registers the race-flow menu actions. Kept apart from the race flow itself
// so that the flow runs under node with other ports.
import * as settings from '../timing/settings.js';
import { screen } from '../timing/state.js';
import { showNotice, refresh, rebuildLanes, drawLapControls, startRename } from '../timing/screen.js';
import { registerMenuAction } from '../timing/menus.js';
import { hooks } from '../timing/hooks.js';
import { setupRaceFlow, startDatabase } from './boot.js';
import { exportCurrentHeatCsv } from './exports.js';

/** Boot step 4: pilot picker, flow dialog, race-flow hooks and menu actions. */
export function setupRaceFlowOnDesk() {
  setupRaceFlow({
    settings,
    screen: {
      engineStarted: () => screen.engine.hasStarted(),
      engineLapCount: () => screen.engine.lapCount,
      applyLapCount(n) {
        if (!screen.engine.setLapCount(n)) return false;
        drawLapControls();
        rebuildLanes();
        hooks.judges.pushConfig();
        return true;
      },
      laneNamesChanged(names) {
        screen.laneNames = [...names];
        rebuildLanes();
        hooks.judges.pushConfig();
      },
      showNotice,
      refresh,
      startRename,
      isMirroring: () => screen.mirror !== null,
      laneRunning: () => screen.engine.isRunning(),
    },
  });
  const flow = /** @type {any} */ (hooks.raceFlow);
  registerMenuAction('finish-heat', () => flow.finishHeat());
  registerMenuAction('next-heat', () => flow.nextHeat());
  registerMenuAction('practice', () => flow.practiceMode());
  registerMenuAction('race-flow', () => flow.openFlowDialog());
  registerMenuAction('export-csv', () => void exportCurrentHeatCsv());
}

/** Boot step 6: open the database (never waited for by timing). */
export function startDatabaseOnDesk() {
  return startDatabase();
}
