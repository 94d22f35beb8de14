// @ts-check
// Pure rules of the data dialog: no DOM, no database, so node tests can run
// them directly.

/** Two-digit text of a number. @param {number} n */
const pad2 = (n) => String(n).padStart(2, '0');

/**
 * The next competitor number for an event, from the bibs already given.
 * Only bibs made of digits count. When every counted bib has the same written
 * length (leading zeros included) and that length is 3 or more, the next one
 * keeps that width ("001","002" → "003"); otherwise it is written plainly.
 * @param {Array<string | null | undefined>} bibs
 * @returns {string}
 */
export function suggestedBib(bibs) {
  const numeric = bibs
    .map((b) => (typeof b === 'string' ? b.trim() : ''))
    .filter((b) => /^[0-9]+$/.test(b));
  if (numeric.length === 0) return '1';
  // BigInt: a long digit run must not lose precision.
  let max = 0n;
  for (const b of numeric) {
    const v = BigInt(b);
    if (v > max) max = v;
  }
  const next = String(max + 1n);
  const width = numeric[0].length;
  const sameWidth = numeric.every((b) => b.length === width);
  return sameWidth && width >= 3 ? next.padStart(width, '0') : next;
}

/**
 * Identity card number as it may be shown: never in full.
 * @param {string | null | undefined} value
 */
export function maskIdCard(value) {
  if (value === null || value === undefined || value === '') return '—';
  const text = String(value);
  if (text.length <= 8) return `${text.slice(0, 2)}****`;
  return `${text.slice(0, 4)}********${text.slice(-4)}`;
}

/**
 * Year, month and day of a "YYYY-MM-DD" date field, or null when a part is
 * missing, zero or not a number.
 * @param {string | null | undefined} text
 * @returns {{ y: number, m: number, d: number } | null}
 */
export function dateParts(text) {
  if (typeof text !== 'string') return null;
  const parts = text.trim().split('-');
  if (parts.length !== 3) return null;
  const [y, m, d] = parts.map((p) => (/^[0-9]+$/.test(p) ? Number(p) : 0));
  if (!y || !m || !d) return null;
  return { y, m, d };
}

/** Local midnight (00:00:00.000) of a date field in epoch ms, or null. @param {string} text */
export function dayStartMs(text) {
  const p = dateParts(text);
  return p ? new Date(p.y, p.m - 1, p.d, 0, 0, 0, 0).getTime() : null;
}

/** 23:59:59.000 local time of a date field in epoch ms, or null. @param {string} text */
export function dayEndMs(text) {
  const p = dateParts(text);
  return p ? new Date(p.y, p.m - 1, p.d, 23, 59, 59, 0).getTime() : null;
}

/**
 * Local date of an epoch-ms instant as YYYY-MM-DD; empty for no value.
 * @param {number | null | undefined} ms
 */
export function localDateText(ms) {
  if (typeof ms !== 'number' || !Number.isFinite(ms)) return '';
  const t = new Date(ms);
  return `${t.getFullYear()}-${pad2(t.getMonth() + 1)}-${pad2(t.getDate())}`;
}

/**
 * Local date and time as YYYY-MM-DD HH:MM; "—" for an absent, non-numeric or
 * non-positive value.
 * @param {unknown} ms
 */
export function localDateTimeText(ms) {
  if (typeof ms !== 'number' || !Number.isFinite(ms) || ms <= 0) return '—';
  const t = new Date(ms);
  return `${localDateText(ms)} ${pad2(t.getHours())}:${pad2(t.getMinutes())}`;
}

/**
 * The event's stored start and end from the two date fields, or the refusal
 * text when they do not make a range.
 * @param {string} startText
 * @param {string} endText
 * @returns {{ startAt: number, endAt: number } | { error: string }}
 */
export function eventRange(startText, endText) {
  const startAt = dayStartMs(startText);
  const endAt = dayEndMs(endText);
  if (startAt === null || endAt === null) return { error: '请填写完整的起止日期' };
  if (endAt < startAt) return { error: '结束日期不能早于开始日期' };
  return { startAt, endAt };
}

/** True for a stored birth date of the full form YYYY-MM-DD. @param {unknown} value */
export function isFullDate(value) {
  return typeof value === 'string' && /^[0-9]{4}-[0-9]{2}-[0-9]{2}$/.test(value);
}

/**
 * A form's number text as a number; `empty` for an empty field.
 * @param {string | undefined} text
 * @param {number | null} empty
 */
export function numberOr(text, empty) {
  const t = (text ?? '').trim();
  if (t === '') return empty;
  const n = Number(t);
  return Number.isFinite(n) ? n : empty;
}

/** @param {number} n @param {number} lo @param {number} hi */
export function clamp(n, lo, hi) {
  return Math.min(hi, Math.max(lo, n));
}

/** Trimmed text, or null when nothing is left. @param {string | null | undefined} text */
export function textOrNull(text) {
  const t = (text ?? '').trim();
  return t === '' ? null : t;
}
