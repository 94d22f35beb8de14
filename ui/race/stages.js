// @ts-check
// A category's mains or elimination bracket as stored: making it from the
// qualifying ranking (its heats numbered after the qualifying rounds), where
// it stands, filling a slot's heat with its pilots once the heats it draws
// from are settled, and the check that keeps a correction from changing who
// went on once a later heat has been flown.
import { select, selectOne, saveStatement, transaction, nowMs, DataError } from '../data/db.js';
import { listHeats, listCategoryEntries } from '../data/records.js';
import { heatLabel } from '../data/labels.js';
import { listCategoryRanking } from './ranking.js';
import { singleBracket, doubleBracket, HEAT_SIZE } from './bracket.js';
import { mainsPlan } from './mains.js';
import { presentEntries } from './checkin.js';
import { slotStates, standings, changedSlots, betterResult } from './stage-state.js';

const LIVE = 'deleted_at IS NULL';

export const STAGE_KINDS = /** @type {const} */ ([
  { kind: 'mains', label: '决赛分组' },
  { kind: 'single', label: '单败淘汰' },
  { kind: 'double', label: '双败淘汰' },
]);
/** @typedef {'mains' | 'single' | 'double'} StageKind */

export const STAGE_EXISTS_TEXT = '本赛项已生成决赛/淘汰赛：请先删除后再重新生成';
export const STAGE_FLOWN_TEXT = '决赛/淘汰赛已有成绩，不能删除';

/** The slots of a stage. @param {StageKind} kind @param {number} n @param {number} lanes @param {number} bump */
export function stagePlan(kind, n, lanes, bump) {
  if (kind === 'single') return singleBracket(n);
  if (kind === 'double') return doubleBracket(n);
  return mainsPlan(n, { lanes, bump });
}

/**
 * The qualifying ranking as seeds: the category's ranking, best first, of
 * the pilots still on its roster (not withdrawn or disqualified) and, once
 * check-in has begun, checked in.
 * @param {string} categoryGuid
 * @returns {Promise<{ pilotId: string, pilotName: string, totalMs: number }[]>}
 */
export async function qualifyingSeeds(categoryGuid) {
  const [ranking, entries, checkins] = await Promise.all([
    listCategoryRanking(categoryGuid),
    listCategoryEntries(categoryGuid),
    select(`SELECT c.event_entry_id, c.state FROM entry_checkins c
      JOIN category_entries ce ON ce.event_entry_id = c.event_entry_id AND ce.deleted_at IS NULL
      WHERE ce.category_id = ? AND c.deleted_at IS NULL`, [categoryGuid]),
  ]);
  // Who is here decides, as in every draw: once check-in has begun, only the
  // pilots checked in are seeded.
  const states = new Map(checkins.map((c) => [String(c.eventEntryId), c.state]));
  const flying = presentEntries(entries.map((e) => ({ ...e, checkin: states.get(String(e.eventEntryId ?? '')) ?? null })));
  const seeded = new Set(flying.map((e) => e.pilotId));
  return ranking.filter((r) => seeded.has(r.pilotId))
    .map((r) => ({ pilotId: r.pilotId, pilotName: String(r.pilotName ?? ''), totalMs: r.totalMs }));
}

/** @param {string} categoryGuid */
function stageRow(categoryGuid) {
  return selectOne(`SELECT * FROM category_stages WHERE category_id = ? AND ${LIVE}`, [categoryGuid]);
}

/** Seeds with their names and bibs, in seed order; a pilot deleted since keeps the place. @param {string} categoryGuid @param {string} seedsJson */
async function seedRows(categoryGuid, seedsJson) {
  const rows = await select(`SELECT j.value AS pilot_id, p.name AS pilot_name, x.bib_no AS bib_no, ce.guid AS category_entry_id, t.name AS team_name
    FROM json_each(?) j
    LEFT JOIN pilots p ON p.guid = j.value
    LEFT JOIN category_entries ce ON ce.category_id = ? AND ce.pilot_id = j.value AND ce.deleted_at IS NULL
    LEFT JOIN event_entries x ON x.guid = ce.event_entry_id
    LEFT JOIN teams t ON t.guid = p.team_id AND t.deleted_at IS NULL
    ORDER BY j.key`, [seedsJson, categoryGuid]);
  return rows.map((r) => ({ ...r, pilotName: r.pilotName ?? '（已删除）' }));
}

