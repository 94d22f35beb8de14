// @ts-check
// Reading a race journal back (the lines are described in journal.js): the
// race after the last race line, its times moved from the engine clock of the
// desk that began it onto this desk's engine clock, and its replay into an
// engine. Engine times are per-document (they start near 0 at every start);
// the race line pairs the wall clock with the engine clock at one instant, so
// a journal time t is the wall-clock instant t − mono + wall, and on this
// desk t − mono + wall − (wallNow − monoNow).
// Free of the DOM so the rules can be tested under node.
import { TimingEngine } from './engine.js';
import { onGrid } from './journal.js';
import { isLaneIndex } from '../core/lanes.js';

/** @typedef {import('./journal.js').JournalOp} JournalOp */
/**
 * @typedef {{
 *   lapCount: number, mode: 'same-gate' | 'split-gate', timeLimitMs: number | null, ops: JournalOp[],
 *   engine: TimingEngine, startedWall: number, shift: number,
 *   lineup: { categoryGuid: string, pilots: (Record<string, any> | null)[] } | null,
 * }} JournalRace
 * `engine` is a scratch engine with the race replayed (for the offer), `shift`
 * what was added to the journal's times to put them on this desk's clock.
 */

const finite = (v) => typeof v === 'number' && Number.isFinite(v);
const laneOk = isLaneIndex;
const GATES = new Set(['both', 'start', 'finish']);

/**
 * One journal line as an operation with its time moved by `shift`, or null
 * when it is not one this desk knows.
 * @param {any} e @param {number} shift
 * @returns {JournalOp | null}
 */
function operation(e, shift) {
  switch (e.op) {
    case 'start':
      return finite(e.at) ? { op: 'start', at: e.at + shift } : null;
    case 'gate':
      return laneOk(e.lane) && finite(e.at) ? { op: 'gate', lane: e.lane, at: e.at + shift, gate: GATES.has(e.gate) ? e.gate : 'both' } : null;
    case 'abort':
      return laneOk(e.lane) && finite(e.at) ? { op: 'abort', lane: e.lane, at: e.at + shift } : null;
    case 'undo':
    case 'reset-all':
      return { op: e.op };
    case 'reset-lane':
      return laneOk(e.lane) ? { op: 'reset-lane', lane: e.lane } : null;
    default:
      return null;
  }
}

/**
 * Applies one operation; answers whether the engine took it (a refused one
 * never happened on the desk either, and is dropped).
 * @param {TimingEngine} engine @param {JournalOp} op
 */
export function applyOp(engine, op) {
  switch (op.op) {
    case 'start':
      return engine.startAll(op.at);
    case 'gate':
      return engine.pressGate(op.lane, op.at, /** @type {any} */ (op.gate)) !== 'ignored';
    case 'abort':
      return engine.abortLane(op.lane, op.at);
    case 'undo':
      return engine.undo() !== null;
    case 'reset-lane':
      engine.resetLane(op.lane);
      return true;
    case 'reset-all':
      engine.resetAll();
      return true;
    default:
      return false;
  }
}

/**
 * The race a journal holds, or null when there is none that did not end
 * (no race line, or every lane idle at its end).
 * @param {any[]} entries the journal's lines, in order
 * @param {{ wall: number, mono: number }} here this desk's wall clock and engine clock at one instant
 * @returns {JournalRace | null}
 */
export function readRace(entries, here) {
  if (!Array.isArray(entries)) return null;
  let from = -1;
  for (let k = entries.length - 1; k >= 0; k--) {
    if (entries[k] && entries[k].op === 'race') {
      from = k;
      break;
    }
  }
  if (from < 0) return null;
  const head = entries[from];
  if (!finite(head.wall) || !finite(head.mono)) return null;
  // On the time grid, so that moved times keep their exact differences.
  const shift = onGrid((head.wall - head.mono) - (here.wall - here.mono));
  const engine = new TimingEngine({ lanes: 4, lapCount: head.lapCount, mode: head.mode, timeLimitMs: head.timeLimitMs, now: () => here.mono });
  /** @type {JournalOp[]} */
  const ops = [];
  for (const e of entries.slice(from + 1)) {
    if (!e || typeof e !== 'object') continue;
    const op = operation(e, shift);
    if (op && applyOp(engine, op)) ops.push(op);
  }
  if (!engine.hasStarted()) return null;
  let first = Infinity;
  for (let i = 0; i < engine.laneCount; i++) {
    const events = engine.laneEvents(i);
    if (events.length) first = Math.min(first, events[0].at);
  }
  return {
    lapCount: engine.lapCount, mode: engine.mode, timeLimitMs: engine.timeLimitMs, ops, engine,
    startedWall: first + (here.wall - here.mono), shift, lineup: lineupOf(head),
  };
}

