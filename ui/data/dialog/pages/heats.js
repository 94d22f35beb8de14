// @ts-check
// Heats page of the current category: create by hand, choose, close, delete.
import { el } from '../../../core/dom.js';
import { buildForm, buildTable, currentBadge, muted, toolbar } from '../widgets.js';
import { heatLabel, statusLabel } from '../labels.js';
import { localDateTimeText, numberOr, textOrNull } from '../rules.js';
import * as api from '../api.js';
import { drawPanel, DRAW_PANEL } from './heat-draw.js';

/** Categories whose draw the operator put away (it no longer opens by itself). */
const dismissed = new Set();

/** @type {import('../dialog.js').PageBuilder} */
export async function heatsPage({ ctx, ui }) {
  if (!ctx.category) return muted('请先在「赛项」页选择当前赛项');
  const category = ctx.category;
  const heats = ctx.heats;
  const currentGuid = ctx.heat?.guid ?? null;
  const form = ui.openForm();
  const lineups = await api.listCategoryLineups(category.guid);
  const drawn = api.lineupTexts(lineups);

  // A category with pilots and nothing drawn or flown yet opens with the draw,
  // until the operator puts it away.
  const fresh = !form && !dismissed.has(category.guid) && Number(category.entryCount) > 0 && drawn.size === 0
    && heats.every((h) => h.status === 'pending' && Number(h.runCount) === 0);
  const drawing = fresh || form?.guid === DRAW_PANEL;
  const closeDraw = () => {
    dismissed.add(category.guid);
    ui.closeForm();
  };

  const parts = [toolbar({
    primary: { label: '新建轮组', open: ui.newFormOpen(), onClick: () => ui.toggleNewForm() },
    buttons: [
      { label: '下一组', onClick: () => void nextHeat(ui) },
      { label: drawing ? '收起生成' : '生成轮组', id: 'heatDrawOpen', onClick: () => (drawing ? closeDraw() : ui.togglePanel(DRAW_PANEL)) },
    ],
    hint: `${category.name} · 共 ${heats.length} 组`,
  })];

  // Heats have no edit form: only the empty one for a new heat.
  if (form && form.guid === null) parts.push(heatForm(ctx.event, category, heats, ui));
  if (drawing) {
    parts.push(await drawPanel({ event: ctx.event, category, heats, drawnHeats: new Set(drawn.keys()), ui, onClose: closeDraw }));
  }

  parts.push(buildTable({
    columns: [
      {
        key: 'heat', label: '轮 / 组',
        render: (x) => [heatLabel(x), x.guid === currentGuid ? currentBadge() : null,
          drawn.has(x.guid) ? el('div', { class: 'dd-heat-lanes' }, drawn.get(x.guid)) : null],
      },
      { key: 'status', label: '状态', render: (x) => statusLabel('heats', x.status) },
      { key: 'runCount', label: '成绩', width: 56 },
      { key: 'finishedCount', label: '完赛', width: 56 },
      { key: 'startedAt', label: '开赛', render: (x) => localDateTimeText(x.startedAt) },
      { key: 'finishedAt', label: '结束', render: (x) => localDateTimeText(x.finishedAt) },
      { key: '$actions', label: '操作' },
    ],
    rows: heats,
    empty: '还没有轮组，点「新建轮组」或「下一组」',
    buttons: (x) => [
      x.guid === currentGuid
        ? { label: '已选', action: 'select', disabled: true }
        : { label: '设为当前', action: 'select' },
      { label: '结束本组', action: 'finish', disabled: x.status === 'finished' },
      { label: '删除', action: 'delete', danger: true },
    ],
    onAction: (action, guid) => void onRow(action, heats.find((x) => x.guid === guid), ui),
  }));
  return el('div', { class: 'dd-page', dataset: { page: 'heats' } }, parts);
}

/** @param {any} event @param {any} category @param {any[]} heats @param {typeof import('../dialog.js').ui} ui */
function heatForm(event, category, heats, ui) {
  const last = heats[heats.length - 1];
  const initial = { roundNo: last ? last.roundNo : 1, heatNo: last ? last.heatNo + 1 : 1, remark: '' };
  return buildForm([
    { key: 'roundNo', label: '轮次', type: 'number', min: 1, max: 99 },
    { key: 'heatNo', label: '组号', type: 'number', min: 1, max: 99 },
    { key: 'remark', label: '备注', type: 'text', wide: true },
  ], initial, async (v) => {
    await ui.act({
      run: () => api.saveHeat({
        eventId: event.guid,
        categoryId: category.guid,
        roundNo: Math.max(1, numberOr(v.roundNo, 1) ?? 1),
        heatNo: Math.max(1, numberOr(v.heatNo, 1) ?? 1),
        status: 'pending',
        startedAt: null,
        finishedAt: null,
        remark: textOrNull(v.remark),
      }),
      failure: '新建轮组失败（轮次+组号不能重复）',
      done: '轮组已创建',
    });
  });
}

/** @param {typeof import('../dialog.js').ui} ui */
async function nextHeat(ui) {
  const text = await api.nextHeat();
  if (text) ui.notice(text);
  await ui.dataChanged();
  await ui.render();
}

/** @param {string} action @param {any} heat @param {typeof import('../dialog.js').ui} ui */
async function onRow(action, heat, ui) {
  if (!heat) return;
  if (action === 'select') {
    const chosen = await api.selectHeat(heat.guid);
    await ui.render();
    // Refused while racing: said in the bottom bar too, until the next action.
    if (!chosen) ui.refuse(api.SELECT_REFUSED_TEXT);
    return;
  }
  if (action === 'finish') {
    await ui.act({
      ask: {
        title: '结束本组',
        message: `结束${heatLabel(heat)}？未完成的成绩将记为「未出赛」。`,
        confirmLabel: '结束',
      },
      run: () => api.finishHeat(heat.guid),
      failure: '结束本组失败',
      done: '本组已结束',
    });
  }
  if (action === 'delete') {
    await ui.act({
      ask: {
        title: '删除轮组',
        message: `确定删除${heatLabel(heat)}？该组成绩会一并删除。`,
        confirmLabel: '删除',
        danger: true,
      },
      run: () => api.deleteHeat(heat.guid),
      failure: '删除轮组失败',
      done: '轮组已删除',
    });
  }
}
