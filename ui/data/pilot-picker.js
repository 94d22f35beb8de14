// @ts-check
// The pilot picker: clicking a lane title in official mode binds a pilot of
// the current category's roster to that lane (one lane per pilot).
import { warn, errorText } from '../core/host.js';
import { ports, DEFAULT_LANE_NAMES } from './ports.js';
import { getRaceContext, getLaneBindings, bindPilotToLane, getCurrentHeat, pilotsFlownInRound } from '../race/index.js';
import { listCategoryEntries } from './records.js';
import { el, blurTarget } from '../core/dom.js';
import { raceFlowModal } from './race-modal.js';
import { openModal } from '../core/modal.js';
import { latestWins } from '../core/latest.js';

/**
 * The picker's content for a lane, without any element. Pure.
 * @param {number} lane
 * @param {Record<string, any>[]} entries category entries (list order)
 * @param {(import('./ports.js').LaneBinding | null)[]} bindings
 * @param {Set<string>} [flown] pilots with a run in the current heat's round
 */
export function pickerModel(lane, entries, bindings, flown = new Set()) {
  const mine = bindings[lane];
  const candidates = entries.map((e) => {
    const otherLane = bindings.findIndex((b, i) => i !== lane && b && b.pilotGuid === e.pilotId);
    return {
      binding: { pilotGuid: e.pilotId, pilotName: e.pilotName ?? '', teamName: e.teamName ?? null, bibNo: e.bibNo ?? null, categoryEntryId: e.guid ?? null },
      bibText: e.bibNo ? `#${e.bibNo}` : '—',
      name: e.pilotName ?? '',
      sideText: otherLane >= 0 ? `已在赛道 ${otherLane + 1}` : (e.teamName || '个人'),
      active: Boolean(mine && mine.pilotGuid === e.pilotId),
      occupied: otherLane >= 0,
      flown: flown.has(e.pilotId),
      tooltip: otherLane >= 0 ? `该选手已绑定在赛道 ${otherLane + 1}，请先解除那边的绑定` : null,
    };
  });
  return {
    hint: candidates.length > 0
      ? '从当前赛项的参赛名单中选择一名选手；同一选手只能占用一条赛道，已在其它赛道的不可选。'
      : '当前赛项还没有参赛名单，请先到「赛事 → 报名管理」添加。',
    empty: candidates.length === 0 ? '暂无可选选手' : null,
    candidates,
    canUnbind: Boolean(mine),
  };
}

/** Only the latest lane title click opens its picker. */
const picks = latestWins();

/** Lane title click. @param {number} lane 0-based */
export async function openPilotPicker(lane) {
  if (ports.screen.isMirroring()) return;
  const ctx = getRaceContext();
  if (!ctx.categoryGuid) {
    ports.screen.startRename(lane);
    return;
  }
  const ticket = picks.begin();
  let entries;
  /** @type {Set<string>} */
  let flown = new Set();
  try {
    entries = await listCategoryEntries(ctx.categoryGuid);
    const heat = getCurrentHeat();
    if (heat) flown = await pilotsFlownInRound(ctx.categoryGuid, heat.roundNo);
  } catch (err) {
    warn('数据', '读取参赛名单失败:', errorText(err));
    ports.screen.showNotice('读取参赛名单失败，请检查本地数据库');
    return;
  }
  if (ticket.stale()) return;
  renderPicker(lane, pickerModel(lane, entries, getLaneBindings(), flown));
}

function laneName(lane) {
  return ports.settings.getLaneNames()[lane] || DEFAULT_LANE_NAMES[lane];
}

/** @param {number} lane @param {ReturnType<typeof pickerModel>} model */
function renderPicker(lane, model) {
  const { dialog, title, body, footer: foot } = raceFlowModal('pilotDialog');
  const name = laneName(lane);
  title.textContent = `${name} · 选择选手`;

  const done = (text) => {
    dialog.close();
    ports.screen.refresh();
    ports.screen.showNotice(text);
  };
  const list = el('div', { className: 'rf-pilots', id: 'pilotList' });
  if (model.empty) list.append(el('div', { className: 'rf-empty', text: model.empty }));
  for (const c of model.candidates) {
    list.append(el('button', {
      type: 'button',
      className: `rf-pilot${c.active ? ' active' : ''}${c.occupied ? ' occupied' : ''}${c.flown ? ' flown' : ''}`,
      disabled: c.occupied,
      title: c.tooltip,
      dataset: { pilotGuid: c.binding.pilotGuid },
      onclick: (ev) => {
        blurTarget(ev);
        bindPilotToLane(lane, c.binding);
        done(`${name} 已绑定选手：${c.binding.pilotName}`);
      },
    }, [
      el('span', { className: 'rf-bib', text: c.bibText }),
      el('b', { className: 'rf-name', text: c.name }),
      el('span', { className: 'rf-side', text: c.sideText }),
      c.flown ? el('span', { className: 'rf-flown', text: '本轮已飞' }) : null,
    ]));
  }
  body.replaceChildren(el('p', { className: 'rf-hint', id: 'pilotHint', text: model.hint }), list);
  foot.replaceChildren(
    el('button', {
      type: 'button', className: 'rf-btn', id: 'pilotUnbind', text: '解除绑定', disabled: !model.canUnbind,
      onclick: (ev) => {
        blurTarget(ev);
        bindPilotToLane(lane, null);
        done(`${name} 已解除选手绑定`);
      },
    }),
    el('button', {
      type: 'button', className: 'rf-btn', id: 'pilotRename', text: '改赛道名称',
      onclick: (ev) => {
        blurTarget(ev);
        dialog.close();
        ports.screen.startRename(lane);
      },
    }),
  );
  openModal(dialog);
}
