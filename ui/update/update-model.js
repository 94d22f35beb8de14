// @ts-check
// What the update dialog shows, as one mutable state, and the transitions
// of the check and the installation. No DOM here: the dialog draws this.

/**
 * @typedef {{ version: string, url: string, sha256: string, notes: string, publishedAt: string,
 *   currentVersion: string, signature?: string }} UpdateOffer
 * @typedef {{
 *   title: string, hint: string,
 *   versionsShown: boolean, current: string, latest: string,
 *   notes: string, notesShown: boolean,
 *   progressShown: boolean, progress: number,
 *   foot: string,
 *   laterShown: boolean, laterEnabled: boolean,
 *   installShown: boolean, installEnabled: boolean,
 *   cancelShown: boolean, cancelEnabled: boolean,
 *   closeShown: boolean,
 *   offer: UpdateOffer | null,
 *   installing: boolean,
 *   cancelling: boolean,
 * }} UpdateModel
 */

export const KEEP_DATA_HINT = '更新只替换程序文件，本机的赛事、报名与成绩数据都会保留。';
export const DOWNLOADING_HINT = '正在下载安装包，请勿关闭程序…';
export const CANCELLING_HINT = '正在取消下载…';
export const CANCELLED_HINT = '已取消下载。需要时可再点「立即更新」。';

/** @returns {UpdateModel} */
export function createModel() {
  const m = /** @type {UpdateModel} */ ({ installing: false, cancelling: false });
  reset(m, '');
  return m;
}

/** Progress as drawn: rounded, 0 … 100; anything not a number counts as 0. @param {unknown} p */
export function progressPercent(p) {
  const q = Math.round(Number(p));
  if (!Number.isFinite(q)) return 0;
  return Math.min(100, Math.max(0, q));
}

/** @param {UpdateModel} m @param {unknown} p */
export function setProgress(m, p) {
  m.progress = progressPercent(p);
}

/** @param {unknown} v */
const versionText = (v) => (typeof v === 'string' && v.trim() ? v.trim() : '未知');

/** @param {UpdateModel} m @param {unknown} current @param {unknown} latest */
export function showVersions(m, current, latest) {
  m.current = versionText(current);
  m.latest = versionText(latest);
  m.versionsShown = true;
}

/** @param {UpdateModel} m @param {string} hint */
export function reset(m, hint) {
  Object.assign(m, {
    title: '检查更新', hint,
    versionsShown: false, current: '', latest: '',
    notes: '', notesShown: false,
    progressShown: false, progress: 0,
    foot: '',
    laterShown: true, laterEnabled: true,
    installShown: true, installEnabled: false,
    cancelShown: false, cancelEnabled: false,
    closeShown: true,
    offer: null,
  });
}

/** @param {UpdateModel} m @param {UpdateOffer} offer */
export function showOffer(m, offer) {
  m.offer = offer;
  m.title = '发现新版本';
  m.hint = KEEP_DATA_HINT;
  showVersions(m, offer.currentVersion, offer.version);
  m.notes = typeof offer.notes === 'string' ? offer.notes.trim() : '';
  m.notesShown = m.notes !== '';
  m.installEnabled = true;
}

/** @param {UpdateModel} m @param {string} error */
export function checkFailed(m, error) {
  m.hint = `检查更新失败：${error}`;
  m.installShown = false;
  m.foot = '请检查网络连接后重试，或稍后手动下载安装包';
}

/** @param {UpdateModel} m @param {{ currentVersion?: string, latestVersion?: string }} result */
export function upToDate(m, result) {
  m.title = '检查更新';
  m.hint = '当前已是最新版本。';
  showVersions(m, result.currentVersion, result.latestVersion);
  m.installShown = false;
  m.notesShown = false;
  m.progressShown = false;
}

/** @param {UpdateModel} m */
export function startInstall(m) {
  m.installing = true;
  m.cancelling = false;
  m.installEnabled = false;
  m.laterEnabled = false;
  m.cancelShown = true;
  m.cancelEnabled = true;
  m.closeShown = false;
  m.progressShown = true;
  m.hint = DOWNLOADING_HINT;
  m.foot = '';
  m.progress = 0;
}

/** @param {UpdateModel} m */
export function installStarted(m) {
  m.hint = '安装程序已启动，正在退出…';
  m.cancelShown = false;
}

/** The offer back, buttons as before the installation. @param {UpdateModel} m */
function installEnded(m) {
  m.installing = false;
  m.cancelling = false;
  m.installEnabled = true;
  m.laterEnabled = true;
  m.cancelShown = false;
  m.cancelEnabled = false;
  m.closeShown = true;
}

/** @param {UpdateModel} m @param {string} error */
export function installFailed(m, error) {
  installEnded(m);
  m.hint = `更新失败：${error}`;
  m.foot = '可稍后重试，或联系管理员获取完整安装包';
}

/** The operator stopped the download; nothing failed. @param {UpdateModel} m */
export function installCancelled(m) {
  installEnded(m);
  m.hint = CANCELLED_HINT;
  m.foot = '';
  m.progressShown = false;
}

/** "取消下载" pressed: answers whether to ask the host. @param {UpdateModel} m */
export function requestCancel(m) {
  if (!m.installing || m.cancelling) return false;
  m.cancelling = true;
  m.cancelEnabled = false;
  m.hint = CANCELLING_HINT;
  return true;
}

/** The host could not be asked to stop; the download goes on. @param {UpdateModel} m */
export function cancelFailed(m) {
  m.cancelling = false;
  m.cancelEnabled = true;
  m.hint = '取消下载失败，下载仍在进行…';
}

/**
 * A request to close the dialog (Escape, backdrop): refused while the
 * installer downloads, with the reason in the hint. Answers whether to close.
 * @param {UpdateModel} m
 */
export function mayClose(m) {
  if (!m.installing) return true;
  m.hint = m.cancelling ? CANCELLING_HINT : DOWNLOADING_HINT;
  return false;
}
