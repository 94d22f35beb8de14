// @ts-check
// Check-in on the entries page: the "签到" column with its two buttons, the
// keys that check in the focused row, and "全部签到". Rows of withdrawn or
// disqualified entries take no check-in.
import { el } from '../../../core/dom.js';
import * as api from '../api.js';

/** The keys of a focused row, as the toolbar hint tells them. */
export const CHECKIN_KEYS_HINT = '签到快捷键：↑↓ 选行 · 空格 已到 · X 缺席 · 退格 未签到';

/** The entry whose row had the keyboard, so that it keeps it after the page is drawn again. */
let focusedGuid = /** @type {string | null} */ (null);

/**
 * Sets the check-in of entries and reports it.
 * @param {any[]} entries @param {'present' | 'absent' | 'pending'} state @param {typeof import('../dialog.js').ui} ui
 */
export function setCheckin(entries, state, ui) {
  const who = entries.length === 1 ? `「${entries[0].pilotName}」` : `${entries.length} 名选手`;
  const done = { present: `${who}已签到`, absent: `${who}登记为缺席`, pending: `${who}改为未签到` }[state];
  return ui.act({ run: () => api.setCheckins(entries, state), failure: '签到失败', done });
}

/**
 * The column: "已到" and "缺席", the one in force highlighted; clicking it
 * again goes back to not yet.
 * @param {typeof import('../dialog.js').ui} ui
 */
export function checkinColumn(ui) {
  return {
    key: 'checkin', label: '签到', width: 150,
    /** @param {any} e */
    render: (e) => {
      if (!api.checksIn(e)) return '—';
      const state = api.checkinState(e);
      const button = (value, label) => el('button', {
        type: 'button',
        class: `btn small dd-checkin-btn${state === value ? ` active ${value}` : ''}`,
        dataset: { checkin: value },
        'aria-pressed': state === value ? 'true' : 'false',
        onclick: () => void setCheckin([e], state === value ? 'pending' : value, ui),
      }, label);
      return el('span', { class: 'dd-checkin', dataset: { state } },
        button('present', api.CHECKIN_LABELS.present), button('absent', api.CHECKIN_LABELS.absent),
        state === 'pending' ? el('span', { class: 'dd-checkin-pending' }, api.CHECKIN_LABELS.pending) : null);
    },
  };
}

/** "全部签到": every entry not checked in yet (an absent one stays absent). @param {any[]} entries @param {typeof import('../dialog.js').ui} ui */
export function checkInAll(entries, ui) {
  const pending = entries.filter((e) => api.checksIn(e) && api.checkinState(e) === 'pending');
  if (pending.length === 0) {
    ui.refuse('没有未签到的选手');
    return Promise.resolve(false);
  }
  return setCheckin(pending, 'present', ui);
}

/** The summary for the toolbar: "已到 14 · 缺席 1 · 未签到 1". @param {any[]} entries */
export function checkinSummary(entries) {
  const c = api.checkinCounts(entries);
  return `${api.CHECKIN_LABELS.present} ${c.present} · ${api.CHECKIN_LABELS.absent} ${c.absent} · ${api.CHECKIN_LABELS.pending} ${c.pending}`;
}

/**
 * Makes the table's rows take the keyboard: arrows move between rows, the
 * keys of CHECKIN_KEYS_HINT set the focused row's check-in.
 * @param {HTMLElement} table @param {any[]} entries @param {typeof import('../dialog.js').ui} ui
 */
export function checkinKeys(table, entries, ui) {
  const rows = /** @type {HTMLElement[]} */ ([...table.querySelectorAll('tbody tr[data-guid]')]);
  for (const row of rows) {
    row.tabIndex = 0;
    row.classList.add('dd-checkin-row');
    if (row.dataset.guid === focusedGuid) row.dataset.autofocus = '';
    row.addEventListener('focus', () => { focusedGuid = row.dataset.guid ?? null; });
    row.addEventListener('keydown', (ev) => {
      if (ev.target !== row || ev.ctrlKey || ev.metaKey || ev.altKey) return;
      const i = rows.indexOf(row);
      if (ev.key === 'ArrowDown' || ev.key === 'ArrowUp') {
        ev.preventDefault();
        rows[Math.max(0, Math.min(rows.length - 1, i + (ev.key === 'ArrowDown' ? 1 : -1)))].focus();
        return;
      }
      const state = ev.key === ' ' ? 'present' : ev.key === 'x' || ev.key === 'X' ? 'absent' : ev.key === 'Backspace' ? 'pending' : null;
      if (!state) return;
      ev.preventDefault();
      const entry = entries.find((e) => e.guid === row.dataset.guid);
      if (!entry) return;
      if (!api.checksIn(entry)) {
        ui.refuse(`「${entry.pilotName}」已退赛或被取消资格，无需签到`);
        return;
      }
      // The next row takes the keyboard after a check-in, as on a paper list.
      if (state !== 'pending' && rows[i + 1]) focusedGuid = rows[i + 1].dataset.guid ?? focusedGuid;
      void setCheckin([entry], state, ui);
    });
  }
}
