// Race-day paperwork on the real desk: 14 of 16 pilots check in on the
// entries page (buttons and keys), the draw takes only them and warns of a
// channel clash with a swap, a pilot who left after the draw is marked DNS
// from the lane panel, the heat is flown, the lap CSV is read back with
// Python's csv module, and a phone and /live show the lane's channel.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, readdirSync } from 'node:fs';
import { execFileSync } from 'node:child_process';
import { join } from 'node:path';
import { Desk, freePort, outDir } from './lib/desk.mjs';
import { chromiumPath, launchBrowser, openPhone } from './lib/phone.mjs';
import { dbRows, pressGate } from './lib/race-helpers.mjs';
import { DataDialog, shot } from './dialog-helpers.mjs';

const skip = chromiumPath() ? false : 'chromium is not installed';
let desk;
/** @type {DataDialog} */
let dd;
let browser;
let lanPort;
let exportDir;

before(async () => {
  if (skip) return;
  lanPort = await freePort();
  desk = await Desk.start({ args: ['--lan-port', String(lanPort)] });
  dd = new DataDialog(desk);
  await desk.waitFor(() => document.body.dataset.ready === '1', 15000);
  await desk.waitFor(() => __vl.load('./lan/terminals.js').then((m) => m.isConnected()), 10000);
  await desk.waitFor(() => __vl.load('./data/db.js').then((m) => Boolean(m.databaseHandle())), 10000);
  exportDir = join(desk.home, 'exports');
  mkdirSync(exportDir, { recursive: true });
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
  await desk?.close();
});

function csvRows(file) {
  const script = 'import csv,json,sys\nwith open(sys.argv[1], newline="", encoding="utf-8-sig") as f: print(json.dumps(list(csv.reader(f))))';
  return JSON.parse(execFileSync('python3', ['-c', script, file]).toString());
}
/** Clicks the button of the row whose bib cell reads `bib`. */
async function rowButton(bib, css) {
  await desk.eval((b, c) => {
    document.querySelectorAll('[data-e2e-target]').forEach((e) => e.removeAttribute('data-e2e-target'));
    const row = [...document.querySelectorAll('#dataMain table.dt tbody tr')].find((r) => r.cells[0]?.textContent === b);
    row.querySelector(c).setAttribute('data-e2e-target', '1');
  }, bib, css);
  await dd.rendered(() => desk.click('[data-e2e-target="1"]'));
}
const checkinOf = () => desk.eval(() => Object.fromEntries([...document.querySelectorAll('#dataMain table.dt tbody tr')]
  .map((r) => [r.cells[0].textContent, r.querySelector('.dd-checkin')?.dataset.state])));
const noticeStarts = (t) => desk.waitFor((x) => {
  const n = document.getElementById('notice').textContent;
  return n.startsWith(x) ? n : false;
}, 6000, t);

