// The race journal when it cannot do its job on the real desk: a folder in
// the journal's place is reported at start, on the timing screen and on the
// standard error stream, before any lap is flown; one damaged line in the
// middle of a journal costs only that line, and the offer says so.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, readFileSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { newHome, dataFolder } from './lib/desk.mjs';
import { crashDesk, startReady, laneOp, shownLanes } from './lib/crash.mjs';

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const alertText = (desk, key) => desk.eval((k) => document.querySelector(`#deskAlerts [data-alert="${k}"] .desk-alert-text`)?.textContent ?? null, key);

test('a folder in the journal\'s place turns crash recovery off, and the desk says so at start', async () => {
  const home = newHome('vantlap-journal-off-');
  const journal = join(dataFolder(home), 'race-journal.jsonl');
  mkdirSync(journal, { recursive: true });
  let desk = await startReady(home);
  try {
    const want = `崩溃恢复已关闭：写入比赛记录失败（${journal}）：该位置已被同名文件夹占用。计时照常，但程序意外退出后本场比赛无法恢复`;
    await desk.waitFor((k) => Boolean(document.querySelector(`#deskAlerts [data-alert="${k}"]`)), 10000, 'journal-off');
    assert.equal(await alertText(desk, 'journal-off'), want);
    await desk.waitFor(() => true, 100);
    assert.ok(desk.log.join('').includes(`[提醒] ${want}`), 'the alert reached the standard error stream');
    await desk.screenshot('journal-off-alert');

    // The race runs; a lap flown still says nothing new, and the alert stays.
    await laneOp(desk, 'gate', 0, 'key');
    await sleep(150);
    await laneOp(desk, 'gate', 0, 'key');
    await desk.waitFor(() => document.querySelectorAll('.lane')[0].querySelectorAll('.lap.filled').length === 1, 5000);
    await sleep(2600); // past the notice line's return to "就绪"
    assert.equal(await alertText(desk, 'journal-off'), want);
  } finally {
    await desk.close();
    rmSync(home, { recursive: true, force: true, maxRetries: 10, retryDelay: 100 });
  }
});

test('a damaged line in the middle of the journal costs only itself', async () => {
  const home = newHome('vantlap-journal-damaged-');
  let desk = await startReady(home);
  try {
    // Two lanes, interleaved: lane 1 start, lane 3 start, lane 1 lap, lane 3 lap, …
    for (let k = 0; k < 3; k++) {
      await laneOp(desk, 'gate', 0, 'key');
      await sleep(60);
      await laneOp(desk, 'gate', 2, 'key');
      await sleep(120);
    }
    await desk.waitFor(() => document.querySelectorAll('.lane')[2].querySelectorAll('.lap.filled').length === 2, 5000);
    const shown = await shownLanes(desk);
    await sleep(200);
    await crashDesk(desk);

    const file = join(dataFolder(home), 'race-journal.jsonl');
    const lines = readFileSync(file, 'utf8').split('\n');
    // Line 0 is the race, then the six gates: damage lane 1's first lap (line 3).
    assert.match(lines[3], /"lane":0/);
    const damaged = [...lines];
    damaged[3] = lines[3].slice(0, 12) + '\u0000#';
    writeFileSync(file, damaged.join('\n'));

    desk = await startReady(home);
    await desk.waitFor(() => document.getElementById('resumeDialog')?.open, 10000);
    const offer = await desk.eval(() => ({
      lanes: [...document.querySelectorAll('#resumeDialog .resume-lanes li')].map((li) => li.textContent),
      damaged: document.querySelector('#resumeDialog .resume-damaged')?.textContent ?? null,
    }));
    assert.equal(offer.damaged, '比赛记录有 1 行已损坏，已略过；其余各行照常恢复，损坏的原文件已另存在数据目录');
    assert.equal(offer.lanes.length, 2);
    assert.match(offer.lanes[1], /^3 号道 · .* · 已完成 2 圈$/);
    assert.match(offer.lanes[0], /^1 号道 · .* · 已完成 1 圈$/);
    await desk.screenshot('journal-damaged-offer');
    await desk.click('#resumeDialog [data-role="resume"]');
    await desk.waitFor(() => !document.getElementById('resumeDialog').open, 3000);
    const after = await shownLanes(desk);
    assert.deepEqual(after[2].laps, shown[2].laps, 'every lap of the lane whose lines are whole is back');
    const kept = readdirSync(dataFolder(home)).filter((n) => /^race-journal-\d{8}-\d{6}-damaged(-\d+)?\.jsonl$/.test(n));
    assert.equal(kept.length, 1);
    assert.equal(readFileSync(join(dataFolder(home), kept[0]), 'utf8'), damaged.join('\n'));
  } finally {
    await desk.close();
    rmSync(home, { recursive: true, force: true, maxRetries: 10, retryDelay: 100 });
  }
});
