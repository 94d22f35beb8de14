// @ts-check
// Records library: the long-lived pilots, teams and drone models.
import { el } from '../../../core/dom.js';
import { buildForm, buildTable, toolbar } from '../widgets.js';
import { genderLabel } from '../labels.js';
import { clamp, isFullDate, maskIdCard, numberOr, textOrNull } from '../rules.js';
import * as api from '../api.js';

const SUBS = [
  ['pilots', '选手'],
  ['teams', '队伍'],
  ['models', '机型'],
];

/** @typedef {typeof import('../dialog.js').ui} Ui */

/** @type {import('../dialog.js').PageBuilder} */
export async function archivePage({ state, ui }) {
  const sub = SUBS.some(([k]) => k === state.archiveSub) ? state.archiveSub : 'pilots';
  const tabs = el('div', { class: 'dd-subnav' }, SUBS.map(([key, label]) => el('button', {
    type: 'button',
    class: `dd-subtab${key === sub ? ' active' : ''}`,
    dataset: { sub: key },
    onclick: () => ui.showArchiveSub(key),
  }, label)));
  const body = sub === 'teams' ? await teamsSub(ui) : sub === 'models' ? await modelsSub(ui) : await pilotsSub(ui);
  return el('div', { class: 'dd-page', dataset: { page: 'archive', sub } }, tabs, body);
}

/**
 * Opens the confirm dialog and runs the delete; reports or shows the failure.
 * @param {Ui} ui
 * @param {{ title: string, message: string }} question
 * @param {() => Promise<any>} remove
 * @param {string} done
 * @param {string} fallback
 */
async function confirmDelete(ui, question, remove, done, fallback) {
  await ui.act({ ask: { ...question, confirmLabel: '删除', danger: true }, run: remove, failure: fallback, done });
}

/** @param {Ui} ui */
async function pilotsSub(ui) {
  const [pilots, teams] = await Promise.all([api.listPilots(), api.listTeams()]);
  const teamName = new Map(teams.map((t) => [t.guid, t.name]));
  const form = ui.openForm();
  const editing = form?.guid ? pilots.find((p) => p.guid === form.guid) ?? null : null;
  const parts = [toolbar({
    primary: { label: '新建选手', open: ui.newFormOpen(), onClick: () => ui.toggleNewForm() },
    hint: `共 ${pilots.length} 名选手，身份证展示时自动脱敏`,
  })];
  if (form && (form.guid === null || editing)) {
    const initial = editing
      ? {
        name: editing.name,
        teamId: editing.teamId ?? '',
        gender: editing.gender === 'male' || editing.gender === 'female' ? editing.gender : 'unknown',
        birthDate: isFullDate(editing.birthDate) ? editing.birthDate : '',
        phone: editing.phone,
        idCard: editing.idCard,
        remark: editing.remark,
      }
      : { name: '', teamId: '', gender: 'unknown', birthDate: '', phone: '', idCard: '', remark: '' };
    parts.push(buildForm([
      { key: 'name', label: '姓名', type: 'text', required: true },
      {
        key: 'teamId', label: '所属队伍', type: 'select',
        options: [{ value: '', label: '个人参赛' }, ...teams.map((t) => ({ value: t.guid, label: t.name }))],
      },
      {
        key: 'gender', label: '性别', type: 'select',
        options: [{ value: 'male', label: '男' }, { value: 'female', label: '女' }, { value: 'unknown', label: '未填' }],
      },
      { key: 'birthDate', label: '出生日期', type: 'date' },
      { key: 'phone', label: '联系电话', type: 'text' },
      { key: 'idCard', label: '身份证号', type: 'text', placeholder: '选填，赛事内唯一' },
      { key: 'remark', label: '备注', type: 'textarea', wide: true },
    ], initial, async (v) => {
      const name = v.name.trim();
      if (!name) return ui.refuse('选手姓名不能为空');
      await ui.act({
        run: () => api.savePilot({
          name,
          idCard: textOrNull(v.idCard),
          gender: v.gender === 'male' || v.gender === 'female' ? v.gender : 'unknown',
          birthDate: textOrNull(v.birthDate),
          teamId: v.teamId || null,
          phone: textOrNull(v.phone),
          remark: textOrNull(v.remark),
        }, editing?.guid),
        failure: '保存选手失败（身份证号可能重复）',
        done: editing ? '选手已更新' : '选手已添加',
      });
    }));
  }
  parts.push(buildTable({
    columns: [
      { key: 'name', label: '姓名' },
      { key: 'teamId', label: '队伍', render: (p) => (p.teamId && teamName.get(p.teamId)) || '个人' },
      { key: 'gender', label: '性别', width: 56, render: (p) => genderLabel(p.gender) },
      { key: 'birthDate', label: '出生日期', render: (p) => p.birthDate || '—' },
      { key: 'phone', label: '电话', render: (p) => p.phone || '—' },
      { key: 'idCard', label: '身份证', render: (p) => maskIdCard(p.idCard) },
      { key: '$actions', label: '操作' },
    ],
    rows: pilots,
    empty: '选手库为空',
    buttons: () => [{ label: '编辑', action: 'edit' }, { label: '删除', action: 'delete', danger: true }],
    onAction: (action, guid) => {
      const p = pilots.find((x) => x.guid === guid);
      if (!p) return;
      if (action === 'edit') return ui.showForm(guid);
      void confirmDelete(ui, { title: '删除选手', message: `确定删除选手「${p.name}」？其报名与成绩会一并删除。` },
        () => api.deletePilot(guid), '选手已删除', '删除选手失败');
    },
  }));
  return parts;
}

