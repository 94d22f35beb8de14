// @ts-check
// Events page: the competitions, their date range and registration limit.
import { el } from '../../../core/dom.js';
import { buildForm, buildTable, currentBadge, toolbar } from '../widgets.js';
import { EVENT_STATUS_OPTIONS, statusLabel } from '../labels.js';
import { eventRange, localDateText, numberOr, textOrNull } from '../rules.js';
import * as api from '../api.js';

/** @type {import('../dialog.js').PageBuilder} */
export async function eventsPage({ ui }) {
  const events = await api.listEvents();
  const currentGuid = api.raceContext().eventGuid;
  const form = ui.openForm();
  const editing = form?.guid ? events.find((e) => e.guid === form.guid) ?? null : null;

  const parts = [toolbar({
    primary: { label: '新建赛事', open: ui.newFormOpen(), onClick: () => ui.toggleNewForm() },
    hint: '赛事的起止时间与「每人最多可报赛项数」会影响报名校验',
  })];

  if (form && (form.guid === null || editing)) {
    parts.push(eventForm(editing, ui));
  }

  parts.push(buildTable({
    columns: [
      { key: 'name', label: '赛事', render: (e) => [e.name, e.guid === currentGuid ? currentBadge() : null] },
      { key: 'range', label: '起止日期', render: (e) => `${localDateText(e.startAt)} ~ ${localDateText(e.endAt)}` },
      { key: 'categoryCount', label: '赛项', width: 64 },
      { key: 'entryCount', label: '报名', width: 64 },
      { key: 'status', label: '状态', render: (e) => statusLabel('events', e.status) },
      { key: '$actions', label: '操作' },
    ],
    rows: events,
    empty: '还没有赛事，点「新建赛事」开始',
    buttons: (e) => [
      e.guid === currentGuid
        ? { label: '已选', action: 'select', disabled: true }
        : { label: '设为当前', action: 'select' },
      { label: '编辑', action: 'edit' },
      { label: '删除', action: 'delete', danger: true },
    ],
    onAction: (action, guid) => void onRow(action, events.find((e) => e.guid === guid), ui),
  }));
  return el('div', { class: 'dd-page', dataset: { page: 'events' } }, parts);
}

/** @param {any} editing @param {typeof import('../dialog.js').ui} ui */
function eventForm(editing, ui) {
  const today = localDateText(Date.now());
  const initial = editing
    ? {
      name: editing.name,
      startDate: localDateText(editing.startAt),
      endDate: localDateText(editing.endAt),
      maxCategories: editing.maxCategoriesPerPilot,
      status: editing.status,
      remark: editing.remark,
    }
    : { name: '', startDate: today, endDate: today, maxCategories: 1, status: 'draft', remark: '' };
  return buildForm([
    { key: 'name', label: '赛事名称', type: 'text', wide: true, required: true },
    { key: 'startDate', label: '开始日期', type: 'date', required: true },
    { key: 'endDate', label: '结束日期', type: 'date', required: true },
    { key: 'maxCategories', label: '每人最多赛项数', type: 'number', min: 1, max: 99 },
    { key: 'status', label: '状态', type: 'select', options: EVENT_STATUS_OPTIONS },
    { key: 'remark', label: '备注', type: 'textarea', wide: true },
  ], initial, (v) => saveEvent(v, editing, false, ui),
  // A new event can be made current in the same click.
  editing ? [] : [{ label: '保存并设为当前', id: 'dfSaveSelect', primary: true, onSave: (v) => saveEvent(v, null, true, ui) }]);
}

/**
 * @param {Record<string, string>} v @param {any} editing @param {boolean} select
 * @param {typeof import('../dialog.js').ui} ui
 */
async function saveEvent(v, editing, select, ui) {
  const name = v.name.trim();
  if (!name) return ui.refuse('赛事名称不能为空');
  const range = eventRange(v.startDate, v.endDate);
  if ('error' in range) return ui.refuse(range.error);
  let selected = false;
  await ui.act({
    run: async () => {
      const guid = await api.saveEvent({
        name,
        startAt: range.startAt,
        endAt: range.endAt,
        maxCategoriesPerPilot: Math.max(1, numberOr(v.maxCategories, 1) ?? 1),
        status: v.status,
        remark: textOrNull(v.remark),
      }, editing?.guid);
      if (select) selected = await api.selectEvent(guid);
    },
    failure: '保存赛事失败',
    done: () => (editing ? '赛事已更新' : (selected ? `赛事已创建并设为当前：${name}`
      // A refused selection must not be hidden behind the success line.
      : select ? `赛事已创建，未设为当前：${api.SELECT_REFUSED_TEXT}` : '赛事已创建')),
  });
}

/** @param {string} action @param {any} event @param {typeof import('../dialog.js').ui} ui */
async function onRow(action, event, ui) {
  if (!event) return;
  if (action === 'edit') return ui.showForm(event.guid);
  if (action === 'select') {
    const chosen = await api.selectEvent(event.guid);
    await ui.render();
    // Refused while racing: said in the bottom bar too, until the next action.
    if (!chosen) ui.refuse(api.SELECT_REFUSED_TEXT);
    return;
  }
  if (action === 'delete') {
    await ui.act({
      ask: {
        title: '删除赛事',
        message: `确定删除赛事「${event.name}」？该赛事的赛项、报名与成绩会一并删除（软删除，可人工恢复）。`,
        confirmLabel: '删除',
        danger: true,
      },
      run: async () => {
        await api.deleteEvent(event.guid);
        if (api.raceContext().eventGuid === event.guid) await api.dropCurrentEvent();
      },
      failure: '删除赛事失败',
      done: '赛事已删除',
    });
  }
}
