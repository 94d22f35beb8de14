// CSV files of results: the writer, the time format and file names as pure
// functions, then the four exports end to end against the real host — real
// rows, the real write_text_file — with only the GTK folder picker answered
// by the test.
import { test, before, after, beforeEach, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, readdirSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { toCsv, resultTime, sanitizeFileName, exportStamp, runCsvRows } from '../../../ui/data/csv.js';
import * as exportsMod from '../../../ui/data/exports.js';
import * as runs from '../../../ui/data/runs.js';
import * as records from '../../../ui/data/records.js';
import { flowState } from '../../../ui/race/flow-state.js';
import { connectPorts } from '../../../ui/data/ports.js';
import { openTestDatabase, makeEvent, makePilot, freshSettings } from './helpers.mjs';

test('CSV writer: quoting, CR LF between rows, byte-order mark, no final line end', () => {
  const cases = [
    [[['a', 'b']], 'a,b'],
    [[['A,B']], '"A,B"'],
    [[['say "hi"']], '"say ""hi"""'],
    [[['x\ry']], '"x\ry"'],
    [[['x\ny']], '"x\ny"'],
    [[[null, undefined, '', 0]], ',,,0'],
    [[[1.5, 12]], '1.5,12'],
    [[['r1'], ['r2']], 'r1\r\nr2'],
  ];
  for (const [rows, body] of cases) assert.equal(toCsv(rows), `\uFEFF${body}`, JSON.stringify(rows));
  assert.deepEqual([...Buffer.from(toCsv([['x']]), 'utf8').subarray(0, 3)], [0xef, 0xbb, 0xbf]);
});

test('result time format', () => {
  const cases = [[83456, '1:23.456'], [3600000, '60:00.000'], [3660000, '61:00.000'], [0, '0:00.000'], [-5, '0:00.000'],
    [NaN, '0:00.000'], ['12', '0:00.000'], [999.9, '0:00.999'], [65042, '1:05.042']];
  for (const [ms, text] of cases) assert.equal(resultTime(ms), text, String(ms));
});

test('file names lose every character a folder cannot hold; stamps are local YYYYMMDD-HHMM', () => {
  assert.equal(sanitizeFileName('赛项排名-A/B-1.csv'), '赛项排名-A_B-1.csv');
  assert.equal(sanitizeFileName('a\\b/c:d*e?f"g<h>i|j'), 'a_b_c_d_e_f_g_h_i_j');
  assert.equal(exportStamp(new Date(2026, 0, 5, 7, 3)), '20260105-0703');
});

test('run rows: stored status or its label, empty cells for what is absent', () => {
  const run = { laneNo: 2, pilotName: '甲', teamName: null, bibNo: null, status: 'dnf', totalMs: null, bestLapMs: null, lapCount: 1, targetLapCount: 3, attemptNo: 1 };
  const [, stored] = runCsvRows([run], { labels: false });
  const [, labelled] = runCsvRows([run], { labels: true });
  assert.deepEqual(stored, [2, '甲', null, null, 'dnf', '', '', 1, 3, 1]);
  assert.equal(labelled[4], '未完赛');
});

describeExports();

function describeExports() {
  let host;
  let outDir;
  let pick;
  let notices;
  before(async () => {
    ({ host } = await openTestDatabase());
    // The folder picker is the GTK dialog of the shell; everything else goes
    // to the real host.
    const real = globalThis.__vantlapShell;
    globalThis.__vantlapShell = {
      call: (kind, name, args) => (kind === 'platform' && name === 'dialog_pick_folder' ? Promise.resolve(pick()) : real.call(kind, name, args)),
      listen: real.listen,
    };
  });
  after(async () => host && host.close());
  beforeEach(async () => {
    outDir = mkdtempSync(join(tmpdir(), 'vantlap-csv-'));
    pick = () => outDir;
    notices = [];
    connectPorts({ settings: await freshSettings(host), screen: { showNotice: (t) => notices.push(t) } });
  });
  afterEach(() => rmSync(outDir, { recursive: true, force: true }));
  const written = () => readdirSync(outDir);
  const lines = (file) => readFileSync(join(outDir, file), 'utf8').slice(1).split('\r\n');

  async function flownHeat(categoryName) {
    const { eventGuid, categoryGuid, heatGuid } = await makeEvent({ heat: true });
    if (categoryName) await records.saveCategory({ eventId: eventGuid, name: categoryName, lapCount: 3 }, categoryGuid);
    const team = await records.saveTeam({ name: `飞行,"队"${Math.random()}` });
    const a = await makePilot(eventGuid, categoryGuid, { bib: '07', teamId: team });
    const b = await makePilot(eventGuid, categoryGuid);
    const runA = await runs.createRun({ heatId: heatGuid, eventId: eventGuid, categoryId: categoryGuid, pilotId: a.pilotGuid, teamId: team,
      roundNo: 1, attemptNo: 1, laneNo: 1, startedAt: 1, targetLapCount: 3 });
    await runs.settleRun(runA, { status: 'finished', totalMs: 3600000, bestLapMs: 1200000, lapCount: 3, startedAt: 1, finishedAt: 3600001,
      laps: [1200000, 1200000, 1200000] });
    const runB = await runs.createRun({ heatId: heatGuid, eventId: eventGuid, categoryId: categoryGuid, pilotId: b.pilotGuid,
      roundNo: 1, attemptNo: 1, laneNo: 2, startedAt: 1, targetLapCount: 3 });
    await runs.settleRun(runB, { status: 'dnf', totalMs: 5000, bestLapMs: null, lapCount: 1, startedAt: 1, finishedAt: 5001, laps: [5000] });
    return { eventGuid, categoryGuid, heat: await records.getHeat(heatGuid), teamName: (await records.listTeams()).find((t) => t.guid === team).name };
  }

  test('the same heat from the menu and from the results center differs only in the status column', async () => {
    const { heat, teamName } = await flownHeat();
    flowState.currentHeat = heat;
    const menu = await exportsMod.exportCurrentHeatCsv();
    assert.match(menu, /^已导出本轮成绩 CSV：/);
    const [menuFile] = written();
    assert.match(menuFile, /^本轮成绩-1轮1组-\d{8}-\d{4}\.csv$/);
    const menuLines = lines(menuFile);
    rmSync(join(outDir, menuFile));
    const dialog = await exportsMod.exportHeatCsv(heat);
    assert.equal(dialog, `已导出 CSV：${join(outDir, written()[0])}`);
    const dialogLines = lines(written()[0]);
    assert.equal(menuLines[0], '赛道,选手,队伍,号码,状态,总用时(分:秒.毫秒),最快圈(分:秒.毫秒),圈数,目标圈数,尝试');
    const quotedTeam = `"${teamName.replace(/"/g, '""')}"`;
    assert.match(menuLines[1], new RegExp(`^1,选手\\d+,${quotedTeam.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')},07,finished,60:00.000,20:00.000,3,3,1$`));
    assert.match(menuLines[2], /^2,选手\d+,,,dnf,0:05.000,,1,3,1$/);
    assert.deepEqual(dialogLines.map((l) => l.replace('完赛', 'finished').replace('未finished', 'dnf')), menuLines);
    assert.deepEqual(notices, [menu, dialog]);
  });

  test('ranking and category exports: names cleaned, cancel writes nothing, failures reported', async () => {
    const { categoryGuid } = await flownHeat(`A/B${Date.now()}`);
    const category = await records.getCategory(categoryGuid);
    await exportsMod.exportRankingCsv(category);
    const [rankFile] = written();
    assert.ok(rankFile.startsWith(`赛项排名-${category.name.replace('/', '_')}-`), rankFile);
    const rank = lines(rankFile);
    // The ranking's own columns first, then the bib and the value it was decided by.
    assert.equal(rank[0], '名次,选手,队伍,总用时(分:秒.毫秒),最快圈(分:秒.毫秒),轮次,组,赛道,尝试,号码,总用时最短');
    assert.equal(rank.length, 2, 'the dnf pilot does not rank');
    assert.match(rank[1], /^1,选手\d+,".*",60:00\.000,20:00\.000,1,1,1,1,07,60:00\.000$/);

    await exportsMod.exportLapCsv(category);
    const lapFile = written().find((f) => f.startsWith('逐圈成绩-'));
    const laps = lines(lapFile);
    assert.equal(laps[0], '赛事,赛项,轮次,组,赛道,选手,号码,圈,单圈(分:秒.毫秒),累计(分:秒.毫秒),尝试');
    assert.equal(laps.length, 1 + 3 + 1, 'three laps of the finished run, one of the stopped run');

    await exportsMod.exportCategoryCsv(category);
    const catFile = written().find((f) => f.startsWith('赛项成绩-'));
    const [, first, second] = lines(catFile);
    assert.match(first, /,07,完赛,60:00\.000,/);
    assert.match(second, /^2,选手\d+,,,未完赛,/);

    pick = () => null;
    const before = written().length;
    assert.equal(await exportsMod.exportRankingCsv(category), '已取消导出');
    assert.equal(written().length, before);

    pick = () => join(outDir, 'missing');
    assert.match(await exportsMod.exportRankingCsv(category), /^导出失败：导出目录不存在：/);
    assert.equal(await exportsMod.exportCategoryCsv(null), '请先选择赛项');
    flowState.currentHeat = null;
    assert.equal(await exportsMod.exportCurrentHeatCsv(), '当前没有进行中的轮组');
  });
}
