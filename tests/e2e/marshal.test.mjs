// Marshaling on the real desk at 1280x720: an official heat flown from the
// lane buttons, the results board with the pilots' category ranking
// positions, a missed lap added from the board in the marshaling view (a
// refused split explained inside it), the board and the ranking following,
// and the correction in the results center's audit trail.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { Key } from './lib/webdriver.mjs';
import { WsClient } from './lib/ws-client.mjs';
import { Desk, dataFolder, newHome } from './lib/desk.mjs';
import { DataDialog, shot } from './dialog-helpers.mjs';
import { dbRows as rows, bindPilot, pressGate } from './lib/race-helpers.mjs';

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
let desk;
let dd;
let ids;

before(async () => {
  const home = newHome();
  mkdirSync(dataFolder(home), { recursive: true });
  writeFileSync(join(dataFolder(home), 'vantlap.window.json'), JSON.stringify({ width: 1280, height: 720, maximized: false }));
  desk = await Desk.start({ home, env: { COMPUTERNAME: '计时台-A' } });
  desk.ownHome = true;
  dd = new DataDialog(desk);
  await desk.waitFor(() => document.body.dataset.ready === '1', 15000);
  await desk.waitFor(() => __vl.load('./data/db.js').then((m) => Boolean(m.databaseHandle())), 10000);
});
after(async () => {
  await desk?.close();
});

const dbRows = (query) => rows(desk, query);
const bind = (lane, pilotGuid) => bindPilot(desk, lane, pilotGuid);
const gate = (lane) => pressGate(desk, lane, 80);
/** The board's rows: lane, place, ranking badge, status, whether it offers "修正". */
const boardRows = () => desk.eval(() => [...document.querySelectorAll('#resultsBoard .rb-row')].map((r) => [
  r.dataset.lane, r.querySelector('.rb-place').textContent, r.querySelector('.rb-rank').textContent,
  r.querySelector('.rb-status').textContent, r.querySelector('button.rb-edit')?.textContent ?? null]));
const marshalShown = () => desk.waitFor(() => document.getElementById('marshalDialog')?.open, 4000);
/** Types into a field of the marshaling view with real key presses. */
async function typeInto(css, text) {
  const id = await desk.find(css);
  await desk.session.click(id);
  await desk.session.sendKeys(id, text);
}

test('an official heat flown: the board shows the places with the category ranking positions', async () => {
  ids = await desk.evalAsync(async () => {
    const r = await __vl.load('./data/records.js');
    const flow = await __vl.load('./race/flow.js');
    const eventGuid = await r.saveEvent({ name: '冬季联赛', startAt: Date.now(), endAt: Date.now() + 3600000, maxCategoriesPerPilot: 1 });
    const categoryGuid = await r.saveCategory({ eventId: eventGuid, name: '竞速组', lapCount: 3 });
    const pilots = [];
    for (const [name, bib] of [['陈一', '1'], ['林二', '2'], ['周三', '3']]) {
      const pilotGuid = await r.savePilot({ name });
      const entry = await r.saveEventEntry({ eventId: eventGuid, pilotId: pilotGuid, bibNo: bib });
      await r.addCategoryEntries(categoryGuid, eventGuid, 1, [{ pilotGuid, eventEntryGuid: entry }]);
      pilots.push(pilotGuid);
    }
    await flow.selectEvent(eventGuid);
    await flow.selectCategory(categoryGuid);
    return { eventGuid, categoryGuid, pilots };
  });
  for (let lane = 0; lane < 3; lane += 1) await bind(lane, ids.pilots[lane]);
  await desk.eval(() => document.activeElement?.blur?.());
  await desk.keys(Key.Enter);
  await sleep(150);
  // Lanes 1 and 2 fly their three laps; lane 3's last pass is missed and the lane is stopped.
  for (let k = 0; k < 3; k += 1) {
    await gate(0);
    await gate(1);
  }
  await gate(2);
  await gate(2);
  await desk.click('.lane[data-lane="2"] .stop-btn');
  // The shared start started the unbound fourth lane too.
  await desk.click('.lane[data-lane="3"] .stop-btn');
  await desk.waitFor(() => document.getElementById('resultsBoard')?.hidden === false, 4000);
  await desk.waitFor(() => document.querySelectorAll('#resultsBoard button.rb-edit').length === 3, 4000);
  const rows = await boardRows();
  assert.deepEqual(rows.map((r) => [r[0], r[1], r[3], r[4]]).slice(2), [['2', '3', 'DNF', '修正'], ['3', '4', 'DNF', null]]);
  assert.deepEqual(rows.slice(0, 2).map((r) => [r[1], r[3]]), [['1', '完赛'], ['2', '完赛']]);
  // Both finished pilots rank in the category in the order of the heat; the stopped ones do not rank.
  assert.deepEqual(rows.map((r) => r[2]), ['赛项第 1', '赛项第 2', '', '']);
  await shot(desk, 'marshal-board-1280x720');
});

