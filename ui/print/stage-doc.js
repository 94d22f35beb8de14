// @ts-check
// The mains or bracket of a category on paper: one table per slot in flying
// order (who flies, on which lane, and once settled places, results and
// where each goes on), then the standings. Pure, from the stage as loaded.
import { heatLabel } from '../data/labels.js';
import { resultText, routes, sourceText, standingCells, standingsTitle, STATE_TEXT } from '../data/dialog/pages/bracket-view.js';

/** @param {Record<string, any>} p a seed */
const bibOf = (p) => (p.bibNo ? String(p.bibNo) : '');

/**
 * @param {{ header: import('./documents.js').PrintHeader, category: Record<string, any>, kindLabel: string,
 *   stage: { stage: Record<string, any>, slots: any[], seeds: any[], states: Map<string, any>, links: Map<string, any>, standings: { rows: any[], complete: boolean } } }} args
 * @returns {import('./paper.js').PaperDoc}
 */
export function stageDoc({ header, category, kindLabel, stage }) {
  const labels = new Map(stage.slots.map((s) => [s.key, s.label]));
  const to = routes(stage.slots);
  const seedOf = new Map(stage.seeds.map((p, i) => [p.pilotId, i + 1]));
  const columns = [
    { key: 'at', label: '名次 / 赛道', width: 24, strong: true },
    { key: 'bib', label: '号码', width: 18 },
    { key: 'pilot', label: '选手', fit: true },
    { key: 'result', label: '成绩 / 排位', width: 40 },
    { key: 'next', label: '去向', width: 50 },
  ];
  const slotSections = stage.slots.map((slot) => {
    const st = stage.states.get(slot.key) ?? { state: 'waiting', pilots: [] };
    const link = stage.links.get(slot.key);
    const settled = st.state === 'done' || st.state === 'bye';
    const rows = settled
      ? st.order.map((/** @type {any} */ p, /** @type {number} */ i) => ({
        cells: {
          at: String(i + 1), bib: bibOf(p.pilot), pilot: p.pilot.pilotName, result: p.bye ? '轮空' : resultText(p.result),
          next: p.absent ? '' : (to.has(`${slot.key}#${i + 1}`) ? `→ ${to.get(`${slot.key}#${i + 1}`)}` : ''),
        },
      }))
      : st.pilots.map((/** @type {any} */ p, /** @type {number} */ i) => {
        const open = sourceText(slot.inputs[i], labels, st.state);
        return {
          cells: {
            at: st.state === 'ready' ? `${i + 1}道` : '', bib: p ? bibOf(p) : '', pilot: p ? p.pilotName : open,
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
    heading: standingsTitle(stage.standings.complete),
    columns: [
      { key: 'rank', label: '名次', width: 16, strong: true },
      { key: 'bib', label: '号码', width: 18 },
      { key: 'pilot', label: '选手', fit: true },
      { key: 'out', label: '止步', width: 56 },
      { key: 'place', label: '组内名次', width: 22 },
      { key: 'seed', label: '排位', width: 16 },
    ],
    rows: stage.standings.rows.map((r) => ({ cells: { ...standingCells(r), bib: bibOf(r.pilot) } })),
  };
  return {
    ...header,
    title: `${kindLabel} · ${category.name}`,
    subtitle: `${stage.seeds.length} 名选手${stage.stage.bump ? ` · 每组晋级 ${stage.stage.bump} 名` : ''}`,
    sections: [...slotSections, standings],
  };
}
