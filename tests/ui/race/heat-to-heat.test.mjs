// Heat after heat on drawn rounds: moving on empties lanes whose results are
// stored and brings the next pilots in one step; a lane still timing keeps
// everything; the end of a drawn round offers the next draw instead of an
// empty heat. The race flow against the real SQLite of the host.
import { test, before, after, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import * as flow from '../../../ui/race/flow.js';
import { flowState } from '../../../ui/race/flow-state.js';
import { heatLanesStored } from '../../../ui/race/heat-lanes.js';
import { heatOnDeck, onDeckText, currentOnDeck } from '../../../ui/race/on-deck.js';
import { connectPorts } from '../../../ui/data/ports.js';
import { setCurrentEvent, getRaceContext } from '../../../ui/race/context.js';
import { planHeats, roundToFill } from '../../../ui/race/heat-plan.js';
import { listCategoryLineups, rosterForDraw } from '../../../ui/race/lineups.js';
import { select } from '../../../ui/data/db.js';
import * as r from '../../../ui/data/records.js';
import { openTestDatabase, makeEvent, makePilot, freshSettings } from '../data/helpers.mjs';

let host;
before(async () => ({ host } = await openTestDatabase()));
after(async () => host && host.close());

/** The lanes as the screen shows them, how often they were emptied, and the rounds offered for a draw. */
let lanes;
let clears;
let offers;
let notices;
beforeEach(async () => {
  lanes = ['idle', 'idle', 'idle', 'idle'];
  clears = 0;
  offers = [];
  notices = [];
  connectPorts({
    settings: await freshSettings(host),
    screen: {
      engineStarted: () => lanes.some((s) => s !== 'idle'),
      engineLapCount: () => 3,
      applyLapCount: () => true,
      showNotice: (t) => notices.push(t),
      laneStatuses: () => [...lanes],
      clearHeatLanes: () => {
        if (lanes.some((s) => s === 'running' || s === 'waiting')) return false;
        lanes = lanes.map(() => 'idle');
        clears += 1;
        return true;
      },
      offerNextRound: (n) => offers.push(n),
      confirm: async () => true,
    },
  });
  flowState.currentHeat = null;
  flowState.lanesOf = undefined;
  flow.clearRunSlots();
});

async function drawnCategory(n) {
  const { eventGuid, categoryGuid } = await makeEvent({ max: 3 });
  for (let i = 0; i < n; i += 1) await makePilot(eventGuid, categoryGuid, { bib: String(i + 1) });
  setCurrentEvent(eventGuid);
  await flow.selectCategory(categoryGuid);
  const heats = await r.listHeats(categoryGuid);
  const drawn = new Set((await listCategoryLineups(categoryGuid)).map((l) => l.heatId));
  const target = roundToFill(heats.map((h) => ({ ...h, drawn: drawn.has(h.guid) })));
  const planned = planHeats(rosterForDraw(await r.listCategoryEntries(categoryGuid)), { lanes: 4, rule: 'bib', roundNo: target.roundNo });
  await flow.saveDrawnRound({ eventGuid, categoryGuid, replaced: target.replaced, heats: planned });
  return { eventGuid, categoryGuid };
}

const bibs = () => flow.getLaneBindings().map((b) => (b ? b.bibNo : null));
const snap = (status, laps) => ({ status, laps, totalMs: laps.reduce((a, b) => a + b, 0), bestLapMs: laps.length ? Math.min(...laps) : null, lapCount: 3 });

/** Flies the bound lanes: each finishes 3 laps, except `stop` (stopped after one) and `keep` (still timing). */
async function fly({ stop = -1, keep = -1 } = {}) {
  const bound = flow.getLaneBindings().map((b, i) => (b ? i : -1)).filter((i) => i >= 0);
  for (const i of bound) {
    flow.recordLaneState(i, snap('running', []));
    if (i === keep) { lanes[i] = 'running'; continue; }
    if (i === stop) { flow.recordLaneState(i, snap('aborted', [9000])); lanes[i] = 'aborted'; continue; }
    flow.recordLaneState(i, snap('finished', [9000 + i, 9100, 9200]));
    lanes[i] = 'finished';
  }
  await flow.whenWritesDone();
}

test('which lanes may be emptied: nothing timing and every bound result stored', () => {
  const b = { pilotGuid: 'p' };
  const settled = { settled: true };
  const open = { settled: false };
  const cases = [
    ['all stored', ['finished', 'aborted', 'idle', 'idle'], [settled, settled, null, null], [b, b, null, null], true],
    ['a lane still running', ['finished', 'running', 'idle', 'idle'], [settled, open, null, null], [b, b, null, null], false],
    ['a split-gate lane waiting', ['waiting', 'idle', 'idle', 'idle'], [open, null, null, null], [b, null, null, null], false],
    ['a settlement the database refused', ['finished', 'finished', 'idle', 'idle'], [settled, open, null, null], [b, b, null, null], false],
    ['no stored run at all (no database)', ['finished', 'idle', 'idle', 'idle'], [null, null, null, null], [b, null, null, null], false],
    ['voided and corrected runs', ['finished', 'finished', 'idle', 'idle'], [{ settled: false, voided: true }, { settled: false, edited: true }, null, null], [b, b, null, null], true],
    ['a lane flown without a pilot records nothing', ['finished', 'idle', 'idle', 'idle'], [null, null, null, null], [null, null, null, null], true],
    ['nothing flown', ['idle', 'idle', 'idle', 'idle'], [null, null, null, null], [null, null, null, null], true],
  ];
  for (const [name, statuses, slots, bindings, want] of cases) assert.equal(heatLanesStored(statuses, slots, bindings), want, name);
});

test('next heat after a flown heat: lanes emptied, next pilots bound, one step; the last heat of the round offers the next draw', async () => {
  const c = await drawnCategory(7);
  assert.deepEqual(bibs(), ['1', '2', '3', '4']);
  await fly({ stop: 3 });
  assert.equal(await flow.nextHeat(), '已切换到第 1 轮 2 组 · 已按分组绑定 3 名选手 · 按 Enter 开赛');
  assert.equal(clears, 1);
  assert.deepEqual(lanes, ['idle', 'idle', 'idle', 'idle']);
  assert.deepEqual(bibs(), ['5', '6', '7', null]);
  assert.deepEqual(flow.runSlots(), [null, null, null, null]);
  // The finished heat keeps its results.
  const [h1, h2] = await r.listHeats(c.categoryGuid);
  const runs = await select('SELECT status, lane_no FROM race_runs WHERE heat_id = ? ORDER BY lane_no', [h1.guid]);
  assert.deepEqual(runs.map((x) => [x.laneNo, x.status]), [[1, 'finished'], [2, 'finished'], [3, 'finished'], [4, 'dnf']]);

  // Heat 2 flies into its own heat; then the round is over: no empty heat, the draw is offered.
  await fly();
  assert.deepEqual((await select('SELECT DISTINCT heat_id FROM race_runs WHERE heat_id = ?', [h2.guid])).length, 1);
  assert.equal(await flow.nextHeat(), '第 1 轮已全部结束 · 请生成第 2 轮分组（同规则或按排名）');
  assert.deepEqual(offers, [2]);
  assert.equal(clears, 2);
  assert.deepEqual((await r.listHeats(c.categoryGuid)).map((h) => [h.roundNo, h.heatNo, h.status]), [[1, 1, 'finished'], [1, 2, 'finished']]);
  assert.equal(getRaceContext().heatGuid, null);
  assert.equal(flow.getCurrentHeat(), null);
  assert.deepEqual(bibs(), [null, null, null, null]);
  // Asking again makes nothing either.
  assert.equal(await flow.nextHeat(), '第 1 轮已全部结束 · 请生成第 2 轮分组（同规则或按排名）');
  assert.equal((await r.listHeats(c.categoryGuid)).length, 2);
});

test('a lane still timing is never emptied: the advance keeps the lanes as they were', async () => {
  const c = await drawnCategory(8);
  await fly({ keep: 2 });
  const text = await flow.nextHeat();
  assert.equal(text, '已切换到第 1 轮 2 组 · 已按分组绑定 4 名选手');
  assert.equal(clears, 0);
  assert.deepEqual(lanes, ['finished', 'finished', 'running', 'finished']);
  // The timing lane's run stays with heat 1 and settles there.
  const [h1] = await r.listHeats(c.categoryGuid);
  flow.recordLaneState(2, snap('finished', [1, 2, 3]));
  await flow.whenWritesDone();
  const [run] = await select("SELECT heat_id, status FROM race_runs WHERE lane_no = 3 AND category_id = ?", [c.categoryGuid]);
  assert.deepEqual([run.heatId, run.status], [h1.guid, 'finished']);
});

test('full-auto: the last finish moves on by itself with the lanes emptied', async () => {
  await drawnCategory(8);
  flow.chooseFlowPreset('full');
  await fly();
  flow.autoAdvanceCheck(lanes.map((status) => ({ status })));
  await new Promise((res) => setTimeout(res, 0));
  await flow.whenWritesDone();
  assert.equal(notices.at(-1), '已自动进入下一组：第 1 轮 2 组 · 已按分组绑定 4 名选手 · 按 Enter 开赛');
  assert.deepEqual(bibs(), ['5', '6', '7', '8']);
  assert.equal(clears, 1);
});

test('on deck: the heat after the current one with its drawn pilots; the last heat of a drawn round says what follows', async () => {
  const h = (guid, status) => ({ guid, status });
  const heats = [h('a', 'finished'), h('b', 'ongoing'), h('c', 'pending'), h('d', 'pending')];
  assert.equal(heatOnDeck(heats, 'b').guid, 'c');
  assert.equal(heatOnDeck(heats, 'd').guid, 'b', 'an unfinished heat before the current one');
  assert.equal(heatOnDeck(heats, null).guid, 'b', 'without a current heat: the one the next start flies');
  assert.equal(heatOnDeck([h('a', 'finished'), h('b', 'ongoing')], 'b'), null);

  await drawnCategory(7);
  const deck = await currentOnDeck();
  assert.deepEqual(deck.heat, { roundNo: 1, heatNo: 2 });
  assert.deepEqual(deck.lanes.map((l) => [l.laneNo, l.bibNo]), [[1, '5'], [2, '6'], [3, '7']]);
  assert.equal(onDeckText(deck), `下一组 · 第 1 轮 2 组：${deck.lanes.map((l) => `${l.laneNo}道 #${l.bibNo} ${l.pilotName}`).join(' · ')}`);
  await fly();
  await flow.nextHeat();
  assert.equal(onDeckText(await currentOnDeck()), '下一组：第 1 轮到此结束 · 之后在「轮 / 组」页生成第 2 轮分组（按 N 换组时自动打开）');
  assert.equal(onDeckText({ heat: { roundNo: 2, heatNo: 1 }, lanes: [], drawn: false, roundEnd: null }), '下一组 · 第 2 轮 1 组：未分组，换组后点击赛道标题绑定选手');
  assert.equal(onDeckText(null), '');
});
