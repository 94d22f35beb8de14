// @ts-check
// The bracket or mains as cards, a column per round, and the standings
// table: who flies in each slot, its heat, and once settled each pilot's
// place, result and whether they go on.
import { el } from '../../../core/dom.js';
import { timeText } from '../../../shared/time-text.js';
import { heatLabel } from '../labels.js';

const STATE_TEXT = { waiting: '待定', ready: '待出赛', done: '已完赛', bye: '轮空晋级' };

/** A run's result as one short text. @param {any} r */
export function resultText(r) {
  if (!r) return '缺赛';
  if (r.status === 'finished' && r.totalMs !== null) return timeText(r.totalMs);
  if (r.status === 'dns') return '未出赛';
  return `${r.lapCount} 圈 未完赛`;
}

/** The places of a slot handed on (by key "slot#place") to the label of the slot they go to. @param {any[]} slots */
function routes(slots) {
  const out = new Map();
  for (const s of slots) for (const src of s.inputs) if ('slot' in src) out.set(`${src.slot}#${src.place}`, s.label);
  return out;
}

/**
 * One card per slot, grouped in columns by round.
 * @param {{ slots: any[], seeds: any[], states: Map<string, any>, links: Map<string, any> }} stage
 * @param {{ current?: string | null, onSelect?: (heatGuid: string) => void }} [opts]
 */
export function bracketCards(stage, { current = null, onSelect } = {}) {
  const to = routes(stage.slots);
  const labels = new Map(stage.slots.map((s) => [s.key, s.label]));
  const columns = [];
  const seedOf = new Map(stage.seeds.map((p, i) => [p.pilotId, i + 1]));
  for (const slot of stage.slots) {
    const at = slot.column ?? slot.round;
    let col = columns.find((c) => c.round === at);
    if (!col) columns.push((col = { round: at, slots: [] }));
    col.slots.push(slot);
  }
  return el('div', { class: 'bk-grid', id: 'bracketGrid' }, columns.map((col) => el('div', { class: 'bk-col' },
    col.slots.map((slot) => card(slot, stage.states.get(slot.key), stage.links.get(slot.key), to, labels, seedOf, current, onSelect)))));
}

/**
 * @param {any} slot @param {any} st @param {any} link @param {Map<string, string>} to @param {Map<string, string>} labels
 * @param {Map<string, number>} seedOf
 * @param {string | null} current @param {((g: string) => void) | undefined} onSelect
 */
function card(slot, st, link, to, labels, seedOf, current, onSelect) {
  const isCurrent = Boolean(link && link.heatId === current);
  const rows = st.state === 'done' || st.state === 'bye'
    ? st.order.map((p, i) => {
      const next = p.absent ? null : to.get(`${slot.key}#${i + 1}`);
      return el('div', { class: `bk-pilot${next ? ' on' : ''}${p.absent ? ' absent' : ''}` },
        el('span', { class: 'bk-place' }, String(i + 1)),
        el('span', { class: 'bk-name' }, p.pilot.pilotName),
        el('span', { class: 'bk-res' }, p.bye ? '轮空' : resultText(p.result)),
        el('span', { class: 'bk-next' }, next ? `→ ${next}` : ''));
    })
    : st.pilots.map((p, i) => el('div', { class: `bk-pilot${p ? '' : ' empty'}` },
      el('span', { class: 'bk-place' }, st.state === 'ready' ? `${i + 1}道` : ''),
      el('span', { class: 'bk-name' }, p ? p.pilotName : sourceText(slot.inputs[i], labels, st.state)),
      el('span', { class: 'bk-res' }, p ? `排位 ${seedOf.get(p.pilotId) ?? '—'}` : ''), el('span', { class: 'bk-next' }, '')));
  return el('div', { class: `bk-card ${st.state}${isCurrent ? ' current' : ''}`, dataset: { slot: slot.key } },
    el('div', { class: 'bk-head' },
      el('b', null, slot.label),
      el('span', { class: 'bk-state' }, isCurrent ? '当前' : STATE_TEXT[st.state])),
    el('div', { class: 'bk-heat' }, link ? heatLabel(link) : '不需出赛',
      onSelect && link && st.state === 'ready' && !isCurrent
        ? el('button', { type: 'button', class: 'btn small', onclick: () => onSelect(link.heatId) }, '设为当前')
        : null),
    rows);
}

/** Where an open place comes from, as the card shows it while it waits. @param {any} src @param {Map<string, string>} labels @param {string} state */
function sourceText(src, labels, state) {
  if (!src || 'seed' in src || state !== 'waiting') return '（空位）';
  return `${labels.get(src.slot) ?? src.slot} 第 ${src.place} 名`;
}

/**
 * The standings table: rank (once every slot is settled), pilot, where the
 * pilot finished.
 * @param {{ rows: any[], complete: boolean }} table
 */
export function standingsTable(table) {
  return el('table', { class: 'bk-standings', id: 'stageStandings' },
    el('thead', null, el('tr', null, ['名次', '选手', '止步', '组内名次', '排位'].map((h) => el('th', null, h)))),
    el('tbody', null, table.rows.map((r) => el('tr', { class: r.out ? '' : 'alive' },
      el('td', null, r.rank === null ? '—' : String(r.rank)),
      el('td', null, r.pilot.pilotName),
      el('td', null, r.out ? (r.slot ? r.slot.label : '未进入') : '进行中'),
      el('td', null, r.place === null ? '' : (r.absent ? '缺赛' : String(r.place))),
      el('td', null, String(r.seed + 1))))));
}
