// @ts-check
// Per-table operations on the race database: lists of live rows, saves with
// the columns each table's forms write, and the deletes with the dependent
// rows they take along (one transaction each, so a failure part-way leaves
// nothing half-deleted).
import {
  select, selectOne, execute, save, saveStatement, softDelete, transaction, nowMs, DataError,
} from './db.js';
import { byName, byBibThenName } from './ordering.js';

const LIVE = 'deleted_at IS NULL';

/**
 * Soft-deletes a record and its dependents in one transaction: each step is
 * a table and the condition naming the rows that hang on `guid`, stamped in
 * the order given.
 * @param {string} guid
 * @param {[string, string][]} steps
 */
function cascade(guid, steps) {
  const t = nowMs();
  return transaction(steps.map(([table, where]) => ({
    statement: `UPDATE ${table} SET deleted_at = ?, updated_at = ? WHERE ${where}`,
    values: [t, t, guid],
  })));
}
/** The database's first order (a missing bib last); the lists are then put in natural / pinyin order. */
const bibKey = (col) => `CASE WHEN ${col} IS NULL OR ${col} = '' THEN 'zzzz' ELSE ${col} END`;

// ---------- drone models ----------

export function listDroneModels() {
  return select(`SELECT * FROM drone_models WHERE ${LIVE} ORDER BY sort_order, name`);
}

/**
 * @param {{name: string, cellCount?: number, sizeInch?: number | null, remark?: string | null, sortOrder?: number}} m
 * @param {string | null} [guid]
 */
export function saveDroneModel(m, guid = null) {
  return save('drone_models', [
    ['name', m.name], ['cell_count', m.cellCount ?? 1], ['size_inch', m.sizeInch],
    ['remark', m.remark], ['sort_order', m.sortOrder ?? 0],
  ], guid);
}

/** Refused while a live category requires the model. @param {string} guid */
export async function deleteDroneModel(guid) {
  const used = await selectOne(`SELECT COUNT(*) AS n FROM categories WHERE model_id = ? AND ${LIVE}`, [guid]);
  if (used && used.n > 0) throw new DataError('删除机型失败');
  await softDelete('drone_models', guid);
}

// ---------- teams ----------

export async function listTeams() {
  return byName(await select(`SELECT * FROM teams WHERE ${LIVE} ORDER BY name`), (t) => t.name);
}

/** @param {{name: string, shortName?: string | null, remark?: string | null}} t @param {string | null} [guid] */
export function saveTeam(t, guid = null) {
  return save('teams', [['name', t.name], ['short_name', t.shortName], ['remark', t.remark]], guid);
}

/** The team alone; its pilots keep their team_id. @param {string} guid */
export function deleteTeam(guid) {
  return softDelete('teams', guid);
}

// ---------- pilots ----------

export async function listPilots() {
  return byName(await select(`SELECT * FROM pilots WHERE ${LIVE} ORDER BY name`), (p) => p.name);
}

/**
 * @param {{name: string, idCard?: string | null, gender?: string, birthDate?: string | null, teamId?: string | null, phone?: string | null, remark?: string | null}} p
 * @param {string | null} [guid]
 */
export function savePilot(p, guid = null) {
  return save('pilots', [
    ['name', p.name], ['id_card', p.idCard], ['gender', p.gender ?? 'unknown'], ['birth_date', p.birthDate],
    ['team_id', p.teamId], ['phone', p.phone], ['remark', p.remark],
  ], guid);
}

/** The pilot with the laps and runs it flew and its registrations. @param {string} guid */
export async function deletePilot(guid) {
  await cascade(guid, [
    ['run_laps', `${LIVE} AND run_id IN (SELECT guid FROM race_runs WHERE pilot_id = ?)`],
    ['race_runs', `pilot_id = ? AND ${LIVE}`],
    ['category_entries', `pilot_id = ? AND ${LIVE}`],
    ['event_entries', `pilot_id = ? AND ${LIVE}`],
    ['heat_lanes', `pilot_id = ? AND ${LIVE}`],
    ['pilots', 'guid = ?'],
  ]);
}

// ---------- events ----------

const EVENT_COLUMNS = `e.*,
  (SELECT COUNT(*) FROM categories c WHERE c.event_id = e.guid AND c.deleted_at IS NULL) AS category_count,
  (SELECT COUNT(*) FROM event_entries x WHERE x.event_id = e.guid AND x.deleted_at IS NULL) AS entry_count`;