test('check in 14 of 16, draw them with a channel clash swapped, a DNS for the pilot who left, laps exported', { skip }, async () => {
  await desk.evalAsync(async () => {
    const r = await __vl.load('./data/records.js');
    const flow = await __vl.load('./race/flow.js');
    const store = await __vl.load('./data/channel-store.js');
    const eventGuid = await r.saveEvent({ name: '周末图传赛', startAt: Date.now(), endAt: Date.now() + 3600000, maxCategoriesPerPilot: 1 });
    const categoryGuid = await r.saveCategory({ eventId: eventGuid, name: '5 寸', lapCount: 2 });
    for (let i = 1; i <= 16; i += 1) {
      const pilotGuid = await r.savePilot({ name: `飞手${i}` });
      const entry = await r.saveEventEntry({ eventId: eventGuid, pilotId: pilotGuid, bibNo: String(i), teamId: null });
      await r.addCategoryEntries(categoryGuid, eventGuid, 1, [{ pilotGuid, eventEntryGuid: entry }]);
      // Pilot 1 flies F1 (5740), 8 MHz from lane 2's R3: a clash in heat 1.
      if (i === 1) await store.savePilotChannel(pilotGuid, 'F1');
    }
    await store.saveEventChannelPlan(eventGuid, ['R1', 'R3', 'DJI CH3', 'R8']);
    await flow.selectEvent(eventGuid);
    await flow.selectCategory(categoryGuid);
    return true;
  });

  await dd.open('entries');
  assert.match(await desk.text('#checkinSummary'), /^已到 0 · 缺席 0 · 未签到 16/);
  // Bib 16 is absent, bib 15 has not come; bib 1 by the keyboard, the rest by 全部签到.
  await rowButton('16', '[data-checkin="absent"]');
  await desk.eval(() => document.querySelector('#dataMain table.dt tbody tr').focus());
  await dd.rendered(() => desk.keys(' '));
  assert.equal((await checkinOf())['1'], 'present');
  // The keyboard moved on to the next row: X marks bib 2 absent, Backspace takes it back.
  assert.equal(await desk.eval(() => document.activeElement?.cells?.[0]?.textContent), '2');
  await dd.rendered(() => desk.keys('x'));
  assert.equal((await checkinOf())['2'], 'absent');
  await desk.eval(() => [...document.querySelectorAll('#dataMain table.dt tbody tr')][1].focus());
  await dd.rendered(() => desk.keys('\uE003'));
  assert.equal((await checkinOf())['2'], 'pending');
  await rowButton('15', '[data-checkin="absent"]');
  await dd.rendered(() => desk.click('#entryCheckAll'));
  // 全部签到 leaves the absent alone; bib 15 came after all: back to not yet.
  await rowButton('15', '[data-checkin="absent"]');
  const states = await checkinOf();
  assert.equal(Object.values(states).filter((s) => s === 'present').length, 14);
  assert.deepEqual([states['15'], states['16']], ['pending', 'absent']);
  assert.match(await desk.text('#checkinSummary'), /^已到 14 · 缺席 1 · 未签到 1/);
  await dd.rendered(() => desk.click('#entryChannels'));
  await shot(desk, 'race-day-entries');

  await dd.nav('heats');
  assert.match(await desk.text('#drawSummary'), /^14 名选手 → 第 1 轮 4 组（4\/4\/3\/3）.* · 未签到或缺席的 2 人不参加/);
  assert.match(await desk.text('#drawClashes'), /第 1 组：1道 飞手1（F1 5740）与 2道 飞手2（R3 5732）频率只差 8 MHz/);
  await shot(desk, 'race-day-draw-clash');
  await desk.click('#drawSwap');
  await desk.waitFor(() => !document.getElementById('drawClashes'), 3000);
  assert.match(await desk.text('#drawSummary'), /已按频道调换赛道/);
  await dd.rendered(() => desk.click('#drawSave'));
  const drawn = dbRows(desk, `SELECT h.heat_no, hl.lane_no, p.name FROM heat_lanes hl JOIN heats h ON h.guid = hl.heat_id
    JOIN pilots p ON p.guid = hl.pilot_id WHERE hl.deleted_at IS NULL AND h.deleted_at IS NULL ORDER BY h.heat_no, hl.lane_no`);
  assert.equal(drawn.length, 14);
  assert.ok(!drawn.some((x) => x.name === '飞手15' || x.name === '飞手16'));
  const heat1 = drawn.filter((x) => x.heat_no === 1);

  // The pilot on lane 4 of heat 1 went home after the draw.
  await dd.nav('entries');
  const leaving = heat1.find((x) => x.lane_no === 4).name;
  await rowButton(leaving.replace('飞手', ''), '[data-checkin="absent"]');
  await desk.click('#dataDialog [data-role="close"]');
  await desk.waitFor(() => !document.getElementById('dataDialog').open, 3000);
  await desk.waitFor(() => /⚠ 缺席/.test(document.querySelector('.lane[data-lane="3"] .lane-sub').textContent), 5000);
  assert.match(await desk.text('.lane[data-lane="0"] .lane-sub'), /频道 R1 5658|频道 F1 5740/);
  assert.match(await desk.text('.lane[data-lane="2"] .lane-sub'), /频道 DJI CH3/);
  await desk.screenshot('race-day-lane-missing');

  // The phone of lane 3 shows its channel; /live shows every lane's.
  await desk.click('.lane[data-lane="2"] .lane-qr');
  await desk.waitFor(() => document.getElementById('terminalDialog')?.open, 3000);
  const joinUrl = await desk.waitFor(() => document.getElementById('terminalUrl').textContent.startsWith('http') && document.getElementById('terminalUrl').textContent, 5000);
  await desk.click('#terminalDialogDone');
  const port = new URL(joinUrl).port;
  const phone = await openPhone(browser, `http://127.0.0.1:${port}/t/3`);
  await phone.page.waitForFunction(() => document.getElementById('channel')?.textContent === '频道 DJI CH3', null, { timeout: 8000 });
  mkdirSync(outDir, { recursive: true });
  await phone.page.screenshot({ path: join(outDir, 'race-day-phone-channel.png') });
  const live = await (await browser.newContext({ viewport: { width: 1600, height: 900 }, locale: 'zh-CN' })).newPage();
  await live.goto(`http://127.0.0.1:${port}/live`);
  await live.waitForFunction(() => document.querySelector('.lane[data-lane="3"] .channel')?.textContent === '频道 DJI CH3', null, { timeout: 8000 });
  await live.screenshot({ path: join(outDir, 'race-day-live-channel.png') });

  await desk.click('.lane[data-lane="3"] .dns-btn');
  await noticeStarts(`4道 ${leaving} 记为未出赛（DNS）`);
  await desk.waitFor(() => document.querySelector('.lane[data-lane="3"] .dns-btn').hidden, 3000);

  // The other three fly two laps each.
  for (let lap = 0; lap < 3; lap += 1) for (const lane of [0, 1, 2]) await pressGate(desk, lane, 40);
  await desk.waitFor(() => [0, 1, 2].every((i) => document.querySelector(`.lane[data-lane="${i}"]`).classList.contains('is-finished')), 6000);
  await desk.evalAsync(() => __vl.load('./race/flow.js').then((m) => m.whenWritesDone()).then(() => true));
  const runs = dbRows(desk, `SELECT p.name, r.status, r.lane_no FROM race_runs r JOIN pilots p ON p.guid = r.pilot_id
    JOIN heats h ON h.guid = r.heat_id WHERE h.heat_no = 1 AND h.round_no = 1 AND r.deleted_at IS NULL ORDER BY r.lane_no`);
  assert.deepEqual(runs.map((x) => [x.lane_no, x.status]), [[1, 'finished'], [2, 'finished'], [3, 'finished'], [4, 'dns']]);
  assert.equal(runs[3].name, leaving);

  // Lap-by-lap CSV from the results page, read back by Python's csv module.
  await desk.evalAsync((d) => window.__vantlapShell.call('platform', 'automation_preset_folder', { path: d }), exportDir);
  await dd.open('results', 'data-results-heat');
  await dd.sub('ranking');
  await desk.eval(() => [...document.querySelectorAll('#dataMain button')].find((b) => b.textContent === '导出逐圈 CSV').setAttribute('data-e2e-target', 'lap'));
  await desk.click('[data-e2e-target="lap"]');
  await noticeStarts('已导出 CSV：');
  const file = readdirSync(exportDir).find((f) => f.startsWith('逐圈成绩-'));
  const rows = csvRows(join(exportDir, file));
  assert.deepEqual(rows[0], ['赛事', '赛项', '轮次', '组', '赛道', '选手', '号码', '圈', '单圈(分:秒.毫秒)', '累计(分:秒.毫秒)', '尝试']);
  assert.equal(rows.length, 1 + 3 * 2, 'two laps of each of the three who flew, none of the DNS');
  for (const r of rows.slice(1)) {
    assert.deepEqual(r.slice(0, 4), ['周末图传赛', '5 寸', '1', '1']);
    assert.match(r[8], /^\d+:\d\d\.\d{3}$/);
  }
  assert.deepEqual(rows.slice(1).map((r) => [r[4], r[7]]), [['1', '1'], ['1', '2'], ['2', '1'], ['2', '2'], ['3', '1'], ['3', '2']]);
  assert.equal(rows[1][6], heat1.find((x) => x.lane_no === 1).name.replace('飞手', ''));
});
