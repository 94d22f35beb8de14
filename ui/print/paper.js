// @ts-check
// Paper layout of printed documents: A4 portrait pages laid out here, not by
// the web view, because its paged media support has no page counters or
// margin boxes. Every row has a fixed height, so the rows that fit a page are
// known in advance: each page is one block of exactly the printable size with
// its own header (event name, document title, print time), table head and
// footer ("第 n / N 页"), and a table row is never cut.

/** Printable area of A4 portrait inside the host's 10 mm paper margins. */
export const PAGE = { widthMm: 190, heightMm: 277 };
/** Heights in mm of the fixed parts of a page and of one table line. */
export const SIZES = { header: 16, footer: 9, title: 12, heading: 9, head: 8, row: 8, lapLine: 6 };
/** Lap chips on one line of a lap row. */
export const LAPS_PER_LINE = 6;

/**
 * @typedef {{ key: string, label: string, width?: number, strong?: boolean, fit?: boolean }} Column
 *   `width` in mm (none: an equal share of what is left); `fit`: a text too long for the column goes on two
 *   smaller lines within the row instead of being cut
 * @typedef {{ cells: Record<string, string>, laps?: string[] }} Row
 *   `laps`: chips shown on lines under the row, kept with it on one page
 * @typedef {{ heading: string, columns: Column[], rows: Row[], empty?: string }} Section
 * @typedef {{ title: string, subtitle?: string, eventName: string, printedAt: string, sections: Section[] }} PaperDoc
 * @typedef {{ section: number, heading: string, continued: boolean, rows: Row[], empty?: string }} Piece
 * @typedef {{ pieces: Piece[] }} Page
 */

/** Height of a row with its lap lines. @param {Row} row */
export function rowHeight(row) {
  const laps = row.laps ?? [];
  const lines = laps.length === 0 ? 0 : Math.ceil(laps.length / LAPS_PER_LINE);
  return SIZES.row + lines * SIZES.lapLine;
}

/**
 * Splits the sections into pages. A section that fits on a page of its own
 * is kept whole; a longer one starts on a page only with room for its
 * heading, its table head and its first row, and goes on with its heading
 * marked continued and its table head again.
 * @param {PaperDoc} doc
 * @returns {Page[]}
 */
export function paginate(doc) {
  const body = PAGE.heightMm - SIZES.header - SIZES.footer;
  /** @type {Page[]} */
  const pages = [{ pieces: [] }];
  let left = body - SIZES.title;
  const newPage = () => {
    pages.push({ pieces: [] });
    left = body;
  };
  doc.sections.forEach((section, index) => {
    const start = (section.heading ? SIZES.heading : 0) + SIZES.head;
    const first = section.rows.length > 0 ? rowHeight(section.rows[0]) : SIZES.row;
    const whole = start + (section.rows.length > 0 ? section.rows.reduce((sum, r) => sum + rowHeight(r), 0) : SIZES.row);
    // A section that fits a page of its own is never split (a heat stays on
    // one sheet); a longer one starts where at least its first row fits.
    const fresh = pages[pages.length - 1].pieces.length === 0;
    if (!fresh && (left < start + first || (whole > left && whole <= body))) newPage();
    /** @type {Piece} */
    let piece = { section: index, heading: section.heading, continued: false, rows: [], empty: section.empty };
    pages[pages.length - 1].pieces.push(piece);
    left -= start;
    if (section.rows.length === 0) {
      left -= SIZES.row;
      return;
    }
    for (const row of section.rows) {
      const h = Math.min(rowHeight(row), body - start);
      if (h > left && piece.rows.length > 0) {
        newPage();
        piece = { section: index, heading: section.heading, continued: true, rows: [] };
        pages[pages.length - 1].pieces.push(piece);
        left -= start;
      }
      piece.rows.push(row);
      left -= h;
    }
  });
  return pages;
}

/** Body text size of the tables in pt, and the size of a text put on two lines. */
const TEXT_PT = 10.5;
const FIT_PT = 8.5;
/** Left and right padding of a cell together, in mm. */
const CELL_PADDING = 3;

/**
 * About how wide a text is in mm at a size in pt: CJK characters are a full
 * em, others taken as a little over half of one.
 * @param {string} text @param {number} pt
 */
export function textWidthMm(text, pt) {
  let em = 0;
  for (const ch of text) em += /[\u1100-\u115f\u2e80-\ua4cf\uac00-\ud7a3\uf900-\ufaff\ufe30-\ufe4f\uff00-\uff60\uffe0-\uffe6]/.test(ch) ? 1 : 0.6;
  return em * pt * 0.3528;
}

/** The width in mm of each column on the page (the table spans the printable width). @param {Column[]} columns */
export function columnWidths(columns) {
  const fixed = columns.reduce((sum, c) => sum + (c.width ?? 0), 0);
  const auto = columns.filter((c) => !c.width).length;
  const share = auto === 0 ? 0 : (PAGE.widthMm - fixed) / auto;
  return columns.map((c) => c.width ?? share);
}

/** A cell's HTML: cut with an ellipsis, or on two smaller lines for a `fit` column. @param {Column} c @param {string} text @param {number} width */
function cellHtml(c, text, width) {
  const classes = [c.strong ? 'strong' : '', c.fit && textWidthMm(text, TEXT_PT) > width - CELL_PADDING ? 'two' : ''].filter(Boolean);
  const open = classes.length > 0 ? `<td class="${classes.join(' ')}">` : '<td>';
  return classes.includes('two') ? `${open}<div>${escapeHtml(text)}</div></td>` : `${open}${escapeHtml(text)}</td>`;
}

