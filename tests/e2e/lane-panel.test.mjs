// The desk's lane panels at 1280×720, the size of a small laptop by the
// field: four lanes with long laps and two-digit differences to the best lap
// show every lap time whole beside its difference.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { Desk, dataFolder, newHome } from './lib/desk.mjs';

let desk;

before(async () => {
  const home = newHome();
  mkdirSync(dataFolder(home), { recursive: true });
  writeFileSync(join(dataFolder(home), 'vantlap.window.json'), JSON.stringify({ width: 1280, height: 720, maximized: false }));
  desk = await Desk.start({ home });
  desk.ownHome = true;
  await desk.waitFor(() => document.body.dataset.ready === '1', 15000);
});
after(async () => {
  await desk?.close();
});

test('lap times beside two-digit differences are shown whole at 1280×720', async () => {
  // Passes put into the engine at past instants of the desk's clock: laps of
  // 70.330 s, then 37.165 s (the best: +33.165 on the first), on every lane;
  // the lanes keep running into their third lap.
  await desk.evalAsync(() => __vl.load('./timing/state.js').then(({ desk: d }) => {
    const t0 = d.now() - 120000;
    for (let i = 0; i < 4; i++) {
      d.engine.pressGate(i, t0 + i * 10, 'both');
      d.engine.pressGate(i, t0 + i * 10 + 70330, 'both');
      d.engine.pressGate(i, t0 + i * 10 + 70330 + 37165, 'both');
    }
    return true;
  }));
  await desk.waitFor(() => document.querySelectorAll('.lane .lap.filled').length === 8, 5000);
  await desk.evalAsync(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(() => r(true)))));
  const rows = await desk.eval(() => [...document.querySelectorAll('.lane .lap.filled')].map((li) => {
    const time = li.querySelector('.lap-time');
    const delta = li.querySelector('.lap-delta');
    return { time: time.textContent, delta: delta.textContent, clipped: time.scrollWidth > time.clientWidth + 0.5,
      overlap: time.getBoundingClientRect().right > delta.getBoundingClientRect().left + 0.5 };
  }));
  assert.equal(await desk.eval(() => innerWidth), 1280);
  await desk.screenshot('lane-panels-1280x720');
  assert.deepEqual(rows.filter((r) => r.time === '1:10.330').map((r) => r.delta), ['+33.165', '+33.165', '+33.165', '+33.165']);
  assert.deepEqual(rows.filter((r) => r.clipped || r.overlap), [], JSON.stringify(rows));
});
