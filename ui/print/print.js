// @ts-check
// "打印 / 导出 PDF": builds a paper document, then hands it to the shell's
// print operation (system dialog) or writes a PDF into a chosen folder.
// Reports on the timing screen's notice line and through `progress`.
import { errorText, inShell, pickFolder, printDocument, warn } from '../core/host.js';
import { ports } from '../data/ports.js';
import { sanitizeFileName, exportStamp } from '../data/csv.js';
import { localDateTimeText } from '../data/dialog/rules.js';
import { PICK_TITLE } from '../data/save-file.js';
import { paperHtml } from './paper.js';

export const CANCELLED_PDF_TEXT = '已取消导出';
export const CANCELLED_PRINT_TEXT = '已取消打印';

/** Header of every page: event name and the time of printing. @param {Record<string, any> | null} event */
export function printHeader(event, at = Date.now()) {
  return { eventName: event?.name ?? '', printedAt: localDateTimeText(at) };
}

/**
 * @typedef {{ fileBase: string, build: () => Promise<import('./paper.js').PaperDoc> }} PrintSource
 * @typedef {'print' | 'pdf'} PrintTarget
 */

/**
 * Makes and prints one document. Answers the text reported.
 * @param {PrintSource} source
 * @param {PrintTarget} target
 * @param {(text: string) => void} progress
 */
export async function runPrint(source, target, progress) {
  let text;
  try {
    let dir = null;
    if (target === 'pdf' && inShell()) {
      dir = await pickFolder(PICK_TITLE);
      if (typeof dir !== 'string' || dir === '') return report(CANCELLED_PDF_TEXT, progress);
    }
    progress('正在读取数据…');
    const doc = await source.build();
    const { html, pages } = paperHtml(doc);
    if (!inShell()) return report(browserPrint(html), progress);
    progress(target === 'pdf' ? `正在排版并写入 PDF（共 ${pages} 页）…` : `正在排版（共 ${pages} 页），稍后打开打印对话框…`);
    const fileName = sanitizeFileName(`${source.fileBase}-${exportStamp()}.pdf`);
    if (target === 'pdf') {
      const path = await printDocument({ html, title: doc.title, dir: /** @type {string} */ (dir), fileName });
      text = `已导出 PDF（${pages} 页）：${path}`;
    } else {
      const done = await printDocument({ html, title: doc.title, fileName });
      text = done ? `已送去打印（${pages} 页）` : CANCELLED_PRINT_TEXT;
    }
  } catch (err) {
    warn('打印', '打印失败:', errorText(err));
    text = `${target === 'pdf' ? '导出失败' : '打印失败'}：${errorText(err)}`;
  }
  return report(text, progress);
}

/** @param {string} text @param {(text: string) => void} progress */
function report(text, progress) {
  progress(text);
  ports.screen.showNotice(text);
  return text;
}

/** Outside the desk: the browser's own print of the document. @param {string} html */
function browserPrint(html) {
  const w = window.open(URL.createObjectURL(new Blob([html], { type: 'text/html' })));
  if (!w) return '打印失败：浏览器拦截了新窗口';
  w.addEventListener('load', () => w.print());
  return '已在新窗口打开打印文档';
}
