// @ts-check
// Video channels in the heat draw: the channel each drawn pilot flies, the
// clashes of a heat, and the swap offered to clear them.
import { el } from '../../../core/dom.js';
import * as api from '../api.js';

/** @typedef {import('../api.js').PlannedHeat} PlannedHeat */

/**
 * The heats as lane places (index = lane - 1; null = empty lane) with each
 * pilot's own channel.
 * @param {PlannedHeat[]} heats @param {number} lanes @param {Map<string, string>} channels
 */
export function placesOf(heats, lanes, channels) {
  return heats.map((h) => {
    const places = Array.from({ length: lanes }, () => null);
    for (const l of h.lanes) {
      places[l.laneNo - 1] = { ...l.entry, pilotId: l.entry.pilotId, pilotName: l.entry.pilotName, channel: channels.get(l.entry.pilotId) ?? null };
    }
    return places;
  });
}

/** The planned heats rebuilt from lane places (empty lanes left out). @param {PlannedHeat[]} heats @param {any[][]} places */
export function heatsOf(heats, places) {
  return heats.map((h, i) => ({
    ...h,
    lanes: places[i].flatMap((p, lane) => (p ? [{ laneNo: lane + 1, entry: h.lanes.find((l) => l.entry.pilotId === p.pilotId)?.entry ?? p }] : [])),
  }));
}

/**
 * The channel line under a drawn lane, and the warnings with the swap for
 * the whole draw.
 * @param {{ heats: PlannedHeat[], lanes: number, plan: string[], channels: Map<string, string>, onSwap: (heats: PlannedHeat[]) => void }} args
 */
export function drawChannels({ heats, lanes, plan, channels, onSwap }) {
  const places = placesOf(heats, lanes, channels);
  const perHeat = places.map((p) => ({ clashes: api.heatClashes(p, plan) }));
  const texts = places.map((p) => p.map((_, i) => (p[i] ? api.channelText(p[i].channel || plan[i] || '') : '')));
  const warnings = perHeat.flatMap((h, i) => h.clashes.map((c) => `第 ${heats[i].heatNo} 组：${api.clashText(c, places[i])}`));
  const swap = warnings.length > 0 ? api.proposeSwap(places, plan) : null;
  let box = null;
  if (warnings.length > 0) {
    const name = (hi, lane) => places[hi][lane - 1]?.pilotName ?? '空赛道';
    box = el('div', { class: 'dd-draw-clash', id: 'drawClashes', role: 'alert' },
      el('b', null, `图传频道冲突 ${warnings.length} 处（同频或相差不足 37 MHz）`),
      el('ul', null, warnings.map((w) => el('li', null, w))),
      swap
        ? el('button', {
          type: 'button', class: 'btn small', id: 'drawSwap',
          onclick: () => onSwap(heatsOf(heats, api.applySwap(places, swap))),
        }, `交换：第 ${heats[swap.heatA].heatNo} 组 ${swap.laneA} 道 ${name(swap.heatA, swap.laneA)} ⇄ 第 ${heats[swap.heatB].heatNo} 组 ${swap.laneB} 道 ${name(swap.heatB, swap.laneB)}（冲突 ${swap.before} → ${swap.after}）`)
        : el('span', { class: 'dd-hint' }, '调换赛道无法消除冲突：请改选手的频道或频道表'));
  }
  return { texts, box };
}
