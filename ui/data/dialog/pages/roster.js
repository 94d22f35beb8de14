// @ts-check
// The roster of one category: who is in it, and the event's entries that can
// still be added with one click.
import { el } from '../../../core/dom.js';
import { buildTable, muted, toolbar } from '../widgets.js';
import { statusLabel } from '../labels.js';
import * as api from '../api.js';

/**
 * @param {Parameters<import('../dialog.js').PageBuilder>[0]} view
 * @param {string} categoryGuid
 */
export async function rosterPage({ ctx, ui }, categoryGuid) {
  const category = ctx.categories.find((c) => c.guid === categoryGuid);
  if (!category) return muted('赛项不存在或已删除');
  const event = ctx.event;
  const [roster, entries] = await Promise.all([
    api.listCategoryEntries(category.guid),
    api.listEventEntries(event.guid),
  ]);
  const inCategory = new Set(roster.map((r) => r.pilotId));
  const candidates = entries.filter((e) => !inCategory.has(e.pilotId) && e.status !== 'withdrawn');

  const parts = [toolbar({
    buttons: [{ label: '← 返回赛项列表', onClick: () => ui.showRoster(null) }],
    hint: `${category.name} · 已报 ${roster.length} 人`,
  })];

  if (candidates.length > 0) {
    parts.push(el('section', { class: 'dd-candidates' },
      el('h4', null, '赛事报名中尚未加入本赛项的选手（点击加入）'),
      el('div', { class: 'dd-chips' }, candidates.map((entry) => el('button', {
        type: 'button',
        class: 'chip',
        dataset: { pilot: entry.pilotId },
        onclick: () => void addCandidate(event, category, entry, ui),
      }, entry.bibNo ? `#${entry.bibNo} ${entry.pilotName}` : entry.pilotName)))));
  } else {
    parts.push(muted(roster.length === 0
      ? '本赛项还没有选手，请先到「报名」页登记赛事报名'
      : '赛事报名中的选手都已加入本赛项'));
  }

  parts.push(buildTable({
    columns: [
      { key: 'bibNo', label: '号码', width: 72, render: (r) => r.bibNo || '—' },
      { key: 'pilotName', label: '选手' },
      { key: 'teamName', label: '队伍', render: (r) => r.teamName || '个人' },
      { key: 'status', label: '状态', render: (r) => statusLabel('category_entries', r.status) },
      { key: '$actions', label: '操作' },
    ],
    rows: roster,
    empty: '本赛项还没有参赛选手',
    buttons: () => [{ label: '移出', action: 'remove', danger: true }],
    onAction: (_action, guid) => void removeEntry(category, roster.find((r) => r.guid === guid), ui),
  }));
  return el('div', { class: 'dd-page', dataset: { page: 'roster' } }, parts);
}

/** @param {any} event @param {any} category @param {any} entry @param {typeof import('../dialog.js').ui} ui */
async function addCandidate(event, category, entry, ui) {
  await ui.act({
    run: () => api.addCategoryEntries(category.guid, event.guid, event.maxCategoriesPerPilot,
      [{ pilotGuid: entry.pilotId, eventEntryGuid: entry.guid }]),
    failure: '加入失败',
    done: `已把 ${entry.pilotName} 加入 ${category.name}`,
  });
}

/** @param {any} category @param {any} row @param {typeof import('../dialog.js').ui} ui */
async function removeEntry(category, row, ui) {
  if (!row) return;
  await ui.act({
    ask: {
      title: '移出选手',
      message: `确定把「${row.pilotName}」移出 ${category.name}？`,
      confirmLabel: '移出',
      danger: true,
    },
    run: () => api.deleteCategoryEntry(row.guid),
    failure: '移出失败',
    done: '已移出该选手',
  });
}