/**
 * The category and lane pilots a race line names (an official race of this
 * desk's), or null for a practice race or a line written without them.
 * @param {any} head
 * @returns {{ categoryGuid: string, pilots: (Record<string, any> | null)[] } | null}
 */
export function lineupOf(head) {
  if (typeof head.categoryGuid !== 'string' || !head.categoryGuid || !Array.isArray(head.pilots)) return null;
  const pilots = [0, 1, 2, 3].map((i) => {
    const b = head.pilots[i];
    return b && typeof b === 'object' && typeof b.pilotGuid === 'string' && b.pilotGuid && typeof b.pilotName === 'string' ? b : null;
  });
  return { categoryGuid: head.categoryGuid, pilots };
}

/**
 * Replays a race into `engine`, which must not have started: lap count and
 * mode first, then every operation. Answers false (engine untouched) when
 * it had started.
 * @param {TimingEngine} engine @param {JournalRace} race
 */
export function replayRace(engine, race) {
  if (engine.hasStarted()) return false;
  engine.setLapCount(race.lapCount);
  engine.setMode(race.mode);
  engine.setTimeLimit(race.timeLimitMs ?? null);
  for (const op of race.ops) applyOp(engine, op);
  return true;
}

/**
 * The lanes whose runs the race flow has seen: those with a gate pass or a
 * stop beyond a shared start (a lane that only took part in the start has no
 * run yet), with their first event's wall-clock time here.
 * @param {TimingEngine} engine @param {JournalRace} race @param {number} wallMinusMono this desk's wall − engine clock
 * @returns {{ lane: number, firstWall: number }[]}
 */
export function lanesWithRuns(engine, race, wallMinusMono) {
  const starts = new Set(race.ops.map((o) => (o.op === 'start' ? o.at : null)).filter((t) => t !== null));
  const out = [];
  for (let i = 0; i < engine.laneCount; i++) {
    const events = engine.laneEvents(i);
    if (events.length === 0) continue;
    const fromStart = events[0].kind === 'start' && starts.has(events[0].at) ? 1 : 0;
    if (events.length > fromStart) out.push({ lane: i, firstWall: events[0].at + wallMinusMono });
  }
  return out;
}

/**
 * Lane results a journal holds that ended before a reset: each lane that was
 * finished or stopped when it (or all lanes) was reset, in every race of the
 * journal, with its first event's wall-clock time here. A journal outlives a
 * reset only while such results wait to be written, so these are what the
 * race flow checks against the database at the next start.
 * @param {any[]} entries the journal's lines, in order
 * @param {{ wall: number, mono: number }} here this desk's wall clock and engine clock at one instant
 * @returns {{ lane: number, firstWall: number, snapshot: import('./engine.js').LaneSnapshot }[]}
 */
export function endedResults(entries, here) {
  const out = [];
  if (!Array.isArray(entries)) return out;
  const wallMinusMono = here.wall - here.mono;
  /** @type {TimingEngine | null} */
  let engine = null;
  let shift = 0;
  for (const e of entries) {
    if (!e || typeof e !== 'object') continue;
    if (e.op === 'race') {
      if (!finite(e.wall) || !finite(e.mono)) {
        engine = null;
        continue;
      }
      shift = onGrid((e.wall - e.mono) - wallMinusMono);
      engine = new TimingEngine({ lanes: 4, lapCount: e.lapCount, mode: e.mode, timeLimitMs: e.timeLimitMs, now: () => here.mono });
      continue;
    }
    if (!engine) continue;
    const op = operation(e, shift);
    if (!op) continue;
    if (op.op === 'reset-lane' || op.op === 'reset-all') {
      for (let i = 0; i < engine.laneCount; i++) {
        if (op.op === 'reset-lane' && op.lane !== i) continue;
        const snapshot = engine.snapshot(i);
        if (snapshot.status !== 'finished' && snapshot.status !== 'aborted') continue;
        const events = engine.laneEvents(i);
        out.push({ lane: i, firstWall: events[0].at + wallMinusMono, snapshot });
      }
    }
    applyOp(engine, op);
  }
  return out;
}
