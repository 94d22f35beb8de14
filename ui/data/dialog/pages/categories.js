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

  const rules = await api.listCategoryRuleRows(event.guid);
  if (form && (form.guid === null || editing)) {
    const models = await api.listDroneModels();
    parts.push(categoryForm(event, categories, models, editing, editing ? rules.get(editing.guid) ?? null : null, ui));
  }

  parts.push(buildTable({
    columns: [
      {
        key: 'name', label: '赛项', render: (c) => [
          el('div', null, c.name, c.guid === currentGuid ? currentBadge() : null),
          el('div', { class: 'dt-sub' }, [c.modelId ? (c.modelName ?? '—') : '不限机型', ruleNote(rules.get(c.guid))].filter(Boolean).join(' · ')),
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
 * @param {any} editing @param {any} ruleRow the editing category's stored rule, or null
 * @param {typeof import('../dialog.js').ui} ui
 */
function categoryForm(event, categories, models, editing, ruleRow, ui) {
  const rule = api.ruleOf(ruleRow);
  const ruleFields = {
    winCondition: rule.condition,
    consecutiveLaps: String(rule.consecutiveLaps),
    pointsTable: rule.points.join(','),
    pointsRounds: rule.rounds ? rule.rounds.join(',') : '',
  };
  const initial = editing
    ? {
      name: editing.name,
      modelId: editing.modelId ?? '',
      lapCount: editing.lapCount,
      sortOrder: editing.sortOrder,
      status: editing.status,
      remark: editing.remark,
      ...ruleFields,
    }
    : { name: '', modelId: '', lapCount: 3, sortOrder: categories.length, status: 'draft', remark: '', ...ruleFields };
  return buildForm([
    { key: 'name', label: '赛项名称', type: 'text', required: true },
    {
      key: 'modelId', label: '限制机型', type: 'select',
      options: [{ value: '', label: '不限机型' }, ...models.map((m) => ({ value: m.guid, label: m.name }))],
    },
    { key: 'lapCount', label: '完赛圈数', type: 'number', min: 1, max: 30 },
    { key: 'sortOrder', label: '展示顺序', type: 'number', min: 0, max: 999 },
    { key: 'status', label: '状态', type: 'select', options: CATEGORY_STATUS_OPTIONS },
    {
      key: 'winCondition', label: '排名方式', type: 'select',
      options: api.WIN_CONDITIONS.map((c) => ({ value: c.value, label: c.label })),
      hint: '排名、成绩看板、直播页、排名 CSV 与「按排名」分组都按它计算',
    },
    { key: 'consecutiveLaps', label: '连续圈数（N）', type: 'select', options: [{ value: '2', label: '2 圈' }, { value: '3', label: '3 圈' }], hint: '用于「最快连续 N 圈」：同一趟内连续 N 圈的最短用时' },
    { key: 'pointsTable', label: '积分表', type: 'text', placeholder: '10,8,6,5', hint: '用于「积分」：每组第 1、2、3… 名的积分；其后名次与 DNF / DNS 得 0' },
    { key: 'pointsRounds', label: '计分轮次', type: 'text', placeholder: '留空 = 全部轮次', hint: '用于「积分」：如 1,2；同分比名次（第 1 名多者在前），再比最快总用时' },
    { key: 'remark', label: '备注', type: 'textarea', wide: true },
  ], initial, (v) => saveCategory(v, event, editing, ruleRow, false, ui),
  // A new category can be made current in the same click.
  editing ? [] : [{ label: '保存并设为当前', id: 'dfSaveSelect', primary: true, onSave: (v) => saveCategory(v, event, null, null, true, ui) }]);
}

/**
 * @param {Record<string, string>} v @param {any} event @param {any} editing @param {any} ruleRow
 * @param {boolean} select @param {typeof import('../dialog.js').ui} ui
 */
async function saveCategory(v, event, editing, ruleRow, select, ui) {
  const name = v.name.trim();
  if (!name) return ui.refuse('赛项名称不能为空');
  const rule = ruleOfForm(v);
  if (typeof rule === 'string') return ui.refuse(rule);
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
      // A category won by the fastest total needs no row: older desks read it alike.
      if (ruleRow || rule.winCondition !== 'total') await api.saveCategoryRuleRow(guid, rule);
      if (select) selected = await api.selectCategory(guid);
    },
    failure: '保存赛项失败',
    done: () => (editing ? '赛项已更新' : (selected ? `赛项已创建并设为当前：${name}`
      // A refused selection must not be hidden behind the success line.
      : select ? `赛项已创建，未设为当前：${api.SELECT_REFUSED_TEXT}` : '赛项已创建')),
  });
}

/** A way of winning other than the fastest total, named under the category; nothing for the total. @param {any} row */
function ruleNote(row) {
  const rule = api.ruleOf(row);
  return rule.condition === 'total' ? '' : `按${api.ruleLabel(rule)}排名`;
}

/**
 * The rule fields of the form as stored, or the refusal that explains them.
 * @param {Record<string, string>} v
 */
function ruleOfForm(v) {
  const winCondition = api.WIN_CONDITIONS.some((c) => c.value === v.winCondition) ? v.winCondition : 'total';
  const points = (v.pointsTable ?? '').trim() === '' ? [...api.DEFAULT_POINTS] : api.numberList(v.pointsTable);
  if (!points) return '积分表请填写数字并用逗号分隔，如 10,8,6,5';
  const roundsText = (v.pointsRounds ?? '').trim();
  const rounds = roundsText === '' ? null : api.numberList(roundsText);
  if (roundsText !== '' && (!rounds || rounds.some((r) => r < 1 || r > 99))) return '计分轮次请填写 1 到 99 的轮次并用逗号分隔，如 1,2；留空为全部轮次';
  return {
    winCondition,
    consecutiveLaps: v.consecutiveLaps === '2' ? 2 : 3,
    pointsTable: points.join(','),
    pointsRounds: rounds ? rounds.join(',') : null,
  };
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
