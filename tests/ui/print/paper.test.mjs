// Paper layout: page breaks never cut a row, a heat stays whole, long
// tables go on with their head, every page carries its header and number;
// the heat sheet's channels follow the race's channel rule, the ranking
// names its win condition and the value that decided each place.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { paginate, paperHtml, rowHeight, columnWidths, textWidthMm, PAGE, SIZES, LAPS_PER_LINE } from '../../../ui/print/paper.js';
import { heatSheetDoc, heatResultsDoc, rankingDoc, lineupChannels } from '../../../ui/print/documents.js';
import { ruleOf } from '../../../ui/race/win-rules.js';

const header = { eventName: '春季<赛>', printedAt: '2026-12-21 12:00' };
const BODY = PAGE.heightMm - SIZES.header - SIZES.footer;
const rows = (n, laps = 0) => Array.from({ length: n }, (_, i) => ({
  cells: { a: String(i + 1) }, laps: Array.from({ length: laps }, (_, k) => `L${k + 1}`),
}));
const section = (heading, n, laps = 0) => ({ heading, columns: [{ key: 'a', label: 'A' }], rows: rows(n, laps) });
const doc = (sections) => ({ title: 'T', eventName: 'E', printedAt: 'P', sections });

/** Height each page uses, from the same sizes the layout uses. */
function used(pages, d) {
  return pages.map((p, i) => (i === 0 ? SIZES.title : 0) + p.pieces.reduce((sum, piece) => {
    const s = d.sections[piece.section];
    const rowsH = piece.rows.length === 0 ? SIZES.row : piece.rows.reduce((a, r) => a + rowHeight(r), 0);
    return sum + (s.heading ? SIZES.heading : 0) + SIZES.head + rowsH;
  }, 0));
}

test('pages: rows kept whole, sections not split when they fit a page, continued heads', async (t) => {
  const cases = [
    { name: 'one short table', sections: [section('', 5)], pages: 1 },
    { name: 'a long table runs over with its head again', sections: [section('', 70)], pages: 3 },
    { name: 'eight heats of four', sections: Array.from({ length: 8 }, (_, i) => section(`H${i}`, 4)), pages: 2 },
    { name: 'rows with many laps', sections: [section('', 30, 14)], pages: 4 },
    { name: 'empty sections still take a line', sections: [section('X', 0), section('Y', 0)], pages: 1 },
  ];
  for (const c of cases) {
    await t.test(c.name, () => {
      const d = doc(c.sections);
      const pages = paginate(d);
      assert.equal(pages.length, c.pages);
      used(pages, d).forEach((h, i) => assert.ok(h <= BODY, `page ${i + 1} uses ${h} of ${BODY} mm`));
      // Every row exactly once, in order.
      const flat = pages.flatMap((p) => p.pieces.flatMap((x) => x.rows.map((r) => `${x.section}:${r.cells.a}`)));
      assert.deepEqual(flat, c.sections.flatMap((s, i) => s.rows.map((r) => `${i}:${r.cells.a}`)));
      // A section that fits on one page is on one page.
      c.sections.forEach((s, i) => {
        const on = pages.filter((p) => p.pieces.some((x) => x.section === i)).length;
        const whole = (s.heading ? SIZES.heading : 0) + SIZES.head + s.rows.reduce((a, r) => a + rowHeight(r), 0);
        if (whole <= BODY) assert.equal(on, 1, `section ${i} kept whole`);
      });
      for (const p of pages.slice(1)) {
        const first = p.pieces[0];
        if (first && pages.some((q) => q !== p && q.pieces.some((x) => x.section === first.section))) assert.equal(first.continued, true);
      }
    });
  }
});

test('lap lines count in a row\'s height', () => {
  assert.equal(rowHeight({ cells: {} }), SIZES.row);
  assert.equal(rowHeight({ cells: {}, laps: ['a'] }), SIZES.row + SIZES.lapLine);
  assert.equal(rowHeight({ cells: {}, laps: Array(LAPS_PER_LINE + 1).fill('a') }), SIZES.row + 2 * SIZES.lapLine);
});

