// @ts-check
// The host clock as seen from this page: the LAN service stamps judges'
// passes and terminals' requests on its own monotonic clock, and the page
// turns those stamps into times on its engine clock with one offset, measured
// by the judges module and kept here.

export const hostClock = {
  /** Page clock minus host clock, in ms. */
  offset: 0,
};

/**
 * A host stamp on the page's clock, or undefined when there is none (an older
 * host sends requests without one).
 * @param {unknown} at
 * @returns {number | undefined}
 */
export function fromHostClock(at) {
  return typeof at === 'number' && Number.isFinite(at) ? at + hostClock.offset : undefined;
}
