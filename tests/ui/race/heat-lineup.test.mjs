// Drawn heats against the real SQLite of the host: a round stored in one
// transaction, its pilots bound when a heat becomes current, pilots entered
// in batches, and who already flew in a round.
import { test, before, after, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import { select } from '../../../ui/data/db.js';
import * as flow from '../../../ui/race/flow.js';
import { flowState } from '../../../ui/race/flow-state.js';
import { connectPorts } from '../../../ui/data/ports.js';
import { setCurrentEvent, setCurrentCategory } from '../../../ui/race/context.js';
import * as r from '../../../ui/data/records.js';
import { planHeats, roundToFill } from '../../../ui/race/heat-plan.js';
import { rosterForDraw, pilotsFlownInRound, listCategoryLineups } from '../../../ui/race/lineups.js';
import { enterPilots, enterAllPilots, entryState } from '../../../ui/data/entry-batch.js';
import { parsePastedList, planPastedList } from '../../../ui/data/roster-paste.js';
import { pickerModel } from '../../../ui/data/pilot-picker.js';
import { openTestDatabase, makeEvent, makePilot, freshSettings } from '../data/helpers.mjs';

let host;
before(async () => ({ host } = await openTestDatabase()));
after(async () => host && host.close());

let engine;
let notices;
beforeEach(async () => {
  notices = [];
  engine = { started: false };
  connectPorts({
    settings: await freshSettings(host),
    screen: {
      engineStarted: () => engine.started,
      engineLapCount: () => 3,
      applyLapCount: () => true,
      showNotice: (t) => notices.push(t),
      confirm: async () => true,
    },
  });
  flowState.currentHeat = null;
  flowState.lanesOf = undefined;
  flow.clearRunSlots();
});

/** A category entered the way the desk does it, n pilots with bibs 1..n, current with its first heat. */
async function category(n) {
  const { eventGuid, categoryGuid } = await makeEvent({ max: 3 });
  for (let i = 0; i < n; i += 1) await makePilot(eventGuid, categoryGuid, { bib: String(i + 1) });
  setCurrentEvent(eventGuid);
  await flow.selectCategory(categoryGuid);
  return { eventGuid, categoryGuid };
}

async function draw({ eventGuid, categoryGuid }, lanes = 4) {
  const heats = await r.listHeats(categoryGuid);
  const drawn = new Set((await listCategoryLineups(categoryGuid)).map((l) => l.heatId));
  const target = roundToFill(heats.map((h) => ({ ...h, drawn: drawn.has(h.guid) })));
  const roster = rosterForDraw(await r.listCategoryEntries(categoryGuid));
  const planned = planHeats(roster, { lanes, rule: 'bib', roundNo: target.roundNo });
  return flow.saveDrawnRound({ eventGuid, categoryGuid, replaced: target.replaced, heats: planned });
}

const boundBibs = () => flow.getLaneBindings().map((b) => (b ? b.bibNo : null));

test('a drawn round replaces the empty heat, becomes current with its pilots bound, and next heat brings the next pilots', async () => {
  const c = await category(6);
  const before = await r.listHeats(c.categoryGuid);
  assert.deepEqual(before.map((h) => [h.roundNo, h.heatNo]), [[1, 1]]);

  const taken = await draw(c);
  const heats = await r.listHeats(c.categoryGuid);
  assert.deepEqual(heats.map((h) => [h.roundNo, h.heatNo, h.status]), [[1, 1, 'pending'], [1, 2, 'pending']]);
  assert.notEqual(heats[0].guid, before[0].guid);
  assert.equal(taken.guid, heats[0].guid);
  assert.equal(taken.drawnBound, 3);
  assert.equal(flow.getCurrentHeat().guid, heats[0].guid);
  assert.deepEqual(boundBibs(), ['1', '2', '3', null]);
  const first = flow.getLaneBindings()[0];
  const entry = (await r.listCategoryEntries(c.categoryGuid)).find((e) => e.pilotId === first.pilotGuid);
  assert.equal(first.categoryEntryId, entry.guid);

  assert.equal(await flow.nextHeat(), '已切换到第 1 轮 2 组 · 已按分组绑定 3 名选手');
  assert.deepEqual(boundBibs(), ['4', '5', '6', null]);
  // Choosing the first heat again brings its pilots back.
  await flow.selectHeat(heats[0].guid);
  assert.deepEqual(boundBibs(), ['1', '2', '3', null]);
  assert.equal(notices.at(-1), '已切换到第 1 轮 1 组 · 已按分组绑定 3 名选手');
  // A heat nobody drew keeps the lanes as they are when it is chosen.
  const extra = await r.saveHeat({ eventId: c.eventGuid, categoryId: c.categoryGuid, roundNo: 1, heatNo: 3 });
  await flow.selectHeat(extra);
  assert.deepEqual(boundBibs(), ['1', '2', '3', null]);
});

test('a flown round: the next draw makes round 2; the lanes stay while a race runs, and the heat is taken after reset', async () => {
  const c = await category(5);
  await draw(c);
  // Lane 1 flies heat 1: its pilot counts as flown in round 1.
  flow.recordLaneState(0, { status: 'running', laps: [], totalMs: 100, bestLapMs: null, lapCount: 3 });
  await flow.whenWritesDone();
  const flownPilot = flow.getLaneBindings()[0].pilotGuid;
  assert.deepEqual([...await pilotsFlownInRound(c.categoryGuid, 1)], [flownPilot]);
  const entries = await r.listCategoryEntries(c.categoryGuid);
  const model = pickerModel(1, entries, flow.getLaneBindings(), await pilotsFlownInRound(c.categoryGuid, 1));
  assert.deepEqual(model.candidates.filter((x) => x.flown).map((x) => x.binding.pilotGuid), [flownPilot]);

  engine.started = true;
  const lanesBefore = flow.getLaneBindings();
  assert.equal(await draw(c, 3), null);
  assert.deepEqual((await r.listHeats(c.categoryGuid)).map((h) => `${h.roundNo}-${h.heatNo}`), ['1-1', '1-2', '2-1', '2-2']);
  assert.deepEqual(flow.getLaneBindings(), lanesBefore);
  // Heat 1 of round 1 is still current (it is flying), so nothing was taken.
  assert.equal(flow.getCurrentHeat().roundNo, 1);
});

test('deleting a heat, a pilot or the category takes the drawn lanes along', async () => {
  const c = await category(4);
  await draw(c, 2);
  const lanes = () => select('SELECT heat_id, pilot_id FROM heat_lanes WHERE deleted_at IS NULL AND heat_id IN (SELECT guid FROM heats WHERE category_id = ?)', [c.categoryGuid]);
  assert.equal((await lanes()).length, 4);
  const heats = await r.listHeats(c.categoryGuid);
  await r.deleteHeat(heats[1].guid);
  assert.equal((await lanes()).length, 2);
  await r.deletePilot((await lanes())[0].pilotId);
  assert.equal((await lanes()).length, 1);
  await r.deleteCategory(c.categoryGuid);
  assert.equal((await lanes()).length, 0);
});

test('a pasted list enters new pilots, teams and entries in one step; all pilots of the library join at once', async () => {
  const { eventGuid, categoryGuid } = await makeEvent({ max: 1 });
  const known = await r.savePilot({ name: `老将${Math.random()}` });
  const text = ['新手甲 7 新队乙', '新手丙', `${(await r.listPilots()).find((p) => p.guid === known).name}`].join('\n');
  const library = { pilots: await r.listPilots(), teams: await r.listTeams(), maxPerPilot: 1, ...(await entryState(eventGuid, categoryGuid)) };
  const items = planPastedList(parsePastedList(text), library);
  assert.deepEqual(items.map((i) => i.error), [null, null, null]);
  await enterPilots({ eventGuid, categoryGuid, items });
  const roster = await r.listCategoryEntries(categoryGuid);
  assert.deepEqual(roster.map((e) => [e.bibNo, e.pilotName.replace(/[\d.]+$/, '')]), [['7', '新手甲'], ['8', '新手丙'], ['9', '老将']]);
  const team = (await r.listTeams()).find((t) => t.name === '新队乙');
  assert.ok(team);
  const [entry] = await select('SELECT x.team_id FROM event_entries x JOIN pilots p ON p.guid = x.pilot_id WHERE p.name = ? AND x.event_id = ?', ['新手甲', eventGuid]);
  assert.equal(entry.teamId, team.guid);

  // Every other pilot of the library is entered; none is entered twice.
  const all = await enterAllPilots({ eventGuid, categoryGuid, maxPerPilot: 1 });
  const pilots = await r.listPilots();
  assert.equal(all.entered, pilots.length - 3);
  assert.equal((await r.listEventEntries(eventGuid)).length, pilots.length);
  await assert.rejects(enterAllPilots({ eventGuid, categoryGuid: null, maxPerPilot: 1 }), /选手库中的选手都已报名/);
});

test('a heat closed on the heats page: the next start takes the next drawn heat and flies its pilots', async () => {
  const c = await category(8);
  await draw(c);
  const [h1, h2] = await r.listHeats(c.categoryGuid);
  await flow.finishHeatByGuid(h1.guid);
  // The lanes still hold heat 1's pilots until the next heat is resolved.
  assert.deepEqual(boundBibs(), ['1', '2', '3', '4']);
  assert.equal(await flow.startNotice({ laneCount: 4 }), '比赛开始：第 1 轮 2 组 · 4 条赛道同时计时');
  assert.deepEqual(boundBibs(), ['5', '6', '7', '8']);
  flow.recordLaneState(2, { status: 'running', laps: [], totalMs: 50, bestLapMs: null, lapCount: 3 });
  await flow.whenWritesDone();
  const [run] = await select('SELECT heat_id, pilot_id, lane_no FROM race_runs WHERE heat_id = ?', [h2.guid]);
  assert.deepEqual(run, { heatId: h2.guid, pilotId: flow.getLaneBindings()[2].pilotGuid, laneNo: 3 });
});

test('a round started but not yet flown through a gate is not drawn again under the running lanes', async () => {
  const c = await category(4);
  await draw(c);
  engine.started = true;
  const heats = await r.listHeats(c.categoryGuid);
  assert.equal(flow.drawReplacesRacingHeat(heats.map((h) => h.guid)), true);
  await assert.rejects(draw(c), { message: flow.DRAW_RACING_TEXT });
  assert.deepEqual((await r.listHeats(c.categoryGuid)).map((h) => h.guid), heats.map((h) => h.guid));
  engine.started = false;
  assert.equal(flow.drawReplacesRacingHeat(heats.map((h) => h.guid)), false);
});
