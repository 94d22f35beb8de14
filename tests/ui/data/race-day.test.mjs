// Race-day records against the real SQLite of the host: check-in decides who
// is drawn, channel plans and pilots' channels are stored, and the lap export
// has one row per stored lap.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import * as records from '../../../ui/data/records.js';
import * as runs from '../../../ui/data/runs.js';
import { listEventCheckins, withCheckins, setCheckins } from '../../../ui/data/checkins.js';
import { eventChannelPlan, saveEventChannelPlan, pilotChannels, savePilotChannel } from '../../../ui/data/channel-store.js';
import { listCategoryLaps, lapCsvRows, LAP_HEADER, withRankingExtras, eventBibs } from '../../../ui/data/lap-csv.js';
import { rankingCsvRows } from '../../../ui/data/csv.js';
import { rosterForDraw } from '../../../ui/race/lineups.js';
import { listCategoryRanking } from '../../../ui/race/ranking.js';
import { presentEntries, checkinState, checkinCounts } from '../../../ui/race/checkin.js';
import { openTestDatabase, makeEvent, makePilot } from './helpers.mjs';

let host;
before(async () => ({ host } = await openTestDatabase()));
after(async () => host && host.close());

test('check-in rule: absent never draws, not yet only while nobody is checked in', () => {
  const e = (status, checkin = null) => ({ status, checkin });
  const table = [
    // [entries, states, drawn indexes]
    [[e('registered'), e('registered')], ['pending', 'pending'], [0, 1]],
    [[e('registered'), e('registered', 'absent')], ['pending', 'absent'], [0]],
    [[e('registered', 'present'), e('registered')], ['present', 'pending'], [0]],
    [[e('checked_in'), e('registered')], ['present', 'pending'], [0]], // an older desk's check-in
    [[e('checked_in', 'absent'), e('withdrawn', 'present'), e('disqualified')], ['absent', 'present', 'pending'], []],
  ];
  for (const [entries, states, drawn] of table) {
    assert.deepEqual(entries.map(checkinState), states);
    assert.deepEqual(presentEntries(entries).map((x) => entries.indexOf(x)), drawn, JSON.stringify(entries));
  }
  assert.deepEqual(checkinCounts(table[4][0]), { present: 0, absent: 1, pending: 0 });
});

test('check in 14 of 16: the draw takes the 14, statuses follow, not yet again takes the row away', async () => {
  const { eventGuid, categoryGuid } = await makeEvent();
  const pilots = [];
  for (let i = 1; i <= 16; i += 1) pilots.push(await makePilot(eventGuid, categoryGuid, { bib: String(i) }));
  const entries = await records.listEventEntries(eventGuid);
  const draw = async () => rosterForDraw(withCheckins(await records.listCategoryEntries(categoryGuid), await listEventCheckins(eventGuid), (x) => x.eventEntryId));
  assert.equal((await draw()).length, 16, 'nobody checked in yet: everyone draws');

  const late = entries.filter((x) => x.bibNo === '15' || x.bibNo === '16');
  await setCheckins(entries.filter((x) => !late.includes(x)), 'present');
  await setCheckins([late[1]], 'absent');
  const drawn = await draw();
  assert.equal(drawn.length, 14);
  assert.ok(!drawn.some((x) => x.bibNo === '15' || x.bibNo === '16'));
  const after = await records.listEventEntries(eventGuid);
  assert.equal(after.filter((x) => x.status === 'checked_in').length, 14);

  const checkins = await listEventCheckins(eventGuid);
  assert.equal(checkins.get(late[1].guid), 'absent');
  assert.equal(checkins.has(late[0].guid), false);
  const one = after.find((x) => x.bibNo === '1');
  await setCheckins([one], 'pending');
  assert.equal((await listEventCheckins(eventGuid)).has(one.guid), false);
  assert.equal((await records.listEventEntries(eventGuid)).find((x) => x.bibNo === '1').status, 'registered');
  assert.equal((await draw()).length, 13);
});

test('channel plan per event and channels of pilots', async () => {
  const { eventGuid } = await makeEvent();
  assert.deepEqual(await eventChannelPlan(eventGuid), ['R1', 'R3', 'R6', 'R8']);
  await saveEventChannelPlan(eventGuid, ['r2', '', ' DJI  CH3 ', 'F8']);
  assert.deepEqual(await eventChannelPlan(eventGuid), ['r2', 'R3', 'DJI CH3', 'F8']);
  const { pilotGuid } = await makePilot(eventGuid);
  await savePilotChannel(pilotGuid, 'HDZero R5');
  assert.equal((await pilotChannels()).get(pilotGuid), 'HDZero R5');
  await savePilotChannel(pilotGuid, '');
  assert.equal((await pilotChannels()).has(pilotGuid), false);
});

test('lap export: one row per lap with its bib, cumulative times; the ranking export gains bib and value', async () => {
  const { eventGuid, categoryGuid } = await makeEvent({ heat: true, lapCount: 3 });
  const heatGuid = (await records.listHeats(categoryGuid))[0].guid;
  const a = await makePilot(eventGuid, categoryGuid, { bib: 'A7' });
  const b = await makePilot(eventGuid, categoryGuid, { bib: null });
  const runOf = (p, lane) => runs.createRun({ heatId: heatGuid, eventId: eventGuid, categoryId: categoryGuid, pilotId: p.pilotGuid,
    categoryEntryId: p.categoryEntryGuid, roundNo: 1, attemptNo: 1, laneNo: lane, targetLapCount: 3 });
  await runs.settleRun(await runOf(a, 2), { status: 'finished', totalMs: 63042, bestLapMs: 20000, lapCount: 3, finishedAt: 9, laps: [21000, 20000, 22042] });
  await runs.settleRun(await runOf(b, 1), { status: 'dnf', totalMs: 25000, bestLapMs: 25000, lapCount: 1, finishedAt: 9, laps: [25000] });
  const rows = lapCsvRows(await listCategoryLaps(categoryGuid));
  assert.deepEqual(rows[0], LAP_HEADER);
  assert.deepEqual(rows.slice(1).map((r) => r.slice(4)), [
    [1, rows[1][5], null, 1, '0:25.000', '0:25.000', 1],
    [2, rows[2][5], 'A7', 1, '0:21.000', '0:21.000', 1],
    [2, rows[3][5], 'A7', 2, '0:20.000', '0:41.000', 1],
    [2, rows[4][5], 'A7', 3, '0:22.042', '1:03.042', 1],
  ]);
  assert.deepEqual(rows[1].slice(2, 4), [1, 1]);

  const ranking = await listCategoryRanking(categoryGuid);
  const extra = withRankingExtras(rankingCsvRows(ranking), ranking, await eventBibs(eventGuid));
  assert.deepEqual(extra[0].slice(-2), ['号码', '总用时最短']);
  assert.deepEqual(extra[1].slice(-2), ['A7', '1:03.042']);
  assert.equal(extra.length, 2);
});
