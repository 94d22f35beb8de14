// @ts-check
// All start-up wiring of the desk, one function per boot step (ui/main.js
// calls them in order). Subsystems never wire themselves: they export what
// they offer, and this module joins them.
//
// Module map — where each part lives:
//   core/            host bridge (host.js), element builder (dom.js), modal kit
//                    (modal.js), latest-wins helpers (latest.js), themed drop-down lists (select-popup.js)
//   timing/state.js  the one desk state and the rules that turn it into text
//   timing/lanes-view.js   lane panels, top bar, race state line, hints, notice
//   timing/lane-ops.js     the operations every trigger source calls, naming its `source`
//   timing/race-config.js  lap count, lap mode, lane names, lane keys: one setter each
//   timing/lane-owners.js  who times each lane: judge owners and their timing records, PC-terminal
//                    lanes, the mirror and its look — the only writer, with read-only views
//   timing/hooks.js  the calls the timing screen makes outward
//   data/index.js    the race data entry: race flow, context, data dialog, confirm
//
// Where the coming subsystems plug in: each gets a `wire…` step here, called
// from ui/main.js after the race flow (step 4), and imports data/index.js and
// timing/lane-ops.js directly.
//   phone page, terminal control  installHooks('terminals', …); requests go to
//                                 laneTerminalRequest(lane, kind, 'phone'); chips via lanes-view setLaneChips
//   PC terminals                  setPcLanes() of timing/lane-owners.js; requests with source 'pc'
//   judges                        installHooks('judges', …); judgeGate(); setJudgeOwners() and
//                                 storeHostedTiming() of timing/lane-owners.js
//   mirror, discovery, broadcast  ui/interconnect: wireInterconnect (dialogs, menu actions, the mirror's
//                                 hooks), the status read in startInterconnect; setMirror(), setMirrorLook()
//   PC terminal list              ui/interconnect/viewers-dialog.js: viewersChanged() after every
//                                 terminal list change hands the lanes to setPcLanes()
//   results, backup               pages of data/dialog/pages/index.js, loaded after the first paint
//   updater                       ui/update: menu action 'check-update' in wireTimingDialogs, progress events
//                                 and the silent check in wireUpdateChecks
//   account                       ui/account: button and dialogs in wireTimingDialogs, who-am-I in startAccountCheck
import * as settings from './timing/settings.js';
import { TimingEngine } from './timing/engine.js';
import { acceptLaneKeys } from './timing/keys.js';
import { desk, LANE_COUNT, laneViews, startedTogether } from './timing/state.js';
import { installHooks, hooks } from './timing/hooks.js';
import { showStoredResult } from './timing/stored-results.js';
import {
  rebuildLanes, refresh, startFrameLoop, drawHints, bindTopBar, bindLaneActions, onRaceStateDrawn, showNotice, startRename, setLaneChips,
} from './timing/lanes-view.js';
import { gate, stopLane, undo, resetAll, resetLane, startRequest, laneTerminalRequest, ownersChanged, clearHeatLanes } from './timing/lane-ops.js';
import { onOwnersChanged, isMirroring as mirroringHere } from './timing/lane-owners.js';
import { changeLapCount, setLapMode, renameLane, applyLapCount, applyTimeLimit, laneNamesChanged } from './timing/race-config.js';
import { installKeyboard } from './timing/keyboard.js';
import { prepareResume } from './timing/resume.js';
import { setAlert, clearAlert } from './timing/alerts.js';
import { journalPending, keepJournal } from './timing/journal.js';
import { buildMenus, registerMenuAction, redrawMenus } from './timing/menus.js';
import { bindWindowFrame } from './timing/window-frame.js';
import { installSelectPopups } from './core/select-popup.js';
import { buildSystemDialog, openSystemDialog } from './timing/system-dialog.js';
import { raceStateDrawn, showResultsBoard } from './timing/results-board.js';
import { buildLaneKeysDialog, openLaneKeysDialog } from './timing/lane-keys-dialog.js';
import { buildHelpDialog, openHelp, openDocs, loadVersion } from './timing/help-dialog.js';
import { startJudges, pushConfig, judgeLanes, judges } from './lan/judges-desk.js';
import { buildJudgesDialog, openJudgesDialog } from './lan/judges-dialog.js';
import { installUpdater, startUpdateChecks } from './update/index.js';
import {
  installMirror, connect as connectMirror, forward as forwardToMirror, isMirroring, handedLanes,
} from './interconnect/mirror.js';
import { buildViewersDialog, openViewersDialog, viewersChanged } from './interconnect/viewers-dialog.js';
import { buildBroadcastDialog, openBroadcastDialog, redrawBroadcastDialog } from './interconnect/broadcast-dialog.js';
import { buildDiscoverDialog, openDiscoverDialog, redrawDiscoverDialog, drawSelf } from './interconnect/discover-dialog.js';
import { autoStart, currentStatus, ownName, refreshStatus, hostOffersAnnouncement } from './interconnect/broadcast.js';
import { lapAccepted, startLapCalls } from './timing/lap-calls.js';
import { installAccount, startAccount } from './account/desk.js';

