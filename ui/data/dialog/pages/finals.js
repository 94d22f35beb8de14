// @ts-check
// Finals page of the current category: after qualifying, "生成决赛" makes the
// mains (by ranking, the lanes in use set their size, optionally bumping the
// winners of a lower main up) or an elimination bracket seeded from the
// qualifying ranking; then the bracket and the standings as they settle.
import { el, fill } from '../../../core/dom.js';
import { muted, toolbar } from '../widgets.js';
import { heatLabel } from '../labels.js';
import { laneNumbers } from '../../../core/lanes.js';
import * as api from '../api.js';
import { bracketCards, standingsTable } from './bracket-view.js';
import { segmented } from './heat-draw.js';

/** The operator's last choices, kept while the program runs. */
const choice = { kind: /** @type {'mains' | 'single' | 'double'} */ ('mains'), lanes: 4, bump: 0, count: 0 };

const NOTES = {
  mains: '按资格赛排名分组：A 组决赛为最快的选手，其次 B 组……；从最低一组飞起，A 组最后。',
  single: '每组 4 人，前 2 名晋级；人数不足时排位靠前的选手轮空直接晋级。',
  double: '胜者组每组后 2 名落入败者组，败者组后 2 名淘汰；胜者组决赛前 2 名与败者组决赛前 2 名争总决赛。',
};

/** @type {import('../dialog.js').PageBuilder} */
export async function finalsPage({ ctx, ui }) {
  if (!ctx.category) return muted('请先在「赛项」页选择当前赛项');
  const category = ctx.category;
  const stage = await api.stageStanding(category.guid);
  if (!stage) return el('div', { class: 'dd-page', dataset: { page: 'finals' } }, await generator(ctx, ui));
  const kind = api.STAGE_KINDS.find((k) => k.kind === stage.stage.kind)?.label ?? '';
  const flown = [...stage.links.values()].some((l) => Number(l.runCount) > 0);
  return el('div', { class: 'dd-page', dataset: { page: 'finals' } },
    toolbar({
      buttons: [{ label: '删除决赛', id: 'stageDelete', onClick: () => void remove(category, flown, ui) }],
      hint: `${category.name} · ${kind} · ${stage.seeds.length} 名选手${stage.stage.bump ? ` · 每组晋级 ${stage.stage.bump} 名` : ''}`,
    }),
    bracketCards(stage, { current: ctx.heat?.guid ?? null, onSelect: (guid) => void api.selectHeat(guid).then(() => ui.render()) }),
    el('h3', { class: 'bk-title' }, stage.standings.complete ? '最终排名' : '排名（全部完赛后确定名次）'),
    standingsTable(stage.standings));
}

/** The generation panel: kind, lanes and bump for mains, how many pilots, and a preview. @param {any} ctx @param {any} ui */
async function generator(ctx, ui) {
  const seeds = await api.qualifyingSeeds(ctx.category.guid);
  const panel = el('section', { class: 'dd-draw', id: 'stageDraw' });
  if (seeds.length === 0) {
    panel.append(muted('本赛项还没有资格赛完赛成绩：先飞资格赛，再生成决赛'));
    return panel;
  }
  const redraw = () => fill(panel, content());

  function counts() {
    if (choice.kind === 'double') return api.DOUBLE_SIZES.filter((n) => n <= seeds.length);
    const max = choice.kind === 'single' ? Math.min(seeds.length, api.MAX_BRACKET) : seeds.length;
    return [...new Set([4, 8, 16, 32].filter((n) => n < max).concat(max))];
  }

  function content() {
    const options = counts();
    if (!options.includes(choice.count)) choice.count = choice.kind === 'double' ? options[options.length - 1] ?? 0 : options[options.length - 1];
    const field = seeds.slice(0, choice.count);
    let preview = null;
    let refusal = null;
    try {
      if (choice.count === 0) throw new RangeError(`双败淘汰需要 8 或 16 名选手（当前 ${seeds.length} 名）`);
      const slots = api.stagePlan(choice.kind, field.length, choice.lanes, choice.bump);
      preview = { slots, seeds: field, states: api.slotStates(slots, field, new Map()), links: new Map() };
    } catch (err) {
      refusal = err instanceof Error ? err.message : String(err);
    }
    const left = seeds.length - field.length;
    const notes = [`资格赛排名 ${seeds.length} 名（只计有完赛成绩、未退赛的选手）`, NOTES[choice.kind]];
    if (left > 0) notes.push(`排名第 ${field.length + 1} 名起的 ${left} 名不进入，最终排名列在最后`);
    notes.push('同组成绩相同时按最快单圈，再按排位；没有成绩的选手为缺赛，不晋级');
    return [
      el('div', { class: 'dd-draw-head' },
        el('b', null, '生成决赛'),
        segmented(api.STAGE_KINDS.map((k) => ({ value: k.kind, label: k.label })), choice.kind, 'kind', (v) => { choice.kind = v; redraw(); }),
        choice.kind === 'mains' ? [
          el('span', { class: 'dd-draw-label' }, '赛道数'),
          segmented(laneNumbers().map((n) => ({ value: n, label: String(n) })), choice.lanes, 'lanes', (v) => { choice.lanes = v; redraw(); }),
          el('span', { class: 'dd-draw-label' }, '下组晋级'),
          segmented([0, 1, 2].map((n) => ({ value: n, label: n === 0 ? '不晋级' : `${n} 名` })), choice.bump, 'bump', (v) => { choice.bump = v; redraw(); }),
        ] : null,
        el('span', { class: 'dd-draw-label' }, '人数'),
        options.length > 0 ? segmented(options.map((n) => ({ value: n, label: n === seeds.length ? `全部 ${n}` : `前 ${n}` })), choice.count, 'count', (v) => { choice.count = v; redraw(); }) : null),
      el('p', { class: 'dd-draw-note', id: 'stageSummary' }, notes.join(' · ')),
      preview ? bracketCards(preview) : null,
      refusal ? el('p', { class: 'dd-draw-refusal', id: 'stageRefusal' }, refusal) : null,
      el('div', { class: 'dd-draw-actions' },
        el('button', {
          type: 'button', class: 'btn primary', id: 'stageSave', disabled: Boolean(refusal),
          onclick: (ev) => void save(/** @type {HTMLButtonElement} */ (ev.currentTarget)),
        }, '生成决赛')),
    ];
  }

  /** @param {HTMLButtonElement} button */
  async function save(button) {
    button.disabled = true;
    let taken;
    try {
      taken = await api.generateStage({
        eventGuid: ctx.event.guid, categoryGuid: ctx.category.guid, kind: choice.kind, count: choice.count, lanes: choice.lanes, bump: choice.bump,
      });
    } catch (err) {
      button.disabled = false;
      ui.fail(err, '生成决赛失败');
      return;
    }
    const made = '已生成决赛';
    await ui.report(taken ? `${made} · 当前：${heatLabel(taken)}${api.boundText(taken.drawnBound)}` : made);
  }

  redraw();
  return panel;
}

/** @param {any} category @param {boolean} flown @param {any} ui */
async function remove(category, flown, ui) {
  if (flown) return ui.refuse(api.STAGE_FLOWN_TEXT);
  await ui.act({
    ask: { title: '删除决赛', message: `删除「${category.name}」的决赛及其尚未开赛的轮组？`, confirmLabel: '删除', danger: true },
    run: () => api.removeStage(category.guid),
    failure: '删除决赛失败',
    done: '决赛已删除',
  });
}
