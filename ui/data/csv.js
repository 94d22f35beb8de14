// @ts-check
// CSV files of results: the one writer, the result time format, the export
// time stamp, file-name cleaning and the rows of the four exports.
import { statusLabel } from './labels.js';

const BOM = '\uFEFF';
export const CSV_TYPE = 'text/csv;charset=utf-8';

/** A duration as M:SS.mmm (no hour field); negative or non-numeric counts as 0. @param {unknown} ms */
export function resultTime(ms) {
  const n = typeof ms === 'number' && Number.isFinite(ms) && ms > 0 ? Math.floor(ms) : 0;
  const minutes = Math.floor(n / 60000);
  const seconds = Math.floor((n % 60000) / 1000);
  return `${minutes}:${String(seconds).padStart(2, '0')}.${String(n % 1000).padStart(3, '0')}`;
}

/** Result time, or "—" (on screen) / empty (in files) when absent. @param {unknown} ms @param {string} absent */
export function resultTimeOr(ms, absent) {
  return ms === null || ms === undefined ? absent : resultTime(ms);
}

/** One cell's text: absent is empty, the rest its plain text form, quoted when it must be. @param {unknown} value */
function cell(value) {
  const text = value === null || value === undefined ? '' : String(value);
  return /[",\r\n]/.test(text) ? `"${text.replace(/"/g, '""')}"` : text;
}

/**
 * Rows of cells as CSV text: cells joined by ",", rows by CR LF, no line end
 * after the last row, a byte-order mark in front.
 * @param {unknown[][]} rows
 */
export function toCsv(rows) {
  return BOM + rows.map((row) => row.map(cell).join(',')).join('\r\n');
}

/** Characters no file name may carry on the desk's systems become "_". @param {string} name */
export function sanitizeFileName(name) {
  return name.replace(/[\\/:*?"<>|]/g, '_');
}

const two = (n) => String(n).padStart(2, '0');

/** Local time as YYYYMMDD-HHMM. @param {Date} [at] */
export function exportStamp(at = new Date()) {
  return `${at.getFullYear()}${two(at.getMonth() + 1)}${two(at.getDate())}-${two(at.getHours())}${two(at.getMinutes())}`;
}

const RUN_HEADER = ['赛道', '选手', '队伍', '号码', '状态', '总用时(分:秒.毫秒)', '最快圈(分:秒.毫秒)', '圈数', '目标圈数', '尝试'];
const RANKING_HEADER = ['名次', '选手', '队伍', '总用时(分:秒.毫秒)', '最快圈(分:秒.毫秒)', '轮次', '组', '赛道', '尝试'];

/**
 * Rows of a run export. The menu export writes the stored status, the data
 * dialog's exports its label.
 * @param {Record<string, any>[]} runs read models of the run lists
 * @param {{labels: boolean}} opts
 */
export function runCsvRows(runs, { labels }) {
  return [RUN_HEADER, ...runs.map((r) => [
    r.laneNo, r.pilotName, r.teamName, r.bibNo,
    labels ? statusLabel('race_runs', r.status) : r.status,
    resultTimeOr(r.totalMs, ''), resultTimeOr(r.bestLapMs, ''),
    r.lapCount, r.targetLapCount, r.attemptNo,
  ])];
}

/**
 * Rows of the ranking export; `basis` names a condition other than the
 * fastest total and gives each row's score.
 * @param {Record<string, any>[]} ranking @param {{ label: string, score: (row: Record<string, any>) => string } | null} [basis]
 */
export function rankingCsvRows(ranking, basis = null) {
  const rows = ranking.map((r) => [
    r.rank, r.pilotName, r.teamName, resultTimeOr(r.totalMs, ''), resultTimeOr(r.bestLapMs, ''),
    r.roundNo, r.heatNo, r.laneNo, r.attemptNo,
  ]);
  if (!basis) return [RANKING_HEADER, ...rows];
  // Ranked by another condition than the total: its name heads a last column with each row's score.
  return [[...RANKING_HEADER, `排名依据（${basis.label}）`], ...rows.map((cells, i) => [...cells, basis.score(ranking[i])])];
}

/** @param {{roundNo: number, heatNo: number}} heat @param {string} stamp */
export function heatFileName(heat, stamp) {
  return `本轮成绩-${heat.roundNo}轮${heat.heatNo}组-${stamp}.csv`;
}

/** @param {string} categoryName @param {string} stamp */
export function categoryFileName(categoryName, stamp) {
  return `赛项成绩-${categoryName}-${stamp}.csv`;
}

/** @param {string} categoryName @param {string} stamp */
export function rankingFileName(categoryName, stamp) {
  return `赛项排名-${categoryName}-${stamp}.csv`;
}
