import { test } from 'node:test';
import assert from 'node:assert/strict';
import { checkDocument, defaultDocument, takeOver, serialise, LEGACY_KEYS } from '../../../ui/timing/settings-doc.js';

const binding = (guid, name = `P${guid}`) => ({ pilotGuid: guid, pilotName: name, teamName: null, bibNo: null, categoryEntryId: null });

test('documents read from the file are checked member by member', async (t) => {
  const cases = [
    ['not an object', 42, {}],
    ['an array', [1, 2], {}],
    ['lapCount 0', { lapCount: 0 }, { lapCount: 1 }],
    ['lapCount 45', { lapCount: 45 }, { lapCount: 30 }],
    ['lapCount 2.5', { lapCount: 2.5 }, { lapCount: 3 }],
    ['lapCount text', { lapCount: '5' }, { lapCount: 3 }],
    ['lapCount 7', { lapCount: 7 }, { lapCount: 7 }],
    ['mode split', { mode: 'split-gate' }, { mode: 'split-gate' }],
    ['mode other', { mode: 'SPLIT' }, { mode: 'same-gate' }],
    ['lane names trimmed, empty and non-text', { laneNames: ['  Alpha  ', '', 7] }, { laneNames: ['Alpha', '赛道 2', '赛道 3', '赛道 4'] }],
    ['lane names cut to 12', { laneNames: ['一二三四五六七八九十壹贰叁', 'b', 'c', 'd'] }, { laneNames: ['一二三四五六七八九十壹贰', 'b', 'c', 'd'] }],
    ['lane names not a list', { laneNames: 'x' }, {}],
    ['lane keys with a duplicate', { laneKeys: ['1', '2', '2', '4'] }, {}],
    ['lane keys kept', { laneKeys: ['q', 'w', 'e', 'r'] }, { laneKeys: ['q', 'w', 'e', 'r'] }],
    ['lane keys with an empty text', { laneKeys: ['q', '', 'e', 'r'] }, {}],
    ['lane keys three', { laneKeys: ['q', 'w', 'e'] }, {}],
    ['pilots repeated', { lanePilots: [binding('a'), null, binding('a'), binding('b')] },
      { lanePilots: [binding('a'), null, null, binding('b')] }],
    ['pilots malformed', { lanePilots: [{ pilotGuid: 'a' }, 'x', { pilotGuid: 'c', pilotName: 'C', teamName: 5, bibNo: '12', extra: 1 }] },
      { lanePilots: [null, null, { pilotGuid: 'c', pilotName: 'C', teamName: null, bibNo: '12', categoryEntryId: null }, null] }],
    ['session', { session: { eventGuid: 'e', categoryGuid: 3, heatGuid: 'h' } }, { session: { eventGuid: 'e', categoryGuid: null, heatGuid: 'h' } }],
    ['race flow', { raceFlow: { autoMode: 'turbo', autoCreateHeat: false, autoNextHeat: 'yes' } },
      { raceFlow: { autoMode: 'semi', autoCreateHeat: false, autoNextHeat: false, confirmFinishHeat: true } }],
    ['race flow custom', { raceFlow: { autoMode: 'custom', confirmFinishHeat: false } },
      { raceFlow: { autoMode: 'custom', autoCreateHeat: true, autoNextHeat: false, confirmFinishHeat: false } }],
    ['countdown wrong types', { countdown: { enabled: 'yes', seconds: 4 } }, { countdown: { enabled: false, seconds: 3 } }],
    ['countdown kept', { countdown: { enabled: true, seconds: 10 } }, { countdown: { enabled: true, seconds: 10 } }],
    ['minimum lap kept', { minLapSeconds: 1.5 }, { minLapSeconds: 1.5 }],
    ['minimum lap off', { minLapSeconds: 0 }, { minLapSeconds: 0 }],
    ['minimum lap wrong type', { minLapSeconds: 'fast' }, {}],
    ['minimum lap missing in an older file', { lapCount: 5, countdown: { enabled: true, seconds: 5 } },
      { lapCount: 5, countdown: { enabled: true, seconds: 5 } }],
    ['lap calls on', { lapCalls: true }, { lapCalls: true }],
    ['lap calls not a boolean', { lapCalls: 'yes' }, {}],
    ['version and unknown members dropped', { version: 9, colour: 'red', lapCount: 4 }, { lapCount: 4 }],
  ];
  for (const [name, input, changes] of cases) {
    await t.test(name, () => {
      const got = checkDocument(input);
      assert.deepEqual(got, { ...defaultDocument(), ...changes });
    });
  }
});

