// @ts-check
// The drawn lanes of heats: which pilot flies on which lane of a heat, the
// one transaction that stores a drawn round, the lane bindings a heat brings
// when it becomes current, and who already flew in a round.
import { select, saveStatement, nowMs } from '../data/db.js';
import { noLanes } from '../core/lanes.js';
import { presentEntries } from './checkin.js';

const LIVE = 'deleted_at IS NULL';

/**
 * The drawn lanes of every live heat of a category, with the pilots' names,
 * bibs, teams and category entries (null when the pilot has left the roster).
 * @param {string} categoryGuid
 */
export function listCategoryLineups(categoryGuid) {
  return select(`SELECT hl.heat_id, hl.lane_no, hl.pilot_id, p.name AS pilot_name, ce.guid AS category_entry_id,
      x.bib_no AS bib_no, pt.name AS team_name
    FROM heat_lanes hl
    JOIN heats h ON h.guid = hl.heat_id AND h.deleted_at IS NULL
    JOIN pilots p ON p.guid = hl.pilot_id AND p.deleted_at IS NULL
    LEFT JOIN category_entries ce ON ce.category_id = h.category_id AND ce.pilot_id = hl.pilot_id AND ce.deleted_at IS NULL
    LEFT JOIN event_entries x ON x.guid = ce.event_entry_id
    LEFT JOIN teams pt ON pt.guid = p.team_id AND pt.deleted_at IS NULL
    WHERE h.category_id = ? AND hl.deleted_at IS NULL
    ORDER BY h.round_no, h.heat_no, hl.lane_no`, [categoryGuid]);
}

/**
 * The lane bindings a heat brings, four elements; null when nothing was
 * drawn for it. Pilots who left the category's roster are left off.
 * @param {string} heatGuid
 * @returns {Promise<(import('../data/ports.js').LaneBinding | null)[] | null>}
 */
export async function heatLaneBindings(heatGuid) {
  const rows = await select(`SELECT hl.lane_no, hl.pilot_id, p.name AS pilot_name, ce.guid AS category_entry_id,
      x.bib_no AS bib_no, pt.name AS team_name
    FROM heat_lanes hl
    JOIN heats h ON h.guid = hl.heat_id
    JOIN pilots p ON p.guid = hl.pilot_id AND p.deleted_at IS NULL
    JOIN category_entries ce ON ce.category_id = h.category_id AND ce.pilot_id = hl.pilot_id AND ce.deleted_at IS NULL
    LEFT JOIN event_entries x ON x.guid = ce.event_entry_id
    LEFT JOIN teams pt ON pt.guid = p.team_id AND pt.deleted_at IS NULL
    WHERE hl.heat_id = ? AND hl.deleted_at IS NULL
    ORDER BY hl.lane_no`, [heatGuid]);
  if (rows.length === 0) return null;
  /** @type {(import('../data/ports.js').LaneBinding | null)[]} */
  const lanes = noLanes();
  for (const r of rows) {
    lanes[r.laneNo - 1] = {
      pilotGuid: r.pilotId, pilotName: r.pilotName, teamName: r.teamName ?? null,
      bibNo: r.bibNo ?? null, categoryEntryId: r.categoryEntryId ?? null,
    };
  }
  return lanes;
}

/**
 * Whether any heat of a round of a category was drawn with pilots: such a
 * round ends when its last heat does, and the next heat is a new draw.
 * @param {string} categoryGuid @param {number} roundNo
 */
export async function roundDrawn(categoryGuid, roundNo) {
  const rows = await select(`SELECT 1 AS drawn FROM heat_lanes hl JOIN heats h ON h.guid = hl.heat_id AND h.deleted_at IS NULL
    WHERE h.category_id = ? AND h.round_no = ? AND hl.deleted_at IS NULL LIMIT 1`, [categoryGuid, roundNo]);
  return rows.length > 0;
}

/**
 * Pilots with a live run in a round of a category (flown, or at least
 * started: a run that was voided no longer counts).
 * @param {string} categoryGuid @param {number} roundNo
 * @returns {Promise<Set<string>>}
 */
export async function pilotsFlownInRound(categoryGuid, roundNo) {
  const rows = await select(`SELECT DISTINCT pilot_id FROM race_runs WHERE category_id = ? AND round_no = ? AND ${LIVE}`,
    [categoryGuid, roundNo]);
  return new Set(rows.map((r) => r.pilotId));
}

/**
 * The statements that store a drawn round in one transaction: the heats it
 * replaces (never flown) go with their drawn lanes, then each new heat and
 * its lanes. Answers the statements and the new heats' guids in order.
 * @param {{ eventGuid: string, categoryGuid: string, replaced: string[], heats: import('./heat-plan.js').PlannedHeat[] }} draw
 */
export function drawStatements({ eventGuid, categoryGuid, replaced, heats }) {
  const now = nowMs();
  const statements = [];
  for (const guid of replaced) {
    statements.push({ statement: `UPDATE heat_lanes SET deleted_at = ?, updated_at = ? WHERE heat_id = ? AND ${LIVE}`, values: [now, now, guid] });
    statements.push({ statement: `UPDATE heats SET deleted_at = ?, updated_at = ? WHERE guid = ? AND ${LIVE}`, values: [now, now, guid] });
  }
  const guids = [];
  for (const h of heats) {
    const heat = saveStatement('heats', [
      ['event_id', eventGuid], ['category_id', categoryGuid], ['round_no', h.roundNo], ['heat_no', h.heatNo],
      ['status', 'pending'], ['started_at', null], ['finished_at', null], ['remark', null],
    ], null, now);
    guids.push(heat.guid);
    statements.push({ statement: heat.statement, values: heat.values });
    for (const lane of h.lanes) {
      const row = saveStatement('heat_lanes', [['heat_id', heat.guid], ['lane_no', lane.laneNo], ['pilot_id', lane.entry.pilotId]], null, now);
      statements.push({ statement: row.statement, values: row.values });
    }
  }
  return { statements, guids };
}

/**
 * The lanes of each heat as a short text for the heats list: "1道 #3 张三 · 2道 李四".
 * @param {Record<string, any>[]} rows from listCategoryLineups
 * @returns {Map<string, string>}
 */
export function lineupTexts(rows) {
  /** @type {Map<string, string[]>} */
  const byHeat = new Map();
  for (const r of rows) {
    const list = byHeat.get(r.heatId) ?? [];
    list.push(`${r.laneNo}道 ${r.bibNo ? `#${r.bibNo} ` : ''}${r.pilotName}`);
    byHeat.set(r.heatId, list);
  }
  return new Map([...byHeat].map(([k, v]) => [k, v.join(' · ')]));
}

/**
 * Roster rows as the heat plan wants them, in roster order: the pilots who
 * fly (see presentEntries; entries without a `checkin` member count by their
 * status alone).
 * @param {Record<string, any>[]} entries
 */
export function rosterForDraw(entries) {
  return presentEntries(entries)
    .map((e) => ({ pilotId: e.pilotId, pilotName: e.pilotName ?? '', bibNo: e.bibNo ?? null, guid: e.guid, teamName: e.teamName ?? null }));
}
