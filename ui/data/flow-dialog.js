// @ts-check
// The flow dialog ("比赛流程"): the three presets and the switches that decide
// how much of the heat changing is left to the operator.
import { ports } from './ports.js';
import { FLOW_PRESETS, getRaceFlow, chooseFlowPreset, changeFlowSwitches, refreshContext } from '../race/index.js';
import { el, blurTarget } from '../core/dom.js';
import { raceFlowModal } from './race-modal.js';
import { openModal } from '../core/modal.js';

/** The hint line for a flow setting. Pure. @param {import('./ports.js').RaceFlowSettings} flow */
export function flowHint(flow) {
  const preset = FLOW_PRESETS.find((p) => p.mode === flow.autoMode);
  if (!preset) return '当前为自定义组合：自动建组、自动进下一组可独立开关。';
  return `当前档位：${preset.label}。三档只是预设，改动下方开关会变成「自定义」。`;
}

function changed() {
  renderFlowDialog();
  void refreshContext();
  ports.screen.showNotice('比赛流程设置已更新');
}

/** @param {string} id @param {string} label @param {boolean} checked @param {(v: boolean) => void} onChange */
function switchRow(id, label, checked, onChange) {
  const input = /** @type {HTMLInputElement} */ (el('input', { type: 'checkbox', id, checked }));
  input.addEventListener('change', () => onChange(input.checked));
  return el('label', { className: 'rf-switch' }, [input, el('span', { text: label })]);
}

function renderFlowDialog() {
  const { dialog, title, body, footer: foot } = raceFlowModal('flowDialog');
  const flow = getRaceFlow();
  title.textContent = '比赛流程';

  const modes = el('div', { className: 'rf-modes', id: 'flowModes' }, FLOW_PRESETS.map((p) => el('button', {
    type: 'button',
    className: `rf-mode${flow.autoMode === p.mode ? ' active' : ''}`,
    dataset: { flowMode: p.mode },
    onclick: (ev) => {
      blurTarget(ev);
      chooseFlowPreset(/** @type {any} */ (p.mode));
      changed();
    },
  }, [el('b', { text: p.label }), el('small', { text: p.small })])));

  // A hand change stores all three switches as shown and makes the mode custom.
  const current = () => ({
    autoCreateHeat: /** @type {HTMLInputElement} */ (body.querySelector('#flowAutoCreate')).checked,
    autoNextHeat: /** @type {HTMLInputElement} */ (body.querySelector('#flowAutoNext')).checked,
    confirmFinishHeat: /** @type {HTMLInputElement} */ (body.querySelector('#flowConfirm')).checked,
  });
  const onSwitch = () => {
    changeFlowSwitches(current());
    changed();
  };
  body.replaceChildren(
    el('p', { className: 'rf-hint', text: '自动分组决定「换组」需要人工点几次；设置只保存在本机，不进数据库。' }),
    modes,
    el('div', { className: 'rf-switches' }, [
      switchRow('flowAutoCreate', '自动建组', flow.autoCreateHeat, onSwitch),
      switchRow('flowAutoNext', '自动进下一组', flow.autoNextHeat, onSwitch),
      switchRow('flowConfirm', '结束本组前确认', flow.confirmFinishHeat, onSwitch),
    ]),
    el('p', { className: 'rf-hint', id: 'flowHint', text: flowHint(flow) }),
  );
  foot.replaceChildren(el('button', {
    type: 'button', className: 'rf-btn primary', id: 'flowDone', text: '完成',
    onclick: (ev) => { blurTarget(ev); dialog.close(); },
  }));
  return dialog;
}

/** Menu "设置 → 比赛流程（自动分组）" (action "race-flow"). */
export function openFlowDialog() {
  const dialog = renderFlowDialog();
  openModal(dialog);
}
