// @ts-check
// At start: when the race journal holds a race that did not end, the desk
// offers to resume it. Resuming replays the journal into the engine (clocks
// go on from the original start) and lets the race flow take up the runs it
// had stored; declining keeps the journal aside, archived. A journal that
// cannot be read, or a race that ended, never holds up the start.
//
// A document the shell loaded again because its page process crashed or
// stopped answering resumes without asking: the host and its journal ran on
// throughout, so the journal is the race that was running a moment ago, with
// pilots in the air; a question would hold the lanes while laps are flown.
// Only when the lost page was itself still offering an older race is that
// offer made again.
import { el, fill } from '../core/dom.js';
import { modalShell, openModal } from '../core/modal.js';
import { inShell, invoke, warn, errorText, pageRecovery } from '../core/host.js';
import { desk, LANE_COUNT, laneTitle, isOfficial } from './state.js';
import { hooks } from './hooks.js';
import { rebuildLanes, refresh, showNotice } from './lanes-view.js';
import { startJournal, continueRace, onNewRace, archiveJournal, tidyJournalWhen, journalUnwritable } from './journal.js';
import { setAlert } from './alerts.js';
import { readRace, replayRace, lanesWithRuns, endedResults } from './journal-replay.js';
import { timeText } from './format.js';
import { storedOfRace, nothingToResume } from './resume-stored.js';

const READ_WAIT_MS = 3000;
/** Set in local storage while the offer is open (it outlives the page process). */
const OFFER_OPEN_KEY = 'vantlap.resume-offer-open';

/** @type {Record<string, string>} */
const RECOVERY_TEXTS = {
  crashed: '页面进程崩溃，已自动重新载入',
  'memory-limit': '页面内存超限，已自动重新载入',
  unresponsive: '页面无响应，已自动重新载入',
  ended: '页面进程被结束，已自动重新载入',
};

/** The notice line's first words after a reload by the shell. @param {{ reason: string }} recovery */
export function recoveryText(recovery) {
  return RECOVERY_TEXTS[recovery.reason] ?? RECOVERY_TEXTS.ended;
}

/** What the notice line said after the last reload by the shell ('' after an ordinary start). */
let recoveryNotice = '';
export const lastRecoveryNotice = () => recoveryNotice;

/** @param {string} text */
function announceRecovery(text) {
  recoveryNotice = text;
  showNotice(text);
}

function offerWasOpen() {
  try {
    return localStorage.getItem(OFFER_OPEN_KEY) === '1';
  } catch {
    return false;
  }
}

/** @param {boolean} open */
function markOffer(open) {
  try {
    if (open) localStorage.setItem(OFFER_OPEN_KEY, '1');
    else localStorage.removeItem(OFFER_OPEN_KEY);
  } catch {
    /* no storage: a reloaded page then resumes without asking */
  }
}

/** @typedef {import('./journal-replay.js').JournalRace} JournalRace */

/** @type {HTMLDialogElement | null} */
let dialog = null;
/** @type {JournalRace | null} */
let offered = null;

/** Wall clock and engine clock at one instant. */
const clocks = () => ({ wall: Date.now(), mono: desk.now() });

/**
 * Boot step, before the lanes take input: starts journaling, reads the
 * journal and, when it holds a race that did not end, opens the offer.
 */
