// @ts-check
// The entries page's quick ways in: a new pilot entered at once, every pilot
// of the library in one step, and a pasted list with a preview line by line.
import { el, fill } from '../../../core/dom.js';
import { buildForm } from '../widgets.js';
import { suggestedBib, textOrNull } from '../rules.js';
import { parsePastedList, planPastedList, PASTE_FORMAT_TEXT } from '../../roster-paste.js';
import * as api from '../api.js';

export const NEW_PILOT_PANEL = '$pilot';
export const PASTE_PANEL = '$paste';

/** The text in the paste box, kept across renders (refused lines stay for mending). */
const paste = { text: '' };

/**
 * "新建选手并报名": a pilot made in the library, entered in the event and,
 * unless "只报名赛事" is chosen, in a category (the current one first).
 * @param {{ event: any, category: any, entries: any[], ui: typeof import('../dialog.js').ui }} args
 */
export async function newPilotForm({ event, category, entries, ui }) {
  const [teams, categories] = await Promise.all([api.listTeams(), api.listCategories(event.guid)]);
  const initial = { name: '', teamId: '', gender: 'unknown', bibNo: suggestedBib(entries.map((e) => e.bibNo)), categoryId: category?.guid ?? '' };
  return buildForm([
    { key: 'name', label: '姓名', type: 'text', required: true },
    { key: 'teamId', label: '所属队伍', type: 'select', options: [{ value: '', label: '个人参赛' }, ...teams.map((t) => ({ value: t.guid, label: t.name }))] },
    { key: 'gender', label: '性别', type: 'select', options: [{ value: 'male', label: '男' }, { value: 'female', label: '女' }, { value: 'unknown', label: '未填' }] },
    { key: 'bibNo', label: '参赛编号', type: 'text', placeholder: '如 A01' },
    {
      key: 'categoryId', label: '加入赛项', type: 'select',
      options: [...categories.map((c) => ({ value: c.guid, label: c.name })), { value: '', label: '只报名赛事' }],
    },
  ], initial, async (v) => {
    const name = v.name.trim();
    if (!name) return ui.refuse('选手姓名不能为空');
    const bib = textOrNull(v.bibNo);
    if (bib !== null && entries.some((e) => (e.bibNo ?? '').trim() === bib)) return ui.refuse(`参赛编号「${bib}」已被占用`);
    const joined = categories.find((c) => c.guid === v.categoryId) ?? null;
    await ui.act({
      run: () => api.enterPilots({
        eventGuid: event.guid,
        categoryGuid: joined ? joined.guid : null,
        items: [{
          pilotId: null, name, teamId: v.teamId || null, gender: v.gender === 'male' || v.gender === 'female' ? v.gender : 'unknown',
          bib, existingEntryId: null, joinEvent: true, joinCategory: Boolean(joined),
        }],
      }),
      failure: '保存选手失败',
      done: joined ? `已新建选手并报名：${name} · ${joined.name}` : `已新建选手并报名：${name}`,
    });
  });
}

/**
 * "全部报名": asks first (a large library is not undone in one click), then
 * enters every pilot not yet in the event, and puts the entered pilots on the
 * current category's roster.
 * @param {{ event: any, category: any, entries: any[], ui: typeof import('../dialog.js').ui }} args
 */
export async function enterAll({ event, category, entries, ui }) {
  const entered = new Set(entries.map((e) => e.pilotId));
  const pilots = await api.listPilots();
  const fresh = pilots.filter((p) => !entered.has(p.guid)).length;
  const into = category ? `报名「${event.name}」并加入赛项「${category.name}」` : `报名「${event.name}」`;
  /** @type {{ entered: number, joined: number, overLimit: number } | null} */
  let done = null;
  await ui.act({
    ask: {
      title: '全部报名',
      message: `把选手库中尚未报名的 ${fresh} 名选手${into}？${category ? '已报名赛事但不在本赛项的选手也会加入。' : ''}`,
      confirmLabel: '全部报名',
    },
    run: async () => {
      done = await api.enterAllPilots({ eventGuid: event.guid, categoryGuid: category?.guid ?? null, maxPerPilot: event.maxCategoriesPerPilot });
    },
    failure: '全部报名失败',
    done: () => {
      const d = /** @type {{ entered: number, joined: number, overLimit: number }} */ (done);
      const parts = [`已报名 ${d.entered} 名选手`];
      if (category) parts.push(`${d.joined} 名加入 ${category.name}`);
      if (d.overLimit > 0) parts.push(`${d.overLimit} 名已报满赛项未加入`);
      return parts.join(' · ');
    },
  });
}

