// @ts-check
// The save step of every export: the operator picks a folder and the host
// writes the file there; outside the desk the text becomes a browser download.
import { inShell, invoke, pickFolder } from '../core/host.js';
import { sanitizeFileName } from './csv.js';

export const PICK_TITLE = '选择导出目录';

/**
 * Saves a text file. Answers the written path (the file name for a browser
 * download), or null when no folder was chosen. Failures reject.
 * @param {string} fileName before cleaning
 * @param {string} text
 * @param {string} mediaType
 * @returns {Promise<string | null>}
 */
export async function saveTextFile(fileName, text, mediaType) {
  const name = sanitizeFileName(fileName);
  if (!inShell()) return browserDownload(name, text, mediaType);
  const dir = await pickFolder(PICK_TITLE);
  if (typeof dir !== 'string' || dir === '') return null;
  return invoke('write_text_file', { dir, fileName: name, content: text });
}

/** @param {string} name @param {string} text @param {string} mediaType */
function browserDownload(name, text, mediaType) {
  const url = URL.createObjectURL(new Blob([text], { type: mediaType }));
  const a = document.createElement('a');
  a.href = url;
  a.download = name;
  document.body.append(a);
  a.click();
  a.remove();
  setTimeout(() => URL.revokeObjectURL(url), 1000);
  return name;
}
