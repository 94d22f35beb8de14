// @ts-check
// The printed documents as paper sections: the heat sheet of a round, the
// results of a heat with its lap times and the ranking of a category. Pure:
// the rows come in, a paper document goes out (see paper.js).
import { heatLabel, statusLabel } from '../data/labels.js';
import { resultTime } from '../data/csv.js';

/** Result time, or "—" when absent. @param {unknown} ms */
const shown = (ms) => (typeof ms === 'number' && Number.isFinite(ms) ? resultTime(ms) : '—');
/** @param {Record<string, any>} r */
const teamOf = (r) => r.teamName || '个人';

/**
 * The video channel of a drawn lane, or '' when the data has none. The one
 * place that knows where a lane's channel comes from.
 * @param {Record<string, any>} lane
 * @returns {string}
 */
export function laneChannel(lane) {
  const c = lane.channel ?? lane.videoChannel ?? null;
  return c == null ? '' : String(c);
}

/**
 * How the category ranks, as printed under the ranking's title.
 * @param {Record<string, any>} category
 */
export function winConditionText(category) {
  return category.winConditionText || '每人取完赛最佳成绩';
}

/**
 * @typedef {{ eventName: string, printedAt: string }} PrintHeader
 * @typedef {import('./paper.js').PaperDoc} PaperDoc
 */

/**
 * Heat sheet of one round: every heat with its drawn lanes.
 * @param {{ header: PrintHeader, category: Record<string, any>, roundNo: number, heats: Record<string, any>[], lineups: Record<string, any>[] }} args
 *   heats of the category (any round), lineups from the category's drawn lanes
 * @returns {PaperDoc}
 */
export function heatSheetDoc({ header, category, roundNo, heats, lineups }) {
  const inRound = heats.filter((h) => h.roundNo === roundNo).sort((a, b) => a.heatNo - b.heatNo);
  const withChannel = lineups.some((l) => inRound.some((h) => h.guid === l.heatId) && laneChannel(l) !== '');
  const columns = [
    { key: 'lane', label: '赛道', width: 18 },
    ...(withChannel ? [{ key: 'channel', label: '频道', width: 24 }] : []),
    { key: 'bib', label: '号码', width: 22 },
    { key: 'pilot', label: '选手' },
    { key: 'team', label: '队伍' },
  ];
  const pilots = lineups.filter((l) => inRound.some((h) => h.guid === l.heatId)).length;
  return {
    ...header,
    title: `分组表 · 第 ${roundNo} 轮`,
    subtitle: `${category.name} · ${inRound.length} 组 · ${pilots} 名选手`,
    sections: inRound.map((h) => ({
      heading: `${heatLabel(h)}${h.remark ? ` · ${h.remark}` : ''}`,
      columns,
      empty: '本组还没有排定赛道',
      rows: lineups.filter((l) => l.heatId === h.guid).sort((a, b) => a.laneNo - b.laneNo).map((l) => ({
        cells: { lane: String(l.laneNo), channel: laneChannel(l), bib: l.bibNo ? String(l.bibNo) : '—', pilot: l.pilotName ?? '', team: teamOf(l) },
      })),
    })),
  };
}

/**
 * Results of one heat with every run's lap times.
 * @param {{ header: PrintHeader, category: Record<string, any>, heat: Record<string, any>, runs: Record<string, any>[], laps: Map<string, Record<string, any>[]> }} args
 * @returns {PaperDoc}
 */
export function heatResultsDoc({ header, category, heat, runs, laps }) {
  return {
    ...header,
    title: `本组成绩 · ${heatLabel(heat)}`,
    subtitle: `${category.name} · ${statusLabel('heats', heat.status)} · ${runs.length} 条成绩`,
    sections: [{
      heading: '',
      columns: [
        { key: 'lane', label: '赛道', width: 14 },
        { key: 'pilot', label: '选手' },
        { key: 'team', label: '队伍' },
        { key: 'attempt', label: '尝试', width: 14 },
        { key: 'status', label: '状态', width: 22 },
        { key: 'total', label: '总用时', width: 26 },
        { key: 'best', label: '最快圈', width: 26 },
        { key: 'laps', label: '圈数', width: 16 },
      ],
      empty: '本组还没有成绩',
      rows: runs.map((r) => ({
        cells: {
          lane: String(r.laneNo), pilot: r.pilotName ?? '', team: teamOf(r), attempt: String(r.attemptNo),
          status: statusLabel('race_runs', r.status), total: shown(r.totalMs), best: shown(r.bestLapMs),
          laps: `${r.lapCount}/${r.targetLapCount}`,
        },
        laps: (laps.get(r.guid) ?? []).map((l) => `L${l.lapNo} ${resultTime(l.lapMs)}`),
      })),
    }],
  };
}

/**
 * Ranking of a category with how it ranks.
 * @param {{ header: PrintHeader, category: Record<string, any>, ranking: Record<string, any>[] }} args
 * @returns {PaperDoc}
 */
export function rankingDoc({ header, category, ranking }) {
  return {
    ...header,
    title: `赛项排名 · ${category.name}`,
    subtitle: winConditionText(category),
    sections: [{
      heading: '',
      columns: [
        { key: 'rank', label: '名次', width: 13, strong: true },
        { key: 'pilot', label: '选手' },
        { key: 'team', label: '队伍' },
        { key: 'total', label: '总用时', width: 22 },
        { key: 'best', label: '最快圈', width: 22 },
        { key: 'heat', label: '轮 / 组', width: 25 },
        { key: 'lane', label: '赛道', width: 13 },
        { key: 'attempt', label: '尝试', width: 13 },
      ],
      empty: '还没有完赛成绩',
      rows: ranking.map((r) => ({
        cells: {
          rank: String(r.rank), pilot: r.pilotName ?? '', team: teamOf(r), total: resultTime(r.totalMs),
          best: shown(r.bestLapMs), heat: heatLabel(r), lane: String(r.laneNo), attempt: String(r.attemptNo),
        },
      })),
    }],
  };
}
