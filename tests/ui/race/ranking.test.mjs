// The category ranking query against the ranking read straight off
// v_category_results (every pilot's best finished official run, smallest
// total first, ties by run guid): the same rows, columns and order on a table
// of cases, in the real SQLite of the host.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execute, select, newGuid } from '../../../ui/data/db.js';
import * as records from '../../../ui/data/records.js';
import { listCategoryRanking } from '../../../ui/race/ranking.js';
import { openTestDatabase, makeEvent } from '../data/helpers.mjs';

let host;
before(async () => ({ host } = await openTestDatabase()));
after(async () => host && host.close());

const VIEW_RANKING = `SELECT run_id, pilot_id, pilot_name, team_name, total_ms, best_lap_ms, lap_count, target_lap_count,
    round_no, heat_no, lane_no, attempt_no
  FROM (SELECT v.*, ROW_NUMBER() OVER (PARTITION BY v.pilot_id ORDER BY v.total_ms, v.run_id) AS pick
    FROM v_category_results v
    WHERE v.category_id = ? AND v.status = 'finished' AND v.is_official = 1 AND v.total_ms IS NOT NULL)
  WHERE pick = 1 ORDER BY total_ms, run_id`;

/**
 * A run: pilot label, status, total; `g` fixes the guid's first characters
 * (tie order), `off` makes it unofficial, `del` voids it, `team` is the
 * run's snapshot team label, `other` puts it in a second category, `heat` 2
 * in the category's second heat.
 * @typedef {{ p: string, st?: string, total?: number | null, g?: string, off?: boolean, del?: boolean, team?: string, other?: boolean, heat?: number }} Run
 */

/** @type {{ name: string, pilotTeams?: Record<string, string>, runs: Run[], want: [string, number][] }[]} */
const CASES = [
  {
    name: 'best finished run per pilot; a faster dnf and an unfinished run do not count',
    runs: [{ p: 'A', total: 65200 }, { p: 'A', total: 61900, heat: 2 }, { p: 'A', st: 'dnf', total: 30000 },
      { p: 'A', st: 'running', total: 1000 }, { p: 'B', total: 70000 }],
    want: [['A', 61900], ['B', 70000]],
  },
  {
    name: 'equal totals of two pilots take consecutive ranks by run guid',
    runs: [{ p: 'A', total: 61900, g: 'ff' }, { p: 'B', total: 61900, g: '00' }, { p: 'C', total: 61900, g: '80' }],
    want: [['B', 61900], ['C', 61900], ['A', 61900]],
  },
  {
    name: 'equal totals of one pilot keep the run with the smaller guid',
    runs: [{ p: 'A', total: 50000, g: 'c0', heat: 2 }, { p: 'A', total: 50000, g: '30' }, { p: 'A', total: 50001, g: '00' }],
    want: [['A', 50000]],
  },
  {
    name: 'unofficial and voided runs never rank, even when fastest',
    runs: [{ p: 'A', total: 1000, off: true }, { p: 'A', total: 2000, del: true }, { p: 'A', total: 60000 },
      { p: 'B', total: 500, off: true }, { p: 'C', total: 400, del: true }],
    want: [['A', 60000]],
  },
  {
    name: 'only dnf, dns, dsq or pending runs: no ranking row',
    runs: [{ p: 'A', st: 'dnf', total: 9000 }, { p: 'A', st: 'dns', total: null }, { p: 'B', st: 'dsq', total: 8000 },
      { p: 'C', st: 'pending', total: null }],
    want: [],
  },
  {
    name: 'team: the run snapshot first, else the pilot team, else none',
    pilotTeams: { B: '蓝队', C: '绿队' },
    runs: [{ p: 'A', total: 3000, team: '红队' }, { p: 'B', total: 2000 }, { p: 'C', total: 1000, team: '红队' }, { p: 'D', total: 4000 }],
    want: [['C', 1000], ['B', 2000], ['A', 3000], ['D', 4000]],
  },
  {
    name: 'runs of another category stay out',
    runs: [{ p: 'A', total: 1000, other: true }, { p: 'A', total: 5000 }, { p: 'B', total: 100, other: true }],
    want: [['A', 5000]],
  },
];

