// @ts-check
// "频道表" on the entries page: the event's video channel of each lane, picked
// from the built-in bands or typed for a digital system.
import { el } from '../../../core/dom.js';
import { laneNumbers } from '../../../core/lanes.js';
import * as api from '../api.js';

/** The page's panel name of the channel plan. */
export const CHANNEL_PANEL = '$channels';

/** A datalist of every built-in channel, for the channel inputs of a page. */
export function channelList() {
  return el('datalist', { id: 'ddChannelChoices' }, api.channelChoices().map((c) => el('option', { value: c.value }, c.label)));
}

/** @param {any} event @param {typeof import('../dialog.js').ui} ui */
export async function channelPlanPanel(event, ui) {
  const plan = await api.eventChannelPlan(event.guid);
  const inputs = laneNumbers().map((lane) => /** @type {HTMLInputElement} */ (el('input', {
    type: 'text', class: 'dd-channel-input', list: 'ddChannelChoices', autocomplete: 'off', maxlength: 16,
    id: `channelLane${lane}`, 'aria-label': `赛道 ${lane} 频道`, value: plan[lane - 1] ?? '',
  })));
  const shown = inputs.map((input) => {
    const out = el('span', { class: 'dd-channel-mhz' }, api.channelText(input.value));
    input.addEventListener('input', () => { out.textContent = api.channelText(input.value); });
    return out;
  });
  const save = () => ui.act({
    run: () => api.saveEventChannelPlan(event.guid, inputs.map((i) => i.value)),
    failure: '保存频道表失败',
    done: '频道表已保存',
  });
  const defaults = () => {
    inputs.forEach((input, i) => { input.value = api.DEFAULT_PLAN[i]; shown[i].textContent = api.channelText(input.value); });
  };
  return el('section', { class: 'dd-channels', id: 'channelPlan' },
    el('b', null, '频道表'),
    el('p', { class: 'dd-hint' }, '每条赛道的图传频道：选内置频段（Raceband R1–R8、Fatshark F1–F8、Boscam A/B/E），或填数字图传，如「DJI CH3」「HDZero R5」。选手填了自己的频道时按选手的频道。'),
    el('div', { class: 'dd-channel-grid' }, inputs.map((input, i) => el('label', { class: 'dd-channel-lane' },
      el('span', null, `赛道 ${i + 1}`), input, shown[i]))),
    channelList(),
    el('div', { class: 'dd-draw-actions' },
      el('button', { type: 'button', class: 'btn primary', id: 'channelSave', onclick: () => void save() }, '保存频道表'),
      el('button', { type: 'button', class: 'btn', id: 'channelDefaults', onclick: defaults }, '4 道默认 R1 R3 R6 R8'),
      el('button', { type: 'button', class: 'btn', onclick: () => ui.closeForm() }, '收起')));
}