/** @param {Record<string, any>[]} links @param {Record<string, any>[]} runs */
function resultsOf(links, runs) {
  const bySlot = new Map();
  for (const l of links) bySlot.set(l.slot, { settled: l.status === 'finished', runs: new Map() });
  const slotOfHeat = new Map(links.map((l) => [l.heatId, l.slot]));
  for (const r of runs) {
    const entry = bySlot.get(slotOfHeat.get(r.heatId));
    if (!entry) continue;
    const result = { status: r.status, totalMs: r.totalMs ?? null, lapCount: Number(r.lapCount ?? 0), bestLapMs: r.bestLapMs ?? null };
    entry.runs.set(r.pilotId, betterResult(entry.runs.get(r.pilotId), result));
  }
  return bySlot;
}

/**
 * Where the category's stage stands, or null when it has none: its slots in
 * flying order with their heats, the state of every slot and the standings.
 * @param {string} categoryGuid
 */
export async function loadStage(categoryGuid) {
  const stage = await stageRow(categoryGuid);
  if (!stage) return null;
  const seeds = await seedRows(categoryGuid, stage.seedsJson);
  const slots = stagePlan(stage.kind, seeds.length, stage.lanes, stage.bump);
  const links = await select(`SELECT x.slot, x.heat_id, h.status, h.round_no, h.heat_no,
      (SELECT COUNT(*) FROM race_runs r WHERE r.heat_id = h.guid AND r.deleted_at IS NULL) AS run_count
    FROM stage_heats x JOIN heats h ON h.guid = x.heat_id AND h.deleted_at IS NULL
    WHERE x.stage_id = ? AND x.deleted_at IS NULL`, [stage.guid]);
  const runs = await select(`SELECT r.guid, r.heat_id, r.pilot_id, r.status, r.total_ms, r.lap_count, r.best_lap_ms
    FROM race_runs r JOIN stage_heats x ON x.heat_id = r.heat_id AND x.stage_id = ? AND x.deleted_at IS NULL
    WHERE r.deleted_at IS NULL AND r.is_official = 1`, [stage.guid]);
  const states = slotStates(slots, seeds, resultsOf(links, runs));
  return {
    stage, seeds, slots, links: new Map(links.map((l) => [l.slot, l])), runs, states,
    standings: standings(slots, seeds, states),
  };
}

/** @param {import('./stage-state.js').SlotState | undefined} st */
const lanePilots = (st) => (st && st.state === 'ready' ? st.pilots.filter(Boolean) : []);

/** @param {string} heatGuid @param {{ pilotId: string }[]} pilots @param {number} now */
function laneStatements(heatGuid, pilots, now) {
  const out = [{ statement: `UPDATE heat_lanes SET deleted_at = ?, updated_at = ? WHERE heat_id = ? AND ${LIVE}`, values: [now, now, heatGuid] }];
  pilots.forEach((p, i) => {
    const s = saveStatement('heat_lanes', [['heat_id', heatGuid], ['lane_no', i + 1], ['pilot_id', p.pilotId]], null, now);
    out.push({ statement: s.statement, values: s.values });
  });
  return out;
}

/**
 * Makes the stage of a category: the seeds are the first `count` pilots of
 * the qualifying ranking; every slot but a bye gets its heat, numbered in
 * the rounds after the last one, with its pilots drawn where they are known.
 * Unfinished heats nobody flew or drew (the empty heat "下一组" leaves) are
 * removed; any other unfinished heat refuses.
 * @param {{ eventGuid: string, categoryGuid: string, kind: StageKind, count: number, lanes?: number, bump?: number }} opts
 */
