// @ts-check
// Time texts of the desk: "1:05.042" for times, "+0.850" for differences.

/** @param {number} ms negatives and non-finite values count as 0 */
export function splitTime(ms) {
  const t = Number.isFinite(ms) && ms > 0 ? Math.floor(ms) : 0;
  const minutes = Math.floor(t / 60000);
  const seconds = Math.floor((t % 60000) / 1000);
  const millis = t % 1000;
  return {
    head: `${minutes}:${String(seconds).padStart(2, '0')}`,
    tail: `.${String(millis).padStart(3, '0')}`,
  };
}

export function timeText(ms) {
  const { head, tail } = splitTime(ms);
  return head + tail;
}

export function deltaText(ms) {
  const d = Number.isFinite(ms) ? ms : 0;
  const sign = d >= 0 ? '+' : '-';
  const t = Math.floor(Math.abs(d));
  return `${sign}${Math.floor(t / 1000)}.${String(t % 1000).padStart(3, '0')}`;
}

export const EMPTY_TIME = '--:--.---';
