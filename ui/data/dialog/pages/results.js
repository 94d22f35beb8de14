// @ts-check
// The results center: the current heat's runs (with their laps and voiding),
// the category ranking and one pilot's history, as three sub-pages.
import { el } from '../../../core/dom.js';
import { buildTable, muted, toolbar } from '../widgets.js';
import { heatLabel, statusLabel } from '../labels.js';
import { resultTime, resultTimeOr } from '../../csv.js';
import { errorText, warn } from '../../../core/host.js';
import * as api from '../api.js';

/** @typedef {typeof import('../dialog.js').ui} Ui */

export const RESULT_SUBS = /** @type {const} */ ([
  ['heat', '本轮成绩'],
  ['ranking', '赛项排名'],
  ['pilot', '选手成绩'],
  ['edits', '修正记录'],
]);

const shown = (ms) => resultTimeOr(ms, '—');
const teamOf = (r) => r.teamName || '个人';

/** @type {import('../dialog.js').PageBuilder} */
export async function resultsPage({ ctx, state, ui }) {
  if (!ctx.category) return muted('请先在「赛项」页选择当前赛项');
  const sub = RESULT_SUBS.some(([k]) => k === state.resultsSub) ? state.resultsSub : 'heat';
  const tabs = el('div', { class: 'dd-subnav' }, RESULT_SUBS.map(([key, label]) => el('button', {
    type: 'button',
    class: `dd-subtab${key === sub ? ' active' : ''}`,
    dataset: { sub: key },
    onclick: () => { state.resultsSub = key; void ui.render(); },
  }, label)));
  const body = sub === 'ranking' ? await rankingSub(ctx.category)
    : sub === 'pilot' ? await pilotSub(state, ui)
      : sub === 'edits' ? await editsSub(ctx.category)
        : await heatSub(shownHeat(ctx, state), ui, heatPicker(ctx, state, ui));
  return el('div', { class: 'dd-page', dataset: { page: 'results', sub } }, tabs, body);
}

/**
 * The heat the heat results show: the one picked (while it is a heat of the
 * category), else the current heat.
 * @param {import('../dialog.js').PageContext} ctx @param {import('../dialog.js').DialogState} state
 */
function shownHeat(ctx, state) {
  const picked = ctx.heats.find((h) => h.guid === state.resultsHeat);
  if (!picked) state.resultsHeat = null;
  return picked ?? ctx.heat;
}

/**
 * The category's heats to choose from, the current one marked; null when
 * the category has none.
 * @param {import('../dialog.js').PageContext} ctx @param {import('../dialog.js').DialogState} state @param {Ui} ui
 */
function heatPicker(ctx, state, ui) {
  if (ctx.heats.length === 0) return null;
  const shown = shownHeat(ctx, state);
  const options = ctx.heats.map((h) => el('option', { value: h.guid, selected: h.guid === shown?.guid },
    `${heatLabel(h)}${h.guid === ctx.heat?.guid ? '（当前）' : ''}`));
  if (!shown) options.unshift(el('option', { value: '', selected: true, disabled: true }, '选择轮组'));
  return el('select', {
    id: 'resultsHeat',
    class: 'dr-pilot',
    title: '选择要查看的轮组',
    onchange: (ev) => { state.resultsHeat = ev.target.value || null; void ui.render(); },
  }, options);
}

/** @param {any} heat @param {Ui} ui @param {HTMLElement | null} picker */
async function heatSub(heat, ui, picker) {
  if (!heat) {
    const none = muted('当前赛项还没有进行中的组，请先在「轮 / 组」页选择或新建组');
    return picker ? el('div', { class: 'dr-heat' }, el('div', { class: 'dd-toolbar' }, picker), none) : none;
  }
  const runs = await api.listHeatRuns(heat.guid);
  const edited = await api.heatEditCounts(heat.guid);
  const bar = toolbar({
    buttons: [{ label: '导出本组成绩 CSV', onClick: () => void api.exportHeatCsv(heat) }],
    hint: `${heatLabel(heat)} · ${statusLabel('heats', heat.status)} · ${runs.length} 条成绩`,
  });
  if (picker) bar.prepend(picker);
  const columns = [
    { key: 'laneNo', label: '赛道', width: 56 },
    { key: 'pilotName', label: '选手' },
    { key: 'team', label: '队伍', render: teamOf },
    { key: 'attemptNo', label: '尝试', width: 56 },
    { key: 'status', label: '状态', render: (r) => statusCell(r, edited.get(r.guid)) },
    { key: 'totalMs', label: '总用时', render: (r) => shown(r.totalMs) },
    { key: 'bestLapMs', label: '最快圈', render: (r) => shown(r.bestLapMs) },
    { key: 'laps', label: '圈数', render: (r) => `${r.lapCount}/${r.targetLapCount}` },
    { key: '$actions', label: '操作' },
  ];
  const table = buildTable({
    columns,
    rows: runs,
    empty: '本组还没有成绩',
    buttons: () => [{ label: '逐圈', action: 'laps' }, { label: '修正', action: 'marshal' }, { label: '作废', action: 'void', danger: true }],
    onAction: (action, guid) => {
      const run = runs.find((r) => r.guid === guid);
      if (!run) return;
      if (action === 'laps') void toggleLaps(table, run, columns.length);
      else if (action === 'marshal') void marshalOne(run, ui);
      else void voidOne(run, ui);
    },
  });
  return el('div', { class: 'dr-heat' }, bar, table);
}