test('the file text has the members in order and two-space indentation', () => {
  const doc = checkDocument({ countdown: { seconds: 5, enabled: true }, lapCount: 4, junk: 1 });
  const text = serialise(doc);
  assert.deepEqual(Object.keys(JSON.parse(text)),
    ['version', 'lapCount', 'mode', 'laneNames', 'laneKeys', 'lanePilots', 'session', 'raceFlow', 'countdown', 'minLapSeconds', 'lapCalls']);
  assert.match(text, /^\{\n {2}"version": 2,\n {2}"lapCount": 4,/);
  assert.match(text, /"countdown": \{\n {4}"enabled": true,\n {4}"seconds": 5\n {2}\},\n {2}"minLapSeconds": 3,\n {2}"lapCalls": false\n\}$/);
  assert.deepEqual(checkDocument(JSON.parse(text)), doc);
});

test('take-over from the legacy local-storage keys', async (t) => {
  const from = (items) => (key) => (key in items ? items[key] : null);
  const cases = [
    ['nothing stored', {}, {}],
    ['everything stored', {
      [LEGACY_KEYS.lapCount]: '5',
      [LEGACY_KEYS.mode]: 'split-gate',
      [LEGACY_KEYS.laneNames]: JSON.stringify(['A', 'B']),
      [LEGACY_KEYS.laneKeys]: JSON.stringify(['q', 'w', 'e', 'r']),
      [LEGACY_KEYS.lanePilots]: JSON.stringify([binding('p'), null, null, null]),
      [LEGACY_KEYS.session]: JSON.stringify({ eventGuid: 'e', categoryGuid: 'c', heatGuid: null }),
      [LEGACY_KEYS.raceFlow]: JSON.stringify({ autoMode: 'full', autoCreateHeat: true, autoNextHeat: true, confirmFinishHeat: false }),
    }, {
      lapCount: 5, mode: 'split-gate', laneNames: ['A', 'B', '赛道 3', '赛道 4'], laneKeys: ['q', 'w', 'e', 'r'],
      lanePilots: [binding('p'), null, null, null], session: { eventGuid: 'e', categoryGuid: 'c', heatGuid: null },
      raceFlow: { autoMode: 'full', autoCreateHeat: true, autoNextHeat: true, confirmFinishHeat: false },
    }],
    ['empty lap count text counts as 0', { [LEGACY_KEYS.lapCount]: '' }, { lapCount: 1 }],
    ['lap count not a number', { [LEGACY_KEYS.lapCount]: 'abc' }, { lapCount: 3 }],
    ['lap count 99', { [LEGACY_KEYS.lapCount]: '99' }, { lapCount: 30 }],
    ['mode other than split-gate', { [LEGACY_KEYS.mode]: 'same' }, {}],
    ['unparsable JSON counts as absent', { [LEGACY_KEYS.laneNames]: '[', [LEGACY_KEYS.session]: '{' }, {}],
    ['lane keys not a list', { [LEGACY_KEYS.laneKeys]: '"1234"' }, {}],
    ['lane names not a list', { [LEGACY_KEYS.laneNames]: '{"a":1}' }, {}],
  ];
  for (const [name, items, changes] of cases) {
    await t.test(name, () => {
      assert.deepEqual(takeOver(from(items)), { ...defaultDocument(), ...changes });
    });
  }
  await t.test('a failing storage keeps what was read so far', () => {
    let told = null;
    const doc = takeOver((key) => {
      if (key === LEGACY_KEYS.laneNames) throw new Error('denied');
      return key === LEGACY_KEYS.lapCount ? '6' : null;
    }, (err) => { told = err; });
    assert.equal(doc.lapCount, 6);
    assert.deepEqual(doc.laneNames, defaultDocument().laneNames);
    assert.equal(told.message, 'denied');
  });
  await t.test('there is no legacy countdown', () => {
    assert.deepEqual(takeOver(() => JSON.stringify({ enabled: true, seconds: 5 })).countdown, { enabled: false, seconds: 3 });
  });
});