/** @param {Ui} ui */
async function teamsSub(ui) {
  const teams = await api.listTeams();
  const form = ui.openForm();
  const editing = form?.guid ? teams.find((t) => t.guid === form.guid) ?? null : null;
  const parts = [toolbar({
    primary: { label: '新建队伍', open: ui.newFormOpen(), onClick: () => ui.toggleNewForm() },
    hint: `共 ${teams.length} 支队伍`,
  })];
  if (form && (form.guid === null || editing)) {
    parts.push(buildForm([
      { key: 'name', label: '队伍名称', type: 'text', required: true },
      { key: 'shortName', label: '简称', type: 'text', placeholder: '成绩榜显示用' },
      { key: 'remark', label: '备注', type: 'textarea', wide: true },
    ], editing ?? {}, async (v) => {
      const name = v.name.trim();
      if (!name) return ui.refuse('队伍名称不能为空');
      await ui.act({
        run: () => api.saveTeam({ name, shortName: textOrNull(v.shortName), remark: textOrNull(v.remark) }, editing?.guid),
        failure: '保存队伍失败（名称可能重复）',
        done: editing ? '队伍已更新' : '队伍已创建',
      });
    }));
  }
  parts.push(buildTable({
    columns: [
      { key: 'name', label: '队伍' },
      { key: 'shortName', label: '简称', render: (t) => t.shortName || '—' },
      { key: 'remark', label: '备注', render: (t) => t.remark || '—' },
      { key: '$actions', label: '操作' },
    ],
    rows: teams,
    empty: '还没有队伍',
    buttons: () => [{ label: '编辑', action: 'edit' }, { label: '删除', action: 'delete', danger: true }],
    onAction: (action, guid) => {
      const t = teams.find((x) => x.guid === guid);
      if (!t) return;
      if (action === 'edit') return ui.showForm(guid);
      void confirmDelete(ui, { title: '删除队伍', message: `确定删除队伍「${t.name}」？队员会转为个人参赛。` },
        () => api.deleteTeam(guid), '队伍已删除', '删除队伍失败');
    },
  }));
  return parts;
}

/** @param {Ui} ui */
async function modelsSub(ui) {
  const models = await api.listDroneModels();
  const form = ui.openForm();
  const editing = form?.guid ? models.find((m) => m.guid === form.guid) ?? null : null;
  const parts = [toolbar({
    primary: { label: '新建机型', open: ui.newFormOpen(), onClick: () => ui.toggleNewForm() },
    hint: `共 ${models.length} 个机型，供赛项限制使用`,
  })];
  if (form && (form.guid === null || editing)) {
    const initial = editing ?? { name: '', cellCount: 4, sizeInch: 5, sortOrder: models.length, remark: '' };
    parts.push(buildForm([
      { key: 'name', label: '机型名称', type: 'text', required: true, placeholder: '如 5 寸 6S 自由式' },
      { key: 'cellCount', label: '电芯节数', type: 'number', min: 1, max: 16 },
      { key: 'sizeInch', label: '桨叶尺寸（英寸）', type: 'number', step: 0.1, min: 1, max: 12 },
      { key: 'sortOrder', label: '展示顺序', type: 'number', min: 0, max: 999 },
      { key: 'remark', label: '备注', type: 'textarea', wide: true },
    ], initial, async (v) => {
      const name = v.name.trim();
      if (!name) return ui.refuse('机型名称不能为空');
      await ui.act({
        run: () => api.saveDroneModel({
          name,
          cellCount: clamp(numberOr(v.cellCount, 1) ?? 1, 1, 16),
          sizeInch: numberOr(v.sizeInch, null),
          remark: textOrNull(v.remark),
          sortOrder: numberOr(v.sortOrder, 0) ?? 0,
        }, editing?.guid),
        failure: '保存机型失败（名称可能重复）',
        done: editing ? '机型已更新' : '机型已创建',
      });
    }));
  }
  parts.push(buildTable({
    columns: [
      { key: 'name', label: '机型' },
      { key: 'cellCount', label: '电芯', width: 72, render: (m) => `${m.cellCount}S` },
      { key: 'sizeInch', label: '尺寸', width: 72, render: (m) => (m.sizeInch === null || m.sizeInch === undefined ? '—' : `${m.sizeInch} 寸`) },
      { key: 'remark', label: '备注', render: (m) => m.remark || '—' },
      { key: '$actions', label: '操作' },
    ],
    rows: models,
    empty: '还没有机型',
    buttons: () => [{ label: '编辑', action: 'edit' }, { label: '删除', action: 'delete', danger: true }],
    onAction: (action, guid) => {
      const m = models.find((x) => x.guid === guid);
      if (!m) return;
      if (action === 'edit') return ui.showForm(guid);
      void confirmDelete(ui, { title: '删除机型', message: `确定删除机型「${m.name}」？有赛项在用时无法删除。` },
        () => api.deleteDroneModel(guid), '机型已删除', '删除机型失败');
    },
  }));
  return parts;
}
