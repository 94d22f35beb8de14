// @ts-check
// A pasted list of pilots (one a line: name, optional bib and team) read
// into rows, then checked against the records library and the event before
// anything is written. Pure; the entries page shows the outcome line by line.
import { suggestedBib } from './dialog/rules.js';

export const PASTE_FORMAT_TEXT = '每行一名选手：姓名，可加号码与队伍（如「张三 12 闪电队」），用 Tab、逗号或空格分隔；姓名含空格时请用 Tab 或逗号。';

const NAME_MAX = 32;
const TEAM_MAX = 32;
// A bib is a few letters at most and then digits ("12", "A01", "#7").
const BIB = /^#?[A-Za-z]{0,2}\d{1,5}$/;

/**
 * @typedef {{ lineNo: number, text: string, name: string, bib: string | null, team: string | null, error: string | null }} PastedLine
 */

/** @param {string} line */
function fieldsOf(line) {
  if (line.includes('\t')) return line.split('\t');
  if (/[,，、;；]/.test(line)) return line.split(/[,，、;；]/);
  return line.split(/\s+/);
}

/** @param {string} field */
const isBib = (field) => BIB.test(field);

/**
 * Reads one line. A field that looks like a bib is the bib (wherever it
 * stands, so "12 张三" and "张三 12" both work); of the others the first is
 * the name and the second the team.
 * @param {string} text @param {number} lineNo
 * @returns {PastedLine}
 */
