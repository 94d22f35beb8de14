// @ts-check
// Start-up of the UI document, in the order the desk comes to life. The
// wiring of each step is in wiring.js; each step is wrapped so that no
// failure stops the start.
import { warn, errorText, guarded } from './core/host.js';
import {
  wireSettings, wireEngine, wireLanes, wireMenus, wireTimingDialogs, wireRaceFlow, wireDataDialog, wireLan, wireJudgesDialog, wireFirstDraw,
  startAccountCheck, startBackground, startLan, startJudgeLink, wireUpdateChecks, wireInterconnect, startInterconnect,
  wireRaceJournal, loadLaterModules,
} from './wiring.js';

/** @param {string} what @param {() => any} step */
async function step(what, step) {
  try {
    await step();
    // Where the start-up time goes, for the web inspector and the benchmarks.
    performance.mark(`启动 ${what}`);
  } catch (err) {
    warn('启动', `${what}失败:`, errorText(err));
    // Kept for diagnosis (the end-to-end tests assert a clean start).
    ((/** @type {any} */ (globalThis)).__vantlapBootFailures ??= []).push(`${what}: ${errorText(err)}`);
  }
}

async function boot() {
  // 1. Settings document.
  await step('读取设置', wireSettings);
  // 2. Timing engine.
  await step('计时引擎', wireEngine);
  // 3. Lane panels and window buttons.
  await step('赛道面板', wireLanes);
  // 4. The menu bar, then the race flow and the data dialog's menu actions.
  await step('菜单', wireMenus);
  await step('比赛流程', wireRaceFlow);
  await step('数据对话框', wireDataDialog);
  // The race journal, read before the lanes take input; a race that did not
  // end is offered for resuming.
  await step('比赛记录', wireRaceJournal);
  // 5. First full render, per-frame refresh, keyboard.
  await step('首次绘制', wireFirstDraw);
  // The ready line on the desk's standard output once that screen is drawn
  // (a task after the next frame's callbacks, which runs once the frame is
  // painted): it times, and takes keys and clicks.
  await new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0)));
  const paint = performance.getEntriesByName('first-contentful-paint')[0];
  void guarded('启动', 'ui_ready', paint ? { paintAgo: performance.now() - paint.startTime } : {}, null);
  // 6. What the first screen does not show, once that frame is painted: the
  // dialogs, each with the menu actions that open it; until then those menu
  // items are disabled.
  await step('对话框', wireTimingDialogs);
  await step('终端对话框', wireLan);
  await step('判定器对话框', wireJudgesDialog);
  await step('互联', wireInterconnect);
  // The account state comes from the service; the desk never waits for it.
  void step('账号状态', startAccountCheck);
  // 7. The LAN connection, the database and the judge events start in the
  // background; timing never waits for them.
  void step('局域网', startLan);
  void step('数据库', startBackground);
  void step('判定器', startJudgeLink);
  void step('互联状态', startInterconnect);
  // 8. Updater progress events; silent update check 3 s after start.
  await step('检查更新', wireUpdateChecks);
  // 9. The document is ready for the operator (and for the tests).
  await step('界面', () => {
    document.body.dataset.ready = '1';
  });
  // The data dialog's pages, once all of that is done.
  void step('后续模块', loadLaterModules);
}

if (document.readyState === 'loading') {
  document.addEventListener('DOMContentLoaded', () => void boot());
} else {
  void boot();
}