/** Step 1: the settings document and what the desk state reads from it. */
export async function wireSettings() {
  await settings.load();
  desk.session = settings.getSession;
  desk.bindings = settings.getLaneBindings;
  desk.countdown = settings.getCountdown;
  desk.minLapSeconds = settings.getMinLapSeconds;
}

/** Step 2: the timing engine with the stored lap count and mode. */
export function wireEngine() {
  desk.engine = new TimingEngine({ lanes: LANE_COUNT, lapCount: settings.getLapCount(), mode: settings.getMode() });
}

/** Step 3: lane panels, their controls, the top bar and the window frame. */
export function wireLanes() {
  desk.laneNames = settings.getLaneNames();
  desk.laneKeys = acceptLaneKeys(settings.getLaneKeys());
  bindLaneActions({
    gate: (i, stamp) => gate(i, 'button', stamp),
    stop: (i, stamp) => stopLane(i, 'button', stamp),
    resetLane: (i) => resetLane(i, 'button'),
    rename: renameLane,
  });
  rebuildLanes();
  // Lane owners redraw the screen first, before the menus and dialogs hear of them.
  onOwnersChanged(ownersChanged);
  bindTopBar({
    start: (stamp) => startRequest('button', stamp),
    undo: () => undo('button'),
    resetAll: () => resetAll('button'),
    lapStep: changeLapCount,
    setMode: setLapMode,
  });
  bindWindowFrame();
}

/** Step 4: the menu bar and the actions that open no dialog of the timing screen. */
export function wireMenus() {
  installSelectPopups();
  buildMenus({ resetLane: (i) => resetLane(i, 'menu'), lapStep: changeLapCount });
  onRaceStateDrawn(redrawMenus);
  // The same-gate foot hint tells whether the first pass starts the clock or is lap 1 already.
  let together = false;
  onRaceStateDrawn(() => {
    if (startedTogether() === together) return;
    together = !together;
    drawHints();
  });
  onRaceStateDrawn(raceStateDrawn);
  installHooks('calls', { lapAccepted });
  startLapCalls();
  registerMenuAction('start-all', () => startRequest('menu'));
  registerMenuAction('undo', () => undo('menu'));
  registerMenuAction('reset-all', () => resetAll('menu'));
  registerMenuAction('mode-same-gate', () => setLapMode('same-gate'));
  registerMenuAction('mode-split-gate', () => setLapMode('split-gate'));
  registerMenuAction('results-board', () => { if (!showResultsBoard()) showNotice('还没有可显示的本组成绩'); });
  // Live from the first paint: each of these dialogs is built on its first
  // opening if the step that builds it has not run yet.
  registerMenuAction('system-settings', openSystemDialog);
  registerMenuAction('lane-keys', openLaneKeysDialog);
  registerMenuAction('docs', openDocs);
  registerMenuAction('shortcuts', () => openHelp('shortcuts'));
  registerMenuAction('about', () => openHelp('about'));
}

