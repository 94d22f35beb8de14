// @ts-check
// Start-up of the UI document, in the order the desk comes to life. Each step
// is wrapped so that no failure stops the start.
import { warn, errorText } from './core/host.js';

/** @param {string} what @param {() => any} step */
async function step(what, step) {
  try {
    await step();
  } catch (err) {
    warn('启动', `${what}失败:`, errorText(err));
  }
}

async function boot() {
  // 1. Settings document.
  // 2. Timing engine.
  // 3. Lane panels and window buttons.
  // 4. Dialogs.
  await step('比赛流程', async () => (await import('./data/boot.js')).setupRaceFlow({}));
  // 5. First full render, per-frame refresh, keyboard.
  // 6. LAN connection, judge events, database — started together.
  void step('数据库', async () => (await import('./data/boot.js')).startDatabase());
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
