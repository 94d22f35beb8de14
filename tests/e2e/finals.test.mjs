// After qualifying on the real desk: a 16-pilot single-elimination bracket
// flown by keys to the final, and mains A/B with a bump-up, made on the data
// dialog's finals page; each heat's pilots come onto their lanes by
// themselves as the heats before it settle.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startTimingDesk, removeHome, focusBody, resetAllKeys } from './lib/timing-helpers.mjs';
import { DataDialog, shot } from './dialog-helpers.mjs';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { freePort, outDir } from './lib/desk.mjs';
import { chromiumPath, launchBrowser } from './lib/phone.mjs';

let desk;
/** @type {DataDialog} */
let dd;
let eventGuid;
let lanPort;
let browser;
before(async () => {
  lanPort = await freePort();
  desk = await startTimingDesk({ args: ['--lan-port', String(lanPort)] });
  await desk.waitFor(() => __vl.load('./lan/terminals.js').then((m) => m.isConnected()), 10000);
  // The port asked for is only the first one tried: another program may hold it.
  lanPort = (await desk.invoke('lan_info')).port;
  if (chromiumPath()) browser = await launchBrowser();
  dd = new DataDialog(desk);
  eventGuid = await desk.evalAsync(() => Promise.all([__vl.load('./data/records.js'), __vl.load('./race/index.js')]).then(async ([r, flow]) => {
    flow.chooseFlowPreset('full');
    const e = await r.saveEvent({ name: '城市杯', startAt: 1000, endAt: 2000, maxCategoriesPerPilot: 3 });
    await flow.selectEvent(e);
    return e;
  }));
});
after(async () => {
  await browser?.close();
  if (!desk) return;
  await desk.stop();
  await removeHome(desk.home);
});

/** A category of one-lap runs with `n` pilots entered, made current. */
function category(name, n) {
  return desk.evalAsync((ev, nm, count) => Promise.all([__vl.load('./data/records.js'), __vl.load('./race/index.js')]).then(async ([r, flow]) => {
    const c = await r.saveCategory({ eventId: ev, name: nm, lapCount: 1 });
    const picks = [];
    for (let i = 1; i <= count; i += 1) {
      const p = await r.savePilot({ name: `${nm}${i}号` });
      picks.push({ pilotGuid: p, eventEntryGuid: await r.saveEventEntry({ eventId: ev, pilotId: p, bibNo: `${nm}${i}` }) });
    }
    await r.addCategoryEntries(c, ev, 99, picks);
    await flow.selectCategory(c);
    return c;
  }), eventGuid, name, n);
}

const laneNames = () => desk.eval(() => [...document.querySelectorAll('.lane .lane-name')].map((n) => n.textContent));
const heatText = () => desk.text('#eventState');

/**
 * Flies the current heat by keys: Enter starts every lane, then the lanes
 * named finish in that order (one lap each); waits for the automatic advance
 * and resets the lanes with Backspace.
 * @param {number[]} finish lane numbers
 */
async function flyHeat(finish) {
  const before = await heatText();
  await focusBody(desk);
  await desk.keys('\uE007');
  await desk.waitFor(() => document.querySelector('.lane').classList.contains('is-running'), 4000);
  // The shared start starts an empty lane too: the operator stops it (DNF).
  for (const l of [1, 2, 3, 4].filter((x) => !finish.includes(x))) {
    await desk.keys('\uE017');
    await desk.keys(String(l));
  }
  for (const l of finish) await desk.keys(String(l));
  await desk.waitFor((b) => document.getElementById('eventState').textContent !== b, 8000, before);
  await resetAllKeys(desk);
}

/** The seeds of the current category's stage, by pilot name (1 = the fastest qualifier). */
function seedNames() {
  return desk.evalAsync(() => Promise.all([__vl.load('./race/stages.js'), __vl.load('./race/context.js')])
    .then(([s, c]) => s.loadStage(c.getRaceContext().categoryGuid)).then((st) => st.seeds.map((x) => x.pilotName)));
}

