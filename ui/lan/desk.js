// @ts-check
// What the lane terminals offer the desk's wiring (ui/wiring.js joins them):
// the two dialogs, the timing screen's terminal hooks, and the start that
// connects, turns terminal requests into lane operations, redraws chips and
// dialogs on every change and pushes the race state right after each
// accepted gate and every 100 ms, with the live page's standings beside it.
import * as lan from './terminals.js';
import { raceState } from './race-state.js';
import { fromHostClock } from './host-clock.js';
import { createLiveFeed } from './live-feed.js';
import { warn, errorText } from '../core/host.js';
import { buildTerminalDialog, openTerminalDialog, refreshTerminalDialog, setJudgeLanesSource } from './terminal-dialog.js';
import { buildResultsDialog, openResultsDialog, refreshResultsDialog } from './results-dialog.js';

const PUSH_EVERY_MS = 100;

/**
 * @typedef {{
 *   request: (laneNumber: number, kind: string, stamp?: number) => void,
 *   setChips: (lane: number, chips: { terminals: number, authorized: number, waiting: number, results: number }) => void,
 *   raceInputs: () => Parameters<typeof raceState>[0],
 *   mirroring: () => boolean,
 *   ranking?: () => Promise<import('./live-feed.js').Ranking>,
 *   storedBoard?: () => Promise<any>,
 *   onDeck?: () => Promise<any>,
 *   bracket?: () => Promise<any>,
 *   laneCount: number,
 *   changed?: () => void,
 * }} DeskSide
 * `changed` runs after every change of the terminal lists (the PC terminals follow it).
 */

/** @type {DeskSide | null} */
let side = null;
const liveFeed = createLiveFeed({
  publish: lan.publishLiveStandings,
  ranking: async () => (side?.ranking && !side.mirroring() ? side.ranking() : null),
  storedBoard: async () => (side?.storedBoard && !side.mirroring() ? side.storedBoard() : null),
  onDeck: async () => (side?.onDeck && !side.mirroring() ? side.onDeck() : null),
  bracket: async () => (side?.bracket && !side.mirroring() ? side.bracket() : null),
  warn: (text, err) => warn('局域网', text, errorText(err)),
});

function drawChips() {
  if (!side) return;
  for (let i = 0; i < side.laneCount; i++) {
    const terms = lan.terminalsOfLane(i + 1);
    const authorized = terms.filter((t) => t.authorized).length;
    side.setChips(i, { terminals: terms.length, authorized, waiting: terms.length - authorized, results: lan.resultsOf(i + 1).length });
  }
}

function changed() {
  drawChips();
  refreshTerminalDialog();
  refreshResultsDialog();
  side?.changed?.();
}

function push() {
  if (!side || !lan.isConnected() || side.mirroring()) return;
  const inputs = side.raceInputs();
  lan.pushRaceState(raceState(inputs));
  liveFeed.observe(inputs);
}

/** @param {{ judgeLanes?: () => Promise<number[]> }} [from] where the lanes held by judges are read */
export function buildLanDialogs(from = {}) {
  if (from.judgeLanes) setJudgeLanesSource(from.judgeLanes);
  buildTerminalDialog();
  buildResultsDialog();
}

/** Redraws the open dialogs (the judges changed lanes, for one). */
export function refreshDialogs() {
  refreshTerminalDialog();
  refreshResultsDialog();
}

/** The timing screen's `terminals` hooks (lanes 0-based). */
export function terminalHooks() {
  return {
    clearReferenceResults: (/** @type {number} */ lane) => lan.clearResults(lane + 1),
    pushRaceState: push,
    openTerminalDialog,
    openResultsDialog,
  };
}

/** Connects; once connected pushes now and every 100 ms. @param {DeskSide} given */
export async function startTerminals(given) {
  side = given;
  const ok = await lan.connect({
    onPress: (req) => given.request(Number(req?.lane), String(req?.kind ?? ''), fromHostClock(req?.at)),
    onChange: changed,
  });
  // Terminals (PC terminals too) may be there before this desk's page.
  changed();
  if (!ok) return;
  push();
  setInterval(push, PUSH_EVERY_MS);
  void liveFeed.refresh();
  setInterval(() => { if (lan.isConnected()) void liveFeed.refresh(); }, liveFeed.RANKING_EVERY_MS);
}