export async function prepareResume() {
  startJournal();
  if (!inShell()) return;
  const recovery = await pageRecovery();
  if (recovery) warn('窗口', `${recoveryText(recovery)}（第 ${recovery.count} 次）`);
  let entries = [];
  let skipped = 0;
  try {
    const answer = await Promise.race([
      invoke('race_journal_read'),
      new Promise((_, reject) => setTimeout(() => reject(new Error('超时')), READ_WAIT_MS)),
    ]);
    entries = Array.isArray(answer?.entries) ? answer.entries : [];
    skipped = Number(answer?.skipped) || 0;
    if (skipped) warn('计时', `比赛记录有 ${skipped} 行无法读取，已略过`);
    if (typeof answer?.unwritable === 'string') journalUnwritable(answer.unwritable);
  } catch (err) {
    warn('计时', '读取比赛记录失败:', errorText(err));
    journalUnwritable(errorText(err));
    if (recovery) announceRecovery(recoveryText(recovery));
    return;
  }
  const race = readRace(entries, clocks());
  // Results the database had refused before a reset are written first; the
  // journal goes only once they are in.
  const ended = hooks.raceFlow.storeEndedResults(endedResults(entries, clocks()));
  if (!race) {
    if (skipped) setAlert('journal-damaged', damagedText(skipped), { closable: true });
    if (entries.length > 0) void tidyJournalWhen(ended.then((o) => (o === 'missing' ? 'archive' : 'clear')));
    markOffer(false);
    if (recovery) announceRecovery(recoveryText(recovery));
    return;
  }
  if (recovery && !offerWasOpen()) {
    if (skipped) setAlert('journal-damaged', damagedText(skipped), { closable: true });
    offered = race;
    accept(recoveryText(recovery));
    return;
  }
  const now = clocks();
  const stored = await storedOfRace(race, now.wall - now.mono, hooks.raceFlow.storedResults, READ_WAIT_MS);
  // Every lane ended and is stored: the heat is on the board, nothing to resume.
  // Kept aside rather than cleared; while earlier results still wait to be written it stays.
  if (nothingToResume(race, stored)) {
    void tidyJournalWhen(ended.then((o) => (o === 'kept' ? null : 'archive')));
    return;
  }
  offer(race, stored, skipped);
  if (recovery) announceRecovery(recoveryText(recovery));
}

/** @param {number} n */
export const damagedText = (n) => `比赛记录有 ${n} 行已损坏，已略过；其余各行照常恢复，损坏的原文件已另存在数据目录`;

/**
 * A lane's name in the offer: the pilot its race line names when the
 * settings lost the lane's binding (it comes back on resuming).
 * @param {JournalRace} race @param {number} lane
 */
function offerTitle(race, lane) {
  const pilot = race.lineup?.pilots[lane];
  const bound = isOfficial() && desk.bindings()[lane];
  return pilot && !bound && desk.session().categoryGuid === race.lineup?.categoryGuid ? pilot.pilotName : laneTitle(lane);
}

/**
 * Offer lines: one per lane that had started; a lane that ended with its
 * result as stored where there is one.
 * @param {JournalRace} race @param {import('./resume-stored.js').StoredLanes} [stored]
 */
export function laneLines(race, stored = []) {
  const lines = [];
  for (let i = 0; i < LANE_COUNT; i++) {
    const v = race.engine.snapshot(i);
    if (v.status === 'idle') continue;
    const parts = [`${i + 1} 号道`, offerTitle(race, i)];
    const s = stored[i];
    if (s && s !== 'unrecorded' && (v.status === 'finished' || v.status === 'aborted')) {
      if (s.status === 'finished') parts.push('完赛', `总计 ${timeText(s.totalMs)}`);
      else parts.push(s.status === 'dsq' ? 'DSQ' : 'DNF', `已完成 ${s.laps.length} 圈`, `总计 ${timeText(s.totalMs)}`);
    } else if (v.status === 'finished') parts.push('完赛', `总计 ${timeText(v.totalMs)}`);
    else if (v.status === 'aborted') parts.push('意外终止', `已完成 ${v.laps.length} 圈`, `总计 ${timeText(v.totalMs)}`);
    else parts.push(`第 ${Math.min(v.laps.length + 1, v.lapCount)}/${v.lapCount} 圈`, `已完成 ${v.laps.length} 圈`);
    lines.push(parts.join(' · '));
  }
  return lines;
}

/** Start time as the operator reads it: local hours, minutes, seconds. @param {number} wall */
function clockText(wall) {
  const d = new Date(wall);
  const two = (n) => String(n).padStart(2, '0');
  return `${d.getFullYear()}-${two(d.getMonth() + 1)}-${two(d.getDate())} ${two(d.getHours())}:${two(d.getMinutes())}:${two(d.getSeconds())}`;
}

