// @ts-check
// The results board: when the heat is over (a lane started, none timing any
// more) a large board over the lanes shows the places in the lanes' colours
// with pilot, total, best lap and laps. Any key or click dismisses it and
// still does what it does without the board (Backspace resets for the next
// heat, a click on a lane title binds a pilot), so the board never costs the
// operator a press. The "成绩看板" menu item shows it again.
import { el, fill, byId } from '../core/dom.js';
import { desk, LANE_ACCENTS, laneTitle, laneViews } from './state.js';
import { rankLanes, heatDone } from './standings.js';
import { timeText, EMPTY_TIME } from './format.js';

/** @typedef {import('./engine.js').LaneSnapshot} LaneSnapshot */

/** @type {HTMLElement | null} */
let board = null;
/** Whether a lane was timing at the last draw: the board opens on the change to "all done". */
let wasTiming = false;
/** @type {{ lane: number, place: number, name: string, status: string, total: string, best: string, laps: string }[]} */
let lastRows = [];

/** The board's rows for the lanes as they stand. @param {LaneSnapshot[]} views @param {(lane: number) => string} title */
export function boardRows(views, title) {
  return rankLanes(views).map((lane, k) => {
    const v = views[lane];
    return {
      lane,
      place: k + 1,
      name: title(lane),
      status: v.status === 'aborted' ? 'DNF' : v.status === 'finished' ? '完赛' : '未完成',
      total: timeText(v.totalMs),
      best: v.bestLapMs === null ? EMPTY_TIME : timeText(v.bestLapMs),
      laps: `${v.laps.length}/${v.lapCount} 圈`,
    };
  });
}

function ensureBoard() {
  if (board) return board;
  board = el('section', { id: 'resultsBoard', className: 'results-board', hidden: true, role: 'status', 'aria-live': 'polite' });
  document.body.append(board);
  // Capture phase: the board goes first, the press then reaches its target.
  document.addEventListener('keydown', hide, true);
  document.addEventListener('pointerdown', hide, true);
  return board;
}

export function hide() {
  if (board && !board.hidden) board.hidden = true;
}

export function boardShown() {
  return Boolean(board && !board.hidden);
}

function draw() {
  const d = ensureBoard();
  fill(d, el('div', { className: 'rb-box' },
    el('h2', { className: 'rb-title' }, '本组成绩'),
    el('ol', { className: 'rb-rows' }, lastRows.map((r) => el('li', {
      className: `rb-row${r.place === 1 && r.status === '完赛' ? ' first' : ''}`, style: `--accent:${LANE_ACCENTS[r.lane]}`, dataset: { lane: String(r.lane) },
    },
    el('span', { className: 'rb-place' }, String(r.place)),
    el('span', { className: 'rb-name' }, r.name),
    el('span', { className: 'rb-total' }, r.total),
    el('span', { className: 'rb-best' }, el('small', null, '最快 '), r.best),
    el('span', { className: 'rb-laps' }, r.laps),
    el('span', { className: 'rb-status' }, r.status)))),
    el('p', { className: 'rb-foot' }, '按任意键或点击关闭 · 「成绩 → 成绩看板」可再次查看')));
  // Over the lanes, leaving the title bar, the menus and the status line free.
  const r = byId('lanes').getBoundingClientRect();
  Object.assign(d.style, { top: `${r.top}px`, left: `${r.left}px`, width: `${r.width}px`, height: `${r.height}px` });
}

/** Shows the board for the lanes as they stand, or for the last finished heat. */
export function showResultsBoard() {
  const views = laneViews();
  if (views.some((v) => v.status !== 'idle')) lastRows = boardRows(views, laneTitle);
  if (lastRows.length === 0) return false;
  draw();
  // Shown after the press that opened it has gone by (a menu click).
  setTimeout(() => { if (board) board.hidden = false; }, 0);
  return true;
}

/** After every race-state draw: opens the board when the last timing lane stops. @param {LaneSnapshot[]} views */
export function raceStateDrawn(views) {
  const timing = views.some((v) => v.status === 'running' || v.status === 'waiting');
  if (wasTiming && !timing && heatDone(views) && !desk.mirror) showResultsBoard();
  wasTiming = timing;
}
