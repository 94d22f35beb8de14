// @ts-check
// On deck: the heat the desk flies after the current one, with its drawn
// pilots, for the line under the context line and the live page's "下一组".
import { databaseHandle } from '../data/db.js';
import { getHeat, listHeats } from '../data/records.js';
import { flowState } from './flow-state.js';
import { getRaceContext, isOfficialMode } from './context.js';
import { heatLaneBindings, roundDrawn } from './lineups.js';
import { heatLabel } from '../data/labels.js';

/**
 * @typedef {{ laneNo: number, pilotName: string, bibNo: string | null }} DeckLane
 * @typedef {{ heat: { roundNo: number, heatNo: number } | null, lanes: DeckLane[], drawn: boolean, roundEnd: number | null }} OnDeck
 * `heat` the heat on deck with its drawn `lanes` (`drawn` false: nobody was
 * drawn into it); without one, `roundEnd` names a drawn round that ends with
 * the current heat (or has ended).
 */

/**
 * The heat after the current one: the first unfinished heat after it in
 * round and heat order, else the first unfinished one before it. Without a
 * current heat, the first unfinished heat (the next start flies it). Pure.
 * @template {{ guid: string, status: string }} H
 * @param {H[]} heats in order @param {string | null} currentGuid
 * @returns {H | null}
 */
export function heatOnDeck(heats, currentGuid) {
  const at = currentGuid ? heats.findIndex((h) => h.guid === currentGuid) : -1;
  const open = (h) => h.status !== 'finished' && h.guid !== currentGuid;
  return heats.slice(at + 1).find(open) ?? heats.slice(0, Math.max(0, at)).find(open) ?? null;
}

/**
 * What the desk shows under its context line; empty when there is nothing
 * to say. Pure.
 * @param {OnDeck | null} deck
 */
export function onDeckText(deck) {
  if (!deck) return '';
  if (deck.heat) {
    if (!deck.drawn) return `下一组 · ${heatLabel(deck.heat)}：未分组，换组后点击赛道标题绑定选手`;
    const lanes = deck.lanes.map((l) => `${l.laneNo}道 ${l.bibNo ? `#${l.bibNo} ` : ''}${l.pilotName}`);
    return `下一组 · ${heatLabel(deck.heat)}：${lanes.join(' · ')}`;
  }
  if (deck.roundEnd !== null) return `下一组：第 ${deck.roundEnd} 轮到此结束 · 之后在「轮 / 组」页生成第 ${deck.roundEnd + 1} 轮分组（按 N 换组时自动打开）`;
  return '';
}

/**
 * The current category's heat on deck, or null (practice mode, no database,
 * nothing to show).
 * @returns {Promise<OnDeck | null>}
 */
export async function currentOnDeck() {
  const ctx = getRaceContext();
  if (!isOfficialMode() || !ctx.categoryGuid || !databaseHandle()) return null;
  const heats = await listHeats(ctx.categoryGuid);
  const current = flowState.currentHeat ?? (ctx.heatGuid ? await getHeat(ctx.heatGuid) : null);
  const next = heatOnDeck(heats, current ? current.guid : null);
  if (next) {
    const bindings = await heatLaneBindings(next.guid);
    /** @type {DeckLane[]} */
    const lanes = [];
    (bindings ?? []).forEach((b, i) => { if (b) lanes.push({ laneNo: i + 1, pilotName: b.pilotName, bibNo: b.bibNo ?? null }); });
    return { heat: { roundNo: next.roundNo, heatNo: next.heatNo }, lanes, drawn: lanes.length > 0, roundEnd: null };
  }
  const last = current ?? heats[heats.length - 1];
  if (last && await roundDrawn(ctx.categoryGuid, last.roundNo)) return { heat: null, lanes: [], drawn: false, roundEnd: last.roundNo };
  return null;
}