/** Qualifying: one round drawn by bib on the heats page, every heat flown in lane order. */
async function qualify(heats) {
  await dd.open('heats');
  await dd.rendered(() => desk.click('#drawSave'));
  await desk.click('#dataDialog [data-role="close"]');
  await desk.waitFor(() => !document.getElementById('dataDialog').open, 3000);
  for (let h = 0; h < heats; h += 1) {
    const bound = (await laneNames()).filter((n) => n && !n.startsWith('赛道')).length;
    await flyHeat([1, 2, 3, 4].slice(0, bound));
  }
  // The round's end offers the next round's draw: the finals are one tab away.
  await desk.waitFor(() => document.getElementById('dataDialog').open && !!document.getElementById('drawSummary'), 5000);
}

/** The last heat of the mains or bracket flown: the desk shows the finals page by itself. */
async function finalsShown() {
  await desk.waitFor(() => document.getElementById('dataDialog').open && !!document.getElementById('stageStandings'), 5000);
}

async function windowSize(width, height) {
  await desk.session.cmd('POST', '/window/rect', { width, height });
  await desk.waitFor((w) => Math.abs(window.innerWidth - w) < 40, 5000, width);
}

/**
 * The live page on loopback at two screen sizes, once it shows the bracket
 * with `want` (a text of one of its cards); answers the cards' labels.
 */
async function liveShots(name, want) {
  if (!browser) return null;
  let labels = null;
  for (const [width, height] of [[1600, 1000], [1280, 720]]) {
    const context = await browser.newContext({ viewport: { width, height }, locale: 'zh-CN' });
    const page = await context.newPage();
    await page.goto(`http://127.0.0.1:${lanPort}/live`);
    await page.waitForFunction((t) => {
      const panel = document.getElementById('bracketPanel');
      return panel && !panel.hidden && panel.textContent.includes(t);
    }, want, { timeout: 10000 });
    labels = await page.$$eval('#bracketCols .b-head b', (list) => list.map((b) => b.textContent));
    mkdirSync(outDir, { recursive: true });
    await page.screenshot({ path: join(outDir, `${name}-${width}x${height}.png`) });
    await context.close();
  }
  return labels;
}

const standingNames = () => desk.eval(() => [...document.querySelectorAll('#stageStandings tbody tr')].map((tr) => [...tr.children].map((td) => td.textContent)));

test('a 16-pilot single-elimination bracket from qualifying to the final, flown by keys', async () => {
  await category('竞速', 16);
  await qualify(4);

  await dd.nav('finals');
  await desk.click('#stageDraw [data-name="kind"] [data-value="single"]');
  assert.match(await desk.text('#stageSummary'), /^资格赛排名 16 名/);
  await dd.rendered(() => desk.click('#stageSave'));
  assert.equal(await dd.hint(), '已生成决赛 · 当前：第 2 轮 1 组 · 已按分组绑定 4 名选手');
  const seeds = await seedNames();
  const bySeed = (...n) => n.map((i) => seeds[i - 1]);
  for (const [w, h] of [[1600, 1000], [1280, 720]]) {
    await windowSize(w, h);
    await shot(desk, `finals-bracket-start-${w}x${h}`);
  }
  await desk.click('#dataDialog [data-role="close"]');
  await desk.waitFor(() => !document.getElementById('dataDialog').open, 3000);

  // Every heat finishes in lane order; the lanes hold the slot's pilots, best seed on lane 1.
  let flown = 0;
  for (const [heat, lanes] of [
    ['第 2 轮 1 组', [1, 8, 9, 16]], ['第 2 轮 2 组', [2, 7, 10, 15]], ['第 2 轮 3 组', [3, 6, 11, 14]], ['第 2 轮 4 组', [4, 5, 12, 13]],
    ['第 3 轮 1 组', [1, 4, 8, 5]], ['第 3 轮 2 组', [2, 3, 7, 6]], ['第 4 轮 1 组', [1, 2, 4, 3]],
  ]) {
    assert.match(await heatText(), new RegExp(heat));
    assert.deepEqual(await laneNames(), bySeed(...lanes), heat);
    await flyHeat([1, 2, 3, 4]);
    // Halfway (the first round flown) the live page shows the semi-finals filled in and the final still open.
    if ((flown += 1) === 4) {
      const labels = await liveShots('finals-live-bracket', '进行中');
      if (labels) assert.deepEqual(labels, ['淘汰赛第 1 轮 第 1 组', '淘汰赛第 1 轮 第 2 组', '淘汰赛第 1 轮 第 3 组', '淘汰赛第 1 轮 第 4 组', '半决赛 第 1 组', '半决赛 第 2 组', '决赛']);
    }
  }

  await finalsShown();
  assert.equal(await desk.text('#bracketGrid [data-slot="F"] .bk-state'), '已完赛');
  const live = await liveShots('finals-live-bracket-done', '最终排名');
  if (live) assert.equal(live.at(-1), '决赛');
  const rows = await standingNames();
  assert.deepEqual(rows.map((r) => r[0]), Array.from({ length: 16 }, (_, i) => String(i + 1)));
  assert.deepEqual(rows.map((r) => r[1]), bySeed(1, 2, 4, 3, 7, 8, 5, 6, 9, 10, 11, 12, 13, 14, 15, 16));
  assert.deepEqual(rows.slice(0, 5).map((r) => r[2]), ['决赛', '决赛', '决赛', '决赛', '半决赛 第 2 组']);
  for (const [w, h] of [[1600, 1000], [1280, 720]]) {
    await windowSize(w, h);
    await shot(desk, `finals-bracket-done-${w}x${h}`);
  }
  // Flown: the stage can no longer be removed, and says why.
  await desk.click('#stageDelete');
  await desk.waitFor(() => document.getElementById('dataHint')?.textContent === '决赛/淘汰赛已有成绩，不能删除', 3000);
  await desk.click('#dataDialog [data-role="close"]');
  await desk.waitFor(() => !document.getElementById('dataDialog').open, 3000);
});

