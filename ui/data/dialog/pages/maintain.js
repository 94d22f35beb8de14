// @ts-check
// The maintenance page: where the data lives, the JSON backup and its
// import, the category's CSV export and clearing everything.
import { el } from '../../../core/dom.js';
import { guarded, errorText, warn } from '../../../core/host.js';
import * as api from '../api.js';
import { backupsCard } from './backups-card.js';

/** @typedef {typeof import('../dialog.js').ui} Ui */

const DB_FILE = 'vantlap.db';
const JSON_TYPE = 'application/json';

/** The data folder, asked once; null when it cannot be had. @type {Promise<string | null> | null} */
let appDir = null;

/**
 * The database file's path under the data folder, in the folder's own
 * separator; "vantlap.db" alone without a folder.
 * @param {string | null} folder
 */
export function databasePath(folder) {
  if (typeof folder !== 'string') return DB_FILE;
  const trimmed = folder.replace(/[\\/]+$/, '');
  if (trimmed === '') return DB_FILE;
  const separator = trimmed.includes('\\') && !trimmed.includes('/') ? '\\' : '/';
  return `${trimmed}${separator}${DB_FILE}`;
}

function dataFolder() {
  appDir ??= guarded('路径', 'get_app_dir', {}, null);
  return appDir;
}

/** @type {import('../dialog.js').PageBuilder} */
export async function maintainPage({ ctx, ui }) {
  const path = databasePath(await dataFolder());
  const connected = api.databaseHandle() ? '已连接' : '未连接';
  const first = `主文件：${DB_FILE} · ${connected}${ctx.event ? ` · 当前赛事：${ctx.event.name}` : ''}`;
  const chooser = /** @type {HTMLInputElement} */ (el('input', {
    type: 'file', accept: '.json,application/json', id: 'backupFile', hidden: true,
  }));
  chooser.addEventListener('change', () => {
    const file = chooser.files?.[0] ?? null;
    // Reset at once so that the same file can be chosen again.
    chooser.value = '';
    if (file) void importFile(file, ui);
  });
  const button = (label, onClick, extra = '') => el('button', { type: 'button', class: `btn${extra}`, onclick: onClick }, label);
  return el('div', { class: 'dd-page', dataset: { page: 'maintain' } },
    el('section', { class: 'dm-card' },
      el('h3', null, '本地数据文件'),
      el('p', { class: 'dm-line', id: 'maintainState' }, first),
      el('p', { class: 'dm-line dm-dim', id: 'maintainPath' }, `数据保存在用户数据目录：${path}，可随时导出 JSON 备份；导入与清空均不可撤销。`),
      el('div', { class: 'dm-actions' },
        button('导出全部数据（JSON）', () => void exportBackup(), ' primary'),
        button('导入数据（JSON）', () => chooser.click()),
        button('导出当前赛项成绩（CSV）', () => void api.exportCategoryCsv(ctx.category)),
        button('导出当前赛项逐圈成绩（CSV）', () => void api.exportLapCsv(ctx.category)),
        button('清空全部业务数据', () => void clearAll(ui), ' danger'),
        chooser),
      el('p', { class: 'dm-progress', id: 'maintainProgress', hidden: true })),
    await backupsCard(ui));
}

function exportBackup() {
  return api.exportFile(async () => ({
    fileName: api.backupFileName(api.exportStamp()),
    text: api.backupText(await api.buildBackup()),
  }), (path) => `已导出数据备份：${path}`, JSON_TYPE);
}

/** The progress line of an import (a render may have replaced the page). @param {string | null} text */
function progress(text) {
  const el = document.getElementById('maintainProgress');
  if (!el) return;
  el.hidden = text === null;
  el.textContent = text ?? '';
}

/** Lets the window draw and take input between chunks of work. */
const breathe = () => new Promise((r) => setTimeout(r, 0));

/** @param {File} file @param {Ui} ui */
async function importFile(file, ui) {
  if (api.laneRunning()) return ui.refuse(api.IMPORT_RUNNING_TEXT);
  progress('正在读取文件…');
  let doc;
  try {
    const text = await file.text();
    await breathe();
    doc = JSON.parse(text);
  } catch {
    progress(null);
    return ui.refuse('文件不是有效的 JSON');
  }
  progress(null);
  const yes = await ui.confirm({
    title: '导入数据',
    message: `将导入「${file.name}」。\n导入会清空当前全部赛事、赛项、报名、轮组与成绩，且不可撤销。`,
    confirmLabel: '导入',
    danger: true,
  });
  if (!yes) return;
  try {
    progress('正在检查数据…');
    const plan = await api.planImport(doc, await api.tableColumns(), {
      rules: await api.columnRules(),
      progress: async (n) => { progress(`正在检查数据…已检查 ${n} 行`); await breathe(); },
    });
    // The plan holds every value: the parsed file can go while it is written.
    doc = null;
    progress(`正在写入数据库：${plan.total} 条数据…`);
    await api.importPlan(plan);
    progress(null);
    await ui.report(`已导入 ${plan.total} 条数据`);
  } catch (err) {
    progress(null);
    refuseWith(err, '导入失败', api.IMPORT_RUNNING_TEXT, ui);
  }
}

/**
 * A failed import or clear shows its cause after the operation's name; the
 * running-lane refusal shows as it is.
 * @param {unknown} err @param {string} what @param {string} refusal @param {Ui} ui
 */
function refuseWith(err, what, refusal, ui) {
  const text = errorText(err);
  if (text === refusal) return ui.refuse(text);
  warn('数据', `${what}:`, text);
  return ui.refuse(`${what}：${text}`);
}

/** @param {Ui} ui */
async function clearAll(ui) {
  if (api.laneRunning()) return ui.refuse(api.CLEAR_RUNNING_TEXT);
  const first = await ui.confirm({
    title: '清空全部数据',
    message: '确定清空全部赛事、赛项、报名、轮组与成绩数据？此操作不可撤销。',
    confirmLabel: '继续',
    danger: true,
  });
  if (!first) return;
  const second = await ui.confirm({
    title: '再次确认',
    message: '清空后无法恢复，建议先导出 JSON 备份。确定继续？',
    confirmLabel: '清空',
    danger: true,
  });
  if (!second) return;
  try {
    await api.clearAllData();
  } catch (err) {
    return refuseWith(err, '清空失败', api.CLEAR_RUNNING_TEXT, ui);
  }
  await ui.report('已清空全部业务数据');
}
