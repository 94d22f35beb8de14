// @ts-check
// "{lane name} · 参考成绩": what the lane's authorized phones timed themselves.
import { el } from '../core/dom.js';
import { createModal } from '../core/modal.js';
import { timeText } from '../timing/format.js';
import * as lan from './terminals.js';

let modal = /** @type {ReturnType<typeof createModal> | null} */ (null);
/** @type {{ lane: number, laneName: string } | null} */
let open = null;
let count = /** @type {HTMLElement | null} */ (null);
let list = /** @type {HTMLElement | null} */ (null);

export function buildResultsDialog() {
  modal = createModal({ id: 'resultsDialog', title: '参考成绩', className: 'lan-dialog narrow', onClose: () => { open = null; } });
  count = el('span', { className: 'lan-count', id: 'resultsCount' });
  list = el('div', { className: 'lan-results', id: 'resultsList' });
  modal.body.append(
    el('p', { className: 'modal-hint' }, ['各终端回传的参考成绩：只作参考、不写入成绩库；主机重置该赛道或下一场发车后清空。 ', count]),
    list,
  );
  const close = el('button', { type: 'button', className: 'btn', text: '关闭', id: 'resultsDialogDone' });
  close.addEventListener('click', () => modal?.hide());
  modal.footer.append(el('span', { className: 'grow' }), close);
}

/** @param {number} lane 0-based @param {string} laneName */
export function openResultsDialog(lane, laneName) {
  if (!modal) return;
  open = { lane: lane + 1, laneName };
  modal.title.textContent = `${laneName} · 参考成绩`;
  draw();
  modal.show();
}

export function refreshResultsDialog() {
  if (open) draw();
}

function draw() {
  if (!open || !count || !list) return;
  const results = lan.resultsOf(open.lane);
  count.textContent = `共 ${results.length} 条`;
  if (results.length === 0) {
    list.replaceChildren(el('div', { className: 'lan-empty', text: '暂无参考成绩：已授权终端跑满目标圈数后会自动回传（不写入成绩库，只落临时文件；重置或下一场发车后清空）。' }));
    return;
  }
  list.replaceChildren(...results.map(block));
}

/** @param {import('./reference-results.js').ReferenceResult} r */
function block(r) {
  const laps = r.laps.filter((x) => typeof x === 'number');
  const best = laps.length ? Math.min(...laps) : null;
  return el('div', { className: 'lan-result' }, [
    el('div', { className: 'lan-result-head' }, [el('span', { className: 'lan-name', text: r.name }), el('span', { className: 'lan-laps', text: `${laps.length} 圈` })]),
    el('div', { className: 'lan-result-facts' }, [
      el('span', {}, ['总成绩 ', el('b', { text: timeText(r.totalMs) })]),
      el('span', {}, ['最快圈 ', el('b', { text: best === null ? '—' : timeText(best) })]),
    ]),
    el('ol', { className: 'lan-result-laps' }, laps.map((ms, i) => el('li', { className: ms === best ? 'best' : '' }, [
      el('span', { text: `第 ${i + 1} 圈` }), el('span', { text: timeText(ms) }),
    ]))),
  ]);
}
