// @ts-check
// The mains or bracket of a category on paper: one table per slot in flying
// order (who flies, on which lane, and once settled places, results and
// where each goes on), then the standings. Pure, from the stage as loaded.
import { heatLabel } from '../data/labels.js';
import { resultText } from '../data/dialog/pages/bracket-view.js';

const STATE_TEXT = { waiting: '待定', ready: '待出赛', done: '已完赛', bye: '轮空晋级' };

/**
 * @param {{ header: import('./documents.js').PrintHeader, category: Record<string, any>, kindLabel: string,
 *   stage: { slots: any[], seeds: any[], states: Map<string, any>, links: Map<string, any>, standings: { rows: any[], complete: boolean } } }} args
 * @returns {import('./paper.js').PaperDoc}
 */
export function stageDoc({ header, category, kindLabel, stage }) {
  const labels = new Map(stage.slots.map((s) => [s.key, s.label]));
  /** @type {Map<string, string>} "slot#place" → the slot it goes on to */
  const to = new Map();
  for (const s of stage.slots) for (const src of s.inputs) if ('slot' in src) to.set(`${src.slot}#${src.place}`, s.label);
  const seedOf = new Map(stage.seeds.map((p, i) => [p.pilotId, i + 1]));
  const columns = [
    { key: 'at', label: '名次 / 赛道', width: 24 },
    { key: 'pilot', label: '选手' },
    { key: 'result', label: '成绩 / 排位', width: 40 },
    { key: 'next', label: '去向', width: 40 },
  ];
  const slotSections = stage.slots.map((slot) => {
    const st = stage.states.get(slot.key) ?? { state: 'waiting', pilots: [] };
    const link = stage.links.get(slot.key);
    const settled = st.state === 'done' || st.state === 'bye';
    const rows = settled
      ? st.order.map((/** @type {any} */ p, /** @type {number} */ i) => ({
        cells: {
          at: String(i + 1), pilot: p.pilot.pilotName, result: p.bye ? '轮空' : resultText(p.result),
          next: p.absent ? '' : (to.has(`${slot.key}#${i + 1}`) ? `→ ${to.get(`${slot.key}#${i + 1}`)}` : ''),
        },
      }))
      : st.pilots.map((/** @type {any} */ p, /** @type {number} */ i) => {
        const src = slot.inputs[i];
        const open = !src || 'seed' in src || st.state !== 'waiting' ? '（空位）' : `${labels.get(src.slot) ?? src.slot} 第 ${src.place} 名`;
        return {
          cells: {
            at: st.state === 'ready' ? `${i + 1}道` : '', pilot: p ? p.pilotName : open,
            result: p ? `排位 ${seedOf.get(p.pilotId) ?? '—'}` : '', next: '',
          },
        };
      });
    return {
      heading: `${slot.label} · ${link ? heatLabel(link) : '不需出赛'} · ${STATE_TEXT[/** @type {keyof typeof STATE_TEXT} */ (st.state)] ?? ''}`,
      columns, rows, empty: '（空位）',
    };
  });
  const standings = {
    heading: stage.standings.complete ? '最终排名' : '排名（全部完赛后确定名次）',
    columns: [
      { key: 'rank', label: '名次', width: 16, strong: true },
      { key: 'pilot', label: '选手' },
      { key: 'out', label: '止步', width: 40 },
      { key: 'place', label: '组内名次', width: 22 },
      { key: 'seed', label: '排位', width: 16 },
    ],
    rows: stage.standings.rows.map((r) => ({
      cells: {
        rank: r.rank === null ? '—' : String(r.rank), pilot: r.pilot.pilotName,
        out: r.out ? (r.slot ? r.slot.label : '未进入') : '进行中',
        place: r.place === null ? '' : (r.absent ? '缺赛' : String(r.place)), seed: String(r.seed + 1),
      },
    })),
  };
  return {
    ...header,
    title: `${kindLabel} · ${category.name}`,
    subtitle: `${stage.seeds.length} 名选手`,
    sections: [...slotSections, standings],
  };
}
