// The final-standings export of mains and brackets: its rows from settled
// slots (who finished where, their place and result, bib and team), and the
// refusal while the stage is missing or unsettled.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { singleBracket } from '../../../ui/race/bracket.js';
import { mainsPlan } from '../../../ui/race/mains.js';
import { slotStates, standings } from '../../../ui/race/stage-state.js';
import { stageCsvRows, stageExportRefusal, stageFileName, STAGE_NONE_TEXT, STAGE_UNSETTLED_TEXT } from '../../../ui/data/stage-csv.js';
import { toCsv } from '../../../ui/data/csv.js';

const field = (n) => Array.from({ length: n }, (_, i) => ({
  pilotId: `s${i + 1}`, pilotName: `选手${i + 1}`, bibNo: String(100 + i + 1), teamName: i % 2 ? '蓝队' : null,
}));

/**
 * The stage as loaded, with each slot in `orders` flown in flying order: the
 * seed numbers listed finish in that order (a negative number did not
 * finish, one lap short); a pilot of the slot not listed was absent.
 */
function flown(slots, seeds, orders) {
  const results = new Map();
  const links = new Map();
  const rounds = [...new Set(slots.map((s) => s.round))];
  slots.filter((s) => !s.bye).forEach((s, i) => links.set(s.key, { roundNo: 3 + rounds.indexOf(s.round), heatNo: i + 1 }));
  let states = slotStates(slots, seeds, results);
  for (const slot of slots) {
    if (!(slot.key in orders)) continue;
    const runs = new Map(orders[slot.key].map((n, i) => [`s${Math.abs(n)}`, n > 0
      ? { status: 'finished', totalMs: 60000 + i * 1000, lapCount: 3, bestLapMs: 20000 }
      : { status: 'dnf', totalMs: 50000, lapCount: 2, bestLapMs: 25000 }]));
    results.set(slot.key, { settled: true, runs });
    states = slotStates(slots, seeds, results);
  }
  return { slots, states, links, standings: standings(slots, seeds, states) };
}

/** Rank, pilot, where they went out, heat, place there, result. */
const brief = (rows) => rows.slice(1).map((r) => [r[0], r[1], r[4], r[5], r[6], r[7]].join(' '));

test('final standings rows: mains with bump-up, a bracket, absent pilots', () => {
  const cases = [
    {
      name: '7 pilots, A/B mains, the B winner bumped up and third in A',
      stage: () => flown(mainsPlan(7, { lanes: 4, bump: 1 }), field(7), { MB: [7, 4, 5, 6], MA: [1, 2, 7, 3] }),
      want: [
        '1 选手1 A 组决赛 第 3 轮 2 组 1 1:00.000',
        '2 选手2 A 组决赛 第 3 轮 2 组 2 1:01.000',
        '3 选手7 A 组决赛 第 3 轮 2 组 3 1:02.000',
        '4 选手3 A 组决赛 第 3 轮 2 组 4 1:03.000',
        '5 选手4 B 组决赛 第 3 轮 1 组 2 1:01.000',
        '6 选手5 B 组决赛 第 3 轮 1 组 3 1:02.000',
        '7 选手6 B 组决赛 第 3 轮 1 组 4 1:03.000',
      ],
    },
    {
      name: '8-pilot single elimination: the final, then the first round by place',
      stage: () => flown(singleBracket(8), field(8), { 'R1-1': [1, 5, 4, 8], 'R1-2': [2, 3, 6, 7], F: [5, 1, 3, 2] }),
      want: [
        '1 选手5 决赛 第 4 轮 3 组 1 1:00.000',
        '2 选手1 决赛 第 4 轮 3 组 2 1:01.000',
        '3 选手3 决赛 第 4 轮 3 组 3 1:02.000',
        '4 选手2 决赛 第 4 轮 3 组 4 1:03.000',
        // Out in the semi-finals: by place there, then by seed.
        '5 选手4 半决赛 第 1 组 第 3 轮 1 组 3 1:02.000',
        '6 选手6 半决赛 第 2 组 第 3 轮 2 组 3 1:02.000',
        '7 选手7 半决赛 第 2 组 第 3 轮 2 组 4 1:03.000',
        '8 选手8 半决赛 第 1 组 第 3 轮 1 组 4 1:03.000',
      ],
    },
    {
      name: 'an absent pilot and a pilot who did not finish, in A/B mains without bump-up',
      stage: () => flown(mainsPlan(8, { lanes: 4 }), field(8), { MB: [5, -6, 7], MA: [2, 1, 3, 4] }),
      want: [
        '1 选手2 A 组决赛 第 3 轮 2 组 1 1:00.000',
        '2 选手1 A 组决赛 第 3 轮 2 组 2 1:01.000',
        '3 选手3 A 组决赛 第 3 轮 2 组 3 1:02.000',
        '4 选手4 A 组决赛 第 3 轮 2 组 4 1:03.000',
        '5 选手5 B 组决赛 第 3 轮 1 组 1 1:00.000',
        '6 选手7 B 组决赛 第 3 轮 1 组 2 1:02.000',
        '7 选手6 B 组决赛 第 3 轮 1 组 3 2 圈 未完赛',
        '8 选手8 B 组决赛 第 3 轮 1 组 缺赛 缺赛',
      ],
    },
  ];
  for (const c of cases) {
    const stage = c.stage();
    assert.equal(stageExportRefusal(stage), null, c.name);
    const rows = stageCsvRows(stage);
    assert.deepEqual(rows[0], ['名次', '选手', '号码', '队伍', '止步', '轮组', '组内名次', '成绩', '排位'], c.name);
    assert.deepEqual(brief(rows), c.want, c.name);
  }
});

test('bib, team and seed cells; a seed left out of the stage follows without a heat', () => {
  const seeds = field(5);
  // Only the first four enter the A main: the fifth seed never flew in it.
  const slots = mainsPlan(4, { lanes: 4 });
  const stage = flown(slots, seeds, { MA: [4, 3, 2, 1] });
  const rows = stageCsvRows(stage);
  assert.deepEqual(rows[1], [1, '选手4', '104', '蓝队', 'A 组决赛', '第 3 轮 1 组', '1', '1:00.000', '4']);
  assert.deepEqual(rows[5], [5, '选手5', '105', '', '未进入', '', '', '', '5']);
  assert.ok(toCsv(rows).startsWith('\uFEFF名次,选手,号码'));
});

test('refused while there is no stage or a slot is still unsettled', () => {
  const slots = mainsPlan(8, { lanes: 4 });
  assert.equal(stageExportRefusal(null), STAGE_NONE_TEXT);
  assert.equal(stageExportRefusal(flown(slots, field(8), { MB: [5, 6, 7, 8] })), STAGE_UNSETTLED_TEXT);
  assert.equal(stageFileName('穿越机 A', '20260105-0703'), '最终排名-穿越机 A-20260105-0703.csv');
});
