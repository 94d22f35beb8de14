// Drop-down lists open in the desk's own style inside the dialog (never the
// toolkit's light menu), pick with the mouse or the keyboard, fire "change"
// like a native list, and Escape closes the list without closing the dialog.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startTimingDesk, removeHome } from './lib/timing-helpers.mjs';
import { Key } from './lib/webdriver.mjs';
import { DataDialog, shot } from './dialog-helpers.mjs';

let desk;
/** @type {DataDialog} */
let dd;
before(async () => {
  desk = await startTimingDesk();
  dd = new DataDialog(desk);
  await desk.waitFor(() => __vl.load('./data/db.js').then((m) => Boolean(m.databaseHandle())), 10000);
});
after(async () => {
  if (!desk) return;
  await desk.stop();
  await removeHome(desk.home);
});

const list = () => desk.eval(() => {
  const l = document.querySelector('.select-popup');
  return l ? { items: [...l.children].map((c) => c.textContent), inDialog: Boolean(l.closest('dialog[open]')),
    active: l.querySelector('.active')?.textContent ?? null } : null;
});

test('a select opens the themed list in its dialog; mouse and keys pick; Escape closes only the list', async () => {
  await dd.open('events');
  await dd.primary();
  const status = '#df-status';
  const options = await desk.eval((s) => [...document.querySelector(s).options].map((o) => o.textContent), status);
  assert.ok(options.length >= 2, `status options: ${options}`);
  await desk.eval((s) => {
    window.__changes = 0;
    document.querySelector(s).addEventListener('change', () => { window.__changes += 1; });
    return true;
  }, status);

  await desk.click(status);
  await desk.waitFor(() => Boolean(document.querySelector('.select-popup')), 3000);
  const shown = await list();
  assert.deepEqual(shown.items, options);
  assert.equal(shown.inDialog, true, 'the list lives in the open dialog (top layer)');
  await shot(desk, 'select-popup-open');

  await desk.click('.select-popup .select-popup-item:nth-child(2)');
  assert.equal(await list(), null, 'picking closes the list');
  assert.equal(await desk.eval((s) => document.querySelector(s).selectedIndex, status), 1);
  assert.equal(await desk.eval(() => window.__changes), 1, 'one change event, as a native list fires');

  // Keyboard: space opens, arrows move, Enter picks.
  await desk.eval((s) => { document.querySelector(s).focus(); return true; }, status);
  await desk.keys(' ');
  await desk.waitFor(() => Boolean(document.querySelector('.select-popup')), 3000);
  assert.equal((await list()).active, options[1]);
  await desk.keys(Key.ArrowUp, Key.Enter);
  assert.equal(await desk.eval((s) => document.querySelector(s).selectedIndex, status), 0);
  assert.equal(await desk.eval(() => window.__changes), 2);

  await desk.keys(' ');
  await desk.waitFor(() => Boolean(document.querySelector('.select-popup')), 3000);
  await desk.keys(Key.Escape);
  assert.equal(await list(), null);
  assert.equal(await dd.isOpen(), true, 'Escape closed the list, not the dialog');
  assert.equal(await desk.eval((s) => document.querySelector(s).selectedIndex, status), 0, 'Escape picks nothing');
});
