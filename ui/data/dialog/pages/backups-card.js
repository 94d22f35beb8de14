// @ts-check
// The maintenance page's card of rolling backups: the newest copies with
// their time, occasion and size, restoring one after two confirmations, and
// the folder they are kept in.
import { el } from '../../../core/dom.js';
import { errorText, warn } from '../../../core/host.js';
import { buildTable } from '../widgets.js';
import * as api from '../api.js';

/** @typedef {typeof import('../dialog.js').ui} Ui */
/** @typedef {import('../../rolling-backups.js').BackupEntry} BackupEntry */

/** The card as it is now; a failing list shows why in place of the rows. @param {Ui} ui */
export async function backupsCard(ui) {
  /** @type {BackupEntry[]} */
  let entries = [];
  let failure = null;
  try {
    entries = await api.listBackups();
  } catch (err) {
    failure = `读取自动备份失败：${errorText(err)}`;
    warn('数据', failure);
  }
  const rows = entries.map((e) => ({ ...e, guid: e.name }));
  const table = buildTable({
    columns: [
      { key: 'takenAt', label: '备份时间', render: (r) => api.backupTimeText(r.takenAt) },
      { key: 'reason', label: '时机', render: (r) => api.REASON_TEXT[r.reason] ?? r.reason },
      { key: 'size', label: '大小', render: (r) => api.sizeText(r.size) },
      { key: '$actions', label: '', width: 90 },
    ],
    rows,
    empty: failure ?? '还没有自动备份',
    buttons: () => [{ label: '恢复', action: 'restore', danger: true }],
    onAction: (_action, name) => {
      const entry = entries.find((e) => e.name === name);
      if (entry) void restore(entry, ui);
    },
  });
  return el('section', { class: 'dm-card', id: 'backupsCard' },
    el('h3', null, '自动备份'),
    el('p', { class: 'dm-line dm-dim' },
      `启动时、每组结束后以及有改动时每 30 分钟自动备份一次数据库，保留最近 ${api.BACKUPS_KEPT} 份；恢复前会先备份当前数据。`),
    table,
    el('div', { class: 'dm-actions' },
      el('button', { type: 'button', class: 'btn', id: 'backupFolder', onclick: () => void openFolder(ui) }, '打开文件夹')));
}

/** @param {Ui} ui */
async function openFolder(ui) {
  try {
    await api.openBackupFolder();
  } catch (err) {
    ui.refuse(errorText(err));
  }
}

/** @param {BackupEntry} entry @param {Ui} ui */
async function restore(entry, ui) {
  if (api.laneRunning()) return ui.refuse(api.RESTORE_RUNNING_TEXT);
  const when = api.backupTimeText(entry.takenAt);
  const first = await ui.confirm({
    title: '恢复备份',
    message: `将用 ${when}（${api.REASON_TEXT[entry.reason] ?? entry.reason}）的自动备份替换当前全部赛事、赛项、报名、轮组与成绩数据。`,
    confirmLabel: '继续',
    danger: true,
  });
  if (!first) return;
  const second = await ui.confirm({
    title: '再次确认',
    message: '恢复前会先自动备份当前数据，可随时恢复回来。确定继续？',
    confirmLabel: '恢复',
    danger: true,
  });
  if (!second) return;
  try {
    await api.restoreBackup(entry.name);
  } catch (err) {
    const text = errorText(err);
    if (text === api.RESTORE_RUNNING_TEXT) return ui.refuse(text);
    warn('数据', '恢复备份失败:', text);
    return ui.refuse(`恢复备份失败：${text}`);
  }
  await ui.report(`已恢复 ${when} 的备份`);
}
