// The ranking walks the category's pilots one index seek at a time; here
// against the ranking read straight off v_category_results on categories of
// many pilots whose runs interleave, with totals drawn from a few values so
// that ties within a pilot and between pilots are everywhere, unofficial,
// voided and unfinished runs among them.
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

const STATUS_LAPS = { finished: 3, dnf: 1, dns: 0 };

/** @param {number} seed */
function random(seed) {
  let s = seed;
  return () => (s = (s * 1103515245 + 12345) % 2147483648) / 2147483648;
}

/** A category of `pilots` pilots with `runs` runs over four heats (some pilots left without a run). */
async function buildCategory(seed, pilots, runs) {
  const rand = random(seed);
  const pick = (list) => list[Math.floor(rand() * list.length)];
  const { eventGuid, categoryGuid } = await makeEvent({ max: 1 });
  const heats = [];
  for (let h = 1; h <= 4; h++) heats.push(await records.saveHeat({ eventId: eventGuid, categoryId: categoryGuid, roundNo: 1 + (h % 2), heatNo: h }));
  const team = await records.saveTeam({ name: `队${newGuid().slice(0, 6)}` });
  const ids = [];
  for (let p = 0; p < pilots; p++) ids.push(await records.savePilot({ name: `选手${p}·${newGuid().slice(0, 4)}`, teamId: p % 3 === 0 ? team : null }));
  const attempts = new Map();
  for (let i = 0; i < runs; i++) {
    const heat = pick(heats);
    const pilot = pick(ids.slice(0, pilots - 2));
    const attempt = (attempts.get(heat + pilot) ?? 0) + 1;
    attempts.set(heat + pilot, attempt);
    const status = pick(['finished', 'finished', 'finished', 'dnf', 'dns']);
    const total = status === 'dns' ? null : pick([30000, 30000, 31000, 32500, 40000]);
    // Guids from a small alphabet of first characters: ties keep a stable order.
    const guid = pick(['0', '7', 'f']) + newGuid().slice(1);
    await execute(`INSERT INTO race_runs (guid, heat_id, event_id, category_id, pilot_id, team_id, round_no, attempt_no, lane_no,
        total_ms, best_lap_ms, lap_count, target_lap_count, status, is_official, created_at, updated_at, deleted_at)
      VALUES (?, ?, ?, ?, ?, ?, 1, ?, ?, ?, ?, ?, 3, ?, ?, 1, 1, ?)`,
    [guid, heat, eventGuid, categoryGuid, pilot, rand() < 0.2 ? team : null, attempt, 1 + (i % 4),
      total, total === null ? null : Math.floor(total / 3), STATUS_LAPS[status], status, rand() < 0.1 ? 0 : 1, rand() < 0.1 ? 5 : null]);
  }
  return categoryGuid;
}

test('the pilot-by-pilot ranking answers the view-based ranking on interleaved runs full of ties', async (t) => {
  for (const [seed, pilots, runs] of [[1, 3, 12], [7, 25, 160], [42, 60, 400]]) {
    await t.test(`${pilots} pilots, ${runs} runs`, async () => {
      const categoryGuid = await buildCategory(seed, pilots, runs);
      const reference = await select(VIEW_RANKING, [categoryGuid]);
      assert.ok(reference.length > 0);
      assert.deepEqual(await listCategoryRanking(categoryGuid), reference.map((row, i) => ({ ...row, rank: i + 1 })));
    });
  }
});
