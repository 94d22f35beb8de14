// Pure parts of the race data code: statement splitter, names, guids, texts.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { splitStatements, shortStatement, failureReason, SCHEMA_SCRIPT, MIGRATIONS } from '../../../ui/data/schema.js';
import { camelKey, camelRow, newGuid } from '../../../ui/data/db.js';
import { statusLabel, genderLabel } from '../../../ui/data/labels.js';
import { contextTexts } from '../../../ui/race/display.js';
import { pickerModel } from '../../../ui/data/pilot-picker.js';
import { flowHint } from '../../../ui/data/flow-dialog.js';

test('splitter keeps trigger bodies whole and drops comments', () => {
  const text = [
    '-- heading',
    'PRAGMA foreign_keys = ON;',
    '',
    'CREATE TABLE a (',
    '  x INTEGER',
    ');',
    '  create   trigger t1',
    'BEFORE INSERT ON a',
    'BEGIN',
    "  SELECT RAISE(ABORT, 'no');",
    '  -- inside',
    '  UPDATE a SET x = 1;',
    '  end ;',
    'SELECT 1;',
    'SELECT 2',
  ].join('\r\n');
  assert.deepEqual(splitStatements(text), [
    'PRAGMA foreign_keys = ON;',
    'CREATE TABLE a (\n  x INTEGER\n);',
    "  create   trigger t1\nBEFORE INSERT ON a\nBEGIN\n  SELECT RAISE(ABORT, 'no');\n  UPDATE a SET x = 1;\n  end ;",
    'SELECT 1;',
    'SELECT 2',
  ]);
});

test('splitter handles LF-only text and a trailing statement without semicolon', () => {
  assert.deepEqual(splitStatements('SELECT 1\nFROM t;\nSELECT 2\n'), ['SELECT 1\nFROM t;', 'SELECT 2']);
  assert.deepEqual(splitStatements(''), []);
});

test('schema script: CR LF line ends, six whole triggers, pragmas, view dropped before create', () => {
  assert.ok(SCHEMA_SCRIPT.includes('\r\n'));
  assert.ok(!/[^\r]\n/.test(SCHEMA_SCRIPT), 'every line feed follows a carriage return');
  const statements = splitStatements(SCHEMA_SCRIPT);
  const triggers = statements.filter((s) => /^CREATE TRIGGER/.test(s));
  assert.equal(triggers.length, 6);
  for (const t of triggers) assert.match(t, /RAISE\(ABORT, '.+'\);\nEND;$/);
  assert.deepEqual(statements.filter((s) => /^PRAGMA/i.test(s)), [
    'PRAGMA foreign_keys = ON;', 'PRAGMA journal_mode = WAL;', 'PRAGMA user_version = 3;',
  ]);
  const drop = statements.indexOf('DROP VIEW IF EXISTS v_category_results;');
  assert.ok(drop > 0 && statements[drop + 1].startsWith('CREATE VIEW v_category_results AS'));
  const tables = statements.filter((s) => s.startsWith('CREATE TABLE IF NOT EXISTS')).map((s) => s.split(/\s+/)[5]);
  assert.deepEqual(tables, ['drone_models', 'events', 'teams', 'pilots', 'event_teams', 'event_entries', 'categories',
    'category_entries', 'heats', 'race_runs', 'run_laps', 'run_edits', 'heat_lanes', 'category_rules', 'category_stages', 'stage_heats',
    'event_channels', 'pilot_channels', 'entry_checkins', 'run_edit_notes']);
  assert.deepEqual(MIGRATIONS.map((m) => m.version), [2, 3]);
});

test('failure texts: statement squeezed to 80 characters, reason of any thrown value', () => {
  assert.equal(shortStatement('CREATE  TABLE\n  x (\n a )'), 'CREATE TABLE x ( a )');
  assert.equal(shortStatement('x'.repeat(100)).length, 80);
  assert.equal(failureReason(new Error('near "X": syntax error')), 'near "X": syntax error');
  assert.equal(failureReason('plain'), 'plain');
  assert.equal(failureReason({ code: 1 }), '未知错误');
  assert.equal(failureReason(undefined), '未知错误');
});

test('camelCase keys', () => {
  for (const [from, to] of [
    ['max_categories_per_pilot', 'maxCategoriesPerPilot'], ['started_at', 'startedAt'], ['lane_no', 'laneNo'],
    ['id', 'id'], ['a_1b', 'a1b'], ['_x', 'X'], ['Upper_Case', 'Upper_Case'], ['keep__double', 'keep_Double'], ['x_', 'x_'],
  ]) assert.equal(camelKey(from), to, from);
  assert.deepEqual(camelRow({ cell_count: 4, size_inch: null }), { cellCount: 4, sizeInch: null });
});

