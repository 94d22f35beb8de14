// @ts-check
// Time texts of the desk: "1:05.042" for times (the rule the LAN pages share),
// "+0.850" for differences.

export { splitTime, timeText } from '../shared/time-text.js';

export function deltaText(ms) {
  const d = Number.isFinite(ms) ? ms : 0;
  const sign = d >= 0 ? '+' : '-';
  const t = Math.floor(Math.abs(d));
  return `${sign}${Math.floor(t / 1000)}.${String(t % 1000).padStart(3, '0')}`;
}

export const EMPTY_TIME = '--:--.---';