test('html: every page has the event, the time, its number of the total; text is escaped', () => {
  const d = { ...doc([section('', 70)]), eventName: '春季<赛>', title: 'A&B' };
  d.sections[0].rows[0].cells.a = '<script>x</script>';
  const { html, pages } = paperHtml(d);
  assert.equal(pages, 3);
  assert.equal(html.split('class="page"').length - 1, 3);
  for (let i = 1; i <= 3; i += 1) assert.ok(html.includes(`第 ${i} / 3 页`));
  assert.equal(html.split('春季&lt;赛&gt;').length - 1, 3);
  assert.ok(!html.includes('<script>'));
  assert.ok(html.includes('&lt;script&gt;x&lt;/script&gt;'));
  assert.equal(html.split('<thead>').length - 1, 3, 'the table head on every page');
});

const heats = [
  { guid: 'h1', roundNo: 1, heatNo: 1 }, { guid: 'h2', roundNo: 1, heatNo: 2 }, { guid: 'h3', roundNo: 2, heatNo: 1 },
];
const lineups = [
  { heatId: 'h1', laneNo: 2, pilotId: 'p2', pilotName: '李四', bibNo: null, teamName: null },
  { heatId: 'h1', laneNo: 1, pilotId: 'p1', pilotName: '张三', bibNo: '7', teamName: '飞鹰' },
  { heatId: 'h1', laneNo: 4, pilotId: 'p4', pilotName: '赵六', bibNo: '12', teamName: null },
  { heatId: 'h3', laneNo: 1, pilotId: 'p3', pilotName: '王五', bibNo: '9', teamName: null },
];

test('heat sheet: the round\'s heats in order, lanes sorted with bib, team and the channel each pilot flies', () => {
  const plan = ['R1', 'R3', 'F4', 'R8'];
  const channels = new Map([['p4', 'DJI CH3']]);
  const sheet = heatSheetDoc({ header, category: { name: 'A' }, roundNo: 1, heats, lineups, plan, channels });
  assert.deepEqual(sheet.sections.map((s) => s.heading), ['第 1 轮 1 组', '第 1 轮 2 组']);
  assert.deepEqual(sheet.sections[0].columns.map((c) => c.key), ['lane', 'channel', 'bib', 'pilot', 'team']);
  // The lane's channel of the plan, with its frequency; a pilot's own channel goes before it.
  assert.deepEqual(sheet.sections[0].rows.map((r) => [r.cells.lane, r.cells.channel, r.cells.bib, r.cells.pilot, r.cells.team]),
    [['1', 'R1 5658', '7', '张三', '飞鹰'], ['2', 'R3 5732', '—', '李四', '个人'], ['4', 'DJI CH3', '12', '赵六', '个人']]);
  assert.deepEqual(sheet.sections[1].rows, []);
  assert.equal(sheet.title, '分组表 · A · 第 1 轮');
  assert.equal(sheet.subtitle, '2 组 · 3 名选手');
  // Without a plan (nothing to say about channels) there is no channel column.
  const bare = heatSheetDoc({ header, category: { name: 'A' }, roundNo: 1, heats, lineups });
  assert.ok(!bare.sections[0].columns.some((c) => c.key === 'channel'));
  assert.deepEqual(lineupChannels(lineups, plan, new Map([['p3', 'e 2']])), new Map([
    ['h1#2', 'R3 5732'], ['h1#1', 'R1 5658'], ['h1#4', 'R8 5917'], ['h3#1', 'E2 5685'],
  ]));
});

test('heat results carry the lap chips; ranking shows how it ranks', () => {
  const runs = [{ guid: 'r1', laneNo: 1, pilotName: '张三', teamName: null, attemptNo: 1, status: 'dnf', totalMs: null, bestLapMs: 20123, lapCount: 1, targetLapCount: 3 }];
  const res = heatResultsDoc({ header, category: { name: 'A' }, heat: { roundNo: 1, heatNo: 2, status: 'ongoing' }, runs, laps: new Map([['r1', [{ lapNo: 1, lapMs: 20123 }]]]) });
  assert.deepEqual(res.sections[0].rows[0].cells, { lane: '1', pilot: '张三', team: '个人', attempt: '1', status: '未完赛', total: '—', best: '0:20.123', laps: '1/3' });
  assert.deepEqual(res.sections[0].rows[0].laps, ['L1 0:20.123']);
  assert.deepEqual([res.title, res.subtitle], ['本组成绩 · A · 第 1 轮 2 组', '进行中 · 1 条成绩']);
  const rk = rankingDoc({ header, category: { name: 'A' }, rule: ruleOf(null), ranking: [{ rank: 1, pilotId: 'p1', pilotName: 'x', teamName: 't', totalMs: 61900, bestLapMs: null, roundNo: 1, heatNo: 2, laneNo: 3, attemptNo: 1 }], bibs: new Map([['p1', '88']]) });
  assert.equal(rk.subtitle, '按「总用时最短」排名 · 每人取完赛最佳成绩');
  assert.deepEqual(rk.sections[0].rows[0].cells, { rank: '1', bib: '88', pilot: 'x', team: 't', score: '', total: '1:01.900', best: '—', heat: '第 1 轮 2 组', lane: '3', attempt: '1' });
  assert.deepEqual(rk.sections[0].columns.map((c) => c.key), ['rank', 'bib', 'pilot', 'team', 'total', 'best', 'heat', 'lane']);
  assert.equal(rk.sections[0].columns.find((c) => c.key === 'total')?.strong, true, 'the total decides: in bold');
});

