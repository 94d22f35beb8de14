// @ts-check
// Storage of video channels: an event's lane plan and the channel a pilot
// flies. Texts are kept as cleaned by the channel rules; an empty one
// removes the row (the lane falls back to the default plan, the pilot to
// the lane's channel).
import { select, saveStatement, transaction, nowMs } from './db.js';
import { cleanChannel, lanePlan } from '../race/index.js';

/** The event's plan, four lane channels (defaults where none is stored). @param {string | null} eventGuid */
export async function eventChannelPlan(eventGuid) {
  if (!eventGuid) return lanePlan([]);
  const rows = await select('SELECT lane_no, channel FROM event_channels WHERE event_id = ? AND deleted_at IS NULL', [eventGuid]);
  const stored = [];
  for (const r of rows) stored[Number(r.laneNo) - 1] = r.channel;
  return lanePlan(stored);
}

/** Stores the event's plan, lane 1 first. @param {string} eventGuid @param {string[]} channels */
export function saveEventChannelPlan(eventGuid, channels) {
  const now = nowMs();
  const statements = [{
    statement: 'UPDATE event_channels SET deleted_at = ?, updated_at = ? WHERE event_id = ? AND deleted_at IS NULL',
    values: [now, now, eventGuid],
  }];
  channels.forEach((c, i) => {
    const channel = cleanChannel(c);
    if (!channel) return;
    const row = saveStatement('event_channels', [['event_id', eventGuid], ['lane_no', i + 1], ['channel', channel]], null, now);
    statements.push({ statement: row.statement, values: row.values });
  });
  return transaction(statements);
}

/** The channels pilots carry, by pilot guid (pilots without one are left out). */
export async function pilotChannels() {
  const rows = await select('SELECT pilot_id, channel FROM pilot_channels WHERE deleted_at IS NULL');
  return new Map(rows.map((r) => [String(r.pilotId), String(r.channel)]));
}

/** Sets (or, with an empty text, removes) the channel a pilot flies. @param {string} pilotGuid @param {string} channel */
export function savePilotChannel(pilotGuid, channel) {
  const now = nowMs();
  const statements = [{
    statement: 'UPDATE pilot_channels SET deleted_at = ?, updated_at = ? WHERE pilot_id = ? AND deleted_at IS NULL',
    values: [now, now, pilotGuid],
  }];
  const clean = cleanChannel(channel);
  if (clean) {
    const row = saveStatement('pilot_channels', [['pilot_id', pilotGuid], ['channel', clean]], null, now);
    statements.push({ statement: row.statement, values: row.values });
  }
  return transaction(statements);
}
