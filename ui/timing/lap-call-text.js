// @ts-check
// The words of a spoken lap call, in Mandarin as a race announcer says them:
// "一号道 第二圈 十二秒三四"; the last lap adds the finish and the position
// ("… 完赛 第一名"). Times are cut (not rounded) to hundredths, as the
// screen cuts them to thousandths. Free of the DOM and the host.

const DIGITS = '零一二三四五六七八九';

/**
 * A whole number as Chinese numerals: 2 → 二, 10 → 十, 12 → 十二, 30 → 三十,
 * 45 → 四十五. From 100 on, digit by digit (no lap or minute gets there).
 * @param {number} n a non-negative integer
 */
export function chineseNumber(n) {
  if (!Number.isInteger(n) || n < 0) return String(n);
  if (n < 10) return DIGITS[n];
  if (n < 100) {
    const tens = Math.floor(n / 10);
    const ones = n % 10;
    return `${tens === 1 ? '' : DIGITS[tens]}十${ones ? DIGITS[ones] : ''}`;
  }
  return [...String(n)].map((d) => DIGITS[Number(d)]).join('');
}

/** "一号道" … "四号道". @param {number} lane 0-based */
export function laneWords(lane) {
  return `${chineseNumber(lane + 1)}号道`;
}

/**
 * A time as spoken: 12 345 ms → 十二秒三四, 9 050 → 九秒零五, 65 042 →
 * 一分五秒零四, 125 000 → 两分五秒零零.
 * @param {number} ms
 */
export function timeWords(ms) {
  const hundredths = Math.floor(Math.max(0, ms) / 10);
  const minutes = Math.floor(hundredths / 6000);
  const seconds = Math.floor(hundredths / 100) % 60;
  const rest = String(hundredths % 100).padStart(2, '0');
  const minuteText = minutes === 0 ? '' : `${minutes === 2 ? '两' : chineseNumber(minutes)}分`;
  return `${minuteText}${chineseNumber(seconds)}秒${[...rest].map((d) => DIGITS[Number(d)]).join('')}`;
}

/**
 * Who the call names: the lane's pilot or the operator's own lane name,
 * else the lane as "一号道" (the default "赛道 1" reads badly aloud).
 * @param {number} lane 0-based @param {string} title what the lane panel shows @param {string} defaultName the lane's default name
 */
export function whoWords(lane, title, defaultName) {
  const t = (title ?? '').trim();
  return t === '' || t === defaultName ? laneWords(lane) : t;
}

/**
 * The whole call for an accepted lap.
 * @param {{ who: string, lapNo: number, lapMs: number, position?: number | null }} lap
 *   `position` (1-based) only when the lap finished the lane's run
 */
export function lapCallText({ who, lapNo, lapMs, position = null }) {
  const call = `${who} 第${chineseNumber(lapNo)}圈 ${timeWords(lapMs)}`;
  return position ? `${call} 完赛 第${chineseNumber(position)}名` : call;
}
