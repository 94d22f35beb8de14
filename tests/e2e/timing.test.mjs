// The timing screen on the real desk: practice races from the keyboard in
// both lap modes, refusals on the notice line, countdown, locks, the lane key
// dialog and inline rename.
import { test, before, after, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { Key } from './lib/webdriver.mjs';
import { dataFolder, outDir } from './lib/desk.mjs';
import { execFileSync } from 'node:child_process';
import { startTimingDesk, lane, text, disabled, chord, menuItem, focusBody, frames, sleep, removeHome, configWritten, resetAllKeys } from './lib/timing-helpers.mjs';

let desk;
before(async () => {
  desk = await startTimingDesk();
});
after(async () => {
  await desk?.stop();
  if (desk) await removeHome(desk.home);
});
// Each test starts from a quiet screen even when the one before failed half-way.
beforeEach(async () => {
  await desk.evalAsync(() => Promise.all([__vl.load('./timing/state.js'), __vl.load('./timing/lane-ops.js')]).then(([s, m]) => {
    for (const d of document.querySelectorAll('dialog[open]')) d.close();
    document.querySelector('.menu.open')?.classList.remove('open');
    if (s.desk.engine.hasStarted()) {
      m.resetAll('key');
      // Lanes still timing: the desk asks first.
      document.querySelector('#confirmDialog[open] [data-role="confirm"]')?.click();
    }
    document.activeElement?.blur?.();
    return true;
  }));
});

const notice = () => text(desk, 'notice');
/** Lets the window paint before a screenshot (software rendering is slow here). */
const settle = async () => { await sleep(300); await frames(desk); };
/**
 * The config file as stored once the page's queued writes have finished (the
 * settings are written in the background; the file is read after, not during).
 */
const config = async () => {
  assert.equal(await configWritten(desk), 0, 'config writes still pending');
  return JSON.parse(readFileSync(join(dataFolder(desk.home), 'vantlap.config.json'), 'utf8'));
};
const statuses = async () => Promise.all([0, 1, 2, 3].map(async (i) => (await lane(desk, i)).status));

test('the desk starts cleanly in practice mode with all lanes idle', async () => {
  assert.equal(await desk.eval(() => window.__vantlapBootFailures ?? null), null);
  assert.deepEqual(await statuses(), ['待发车', '待发车', '待发车', '待发车']);
  assert.equal(await text(desk, 'raceState'), '待发车');
  assert.equal(await text(desk, 'notice'), '就绪');
  assert.equal(await disabled(desk, 'undoBtn'), true);
  assert.equal(await disabled(desk, 'resetBtn'), true);
  assert.equal(await text(desk, 'triggerHint'), '按 1 2 3 4 触发对应赛道起始/终点计时；Enter 同时开始 · 最短圈时已关闭');
  const l = await lane(desk, 0);
  assert.equal(l.gate, '过门 · 1');
  assert.equal(l.rows.length, 3);
  await settle();
  await desk.screenshot('timing-idle');
});

test('same-gate practice race from the keys: laps, best mark, refusals, DNF and undo', async () => {
  await desk.keys('1');
  let l1 = await lane(desk, 0);
  assert.equal(l1.status, '第 1/3 圈');
  assert.equal(await text(desk, 'raceState'), '比赛中 · 1 赛道在跑');
  assert.equal(await disabled(desk, 'startAllBtn'), true);
  assert.equal(await disabled(desk, 'undoBtn'), false);

  // Laps of clearly different length: 600 ms, 250 ms, 900 ms; the second is the best.
  await sleep(600);
  await desk.keys('1');
  await sleep(250);
  await desk.keys('1');
  assert.equal((await lane(desk, 0)).status, '第 3/3 圈');
  await sleep(900);
  await desk.keys('1');
  l1 = await lane(desk, 0);
  assert.equal(l1.status, '完赛');
  assert.deepEqual(l1.marks, ['is-finished']);
  assert.deepEqual(l1.rows.map((r) => r.marks), [['filled'], ['filled', 'best'], ['filled']]);
  assert.equal(l1.rows[1].delta, '★ 最快');
  assert.match(l1.rows[0].delta, /^\+0\.\d{3}$/);
  assert.match(l1.rows[2].delta, /^\+0\.\d{3}$/);
  assert.equal(l1.gateDisabled, true);
  assert.equal(await text(desk, 'raceState'), '已完赛 · 1 赛道');

  // The lane's key on a finished lane is refused and explained.
  await desk.keys('1');
  assert.equal(await notice(), '赛道 1 已完赛，本次触发被忽略');

  // Lane 2 stopped: DNF row, notice; Z brings it back to running.
  assert.equal((await lane(desk, 1)).stopDisabled, true);
  await desk.evalAsync(() => __vl.load('./timing/lane-ops.js').then((m) => m.laneTerminalRequest(2, 'abort')));
  assert.equal(await notice(), '赛道 2 当前不在计时，无需终止');
  await desk.keys('2');
  await sleep(200);
  await desk.click('.lane[data-lane="1"] .stop-btn');
  let l2 = await lane(desk, 1);
  assert.equal(l2.status, '意外终止');
  assert.deepEqual(l2.rows[0].marks, ['dnf']);
  assert.equal(l2.rows[0].delta, 'DNF');
  assert.equal(l2.rows[0].time, '--:--.---');
  assert.equal(await notice(), '赛道 2 意外终止（DNF），保留已完成圈；按 Z 可撤销');
  assert.equal(await text(desk, 'raceState'), '已完赛 1 · 终止 1');
  await desk.keys('z');
  assert.equal(await notice(), '已撤销「赛道 2」的最后一手');
  l2 = await lane(desk, 1);
  assert.equal(l2.status, '第 1/3 圈');
  assert.deepEqual(l2.rows[0].marks, ['current']);

  // Mid-race picture: lane 1 finished, lane 2 stopped again, lane 3 running.
  await desk.click('.lane[data-lane="1"] .stop-btn');
  await desk.keys('3');
  await sleep(700);
  await desk.keys('3');
  await sleep(300);
  await frames(desk);
  assert.equal(await text(desk, 'raceState'), '比赛中 · 1 赛道在跑');
  await desk.screenshot('timing-mid-race');

  // Shared start is refused once the race has started; reset all; undo after it.
  await desk.eval(() => document.getElementById('startAllBtn').removeAttribute('disabled'));
  await desk.click('#startAllBtn');
  assert.equal(await notice(), '比赛已开始，需先按 ⌫ 全部重置才能重新同时开始');
  // A lane is timing: Backspace asks first, and declining keeps the race.
  await desk.keys(Key.Backspace);
  assert.equal(await desk.eval(() => document.querySelector('#confirmDialog[open] .dd-confirm-message')?.textContent),
    '赛道 3 正在计时，重置将清除本组全部赛道的计时。确定重置吗？');
  await desk.click('#confirmDialog [data-role="cancel"]');
  assert.equal(await notice(), '已取消全部重置');
  assert.equal((await lane(desk, 2)).status, '第 2/3 圈');
  assert.equal(await resetAllKeys(desk), true);
  assert.equal(await notice(), '已重置全部赛道');
  assert.deepEqual(await statuses(), ['待发车', '待发车', '待发车', '待发车']);
  await desk.keys('z');
  assert.equal(await notice(), '没有可撤销的过门记录');
  await resetAllKeys(desk);
  assert.equal(await notice(), '当前没有成绩可重置');
});

test('shared start from Enter: the first gate of every lane is a lap', async () => {
  await desk.keys(Key.Enter);
  assert.equal(await notice(), '比赛开始：4 条赛道同时计时（练习模式，不记成绩）');
  assert.equal(await text(desk, 'raceState'), '比赛中 · 4 赛道在跑');
  await sleep(300);
  await desk.keys('4');
  const l4 = await lane(desk, 3);
  assert.equal(l4.status, '第 2/3 圈');
  assert.deepEqual(l4.rows[0].marks, ['filled']);
  await desk.keys(Key.Enter);
  assert.equal(await notice(), '比赛已开始，需先按 ⌫ 全部重置才能重新同时开始');
  await resetAllKeys(desk);
});

test('a lane handed to a PC terminal: the desk keys are refused, the terminal\'s own requests are taken', async () => {
  /** Runs `fn(state, laneOps, ...args)` in the page. */
  const ops = (fn, ...args) => desk.evalAsync((f, a) => Promise.all([__vl.load('./timing/state.js'), __vl.load('./timing/lane-ops.js')])
    .then(([st, m]) => window[f](st, m, ...a)), fn, args);
  await desk.eval(() => {
    window.__laneOp = (st, m, op, ...a) => m[op](...a);
  });
  const handPc = (on) => desk.evalAsync((o) => __vl.load('./timing/lane-owners.js').then((m) => m.setPcLanes(new Map(o ? [[1, 'PC-A']] : []))), on);
  await handPc(true);
  try {
    await desk.keys('2');
    assert.equal(await notice(), '赛道 2 已由 PC 终端「PC-A」接管，本机不能记圈（可统一发车或重置）');
    assert.equal((await lane(desk, 1)).status, '待发车');
    assert.equal(await ops('__laneOp', 'gate', 1, 'pc'), 'started');
    assert.equal((await lane(desk, 1)).status, '第 1/3 圈');
    await desk.keys('z');
    assert.equal(await notice(), '赛道 2 已由 PC 终端「PC-A」接管，本机不能撤销该赛道');
    assert.equal(await ops('__laneOp', 'stopLane', 1, 'button'), false);
    assert.equal(await notice(), '赛道 2 已由 PC 终端「PC-A」接管，本机不能终止');
    await ops('__laneOp', 'laneTerminalRequest', 2, 'abort', 'pc');
    assert.equal((await lane(desk, 1)).status, '意外终止');
  } finally {
    await handPc(false);
  }
});

test('lap count and lap mode: changes, range and locks', async () => {
  await desk.keys('-');
  await desk.keys('-');
  assert.equal(await text(desk, 'lapCount'), '1');
  assert.equal(await disabled(desk, 'lapMinus'), true);
  await desk.keys('_');
  assert.equal(await notice(), '圈数范围 1~30');
  await desk.keys('=');
  await desk.keys('+');
  assert.equal(await text(desk, 'lapCount'), '3');
  assert.equal((await lane(desk, 0)).rows.length, 3);

  await desk.click('#modeSwitch [data-mode="split-gate"]');
  assert.equal(await notice(), '已切换：起点与终点分开（同一编号键交替开始 / 结束）');
  assert.equal((await lane(desk, 0)).gate, '起点 · 1（开始一圈）');
  assert.equal(await text(desk, 'footHint'), '起点与终点分开：同一按键交替（1 / 2 / 3 / 4）——按一次开始计时，再按一次结束并记录该圈');

  await desk.keys('1');
  assert.equal((await lane(desk, 0)).gate, '终点 · 1（结束本圈）');
  await desk.keys('-');
  assert.equal(await notice(), '比赛已开始，圈数锁定；重置后可修改');
  await desk.click('.menu[data-menu="settings"] .menu-title');
  assert.equal(await desk.eval(() => document.querySelector('[data-action="mode-same-gate"]').disabled), true);
  await desk.keys(Key.Escape);
  assert.equal(await desk.eval(() => document.querySelector('.menu.open')), null);
  await desk.eval(() => { for (const b of document.querySelectorAll('#modeSwitch button')) b.disabled = false; });
  await desk.click('#modeSwitch [data-mode="same-gate"]');
  assert.equal(await notice(), '比赛已开始，模式锁定；重置后可切换');

  await sleep(300);
  await desk.keys('1');
  const l1 = await lane(desk, 0);
  assert.equal(l1.status, '等待过起点');
  assert.equal(l1.gate, '起点 · 1（开始一圈）');
  assert.equal(await text(desk, 'raceState'), '等待下一圈 · 1 赛道');
  await desk.keys('2');
  assert.equal(await text(desk, 'raceState'), '比赛中 · 1 在跑 / 1 待起点');
  await resetAllKeys(desk);
  await desk.click('#modeSwitch [data-mode="same-gate"]');
  assert.equal(await notice(), '已切换：起点即终点（1~4 单键过门）');
  const cfg = await config();
  assert.equal(cfg.mode, 'same-gate');
  assert.equal(cfg.lapCount, 3);
});

test('minimum-lap guard: set in the system settings, named in the hint, drops a double trigger', async () => {
  await menuItem(desk, 'settings', 'system-settings');
  await desk.click('#minLapSeconds');
  await chord(desk, Key.Control, 'a');
  await desk.keys('1', '.', '5', Key.Tab);
  assert.match(await text(desk, 'minLapHint'), /^同一赛道距上次过门不足 1\.5 秒的触发将被忽略/);
  assert.equal((await config()).minLapSeconds, 1.5);
  await settle();
  await desk.screenshot('dialog-system-settings-guard');
  await desk.click('#systemDone');
  await focusBody(desk);
  assert.equal(await text(desk, 'triggerHint'), '按 1 2 3 4 触发对应赛道起始/终点计时；Enter 同时开始 · 最短圈时 1.5 秒');

  await desk.keys('1');
  await sleep(150);
  await desk.keys('1');
  assert.match(await notice(), /^赛道 1 距上次过门仅 0\.\d{3} 秒，短于最短圈时 1\.5 秒，已忽略（疑似重复触发）$/);
  assert.equal((await lane(desk, 0)).status, '第 1/3 圈', 'the bounce is no lap');
  await sleep(1600);
  await desk.keys('1');
  assert.equal((await lane(desk, 0)).status, '第 2/3 圈');
  // The desk's buttons and the remote sources meet the same guard.
  await desk.click('.lane[data-lane="0"] .gate-btn');
  assert.equal((await lane(desk, 0)).status, '第 2/3 圈');
  await desk.evalAsync(() => __vl.load('./timing/lane-ops.js').then((m) => m.laneTerminalRequest(1, 'gate', 'phone')));
  assert.equal((await lane(desk, 0)).status, '第 2/3 圈');
  assert.match(await notice(), /短于最短圈时 1\.5 秒/);

  await menuItem(desk, 'settings', 'system-settings');
  await desk.click('#minLapSeconds');
  await chord(desk, Key.Control, 'a');
  await desk.keys('0', Key.Tab);
  assert.equal(await text(desk, 'minLapHint'), '已关闭：每次触发都计入。');
  await desk.click('#systemDone');
  await focusBody(desk);
  assert.match(await text(desk, 'triggerHint'), / · 最短圈时已关闭$/);
  await desk.keys('1');
  assert.equal((await lane(desk, 0)).status, '第 3/3 圈');
});

test('countdown: overlay with falling numbers, Escape cancels, the end starts all lanes', async () => {
  await menuItem(desk, 'settings', 'system-settings');
  assert.equal(await desk.eval(() => document.getElementById('systemDialog').open), true);
  assert.equal(await text(desk, 'countdownHint'), '未启用：点「同时开始」立即发车。');
  assert.equal(await desk.eval(() => [...document.querySelectorAll('#countdownSeconds button')].every((b) => b.disabled)), true);
  await desk.click('#countdownEnabled');
  assert.equal(await text(desk, 'countdownHint'), '已启用：点「同时开始」先读 3 秒，读秒结束立即发车。');
  await settle();
  await desk.screenshot('dialog-system-settings');
  // Keys do nothing while the dialog is open.
  await desk.keys('1');
  assert.equal((await lane(desk, 0)).status, '待发车');
  await desk.click('#systemDone');
  assert.deepEqual((await config()).countdown, { enabled: true, seconds: 3 });
  await focusBody(desk);
  // The cancel steps run on a 10 s countdown: on a loaded machine a 3 s one
  // may end before the test's keys arrive.
  await menuItem(desk, 'settings', 'system-settings');
  await desk.click('#countdownSeconds [data-seconds="10"]');
  assert.equal(await text(desk, 'countdownHint'), '已启用：点「同时开始」先读 10 秒，读秒结束立即发车。');
  await desk.click('#systemDone');
  await focusBody(desk);

  await desk.keys(Key.Enter);
  assert.equal(await desk.eval(() => !document.getElementById('countdownOverlay').hidden), true);
  assert.equal(await text(desk, 'countdownNumber'), '10');
  await desk.waitFor(() => document.getElementById('countdownNumber').textContent === '9', 3000);
  await desk.keys('1');
  assert.equal((await lane(desk, 0)).status, '待发车', 'lane keys do nothing during the countdown');
  await desk.keys(Key.Escape);
  assert.equal(await notice(), '已取消发车倒计时');
  assert.equal(await desk.eval(() => document.getElementById('countdownOverlay').hidden), true);
  await sleep(1500);
  assert.deepEqual(await statuses(), ['待发车', '待发车', '待发车', '待发车']);

  // A picture of the overlay (screenshots are slow here), then cancelled.
  // The notice line first returns to rest, so that a notice from a key
  // pressed during the countdown would show.
  await desk.waitFor(() => document.getElementById('notice').textContent === '就绪', 5000);
  await desk.keys(Key.Enter);
  assert.equal(await text(desk, 'countdownNumber'), '10');
  await sleep(450);
  await frames(desk);
  await desk.screenshot('timing-countdown');
  // WebDriver pictures leave out the animated number's layer; the X screen shows what the operator sees.
  if (process.env.DISPLAY) {
    try {
      execFileSync('import', ['-window', 'root', join(outDir, 'timing-countdown-screen.png')]);
    } catch { /* imagemagick missing: the WebDriver picture must do */ }
  }
  await resetAllKeys(desk);
  assert.equal(await text(desk, 'notice'), '就绪', 'only Escape acts during the countdown');
  await desk.keys(Key.Escape);
  assert.equal(await notice(), '已取消发车倒计时');
  assert.deepEqual(await statuses(), ['待发车', '待发车', '待发车', '待发车']);
  await menuItem(desk, 'settings', 'system-settings');
  await desk.click('#countdownSeconds [data-seconds="3"]');
  await desk.click('#systemDone');
  await focusBody(desk);

  // Record the tones the countdown plays (frequencies set on the web view's audio nodes).
  const audio = await desk.eval(() => {
    if (!window.AudioContext) return false;
    window.__tones = [];
    const orig = AudioParam.prototype.setValueAtTime;
    AudioParam.prototype.setValueAtTime = function (v, t) {
      if (v > 100) window.__tones.push(v);
      return orig.call(this, v, t);
    };
    return true;
  });
  const t0 = Date.now();
  await desk.keys(Key.Enter);
  await desk.waitFor(() => document.querySelector('.lane .lane-status').textContent === '第 1/3 圈', 6000);
  if (audio) assert.deepEqual(await desk.eval(() => window.__tones), [880, 880, 880, 1760], 'three ticks and the go beep');
  const waited = Date.now() - t0;
  assert.ok(waited > 2500, `started after ${waited} ms`);
  assert.equal(await desk.eval(() => document.getElementById('countdownOverlay').hidden), true);
  assert.equal(await text(desk, 'raceState'), '比赛中 · 4 赛道在跑');
  // Enter on the started race is refused at once: no second countdown, no beeps.
  await desk.eval(() => { window.__tones = []; return true; });
  await desk.keys(Key.Enter);
  assert.equal(await notice(), '比赛已开始，需先按 ⌫ 全部重置才能重新同时开始');
  assert.equal(await desk.eval(() => document.getElementById('countdownOverlay').hidden), true);
  await sleep(1200);
  if (audio) assert.deepEqual(await desk.eval(() => window.__tones), []);

  // DNF without the mouse: Del, then the lane's key; a lane key alone stays a gate.
  await desk.keys(Key.Delete);
  assert.equal(await notice(), 'DNF：请按要终止的赛道键（1 / 2 / 3 / 4），Esc 取消');
  await desk.keys('2');
  assert.equal((await lane(desk, 1)).status, '意外终止');
  await desk.keys(Key.Delete, Key.Escape);
  assert.equal(await notice(), '已取消 DNF');
  await desk.keys('3');
  assert.equal((await lane(desk, 2)).status, '第 2/3 圈');
  await resetAllKeys(desk);

  // Back off, so the other tests start at once.
  await menuItem(desk, 'settings', 'system-settings');
  await desk.click('#countdownEnabled');
  await desk.click('#systemDone');
  await focusBody(desk);
});

test('lane key dialog: capture rules, stored keys, the new key triggers its lane', async () => {
  await menuItem(desk, 'settings', 'lane-keys');
  const hint = () => text(desk, 'laneKeysHint');
  assert.equal(await hint(), '点击「修改」后按下新的按键，Esc 取消本次修改');
  await desk.click('#laneKeysRows [data-lane="0"]');
  assert.equal(await hint(), '请按下 赛道 1 的新按键，Esc 取消');
  await settle();
  await desk.screenshot('dialog-lane-keys');
  await desk.keys('z');
  assert.equal(await hint(), '「Z」已被全局快捷键占用，请换一个键');
  await desk.keys('2');
  assert.equal(await hint(), '「2」已被 赛道 2 使用，请换一个键');
  await desk.keys(Key.ArrowUp);
  assert.equal(await hint(), '这个键不支持，请用字母、数字或 F1~F12');
  await chord(desk, Key.Control, 'a');
  assert.equal(await hint(), '请直接按目标键，不要配合 Ctrl / Alt / Win');
  await desk.keys('1');
  assert.equal(await hint(), '按键没有变化');
  await desk.click('#laneKeysRows [data-lane="0"]');
  await chord(desk, Key.Shift, 'a');
  assert.equal(await hint(), '赛道 1 已改为「A」');
  assert.equal(await desk.eval(() => document.querySelector('#laneKeysRows .key-cap-big').textContent), 'A');
  await desk.click('#laneKeysRows [data-lane="1"]');
  await desk.keys(Key.Escape);
  assert.equal(await hint(), '已取消本次修改');
  assert.equal(await desk.eval(() => document.getElementById('laneKeysDialog').open), true, 'Escape only cancels the capture');
  await desk.click('#laneKeysDone');
  assert.deepEqual((await config()).laneKeys, ['a', '2', '3', '4']);
  await focusBody(desk);

  assert.equal((await lane(desk, 0)).gate, '过门 · A');
  await desk.keys('1');
  assert.equal((await lane(desk, 0)).status, '待发车');
  await chord(desk, Key.Shift, 'A');
  assert.equal((await lane(desk, 0)).status, '第 1/3 圈');

  // No key changes while the race runs; defaults come back after a reset.
  await menuItem(desk, 'settings', 'lane-keys');
  await desk.click('#laneKeysRows [data-lane="0"]');
  assert.equal(await hint(), '比赛进行中不能改键，全部重置后再设置');
  await desk.click('#laneKeysDone');
  await focusBody(desk);
  await resetAllKeys(desk);
  await menuItem(desk, 'settings', 'lane-keys');
  await desk.click('#laneKeysDefaults');
  assert.equal(await hint(), '已恢复默认：1 / 2 / 3 / 4');
  await desk.click('#laneKeysDone');
  assert.deepEqual((await config()).laneKeys, ['1', '2', '3', '4']);
  await focusBody(desk);
});

test('inline rename: typing digits does not trigger lanes; Escape cancels; the name is stored', async () => {
  await desk.click('.lane[data-lane="1"] .lane-name');
  const input = await desk.find('.lane[data-lane="1"] .lane-rename');
  await desk.session.sendKeys(input, '\uE009a\uE009');
  await desk.session.sendKeys(input, '\uE003快1号2');
  assert.deepEqual(await statuses(), ['待发车', '待发车', '待发车', '待发车']);
  await desk.keys(Key.Enter);
  assert.equal(await notice(), '赛道 2 名称已改为「快1号2」');
  assert.equal((await lane(desk, 1)).name, '快1号2');
  assert.equal((await config()).laneNames[1], '快1号2');
  assert.equal(await text(desk, 'raceState'), '待发车');

  await desk.click('.lane[data-lane="1"] .lane-name');
  const again = await desk.find('.lane[data-lane="1"] .lane-rename');
  await desk.session.sendKeys(again, 'xyz');
  await desk.keys(Key.Escape);
  assert.equal((await lane(desk, 1)).name, '快1号2');
  await focusBody(desk);
  assert.equal(await desk.eval(() => [...document.querySelectorAll('.menu-chip')].map((c) => c.title)[1]), '只重置 快1号2');
});

test('help dialog: shortcut list with the current keys, About with the version; keys blocked while open', async () => {
  await menuItem(desk, 'help', 'shortcuts');
  assert.equal(await desk.eval(() => document.querySelector('#shortcutList dt:nth-of-type(2)').textContent), '1234');
  await desk.keys('1');
  assert.equal((await lane(desk, 0)).status, '待发车');
  await settle();
  await desk.screenshot('dialog-shortcuts');
  await desk.click('#helpDialogClose');
  await menuItem(desk, 'help', 'about');
  await desk.waitFor(() => document.getElementById('aboutVersion').textContent === '版本 0.1.1', 3000);
  await settle();
  await desk.screenshot('dialog-about');
  await desk.click('#helpClose');
  await focusBody(desk);
});

test('menus: enabling follows the race state', async () => {
  const state = () => desk.eval(() => Object.fromEntries([...document.querySelectorAll('.menu-item')].map((b) => [b.dataset.action, b.disabled])));
  let s = await state();
  assert.equal(s['start-all'], false);
  assert.equal(s.undo, true);
  assert.equal(s['reset-all'], true);
  assert.equal(s['finish-heat'], true);
  assert.equal(await desk.eval(() => document.querySelector('.menu-chip').disabled), true);
  await desk.keys('1');
  s = await state();
  assert.equal(s['start-all'], true);
  assert.equal(s.undo, false);
  assert.equal(await desk.eval(() => document.querySelector('.menu-chip').disabled), false);
  await desk.click('.menu[data-menu="manage"] .menu-title');
  await settle();
  await desk.screenshot('menu-manage');
  await desk.click('.menu[data-menu="manage"] .menu-chip');
  assert.equal(await notice(), '已重置 赛道 1');
  assert.equal(await desk.eval(() => document.querySelector('.menu.open')), null);
});

test('places while the heat runs, the results board when it is over, lane colours kept', async () => {
  await desk.keys(Key.Enter);
  await sleep(200);
  await desk.keys('2');
  await sleep(150);
  await desk.keys('1');
  const place = (i) => desk.eval((n) => { const p = document.querySelector(`.lane[data-lane="${n}"] .lane-place`); return p.hidden ? null : p.textContent; }, i);
  assert.deepEqual(await Promise.all([0, 1, 2, 3].map(place)), ['第 2 名', '第 1 名', '第 3 名', '第 4 名']);
  for (const k of ['1', '2', '3', '4']) await desk.keys(Key.Delete, k);
  await desk.waitFor(() => !document.getElementById('resultsBoard')?.hidden, 3000);
  const rows = await desk.eval(() => [...document.querySelectorAll('#resultsBoard .rb-row')].map((r) => [r.dataset.lane, r.querySelector('.rb-place').textContent, r.querySelector('.rb-status').textContent]));
  assert.deepEqual(rows, [['1', '1', 'DNF'], ['0', '2', 'DNF'], ['2', '3', 'DNF'], ['3', '4', 'DNF']]);
  await settle();
  await desk.screenshot('timing-results-board');
  // Any key dismisses it and still acts: Backspace resets for the next heat.
  await desk.keys(Key.Backspace);
  assert.equal(await desk.eval(() => document.getElementById('resultsBoard').hidden), true);
  assert.equal(await notice(), '已重置全部赛道');
  await menuItem(desk, 'results', 'results-board');
  await desk.waitFor(() => !document.getElementById('resultsBoard').hidden, 3000);
  await desk.click('.lane[data-lane="0"] .lane-name');
  assert.equal(await desk.eval(() => document.getElementById('resultsBoard').hidden), true);
  await desk.keys(Key.Escape);
});
