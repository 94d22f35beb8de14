// @ts-check
// How every list of the desk orders people: bibs naturally ("2" before "10",
// "A9" before "A10"; a missing bib after every real one), names in Chinese
// order (pinyin for Chinese names, `Intl.Collator('zh-CN')`). SQLite's own
// ORDER BY compares code points, so lists are put in order here.

const collator = new Intl.Collator('zh-CN', { numeric: true, sensitivity: 'base' });

/** @param {string | null | undefined} a @param {string | null | undefined} b */
export function compareNames(a, b) {
  return collator.compare(a ?? '', b ?? '');
}

/** @param {string | null | undefined} a @param {string | null | undefined} b */
export function compareBibs(a, b) {
  const x = (a ?? '').trim();
  const y = (b ?? '').trim();
  if (!x || !y) return (x ? 0 : 1) - (y ? 0 : 1);
  return collator.compare(x, y);
}

/**
 * Rows in bib order, then by name.
 * @template T
 * @param {T[]} rows
 * @param {(row: T) => string | null | undefined} bib
 * @param {(row: T) => string | null | undefined} name
 */
export function byBibThenName(rows, bib, name) {
  return rows.sort((a, b) => compareBibs(bib(a), bib(b)) || compareNames(name(a), name(b)));
}

/**
 * Rows in name order.
 * @template T
 * @param {T[]} rows
 * @param {(row: T) => string | null | undefined} name
 */
export function byName(rows, name) {
  return rows.sort((a, b) => compareNames(name(a), name(b)));
}
