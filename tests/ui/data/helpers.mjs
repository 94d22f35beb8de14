// Shared set-up of the race data tests: a real host through the test bridge
// entry, the database opened the way the desk opens it, and small builders of
// rows.
import { startHost } from '../../support/host-adapter.mjs';
import { openDatabase, resetDatabaseForTests } from '../../../ui/data/db.js';
import * as records from '../../../ui/data/records.js';
import * as settings from '../../../ui/timing/settings.js';
import { rmSync } from 'node:fs';
import { join } from 'node:path';

/** Starts a host (with `options` for startHost) and opens the race database in its fresh data folder. */
export async function openTestDatabase(options = {}) {
  const host = await startHost(options);
  resetDatabaseForTests();
  const handle = await openDatabase();
  if (!handle) throw new Error('database did not open');
  return { host, handle };
}

/**
 * The desk's own settings store, emptied as at a first start: pending writes
 * finished, the configuration file of the host's data folder removed, loaded.
 * @param {{ shell: { call(kind: string, name: string, args: object): Promise<any> } }} host
 */
export async function freshSettings(host) {
  await settings.flush();
  settings._resetForTests();
  rmSync(join(await host.shell.call('command', 'get_app_dir', {}), 'vantlap.config.json'), { force: true });
  await settings.load();
  return settings;
}

let counter = 0;
const unique = (prefix) => `${prefix}${++counter}`;

/** An event with one category (lap count 3 unless given) and its first heat when asked. */
export async function makeEvent({ max = 1, lapCount = 3, heat = false } = {}) {
  const eventGuid = await records.saveEvent({ name: unique('赛事'), startAt: 1000, endAt: 2000, maxCategoriesPerPilot: max });
  const categoryGuid = await records.saveCategory({ eventId: eventGuid, name: unique('赛项'), lapCount });
  const heatGuid = heat ? await records.saveHeat({ eventId: eventGuid, categoryId: categoryGuid, roundNo: 1, heatNo: 1 }) : null;
  return { eventGuid, categoryGuid, heatGuid };
}

/** A pilot registered for the event (and the category when given). */
export async function makePilot(eventGuid, categoryGuid = null, { bib = null, teamId = null } = {}) {
  const pilotGuid = await records.savePilot({ name: unique('选手'), teamId });
  const entryGuid = await records.saveEventEntry({ eventId: eventGuid, pilotId: pilotGuid, bibNo: bib, teamId });
  let categoryEntryGuid = null;
  if (categoryGuid) {
    await records.addCategoryEntries(categoryGuid, eventGuid, 99, [{ pilotGuid, eventEntryGuid: entryGuid }]);
    const rows = await records.listCategoryEntries(categoryGuid);
    categoryEntryGuid = rows.find((r) => r.pilotId === pilotGuid).guid;
  }
  return { pilotGuid, entryGuid, categoryEntryGuid };
}