/**
 * The paste panel: format, text box, a preview of every line (what it will
 * do, or why it is refused), and the import of the lines that pass.
 * @param {{ event: any, category: any, ui: typeof import('../dialog.js').ui }} args
 */
export async function pastePanel({ event, category, ui }) {
  const [pilots, teams, state] = await Promise.all([
    api.listPilots(), api.listTeams(), api.entryState(event.guid, category?.guid ?? null),
  ]);
  const library = { pilots, teams, maxPerPilot: event.maxCategoriesPerPilot, ...state };
  const box = /** @type {HTMLTextAreaElement} */ (el('textarea', {
    id: 'pasteList', spellcheck: 'false', dataset: { autofocus: '' }, placeholder: '张三 1 闪电队\n李四 2\n王五',
  }));
  box.value = paste.text;
  const preview = el('div', { class: 'dd-batch-preview', id: 'pastePreview' });
  const target = category ? `报名「${event.name}」并加入赛项「${category.name}」` : `报名「${event.name}」（未选赛项，只报名赛事）`;

  const show = () => {
    paste.text = box.value;
    const items = planPastedList(parsePastedList(box.value), library);
    const ok = items.filter((i) => !i.error);
    const refused = items.length - ok.length;
    const note = items.length === 0 ? '粘贴或输入名单后这里会逐行显示导入结果'
      : `共 ${items.length} 行：${ok.length} 行可导入${refused > 0 ? `，${refused} 行无法导入（原因见表，改好后可再导入）` : ''}`;
    fill(preview,
      el('div', { class: 'dd-batch-actions' },
        el('button', {
          type: 'button', class: 'btn primary', id: 'pasteImport', disabled: ok.length === 0,
          onclick: (ev) => void run(/** @type {HTMLButtonElement} */ (ev.currentTarget), items),
        }, `导入 ${ok.length} 名`),
        el('button', { type: 'button', class: 'btn', id: 'pasteCancel', onclick: () => ui.closeForm() }, '取消'),
        el('span', { class: 'dd-batch-note', id: 'pasteSummary' }, note)),
      items.length === 0 ? null : el('table', { class: 'dd-batch-table' },
        el('thead', null, el('tr', null, ['行', '号码', '姓名', '队伍', '结果'].map((h) => el('th', null, h)))),
        el('tbody', null, items.map((i) => el('tr', { class: i.error ? 'refused' : '' },
          el('td', { class: 'dd-batch-line' }, String(i.lineNo)),
          el('td', null, i.error ? '' : (i.bib ?? '—')),
          el('td', null, i.name || '—'),
          el('td', null, i.error ? '' : (i.team || '个人')),
          el('td', null, i.error ?? i.note))))));
  };

  /** @param {HTMLButtonElement} button @param {import('../../roster-paste.js').PasteItem[]} items */
  async function run(button, items) {
    const ok = items.filter((i) => !i.error);
    button.disabled = true;
    try {
      await api.enterPilots({ eventGuid: event.guid, categoryGuid: category?.guid ?? null, items: ok });
    } catch (err) {
      button.disabled = false;
      ui.fail(err, '导入名单失败');
      return;
    }
    // Refused lines stay in the box to be mended.
    const keep = new Set(items.filter((i) => i.error).map((i) => i.lineNo));
    paste.text = box.value.split(/\r\n|\r|\n/).filter((_, n) => keep.has(n + 1)).join('\n');
    await ui.report(`已导入 ${ok.length} 名选手${category ? `，已加入 ${category.name}` : ''}${keep.size > 0 ? ` · ${keep.size} 行未导入` : ''}`);
    if (keep.size > 0) ui.togglePanel(PASTE_PANEL);
  }

  box.addEventListener('input', show);
  show();
  return el('section', { class: 'dd-batch', id: 'pastePanel' },
    el('div', { class: 'dd-batch-head' }, el('b', null, '粘贴名单'), el('span', { class: 'dd-hint' }, target)),
    el('p', { class: 'dd-batch-note', id: 'pasteFormat' }, PASTE_FORMAT_TEXT),
    box,
    preview);
}