export function parseLine(text, lineNo) {
  const fields = fieldsOf(text.trim()).map((f) => f.trim()).filter((f) => f !== '');
  const out = { lineNo, text, name: '', bib: /** @type {string | null} */ (null), team: /** @type {string | null} */ (null), error: /** @type {string | null} */ (null) };
  const fail = (error) => ({ ...out, error });
  if (fields.length > 3) return fail('内容过多：每行只能有姓名、号码、队伍三项');
  const bibs = fields.length > 1 ? fields.filter(isBib) : [];
  if (bibs.length > 1) return fail('有两个号码，无法分清哪个是号码');
  const rest = fields.filter((f) => !bibs.includes(f));
  if (rest.length === 0) return fail('缺少姓名');
  const [name, team = null] = rest;
  if (name.length > NAME_MAX) return fail(`姓名过长（最多 ${NAME_MAX} 个字）`);
  if (team !== null && team.length > TEAM_MAX) return fail(`队伍名称过长（最多 ${TEAM_MAX} 个字）`);
  return { ...out, name, bib: bibs[0] ? bibs[0].replace(/^#/, '') : null, team };
}

/**
 * Reads a pasted list: blank lines are skipped; a name or bib that repeats an
 * earlier line is refused on the later line.
 * @param {string} text
 * @returns {PastedLine[]}
 */
export function parsePastedList(text) {
  const lines = String(text ?? '').replace(/^\uFEFF/, '').split(/\r\n|\r|\n/);
  /** @type {PastedLine[]} */
  const out = [];
  /** @type {Map<string, number>} */
  const names = new Map();
  /** @type {Map<string, number>} */
  const bibs = new Map();
  lines.forEach((raw, i) => {
    if (raw.trim() === '') return;
    const row = parseLine(raw, i + 1);
    if (!row.error && names.has(row.name)) row.error = `与第 ${names.get(row.name)} 行姓名重复`;
    if (!row.error && row.bib && bibs.has(row.bib)) row.error = `号码「${row.bib}」与第 ${bibs.get(row.bib)} 行重复`;
    if (!row.error) {
      names.set(row.name, row.lineNo);
      if (row.bib) bibs.set(row.bib, row.lineNo);
    }
    out.push(row);
  });
  return out;
}

/**
 * @typedef {{
 *   lineNo: number, name: string, bib: string | null, team: string | null,
 *   pilotId: string | null, teamId: string | null, existingEntryId: string | null,
 *   joinEvent: boolean, joinCategory: boolean, note: string, error: string | null
 * }} PasteItem
 */

/**
 * What importing each line does: a new pilot, or the one pilot of that name
 * in the library; an entry in the event with the given bib (or the next free
 * one); a place in the category when one is chosen. Refused lines change
 * nothing; the others are written together.
 * @param {PastedLine[]} lines
 * @param {{
 *   pilots: { guid: string, name: string, teamId?: string | null }[],
 *   teams: { guid: string, name: string }[],
 *   entries: { guid: string, pilotId: string, bibNo?: string | null }[],
 *   rosterPilotIds: Set<string> | null,
 *   categoryCounts: Map<string, number>,
 *   maxPerPilot: number,
 * }} library rosterPilotIds is null when no category is chosen
 * @returns {PasteItem[]}
 */
export function planPastedList(lines, { pilots, teams, entries, rosterPilotIds, categoryCounts, maxPerPilot }) {
  const bibs = entries.map((e) => (e.bibNo ?? '').trim()).filter((b) => b !== '');
  const taken = new Set(bibs);
  const withCategory = rosterPilotIds !== null;
  // Bibs given in the list are kept free for their lines.
  for (const l of lines) if (!l.error && l.bib) taken.add(l.bib);
  const given = [...bibs, ...lines.filter((l) => !l.error && l.bib).map((l) => /** @type {string} */ (l.bib))];

  /** New team names already announced on an earlier line. */
  const newTeams = new Set();
  return lines.map((l) => {
    /** @type {PasteItem} */
    const item = {
      lineNo: l.lineNo, name: l.name, bib: l.bib, team: l.team, pilotId: null, teamId: null, existingEntryId: null,
      joinEvent: false, joinCategory: false, note: '', error: l.error,
    };
    if (item.error) return item;
    const refuse = (error) => ({ ...item, error });
    const same = pilots.filter((p) => p.name === l.name);
    if (same.length > 1) return refuse(`选手库中有 ${same.length} 名同名选手，请在表单里逐个报名`);
    const pilot = same[0] ?? null;
    const entry = pilot ? entries.find((e) => e.pilotId === pilot.guid) ?? null : null;
    if (entry) {
      if (!withCategory) return refuse('已报名本赛事');
      if (rosterPilotIds.has(/** @type {any} */ (pilot).guid)) return refuse('已在本赛项名单中');
      if (l.bib && l.bib !== (entry.bibNo ?? '').trim()) return refuse(`已报名本赛事，号码为「${entry.bibNo || '无'}」`);
    } else if (l.bib && bibs.includes(l.bib)) {
      return refuse(`号码「${l.bib}」已被占用`);
    }
    if (pilot && withCategory && (categoryCounts.get(pilot.guid) ?? 0) >= maxPerPilot) {
      return refuse(`该选手已报满 ${maxPerPilot} 个赛项`);
    }
    item.pilotId = pilot ? pilot.guid : null;
    item.existingEntryId = entry ? entry.guid : null;
    item.joinEvent = !entry;
    item.joinCategory = withCategory;
    if (entry) {
      item.bib = entry.bibNo ?? null;
    } else if (!l.bib) {
      item.bib = nextFreeBib(given, taken);
      given.push(item.bib);
      taken.add(item.bib);
    }
    if (pilot) {
      item.teamId = pilot.teamId ?? null;
      item.team = item.teamId ? teams.find((t) => t.guid === item.teamId)?.name ?? null : null;
    } else if (l.team) {
      item.teamId = teams.find((t) => t.name === l.team)?.guid ?? null;
    }
    const teamIsNew = !pilot && l.team && !item.teamId && !newTeams.has(l.team);
    if (teamIsNew) newTeams.add(/** @type {string} */ (l.team));
    item.note = [
      pilot ? '选手库已有' : '新建选手',
      entry ? '已报名，加入赛项' : (withCategory ? '报名并加入赛项' : '报名赛事'),
      teamIsNew ? `新建队伍「${l.team}」` : '',
    ].filter(Boolean).join(' · ');
    return item;
  });
}

/** The suggested bib, stepped past bibs already taken. @param {string[]} bibs @param {Set<string>} taken */
function nextFreeBib(bibs, taken) {
  let bib = suggestedBib(bibs);
  const seen = [...bibs];
  while (taken.has(bib)) {
    seen.push(bib);
    bib = suggestedBib(seen);
  }
  return bib;
}
