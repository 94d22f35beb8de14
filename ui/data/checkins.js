// @ts-check
// Storage of check-in: the live check-in rows of an event's entries, and
// the one transaction that sets an entry's check-in with its status.
import { select, saveStatement, transaction, nowMs } from './db.js';
import { statusForCheckin } from '../race/index.js';

/**
 * The stored check-ins of an event, by event entry guid.
 * @param {string} eventGuid
 * @returns {Promise<Map<string, 'present' | 'absent'>>}
 */
export async function listEventCheckins(eventGuid) {
  const rows = await select(`SELECT c.event_entry_id, c.state FROM entry_checkins c
    JOIN event_entries x ON x.guid = c.event_entry_id AND x.deleted_at IS NULL
    WHERE x.event_id = ? AND c.deleted_at IS NULL`, [eventGuid]);
  return new Map(rows.map((r) => [String(r.eventEntryId), r.state]));
}

/**
 * Entries with their check-in (`checkin`), found by the event entry guid
 * each one names.
 * @template T @param {T[]} entries @param {Map<string, string>} checkins @param {(e: T) => string | null | undefined} entryGuid
 * @returns {(T & {checkin: string | null})[]}
 */
export function withCheckins(entries, checkins, entryGuid) {
  return entries.map((e) => ({ ...e, checkin: checkins.get(String(entryGuid(e) ?? '')) ?? null }));
}

/**
 * Sets the check-in of event entries ('pending' removes it) and their
 * statuses to match, all in one transaction.
 * @param {{guid: string, status: string}[]} entries @param {'present' | 'absent' | 'pending'} state
 */
export function setCheckins(entries, state) {
  const now = nowMs();
  const statements = [];
  for (const entry of entries) {
    statements.push({
      statement: 'UPDATE entry_checkins SET deleted_at = ?, updated_at = ? WHERE event_entry_id = ? AND deleted_at IS NULL',
      values: [now, now, entry.guid],
    });
    if (state !== 'pending') {
      const row = saveStatement('entry_checkins', [['event_entry_id', entry.guid], ['state', state], ['checked_at', now]], null, now);
      statements.push({ statement: row.statement, values: row.values });
    }
    const status = statusForCheckin(entry.status, state);
    if (status !== entry.status) {
      statements.push({ statement: 'UPDATE event_entries SET status = ?, updated_at = ? WHERE guid = ?', values: [status, now, entry.guid] });
    }
  }
  return transaction(statements);
}