export async function createStage({ eventGuid, categoryGuid, kind, count, lanes = HEAT_SIZE, bump = 0 }) {
  if (await stageRow(categoryGuid)) throw new DataError(STAGE_EXISTS_TEXT);
  const seeds = (await qualifyingSeeds(categoryGuid)).slice(0, Math.max(0, Math.floor(count)));
  let slots;
  try {
    slots = stagePlan(kind, seeds.length, lanes, bump);
  } catch (err) {
    throw new DataError(err instanceof Error ? err.message : String(err));
  }
  const heats = await listHeats(categoryGuid);
  const drawn = new Set((await select(`SELECT DISTINCT hl.heat_id FROM heat_lanes hl JOIN heats h ON h.guid = hl.heat_id
    WHERE h.category_id = ? AND hl.deleted_at IS NULL`, [categoryGuid])).map((r) => r.heatId));
  const open = heats.filter((h) => h.status !== 'finished');
  const busy = open.find((h) => Number(h.runCount) > 0 || drawn.has(h.guid));
  if (busy) throw new DataError(`本赛项还有未结束的轮组（${heatLabel(busy)}）：请先结束或删除后再生成`);
  const kept = heats.filter((h) => h.status === 'finished');
  const base = kept.reduce((m, h) => Math.max(m, Number(h.roundNo)), 0);
  const rounds = [...new Set(slots.map((s) => s.round))];
  if (base + rounds.length > 99) throw new DataError('轮次已满（最多 99 轮），无法再生成');

  const now = nowMs();
  const statements = open.map((h) => ({ statement: `UPDATE heats SET deleted_at = ?, updated_at = ? WHERE guid = ? AND ${LIVE}`, values: [now, now, h.guid] }));
  const stage = saveStatement('category_stages', [
    ['category_id', categoryGuid], ['kind', kind], ['lanes', kind === 'mains' ? lanes : HEAT_SIZE], ['bump', kind === 'mains' ? bump : 0],
    ['seeds_json', JSON.stringify(seeds.map((s) => s.pilotId))],
  ], null, now);
  statements.push({ statement: stage.statement, values: stage.values });
  const states = slotStates(slots, seeds, new Map());
  /** @type {Map<string, number>} */
  const heatNos = new Map();
  for (const slot of slots) {
    if (slot.bye) continue;
    const roundNo = base + 1 + rounds.indexOf(slot.round);
    const heatNo = (heatNos.get(slot.round) ?? 0) + 1;
    heatNos.set(slot.round, heatNo);
    const heat = saveStatement('heats', [
      ['event_id', eventGuid], ['category_id', categoryGuid], ['round_no', roundNo], ['heat_no', heatNo],
      ['status', 'pending'], ['started_at', null], ['finished_at', null], ['remark', slot.label],
    ], null, now);
    const link = saveStatement('stage_heats', [['stage_id', stage.guid], ['slot', slot.key], ['heat_id', heat.guid]], null, now);
    statements.push({ statement: heat.statement, values: heat.values }, { statement: link.statement, values: link.values });
    const pilots = lanePilots(states.get(slot.key));
    if (pilots.length > 0) statements.push(...laneStatements(heat.guid, pilots, now).slice(1));
  }
  await transaction(statements);
  await syncStage(categoryGuid);
  return stage.guid;
}

/**
 * Draws every unflown heat of the stage with the pilots its slot now has
 * (none while it still waits for a heat it draws from). Answers the heats
 * whose lanes changed.
 * @param {string} categoryGuid
 * @returns {Promise<string[]>}
 */
