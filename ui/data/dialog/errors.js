// @ts-check
// Which failure text a page may show. The program's own errors (database not
// ready, registration limit, …) are shown as they are; whatever the database
// reports (uniqueness, checks, triggers) is replaced by the page's fixed text.
import { errorText } from '../../core/host.js';

const OWN_TEXTS = [
  /^本地数据库未就绪，赛事与成绩无法保存$/,
  /^该选手已报满 \d+ 个赛项，请先调整赛事报名上限$/,
  /^新建轮组失败$/,
];

/** @param {unknown} err */
export function isOwnError(err) {
  if (err && typeof err === 'object' && /** @type {any} */ (err).own === true) return true;
  const text = errorText(err);
  return OWN_TEXTS.some((re) => re.test(text));
}

/**
 * @param {unknown} err
 * @param {string} fallback
 */
export function failureText(err, fallback) {
  return isOwnError(err) ? errorText(err) : fallback;
}
