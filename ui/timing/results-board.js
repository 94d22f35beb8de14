// @ts-check
// The results board: when the heat is over (a lane started, none timing any
// more) a large board over the lanes shows the places in the lanes' colours
// with pilot, total, best lap and laps. Any key or click dismisses it and
// still does what it does without the board (Backspace resets for the next
// heat, a click on a lane title binds a pilot), so the board never costs the
// operator a press. The "成绩看板" menu item shows it again.
// Where a lane's run is stored, the board shows it as stored (a marshal's
// correction included) with the pilot's category ranking position, and a
// "修正" button that opens the marshaling view.
import { el, fill, byId } from '../core/dom.js';
import { LANE_ACCENTS, laneTitle, laneViews } from './state.js';
import { isMirroring } from './lane-owners.js';
import { rankLanes, heatDone } from './standings.js';
import { timeText, EMPTY_TIME } from './format.js';
import { hooks } from './hooks.js';
import { latestWins } from '../core/latest.js';

/** @typedef {import('./engine.js').LaneSnapshot} LaneSnapshot */
/** @typedef {import('./hooks.js').StoredRun} StoredRun */
/**
 * @typedef {{ lane: number, place: number, name: string, status: string, total: string, best: string, laps: string,
 *   rank: number | null, runGuid: string | null, edited: boolean }} BoardRow
 */

/** @type {HTMLElement | null} */
let board = null;
/** Whether a lane was timing at the last draw: the board opens on the change to "all done". */
let wasTiming = false;
/** @type {BoardRow[]} */
let lastRows = [];
/** The lanes' stored runs as last read, for this heat (forgotten when a lane starts timing). @type {(StoredRun | null)[]} */
let lastStored = [];
/** A newer opening makes an older read of the stored runs stale. */
const reads = latestWins();

const STORED_STATUS = { finished: '完赛', dnf: 'DNF', dns: 'DNS', dsq: 'DSQ' };

/**
 * A lane as the board ranks it: the stored run where there is one, else
 * what the engine timed.
 * @param {{status: string, laps: number[], totalMs: number, bestLapMs: number | null, lapCount: number}} v
 * @param {StoredRun | null | undefined} run
 */
function boardView(v, run) {
  if (!run || v.status === 'idle') return { ...v, label: v.status === 'aborted' ? 'DNF' : v.status === 'finished' ? '完赛' : '未完成' };
  return {
    status: run.status === 'finished' ? 'finished' : 'aborted',
    laps: run.laps,
    totalMs: run.totalMs ?? 0,
    bestLapMs: run.bestLapMs,
    lapCount: run.targetLapCount,
    label: STORED_STATUS[/** @type {keyof typeof STORED_STATUS} */ (run.status)] ?? run.status,
  };
}

/**
 * The board's rows for the lanes as they stand.
 * @param {{status: string, laps: number[], totalMs: number, bestLapMs: number | null, lapCount: number}[]} views
 * @param {(lane: number) => string} title
 * @param {(StoredRun | null)[]} [stored] per lane
 * @returns {BoardRow[]}
 */
export function boardRows(views, title, stored = []) {
  const shown = views.map((v, lane) => boardView(v, stored[lane]));
  return rankLanes(shown).map((lane, k) => {
    const v = shown[lane];
    const run = stored[lane] ?? null;
    return {
      lane,
      place: k + 1,
      name: title(lane),
      status: v.label,
      total: timeText(v.totalMs),
      best: v.bestLapMs === null ? EMPTY_TIME : timeText(v.bestLapMs),
      laps: `${v.laps.length}/${v.lapCount} 圈`,
      rank: run ? run.rank : null,
      runGuid: run ? run.runGuid : null,
      edited: Boolean(run && run.edited),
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

/** Any press dismisses the board, except one on its own "修正" button. @param {Event} [ev] */
export function hide(ev) {
  const target = /** @type {Element | null} */ (ev && ev.target instanceof Element ? ev.target : null);
  if (target && target.closest('#resultsBoard .rb-edit')) return;
  if (board && !board.hidden) board.hidden = true;
}

/** From the board to the marshaling view and, once corrected, back to the board. @param {string} runGuid */
async function marshal(runGuid) {
  hide();
  const saved = await hooks.raceFlow.openMarshal(runGuid).catch(() => false);
  if (saved) showResultsBoard();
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
    el('span', { className: 'rb-rank' }, r.rank === null ? '' : el('span', null, el('small', null, '赛项'), `第 ${r.rank}`)),
    el('span', { className: 'rb-total' }, r.total),
    el('span', { className: 'rb-best' }, el('small', null, '最快 '), r.best),
    el('span', { className: 'rb-laps' }, r.laps),
    el('span', { className: 'rb-status' }, r.status),
    r.runGuid
      ? el('button', {
        type: 'button', className: `rb-edit${r.edited ? ' done' : ''}`, title: '修正这条成绩的逐圈记录', onclick: () => void marshal(/** @type {string} */ (r.runGuid)),
      }, r.edited ? '已修正' : '修正')
      // Keeps the columns of every row in line.
      : el('span', { className: 'rb-edit none', 'aria-hidden': 'true' }, '修正')))),
    el('p', { className: 'rb-foot' }, '按任意键或点击关闭 · 「成绩 → 成绩看板」可再次查看')));
  // Over the lanes, leaving the title bar, the menus and the status line free.
  const r = byId('lanes').getBoundingClientRect();
  Object.assign(d.style, { top: `${r.top}px`, left: `${r.left}px`, width: `${r.width}px`, height: `${r.height}px` });
}

/**
 * Shows the board for the lanes as they stand, or for the last finished
 * heat; the stored runs follow as soon as they are read.
 */
export function showResultsBoard() {
  const views = laneViews();
  const fresh = views.some((v) => v.status !== 'idle');
  // The pilots as they flew: moving on binds the next heat's pilots while
  // the stored runs are still being read.
  const names = views.map((_, lane) => laneTitle(lane));
  const title = (/** @type {number} */ lane) => names[lane];
  if (fresh) lastRows = boardRows(views, title, lastStored);
  if (lastRows.length === 0) return false;
  draw();
  // Shown after the press that opened it has gone by (a menu click).
  setTimeout(() => { if (board) board.hidden = false; }, 0);
  if (fresh) void readStored(views, title);
  return true;
}

/**
 * Reads the lanes' stored runs and draws the board again with them.
 * @param {LaneSnapshot[]} views @param {(lane: number) => string} title
 */
async function readStored(views, title) {
  const ticket = reads.begin();
  /** @type {(StoredRun | null)[]} */
  let stored;
  try {
    stored = await hooks.raceFlow.boardRuns();
  } catch {
    return;
  }
  if (ticket.stale() || !stored.some(Boolean)) return;
  lastStored = stored;
  lastRows = boardRows(views, title, stored);
  draw();
}

/** After every race-state draw: opens the board when the last timing lane stops. @param {LaneSnapshot[]} views */
export function raceStateDrawn(views) {
  const timing = views.some((v) => v.status === 'running' || v.status === 'waiting');
  if (timing && !wasTiming) {
    lastStored = [];
    reads.drop();
  }
  if (wasTiming && !timing && heatDone(views) && !isMirroring()) showResultsBoard();
  wasTiming = timing;
}
