import { test } from 'node:test';
import assert from 'node:assert/strict';
import { parsePastedList, planPastedList } from '../../../ui/data/roster-paste.js';

const pick = (rows) => rows.map((r) => (r.error ? { line: r.lineNo, error: r.error } : { line: r.lineNo, name: r.name, bib: r.bib, team: r.team }));

test('lines: separators, optional bib and team, a bib anywhere', () => {
  const text = [
    '张三', '李四\t12\t闪电队', '王五,7,雷霆队', '赵六，A01', '12 钱七 闪电队', '孙八 飞鹰队', '',
    '  Li Lei\t#9 ', '周九,,闪电队', '\uFEFF吴十 003',
  ].join('\n');
  assert.deepEqual(pick(parsePastedList(text)), [
    { line: 1, name: '张三', bib: null, team: null },
    { line: 2, name: '李四', bib: '12', team: '闪电队' },
    { line: 3, name: '王五', bib: '7', team: '雷霆队' },
    { line: 4, name: '赵六', bib: 'A01', team: null },
    { line: 5, name: '钱七', bib: '12', team: '闪电队' },
    { line: 6, name: '孙八', bib: null, team: '飞鹰队' },
    { line: 8, name: 'Li Lei', bib: '9', team: null },
    { line: 9, name: '周九', bib: null, team: '闪电队' },
    { line: 10, name: '吴十', bib: '003', team: null },
  ].map((r) => (r.line === 5 ? { line: 5, error: '号码「12」与第 2 行重复' } : r)));
});

test('refused lines say why', () => {
  const rows = parsePastedList(['张三 1 队 多余', '张三 1 2', '12', '张三', '张三', 'x'.repeat(33)].join('\r\n'));
  assert.deepEqual(rows.map((r) => r.error), [
    '内容过多：每行只能有姓名、号码、队伍三项', '有两个号码，无法分清哪个是号码', null, null, '与第 4 行姓名重复', '姓名过长（最多 32 个字）',
  ]);
  // A lone bib-like word is a name (a pilot called "12" is odd, but a line must not vanish).
  assert.equal(rows[2].name, '12');
});

const library = (over = {}) => ({
  pilots: [{ guid: 'p-old', name: '老王', teamId: 't1' }, { guid: 'p-in', name: '已报', teamId: null },
    { guid: 'd1', name: '重名', teamId: null }, { guid: 'd2', name: '重名', teamId: null }, { guid: 'p-full', name: '满额', teamId: null }],
  teams: [{ guid: 't1', name: '闪电队' }],
  entries: [{ guid: 'e-in', pilotId: 'p-in', bibNo: '5' }, { guid: 'e-full', pilotId: 'p-full', bibNo: '6' }],
  rosterPilotIds: new Set(),
  categoryCounts: new Map([['p-full', 1]]),
  maxPerPilot: 1,
  ...over,
});
const outcome = (items) => items.map((i) => (i.error ? `${i.lineNo}✗${i.error}` : `${i.lineNo} ${i.name} #${i.bib} ${i.pilotId ?? 'new'} ${i.teamId ?? (i.team ? `new:${i.team}` : '-')} ${i.joinEvent ? 'E' : ''}${i.joinCategory ? 'C' : ''}`));

test('import plan against the library, the event and the category', () => {
  const lines = parsePastedList(['新人 闪电队', '老王', '已报', '重名', '满额', '外号 5', '号码 8 新队', '第二', '已报 9'].join('\n'));
  assert.deepEqual(outcome(planPastedList(lines, library())), [
    '1 新人 #9 new t1 EC',
    '2 老王 #10 p-old t1 EC',
    '3 已报 #5 p-in - C',
    '4✗选手库中有 2 名同名选手，请在表单里逐个报名',
    '5✗该选手已报满 1 个赛项',
    '6✗号码「5」已被占用',
    '7 号码 #8 new new:新队 EC',
    '8 第二 #11 new - EC',
    '9✗与第 3 行姓名重复',
  ]);
  // Bibs given in the list are never suggested to another line: the suggestion follows the highest.
  // Without a category: event entries only; a pilot already entered is refused.
  assert.deepEqual(outcome(planPastedList(parsePastedList('已报\n新人'), library({ rosterPilotIds: null }))),
    ['1✗已报名本赛事', '2 新人 #7 new - E']);
  // Already on the roster, or entered under another bib.
  assert.deepEqual(outcome(planPastedList(parsePastedList('已报\n'), library({ rosterPilotIds: new Set(['p-in']) }))), ['1✗已在本赛项名单中']);
  assert.deepEqual(outcome(planPastedList(parsePastedList('已报 3'), library())), ['1✗已报名本赛事，号码为「5」']);
});

test('a new team is announced on its first line only', () => {
  assert.deepEqual(planPastedList(parsePastedList('甲 新队丁\n乙 新队丁'), library()).map((i) => i.note),
    ['新建选手 · 报名并加入赛项 · 新建队伍「新队丁」', '新建选手 · 报名并加入赛项']);
});

test('suggested bibs keep the width of the event bibs', () => {
  const items = planPastedList(parsePastedList('甲\n乙'), library({ entries: [{ guid: 'x', pilotId: 'zz', bibNo: '001' }] }));
  assert.deepEqual(items.map((i) => i.bib), ['002', '003']);
});