/**
 * Shows or removes the lap chips under a run's row. Two quick clicks never
 * leave two detail rows: the row is marked before the laps are read.
 * @param {HTMLElement} table @param {any} run @param {number} span
 */
async function toggleLaps(table, run, span) {
  const row = [...table.querySelectorAll('tbody tr')].find((tr) => /** @type {HTMLElement} */ (tr).dataset.guid === run.guid);
  if (!row) return;
  const next = /** @type {HTMLElement | null} */ (row.nextElementSibling);
  if (next && next.dataset.lapsOf === run.guid) {
    next.remove();
    return;
  }
  const cellEl = el('td', { colspan: span }, el('span', { class: 'dd-muted' }, '加载中…'));
  const detail = el('tr', { class: 'dr-laps', dataset: { lapsOf: run.guid } }, cellEl);
  row.after(detail);
  let laps;
  try {
    laps = await api.listRunLaps(run.guid);
  } catch (err) {
    warn('数据', '读取逐圈明细失败:', errorText(err));
    cellEl.replaceChildren(el('span', { class: 'dd-error' }, `读取失败：${errorText(err)}`));
    return;
  }
  cellEl.replaceChildren(laps.length === 0
    ? el('span', { class: 'dd-muted' }, '没有逐圈明细（未完赛或还未落库）')
    : el('div', { class: 'dd-chips' }, laps.map((l) => el('span', { class: 'lap-chip' }, `L${l.lapNo} ${resultTime(l.lapMs)}`))));
}

/** The status label, with how often a marshal corrected the run. @param {any} run @param {number | undefined} edits */
function statusCell(run, edits) {
  const label = statusLabel('race_runs', run.status);
  return edits ? el('span', null, label, el('span', { class: 'dr-edited', title: '在「修正记录」中查看' }, ` · 已修正 ${edits} 次`)) : label;
}

/** Opens the marshaling view; a saved correction is reported and the page drawn again. @param {any} run @param {Ui} ui */
async function marshalOne(run, ui) {
  try {
    await api.openMarshal(run.guid, {
      onSaved: (r) => void ui.report(`成绩已修正：${run.pilotName ?? ''} · ${statusLabel('race_runs', r.status)} · ${r.lapCount}/${run.targetLapCount} 圈 · ${resultTime(r.totalMs)}`),
    });
  } catch (err) {
    ui.fail(err, '读取成绩失败');
  }
}

/** @param {any} run @param {Ui} ui */
async function voidOne(run, ui) {
  const yes = await ui.confirm({
    title: '作废成绩',
    message: `作废「${run.pilotName ?? ''}」这条成绩？`,
    confirmLabel: '作废',
    danger: true,
  });
  if (!yes) return;
  try {
    await api.voidRun(run.guid);
  } catch (err) {
    // The page stays as it was; a refusal says why.
    warn('数据', '作废成绩失败:', errorText(err));
    if (api.isOwnError(err)) ui.refuse(errorText(err));
    return;
  }
  await ui.report('成绩已作废');
}

