// @ts-check
// The final standings of a category's mains or bracket as CSV rows: A main
// (or the final) first, each pilot with the slot and heat where they went
// out, their place there and the result that placed them. Pure, from the
// stage as loaded.
import { heatLabel } from './labels.js';
import { resultText, standingCells } from './dialog/pages/bracket-view.js';

export const STAGE_NONE_TEXT = '本赛项还没有决赛/淘汰赛';
export const STAGE_UNSETTLED_TEXT = '决赛还有未完赛的组：全部完赛后才能导出最终排名';

const HEADER = ['名次', '选手', '号码', '队伍', '止步', '轮组', '组内名次', '成绩', '排位'];

/** Why the final standings cannot be exported yet, or null when they can. @param {{ standings: { complete: boolean } } | null} stage */
export function stageExportRefusal(stage) {
  if (!stage) return STAGE_NONE_TEXT;
  return stage.standings.complete ? null : STAGE_UNSETTLED_TEXT;
}

/**
 * @param {{ slots: any[], states: Map<string, any>, links: Map<string, any>, standings: { rows: any[], complete: boolean } }} stage
 * @returns {unknown[][]} header first
 */
export function stageCsvRows(stage) {
  return [HEADER, ...stage.standings.rows.map((r) => {
    const c = standingCells(r);
    const link = r.slot ? stage.links.get(r.slot.key) : null;
    const place = r.slot ? stage.states.get(r.slot.key)?.order[r.place - 1] : null;
    return [
      r.rank, c.pilot, r.pilot.bibNo ?? '', r.pilot.teamName ?? '', c.out, link ? heatLabel(link) : '',
      c.place, place ? (place.bye ? '轮空' : resultText(place.result)) : '', c.seed,
    ];
  })];
}

/** @param {string} categoryName @param {string} stamp */
export function stageFileName(categoryName, stamp) {
  return `最终排名-${categoryName}-${stamp}.csv`;
}
