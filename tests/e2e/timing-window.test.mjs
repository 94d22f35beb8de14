// The self-drawn title bar with real mouse input (xdotool) under a window
// manager (openbox): dragging moves the window, a double click toggles
// maximise and the maximise button follows.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import { startTimingDesk, sleep, removeHome, pageGone } from './lib/timing-helpers.mjs';

const have = (tool) => {
  try {
    execFileSync('which', [tool], { stdio: 'ignore' });
    return true;
  } catch {
    return false;
  }
};
const usable = Boolean(process.env.DISPLAY) && have('xdotool') && have('openbox');

let wm;
let desk;
let wid;
before(async () => {
  if (!usable) return;
  wm = spawn('openbox', [], { stdio: 'ignore' });
  await sleep(800);
  desk = await startTimingDesk();
  wid = execFileSync('xdotool', ['search', '--onlyvisible', '--name', 'Vantlap']).toString().trim().split('\n').pop();
});
after(async () => {
  await desk?.stop();
  if (desk) await removeHome(desk.home);
  wm?.kill();
});

const position = () => {
  const m = /Position: (-?\d+),(-?\d+)/.exec(execFileSync('xdotool', ['getwindowgeometry', wid]).toString());
  return { x: Number(m[1]), y: Number(m[2]) };
};
/** A free spot of the title bar, right of the menus. */
const barSpot = () => {
  const p = position();
  return { x: p.x + 700, y: p.y + 18 };
};
const maximized = () => desk.evalAsync(() => window.__vantlapShell.call('platform', 'window_is_maximized', {}));
const maxButton = () => desk.eval(() => document.getElementById('winMax').title);

test('dragging the title bar moves the window', { skip: !usable && 'needs DISPLAY, xdotool and openbox' }, async () => {
  const from = position();
  const s = barSpot();
  const steps = ['mousemove', String(s.x), String(s.y), 'mousedown', '1'];
  for (let i = 1; i <= 12; i++) steps.push('sleep', '0.05', 'mousemove', String(s.x + 5 * i), String(s.y + 4 * i));
  steps.push('sleep', '0.3', 'mouseup', '1');
  execFileSync('xdotool', steps);
  await sleep(300);
  // The window manager may nudge the end position by a few pixels (edge
  // snapping, strut rules); what matters is that the window followed the drag.
  const to = position();
  assert.ok(Math.abs(to.x - from.x - 60) <= 12 && Math.abs(to.y - from.y - 40) <= 12, `moved from ${JSON.stringify(from)} to ${JSON.stringify(to)}`);
});

test('a double click toggles maximise; the button shows restore while maximised', { skip: !usable && 'needs DISPLAY, xdotool and openbox' }, async () => {
  assert.equal(await maximized(), false);
  assert.equal(await maxButton(), '最大化');
  let s = barSpot();
  execFileSync('xdotool', ['mousemove', String(s.x), String(s.y), 'click', '--repeat', '2', '--delay', '80', '1']);
  await desk.waitFor(() => document.getElementById('winMax').title === '还原', 3000);
  assert.equal(await maximized(), true);
  s = barSpot();
  execFileSync('xdotool', ['mousemove', String(s.x), String(s.y), 'click', '--repeat', '2', '--delay', '80', '1']);
  await desk.waitFor(() => document.getElementById('winMax').title === '最大化', 3000);
  assert.equal(await maximized(), false);
  // The button itself toggles too.
  await desk.click('#winMax');
  await desk.waitFor(() => document.getElementById('winMax').title === '还原', 3000);
  await desk.click('#winMax');
  await desk.waitFor(() => document.getElementById('winMax').title === '最大化', 3000);
});

test('a close from the window manager (Alt+F4) asks like the close button while a lane runs', { skip: !usable && 'needs DISPLAY, xdotool and openbox' }, async () => {
  const question = () => desk.eval(() => {
    const d = document.getElementById('confirmDialog');
    return d && d.open ? d.querySelector('.dd-confirm-message').textContent : null;
  });
  const altF4 = () => execFileSync('xdotool', ['windowactivate', '--sync', wid, 'key', '--clearmodifiers', 'alt+F4']);
  // The window manager takes the key only while the window is active: a
  // press it missed (a loaded X server) is pressed again; the desk asks once
  // however many close requests arrive (checked below).
  const askedAfterAltF4 = async () => {
    for (let attempt = 1; ; attempt++) {
      altF4();
      try {
        return await desk.waitFor(() => document.getElementById('confirmDialog')?.open === true, 2000);
      } catch (err) {
        if (attempt === 3) throw err;
      }
    }
  };
  await desk.keys('1');
  await desk.waitFor(() => document.querySelector('.lane[data-lane="0"]')?.classList.contains('is-running'), 3000);
  await askedAfterAltF4();
  assert.equal(await question(), '赛道 1 正在计时，关闭后本组未完成的计时将丢失。确定关闭吗？');
  altF4();
  await sleep(300);
  assert.equal(await desk.eval(() => document.querySelectorAll('#confirmDialog[open]').length), 1, 'a second Alt+F4 asks no second time');
  await desk.click('#confirmDialog [data-role="cancel"]');
  await sleep(300);
  assert.equal(await desk.eval(() => document.querySelector('.lane[data-lane="1"]') !== null), true, 'declined: the desk stays');

  await askedAfterAltF4();
  await desk.eval(() => { setTimeout(() => document.querySelector('#confirmDialog [data-role="confirm"]').click(), 50); return true; });
  await pageGone(desk);
});