export function listEvents() {
  return select(`SELECT ${EVENT_COLUMNS} FROM events e WHERE e.deleted_at IS NULL ORDER BY e.start_at DESC, e.name`);
}

/** One live event with its counts, or null. @param {string} guid */
export function getEvent(guid) {
  return selectOne(`SELECT ${EVENT_COLUMNS} FROM events e WHERE e.guid = ? AND e.deleted_at IS NULL`, [guid]);
}

/**
 * @param {{name: string, startAt: number, endAt: number, maxCategoriesPerPilot?: number, status?: string, remark?: string | null}} e
 * @param {string | null} [guid]
 */
export function saveEvent(e, guid = null) {
  return save('events', [
    ['name', e.name], ['start_at', e.startAt], ['end_at', e.endAt],
    ['max_categories_per_pilot', e.maxCategoriesPerPilot ?? 1], ['status', e.status ?? 'draft'], ['remark', e.remark],
  ], guid);
}

/** The event with everything recorded under it. @param {string} guid */
export async function deleteEvent(guid) {
  await cascade(guid, [
    ['race_runs', `event_id = ? AND ${LIVE}`],
    ['run_laps', `${LIVE} AND run_id IN (SELECT guid FROM race_runs WHERE event_id = ?)`],
    ['heat_lanes', `${LIVE} AND heat_id IN (SELECT guid FROM heats WHERE event_id = ?)`],
    ['heats', `event_id = ? AND ${LIVE}`],
    ['category_rules', `${LIVE} AND category_id IN (SELECT guid FROM categories WHERE event_id = ?)`],
    ['category_entries', `event_id = ? AND ${LIVE}`],
    ['event_entries', `event_id = ? AND ${LIVE}`],
    ['event_teams', `event_id = ? AND ${LIVE}`],
    ['categories', `event_id = ? AND ${LIVE}`],
    ['events', 'guid = ?'],
  ]);
}

// ---------- categories ----------

const CATEGORY_COLUMNS = `c.*, m.name AS model_name,
  (SELECT COUNT(*) FROM category_entries x WHERE x.category_id = c.guid AND x.deleted_at IS NULL) AS entry_count,
  (SELECT COUNT(*) FROM heats h WHERE h.category_id = c.guid AND h.deleted_at IS NULL) AS heat_count,
  (SELECT COUNT(*) FROM race_runs r WHERE r.category_id = c.guid AND r.deleted_at IS NULL) AS run_count`;

/** @param {string} eventGuid */
export function listCategories(eventGuid) {
  return select(`SELECT ${CATEGORY_COLUMNS} FROM categories c LEFT JOIN drone_models m ON m.guid = c.model_id
    WHERE c.event_id = ? AND c.deleted_at IS NULL ORDER BY c.sort_order, c.name`, [eventGuid]);
}

/** One live category with the columns of the list, or null. @param {string} guid */
export function getCategory(guid) {
  return selectOne(`SELECT ${CATEGORY_COLUMNS} FROM categories c LEFT JOIN drone_models m ON m.guid = c.model_id
    WHERE c.guid = ? AND c.deleted_at IS NULL`, [guid]);
}

/**
 * @param {{eventId: string, modelId?: string | null, name: string, lapCount?: number, sortOrder?: number, status?: string, remark?: string | null}} c
 * @param {string | null} [guid]
 */
export function saveCategory(c, guid = null) {
  return save('categories', [
    ['event_id', c.eventId], ['model_id', c.modelId], ['name', c.name], ['lap_count', c.lapCount ?? 3],
    ['sort_order', c.sortOrder ?? 0], ['status', c.status ?? 'draft'], ['remark', c.remark],
  ], guid);
}

/** The category with its runs, laps, heats and registrations. @param {string} guid */
export async function deleteCategory(guid) {
  await cascade(guid, [
    ['run_laps', `${LIVE} AND run_id IN (SELECT guid FROM race_runs WHERE category_id = ?)`],
    ['race_runs', `category_id = ? AND ${LIVE}`],
    ['heat_lanes', `${LIVE} AND heat_id IN (SELECT guid FROM heats WHERE category_id = ?)`],
    ['heats', `category_id = ? AND ${LIVE}`],
    ['category_rules', `category_id = ? AND ${LIVE}`],
    ['category_entries', `category_id = ? AND ${LIVE}`],
    ['categories', 'guid = ?'],
  ]);
}

