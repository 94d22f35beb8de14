// @ts-check
// Display labels of the stored status values. A value without a label is
// shown as stored.

export const EVENT_STATUS = [
  ['draft', '筹备中'],
  ['ongoing', '进行中'],
  ['finished', '已结束'],
  ['archived', '已归档'],
];
export const CATEGORY_STATUS = [
  ['draft', '未开始'],
  ['ongoing', '进行中'],
  ['finished', '已结束'],
];
export const HEAT_STATUS = [
  ['pending', '未开赛'],
  ['ongoing', '进行中'],
  ['finished', '已结束'],
];
export const ENTRY_STATUS = [
  ['registered', '已报名'],
  ['checked_in', '已签到'],
  ['withdrawn', '已退赛'],
  ['disqualified', '取消资格'],
];
export const GENDER = [
  ['male', '男'],
  ['female', '女'],
  ['unknown', '未填'],
];

/**
 * @param {string[][]} table
 * @param {unknown} value
 */
export function labelOf(table, value) {
  const hit = table.find(([v]) => v === value);
  return hit ? hit[1] : value === null || value === undefined ? '' : String(value);
}

/** Gender label; no value and the old 'other' read "未填". @param {unknown} value */
export function genderLabel(value) {
  if (value === null || value === undefined || value === '' || value === 'other') return '未填';
  return labelOf(GENDER, value);
}

/** Select options of a label table. @param {string[][]} table */
export function optionsOf(table) {
  return table.map(([value, label]) => ({ value, label }));
}
