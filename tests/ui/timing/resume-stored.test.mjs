// The resume offer against what the race flow stored: a heat whose lanes all
// ended and are stored has nothing to resume; a lane still timing, or one
// whose run is not stored, keeps the offer.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readRace } from '../../../ui/timing/journal-replay.js';
import { storedOfRace, nothingToResume } from '../../../ui/timing/resume-stored.js';

const here = { wall: 1_800_000_000_000, mono: 500 };
/** A journal: shared start, lanes 1 and 2 finish 3 laps, lane 3 stopped, and `more` lines after. */
function journal(more = []) {
  const lines = [{ op: 'race', wall: 1_799_999_000_000, mono: 100, lapCount: 3, mode: 'same-gate' }, { op: 'start', at: 1000 }];
  for (const lane of [0, 1]) for (const at of [5000, 9000, 13000]) lines.push({ op: 'gate', lane, at: at + lane * 100, gate: 'both' });
  lines.push({ op: 'abort', lane: 2, at: 14000 }, { op: 'abort', lane: 3, at: 14000 });
  return [...lines, ...more];
}
const result = (totalMs, status = 'finished') => ({ status, laps: [4000, 4000, totalMs - 8000], totalMs, bestLapMs: 4000 });

test('whether a journal race is left to resume, by what is stored of its lanes', async () => {
  const stored = [result(12000), result(12100), 'unrecorded', 'unrecorded'];
  const cases = [
    ['every lane ended and is stored', journal(), stored, false],
    ['a lane\'s settlement is missing', journal(), [result(12000), null, 'unrecorded', 'unrecorded'], true],
    ['the race flow knows nothing (practice, no database)', journal(), [null, null, null, null], true],
    ['nothing stored at all, only lanes without pilots', journal(), ['unrecorded', 'unrecorded', 'unrecorded', 'unrecorded'], true],
    ['a lane still timing', journal([{ op: 'undo' }]), stored, true],
  ];
  for (const [what, lines, answers, offered] of cases) {
    const race = readRace(lines, here);
    assert.ok(race, what);
    let asked = null;
    const got = await storedOfRace(race, here.wall - here.mono, async (lanes) => { asked = lanes.map((l) => l.lane); return lanes.map((l) => answers[l.lane]); }, 1000);
    assert.equal(!nothingToResume(race, got), offered, what);
    // Only the lanes that ended are asked for (their lines show the stored result).
    assert.deepEqual(asked, what === 'a lane still timing' ? [0, 1, 2] : [0, 1, 2, 3], what);
  }
});

test('a race flow that does not answer in time, or fails, leaves the offer', async () => {
  const race = readRace(journal(), here);
  const slow = await storedOfRace(race, 0, () => new Promise(() => {}), 20);
  assert.deepEqual(slow, [null, null, null, null]);
  const failed = await storedOfRace(race, 0, async () => { throw new Error('database gone'); }, 1000);
  assert.equal(nothingToResume(race, failed), false);
});
