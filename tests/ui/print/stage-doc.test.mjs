// The bracket or mains on paper, from the same stage rules the finals page
// reads: each slot in flying order with its heat, lanes before it flies,
// places, results and where each pilot goes once settled; the standings,
// ranked once every slot is settled; every slot kept whole on one page.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { stagePlan } from '../../../ui/race/stages.js';
import { slotStates, standings } from '../../../ui/race/stage-state.js';
import { stageDoc } from '../../../ui/print/stage-doc.js';
import { paginate, paperHtml } from '../../../ui/print/paper.js';

const header = { eventName: '城市杯', printedAt: '2026-12-21 14:00' };
const seeds = (n) => Array.from({ length: n }, (_, i) => ({ pilotId: `p${i + 1}`, pilotName: `选手${i + 1}`, bibNo: String(100 + i + 1) }));
const finished = (ms) => ({ status: 'finished', totalMs: ms, lapCount: 3, bestLapMs: Math.round(ms / 3) });

/** The stage as loaded, with the given slots flown: key → pilot id → result (missing pilot = absent). */
function stageOf(kind, n, flown = {}, { lanes = 4, bump = 0 } = {}) {
  const field = seeds(n);
  const slots = stagePlan(kind, n, lanes, bump);
  const results = new Map(Object.entries(flown).map(([key, runs]) => [key, { settled: true, runs: new Map(Object.entries(runs)) }]));
  const states = slotStates(slots, field, results);
  let heatNo = 0;
  const links = new Map(slots.filter((s) => !s.bye).map((s) => [s.key, { slot: s.key, heatId: `h-${s.key}`, roundNo: 3, heatNo: (heatNo += 1), status: flown[s.key] ? 'finished' : 'pending' }]));
  return { stage: { kind, bump }, slots, seeds: field, states, links, standings: standings(slots, field, states) };
}
const doc = (stage, kindLabel = '单败淘汰') => stageDoc({ header, category: { name: '竞速' }, kindLabel, stage });
const cells = (section, ...keys) => section.rows.map((r) => keys.map((k) => r.cells[k]));

test('before anything is flown: lanes and seeds of the first heats, where the later places come from, no ranks yet', () => {
  const d = doc(stageOf('single', 8));
  assert.equal(d.title, '单败淘汰 · 竞速');
  assert.equal(d.subtitle, '8 名选手');
  assert.deepEqual(d.sections.map((s) => s.heading), [
    '半决赛 第 1 组 · 第 3 轮 1 组 · 待出赛', '半决赛 第 2 组 · 第 3 轮 2 组 · 待出赛', '决赛 · 第 3 轮 3 组 · 待定', '排名（全部完赛后确定名次）',
  ]);
  assert.deepEqual(cells(d.sections[0], 'at', 'bib', 'pilot', 'result'), [
    ['1道', '101', '选手1', '排位 1'], ['2道', '104', '选手4', '排位 4'], ['3道', '105', '选手5', '排位 5'], ['4道', '108', '选手8', '排位 8'],
  ]);
  assert.deepEqual(cells(d.sections[2], 'at', 'pilot'), [
    ['', '半决赛 第 1 组 第 1 名'], ['', '半决赛 第 2 组 第 1 名'], ['', '半决赛 第 1 组 第 2 名'], ['', '半决赛 第 2 组 第 2 名'],
  ]);
  const table = d.sections[3];
  assert.equal(table.rows.length, 8);
  assert.ok(table.rows.every((r) => r.cells.rank === '—' && r.cells.out === '进行中'));
});

test('flown to the end: places, results and who goes on; an absent pilot goes nowhere; final standings ranked', () => {
  const stage = stageOf('single', 8, {
    // p4 has no run in the first semi: absent, placed last.
    'R1-1': { p1: finished(61000), p5: finished(60000), p8: { status: 'dnf', totalMs: null, lapCount: 2, bestLapMs: 19000 } },
    'R1-2': { p2: finished(62000), p3: finished(63000), p6: finished(64000), p7: { status: 'dns', totalMs: null, lapCount: 0, bestLapMs: null } },
    F: { p5: finished(59000), p2: finished(59500), p1: finished(60500), p3: finished(61500) },
  });
  const d = doc(stage);
  assert.equal(d.sections[0].heading, '半决赛 第 1 组 · 第 3 轮 1 组 · 已完赛');
  assert.deepEqual(cells(d.sections[0], 'at', 'pilot', 'result', 'next'), [
    ['1', '选手5', '1:00.000', '→ 决赛'], ['2', '选手1', '1:01.000', '→ 决赛'], ['3', '选手8', '2 圈 未完赛', ''], ['4', '选手4', '缺赛', ''],
  ]);
  assert.deepEqual(cells(d.sections[1], 'pilot', 'result'), [['选手2', '1:02.000'], ['选手3', '1:03.000'], ['选手6', '1:04.000'], ['选手7', '未出赛']]);
  assert.deepEqual(cells(d.sections[2], 'at', 'pilot', 'next'), [['1', '选手5', ''], ['2', '选手2', ''], ['3', '选手1', ''], ['4', '选手3', '']]);
  const table = d.sections[3];
  assert.equal(table.heading, '最终排名');
  assert.deepEqual(cells(table, 'rank', 'bib', 'pilot', 'out', 'place').slice(0, 5), [
    ['1', '105', '选手5', '决赛', '1'], ['2', '102', '选手2', '决赛', '2'], ['3', '101', '选手1', '决赛', '3'], ['4', '103', '选手3', '决赛', '4'],
    ['5', '106', '选手6', '半决赛 第 2 组', '3'],
  ]);
  assert.deepEqual(cells(table, 'pilot', 'place').slice(-1), [['选手4', '缺赛']], 'the absent pilot last of the semi-finalists');
});

test('mains with a bump: the lower main flies first, its winner waits for the A main', () => {
  const d = doc(stageOf('mains', 7, { MB: { p5: finished(60000), p6: finished(61000), p7: finished(62000) } }, { bump: 1 }), '决赛分组');
  assert.equal(d.subtitle, '7 名选手 · 每组晋级 1 名');
  const [b, a] = d.sections;
  assert.match(b.heading, /^B 组决赛 · .* · 已完赛$/);
  assert.deepEqual(cells(b, 'pilot', 'next')[0], ['选手5', '→ A 组决赛']);
  assert.match(a.heading, /^A 组决赛 · .* · 待出赛$/);
  assert.deepEqual(cells(a, 'at', 'pilot').map((c) => c[1]).sort(), ['选手1', '选手2', '选手3', '选手5']);
});

test('a 16-pilot double bracket: every slot on one page, the standings go on with their head', () => {
  const d = doc(stageOf('double', 16), '双败淘汰');
  const pages = paginate(d);
  d.sections.slice(0, -1).forEach((_, i) => assert.equal(pages.filter((p) => p.pieces.some((x) => x.section === i)).length, 1, `slot ${i} on one page`));
  const { html } = paperHtml(d);
  assert.ok(html.includes('败者组决赛'));
  assert.equal(html.split('<h2>').length - 1, pages.reduce((n, p) => n + p.pieces.length, 0));
});