/** @param {any} category */
async function rankingSub(category) {
  const [ranking, rule] = await Promise.all([api.listCategoryRanking(category.guid), api.categoryRule(category.guid)]);
  const byTotal = rule.condition === 'total';
  const bar = toolbar({
    buttons: [
      { label: '导出排名 CSV', onClick: () => void api.exportRankingCsv(category) },
      { label: '导出逐圈 CSV', onClick: () => void api.exportLapCsv(category) },
    ],
    hint: byTotal ? `${category.name} · 每人取完赛最佳成绩` : `${category.name} · 按「${api.ruleLabel(rule)}」排名`,
  });
  const table = buildTable({
    columns: [
      { key: 'rank', label: '名次', width: 56, render: (r) => el('strong', null, String(r.rank)) },
      { key: 'pilotName', label: '选手' },
      { key: 'team', label: '队伍', render: teamOf },
      ...(byTotal ? [] : [{ key: 'score', label: api.ruleLabel(rule), render: (r) => el('strong', null, api.scoreText(rule, r)) }]),
      { key: 'totalMs', label: '总用时', render: (r) => shown(r.totalMs) },
      { key: 'bestLapMs', label: '最快圈', render: (r) => shown(r.bestLapMs) },
      { key: 'heat', label: '轮 / 组', render: (r) => heatLabel(r) },
      { key: 'laneNo', label: '赛道', width: 56 },
      { key: 'attemptNo', label: '尝试', width: 56 },
    ],
    rows: ranking.map((r) => ({ ...r, guid: r.runId })),
    empty: byTotal ? '还没有完赛成绩' : '还没有可排名的成绩',
  });
  return el('div', { class: 'dr-ranking' }, bar, table);
}

/** @param {import('../dialog.js').DialogState} state @param {Ui} ui */
async function pilotSub(state, ui) {
  const pilots = await api.listPilots();
  if (pilots.length === 0) return muted('选手库为空，请先到「档案」页添加选手');
  const chosen = pilots.find((p) => p.guid === state.resultsPilot) ?? pilots[0];
  state.resultsPilot = chosen.guid;
  const picker = el('select', {
    id: 'resultsPilot',
    class: 'dr-pilot',
    onchange: (ev) => { state.resultsPilot = ev.target.value; void ui.render(); },
  }, pilots.map((p) => el('option', { value: p.guid, selected: p.guid === chosen.guid }, p.name)));
  const runs = await api.listPilotRuns(chosen.guid);
  const table = buildTable({
    columns: [
      { key: 'eventName', label: '赛事' },
      { key: 'categoryName', label: '赛项' },
      { key: 'heat', label: '轮 / 组', render: (r) => `第 ${r.roundNo} 轮 ${r.heatNo ?? ''} 组` },
      { key: 'laneNo', label: '赛道', width: 56 },
      { key: 'status', label: '状态', render: (r) => statusLabel('race_runs', r.status) },
      { key: 'totalMs', label: '总用时', render: (r) => shown(r.totalMs) },
      { key: 'bestLapMs', label: '最快圈', render: (r) => shown(r.bestLapMs) },
      { key: 'attemptNo', label: '尝试', width: 56 },
      { key: '$actions', label: '操作' },
    ],
    rows: runs,
    empty: '该选手还没有成绩',
    buttons: () => [{ label: '修正', action: 'marshal' }],
    onAction: (_action, guid) => {
      const run = runs.find((r) => r.guid === guid);
      if (run) void marshalOne(run, ui);
    },
  });
  return el('div', { class: 'dr-pilot-page' },
    el('div', { class: 'dd-toolbar' }, picker, el('span', { class: 'dd-hint' }, '选择选手查看全部参赛记录')),
    table);
}

/** Every correction of the category's runs, newest first. @param {any} category */
async function editsSub(category) {
  const edits = await api.listCategoryEdits(category.guid);
  const parse = (t) => { try { return JSON.parse(t); } catch { return null; } };
  const brief = (r) => (r ? `${statusLabel('race_runs', r.status)} ${r.lapCount} 圈 ${resultTime(r.totalMs)}` : '');
  const table = buildTable({
    columns: [
      { key: 'editedAt', label: '时间', render: (r) => api.stamp(r.editedAt) },
      { key: 'editedBy', label: '操作人' },
      { key: 'pilotName', label: '选手' },
      { key: 'heat', label: '轮 / 组', render: (r) => heatLabel(r) },
      { key: 'laneNo', label: '赛道', width: 56 },
      { key: 'change', label: '修正', render: (r) => { const b = parse(r.beforeJson); return b ? api.describeEdit(api.editOfRow(r), b.laps ?? []) : r.action; } },
      { key: 'reason', label: '原因', render: (r) => r.reason || '—' },
      { key: 'before', label: '修正前', render: (r) => brief(parse(r.beforeJson)) },
      { key: 'after', label: '修正后', render: (r) => brief(parse(r.afterJson)) },
    ],
    rows: edits,
    empty: '还没有修正记录',
  });
  return el('div', { class: 'dr-edits' },
    toolbar({ hint: `${category.name} · 每一处逐圈修正：何时、谁改、修正前后的成绩` }), table);
}