/**
 * What the live page is sent on joining (the desk's last published standings), read
 * again until `ok` holds.
 */
async function liveStandings(port, ok, timeoutMs = 8000) {
  const end = Date.now() + timeoutMs;
  let last = null;
  while (Date.now() < end) {
    const ws = await WsClient.open(port, '/live/ws');
    try {
      for (;;) {
        const m = await ws.next(1000).catch(() => null);
        if (!m) break;
        if (m.type === 'standings') last = m.data;
        if (m.type === 'standings' && ok(m.data)) return m.data;
      }
    } finally {
      ws.close();
    }
  }
  throw new Error(`live standings never matched: ${JSON.stringify(last)}`);
}

/** A lane panel as shown: status, place badge (null when hidden), total, filled lap times. */
const panel = (i) => desk.eval((n) => {
  const p = document.querySelectorAll('.lane')[n];
  const place = p.querySelector('.lane-place');
  return {
    status: p.querySelector('.lane-status').textContent,
    place: place && !place.hidden ? place.textContent : null,
    total: p.querySelector('.total b').textContent,
    laps: [...p.querySelectorAll('.lap.filled .lap-time')].map((x) => x.textContent),
  };
}, i);

test('a missed lap added from the board: refusals shown in the view, the board and the ranking follow', async () => {
  const before = await panel(2);
  assert.equal(before.laps.length, 2);
  await desk.click('#resultsBoard .rb-row[data-lane="2"] .rb-edit');
  await marshalShown();
  assert.equal(await desk.eval(() => document.getElementById('resultsBoard').hidden), true);
  assert.match(await desk.text('#marshalDialog h3'), /^成绩修正 · 周三$/);
  assert.equal(await desk.eval(() => document.querySelectorAll('#marshalDialog .mr-laps tbody tr[data-lap]').length), 2);

  // A split beyond the lap is refused where the operator looks.
  await desk.click('#marshalDialog tr[data-lap="1"] [data-action="split"]');
  await typeInto('#marshalDialog .mr-form input', '99');
  await desk.click('#marshalDialog [data-role="apply"]');
  await desk.waitFor(() => !document.querySelector('#marshalDialog .mr-error').hidden, 3000);
  assert.match(await desk.text('#marshalDialog .mr-error'), /^拆分点须在本圈之内：大于 0 且小于 \d+:\d{2}\.\d{3}$/);
  // The refused text stays in its field, with the keyboard, to be mended.
  assert.deepEqual(await desk.eval(() => [document.querySelector('#marshalDialog .mr-form input').value,
    document.activeElement === document.querySelector('#marshalDialog .mr-form input')]), ['99', true]);
  await shot(desk, 'marshal-refused-1280x720');

  await typeInto('#marshalDialog .mr-add-time', '0.95');
  await desk.click('#marshalDialog [data-role="add"]');
  await desk.waitFor(() => document.querySelectorAll('#marshalDialog .mr-laps tbody tr[data-lap]').length === 3, 3000);
  assert.match(await desk.text('#marshalDialog [data-role="after"]'), /^修正后完赛3\/3 圈总 \d+:\d{2}\.\d{3}最快 /);
  assert.equal(await desk.text('#marshalDialog .mr-pending li'), '补录第 3 圈 0:00.950');
  // The reason typed with the pending correction goes into the audit trail.
  await typeInto('#marshalDialog .mr-reason-input', '录像确认漏计');
  await shot(desk, 'marshal-view-1280x720');

  await desk.click('#marshalDialog [data-role="save"]');
  await desk.waitFor(() => !document.getElementById('marshalDialog').open, 4000);
  // The board comes back with the corrected run, now finished and ranked last (its added lap is the slowest).
  await desk.waitFor(() => document.getElementById('resultsBoard').hidden === false
    && document.querySelector('#resultsBoard .rb-row[data-lane="2"] .rb-rank').textContent === '赛项第 3', 4000);
  const row = (await boardRows()).find((r) => r[0] === '2');
  assert.deepEqual([row[1], row[3], row[4]], ['3', '完赛', '已修正']);
  assert.match(await desk.text('#notice'), /^成绩已修正：完赛 · 3 圈 · \d+:\d{2}\.\d{3}$/);
  await shot(desk, 'marshal-board-after-1280x720');
  const boardTotal = await desk.text('#resultsBoard .rb-row[data-lane="2"] .rb-total');

  const [run] = dbRows(`SELECT guid, status, lap_count, total_ms FROM race_runs WHERE pilot_id = '${ids.pilots[2]}' AND deleted_at IS NULL`);
  assert.deepEqual([run.status, run.lap_count], ['finished', 3]);
  const laps = dbRows(`SELECT lap_ms, cumulative_ms FROM run_laps WHERE run_id = '${run.guid}' AND deleted_at IS NULL ORDER BY lap_no`);
  assert.deepEqual([laps.length, laps[2].lap_ms, laps[2].cumulative_ms], [3, 950, run.total_ms]);
  // The lane panel shows the run as stored: finished, three laps, the stored total, its place among the lanes.
  await desk.keys(Key.Escape);
  await desk.waitFor(() => document.getElementById('resultsBoard').hidden, 3000);
  const after = await panel(2);
  assert.deepEqual([after.status, after.laps.length, after.laps[2], after.total], ['完赛', 3, '0:00.950', boardTotal]);
  assert.notEqual(after.total, before.total);
  assert.equal(after.place, '第 3 名');
  await shot(desk, 'marshal-lane-after-1280x720');
  // The live page gets the stored result too: the previous heat's board and the ranking agree.
  const port = await desk.evalAsync(() => __vl.load('./lan/connection.js').then((m) => m.serviceInfo()?.port));
  const live = await liveStandings(port, (d) => {
    const row = d?.board?.rows?.find((r) => r.lane === 3);
    return row && row.status === 'finished' && row.lapCount === 3 && d.ranking?.rows?.some((r) => r.pilot === '周三' && r.rank === 3);
  });
  const shownLive = live.board.rows.find((r) => r.lane === 3);
  assert.deepEqual([shownLive.place, shownLive.totalMs], [3, run.total_ms]);
  assert.equal(live.ranking.rows.find((r) => r.pilot === '周三').totalMs, run.total_ms);
  const audit = dbRows(`SELECT action, lap_no, value_ms, edited_by, before_json, after_json FROM run_edits WHERE run_id = '${run.guid}'`);
  assert.deepEqual(audit.map((e) => [e.action, e.lap_no, e.value_ms, e.edited_by]), [['add', 3, 950, '计时台-A']]);
  assert.deepEqual([JSON.parse(audit[0].before_json).status, JSON.parse(audit[0].after_json).status], ['dnf', 'finished']);
});

