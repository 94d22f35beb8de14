// @ts-check
// Entries page: the pilots registered for the current event, with bibs.
import { el } from '../../../core/dom.js';
import { buildForm, buildTable, muted, toolbar } from '../widgets.js';
import { ENTRY_STATUS_OPTIONS, genderLabel, statusLabel } from '../labels.js';
import { suggestedBib, textOrNull } from '../rules.js';
import * as api from '../api.js';
import { NEW_PILOT_PANEL, PASTE_PANEL, newPilotForm, enterAll, pastePanel } from './entry-batch.js';
import { checkinColumn, checkinKeys, checkInAll, checkinSummary, CHECKIN_KEYS_HINT } from './checkin.js';
import { CHANNEL_PANEL, channelPlanPanel, channelList } from './channel-plan.js';

/** @type {import('../dialog.js').PageBuilder} */
export async function entriesPage({ ctx, ui }) {
  if (!ctx.event) return muted('报名属于某个赛事，请先在「赛事」页选择当前赛事');
  const event = ctx.event;
  const [listed, checkins, channels] = await Promise.all([
    api.listEventEntries(event.guid), api.listEventCheckins(event.guid), api.pilotChannels(),
  ]);
  const entries = api.withCheckins(listed, checkins, (e) => e.guid).map((e) => ({ ...e, channel: channels.get(e.pilotId) ?? '' }));
  const form = ui.openForm();
  const editing = form?.guid ? entries.find((e) => e.guid === form.guid) ?? null : null;

  const category = ctx.category;
  const parts = [toolbar({
    primary: { label: '新增报名', open: ui.newFormOpen(), onClick: () => ui.toggleNewForm() },
    buttons: [
      { label: form?.guid === NEW_PILOT_PANEL ? '收起新建' : '新建选手并报名', id: 'entryNewPilot', onClick: () => ui.togglePanel(NEW_PILOT_PANEL) },
      { label: form?.guid === PASTE_PANEL ? '收起粘贴' : '粘贴名单', id: 'entryPaste', onClick: () => ui.togglePanel(PASTE_PANEL) },
      { label: '全部报名', id: 'entryAll', onClick: () => void enterAll({ event, category, entries, ui }) },
      { label: '全部签到', id: 'entryCheckAll', onClick: () => void checkInAll(entries, ui) },
      { label: form?.guid === CHANNEL_PANEL ? '收起频道表' : '频道表', id: 'entryChannels', onClick: () => ui.togglePanel(CHANNEL_PANEL) },
    ],
    hint: `${event.name} · 每人最多可报 ${event.maxCategoriesPerPilot} 个赛项`,
  }), el('p', { class: 'dd-hint dd-checkin-summary', id: 'checkinSummary' }, `${checkinSummary(entries)} · ${CHECKIN_KEYS_HINT}`)];

  if (form?.guid === CHANNEL_PANEL) parts.push(await channelPlanPanel(event, ui));
  if (form?.guid === NEW_PILOT_PANEL) parts.push(await newPilotForm({ event, category, entries, ui }));
  if (form?.guid === PASTE_PANEL) parts.push(await pastePanel({ event, category, ui }));
  if (form && (form.guid === null || editing)) {
    const pilots = await api.listPilots();
    parts.push(entryForm(event, entries, pilots, editing, ui));
  }

  const table = buildTable({
    columns: [
      { key: 'bibNo', label: '号码', width: 72, render: (e) => e.bibNo || '—' },
      { key: 'pilotName', label: '选手' },
      { key: 'teamName', label: '队伍', render: (e) => e.teamName || '个人' },
      { key: 'pilotGender', label: '性别', width: 56, render: (e) => genderLabel(e.pilotGender) },
      { key: 'categoryCount', label: '已报赛项', width: 80 },
      { key: 'status', label: '状态', render: (e) => statusLabel('event_entries', e.status) },
      checkinColumn(ui),
      { key: 'channel', label: '图传频道', render: (e) => (e.channel ? api.channelText(e.channel) : '随赛道') },
      { key: '$actions', label: '操作' },
    ],
    rows: entries,
    empty: '本赛事还没有报名',
    buttons: () => [
      { label: '编辑', action: 'edit' },
      { label: '移除', action: 'delete', danger: true },
    ],
    onAction: (action, guid) => void onRow(action, entries.find((e) => e.guid === guid), ui),
  });
  checkinKeys(table, entries, ui);
  parts.push(table);
  return el('div', { class: 'dd-page', dataset: { page: 'entries' } }, parts);
}

/**
 * @param {any} event @param {any[]} entries @param {any[]} pilots
 * @param {any} editing @param {typeof import('../dialog.js').ui} ui
 */
function entryForm(event, entries, pilots, editing, ui) {
  const entered = new Set(entries.map((e) => e.pilotId));
  const choices = pilots.filter((p) => !entered.has(p.guid) || p.guid === editing?.pilotId);
  if (!editing && choices.length === 0) {
    return muted(pilots.length === 0 ? '选手库为空，请先到「档案」页添加选手' : '所有选手都已报名本赛事');
  }
  const initial = editing
    ? { pilotId: editing.pilotId, bibNo: editing.bibNo ?? '', status: editing.status, channel: editing.channel ?? '' }
    : { pilotId: choices[0]?.guid ?? '', bibNo: suggestedBib(entries.map((e) => e.bibNo)), status: 'registered', channel: '' };
  const form = buildForm([
    {
      key: 'pilotId', label: '选手', type: 'select', required: true,
      options: choices.map((p) => ({ value: p.guid, label: p.name })),
    },
    { key: 'bibNo', label: '参赛编号', type: 'text', placeholder: '如 A01' },
    { key: 'status', label: '状态', type: 'select', options: ENTRY_STATUS_OPTIONS },
    { key: 'channel', label: '图传频道', type: 'text', placeholder: '空 = 随赛道；如 R2、DJI CH3', hint: '选手自己的频道：抽签时检查同组冲突' },
  ], initial, async (v) => {
    const pilot = pilots.find((p) => p.guid === v.pilotId);
    if (!v.pilotId || !pilot) return ui.refuse('请选择选手');
    const bib = textOrNull(v.bibNo);
    if (bib !== null && entries.some((e) => e.guid !== editing?.guid && (e.bibNo ?? '').trim() === bib)) {
      return ui.refuse(`参赛编号「${bib}」已被占用`);
    }
    await ui.act({
      run: async () => {
        await api.saveEventEntry({
          eventId: event.guid,
          pilotId: pilot.guid,
          teamId: pilot.teamId ?? null,
          bibNo: bib,
          status: v.status,
        }, editing?.guid);
        if (api.cleanChannel(v.channel) !== api.cleanChannel(editing?.channel ?? '')) await api.savePilotChannel(pilot.guid, v.channel);
      },
      failure: '保存报名失败',
      done: editing ? '报名已更新' : '报名已添加',
    });
  });
  const input = form.querySelector('input[name="channel"]');
  if (input) input.setAttribute('list', 'ddChannelChoices');
  form.append(channelList());
  return form;
}

/** @param {string} action @param {any} entry @param {typeof import('../dialog.js').ui} ui */
async function onRow(action, entry, ui) {
  if (!entry) return;
  if (action === 'edit') return ui.showForm(entry.guid);
  if (action === 'delete') {
    await ui.act({
      ask: {
        title: '移除报名',
        message: `确定把「${entry.pilotName}」从本赛事移除？其赛项报名会一并移除。`,
        confirmLabel: '移除',
        danger: true,
      },
      run: () => api.deleteEventEntry(entry.guid),
      failure: '移除报名失败',
      done: '已移除该报名',
    });
  }
}
