// @ts-check
// In-memory state of the race flow (nothing here survives a restart).
import { noLanes } from '../core/lanes.js';

/**
 * A lane's run: which heat it started in, and whether that heat has been
 * closed while the lane still held the run (its settlement still goes there).
 * A run voided from the results page stays in its lane, marked voided, and
 * a run a marshal corrected stays marked edited, so nothing more is written
 * into either.
 * @typedef {{runGuid: string, heatGuid: string, startedAt: number, settled: boolean, closed?: boolean, voided?: boolean,
 *   edited?: boolean}} RunSlot
 */

export const flowState = {
  /** The heat that runs are written into, or null. @type {Record<string, any> | null} */
  currentHeat: null,
  /** One per lane: the run being written for it. @type {(RunSlot | null)[]} */
  slots: noLanes(),
  /** Tail of the write queue. @type {Promise<void>} */
  queue: Promise.resolve(),
  /** Lane results the database refused, to be written later (flow-unsaved.js). @type {import('./flow-unsaved.js').UnsavedResult[]} */
  unsaved: [],
  /** Auto-advance memo: the last lane statuses seen. */
  memo: { statuses: '' },
  /**
   * The heat whose pilots the lane bindings hold: a heat that becomes current
   * brings its drawn pilots once. Undefined until the first resolution after
   * start-up, whose heat keeps the bindings restored with the settings.
   * @type {string | null | undefined}
   */
  lanesOf: undefined,
};

/** Empties all four run slots without touching the database. */
export function clearRunSlots() {
  flowState.slots = noLanes();
}

/**
 * After a heat was closed: the runs of that heat stay in their lanes, marked
 * closed, so a lane still flying settles into the run it started; every
 * other open slot is emptied.
 * @param {string | null} heatGuid
 */
export function keepClosedSlots(heatGuid) {
  flowState.slots = flowState.slots.map((s) => {
    if (s && heatGuid && s.heatGuid === heatGuid) return { ...s, closed: true };
    return s && s.closed ? s : null;
  });
}

/** Copies of the run slots (for the screens and tests). */
export function runSlots() {
  return flowState.slots.map((s) => (s ? { ...s } : null));
}

/** The current heat row, or null. */
export function getCurrentHeat() {
  return flowState.currentHeat ? { ...flowState.currentHeat } : null;
}