export async function syncStage(categoryGuid) {
  const loaded = await loadStage(categoryGuid);
  if (!loaded) return [];
  const lanes = await select(`SELECT hl.heat_id, hl.pilot_id FROM heat_lanes hl JOIN stage_heats x ON x.heat_id = hl.heat_id AND x.stage_id = ? AND x.deleted_at IS NULL
    WHERE hl.deleted_at IS NULL ORDER BY hl.lane_no`, [loaded.stage.guid]);
  const now = nowMs();
  const statements = [];
  const changed = [];
  for (const slot of loaded.slots) {
    const link = loaded.links.get(slot.key);
    if (!link || link.status !== 'pending' || Number(link.runCount) > 0) continue;
    const want = lanePilots(loaded.states.get(slot.key));
    const have = lanes.filter((l) => l.heatId === link.heatId).map((l) => l.pilotId);
    if (want.map((p) => p.pilotId).join(',') === have.join(',')) continue;
    statements.push(...laneStatements(link.heatId, want, now));
    changed.push(link.heatId);
  }
  await transaction(statements);
  return changed;
}

/** The category of a heat flown as a stage slot, or null. @param {string} heatGuid */
export async function stageCategoryOfHeat(heatGuid) {
  const row = await selectOne(`SELECT s.category_id FROM stage_heats x JOIN category_stages s ON s.guid = x.stage_id AND s.deleted_at IS NULL
    WHERE x.heat_id = ? AND x.deleted_at IS NULL`, [heatGuid]);
  return row ? String(row.categoryId) : null;
}

/**
 * Why a change of one run may not be made: it would change who flies in a
 * slot whose heat has been flown (or started). Null when it may. `result` is
 * the run's result after the change, null when the run goes.
 * @param {{ guid: string, heatId: string, pilotId: string }} run
 * @param {{ status: string, totalMs: number | null, lapCount: number, bestLapMs: number | null } | null} result
 */
export async function stageChangeRefusal(run, result) {
  const categoryGuid = await stageCategoryOfHeat(run.heatId);
  if (!categoryGuid) return null;
  const loaded = await loadStage(categoryGuid);
  if (!loaded) return null;
  const links = [...loaded.links.values()];
  const runs = loaded.runs.filter((r) => r.guid !== run.guid);
  if (result) runs.push({ guid: run.guid, heatId: run.heatId, pilotId: run.pilotId, ...result });
  const after = slotStates(loaded.slots, loaded.seeds, resultsOf(links, runs));
  for (const key of changedSlots(loaded.slots, loaded.states, after)) {
    const link = loaded.links.get(key);
    if (link && (link.status !== 'pending' || Number(link.runCount) > 0)) {
      const slot = loaded.slots.find((s) => s.key === key);
      return `这次改动会改变「${slot?.label ?? key}」（${heatLabel(link)}）的参赛选手，而该组已经开赛：不能再改动`;
    }
  }
  return null;
}

/**
 * Removes the stage of a category with its heats; refused once any of them
 * has a run.
 * @param {string} categoryGuid
 */
export async function deleteStage(categoryGuid) {
  const loaded = await loadStage(categoryGuid);
  if (!loaded) return;
  const links = [...loaded.links.values()];
  if (links.some((l) => Number(l.runCount) > 0)) throw new DataError(STAGE_FLOWN_TEXT);
  const now = nowMs();
  const statements = [];
  for (const l of links) {
    statements.push({ statement: `UPDATE heat_lanes SET deleted_at = ?, updated_at = ? WHERE heat_id = ? AND ${LIVE}`, values: [now, now, l.heatId] });
    statements.push({ statement: `UPDATE heats SET deleted_at = ?, updated_at = ? WHERE guid = ? AND ${LIVE}`, values: [now, now, l.heatId] });
  }
  statements.push({ statement: `UPDATE stage_heats SET deleted_at = ?, updated_at = ? WHERE stage_id = ? AND ${LIVE}`, values: [now, now, loaded.stage.guid] });
  statements.push({ statement: `UPDATE category_stages SET deleted_at = ?, updated_at = ? WHERE guid = ?`, values: [now, now, loaded.stage.guid] });
  await transaction(statements);
}