test('the results center shows the ranking with the corrected run and the audit trail', async () => {
  await desk.keys(Key.Escape);
  await dd.open('results', 'data-results-ranking');
  const ranking = await dd.rows();
  assert.deepEqual(ranking.map((r) => [r[0], r[1]]), [['1', '陈一'], ['2', '林二'], ['3', '周三']]);

  await dd.sub('heat');
  const heat = await dd.rows();
  assert.equal(heat.find((r) => r[1] === '周三')[4], '完赛 · 已修正 1 次');
  assert.deepEqual(await dd.rowButtons('3').then((b) => b.map((x) => x.text)), ['逐圈', '修正', '作废']);

  await dd.sub('edits');
  const edits = await dd.rows();
  assert.equal(edits.length, 1);
  assert.match(edits[0][0], /^\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}$/);
  assert.deepEqual(edits[0].slice(1, 6), ['计时台-A', '周三', '第 1 轮 1 组', '3', '补录第 3 圈 0:00.950']);
  assert.equal(edits[0][6], '录像确认漏计');
  assert.match(edits[0][7], /^未完赛 2 圈 \d+:\d{2}\.\d{3}$/);
  assert.match(edits[0][8], /^完赛 3 圈 \d+:\d{2}\.\d{3}$/);
  await shot(desk, 'marshal-results-edits-1280x720');

  // The run's own view lists the correction too.
  await dd.sub('heat');
  await dd.clickRow('3', '修正');
  await marshalShown();
  await desk.waitFor(() => document.querySelectorAll('#marshalDialog .mr-history tbody tr').length === 1, 3000);
  assert.match(await desk.text('#marshalDialog .mr-history tbody tr'), /计时台-A补录第 3 圈 0:00\.950录像确认漏计未完赛 2\/3 圈 · \d+:\d{2}\.\d{3}完赛 3\/3 圈/);
  await shot(desk, 'marshal-history-1280x720');
  await desk.keys(Key.Escape);
  await desk.waitFor(() => !document.getElementById('marshalDialog').open, 3000);
});