/**
 * @param {JournalRace} race @param {import('./resume-stored.js').StoredLanes} stored
 * @param {number} [skipped] lines of the journal that could not be read
 */
function offer(race, stored, skipped = 0) {
  offered = race;
  if (!dialog) {
    dialog = modalShell({
      id: 'resumeDialog',
      className: 'dd-modal dd-confirm resume-modal',
      // Only the two buttons answer: a stray click or Escape must not throw a race away.
      onBackdrop: () => {},
      blocksTimingKeys: true,
      swallowKeys: true,
    });
    dialog.addEventListener('cancel', (ev) => ev.preventDefault());
  }
  const yes = el('button', { type: 'button', class: 'btn primary', dataset: { role: 'resume' }, onclick: () => accept() }, '恢复比赛');
  fill(dialog, el('div', { class: 'dd-box dd-confirm-box' },
    el('div', { class: 'dd-head' }, el('h3', null, '恢复未完成的比赛')),
    el('p', { class: 'dd-confirm-message' },
      `上次的比赛没有正常结束（开始于 ${clockText(race.startedWall)}）。恢复后各赛道从原发车时刻继续计时，已记录的圈全部保留。`),
    el('ul', { class: 'resume-lanes', style: 'margin:0;padding:4px 18px 8px 36px;line-height:1.8;font-size:15px' },
      laneLines(race, stored).map((t) => el('li', null, t))),
    skipped ? el('p', { class: 'dd-confirm-message resume-damaged' }, damagedText(skipped)) : null,
    el('div', { class: 'dd-confirm-actions' },
      el('button', { type: 'button', class: 'btn', dataset: { role: 'decline' }, onclick: () => decline() }, '不恢复（存档记录）'),
      yes)));
  // A new race begun meanwhile (a phone, a judge) wins: the old one is archived first.
  onNewRace(() => {
    close();
    void archiveJournal();
    showNotice('新比赛已开始：未完成的比赛记录已存档');
  });
  markOffer(true);
  openModal(dialog, yes);
}

function close() {
  offered = null;
  markOffer(false);
  onNewRace(null);
  if (dialog?.open) dialog.close();
}

/**
 * "恢复比赛"; also the resume without asking after a reload, whose notice
 * begins with `lead`.
 * @param {string} [lead]
 */
export function accept(lead = '') {
  const race = offered;
  close();
  if (!race) return false;
  if (desk.engine.hasStarted()) {
    showNotice('比赛已开始，无法恢复未完成的比赛');
    return false;
  }
  const lapsBefore = desk.engine.lapCount;
  const modeBefore = desk.engine.mode;
  replayRace(desk.engine, race);
  continueRace(race.shift);
  if (desk.engine.lapCount !== lapsBefore || desk.engine.mode !== modeBefore) rebuildLanes();
  else refresh();
  hooks.terminals.pushRaceState();
  const now = clocks();
  const lanes = lanesWithRuns(desk.engine, race, now.wall - now.mono).map(({ lane, firstWall }) => ({
    lane, firstWall, snapshot: desk.engine.snapshot(lane, now.mono), laneName: desk.laneNames[lane],
  }));
  hooks.raceFlow.resumeRuns(lanes, race.lineup ?? null);
  let started = 0;
  for (let i = 0; i < LANE_COUNT; i++) if (desk.engine.snapshot(i).status !== 'idle') started += 1;
  const resumed = `${started} 条赛道从原发车时刻继续计时`;
  if (lead) announceRecovery(`${lead}，比赛已恢复：${resumed}`);
  else showNotice(`已恢复未完成的比赛：${resumed}`);
  return true;
}

/** "不恢复（存档记录）". */
export function decline() {
  close();
  void archiveJournal().then(() => showNotice('未恢复：上次的比赛记录已存档'));
}
