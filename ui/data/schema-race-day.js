// @ts-check
// Tables of race-day paperwork: the video channel plan of an event, the
// channel a pilot flies, who checked in, and the reason given for a
// correction. All are create-if-missing tables beside the older ones, so an
// older database takes them on its next opening, an older desk never sees
// them, and a backup file without them imports as before.

const NOW_MS = "(CAST(strftime('%s', 'now') AS INTEGER) * 1000)";
const ROW = [
  '  id INTEGER PRIMARY KEY AUTOINCREMENT,',
  '  guid TEXT NOT NULL UNIQUE,',
];
const STAMPS = [
  `  created_at INTEGER NOT NULL DEFAULT ${NOW_MS},`,
  `  updated_at INTEGER NOT NULL DEFAULT ${NOW_MS},`,
  '  deleted_at INTEGER',
];

export const RACE_DAY_LINES = [
  '-- Video channel plan: the channel each lane flies at an event.',
  'CREATE TABLE IF NOT EXISTS event_channels (',
  ...ROW,
  '  event_id TEXT NOT NULL REFERENCES events (guid) ON DELETE CASCADE,',
  '  lane_no INTEGER NOT NULL CHECK (lane_no BETWEEN 1 AND 4),',
  '  channel TEXT NOT NULL,',
  ...STAMPS,
  ');',
  'CREATE UNIQUE INDEX IF NOT EXISTS ux_event_channels_lane ON event_channels (event_id, lane_no) WHERE deleted_at IS NULL;',
  '',
  '-- The video channel a pilot flies wherever they are drawn (analogue or digital).',
  'CREATE TABLE IF NOT EXISTS pilot_channels (',
  ...ROW,
  '  pilot_id TEXT NOT NULL REFERENCES pilots (guid) ON DELETE CASCADE,',
  '  channel TEXT NOT NULL,',
  ...STAMPS,
  ');',
  'CREATE UNIQUE INDEX IF NOT EXISTS ux_pilot_channels_pilot ON pilot_channels (pilot_id) WHERE deleted_at IS NULL;',
  '',
  '-- Check-in on site: present or absent; no row is "not yet".',
  'CREATE TABLE IF NOT EXISTS entry_checkins (',
  ...ROW,
  '  event_entry_id TEXT NOT NULL REFERENCES event_entries (guid) ON DELETE CASCADE,',
  "  state TEXT NOT NULL CHECK (state IN ('present', 'absent')),",
  '  checked_at INTEGER NOT NULL,',
  ...STAMPS,
  ');',
  'CREATE UNIQUE INDEX IF NOT EXISTS ux_entry_checkins_entry ON entry_checkins (event_entry_id) WHERE deleted_at IS NULL;',
  '',
  '-- The reason the marshal gave for a correction.',
  'CREATE TABLE IF NOT EXISTS run_edit_notes (',
  ...ROW,
  '  edit_id TEXT NOT NULL REFERENCES run_edits (guid) ON DELETE CASCADE,',
  '  reason TEXT NOT NULL,',
  ...STAMPS,
  ');',
  'CREATE UNIQUE INDEX IF NOT EXISTS ux_run_edit_notes_edit ON run_edit_notes (edit_id) WHERE deleted_at IS NULL;',
];

/** The race-day tables in the backup's order (after the older ones: parents come first). */
export const RACE_DAY_TABLES = /** @type {const} */ (['event_channels', 'pilot_channels', 'entry_checkins', 'run_edit_notes']);

/**
 * The live rows a backup holds of a race-day table: only those whose parent
 * row is in the backup too, so the file imports without a dangling reference.
 * @param {string} table
 * @returns {string | null} null for a table that is not one of these
 */
export function raceDayBackupSql(table) {
  const live = (alias) => `${alias}.deleted_at IS NULL`;
  switch (table) {
    case 'event_channels':
      return `SELECT t.* FROM event_channels t JOIN events p ON p.guid = t.event_id AND ${live('p')} WHERE ${live('t')} ORDER BY t.id`;
    case 'pilot_channels':
      return `SELECT t.* FROM pilot_channels t JOIN pilots p ON p.guid = t.pilot_id AND ${live('p')} WHERE ${live('t')} ORDER BY t.id`;
    case 'entry_checkins':
      return `SELECT t.* FROM entry_checkins t JOIN event_entries p ON p.guid = t.event_entry_id AND ${live('p')} WHERE ${live('t')} ORDER BY t.id`;
    case 'run_edit_notes':
      return `SELECT t.* FROM run_edit_notes t JOIN run_edits e ON e.guid = t.edit_id AND ${live('e')}
        JOIN race_runs r ON r.guid = e.run_id AND ${live('r')} WHERE ${live('t')} ORDER BY t.id`;
    default:
      return null;
  }
}
