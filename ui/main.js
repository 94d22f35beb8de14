// @ts-check
// Start-up of the UI document, in the order the desk comes to life. Each step
// is wrapped so that no failure stops the start.
import { warn, errorText } from './core/host.js';
import * as settings from './timing/settings.js';
import { TimingEngine } from './timing/engine.js';
import { acceptLaneKeys } from './timing/keys.js';
import { screen, LANE_COUNT } from './timing/state.js';
import {
  rebuildLanes, refresh, startFrameLoop, drawHints, bindTopBar, onRaceStateDrawn, undo, resetAll, resetLane, changeLapCount, setLapMode,
} from './timing/screen.js';
import { startRequest } from './timing/countdown.js';
import { installKeyboard } from './timing/keyboard.js';
import { buildMenus, registerMenuAction, redrawMenus } from './timing/menus.js';
import { bindWindowFrame } from './timing/window-frame.js';
import { buildSystemDialog, openSystemDialog } from './timing/system-dialog.js';
import { buildLaneKeysDialog, openLaneKeysDialog } from './timing/lane-keys-dialog.js';
import { buildHelpDialog, openHelp, openDocs, loadVersion } from './timing/help-dialog.js';

/** @param {string} what @param {() => any} step */
async function step(what, step) {
  try {
    await step();
  } catch (err) {
    warn('启动', `${what}失败:`, errorText(err));
    // Kept for diagnosis (the end-to-end tests assert a clean start).
    ((/** @type {any} */ (globalThis)).__vantlapBootFailures ??= []).push(`${what}: ${errorText(err)}`);
  }
}

async function boot() {
  // 1. Settings document.
  await step('读取设置', () => settings.load());
  screen.session = settings.getSession;
  screen.bindings = settings.getLaneBindings;
  screen.countdown = settings.getCountdown;

  // 2. Timing engine.
  await step('计时引擎', () => {
    screen.engine = new TimingEngine({ lanes: LANE_COUNT, lapCount: settings.getLapCount(), mode: settings.getMode() });
  });

  // 3. Lane panels and window buttons.
  await step('赛道面板', () => {
    screen.laneNames = settings.getLaneNames();
    screen.laneKeys = acceptLaneKeys(settings.getLaneKeys());
    rebuildLanes();
    bindTopBar(startRequest);
    bindWindowFrame();
  });

  // 4. Dialogs.
  await step('菜单与对话框', () => {
    buildMenus({ resetLane, lapStep: changeLapCount });
    onRaceStateDrawn(redrawMenus);
    buildSystemDialog();
    buildLaneKeysDialog();
    buildHelpDialog();
    registerMenuAction('start-all', () => startRequest());
    registerMenuAction('undo', () => undo());
    registerMenuAction('reset-all', () => resetAll());
    registerMenuAction('mode-same-gate', () => setLapMode('same-gate'));
    registerMenuAction('mode-split-gate', () => setLapMode('split-gate'));
    registerMenuAction('system-settings', openSystemDialog);
    registerMenuAction('lane-keys', openLaneKeysDialog);
    registerMenuAction('docs', openDocs);
    registerMenuAction('shortcuts', () => openHelp('shortcuts'));
    registerMenuAction('about', () => openHelp('about'));
    void loadVersion();
  });
  await step('比赛流程', async () => (await import('./data/desk.js')).setupRaceFlowOnDesk());
  await step('数据对话框', async () => (await import('./data/dialog/boot.js')).installDataDialog());
  await step('终端对话框', async () => (await import('./lan/desk.js')).buildLanDialogs());

  // 5. First full render, per-frame refresh, keyboard.
  await step('首次绘制', () => {
    drawHints();
    refresh();
    startFrameLoop();
    installKeyboard();
  });

  // 6. LAN connection, judge events, database — started together.
  void step('局域网', async () => (await import('./lan/desk.js')).startLanOnDesk());
  void step('数据库', async () => (await import('./data/desk.js')).startDatabaseOnDesk());
  // 7. Updater progress events; silent update check 3 s after start.
  await step('界面', () => {
    document.body.dataset.ready = '1';
  });
}

if (document.readyState === 'loading') {
  document.addEventListener('DOMContentLoaded', () => void boot());
} else {
  void boot();
}
