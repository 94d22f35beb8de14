// @ts-check
// The lane terminals on the desk: wires the LAN module to the timing screen
// (terminal requests become lane operations, changes redraw the chips and
// dialogs) and pushes the race state right after each accepted gate and
// every 100 ms.
import { installHooks } from '../timing/hooks.js';
import { setLaneChips, laneTerminalRequest } from '../timing/screen.js';
import { screen, laneViews, LANE_COUNT } from '../timing/state.js';
import { contextLine } from '../data/display.js';
import * as lan from './terminals.js';
import { raceState } from './race-state.js';
import { buildTerminalDialog, openTerminalDialog, refreshTerminalDialog } from './terminal-dialog.js';
import { buildResultsDialog, openResultsDialog, refreshResultsDialog } from './results-dialog.js';

const PUSH_EVERY_MS = 100;

/** The interconnect broadcast's names while it is on; the interconnect area replaces this. */
let broadcastStatus = () => /** @type {{ active: boolean, hostName?: string, raceName?: string } | null} */ (null);
export function setBroadcastStatusSource(fn) {
  broadcastStatus = fn;
}

function drawChips() {
  for (let i = 0; i < LANE_COUNT; i++) {
    const terms = lan.terminalsOfLane(i + 1);
    const authorized = terms.filter((t) => t.authorized).length;
    setLaneChips(i, { terminals: terms.length, authorized, waiting: terms.length - authorized, results: lan.resultsOf(i + 1).length });
  }
}

function changed() {
  drawChips();
  refreshTerminalDialog();
  refreshResultsDialog();
}

function push() {
  if (!lan.isConnected() || screen.mirror) return;
  lan.pushRaceState(raceState({
    serverNow: Date.now(),
    broadcast: broadcastStatus(),
    laneNames: screen.laneNames,
    bindings: screen.bindings(),
    context: contextLine(),
    views: laneViews(),
  }));
}

/** Start-up step 4: the dialogs and the screen's terminal hooks. */
export function buildLanDialogs() {
  buildTerminalDialog();
  buildResultsDialog();
  installHooks('terminals', {
    clearReferenceResults: (lane) => lan.clearResults(lane + 1),
    pushRaceState: push,
    openTerminalDialog,
    openResultsDialog,
  });
}

/** Start-up step 6: connect; once connected push now and every 100 ms. */
export async function startLanOnDesk() {
  const ok = await lan.connect({
    onPress: (req) => laneTerminalRequest(Number(req?.lane), String(req?.kind ?? '')),
    onChange: changed,
  });
  drawChips();
  if (!ok) return;
  push();
  setInterval(push, PUSH_EVERY_MS);
}
