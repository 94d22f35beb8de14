// @ts-check
// Video channels: the 5.8 GHz analogue bands with their frequencies, the
// channel plan of an event (lane → channel), the channel each pilot of a
// heat flies, the clashes between them and the one swap of lanes that
// clears the most clashes. A channel is a short text: a band letter and a
// number for analogue ("R1", "F4"), anything else for digital systems
// ("DJI CH3", "HDZero R5"), compared as typed without case and spacing.

/** Analogue channels closer together than this (MHz) bleed into each other's video. */
export const MIN_SPACING_MHZ = 37;

/** @typedef {{ letter: string, name: string, mhz: number[] }} Band */

/** @type {Band[]} */
export const BANDS = [
  { letter: 'R', name: 'Raceband', mhz: [5658, 5695, 5732, 5769, 5806, 5843, 5880, 5917] },
  { letter: 'F', name: 'Fatshark', mhz: [5740, 5760, 5780, 5800, 5820, 5840, 5860, 5880] },
  { letter: 'A', name: 'Boscam A', mhz: [5865, 5845, 5825, 5805, 5785, 5765, 5745, 5725] },
  { letter: 'B', name: 'Boscam B', mhz: [5733, 5752, 5771, 5790, 5809, 5828, 5847, 5866] },
  { letter: 'E', name: 'Boscam E', mhz: [5705, 5685, 5665, 5645, 5885, 5905, 5925, 5945] },
];

/** Four lanes on Raceband spread as far apart as four channels go. */
export const DEFAULT_PLAN = ['R1', 'R3', 'R6', 'R8'];

/** Longest channel text kept (digital systems name theirs in a few words). */
export const CHANNEL_MAX = 16;

/** A channel as stored: trimmed, inner spaces collapsed, cut to CHANNEL_MAX; '' for none. @param {unknown} text */
export function cleanChannel(text) {
  return String(text ?? '').trim().replace(/\s+/g, ' ').slice(0, CHANNEL_MAX);
}

/**
 * The frequency of an analogue channel in MHz, or null for a digital or
 * unknown one.
 * @param {string} channel
 */
export function channelMhz(channel) {
  const m = /^([A-Za-z])\s*([1-8])$/.exec(cleanChannel(channel));
  if (!m) return null;
  const band = BANDS.find((b) => b.letter === m[1].toUpperCase());
  return band ? band.mhz[Number(m[2]) - 1] : null;
}

/** The channel as shown: "R1 5658" for analogue, the text itself otherwise. @param {string} channel */
export function channelText(channel) {
  const c = cleanChannel(channel);
  const mhz = channelMhz(c);
  return mhz === null ? c : `${c.toUpperCase().replace(/\s+/g, '')} ${mhz}`;
}

/** Every built-in channel as choices for a picker: value "R1", label "R1 5658 (Raceband)". */
export function channelChoices() {
  return BANDS.flatMap((b) => b.mhz.map((mhz, i) => ({ value: `${b.letter}${i + 1}`, label: `${b.letter}${i + 1} ${mhz}（${b.name}）` })));
}

/** The key two channels clash on when equal. @param {string} channel */
function sameKey(channel) {
  return cleanChannel(channel).toUpperCase().replace(/\s+/g, '');
}

/**
 * Why two channels cannot fly together, or null when they can: the same
 * channel, or analogue channels closer than MIN_SPACING_MHZ.
 * @param {string} a @param {string} b
 * @returns {null | { kind: 'same' } | { kind: 'close', gapMhz: number }}
 */
export function channelClash(a, b) {
  if (!cleanChannel(a) || !cleanChannel(b)) return null;
  const fa = channelMhz(a);
  const fb = channelMhz(b);
  if (fa !== null && fb !== null) {
    const gap = Math.abs(fa - fb);
    if (gap === 0) return { kind: 'same' };
    return gap < MIN_SPACING_MHZ ? { kind: 'close', gapMhz: gap } : null;
  }
  return sameKey(a) === sameKey(b) ? { kind: 'same' } : null;
}

/**
 * An event's plan as four lane channels: the stored ones, the default for
 * lanes without one.
 * @param {(string | null | undefined)[]} stored lane 1 first
 */
export function lanePlan(stored) {
  return DEFAULT_PLAN.map((d, i) => cleanChannel(stored?.[i]) || d);
}

