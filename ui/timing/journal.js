// @ts-check
// The race journal on the UI side: every operation the timing engine
// accepted is handed to the host's journal (one line each, written in order
// on the host's journal thread) before the desk shows it, so whatever the
// operator, a phone or a judge saw accepted survives the desk being killed.
//
// `journaled(entry, show)` keeps the order: each `show` runs after its own
// line and every earlier one was answered. Without the host (node tests, a
// browser) and until `startJournal` the show runs at once. A host that does
// not answer within SHOW_AFTER_MS never holds the screen longer: the line
// stays queued there, the desk shows it anyway.
//
// Lines: a race begins with {op:'race', wall, mono, lapCount, mode} (wall
// clock and engine clock at one instant; `timeLimitMs` too in a timed heat;
// `categoryGuid` and `pilots`, the four lanes' bindings, in an official race); then {op:'start', at},
// {op:'gate', lane, at, gate}, {op:'abort', lane, at}, {op:'undo'},
// {op:'reset-lane', lane}, {op:'reset-all'}. Every `at` is on the engine
// clock of the desk that began the race: a desk that resumed it writes its
// own times moved back by the shift it replayed with, so one shift moves the
// whole journal and laps keep their exact value however often the race is
// resumed. Once every lane is idle again the journal is cleared, unless lane
// results still wait to be written (keepJournal): then once they are.
import { invoke, inShell, warn, errorText } from '../core/host.js';
import { desk, isOfficial } from './state.js';
import { setAlert, clearAlert } from './alerts.js';

/** The alert shown while the journal cannot be written. */
const OFF_ALERT = 'journal-off';
/** @param {string} why */
export const journalOffText = (why) => `崩溃恢复已关闭：${why}。计时照常，但程序意外退出后本场比赛无法恢复`;

export const JOURNAL_VERSION = 1;

/**
 * Times handed to the engine sit on a grid of 1/1024 ms (under a microsecond
 * away): on it the sums and differences of a replay moved to another clock
 * are exact, so a resumed lap reads to the last digit as it did before.
 * @param {number} t
 */
export function onGrid(t) {
  return Math.round(t * 1024) / 1024;
}
const SHOW_AFTER_MS = 500;
/** Characters of the lineup a race line may carry (UTF-8 may triple them; the host takes 4096 bytes a line). */
const LINEUP_MAX_CHARS = 1000;

/**
 * @typedef {{ op: 'start', at: number } | { op: 'gate', lane: number, at: number, gate: string }
 *   | { op: 'abort', lane: number, at: number } | { op: 'undo' } | { op: 'reset-lane', lane: number }
 *   | { op: 'reset-all' }} JournalOp
 */

const journal = {
  active: false,
  /** A race line has been written and not cleared since. */
  raceOpen: false,
  /** Tail of the show chain. @type {Promise<void>} */
  shown: Promise.resolve(),
  /** Called once before a new race's first line while an older race is still offered for resuming. @type {null | (() => void)} */
  beforeNewRace: null,
  warned: false,
  /** This desk's engine time minus the journal's (a resumed race), on the time grid. */
  shift: 0,
  /** Operations journaled and not shown yet. */
  pending: 0,
  /** Lane results wait to be written: the journal is what would bring them back, so it is not cleared. */
  keep: false,
  /** A clear was held back by `keep`. */
  clearDue: false,
};

/**
 * While `keep` is on the journal is never cleared (a clear is remembered);
 * turned off, a remembered clear happens once every lane is idle.
 * @param {boolean} keep
 */
export function keepJournal(keep) {
  journal.keep = keep;
  if (keep || !journal.clearDue) return;
  if (journal.raceOpen || desk.engine.hasStarted()) return;
  journal.clearDue = false;
  if (inShell()) void hostCall('race_journal_clear');
}

/** Clears the journal, or remembers to once nothing waits to be written. */
function clearOrKeep() {
  if (journal.keep) {
    journal.clearDue = true;
    return Promise.resolve();
  }
  journal.clearDue = false;
  return hostCall('race_journal_clear');
}

/**
 * True while an accepted operation waits for its line: the per-frame clock
 * refresh and the periodic push to the terminals hold back meanwhile, so
 * nothing shows the engine ahead of the journal.
 */
export function journalPending() {
  return journal.pending > 0;
}

/** Starts journaling (inside the shell only), with no race line written yet. */
export function startJournal() {
  journal.active = inShell();
  journal.raceOpen = false;
  journal.shift = 0;
  journal.beforeNewRace = null;
}

/**
 * A resumed race: later lines belong to it; `shift` is what the replay added
 * to the journal's times (this desk's clock minus the journal's).
 * @param {number} shift
 */
export function continueRace(shift) {
  journal.raceOpen = true;
  journal.shift = shift;
}

/** While an older race is offered for resuming, the first line of a new race first runs `fn`. @param {null | (() => void)} fn */
export function onNewRace(fn) {
  journal.beforeNewRace = fn;
}