// ---------- event entries ----------

/** @param {string} eventGuid */
export async function listEventEntries(eventGuid) {
  return byBibThenName(await select(`SELECT x.*, p.name AS pilot_name, p.gender AS pilot_gender,
      COALESCE(et.name, pt.name) AS team_name,
      (SELECT COUNT(*) FROM category_entries ce WHERE ce.event_id = x.event_id AND ce.pilot_id = x.pilot_id AND ce.deleted_at IS NULL) AS category_count
    FROM event_entries x
    LEFT JOIN pilots p ON p.guid = x.pilot_id
    LEFT JOIN teams et ON et.guid = x.team_id
    LEFT JOIN teams pt ON pt.guid = p.team_id
    WHERE x.event_id = ? AND x.deleted_at IS NULL
    ORDER BY ${bibKey('x.bib_no')}, p.name`, [eventGuid]), (r) => r.bibNo, (r) => r.pilotName);
}

/** The live entry of a pilot in an event, or null. @param {string} eventGuid @param {string} pilotGuid */
export function getEventEntry(eventGuid, pilotGuid) {
  return selectOne(`SELECT * FROM event_entries WHERE event_id = ? AND pilot_id = ? AND ${LIVE}`, [eventGuid, pilotGuid]);
}

/**
 * @param {{eventId: string, pilotId: string, teamId?: string | null, bibNo?: string | null, status?: string}} x
 * @param {string | null} [guid]
 */
export async function saveEventEntry(x, guid = null) {
  const fields = /** @type {[string, any][]} */ ([
    ['event_id', x.eventId], ['pilot_id', x.pilotId], ['team_id', x.teamId], ['bib_no', x.bibNo],
    ['status', x.status ?? 'registered'],
  ]);
  if (!guid) return save('event_entries', fields);
  // An entry edited to another pilot takes its category entries along, so the
  // rosters never keep the old pilot under the new entry.
  const now = nowMs();
  const s = saveStatement('event_entries', fields, guid, now);
  await transaction([
    { statement: s.statement, values: s.values },
    { statement: `UPDATE category_entries SET pilot_id = ?, updated_at = ? WHERE event_entry_id = ? AND pilot_id <> ? AND ${LIVE}`,
      values: [x.pilotId, now, guid, x.pilotId] },
  ]);
  return guid;
}

/** The entry and the category entries made under it. @param {string} guid */
export async function deleteEventEntry(guid) {
  await cascade(guid, [
    ['category_entries', `event_entry_id = ? AND ${LIVE}`],
    ['event_entries', 'guid = ?'],
  ]);
}

// ---------- category entries ----------

/** @param {string} categoryGuid */
export async function listCategoryEntries(categoryGuid) {
  return byBibThenName(await select(`SELECT ce.*, p.name AS pilot_name, pt.name AS team_name, x.bib_no AS bib_no
    FROM category_entries ce
    LEFT JOIN pilots p ON p.guid = ce.pilot_id
    LEFT JOIN teams pt ON pt.guid = p.team_id
    LEFT JOIN event_entries x ON x.guid = ce.event_entry_id
    WHERE ce.category_id = ? AND ce.deleted_at IS NULL
    ORDER BY ${bibKey('x.bib_no')}, p.name`, [categoryGuid]), (r) => r.bibNo, (r) => r.pilotName);
}

/**
 * Registers pilots for a category, one after another. A pilot already in the
 * category is skipped; a pilot at the event's limit stops the batch (those
 * added before stay). Answers how many were added.
 * @param {string} categoryGuid
 * @param {string} eventGuid
 * @param {number} maxPerPilot the event's max_categories_per_pilot
 * @param {{pilotGuid: string, eventEntryGuid: string | null}[]} items
 */