/**
 * @typedef {{ pilotId: string, pilotName?: string, channel?: string | null } | null} LanePilot
 *   a heat lane: the pilot and their preferred channel (none = flies the lane's)
 */

/**
 * The channel each lane of a heat flies: the pilot's own when they carry
 * one, else the lane's channel of the plan; '' for an empty lane.
 * @param {LanePilot[]} lanes @param {string[]} plan
 */
export function heatChannels(lanes, plan) {
  return lanes.map((p, i) => (p ? cleanChannel(p.channel) || plan[i] || '' : ''));
}

/**
 * The clashing pairs of lanes in a heat, lane numbers from 1.
 * @param {LanePilot[]} lanes @param {string[]} plan
 */
export function heatClashes(lanes, plan) {
  const channels = heatChannels(lanes, plan);
  const out = [];
  for (let i = 0; i < channels.length; i += 1) {
    for (let j = i + 1; j < channels.length; j += 1) {
      if (!lanes[i] || !lanes[j]) continue;
      const clash = channelClash(channels[i], channels[j]);
      if (clash) out.push({ laneA: i + 1, laneB: j + 1, channelA: channels[i], channelB: channels[j], ...clash });
    }
  }
  return out;
}

/**
 * One clash as the operator reads it:
 * "2道 张三（R1 5658）与 3道 李四（F1 5740）频道相同" / "…频率只差 12 MHz".
 * @param {ReturnType<typeof heatClashes>[number]} c @param {LanePilot[]} lanes
 */
export function clashText(c, lanes) {
  const who = (lane, channel) => `${lane}道 ${lanes[lane - 1]?.pilotName ?? ''}（${channelText(channel)}）`;
  const why = c.kind === 'same' ? '频道相同' : `频率只差 ${c.gapMhz} MHz`;
  return `${who(c.laneA, c.channelA)}与 ${who(c.laneB, c.channelB)}${why}`;
}

/**
 * The swap of two lane places (in one heat or between two heats of a
 * round; an empty lane counts as a place) that leaves the fewest clashes in
 * the heats it touches, or null when no swap lowers their number. Heats are
 * arrays of lanes; the answer names heats by index and lanes from 1.
 * @param {LanePilot[][]} heats @param {string[]} plan
 * @returns {null | { heatA: number, laneA: number, heatB: number, laneB: number, before: number, after: number }}
 */
export function proposeSwap(heats, plan) {
  const count = (lanes) => heatClashes(lanes, plan).length;
  const counts = heats.map(count);
  /** @type {ReturnType<typeof proposeSwap>} */
  let best = null;
  for (let ha = 0; ha < heats.length; ha += 1) {
    if (counts[ha] === 0) continue;
    // Only pilots in a clash are worth moving.
    const involved = new Set(heatClashes(heats[ha], plan).flatMap((c) => [c.laneA, c.laneB]));
    for (const la of involved) {
      for (let hb = 0; hb < heats.length; hb += 1) {
        for (let lb = 1; lb <= heats[hb].length; lb += 1) {
          if (hb === ha && lb === la) continue;
          if (hb < ha && counts[hb] > 0) continue; // seen from the other side already
          const a = heats[ha].slice();
          const b = hb === ha ? a : heats[hb].slice();
          const moving = a[la - 1];
          a[la - 1] = b[lb - 1];
          b[lb - 1] = moving;
          const before = hb === ha ? counts[ha] : counts[ha] + counts[hb];
          const after = hb === ha ? count(a) : count(a) + count(b);
          if (after < before && (!best || before - after > best.before - best.after)) {
            best = { heatA: ha, laneA: la, heatB: hb, laneB: lb, before, after };
          }
        }
      }
    }
  }
  return best;
}

/** The heats after a proposed swap (new arrays; the given ones stay). @param {LanePilot[][]} heats @param {NonNullable<ReturnType<typeof proposeSwap>>} swap */
export function applySwap(heats, swap) {
  const out = heats.map((h) => h.slice());
  const moving = out[swap.heatA][swap.laneA - 1];
  out[swap.heatA][swap.laneA - 1] = out[swap.heatB][swap.laneB - 1];
  out[swap.heatB][swap.laneB - 1] = moving;
  return out;
}