/**
 * Hands one host command to the journal; answers when it was answered (never
 * rejects). A failure says at once, on the timing screen, that crash recovery
 * is off; the next append that lands takes that back.
 */
function hostCall(name, args = {}) {
  return invoke(name, args).then(() => {
    if (journal.warned && name === 'race_journal_append') {
      journal.warned = false;
      clearAlert(OFF_ALERT);
    }
  }, (err) => {
    if (!journal.warned) warn('计时', `比赛记录写入失败（崩溃后无法恢复本场）: ${errorText(err)}`);
    journal.warned = true;
    setAlert(OFF_ALERT, journalOffText(errorText(err)));
  });
}

/**
 * At start, before any race: the journal cannot be written (the host says
 * why), so crash recovery is off from the first lap on.
 * @param {string} why
 */
export function journalUnwritable(why) {
  journal.warned = true;
  setAlert(OFF_ALERT, journalOffText(why));
}

/** @param {object} entry */
function send(entry) {
  return hostCall('race_journal_append', { line: JSON.stringify(entry) });
}

/** Archives the journal as it is (an older race nobody resumed); answers when done. */
export function archiveJournal() {
  if (!inShell()) return Promise.resolve();
  return hostCall('race_journal_archive');
}

/**
 * Archives or clears an older race's journal once `ready` says which (or
 * null: it stays). A new race may begin before that: its lines must not go
 * with the old ones, so the old journal is archived just before the new
 * race's first line and the later answer is dropped.
 * @param {Promise<'archive' | 'clear' | null>} ready
 */
export function tidyJournalWhen(ready) {
  let done = false;
  const beforeNewRace = () => {
    done = true;
    void archiveJournal();
  };
  journal.beforeNewRace = beforeNewRace;
  return ready.then((what) => {
    if (done) return undefined;
    done = true;
    if (journal.beforeNewRace === beforeNewRace) journal.beforeNewRace = null;
    if (what === 'archive') return archiveJournal();
    if (what === 'clear') return clearJournal();
    return undefined;
  });
}

/** Removes the journal (a leftover of a race that had ended), unless results wait to be written. */
export function clearJournal() {
  if (!inShell()) return Promise.resolve();
  return clearOrKeep();
}

/**
 * Records an accepted operation, then runs `show` (drawing, pushes, the race
 * flow) once the line is written. Call it right after the engine accepted the
 * operation, before anything is drawn.
 * @param {JournalOp} entry
 * @param {() => void} show
 */
export function journaled(entry, show) {
  if (!journal.active) {
    show();
    return;
  }
  /** @type {Promise<void>[]} */
  const written = [];
  // Nothing to keep (a reset of judge-timed lanes only): shown in turn.
  if (!journal.raceOpen && !desk.engine.hasStarted()) {
    chainShow(Promise.resolve(), show);
    return;
  }
  if (!journal.raceOpen) {
    if (journal.beforeNewRace) {
      const fn = journal.beforeNewRace;
      journal.beforeNewRace = null;
      fn();
    }
    journal.raceOpen = true;
    journal.shift = 0;
    written.push(send({
      op: 'race', v: JOURNAL_VERSION, wall: Date.now(), mono: desk.now(), lapCount: desk.engine.lapCount, mode: desk.engine.mode,
      ...(desk.engine.timeLimitMs !== null ? { timeLimitMs: desk.engine.timeLimitMs } : {}),
      ...lineupMembers(),
    }));
  }
  written.push(send('at' in entry ? { ...entry, at: entry.at - journal.shift } : entry));
  // Every lane idle again: the race is over for the journal.
  if (!desk.engine.hasStarted()) {
    journal.raceOpen = false;
    void clearOrKeep();
  }
  const enough = new Promise((resolve) => setTimeout(resolve, SHOW_AFTER_MS));
  chainShow(Promise.race([Promise.all(written), enough]), show);
}

/**
 * An official race's line also names its category and the pilots on its
 * lanes: the settings file that holds them is written behind the screen and
 * may not have been when the desk died, and the runs are stored by pilot.
 */
function lineupMembers() {
  if (!isOfficial()) return {};
  const pilots = desk.bindings();
  // The host refuses a line over 4 KB: names that long leave the lineup to the settings alone.
  if (JSON.stringify(pilots).length > LINEUP_MAX_CHARS) return {};
  return { categoryGuid: desk.session().categoryGuid, pilots };
}

/** Runs `show` after `ready` and after every earlier show. @param {Promise<any>} ready @param {() => void} show */
function chainShow(ready, show) {
  journal.pending += 1;
  journal.shown = journal.shown.then(() => ready).then(() => {
    journal.pending -= 1;
    try {
      show();
    } catch (err) {
      warn('计时', '显示失败:', errorText(err));
    }
  });
}

/** Resolves once every operation journaled so far has been shown (tests). */
export function whenShown() {
  return journal.shown;
}
