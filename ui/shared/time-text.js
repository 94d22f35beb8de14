// @ts-check
// The one time-text rule of the desk and of the pages the LAN service serves
// (the phone terminal, the live page): "1:05.042", minutes unpadded, a value
// that is not a finite number or is negative counts as 0. A time that is
// absent (no best lap yet) is not a time of 0: screens that may lack one show
// NO_TIME through `timeOrDash`.

/** The big clock's two parts: up to the last point, and the point with the milliseconds. */
export function splitTime(ms) {
  const t = typeof ms === 'number' && Number.isFinite(ms) && ms > 0 ? Math.floor(ms) : 0;
  const minutes = Math.floor(t / 60000);
  const seconds = Math.floor((t % 60000) / 1000);
  return { head: `${minutes}:${String(seconds).padStart(2, '0')}`, tail: `.${String(t % 1000).padStart(3, '0')}` };
}

/** @param {unknown} ms */
export function timeText(ms) {
  const { head, tail } = splitTime(ms);
  return head + tail;
}

/** What a screen shows where a time is absent. */
export const NO_TIME = '—';

/** The time text of `ms`, or NO_TIME when it is not a finite number. */
export function timeOrDash(ms) {
  return typeof ms === 'number' && Number.isFinite(ms) ? timeText(ms) : NO_TIME;
}
