// Spoken lap calls on the real desk: switched on in the system settings, the
// desk runs the speech program it finds in PATH (here a stand-in that writes
// down its arguments and what it was told) with each lap's call, and the
// finishing lap's call names the position.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { chmodSync, existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { newHome } from './lib/desk.mjs';
import { startTimingDesk, menuItem, focusBody, removeHome, configWritten, frames, resetAllKeys } from './lib/timing-helpers.mjs';

let desk;
let home;
let spoken;
let broken;

before(async () => {
  home = newHome('vantlap-e2e-calls-');
  const bin = join(home, 'bin');
  mkdirSync(bin);
  spoken = join(home, 'spoken.txt');
  const speaker = join(bin, 'espeak-ng');
  // One append per call, once the whole text has been read.
  // While the file "broken" exists it fails as a speaker without a sound device would.
  broken = join(home, 'broken');
  writeFileSync(speaker, `#!/bin/sh\ntext=$(cat)\nprintf '%s|%s\\n' "$*" "$text" >> '${spoken}'\n[ -e '${broken}' ] && exit 3\nexit 0\n`);
  chmodSync(speaker, 0o755);
  desk = await startTimingDesk({ home, env: { PATH: `${bin}:${process.env.PATH}` } });
});
after(async () => {
  await desk?.close();
  if (home) await removeHome(home);
});

const lines = () => (existsSync(spoken) ? readFileSync(spoken, 'utf8').split('\n').filter(Boolean) : []);
/** The calls written down, once there are `n` of them (or after a while). @param {number} n */
async function spokenCount(n) {
  const end = Date.now() + 8000;
  while (lines().length < n && Date.now() < end) await new Promise((r) => setTimeout(r, 50));
  return lines();
}

test('each lap is called through the speech program, the finish with its position', async () => {
  await menuItem(desk, 'settings', 'system-settings');
  assert.equal(await desk.eval(() => document.getElementById('lapCallsEnabled').checked), false, 'off by default');
  await desk.click('#lapCallsEnabled');
  assert.deepEqual(await spokenCount(1), ['-v cmn-latn-pinyin -s 200 --stdin|语音播报已开启']);
  await configWritten(desk);
  assert.equal(JSON.parse(readFileSync(join(home, 'local', 'Skyvell', 'Vantlap', 'vantlap.config.json'), 'utf8')).lapCalls, true);
  await frames(desk);
  await desk.screenshot('lap-calls-system-settings');
  await desk.click('#systemDone');
  await focusBody(desk);

  // Lane 1 flies its three laps, lane 2 starts and flies one.
  for (const key of ['1', '2', '1', '1', '2', '1']) {
    await desk.keys(key);
    await new Promise((r) => setTimeout(r, 120));
  }
  const calls = (await spokenCount(5)).slice(1).map((l) => l.split('|')[1]);
  assert.equal(calls.length, 4);
  assert.match(calls[0], /^一号道 第一圈 [零一二三四五六七八九十]+秒[零一二三四五六七八九]{2}$/);
  assert.match(calls[1], /^一号道 第二圈 .+秒[零一二三四五六七八九]{2}$/);
  assert.match(calls[2], /^二号道 第一圈 .+秒[零一二三四五六七八九]{2}$/);
  assert.match(calls[3], /^一号道 第三圈 .+秒[零一二三四五六七八九]{2} 完赛 第一名$/);
});

test('a speaker that fails is told once on the notice line', async () => {
  writeFileSync(broken, '');
  await resetAllKeys(desk);
  await focusBody(desk);
  const before = lines().length;
  await desk.keys('3');
  await new Promise((r) => setTimeout(r, 120));
  await desk.keys('3');
  await desk.waitFor(() => document.getElementById('notice').textContent.startsWith('语音播报不可用'), 8000);
  assert.equal(await desk.text('#notice'), '语音播报不可用：espeak-ng 出错（退出码 3），请检查声音输出设备');
  assert.equal((await spokenCount(before + 1)).length, before + 1);
});
