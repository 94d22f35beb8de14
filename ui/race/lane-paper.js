// @ts-check
// What the lanes show of race-day paperwork: the video channel each bound
// lane flies and whether its pilot is missing (absent, or not checked in
// once check-in has begun). Read again with every context refresh; the
// screen and the race state pushed to terminals read the last answer.
import { warn, errorText } from '../core/host.js';
import { select, databaseHandle } from '../data/db.js';
import { noLanes } from '../core/lanes.js';
import { coalesced } from '../core/latest.js';
import { getRaceContext, isOfficialMode } from './context.js';
import { getLaneBindings } from './flow-settings.js';
import { DEFAULT_PLAN, lanePlan, cleanChannel, channelText } from './channels.js';
import { checkinState, checksIn, CHECKIN_LABELS } from './checkin.js';

const state = {
  plan: [...DEFAULT_PLAN],
  /** @type {Map<string, string>} pilot guid → own channel */
  channels: new Map(),
  /** @type {Map<string, 'present' | 'absent' | 'pending'>} pilot guid → check-in */
  presence: new Map(),
  begun: false,
};

/** Reads the current event's plan, channels and check-ins; true when anything the lanes show changed. */
export const refreshLanePaper = coalesced(async () => {
  const before = JSON.stringify(laneRadio());
  const ctx = getRaceContext();
  try {
    if (!isOfficialMode() || !ctx.eventGuid || !databaseHandle()) {
      state.plan = [...DEFAULT_PLAN];
      state.channels = new Map();
      state.presence = new Map();
      state.begun = false;
    } else {
      const [plan, channels, entries] = await Promise.all([
        select('SELECT lane_no, channel FROM event_channels WHERE event_id = ? AND deleted_at IS NULL', [ctx.eventGuid]),
        select('SELECT pilot_id, channel FROM pilot_channels WHERE deleted_at IS NULL'),
        select(`SELECT x.pilot_id, x.status, c.state AS checkin FROM event_entries x
          LEFT JOIN entry_checkins c ON c.event_entry_id = x.guid AND c.deleted_at IS NULL
          WHERE x.event_id = ? AND x.deleted_at IS NULL`, [ctx.eventGuid]),
      ]);
      const stored = [];
      for (const r of plan) stored[Number(r.laneNo) - 1] = r.channel;
      state.plan = lanePlan(stored);
      state.channels = new Map(channels.map((r) => [String(r.pilotId), String(r.channel)]));
      const taking = entries.filter(checksIn);
      state.presence = new Map(taking.map((r) => [String(r.pilotId), checkinState(r)]));
      state.begun = taking.some((r) => checkinState(r) === 'present');
    }
  } catch (err) {
    warn('数据', '读取频道与签到失败:', errorText(err));
  }
  return JSON.stringify(laneRadio()) !== before;
});

/**
 * Each lane's channel (as shown, '' for a lane without a pilot) and what is
 * missing of its pilot ('' when nothing is).
 * @returns {{ channel: string, missing: string }[]}
 */
export function laneRadio() {
  const bindings = isOfficialMode() ? getLaneBindings() : noLanes();
  return bindings.map((b, i) => {
    if (!b) return { channel: '', missing: '' };
    const channel = channelText(cleanChannel(state.channels.get(b.pilotGuid)) || state.plan[i] || '');
    const here = state.presence.get(b.pilotGuid);
    const missing = here === 'absent' ? CHECKIN_LABELS.absent : here === 'pending' && state.begun ? CHECKIN_LABELS.pending : '';
    return { channel, missing };
  });
}
