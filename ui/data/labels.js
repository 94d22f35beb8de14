// @ts-check
// Display labels of the stored status and gender values. A value without a
// label is shown as stored.

const EVENT = { draft: '筹备中', ongoing: '进行中', finished: '已结束', archived: '已归档' };
const CATEGORY = { draft: '未开始', ongoing: '进行中', finished: '已结束' };
const HEAT = { pending: '未开赛', ongoing: '进行中', finished: '已结束' };
const RUN = { pending: '待发车', running: '计时中', finished: '完赛', dnf: '未完赛', dsq: '取消资格', dns: '未出赛' };
const ENTRY = { registered: '已报名', checked_in: '已签到', withdrawn: '已退赛', disqualified: '取消资格' };
const GENDER = { male: '男', female: '女', unknown: '未填', other: '未填' };

/** @type {Record<string, Record<string, string>>} */
const BY_TABLE = {
  events: EVENT,
  categories: CATEGORY,
  heats: HEAT,
  race_runs: RUN,
  event_entries: ENTRY,
  category_entries: ENTRY,
  event_teams: ENTRY,
};

/**
 * @param {string} table snake_case table name
 * @param {string | null | undefined} value
 */
export function statusLabel(table, value) {
  const labels = BY_TABLE[table];
  if (value == null) return '';
  return (labels && Object.prototype.hasOwnProperty.call(labels, value)) ? labels[value] : String(value);
}

/** @param {string | null | undefined} value */
export function genderLabel(value) {
  if (value == null) return GENDER.unknown;
  return Object.prototype.hasOwnProperty.call(GENDER, value) ? GENDER[value] : String(value);
}

/** "第 {round} 轮 {heat} 组" @param {{roundNo: number, heatNo: number}} heat */
export function heatLabel(heat) {
  return `第 ${heat.roundNo} 轮 ${heat.heatNo} 组`;
}

export const STATUS_LABELS = { events: EVENT, categories: CATEGORY, heats: HEAT, race_runs: RUN, entries: ENTRY, gender: GENDER };