export async function addCategoryEntries(categoryGuid, eventGuid, maxPerPilot, items) {
  let added = 0;
  for (const item of items) {
    const here = await selectOne(`SELECT COUNT(*) AS n FROM category_entries WHERE category_id = ? AND pilot_id = ? AND ${LIVE}`,
      [categoryGuid, item.pilotGuid]);
    if (here && here.n > 0) continue;
    const inEvent = await selectOne(`SELECT COUNT(*) AS n FROM category_entries WHERE event_id = ? AND pilot_id = ? AND ${LIVE}`,
      [eventGuid, item.pilotGuid]);
    if (inEvent && inEvent.n >= maxPerPilot) throw new DataError(`该选手已报满 ${maxPerPilot} 个赛项，请先调整赛事报名上限`);
    await save('category_entries', [
      ['event_id', eventGuid], ['category_id', categoryGuid], ['pilot_id', item.pilotGuid],
      ['event_entry_id', item.eventEntryGuid], ['status', 'registered'],
    ]);
    added += 1;
  }
  return added;
}

/** The category entry alone. @param {string} guid */
export function deleteCategoryEntry(guid) {
  return softDelete('category_entries', guid);
}

// ---------- heats ----------

const HEAT_COLUMNS = `h.*,
  (SELECT COUNT(*) FROM race_runs r WHERE r.heat_id = h.guid AND r.deleted_at IS NULL) AS run_count,
  (SELECT COUNT(*) FROM race_runs r WHERE r.heat_id = h.guid AND r.deleted_at IS NULL AND r.status = 'finished') AS finished_count`;

/** @param {string} categoryGuid */
export function listHeats(categoryGuid) {
  return select(`SELECT ${HEAT_COLUMNS} FROM heats h WHERE h.category_id = ? AND h.deleted_at IS NULL
    ORDER BY h.round_no, h.heat_no`, [categoryGuid]);
}

/** One live heat, or null. @param {string} guid */
export function getHeat(guid) {
  return selectOne(`SELECT ${HEAT_COLUMNS} FROM heats h WHERE h.guid = ? AND h.deleted_at IS NULL`, [guid]);
}

/**
 * @param {{eventId: string, categoryId: string, roundNo?: number, heatNo?: number, status?: string, startedAt?: number | null, finishedAt?: number | null, remark?: string | null}} h
 * @param {string | null} [guid]
 */
export function saveHeat(h, guid = null) {
  return save('heats', [
    ['event_id', h.eventId], ['category_id', h.categoryId], ['round_no', h.roundNo ?? 1], ['heat_no', h.heatNo ?? 1],
    ['status', h.status ?? 'pending'], ['started_at', h.startedAt], ['finished_at', h.finishedAt], ['remark', h.remark],
  ], guid);
}

/** The heat with its runs, their laps and its drawn lanes. @param {string} guid */
export async function deleteHeat(guid) {
  await cascade(guid, [
    ['run_laps', `${LIVE} AND run_id IN (SELECT guid FROM race_runs WHERE heat_id = ?)`],
    ['race_runs', `heat_id = ? AND ${LIVE}`],
    ['heat_lanes', `heat_id = ? AND ${LIVE}`],
    ['heats', 'guid = ?'],
  ]);
}

/** 'pending' → 'ongoing'; other heats are left alone. @param {string} guid */
export async function startHeat(guid) {
  const t = nowMs();
  await execute("UPDATE heats SET status = 'ongoing', started_at = COALESCE(started_at, ?), updated_at = ? WHERE guid = ? AND status = 'pending'",
    [t, t, guid]);
}

/**
 * Closes a heat: its unfinished runs become 'dns'. A missing or already
 * finished heat is left as it is. Answers whether the heat was closed now.
 * @param {string} guid
 */
export async function finishHeat(guid) {
  const heat = await getHeat(guid);
  if (!heat || heat.status === 'finished') return false;
  const t = nowMs();
  await transaction([
    { statement: `UPDATE race_runs SET status = 'dns', updated_at = ? WHERE heat_id = ? AND ${LIVE} AND status IN ('pending', 'running')`, values: [t, guid] },
    { statement: "UPDATE heats SET status = 'finished', finished_at = COALESCE(finished_at, ?), updated_at = ? WHERE guid = ?", values: [t, t, guid] },
  ]);
  return true;
}

/** Finishes every live heat of the category that is not finished, in list order. @param {string} categoryGuid */
export async function finishUnfinishedHeats(categoryGuid) {
  for (const heat of await listHeats(categoryGuid)) {
    if (heat.status !== 'finished') await finishHeat(heat.guid);
  }
}