const ESCAPES = { '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' };
/** @param {unknown} text */
export function escapeHtml(text) {
  return String(text ?? '').replace(/[&<>"']/g, (c) => ESCAPES[/** @type {keyof typeof ESCAPES} */ (c)]);
}

const CSS = `
@page { size: A4 portrait; margin: 0; }
* { box-sizing: border-box; }
html, body { margin: 0; padding: 0; background: #fff; color: #000; }
body { font-family: "Noto Sans CJK SC", "Noto Sans SC", "Source Han Sans SC", "WenQuanYi Micro Hei", sans-serif; font-size: ${TEXT_PT}pt; }
.page { width: ${PAGE.widthMm}mm; height: ${PAGE.heightMm}mm; overflow: hidden; position: relative; break-after: page; page-break-after: always; }
.page:last-child { break-after: auto; page-break-after: auto; }
.ph { height: ${SIZES.header}mm; display: flex; align-items: flex-end; justify-content: space-between; gap: 4mm; border-bottom: 0.5mm solid #000; padding-bottom: 1.5mm; }
.ph .ev { font-size: 12pt; font-weight: 700; white-space: nowrap; overflow: hidden; text-overflow: ellipsis; }
.ph .dt { font-size: 10pt; white-space: nowrap; }
.ph .at { font-size: 9pt; white-space: nowrap; }
.body { height: ${PAGE.heightMm - SIZES.header - SIZES.footer}mm; overflow: hidden; }
.title { height: ${SIZES.title}mm; display: flex; align-items: center; gap: 4mm; }
.title b { font-size: 16pt; }
.title span { font-size: 10.5pt; }
h2 { height: ${SIZES.heading}mm; margin: 0; display: flex; align-items: flex-end; padding-bottom: 1mm; font-size: 12pt; }
table { width: 100%; border-collapse: collapse; table-layout: fixed; }
th, td { height: ${SIZES.row}mm; border: 0.25mm solid #000; padding: 0 1.5mm; white-space: nowrap; overflow: hidden; text-overflow: ellipsis; text-align: left; }
th { height: ${SIZES.head}mm; background: #e6e6e6; font-weight: 700; }
td.strong { font-weight: 700; }
td.two { white-space: normal; }
td.two div { font-size: ${FIT_PT}pt; line-height: 3.6mm; max-height: 7.2mm; overflow: hidden; word-break: break-all; }
td.laps { height: auto; padding: 0.5mm 1.5mm; white-space: normal; }
.lap { display: inline-block; width: ${Math.floor(180 / LAPS_PER_LINE)}mm; height: ${SIZES.lapLine - 1}mm; line-height: ${SIZES.lapLine - 1}mm; font-size: 9.5pt; }
td.empty { color: #000; font-style: italic; }
.pf { height: ${SIZES.footer}mm; display: flex; align-items: center; justify-content: center; border-top: 0.25mm solid #000; font-size: 9.5pt; }
`;

/** @param {Column[]} columns */
function colgroup(columns) {
  return `<colgroup>${columns.map((c) => (c.width ? `<col style="width:${c.width}mm">` : '<col>')).join('')}</colgroup>`;
}

/** @param {Piece} piece @param {Section} section */
function pieceHtml(piece, section) {
  const cols = section.columns;
  const widths = columnWidths(cols);
  const head = `<thead><tr>${cols.map((c) => `<th>${escapeHtml(c.label)}</th>`).join('')}</tr></thead>`;
  const rows = piece.rows.length === 0
    ? `<tr><td class="empty" colspan="${cols.length}">${escapeHtml(piece.empty ?? '')}</td></tr>`
    : piece.rows.map((r) => {
      const line = `<tr>${cols.map((c, i) => cellHtml(c, String(r.cells[c.key] ?? ''), widths[i])).join('')}</tr>`;
      if (!r.laps || r.laps.length === 0) return line;
      const chips = r.laps.map((l) => `<span class="lap">${escapeHtml(l)}</span>`).join('');
      const height = rowHeight(r) - SIZES.row;
      return `${line}<tr><td class="laps" colspan="${cols.length}" style="height:${height}mm">${chips}</td></tr>`;
    }).join('');
  const heading = piece.heading ? `<h2>${escapeHtml(piece.heading)}${piece.continued ? '（续）' : ''}</h2>` : '';
  return `${heading}<table>${colgroup(cols)}${head}<tbody>${rows}</tbody></table>`;
}

/**
 * The whole document as one HTML text (no scripts, nothing loaded from
 * outside). Answers the text and its page count.
 * @param {PaperDoc} doc
 */
export function paperHtml(doc) {
  const pages = paginate(doc);
  const total = pages.length;
  const body = pages.map((page, i) => {
    const header = `<div class="ph"><span class="ev">${escapeHtml(doc.eventName)}</span><span class="dt">${escapeHtml(doc.title)}</span><span class="at">打印于 ${escapeHtml(doc.printedAt)}</span></div>`;
    const title = i === 0 ? `<div class="title"><b>${escapeHtml(doc.title)}</b><span>${escapeHtml(doc.subtitle ?? '')}</span></div>` : '';
    const pieces = page.pieces.map((p) => pieceHtml(p, doc.sections[p.section])).join('');
    return `<div class="page">${header}<div class="body">${title}${pieces}</div><div class="pf">第 ${i + 1} / ${total} 页</div></div>`;
  }).join('');
  const html = `<!DOCTYPE html><html lang="zh-CN"><head><meta charset="utf-8"><title>${escapeHtml(doc.title)}</title><style>${CSS}</style></head><body>${body}</body></html>`;
  return { html, pages: total };
}
