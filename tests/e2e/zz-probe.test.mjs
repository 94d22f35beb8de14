import { test } from 'node:test';
import { Key } from './lib/webdriver.mjs';
import { startTimingDesk, removeHome, sleep } from './lib/timing-helpers.mjs';
import { DataDialog } from './dialog-helpers.mjs';
import { newHome } from './lib/desk.mjs';

test('probe', async () => {
  const home = newHome();
  const desk = await startTimingDesk({ home });
  try {
    await desk.waitFor(() => __vl.load('./data/db.js').then((m) => Boolean(m.databaseHandle())), 10000);
    await desk.evalAsync(async () => {
      const r = await __vl.load('./data/records.js');
      await r.saveEvent({ name: '赛事甲', startAt: Date.now(), endAt: Date.now() + 3600000, maxCategoriesPerPilot: 1 });
      await r.saveEvent({ name: '赛事乙', startAt: Date.now(), endAt: Date.now() + 3600000, maxCategoriesPerPilot: 1 });
    });
    await desk.eval(() => document.activeElement?.blur?.());
    await desk.keys(Key.Enter);
    await sleep(300);
    const dd = new DataDialog(desk);
    await dd.open('events');
    await desk.eval(() => { window.__log = []; const t0 = performance.now(); const tick = () => { window.__log.push([Math.round(performance.now() - t0), document.getElementById('dataHint')?.textContent, document.querySelector('.dialog-notice')?.textContent ?? null, document.getElementById('notice').textContent]); if (window.__log.length < 30) setTimeout(tick, 200); }; setTimeout(tick, 0); });
    await desk.eval(() => { [...document.querySelectorAll('#dataMain button')].find((b) => b.textContent === '设为当前').click(); });
    await sleep(6500);
    console.log(JSON.stringify(await desk.eval(() => window.__log)));
  } finally {
    await desk.close();
    await removeHome(home);
  }
});
