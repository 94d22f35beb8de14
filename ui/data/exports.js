// @ts-check
// The four CSV exports: read, write with the one writer, save with the save
// step, and tell the operator on the timing screen's notice line.
import { errorText, warn } from '../core/host.js';
import { ports } from './ports.js';
import { getCurrentHeat, listCategoryRanking, categoryRule, ruleLabel, scoreText } from '../race/index.js';
import { listHeatRuns, listCategoryRuns } from './runs.js';
import {
  CSV_TYPE, toCsv, runCsvRows, rankingCsvRows, exportStamp, heatFileName, categoryFileName, rankingFileName,
} from './csv.js';
import { saveTextFile } from './save-file.js';
import { listCategoryLaps, lapCsvRows, lapFileName, withRankingExtras, eventBibs } from './lap-csv.js';

export const CANCELLED_TEXT = '已取消导出';
export const NO_HEAT_TEXT = '当前没有进行中的轮组';
export const NO_CATEGORY_TEXT = '请先选择赛项';

/**
 * Builds and saves one file; answers the notice shown.
 * @param {() => Promise<{fileName: string, text: string}>} build
 * @param {(path: string) => string} success
 * @param {string} mediaType
 */
export async function exportFile(build, success, mediaType) {
  let text;
  try {
    const file = await build();
    const path = await saveTextFile(file.fileName, file.text, mediaType);
    text = path === null ? CANCELLED_TEXT : success(path);
  } catch (err) {
    warn('数据', '导出失败:', errorText(err));
    text = `导出失败：${errorText(err)}`;
  }
  ports.screen.showNotice(text);
  return text;
}

const dialogSuccess = (path) => `已导出 CSV：${path}`;

/** Menu "导出本轮成绩 CSV": the race flow's current heat, stored status values. */
export function exportCurrentHeatCsv() {
  const heat = getCurrentHeat();
  if (!heat) {
    ports.screen.showNotice(NO_HEAT_TEXT);
    return Promise.resolve(NO_HEAT_TEXT);
  }
  return exportFile(async () => ({
    fileName: heatFileName(heat, exportStamp()),
    text: toCsv(runCsvRows(await listHeatRuns(heat.guid), { labels: false })),
  }), (path) => `已导出本轮成绩 CSV：${path}`, CSV_TYPE);
}

/** "导出本组成绩 CSV" of the results center: the heat shown, status labels. @param {Record<string, any>} heat */
export function exportHeatCsv(heat) {
  return exportFile(async () => ({
    fileName: heatFileName(/** @type {any} */ (heat), exportStamp()),
    text: toCsv(runCsvRows(await listHeatRuns(heat.guid), { labels: true })),
  }), dialogSuccess, CSV_TYPE);
}

/** "导出当前赛项成绩（CSV）": every run of the category. @param {Record<string, any> | null} category */
export function exportCategoryCsv(category) {
  if (!category) {
    ports.screen.showNotice(NO_CATEGORY_TEXT);
    return Promise.resolve(NO_CATEGORY_TEXT);
  }
  return exportFile(async () => ({
    fileName: categoryFileName(category.name, exportStamp()),
    text: toCsv(runCsvRows(await listCategoryRuns(category.guid), { labels: true })),
  }), dialogSuccess, CSV_TYPE);
}

/** What ranks a category other than the fastest total, for the export's last column; null for the total. @param {string} categoryGuid */
async function rankingBasis(categoryGuid) {
  const rule = await categoryRule(categoryGuid);
  if (rule.condition === 'total') return null;
  return { label: ruleLabel(rule), score: (/** @type {Record<string, any>} */ row) => scoreText(rule, row) };
}

/** "导出排名 CSV": the ranking's columns, then the bib and the value it was decided by. @param {Record<string, any>} category */
export function exportRankingCsv(category) {
  return exportFile(async () => {
    const [ranking, bibs, basis] = await Promise.all([listCategoryRanking(category.guid), eventBibs(category.eventId), rankingBasis(category.guid)]);
    return {
      fileName: rankingFileName(category.name, exportStamp()),
      text: toCsv(withRankingExtras(rankingCsvRows(ranking), ranking, bibs, basis)),
    };
  }, dialogSuccess, CSV_TYPE);
}

/** "导出逐圈 CSV": every stored lap of the category's runs. @param {Record<string, any> | null} category */
export function exportLapCsv(category) {
  if (!category) {
    ports.screen.showNotice(NO_CATEGORY_TEXT);
    return Promise.resolve(NO_CATEGORY_TEXT);
  }
  return exportFile(async () => ({
    fileName: lapFileName(category.name, exportStamp()),
    text: toCsv(lapCsvRows(await listCategoryLaps(category.guid))),
  }), dialogSuccess, CSV_TYPE);
}
