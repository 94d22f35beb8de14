// @ts-check
// "Latest request wins": an answer that arrives after a newer request was
// made is dropped. Each `begin()` hands out a ticket; a ticket is stale once a
// newer one was handed out.

/**
 * @typedef {{ id: number, stale(): boolean }} Ticket
 */

/** @returns {{ begin(): Ticket, drop(): void }} */
export function latestWins() {
  let current = 0;
  return {
    begin() {
      const id = ++current;
      return { id, stale: () => id !== current };
    },
    /** Makes every ticket handed out so far stale. */
    drop() { current += 1; },
  };
}

/**
 * Merges bursts of calls to an async job: a call while the job runs is served
 * by one more run after it, shared by every call made meanwhile, so each
 * caller's answer comes from a run that began after its call.
 * @template T
 * @param {() => Promise<T>} job
 * @returns {() => Promise<T>}
 */
export function coalesced(job) {
  /** @type {Promise<T> | null} */
  let running = null;
  /** @type {Promise<T> | null} */
  let queued = null;
  const start = () => {
    const run = job();
    running = run.finally(() => { running = null; });
    return running;
  };
  return () => {
    if (!running) return start();
    if (!queued) {
      const after = () => { queued = null; return start(); };
      queued = running.then(after, after);
    }
    return queued;
  };
}
