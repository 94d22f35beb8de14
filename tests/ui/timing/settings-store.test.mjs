// The settings store against the real host (test-only bridge entry): load,
// take-over, the write chain and flush, and the store's operations.
import { test, describe, before, after, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync, writeFileSync, rmSync, existsSync, mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { startHost } from '../../support/host-adapter.mjs';
import * as settings from '../../../ui/timing/settings.js';
import { defaultDocument } from '../../../ui/timing/settings-doc.js';

/** The web view's local storage as an older version left it. */
function installStorage(items) {
  const map = new Map(Object.entries(items));
  globalThis.localStorage = { getItem: (k) => (map.has(k) ? map.get(k) : null) };
}

describe('settings store on the real host', () => {
  let host;
  let file;
  before(async () => {
    host = await startHost();
    const dir = await host.shell.call('command', 'get_app_dir', {});
    mkdirSync(dir, { recursive: true });
    file = join(dir, 'vantlap.config.json');
  });
  after(async () => {
    delete globalThis.localStorage;
    await host?.close();
  });
  beforeEach(() => {
    settings._resetForTests();
    delete globalThis.localStorage;
    rmSync(file, { force: true });
  });
  const onDisk = () => JSON.parse(readFileSync(file, 'utf8'));

  test('no file: taken over from the legacy keys and written at once', async () => {
    installStorage({ 'vantlap.lap-count': '6', 'vantlap.lane-keys': '["q","w","e","r"]', 'vantlap.mode': 'split-gate' });
    await settings.load();
    assert.equal(settings.getLapCount(), 6);
    assert.deepEqual(settings.getLaneKeys(), ['q', 'w', 'e', 'r']);
    await settings.flush();
    assert.deepEqual(onDisk(), { ...defaultDocument(), lapCount: 6, mode: 'split-gate', laneKeys: ['q', 'w', 'e', 'r'] });
  });

  test('a file is checked member by member; later loads share the first', async () => {
    writeFileSync(file, JSON.stringify({ lapCount: 45, laneNames: [' A ', ''], countdown: { enabled: true, seconds: 5 } }));
    installStorage({ 'vantlap.lap-count': '9' });
    const first = settings.load();
    assert.equal(settings.load(), first);
    await first;
    assert.equal(settings.isLoaded(), true);
    assert.equal(settings.getLapCount(), 30);
    assert.deepEqual(settings.getLaneNames(), ['A', '赛道 2', '赛道 3', '赛道 4']);
    assert.deepEqual(settings.getCountdown(), { enabled: true, seconds: 5 });
  });

  test('a file that is not JSON gives the defaults and stays until the next change', async () => {
    writeFileSync(file, '{ not json');
    const warnings = [];
    const orig = console.warn;
    console.warn = (...a) => warnings.push(a.join(' '));
    try {
      await settings.load();
    } finally {
      console.warn = orig;
    }
    assert.match(warnings[0], /^\[配置\] 配置文件格式错误，已使用默认值:/);
    assert.equal(settings.getLapCount(), 3);
    assert.equal(settings.pendingWrites(), 0);
    assert.equal(readFileSync(file, 'utf8'), '{ not json');
    settings.setLapCount(4);
    await settings.flush();
    assert.equal(onDisk().lapCount, 4);
  });

  test('the write chain keeps the order of the changes and flush waits for it', async () => {
    writeFileSync(file, '{}');
    await settings.load();
    for (let n = 1; n <= 20; n++) settings.setLapCount(n);
    settings.setMode('split-gate');
    assert.ok(settings.pendingWrites() > 0);
    await settings.flush();
    assert.equal(settings.pendingWrites(), 0);
    assert.equal(onDisk().lapCount, 20);
    assert.equal(onDisk().mode, 'split-gate');
  });

  test('bindings, race context, race flow and countdown operations', async () => {
    writeFileSync(file, '{}');
    await settings.load();
    const p = (guid) => ({ pilotGuid: guid, pilotName: `P-${guid}`, teamName: null, bibNo: '3', categoryEntryId: null });
    settings.setLaneBinding(3, p('x'));
    settings.setLaneBinding(1, p('x'));
    assert.deepEqual(settings.getLaneBindings(), [null, p('x'), null, null], 'binding a pilot moves it');
    settings.setLaneBinding(7, p('y'));
    const copy = settings.getLaneBinding(1);
    copy.pilotName = 'changed';
    assert.equal(settings.getLaneBinding(1).pilotName, 'P-x', 'getters answer copies');
    settings.clearLaneBindings();
    assert.deepEqual(settings.getLaneBindings(), [null, null, null, null]);

    settings.setEvent('e');
    settings.setCategory('c');
    settings.setHeat('h');
    settings.setCategory('c2');
    assert.deepEqual(settings.getSession(), { eventGuid: 'e', categoryGuid: 'c2', heatGuid: null });
    settings.setEvent('e2');
    assert.deepEqual(settings.getSession(), { eventGuid: 'e2', categoryGuid: null, heatGuid: null });

    assert.deepEqual(settings.changeRaceFlow({ autoNextHeat: true }), { autoMode: 'custom', autoCreateHeat: true, autoNextHeat: true, confirmFinishHeat: true });
    assert.deepEqual(settings.chooseRaceFlowPreset('manual'), { autoMode: 'manual', autoCreateHeat: false, autoNextHeat: false, confirmFinishHeat: true });
    settings.changeRaceFlow({ confirmFinishHeat: false });
    assert.deepEqual(settings.chooseRaceFlowPreset('full'), { autoMode: 'full', autoCreateHeat: true, autoNextHeat: true, confirmFinishHeat: false });

    assert.deepEqual(settings.changeCountdown({ enabled: true }), { enabled: true, seconds: 3 });
    assert.deepEqual(settings.changeCountdown({ seconds: 4 }), { enabled: true, seconds: 3 });
    assert.deepEqual(settings.changeCountdown({ seconds: 10 }), { enabled: true, seconds: 10 });
    await settings.flush();
    const disk = onDisk();
    assert.deepEqual(disk.countdown, { enabled: true, seconds: 10 });
    assert.equal(disk.raceFlow.autoMode, 'full');
    assert.deepEqual(disk.session, { eventGuid: 'e2', categoryGuid: null, heatGuid: null });
    assert.ok(existsSync(file));
  });
});
