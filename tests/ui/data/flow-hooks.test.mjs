// Installing the race flow into the timing screen's hooks.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { hooks, installHooks } from '../../../ui/timing/hooks.js';
import { raceFlowHooks, startDatabase } from '../../../ui/data/flow-hooks.js';
import { connectPorts } from '../../../ui/data/ports.js';
import * as settingsStore from '../../../ui/timing/settings.js';
import { resetDatabaseForTests } from '../../../ui/data/db.js';

/** What the wiring module does for the race flow, with stand-in ports. */
function setupRaceFlow(parts) {
  connectPorts(parts);
  installHooks('raceFlow', raceFlowHooks());
}

test('the hooks are installed and never throw into the timing screen', async () => {
  const notices = [];
  const settings = { ...settingsStore };
  setupRaceFlow({ settings, screen: { showNotice: (t) => notices.push(t) } });
  for (const name of ['recordLaneState', 'laneUndone', 'laneReset', 'allLanesReset', 'autoAdvanceCheck', 'startNotice', 'openPilotPicker']) {
    assert.equal(typeof hooks.raceFlow[name], 'function', name);
  }
  assert.equal(await hooks.raceFlow.startNotice({ kind: 'signal', laneCount: 4 }), '发车信号已发出：等待判定器或终端过门触发计时（练习模式，不记成绩）');
  // A settings store that throws: the hook logs and answers nothing.
  settings.getSession = () => { throw new Error('broken'); };
  const warned = [];
  const saved = console.warn;
  console.warn = (...a) => warned.push(a.join(' '));
  try {
    assert.equal(hooks.raceFlow.autoAdvanceCheck([{ status: 'idle' }]), undefined);
    assert.equal(await hooks.raceFlow.recordLaneState(0, { status: 'running', laps: [], totalMs: 0, bestLapMs: null, lapCount: 3 }, '赛道 1'), undefined);
  } finally {
    console.warn = saved;
  }
  assert.ok(warned.some((w) => w.includes('[数据] autoAdvanceCheck 失败: broken')), warned.join('\n'));
});

test('without a database the desk says once that timing goes on without saving', async () => {
  const notices = [];
  setupRaceFlow({ settings: settingsStore, screen: { showNotice: (t) => notices.push(t) } });
  resetDatabaseForTests();
  assert.equal(await startDatabase(), null);
  assert.deepEqual(notices, ['本地数据库不可用：赛事与成绩不会保存，计时照常']);
});
