// @ts-check
// What each data page offers to print: the heat sheet of a round (heats
// page), the results of the shown heat and the category ranking (results
// page). Reads through the data dialog's api and the race rules.
import * as api from '../data/dialog/api.js';
import { listRunLaps } from '../data/runs.js';
import { eventBibs } from '../data/lap-csv.js';
import { heatSheetDoc, heatResultsDoc, rankingDoc } from './documents.js';
import { printHeader } from './print.js';
import { openPrintDialog } from './print-dialog.js';
import { stageDoc } from './stage-doc.js';

/** The button that opens the print window. @param {() => void} onClick */
export function printButton(onClick) {
  return { label: '打印 / 导出 PDF', id: 'printOpen', onClick };
}

/**
 * Heat sheet of a round; the round of the current heat is proposed, else the
 * last round.
 * @param {{ event: any, category: any, heats: any[], currentHeat: any }} ctx
 */
export function offerHeatSheet({ event, category, heats, currentHeat }) {
  const rounds = [...new Set(heats.map((h) => h.roundNo))].sort((a, b) => a - b);
  const proposed = currentHeat?.roundNo ?? rounds[rounds.length - 1] ?? 1;
  openPrintDialog({
    title: '打印分组表',
    choices: rounds.length > 0
      ? { label: '轮次', value: String(proposed), options: rounds.map((r) => ({ value: String(r), label: `第 ${r} 轮` })) }
      : undefined,
    source: (choice) => {
      const roundNo = Number(choice) || proposed;
      return {
        fileBase: `分组表-${category.name}-第${roundNo}轮`,
        build: async () => {
          const [lineups, plan, channels] = await Promise.all([
            api.listCategoryLineups(category.guid), api.eventChannelPlan(category.eventId), api.pilotChannels(),
          ]);
          return heatSheetDoc({ header: printHeader(event), category, roundNo, heats, lineups, plan, channels });
        },
      };
    },
  });
}

/** Results of one heat with lap times. @param {{ event: any, category: any, heat: any }} ctx */
export function offerHeatResults({ event, category, heat }) {
  openPrintDialog({
    title: '打印本组成绩',
    source: () => ({
      fileBase: `本组成绩-${category.name}-${heat.roundNo}轮${heat.heatNo}组`,
      build: async () => {
        const runs = await api.listHeatRuns(heat.guid);
        const laps = new Map(await Promise.all(runs.map(async (r) => /** @type {[string, any[]]} */ ([r.guid, await listRunLaps(r.guid)]))));
        return heatResultsDoc({ header: printHeader(event), category, heat, runs, laps });
      },
    }),
  });
}

/** Ranking of the category by its win condition. @param {{ event: any, category: any }} ctx */
export function offerRanking({ event, category }) {
  openPrintDialog({
    title: '打印赛项排名',
    source: () => ({
      fileBase: `赛项排名-${category.name}`,
      build: async () => {
        const [ranking, rule, bibs] = await Promise.all([
          api.listCategoryRanking(category.guid), api.categoryRule(category.guid), eventBibs(category.eventId),
        ]);
        return rankingDoc({ header: printHeader(event), category, ranking, rule, bibs });
      },
    }),
  });
}

/** The mains or bracket of the category with its standings. @param {{ event: any, category: any }} ctx */
export function offerStage({ event, category }) {
  openPrintDialog({
    title: '打印决赛 / 淘汰赛',
    source: () => ({
      fileBase: `决赛-${category.name}`,
      build: async () => {
        const stage = await api.stageStanding(category.guid);
        if (!stage) throw new Error('本赛项还没有生成决赛/淘汰赛');
        const kindLabel = api.STAGE_KINDS.find((k) => k.kind === stage.stage.kind)?.label ?? '决赛';
        return stageDoc({ header: printHeader(event), category, kindLabel, stage });
      },
    }),
  });
}