/** Step 6 (after the first paint): the timing screen's dialogs built ahead of use, the account's and the updater's. */
export function wireTimingDialogs() {
  buildSystemDialog();
  buildLaneKeysDialog();
  buildHelpDialog();
  installAccount({ notice: showNotice });
  // Also what About's "检查更新…" runs, after closing About.
  registerMenuAction('check-update', installUpdater());
  void loadVersion();
}

/**
 * The race data side, loaded on its own so that a failure there never
 * stops timing.
 */
const raceData = () => import('./data/index.js');

/** Step 4 (race data): the race flow joined to the settings store and the lanes, its hooks and menu actions. */
export async function wireRaceFlow() {
  const data = await raceData();
  data.connectRaceFlow({
    settings,
    screen: {
      engineStarted: () => desk.engine.hasStarted(),
      engineLapCount: () => desk.engine.lapCount,
      applyLapCount,
      engineTimeLimit: () => desk.engine.timeLimitMs,
      applyTimeLimit,
      laneNamesChanged,
      showNotice,
      setAlert,
      clearAlert,
      keepJournal,
      refresh,
      startRename,
      isMirroring: mirroringHere,
      laneRunning: () => desk.engine.isRunning(),
      laneStatuses: () => laneViews().map((v) => v.status),
      clearHeatLanes,
      offerNextRound: (_roundNo, staged) => void (staged ? data.openDataDialog('finals') : data.openRoundDraw()),
      confirm: (question) => data.confirmDialog(question),
      // A corrected run: its lane, the phones and the live page show it as stored.
      storedResult: (lane, result) => {
        showStoredResult(desk.engine, lane, result);
        refresh();
        hooks.terminals.pushRaceState();
      },
      // Cleared or replaced data: lanes that ended show no times of runs that are gone.
      resetDoneLanes: () => {
        if (desk.mirror || !desk.engine.hasStarted() || desk.engine.isRunning()) return;
        resetAll('menu');
      },
    },
  });
  data.ensureRaceFlowStyles();
  desk.laneRadio = data.laneRadio;
  installHooks('raceFlow', data.raceFlowHooks());
  registerMenuAction('finish-heat', () => void data.finishHeatAction());
  registerMenuAction('next-heat', () => void data.nextHeatAction());
  registerMenuAction('practice', () => data.practiceMode());
  registerMenuAction('race-flow', () => data.openFlowDialog());
  registerMenuAction('export-csv', () => void data.exportCurrentHeatCsv());
}

/** Step 4 (data dialog): the menu actions that open it (it loads its pages itself). */
export async function wireDataDialog() {
  const data = await raceData();
  for (const [action, [page, sub]] of Object.entries(data.DATA_MENU_ACTIONS)) {
    registerMenuAction(action, () => void data.openDataDialog(page, sub));
  }
}

const lanTerminals = () => import('./lan/desk.js');

/** Step 4 (lane terminals): their dialogs and the screen's terminal hooks. */
export async function wireLan() {
  const lan = await lanTerminals();
  lan.buildLanDialogs({ judgeLanes });
  installHooks('terminals', lan.terminalHooks());
  judges.listeners.push(lan.refreshDialogs);
}

/**
 * Step 6 (LAN): connect to the LAN service; phone requests become lane
 * operations with source 'phone'.
 */
