// @ts-check
// What the race flow has stored of a race the journal holds, for the resume
// offer: a heat whose lanes all ended and are stored has nothing to resume
// (it is on the results board), and a lane that ended shows its result as
// stored, a marshal's correction included. Free of the DOM for node tests.
import { lanesWithRuns } from './journal-replay.js';

/** @typedef {import('./journal-replay.js').JournalRace} JournalRace */
/** @typedef {import('./hooks.js').StoredResult} StoredResult */
/** @typedef {(StoredResult | 'unrecorded' | null)[]} StoredLanes per lane (0-based), as the race flow answers */

/** True while a lane of the race still times. @param {JournalRace} race */
function stillTiming(race) {
  for (let i = 0; i < race.engine.laneCount; i++) {
    const s = race.engine.snapshot(i).status;
    if (s === 'running' || s === 'waiting') return true;
  }
  return false;
}

/**
 * Asks the race flow what it stored of the race's lanes that ended (a lane
 * still timing is resumed anyway, its run is not settled). Answers one entry
 * per lane, null where nothing is known; gives up after `waitMs`.
 * @param {JournalRace} race @param {number} wallMinusMono this desk's wall − engine clock
 * @param {(lanes: { lane: number, firstWall: number }[]) => Promise<StoredLanes>} ask
 * @param {number} waitMs
 * @returns {Promise<StoredLanes>}
 */
export async function storedOfRace(race, wallMinusMono, ask, waitMs) {
  /** @type {StoredLanes} */
  const out = Array.from({ length: race.engine.laneCount }, () => null);
  const lanes = lanesWithRuns(race.engine, race, wallMinusMono).filter((l) => {
    const status = race.engine.snapshot(l.lane).status;
    return status === 'finished' || status === 'aborted';
  });
  if (lanes.length === 0) return out;
  /** @type {any} */
  let timer;
  try {
    const answers = await Promise.race([
      ask(lanes),
      new Promise((resolve) => { timer = setTimeout(() => resolve(null), waitMs); }),
    ]);
    if (Array.isArray(answers)) lanes.forEach((l, k) => { out[l.lane] = answers[k] ?? null; });
  } catch {
    // Nothing known: the offer stands.
  } finally {
    clearTimeout(timer);
  }
  return out;
}

/**
 * Nothing to resume: no lane times any more and every lane that flew has its
 * result stored (or is one the race flow keeps no run of), at least one of
 * them stored.
 * @param {JournalRace} race @param {StoredLanes} stored
 */
export function nothingToResume(race, stored) {
  if (stillTiming(race)) return false;
  let any = false;
  for (let i = 0; i < race.engine.laneCount; i++) {
    if (race.engine.snapshot(i).status === 'idle') continue;
    const s = stored[i];
    if (s === null || s === undefined) return false;
    if (s !== 'unrecorded') any = true;
  }
  return any;
}
