// @ts-check
// "生成轮组" on the heats page: the next round's heats drawn from the
// category roster, shown as a preview, saved in one step.
import { el, fill } from '../../../core/dom.js';
import { muted } from '../widgets.js';
import { heatLabel } from '../labels.js';
import * as api from '../api.js';
import { laneNumbers } from '../../../core/lanes.js';
import { drawChannels } from './draw-channels.js';

const { HEAT_RULES, planHeats, roundToFill, rosterForDraw, boundText } = api;

export { DRAW_PANEL } from '../dialog.js';

/** The operator's last choices, kept while the program runs. */
const choice = { lanes: 4, rule: /** @type {import('../api.js').HeatRule} */ ('bib'), seed: newSeed() };

function newSeed() {
  return Math.floor(Math.random() * 0x7fffffff) + 1;
}

/**
 * The draw panel. Reads the roster and the ranking once; changing the lanes,
 * the rule or drawing again redraws the preview in place.
 * @param {{ event: any, category: any, heats: any[], drawnHeats: Set<string>, ui: typeof import('../dialog.js').ui, onClose: () => void }} args
 */
export async function drawPanel({ event, category, heats, drawnHeats, ui, onClose }) {
  const [listed, checkins, ranking, channelPlan, channels] = await Promise.all([
    api.listCategoryEntries(category.guid), api.listEventCheckins(event.guid), api.listCategoryRanking(category.guid),
    api.eventChannelPlan(event.guid), api.pilotChannels(),
  ]);
  const entries = api.withCheckins(listed, checkins, (e) => e.eventEntryId);
  const roster = rosterForDraw(entries);
  const panel = el('section', { class: 'dd-draw', id: 'heatDraw' });
  if (roster.length === 0) {
    panel.append(muted(entries.some((e) => api.checksIn(e))
      ? '本赛项还没有已签到的选手：请先到「报名」页签到'
      : '本赛项还没有参赛选手，请先到「报名」页添加（可用「粘贴名单」一次录入）'));
    return panel;
  }
  const target = roundToFill(heats.map((h) => ({ ...h, drawn: drawnHeats.has(h.guid) })));
  /** Heats after a channel swap; null while the draw is as planned. @type {import('../api.js').PlannedHeat[] | null} */
  let swapped = null;
  const redraw = () => { fill(panel, content()); };
  const replan = () => { swapped = null; redraw(); };

  function plan() {
    return swapped ?? planHeats(roster, { lanes: choice.lanes, rule: choice.rule, roundNo: target.roundNo, seed: choice.seed, ranking });
  }

  function content() {
    const heatsPlanned = plan();
    const sizes = heatsPlanned.map((h) => h.lanes.length).join('/');
    const notes = [`${roster.length} 名选手 → 第 ${target.roundNo} 轮 ${heatsPlanned.length} 组（${sizes}）`];
    const left = entries.filter((e) => api.checksIn(e)).length - roster.length;
    if (left > 0) notes.push(`未签到或缺席的 ${left} 人不参加`);
    if (swapped) notes.push('已按频道调换赛道');
    const radio = drawChannels({ heats: heatsPlanned, lanes: choice.lanes, plan: channelPlan, channels, onSwap: (h) => { swapped = h; redraw(); } });
    if (target.replaced.length > 0) notes.push(`替换第 ${heats.find((h) => h.guid === target.replaced[0])?.roundNo ?? target.roundNo} 轮尚未开赛的 ${target.replaced.length} 个组`);
    if (choice.rule === 'ranking') {
      notes.push(ranking.length === 0 ? '本赛项还没有完赛成绩：按号码排列' : '成绩相近的同组，最快的一组最后飞，组内最快的在赛道 1；没有成绩的先飞');
    }
    const refusal = target.roundNo > 99 ? '轮次已到 99，不能再生成新一轮'
      : (api.drawReplacesRacingHeat(target.replaced) ? api.DRAW_RACING_TEXT : null);
    return [
      el('div', { class: 'dd-draw-head' },
        el('b', null, '生成轮组'),
        el('span', { class: 'dd-draw-label' }, '赛道数'),
        segmented(laneNumbers().map((n) => ({ value: n, label: String(n) })), choice.lanes, 'lanes', (v) => { choice.lanes = v; replan(); }),
        el('span', { class: 'dd-draw-label' }, '分组方式'),
        segmented(HEAT_RULES.map((r) => ({ value: r.rule, label: r.label })), choice.rule, 'rule', (v) => { choice.rule = v; replan(); }),
        choice.rule === 'random'
          ? el('button', { type: 'button', class: 'btn small', id: 'drawAgain', onclick: () => { choice.seed = newSeed(); replan(); } }, '重新抽签')
          : null),
      el('p', { class: 'dd-draw-note', id: 'drawSummary' }, notes.join(' · ')),
      el('div', { class: 'dd-draw-grid' }, heatsPlanned.map((h, hi) => el('div', { class: 'dd-draw-heat' },
        el('div', { class: 'dd-draw-title' }, heatLabel(h)),
        h.lanes.map((l) => el('div', { class: 'dd-draw-lane' },
          el('span', { class: 'dd-draw-no' }, `赛道 ${l.laneNo}`),
          el('span', { class: 'dd-draw-bib' }, l.entry.bibNo ? `#${l.entry.bibNo}` : '—'),
          el('span', { class: 'dd-draw-name' }, l.entry.pilotName),
          el('span', { class: 'dd-draw-team' }, l.entry.teamName || '个人'),
          el('span', { class: 'dd-draw-channel' }, radio.texts[hi][l.laneNo - 1])))))),
      radio.box,
      refusal ? el('p', { class: 'dd-draw-refusal' }, refusal) : null,
      el('div', { class: 'dd-draw-actions' },
        el('button', {
          type: 'button', class: 'btn primary', id: 'drawSave', disabled: Boolean(refusal),
          onclick: (ev) => void save(/** @type {HTMLButtonElement} */ (ev.currentTarget), heatsPlanned),
        }, `保存 ${heatsPlanned.length} 组`),
        el('button', { type: 'button', class: 'btn', id: 'drawCancel', onclick: onClose }, '取消')),
    ];
  }

  /** @param {HTMLButtonElement} button @param {import('../api.js').PlannedHeat[]} planned */
  async function save(button, planned) {
    button.disabled = true;
    let taken;
    try {
      taken = await api.saveDrawnRound({ eventGuid: event.guid, categoryGuid: category.guid, replaced: target.replaced, heats: planned });
    } catch (err) {
      button.disabled = false;
      ui.fail(err, '生成轮组失败');
      return;
    }
    if (choice.rule === 'random') choice.seed = newSeed();
    const made = `已生成第 ${target.roundNo} 轮 ${planned.length} 组`;
    await ui.report(taken ? `${made} · 当前：${heatLabel(taken)}${boundText(taken.drawnBound)}` : made);
  }

  redraw();
  return panel;
}

/**
 * A row of buttons of which one is chosen.
 * @template T
 * @param {{ value: T, label: string }[]} options @param {T} chosen @param {string} name @param {(v: T) => void} onPick
 */
export function segmented(options, chosen, name, onPick) {
  return el('span', { class: 'dd-seg', dataset: { name } }, options.map((o) => el('button', {
    type: 'button',
    class: `dd-seg-btn${o.value === chosen ? ' active' : ''}`,
    dataset: { value: String(o.value) },
    'aria-pressed': o.value === chosen ? 'true' : 'false',
    onclick: () => onPick(o.value),
  }, o.label)));
}
