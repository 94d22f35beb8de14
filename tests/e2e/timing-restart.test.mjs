// What the operator sets survives a restart of the program, and the settings
// of older versions (local storage) are taken over once.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, readFileSync, rmSync, writeFileSync, mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { execFileSync } from 'node:child_process';
import { Key } from './lib/webdriver.mjs';
import { dataFolder, newHome } from './lib/desk.mjs';
import { startTimingDesk, lane, text, menuItem, focusBody, removeHome, configWritten, resetAllKeys, pageGone } from './lib/timing-helpers.mjs';

const configFile = (home) => join(dataFolder(home), 'vantlap.config.json');
const readConfig = (home) => JSON.parse(readFileSync(configFile(home), 'utf8'));

/** Closes through the window's own close button (flush, close, destroy) and waits until the page is gone. */
async function closeByButton(desk) {
  await desk.eval(() => { setTimeout(() => document.getElementById('winClose').click(), 50); return true; });
  await pageGone(desk);
  await desk.stop();
}

test('lap count, mode, names, keys and countdown survive a restart', async () => {
  const home = newHome();
  let desk;
  try {
    desk = await startTimingDesk({ home });
    assert.equal(await configWritten(desk), 0, 'config writes still pending');
    assert.ok(existsSync(configFile(home)), 'a first start writes the defaults at once');
    await desk.keys('+');
    await desk.click('#modeSwitch [data-mode="split-gate"]');
    await desk.click('.lane[data-lane="2"] .lane-name');
    await desk.session.sendKeys(await desk.find('.lane[data-lane="2"] .lane-rename'), '\uE009a\uE009\uE003Gate C\uE007');
    await menuItem(desk, 'settings', 'lane-keys');
    await desk.click('#laneKeysRows [data-lane="3"]');
    await desk.keys('f');
    await desk.click('#laneKeysDone');
    await menuItem(desk, 'settings', 'system-settings');
    await desk.click('#countdownEnabled');
    await desk.click('#countdownSeconds [data-seconds="10"]');
    await desk.click('#systemDone');
    await focusBody(desk);
    // The last change right before closing must reach the file too.
    await desk.keys('+');
    await closeByButton(desk);

    const cfg = readConfig(home);
    assert.equal(cfg.lapCount, 5);
    assert.equal(cfg.mode, 'split-gate');
    assert.deepEqual(cfg.laneNames, ['赛道 1', '赛道 2', 'Gate C', '赛道 4']);
    assert.deepEqual(cfg.laneKeys, ['1', '2', '3', 'f']);
    assert.deepEqual(cfg.countdown, { enabled: true, seconds: 10 });

    desk = await startTimingDesk({ home });
    assert.equal(await text(desk, 'lapCount'), '5');
    assert.equal((await lane(desk, 0)).rows.length, 5);
    assert.equal(await desk.eval(() => document.querySelector('#modeSwitch .active').dataset.mode), 'split-gate');
    assert.equal((await lane(desk, 2)).name, 'Gate C');
    assert.equal((await lane(desk, 3)).gate, '起点 · F（开始一圈）');
    await desk.keys('f');
    assert.equal((await lane(desk, 3)).status, '第 1/5 圈');
    await resetAllKeys(desk);
    await menuItem(desk, 'settings', 'system-settings');
    assert.equal(await desk.eval(() => document.getElementById('countdownEnabled').checked), true);
    assert.equal(await desk.eval(() => document.querySelector('#countdownSeconds .active').dataset.seconds), '10');
  } finally {
    await desk?.stop();
    await removeHome(home);
  }
});

/**
 * A local storage value as the web view has written it to its file (null
 * until then): WebKit writes local storage behind the page, so a desk
 * stopped at once after setItem may never have written it.
 * @param {string} home @param {string} key
 */
function storedOnDisk(home, key) {
  const file = join(home, 'share', 'vantlap', 'localstorage', 'app_main_0.localstorage');
  if (!existsSync(file)) return null;
  try {
    const hex = execFileSync('sqlite3', [file, `SELECT hex(value) FROM ItemTable WHERE key = '${key}'`]).toString().trim();
    return hex ? Buffer.from(hex, 'hex').toString('utf16le') : null;
  } catch {
    return null; /* the web view is writing it */
  }
}

/** Waits (bounded) until every key holds its value in the web view's file. @param {string} home @param {Record<string, string>} values */
async function storageWritten(home, values) {
  for (let i = 0; i < 100; i++) {
    if (Object.entries(values).every(([k, v]) => storedOnDisk(home, k) === v)) return;
    await new Promise((r) => setTimeout(r, 100));
  }
  assert.fail(`local storage not written: ${JSON.stringify(Object.keys(values).map((k) => [k, storedOnDisk(home, k)]))}`);
}