export async function startLan() {
  const [lan, data] = await Promise.all([lanTerminals(), raceData()]);
  /** @type {any} */
  let shownInputs = null;
  await lan.startTerminals({
    request: (laneNumber, kind, stamp) => laneTerminalRequest(laneNumber, kind, 'phone', stamp),
    setChips: setLaneChips,
    // While a trigger waits for its journal line the phones get what the
    // desk shows, not the engine ahead of it.
    raceInputs: () => (journalPending() && shownInputs ? shownInputs : (shownInputs = {
      serverNow: Date.now(),
      broadcast: currentStatus(),
      laneNames: desk.laneNames,
      bindings: desk.bindings(),
      radio: desk.laneRadio(),
      context: data.contextLine(),
      views: laneViews(),
    })),
    mirroring: mirroringHere,
    ranking: () => data.currentRanking(),
    storedBoard: () => data.lastHeatBoard(),
    onDeck: () => data.currentOnDeck(),
    bracket: () => data.currentStageBoard(),
    laneCount: LANE_COUNT,
    changed: viewersChanged,
  });
}

/** Step 4 (judges): the judges dialog and its menu item. */
export function wireJudgesDialog() {
  buildJudgesDialog({ startAnnouncement: () => autoStart(isMirroring) });
  registerMenuAction('judges', openJudgesDialog);
}

/**
 * Step 6 (judges): the clock offset, the judge events and the lane owners.
 * The race context line comes from the race data side once it has loaded;
 * every change of it is pushed to the judges.
 */
export async function startJudgeLink() {
  /** @type {null | (() => { text: string, official: boolean })} */
  let line = null;
  startJudges({ contextLine: () => (line ? line() : { text: '', official: false }) });
  const data = await raceData();
  line = data.contextLine;
  const shown = document.getElementById('eventState');
  if (shown) new MutationObserver(() => void pushConfig()).observe(shown, { childList: true, characterData: true, subtree: true });
}

/**
 * Step 4 (interconnect): the PC terminals, broadcast and discovery dialogs,
 * their menu items, and the mirror link joined to the timing screen (lane
 * requests of handed lanes go out through the 'mirror' hooks).
 */
export function wireInterconnect() {
  buildViewersDialog({ judgeLanes, isMirroring });
  buildBroadcastDialog({ isMirroring, ownNameChanged: drawSelf });
  buildDiscoverDialog({ isMirroring, handedLanes, connect: connectMirror });
  installMirror({
    ownName,
    mirrorStarted: viewersChanged,
    mirrorEnded: () => {
      viewersChanged();
      void raceData().then((data) => data.refreshContext());
    },
    changed: () => {
      redrawDiscoverDialog();
      redrawBroadcastDialog();
    },
  });
  installHooks('mirror', { forward: forwardToMirror });
  // Judge grants change which lanes the PC terminals dialog may hand over.
  judges.listeners.push(viewersChanged);
  registerMenuAction('pc-terminals', () => void openViewersDialog());
}

/**
 * Step 6 (interconnect): the announcement status for the menu label and the
 * race state push. The broadcast and discovery items come alive once the
 * host has answered it (a host without the announcement leaves them disabled).
 */
export async function startInterconnect() {
  await refreshStatus();
  if (!hostOffersAnnouncement()) return;
  registerMenuAction('broadcast', () => void openBroadcastDialog());
  registerMenuAction('discover', openDiscoverDialog);
}

/**
 * Before step 5: the race journal. Every accepted timing operation is
 * journaled from here on; a race the journal holds that did not end is
 * offered for resuming (the race flow's `resumeRuns` hook takes up its runs).
 */
export function wireRaceJournal() {
  return prepareResume();
}

/** Step 5: first full render, per-frame refresh, keyboard. */
export function wireFirstDraw() {
  drawHints();
  refresh();
  startFrameLoop();
  installKeyboard();
}

/** Step 7: the updater's progress events, and a silent check 3 s after start. */
export function wireUpdateChecks() {
  startUpdateChecks();
}

/** Step 5 (account): the stored account at once, then the service's word; never waited for. */
export function startAccountCheck() {
  return startAccount();
}

/** After the first paint: what only a later dialog needs. */
export async function loadLaterModules() {
  const data = await raceData();
  await data.loadDataPages();
}

/** Step 6: the database, never waited for by timing. */
export async function startBackground() {
  const data = await raceData();
  if (await data.startDatabase()) data.startRollingBackups();
}
