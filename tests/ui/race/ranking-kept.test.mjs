// The ranking (and its category's rule) is kept between writes and given
// again without a trip to the host. Every way the stored results change
// must end that: a correction, a void, a settled run, a changed rule, an
// import, a restored backup, clearing all data, and a write sent while a
// read was still on its way. After each, the ranking equals the one read
// straight off v_category_results.
import { test, before, after, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import { select, databaseHandle } from '../../../ui/data/db.js';
import { invoke } from '../../../ui/core/host.js';
import * as runs from '../../../ui/data/runs.js';
import { saveCategoryRuleRow } from '../../../ui/data/category-rules.js';
import { connectPorts } from '../../../ui/data/ports.js';
import { buildBackup, tableColumns, columnRules, planImport } from '../../../ui/data/backup.js';
import { importPlan, clearAllData, restoreBackup } from '../../../ui/data/maintenance.js';
import { takeBackup } from '../../../ui/data/rolling-backups.js';
import { saveRunEdits, loadRunForEdit, resetEditorNameForTests } from '../../../ui/race/marshal.js';
import { listCategoryRanking, categoryRule } from '../../../ui/race/ranking.js';
import { openTestDatabase, makeEvent, makePilot, freshSettings } from '../data/helpers.mjs';

let host;
before(async () => ({ host } = await openTestDatabase()));
after(async () => host && host.close());
beforeEach(async () => {
  resetEditorNameForTests();
  connectPorts({
    settings: await freshSettings(host),
    screen: { showNotice: () => {}, laneRunning: () => false, engineStarted: () => false },
  });
});

const VIEW_RANKING = `SELECT run_id, pilot_id, pilot_name, team_name, total_ms, best_lap_ms, lap_count, target_lap_count,
    round_no, heat_no, lane_no, attempt_no
  FROM (SELECT v.*, ROW_NUMBER() OVER (PARTITION BY v.pilot_id ORDER BY v.total_ms, v.run_id) AS pick
    FROM v_category_results v
    WHERE v.category_id = ? AND v.status = 'finished' AND v.is_official = 1 AND v.total_ms IS NOT NULL)
  WHERE pick = 1 ORDER BY total_ms, run_id`;

const reference = async (categoryGuid) => (await select(VIEW_RANKING, [categoryGuid])).map((row, i) => ({ ...row, rank: i + 1 }));

/** Counts the SQL reads that reach the host while `fn` runs. */
async function bridgeReads(fn) {
  const real = globalThis.__vantlapShell;
  let n = 0;
  globalThis.__vantlapShell = { ...real, call: (kind, name, args) => ((n += name.startsWith('sql_select') ? 1 : 0), real.call(kind, name, args)) };
  try {
    await fn();
  } finally {
    globalThis.__vantlapShell = real;
  }
  return n;
}

/** Two pilots with a finished run each, A the faster. */
async function race() {
  const { eventGuid, categoryGuid, heatGuid } = await makeEvent({ heat: true });
  const run = async (pilotGuid, laneNo, laps) => {
    const guid = await runs.createRun({ heatId: heatGuid, eventId: eventGuid, categoryId: categoryGuid, pilotId: pilotGuid,
      roundNo: 1, attemptNo: 1, laneNo, startedAt: 10, targetLapCount: 3 });
    const total = laps.reduce((s, x) => s + x, 0);
    await runs.settleRun(guid, { status: 'finished', totalMs: total, bestLapMs: Math.min(...laps), lapCount: 3, startedAt: 10, finishedAt: 10 + total, laps });
    return guid;
  };
  const a = await makePilot(eventGuid, categoryGuid);
  const b = await makePilot(eventGuid, categoryGuid);
  const runA = await run(a.pilotGuid, 1, [20000, 20000, 20000]);
  const runB = await run(b.pilotGuid, 2, [21000, 21000, 21000]);
  return { eventGuid, categoryGuid, heatGuid, runA, runB, a, b };
}

/** @type {{ name: string, change: (r: Awaited<ReturnType<typeof race>>) => Promise<unknown>, want?: (r: any, rows: any[]) => void }[]} */
const CHANGES = [
  {
    name: 'a correction of a lap makes B the faster',
    change: async (r) => {
      const { run } = await loadRunForEdit(r.runB);
      await saveRunEdits(r.runB, [{ kind: 'change', lap: 0, lapMs: 10000 }], run.updatedAt);
    },
    want: (r, rows) => assert.equal(rows[0].runId, r.runB),
  },
  { name: 'a voided run leaves its pilot out', change: (r) => runs.voidRun(r.runA), want: (r, rows) => assert.deepEqual(rows.map((x) => x.runId), [r.runB]) },
  {
    name: 'a run settled anew counts its new total',
    change: (r) => runs.settleRun(r.runA, { status: 'finished', totalMs: 90000, bestLapMs: 30000, lapCount: 3, startedAt: 10, finishedAt: 90010, laps: [30000, 30000, 30000] }),
    want: (r, rows) => assert.equal(rows[1].runId, r.runA),
  },
  {
    name: 'a run taken back to not started leaves its pilot out',
    change: (r) => runs.reopenAsDns(r.runB),
    want: (r, rows) => assert.deepEqual(rows.map((x) => x.runId), [r.runA]),
  },
  { name: 'clearing all data empties it', change: () => clearAllData(), want: (r, rows) => assert.deepEqual(rows, []) },
];

test('a kept ranking is read again after every change of the results', async (t) => {
  for (const c of CHANGES) {
    await t.test(c.name, async () => {
      const r = await race();
      const first = await listCategoryRanking(r.categoryGuid);
      assert.deepEqual(first, await reference(r.categoryGuid));
      // Kept: asked again, nothing reaches the host.
      assert.equal(await bridgeReads(() => listCategoryRanking(r.categoryGuid)), 0);
      await c.change(r);
      const after = await listCategoryRanking(r.categoryGuid);
      assert.deepEqual(after, await reference(r.categoryGuid));
      c.want?.(r, after);
    });
  }
});

test('a changed rule is read again: the ranking follows the new way of winning', async () => {
  const r = await race();
  assert.equal((await categoryRule(r.categoryGuid)).condition, 'total');
  await listCategoryRanking(r.categoryGuid);
  await saveCategoryRuleRow(r.categoryGuid, { winCondition: 'consecutive', consecutiveLaps: 2, pointsTable: '10,8,6,5', pointsRounds: null });
  assert.equal((await categoryRule(r.categoryGuid)).condition, 'consecutive');
  const rows = await listCategoryRanking(r.categoryGuid);
  assert.ok(rows.every((row) => 'scoreMs' in row), 'ranked by the consecutive laps');
});

test('an import and a restored backup replace what was kept', async () => {
  const r = await race();
  const doc = await buildBackup();
  const saved = await takeBackup('start');
  const kept = await listCategoryRanking(r.categoryGuid);
  await runs.voidRun(r.runA);
  assert.deepEqual((await listCategoryRanking(r.categoryGuid)).map((x) => x.runId), [r.runB]);
  // The import brings back the voided run's pilot.
  await importPlan(await planImport(doc, await tableColumns(), { rules: await columnRules() }));
  assert.deepEqual(await listCategoryRanking(r.categoryGuid), await reference(r.categoryGuid));
  assert.deepEqual((await listCategoryRanking(r.categoryGuid)).map((x) => x.runId), kept.map((x) => x.runId));
  // Voided again and kept, then the backup taken before puts it back.
  await runs.voidRun(r.runA);
  assert.deepEqual((await listCategoryRanking(r.categoryGuid)).map((x) => x.runId), [r.runB]);
  await restoreBackup(saved.name);
  assert.deepEqual((await listCategoryRanking(r.categoryGuid)).map((x) => x.runId), kept.map((x) => x.runId));
  assert.deepEqual(await listCategoryRanking(r.categoryGuid), await reference(r.categoryGuid));
  // The host's own restore, read right after it answers (before the desk
  // applies its schema again, as restoreBackup does).
  await runs.voidRun(r.runA);
  assert.deepEqual((await listCategoryRanking(r.categoryGuid)).map((x) => x.runId), [r.runB]);
  await invoke('backup_restore', { handle: databaseHandle(), name: saved.name });
  assert.deepEqual((await listCategoryRanking(r.categoryGuid)).map((x) => x.runId), kept.map((x) => x.runId));
});

test('a read answered after a write sent behind it is not kept', async () => {
  const r = await race();
  await listCategoryRanking(r.categoryGuid);
  await runs.voidRun(r.runB);
  // The read goes first, the void right behind it: the read's answer shows
  // both runs' pilots, and must not stand for the ranking after the void.
  const early = listCategoryRanking(r.categoryGuid);
  const voided = runs.voidRun(r.runA);
  await Promise.all([early, voided]);
  assert.deepEqual(await listCategoryRanking(r.categoryGuid), []);
  assert.deepEqual(await reference(r.categoryGuid), []);
});

test('the rows given again are new objects: changing one changes no later answer', async () => {
  const r = await race();
  const first = await listCategoryRanking(r.categoryGuid);
  first[0].pilotName = 'changed';
  first.pop();
  assert.deepEqual(await listCategoryRanking(r.categoryGuid), await reference(r.categoryGuid));
});
