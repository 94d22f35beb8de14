// @ts-check
// Entering many pilots at once: new pilots (and teams) with their event and
// category entries, written in one transaction so a failure leaves nothing
// half-entered. Used by "全部报名", "新建选手并报名" and the pasted list.
import { select, saveStatement, transaction, nowMs, DataError } from './db.js';
import { suggestedBib } from './dialog/rules.js';
import { byName } from './ordering.js';

const LIVE = 'deleted_at IS NULL';

/**
 * One pilot to enter: an existing pilot (`pilotId`) or a new one (`name`,
 * `teamId` or a new team's `team` name); `joinEvent` makes the event entry
 * with `bib`, `joinCategory` the category entry (under `existingEntryId`
 * when the pilot was already entered in the event).
 * @typedef {{
 *   pilotId: string | null, name: string, teamId: string | null, team?: string | null, gender?: string,
 *   bib: string | null, existingEntryId: string | null, joinEvent: boolean, joinCategory: boolean,
 * }} EntryItem
 */

/**
 * The statements that enter `items`, in order: new teams, new pilots, event
 * entries, category entries.
 * @param {{ eventGuid: string, categoryGuid: string | null, items: EntryItem[] }} batch
 */
export function entryStatements({ eventGuid, categoryGuid, items }) {
  const now = nowMs();
  const statements = [];
  /** @type {Map<string, string>} new team name → guid */
  const newTeams = new Map();
  for (const item of items) {
    let teamId = item.teamId;
    if (!item.pilotId && !teamId && item.team) {
      if (!newTeams.has(item.team)) {
        const t = saveStatement('teams', [['name', item.team], ['short_name', null], ['remark', null]], null, now);
        newTeams.set(item.team, t.guid);
        statements.push(t);
      }
      teamId = /** @type {string} */ (newTeams.get(item.team));
    }
    let pilotId = item.pilotId;
    if (!pilotId) {
      const p = saveStatement('pilots', [
        ['name', item.name], ['id_card', null], ['gender', item.gender ?? 'unknown'], ['birth_date', null],
        ['team_id', teamId], ['phone', null], ['remark', null],
      ], null, now);
      pilotId = p.guid;
      statements.push(p);
    }
    let entryId = item.existingEntryId;
    if (item.joinEvent) {
      const x = saveStatement('event_entries', [
        ['event_id', eventGuid], ['pilot_id', pilotId], ['team_id', teamId], ['bib_no', item.bib], ['status', 'registered'],
      ], null, now);
      entryId = x.guid;
      statements.push(x);
    }
    if (item.joinCategory && categoryGuid) {
      statements.push(saveStatement('category_entries', [
        ['event_id', eventGuid], ['category_id', categoryGuid], ['pilot_id', pilotId],
        ['event_entry_id', entryId], ['status', 'registered'],
      ], null, now));
    }
  }
  return statements.map((s) => ({ statement: s.statement, values: s.values }));
}

/** @param {{ eventGuid: string, categoryGuid: string | null, items: EntryItem[] }} batch */
export async function enterPilots(batch) {
  const statements = entryStatements(batch);
  if (statements.length === 0) return;
  await transaction(statements);
}

/**
 * What the event and a category hold already: entries with bibs, the
 * category's pilots (null without a category) and every pilot's number of
 * categories in the event.
 * @param {string} eventGuid @param {string | null} categoryGuid
 */
export async function entryState(eventGuid, categoryGuid) {
  const entries = await select(`SELECT guid, pilot_id, bib_no FROM event_entries WHERE event_id = ? AND ${LIVE}`, [eventGuid]);
  const counts = await select(`SELECT pilot_id, COUNT(*) AS n FROM category_entries WHERE event_id = ? AND ${LIVE} GROUP BY pilot_id`, [eventGuid]);
  const roster = categoryGuid
    ? await select(`SELECT pilot_id FROM category_entries WHERE category_id = ? AND ${LIVE}`, [categoryGuid])
    : null;
  return {
    entries,
    categoryCounts: new Map(counts.map((r) => [r.pilotId, Number(r.n)])),
    rosterPilotIds: roster ? new Set(roster.map((r) => r.pilotId)) : null,
  };
}

/**
 * "全部报名": every live pilot of the library not yet in the event is
 * entered (bibs following the event's, pilots in name order), and with a
 * category chosen every entered pilot not yet on its roster joins it, as far
 * as the event's limit of categories allows. Answers what was done.
 * @param {{ eventGuid: string, categoryGuid: string | null, maxPerPilot: number }} target
 * @returns {Promise<{ entered: number, joined: number, overLimit: number }>}
 */
export async function enterAllPilots({ eventGuid, categoryGuid, maxPerPilot }) {
  const pilots = byName(await select(`SELECT guid, name, team_id FROM pilots WHERE ${LIVE}`), (p) => p.name);
  const { entries, categoryCounts, rosterPilotIds } = await entryState(eventGuid, categoryGuid);
  const entryOf = new Map(entries.map((e) => [e.pilotId, e]));
  const bibs = entries.map((e) => e.bibNo);
  /** @type {EntryItem[]} */
  const items = [];
  let overLimit = 0;
  for (const p of pilots) {
    const entry = entryOf.get(p.guid);
    const joinCategory = Boolean(rosterPilotIds && !rosterPilotIds.has(p.guid));
    const full = joinCategory && (categoryCounts.get(p.guid) ?? 0) >= maxPerPilot;
    if (full) overLimit += 1;
    if (entry && (!joinCategory || full)) continue;
    let bib = null;
    if (!entry) {
      bib = suggestedBib(bibs);
      bibs.push(bib);
    }
    items.push({
      pilotId: p.guid, name: p.name, teamId: p.teamId ?? null, bib,
      existingEntryId: entry ? entry.guid : null, joinEvent: !entry, joinCategory: joinCategory && !full,
    });
  }
  if (items.length === 0) {
    throw new DataError(overLimit > 0 ? `其余 ${overLimit} 名选手已报满赛项，请先调整赛事报名上限` : '选手库中的选手都已报名');
  }
  await enterPilots({ eventGuid, categoryGuid, items });
  return {
    entered: items.filter((i) => i.joinEvent).length,
    joined: items.filter((i) => i.joinCategory).length,
    overLimit,
  };
}
