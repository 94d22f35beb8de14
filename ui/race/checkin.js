// @ts-check
// Check-in on site: whether a registered pilot is present, absent or not
// checked in yet, and who therefore takes part in a draw. One rule for the
// heat draw, the mains and the brackets: `presentEntries`.

/** @typedef {'present' | 'absent' | 'pending'} CheckinState */

export const CHECKIN_LABELS = /** @type {const} */ ({ present: '已到', absent: '缺席', pending: '未签到' });

/** Entries that left the event take no part in check-in. @param {{status?: string}} entry */
export function checksIn(entry) {
  return entry.status !== 'withdrawn' && entry.status !== 'disqualified';
}

/**
 * The check-in state of an entry: its stored check-in when it has one; an
 * entry registered as 'checked_in' without one (an older desk set it) is
 * present; anything else has not checked in yet.
 * @param {{status?: string, checkin?: string | null}} entry
 * @returns {CheckinState}
 */
export function checkinState(entry) {
  if (entry.checkin === 'present' || entry.checkin === 'absent') return entry.checkin;
  return entry.status === 'checked_in' ? 'present' : 'pending';
}

/**
 * The entries that fly in a draw (heats, mains, brackets): withdrawn,
 * disqualified and absent pilots never; pilots not checked in yet only while
 * nobody has checked in, so an event that does not use check-in draws
 * everyone, and one that does draws only who is here.
 * @template {{status?: string, checkin?: string | null}} T
 * @param {T[]} entries
 * @returns {T[]}
 */
export function presentEntries(entries) {
  const taking = entries.filter(checksIn);
  const begun = taking.some((e) => checkinState(e) === 'present');
  return taking.filter((e) => {
    const state = checkinState(e);
    return state === 'present' || (state === 'pending' && !begun);
  });
}

/**
 * Counts of a list for the page's summary line.
 * @param {{status?: string, checkin?: string | null}[]} entries
 */
export function checkinCounts(entries) {
  const out = { present: 0, absent: 0, pending: 0 };
  for (const e of entries) if (checksIn(e)) out[checkinState(e)] += 1;
  return out;
}

/**
 * The entry status that goes with a check-in, so desks that read only the
 * status see who is here: present is 'checked_in'; leaving present goes back
 * to 'registered'; withdrawn and disqualified stay.
 * @param {string} status @param {CheckinState} state
 */
export function statusForCheckin(status, state) {
  if (status !== 'registered' && status !== 'checked_in') return status;
  return state === 'present' ? 'checked_in' : 'registered';
}
