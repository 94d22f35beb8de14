// @ts-check
// The race state pushed to every terminal: built from what the screen shows.
// Each lane also carries its `position` in the heat (null while fewer than
// two lanes have started), and `laneChannels` the video channel of each
// lane: members older receivers do not read.
import { lanePositions } from '../timing/standings.js';

/** @typedef {import('../timing/engine.js').LaneSnapshot} LaneSnapshot */

/**
 * @param {{
 *   serverNow: number,
 *   broadcast: { active: boolean, hostName?: string, raceName?: string } | null,
 *   laneNames: string[],
 *   bindings: ({ pilotName?: string, bibNo?: string | number | null } | null)[],
 *   radio?: ({ channel?: string } | null)[],
 *   context: { text: string, official: boolean },
 *   views: LaneSnapshot[],
 * }} s
 */
export function raceState(s) {
  const laneCount = s.views.length;
  const on = Boolean(s.broadcast && s.broadcast.active);
  const positions = lanePositions(s.views);
  const pick = (fn) => Array.from({ length: laneCount }, (_, i) => {
    const b = s.bindings[i];
    const v = b ? fn(b) : '';
    return v === null || v === undefined ? '' : String(v);
  });
  return {
    laneCount,
    serverNow: s.serverNow,
    hostName: on ? String(s.broadcast?.hostName ?? '') : '',
    raceName: on ? String(s.broadcast?.raceName ?? '') : '',
    laneNames: [...s.laneNames],
    lanePilots: pick((b) => b.pilotName),
    laneBibs: pick((b) => b.bibNo),
    laneChannels: Array.from({ length: laneCount }, (_, i) => (s.bindings[i] ? String(s.radio?.[i]?.channel ?? '') : '')),
    eventText: String(s.context.text ?? '').trim(),
    official: Boolean(s.context.official),
    lanes: s.views.map((v, i) => ({
      index: i + 1,
      status: v.status,
      laps: v.laps,
      currentLapMs: v.currentLapMs,
      totalMs: v.totalMs,
      bestLapMs: v.bestLapMs,
      targetLapCount: v.lapCount,
      mode: v.mode,
      position: positions[i],
    })),
  };
}
