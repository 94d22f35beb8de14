// @ts-check
// In-memory state of the race flow (nothing here survives a restart).

/** @typedef {{runGuid: string, startedAt: number, settled: boolean}} RunSlot */

export const flowState = {
  /** The heat that runs are written into, or null. @type {Record<string, any> | null} */
  currentHeat: null,
  /** One per lane: the run being written for it. @type {(RunSlot | null)[]} */
  slots: [null, null, null, null],
  /** Tail of the write queue. @type {Promise<void>} */
  queue: Promise.resolve(),
  /** Auto-advance memo: the last lane statuses seen. */
  memo: { statuses: '' },
};

/** Empties all four run slots without touching the database. */
export function clearRunSlots() {
  flowState.slots = [null, null, null, null];
}

/** Copies of the run slots (for the screens and tests). */
export function runSlots() {
  return flowState.slots.map((s) => (s ? { ...s } : null));
}

/** The current heat row, or null. */
export function getCurrentHeat() {
  return flowState.currentHeat ? { ...flowState.currentHeat } : null;
}
