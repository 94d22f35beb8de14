// @ts-check
// The printed documents as paper sections: the heat sheet of a round, the
// results of a heat with its lap times and the ranking of a category. Pure:
// the rows come in, a paper document goes out (see paper.js).
import { heatLabel, statusLabel } from '../data/labels.js';
import { resultTime } from '../data/csv.js';
import { heatChannels, channelText, ruleLabel, scoreText } from '../race/index.js';

/** Result time, or "—" when absent. @param {unknown} ms */
const shown = (ms) => (typeof ms === 'number' && Number.isFinite(ms) ? resultTime(ms) : '—');
/** @param {Record<string, any>} r */
const teamOf = (r) => r.teamName || '个人';

/**
 * The channel text of every drawn lane of the given heats, by "heat#lane":
 * the channel rule of the race (a pilot's own channel, else the lane's of
 * the event's plan), as the lanes show it ("R1 5658").
 * @param {Record<string, any>[]} lineups @param {string[]} plan @param {Map<string, string>} channels pilot guid → own channel
 */
export function lineupChannels(lineups, plan, channels) {
  /** @type {Map<string, ({ pilotId: string, channel: string | null } | null)[]>} */
  const heats = new Map();
  for (const l of lineups) {
    const lanes = heats.get(l.heatId) ?? [];
    lanes[l.laneNo - 1] = { pilotId: l.pilotId, channel: channels.get(String(l.pilotId)) ?? null };
    heats.set(l.heatId, lanes);
  }
  const out = new Map();
  for (const [heatId, lanes] of heats) {
    const places = Array.from({ length: lanes.length }, (_, i) => lanes[i] ?? null);
    heatChannels(places, plan).forEach((c, i) => { if (places[i]) out.set(`${heatId}#${i + 1}`, c ? channelText(c) : ''); });
  }
  return out;
}

/**
 * @typedef {{ eventName: string, printedAt: string }} PrintHeader
 * @typedef {import('./paper.js').PaperDoc} PaperDoc
 */

/**
 * Heat sheet of one round: every heat with its drawn lanes.
 * @param {{ header: PrintHeader, category: Record<string, any>, roundNo: number, heats: Record<string, any>[], lineups: Record<string, any>[],
 *   plan?: string[], channels?: Map<string, string> }} args
 *   heats of the category (any round), lineups from the category's drawn lanes, the event's channel plan and the
 *   pilots' own channels (no plan: no channel column)
 * @returns {PaperDoc}
 */
export function heatSheetDoc({ header, category, roundNo, heats, lineups, plan = [], channels = new Map() }) {
  const inRound = heats.filter((h) => h.roundNo === roundNo).sort((a, b) => a.heatNo - b.heatNo);
  const drawn = lineups.filter((l) => inRound.some((h) => h.guid === l.heatId));
  const channelOf = lineupChannels(drawn, plan, channels);
  const withChannel = [...channelOf.values()].some((c) => c !== '');
  const columns = [
    { key: 'lane', label: '赛道', width: 16 },
    ...(withChannel ? [{ key: 'channel', label: '图传频道', width: 40, strong: true }] : []),
    { key: 'bib', label: '号码', width: 22 },
    { key: 'pilot', label: '选手', fit: true },
    { key: 'team', label: '队伍', fit: true },
  ];
  const pilots = drawn.length;
  return {
    ...header,
    title: `分组表 · ${category.name} · 第 ${roundNo} 轮`,
    subtitle: `${inRound.length} 组 · ${pilots} 名选手`,
    sections: inRound.map((h) => ({
      heading: `${heatLabel(h)}${h.remark ? ` · ${h.remark}` : ''}`,
      columns,
      empty: '本组还没有排定赛道',
      rows: lineups.filter((l) => l.heatId === h.guid).sort((a, b) => a.laneNo - b.laneNo).map((l) => ({
        cells: { lane: String(l.laneNo), channel: channelOf.get(`${l.heatId}#${l.laneNo}`) ?? '', bib: l.bibNo ? String(l.bibNo) : '—', pilot: l.pilotName ?? '', team: teamOf(l) },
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
    title: `本组成绩 · ${category.name} · ${heatLabel(heat)}`,
    subtitle: `${statusLabel('heats', heat.status)} · ${runs.length} 条成绩`,
    sections: [{
      heading: '',
      columns: [
        { key: 'lane', label: '赛道', width: 14 },
        { key: 'pilot', label: '选手', fit: true },
        { key: 'team', label: '队伍', fit: true },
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
 * How the category ranks, as printed under the ranking's title: the win
 * condition by its name, and for points the table and the rounds counted.
 * @param {Parameters<typeof ruleLabel>[0]} rule
 */
export function winConditionText(rule) {
  const named = `按「${ruleLabel(rule)}」排名`;
  if (rule.condition === 'total') return `${named} · 每人取完赛最佳成绩`;
  if (rule.condition === 'points') {
    const rounds = rule.rounds === null ? '计全部轮次' : `计第 ${rule.rounds.join('、')} 轮`;
    return `${named} · 每组名次得分 ${rule.points.join('/')} · ${rounds}`;
  }
  return named;
}

/** Width in mm of the deciding value: "18 分", "0:19.050", "0:41.000（2 圈）". */
const SCORE_WIDTH = /** @type {Record<string, number>} */ ({ points: 18, best_lap: 22, consecutive: 38 });

/**
 * Ranking of a category by its win condition: the value that decided each
 * place in bold (under the condition's name beyond the fastest total), the
 * bib the pilot flies under in the event.
 * @param {{ header: PrintHeader, category: Record<string, any>, ranking: Record<string, any>[],
 *   rule: Parameters<typeof ruleLabel>[0], bibs?: Map<string, string | null> }} args
 * @returns {PaperDoc}
 */
export function rankingDoc({ header, category, ranking, rule, bibs = new Map() }) {
  const byTotal = rule.condition === 'total';
  // Attempts only matter where a heat was flown again.
  const retried = ranking.some((r) => Number(r.attemptNo) > 1);
  return {
    ...header,
    title: `赛项排名 · ${category.name}`,
    subtitle: winConditionText(rule),
    sections: [{
      heading: '',
      columns: [
        { key: 'rank', label: '名次', width: 12, strong: true },
        { key: 'bib', label: '号码', width: 16 },
        { key: 'pilot', label: '选手', fit: true },
        { key: 'team', label: '队伍', fit: true },
        ...(byTotal ? [] : [{ key: 'score', label: ruleLabel(rule), width: SCORE_WIDTH[rule.condition] ?? 32, strong: true }]),
        { key: 'total', label: '总用时', width: 21, strong: byTotal },
        // Under the best lap the deciding value is the best lap: not twice.
        ...(rule.condition === 'best_lap' ? [] : [{ key: 'best', label: '最快圈', width: 21 }]),
        { key: 'heat', label: '轮 / 组', width: 24 },
        { key: 'lane', label: '赛道', width: 11 },
        ...(retried ? [{ key: 'attempt', label: '尝试', width: 11 }] : []),
      ],
      empty: byTotal ? '还没有完赛成绩' : '还没有可排名的成绩',
      rows: ranking.map((r) => ({
        cells: {
          rank: String(r.rank), bib: bibs.get(String(r.pilotId)) || '—', pilot: r.pilotName ?? '', team: teamOf(r),
          score: byTotal ? '' : scoreText(rule, r), total: shown(r.totalMs), best: shown(r.bestLapMs), heat: heatLabel(r),
          lane: String(r.laneNo), attempt: String(r.attemptNo),
        },
      })),
    }],
  };
}