test('ranking by another win condition: named under the title, its deciding value in its own column', async (t) => {
  const row = { rank: 1, pilotId: 'p1', pilotName: 'x', teamName: null, totalMs: null, bestLapMs: 18000, roundNo: 2, heatNo: 1, laneNo: 1, attemptNo: 2, scoreMs: 41000, scoreLaps: 2, points: 18 };
  const cases = [
    { rule: { winCondition: 'best_lap' }, subtitle: '按「最快单圈」排名', label: '最快单圈', score: '0:41.000' },
    { rule: { winCondition: 'consecutive', consecutiveLaps: 3 }, subtitle: '按「最快连续 3 圈」排名', label: '最快连续 3 圈', score: '0:41.000（2 圈）' },
    { rule: { winCondition: 'points', pointsTable: '10,7,5', pointsRounds: '1,2' }, subtitle: '按「积分」排名 · 每组名次得分 10/7/5 · 计第 1、2 轮', label: '积分', score: '18 分' },
    { rule: { winCondition: 'points' }, subtitle: '按「积分」排名 · 每组名次得分 10/8/6/5 · 计全部轮次', label: '积分', score: '18 分' },
  ];
  for (const c of cases) {
    await t.test(c.label, () => {
      const rk = rankingDoc({ header, category: { name: 'A' }, rule: ruleOf(c.rule), ranking: [row] });
      assert.equal(rk.subtitle, c.subtitle);
      const cols = rk.sections[0].columns;
      const best = c.rule.winCondition === 'best_lap' ? [] : ['best'];
      assert.deepEqual(cols.map((x) => x.key), ['rank', 'bib', 'pilot', 'team', 'score', 'total', ...best, 'heat', 'lane', 'attempt']);
      assert.equal(cols[4].label, c.label);
      assert.equal(cols[4].strong, true);
      assert.equal(rk.sections[0].rows[0].cells.score, c.score);
      assert.equal(rk.sections[0].rows[0].cells.total, '—', 'a run without a total shows none');
      assert.equal(rk.sections[0].rows[0].cells.bib, '—');
      assert.equal(rk.sections[0].empty, '还没有可排名的成绩');
    });
  }
});

test('a long name goes on two smaller lines of its row, a short one stays on one; columns share the width left', () => {
  const cols = [{ key: 'n', label: 'N', width: 30 }, { key: 'team', label: '队伍', fit: true }, { key: 'x', label: 'X' }];
  assert.deepEqual(columnWidths(cols), [30, (PAGE.widthMm - 30) / 2, (PAGE.widthMm - 30) / 2]);
  // A CJK character is one em (10 pt = 3.528 mm) wide, a Latin one well under.
  assert.ok(Math.abs(textWidthMm('飞鹰', 10) - 7.056) < 1e-9);
  assert.ok(textWidthMm('AB', 10) < textWidthMm('飞', 10) * 1.5);
  const narrow = [{ key: 'a', label: 'A', width: 170 }, { key: 'team', label: '队伍', fit: true }];
  const d = doc([{ heading: '', columns: narrow, rows: [{ cells: { a: '1', team: '星河穿越机竞速俱乐部' } }, { cells: { a: '2', team: '个人' } }] }]);
  const { html } = paperHtml(d);
  assert.ok(html.includes('<td class="two"><div>星河穿越机竞速俱乐部</div></td>'));
  assert.ok(html.includes('<td>个人</td>'));
});