const STATUS_LAPS = { finished: 3, dnf: 1, dns: 0, dsq: 2, running: 1, pending: 0 };

async function buildCase(c) {
  const { eventGuid, categoryGuid, heatGuid } = await makeEvent({ max: 2, heat: true });
  const heat2 = await records.saveHeat({ eventId: eventGuid, categoryId: categoryGuid, roundNo: 2, heatNo: 3 });
  const other = await records.saveCategory({ eventId: eventGuid, name: `其他${newGuid().slice(0, 8)}`, lapCount: 3 });
  const otherHeat = await records.saveHeat({ eventId: eventGuid, categoryId: other, roundNo: 1, heatNo: 1 });
  const teams = new Map();
  const team = async (label) => {
    if (!teams.has(label)) teams.set(label, await records.saveTeam({ name: `${label}${newGuid().slice(0, 6)}` }));
    return teams.get(label);
  };
  const pilots = new Map();
  for (const run of c.runs) {
    if (pilots.has(run.p)) continue;
    const teamLabel = c.pilotTeams?.[run.p];
    pilots.set(run.p, await records.savePilot({ name: `选手${run.p}${newGuid().slice(0, 4)}`, teamId: teamLabel ? await team(teamLabel) : null }));
  }
  let attempt = 0;
  for (const run of c.runs) {
    const status = run.st ?? 'finished';
    const guid = run.g ? run.g + newGuid().slice(run.g.length) : newGuid();
    const heat = run.other ? otherHeat : run.heat === 2 ? heat2 : heatGuid;
    const total = run.total === undefined ? 60000 : run.total;
    attempt += 1;
    await execute(`INSERT INTO race_runs (guid, heat_id, event_id, category_id, pilot_id, team_id, round_no, attempt_no, lane_no,
        total_ms, best_lap_ms, lap_count, target_lap_count, status, is_official, created_at, updated_at, deleted_at)
      VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, 3, ?, ?, 1, 1, ?)`,
    [guid, heat, eventGuid, run.other ? other : categoryGuid, pilots.get(run.p), run.team ? await team(run.team) : null,
      run.heat === 2 ? 2 : 1, attempt, 1 + (attempt % 4), total, total === null ? null : Math.floor(total / 3),
      STATUS_LAPS[status], status, run.off ? 0 : 1, run.del ? 2 : null]);
  }
  const labelOf = new Map([...pilots].map(([label, guid]) => [guid, label]));
  return { categoryGuid, labelOf };
}

test('the ranking query answers the rows of the view-based ranking, in its order', async (t) => {
  for (const c of CASES) {
    await t.test(c.name, async () => {
      const { categoryGuid, labelOf } = await buildCase(c);
      const ranking = await listCategoryRanking(categoryGuid);
      const reference = await select(VIEW_RANKING, [categoryGuid]);
      assert.deepEqual(ranking, reference.map((row, i) => ({ ...row, rank: i + 1 })));
      assert.deepEqual(ranking.map((row) => [labelOf.get(row.pilotId), row.totalMs]), c.want);
    });
  }
});

test('team names in the ranking come from the run snapshot, else the pilot', async () => {
  const c = CASES.find((x) => x.name.startsWith('team:'));
  const { categoryGuid, labelOf } = await buildCase(c);
  const names = (await listCategoryRanking(categoryGuid)).map((row) => [labelOf.get(row.pilotId), row.teamName?.slice(0, 2) ?? null]);
  assert.deepEqual(names, [['C', '红队'], ['B', '蓝队'], ['A', '红队'], ['D', null]]);
});

test('the ranking seeks through the partial index of the runs that can rank', async () => {
  const { RANKING_SQL } = await import('../../../ui/race/ranking.js');
  const plan = await select(`EXPLAIN QUERY PLAN ${RANKING_SQL}`, ['no-such-category']);
  assert.ok(plan.some((row) => /ix_runs_best/.test(String(row.detail))), plan.map((r) => r.detail).join('\n'));
});