test('qualifying → A/B mains with the B main winner bumped up → final standings', async () => {
  await category('花式', 7);
  await qualify(2);

  await dd.nav('finals');
  await desk.click('#stageDraw [data-name="kind"] [data-value="mains"]');
  await desk.click('#stageDraw [data-name="bump"] [data-value="1"]');
  await dd.rendered(() => desk.click('#stageSave'));
  assert.equal(await dd.hint(), '已生成决赛 · 当前：第 2 轮 1 组 · 已按分组绑定 4 名选手');
  const seeds = await seedNames();
  const bySeed = (...n) => n.map((i) => seeds[i - 1]);
  assert.equal(await desk.text('#bracketGrid [data-slot="MA"] .bk-state'), '待定');
  for (const [w, h] of [[1600, 1000], [1280, 720]]) {
    await windowSize(w, h);
    await shot(desk, `finals-mains-start-${w}x${h}`);
  }
  await desk.click('#dataDialog [data-role="close"]');
  await desk.waitFor(() => !document.getElementById('dataDialog').open, 3000);

  // The B main flies first; its lane-4 pilot (seed 7) wins and moves up into the A main's kept lane, and wins that too.
  assert.deepEqual(await laneNames(), bySeed(4, 5, 6, 7));
  await flyHeat([4, 1, 2, 3]);
  assert.match(await heatText(), /第 2 轮 2 组/);
  assert.deepEqual(await laneNames(), bySeed(1, 2, 3, 7));
  await flyHeat([4, 1, 2, 3]);

  await finalsShown();
  const rows = await standingNames();
  assert.deepEqual(rows.map((r) => [r[0], r[1], r[2]]), [
    ['1', ...bySeed(7), 'A 组决赛'], ['2', ...bySeed(1), 'A 组决赛'], ['3', ...bySeed(2), 'A 组决赛'], ['4', ...bySeed(3), 'A 组决赛'],
    ['5', ...bySeed(4), 'B 组决赛'], ['6', ...bySeed(5), 'B 组决赛'], ['7', ...bySeed(6), 'B 组决赛'],
  ]);
  for (const [w, h] of [[1600, 1000], [1280, 720]]) {
    await windowSize(w, h);
    await shot(desk, `finals-mains-done-${w}x${h}`);
  }
});
