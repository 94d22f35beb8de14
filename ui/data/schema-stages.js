// @ts-check
// The tables of a category's mains or elimination bracket. Create-if-missing
// tables, so an older database takes them on its next opening and an older
// desk never sees them: its heats and runs stay plain heats and runs.

const NOW_MS = "(CAST(strftime('%s', 'now') AS INTEGER) * 1000)";
const STAMPS = [
  `  created_at INTEGER NOT NULL DEFAULT ${NOW_MS},`,
  `  updated_at INTEGER NOT NULL DEFAULT ${NOW_MS},`,
  '  deleted_at INTEGER',
];

export const STAGE_LINES = [
  '-- The mains or bracket of a category: its kind, the lanes of a main, how',
  '-- many of a lower main move up, and the seeds (pilot guids, best first).',
  'CREATE TABLE IF NOT EXISTS category_stages (',
  '  id INTEGER PRIMARY KEY AUTOINCREMENT,',
  '  guid TEXT NOT NULL UNIQUE,',
  '  category_id TEXT NOT NULL REFERENCES categories (guid) ON DELETE CASCADE,',
  "  kind TEXT NOT NULL CHECK (kind IN ('mains', 'single', 'double')),",
  '  lanes INTEGER NOT NULL DEFAULT 4 CHECK (lanes BETWEEN 1 AND 4),',
  '  bump INTEGER NOT NULL DEFAULT 0 CHECK (bump BETWEEN 0 AND 3),',
  '  seeds_json TEXT NOT NULL,',
  ...STAMPS,
  ');',
  'CREATE UNIQUE INDEX IF NOT EXISTS ux_category_stages ON category_stages (category_id) WHERE deleted_at IS NULL;',
  '-- The heat that flies each slot of a stage.',
  'CREATE TABLE IF NOT EXISTS stage_heats (',
  '  id INTEGER PRIMARY KEY AUTOINCREMENT,',
  '  guid TEXT NOT NULL UNIQUE,',
  '  stage_id TEXT NOT NULL REFERENCES category_stages (guid) ON DELETE CASCADE,',
  '  slot TEXT NOT NULL,',
  '  heat_id TEXT NOT NULL REFERENCES heats (guid) ON DELETE CASCADE,',
  ...STAMPS,
  ');',
  'CREATE UNIQUE INDEX IF NOT EXISTS ux_stage_heats_slot ON stage_heats (stage_id, slot) WHERE deleted_at IS NULL;',
  'CREATE INDEX IF NOT EXISTS ix_stage_heats_heat ON stage_heats (heat_id);',
];