test('settings of older versions in local storage are taken over once', async () => {
  const home = newHome();
  let desk;
  try {
    // A first run leaves local storage as an older version would have.
    desk = await startTimingDesk({ home });
    await desk.eval(() => {
      localStorage.setItem('vantlap.lap-count', '7');
      localStorage.setItem('vantlap.mode', 'split-gate');
      localStorage.setItem('vantlap.lane-names', JSON.stringify(['  Red  ', 'Blue']));
      localStorage.setItem('vantlap.lane-keys', JSON.stringify(['Q', 'w', 'e', 'r']));
      localStorage.setItem('vantlap.session', JSON.stringify({ eventGuid: 'e-1', categoryGuid: null, heatGuid: null }));
      localStorage.setItem('vantlap.race-flow', JSON.stringify({ autoMode: 'full', autoCreateHeat: true, autoNextHeat: true, confirmFinishHeat: false }));
      return true;
    });
    await storageWritten(home, {
      'vantlap.lap-count': '7',
      'vantlap.mode': 'split-gate',
      'vantlap.race-flow': JSON.stringify({ autoMode: 'full', autoCreateHeat: true, autoNextHeat: true, confirmFinishHeat: false }),
    });
    await desk.stop();
    rmSync(configFile(home));

    desk = await startTimingDesk({ home });
    const cfg = readConfig(home);
    assert.equal(cfg.lapCount, 7);
    assert.equal(cfg.mode, 'split-gate');
    assert.deepEqual(cfg.laneNames, ['Red', 'Blue', '赛道 3', '赛道 4']);
    assert.deepEqual(cfg.laneKeys, ['Q', 'w', 'e', 'r']);
    assert.deepEqual(cfg.session, { eventGuid: 'e-1', categoryGuid: null, heatGuid: null });
    assert.deepEqual(cfg.raceFlow, { autoMode: 'full', autoCreateHeat: true, autoNextHeat: true, confirmFinishHeat: false });
    assert.deepEqual(cfg.countdown, { enabled: false, seconds: 3 });
    assert.equal(await text(desk, 'lapCount'), '7');
    assert.equal((await lane(desk, 0)).name, 'Red');
    assert.equal((await lane(desk, 0)).gate, '起点 · Q（开始一圈）');
    await desk.keys('q');
    assert.equal((await lane(desk, 0)).status, '第 1/7 圈');
    await resetAllKeys(desk);
    // Changed again by an old program: the file now rules, the keys are not read again.
    await desk.eval(() => { localStorage.setItem('vantlap.lap-count', '2'); return true; });
    await storageWritten(home, { 'vantlap.lap-count': '2' });
    await desk.stop();

    desk = await startTimingDesk({ home });
    assert.equal(await text(desk, 'lapCount'), '7');
    assert.equal(readConfig(home).lapCount, 7);
    assert.equal(await desk.eval(() => localStorage.getItem('vantlap.lap-count')), '2', 'legacy keys are left as they are');
  } finally {
    // A failed step must not leave its desk running: the file would never end.
    await desk?.stop();
    await removeHome(home);
  }
});

test('the window keeps its size between runs; closing while a lane runs asks first', async () => {
  const home = newHome();
  let desk;
  try {
    mkdirSync(dataFolder(home), { recursive: true });
    writeFileSync(join(dataFolder(home), 'vantlap.window.json'), JSON.stringify({ width: 1300, height: 760, maximized: false }));
    desk = await startTimingDesk({ home });
    assert.deepEqual(await desk.eval(() => [window.innerWidth, window.innerHeight]), [1300, 760]);

    await desk.keys('1');
    const question = () => desk.eval(() => {
      const d = document.getElementById('confirmDialog');
      return d && d.open ? d.querySelector('.dd-confirm-message').textContent : null;
    });
    await desk.eval(() => { document.getElementById('winClose').click(); return true; });
    assert.equal(await question(), '赛道 1 正在计时，关闭后本组未完成的计时将丢失。确定关闭吗？');
    await desk.click('#confirmDialog [data-role="cancel"]');
    assert.equal((await lane(desk, 0)).status, '第 1/3 圈', 'declined: the desk stays and keeps timing');

    await desk.eval(() => { document.getElementById('winClose').click(); return true; });
    assert.ok(await question());
    await desk.eval(() => { setTimeout(() => document.querySelector('#confirmDialog [data-role="confirm"]').click(), 50); return true; });
    await pageGone(desk);
    await desk.stop();
    assert.deepEqual(JSON.parse(readFileSync(join(dataFolder(home), 'vantlap.window.json'), 'utf8')), { width: 1300, height: 760, maximized: false });
  } finally {
    await desk?.stop();
    await removeHome(home);
  }
});