test('guids are version-4 UUIDs, with and without the platform source', () => {
  const shape = /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[0-9a-f]{4}-[0-9a-f]{12}$/;
  assert.match(newGuid(), /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
  const saved = Object.getOwnPropertyDescriptor(globalThis, 'crypto');
  Object.defineProperty(globalThis, 'crypto', { value: undefined, configurable: true });
  try {
    const seen = new Set();
    for (let i = 0; i < 50; i += 1) {
      const g = newGuid();
      assert.match(g, shape);
      seen.add(g);
    }
    assert.equal(seen.size, 50);
  } finally {
    Object.defineProperty(globalThis, 'crypto', saved);
  }
});

test('status and gender labels', () => {
  assert.equal(statusLabel('race_runs', 'dns'), '未出赛');
  assert.equal(statusLabel('heats', 'pending'), '未开赛');
  assert.equal(statusLabel('events', 'archived'), '已归档');
  assert.equal(statusLabel('categories', 'draft'), '未开始');
  assert.equal(statusLabel('event_entries', 'checked_in'), '已签到');
  assert.equal(statusLabel('race_runs', 'weird'), 'weird');
  assert.equal(genderLabel('other'), '未填');
  assert.equal(genderLabel('female'), '女');
});

test('context display texts', () => {
  const cases = [
    [{ official: false, eventChosen: false }, ['练习模式 · 不记录成绩', '未选择赛事', '未选择轮 / 组', '4 赛道 · 过门触发 · 毫秒精度']],
    [{ official: false, eventChosen: true }, ['已选赛事 · 未选赛项（练习模式）', '已选赛事 · 未选赛项', '未选择轮 / 组', '4 赛道 · 过门触发 · 毫秒精度']],
    [{ official: true, eventChosen: true, eventName: '春季赛', categoryName: '5 寸', heat: { roundNo: 2, heatNo: 3 } },
      ['春季赛 · 5 寸 · 第 2 轮 3 组', '春季赛 · 5 寸', '第 2 轮 3 组', '春季赛 · 5 寸']],
    [{ official: true, eventChosen: true, eventName: null, categoryName: null, heat: null },
      ['赛事 · 赛项 · 未建组', '赛事 · 赛项', '未建组', '赛事 · 赛项']],
    [{ official: true, eventChosen: true, eventName: '春季赛', categoryName: '5 寸', heat: null, next: { roundNo: 1, heatNo: 2 } },
      ['春季赛 · 5 寸 · 下一组：第 1 轮 2 组', '春季赛 · 5 寸', '下一组：第 1 轮 2 组', '春季赛 · 5 寸']],
  ];
  for (const [input, [line, ev, heat, sub]] of cases) {
    const t = contextTexts(input);
    assert.deepEqual([t.eventState, t.menuEventLabel, t.menuHeatLabel, t.brandSub], [line, ev, heat, sub]);
    assert.equal(t.official, input.official);
  }
});

test('pilot picker model: active, occupied, empty roster', () => {
  const entries = [
    { guid: 'ce1', pilotId: 'p1', pilotName: '甲', teamName: '飞鹰', bibNo: '7' },
    { guid: 'ce2', pilotId: 'p2', pilotName: '乙', teamName: null, bibNo: null },
    { guid: 'ce3', pilotId: 'p3', pilotName: '丙', teamName: null, bibNo: '9' },
  ];
  const bindings = [null, { pilotGuid: 'p2', pilotName: '乙' }, { pilotGuid: 'p3', pilotName: '丙' }, null];
  const m = pickerModel(2, entries, bindings);
  assert.equal(m.hint, '从当前赛项的参赛名单中选择一名选手；同一选手只能占用一条赛道，已在其它赛道的不可选。');
  assert.deepEqual(m.candidates.map((c) => [c.bibText, c.name, c.sideText, c.active, c.occupied]), [
    ['#7', '甲', '飞鹰', false, false],
    ['—', '乙', '已在赛道 2', false, true],
    ['#9', '丙', '个人', true, false],
  ]);
  assert.equal(m.candidates[1].tooltip, '该选手已绑定在赛道 2，请先解除那边的绑定');
  assert.deepEqual(m.candidates[0].binding, { pilotGuid: 'p1', pilotName: '甲', teamName: '飞鹰', bibNo: '7', categoryEntryId: 'ce1' });
  assert.equal(m.canUnbind, true);
  const empty = pickerModel(0, [], [null, null, null, null]);
  assert.equal(empty.hint, '当前赛项还没有参赛名单，请先到「赛事 → 报名管理」添加。');
  assert.equal(empty.empty, '暂无可选选手');
  assert.equal(empty.canUnbind, false);
});

test('flow dialog hint', () => {
  assert.equal(flowHint({ autoMode: 'custom' }), '当前为自定义组合：自动建组、自动进下一组可独立开关。');
  assert.equal(flowHint({ autoMode: 'full' }), '当前档位：全自动。三档只是预设，改动下方开关会变成「自定义」。');
  assert.equal(flowHint({ autoMode: 'manual' }), '当前档位：手动。三档只是预设，改动下方开关会变成「自定义」。');
});
