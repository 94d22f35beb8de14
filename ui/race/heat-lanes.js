// @ts-check
// Whether the lanes of a heat may be emptied when the desk moves on: the
// next pilots must not stand over times that are still the only record of
// the previous ones. Pure.

/**
 * True when no lane times and every lane that timed a bound pilot holds its
 * stored result (settled, or voided or corrected by hand since). A lane
 * without a pilot recorded nothing and holds nothing to keep.
 * @param {string[]} statuses the status each lane shows
 * @param {({ settled: boolean, voided?: boolean, edited?: boolean } | null)[]} slots the run slots
 * @param {(object | null)[]} bindings the lane bindings
 */
export function heatLanesStored(statuses, slots, bindings) {
  return statuses.every((status, lane) => {
    if (status === 'running' || status === 'waiting') return false;
    if (status !== 'finished' && status !== 'aborted') return true;
    if (!bindings[lane]) return true;
    const slot = slots[lane];
    return Boolean(slot && (slot.settled || slot.voided || slot.edited));
  });
}
