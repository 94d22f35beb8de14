// @ts-check
// Categories page of the current event, and the roster of one category.
import { el } from '../../../core/dom.js';
import { buildForm, buildTable, currentBadge, muted, toolbar } from '../widgets.js';
import { CATEGORY_STATUS_OPTIONS, statusLabel } from '../labels.js';
import { clamp, numberOr, textOrNull } from '../rules.js';
import { rosterPage } from './roster.js';
import * as api from '../api.js';

/** @type {import('../dialog.js').PageBuilder} */
export async function categoriesPage(view) {
  const { ctx, state, ui } = view;
  if (!ctx.event) return muted('赛项属于某个赛事，请先在「赛事」页选择当前赛事');
  if (state.roster) return rosterPage(view, state.roster);

  const event = ctx.event;
  const categories = ctx.categories;
  const currentGuid = api.raceContext().categoryGuid;
  const form = ui.openForm();
  const editing = form?.guid ? categories.find((c) => c.guid === form.guid) ?? null : null;

  const parts = [toolbar({
    primary: { label: '新建赛项', open: ui.newFormOpen(), onClick: () => ui.toggleNewForm() },
    hint: `所属赛事：${event.name}`,
  })];

  if (form && (form.guid === null || editing)) {
    const models = await api.listDroneModels();
    parts.push(categoryForm(event, categories, models, editing, ui));
  }

  parts.push(buildTable({
    columns: [
      {
        key: 'name', label: '赛项', render: (c) => [
          el('div', null, c.name, c.guid === currentGuid ? currentBadge() : null),
          el('div', { class: 'dt-sub' }, c.modelId ? (c.modelName ?? '—') : '不限机型'),
        ],
      },
      { key: 'lapCount', label: '圈数', width: 56 },
      { key: 'entryCount', label: '报名', width: 56 },
      { key: 'heatCount', label: '轮组', width: 56 },
      { key: 'runCount', label: '成绩', width: 56 },
      { key: 'status', label: '状态', render: (c) => statusLabel('categories', c.status) },
      { key: '$actions', label: '操作' },
    ],
    rows: categories,
    empty: '该赛事还没有赛项',
    buttons: (c) => [
      c.guid === currentGuid
        ? { label: '已选', action: 'select', disabled: true }
        : { label: '设为当前', action: 'select' },
      { label: '参赛名单', action: 'roster' },
      { label: '编辑', action: 'edit' },
      { label: '删除', action: 'delete', danger: true },
    ],
    onAction: (action, guid) => void onRow(action, categories.find((c) => c.guid === guid), ui),
  }));
  return el('div', { class: 'dd-page', dataset: { page: 'categories' } }, parts);
}

/**
 * @param {any} event @param {any[]} categories @param {any[]} models
 * @param {any} editing @param {typeof import('../dialog.js').ui} ui
 */
function categoryForm(event, categories, models, editing, ui) {
  const initial = editing
    ? {
      name: editing.name,
      modelId: editing.modelId ?? '',
      lapCount: editing.lapCount,
      sortOrder: editing.sortOrder,
      status: editing.status,
      remark: editing.remark,
    }
    : { name: '', modelId: '', lapCount: 3, sortOrder: categories.length, status: 'draft', remark: '' };
  return buildForm([
    { key: 'name', label: '赛项名称', type: 'text', required: true },
    {
      key: 'modelId', label: '限制机型', type: 'select',
      options: [{ value: '', label: '不限机型' }, ...models.map((m) => ({ value: m.guid, label: m.name }))],
    },
    { key: 'lapCount', label: '完赛圈数', type: 'number', min: 1, max: 30 },
    { key: 'sortOrder', label: '展示顺序', type: 'number', min: 0, max: 999 },
    { key: 'status', label: '状态', type: 'select', options: CATEGORY_STATUS_OPTIONS },
    { key: 'remark', label: '备注', type: 'textarea', wide: true },
  ], initial, (v) => saveCategory(v, event, editing, false, ui),
  // A new category can be made current in the same click.
  editing ? [] : [{ label: '保存并设为当前', id: 'dfSaveSelect', primary: true, onSave: (v) => saveCategory(v, event, null, true, ui) }]);
}

/**
 * @param {Record<string, string>} v @param {any} event @param {any} editing @param {boolean} select
 * @param {typeof import('../dialog.js').ui} ui
 */
async function saveCategory(v, event, editing, select, ui) {
  const name = v.name.trim();
  if (!name) return ui.refuse('赛项名称不能为空');
  let selected = false;
  await ui.act({
    run: async () => {
      const guid = await api.saveCategory({
        eventId: event.guid,
        modelId: v.modelId || null,
        name,
        lapCount: clamp(numberOr(v.lapCount, 1) ?? 1, 1, 30),
        sortOrder: numberOr(v.sortOrder, 0) ?? 0,
        status: v.status,
        remark: textOrNull(v.remark),
      }, editing?.guid);
      if (select) selected = await api.selectCategory(guid);
    },
    failure: '保存赛项失败',
    done: () => (editing ? '赛项已更新' : (selected ? `赛项已创建并设为当前：${name}`
      // A refused selection must not be hidden behind the success line.
      : select ? `赛项已创建，未设为当前：${api.SELECT_REFUSED_TEXT}` : '赛项已创建')),
  });
}

/** @param {string} action @param {any} category @param {typeof import('../dialog.js').ui} ui */
async function onRow(action, category, ui) {
  if (!category) return;
  if (action === 'edit') return ui.showForm(category.guid);
  if (action === 'roster') return ui.showRoster(category.guid);
  if (action === 'select') {
    const chosen = await api.selectCategory(category.guid);
    await ui.render();
    // Refused while racing: said in the bottom bar too, until the next action.
    if (!chosen) ui.refuse(api.SELECT_REFUSED_TEXT);
    return;
  }
  if (action === 'delete') {
    await ui.act({
      ask: {
        title: '删除赛项',
        message: `确定删除赛项「${category.name}」？其报名、轮组与成绩会一并删除（软删除）。`,
        confirmLabel: '删除',
        danger: true,
      },
      run: async () => {
        await api.deleteCategory(category.guid);
        if (api.raceContext().categoryGuid === category.guid) await api.dropCurrentCategory();
      },
      failure: '删除赛项失败',
      done: '赛项已删除',
    });
  }
}
