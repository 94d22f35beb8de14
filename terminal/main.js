// The terminal page's entry: the page's environment for the logic, the
// buttons, and the paint loop (once per animation frame).
import { createTerminal } from './terminal.js';
import { NAME_MAX } from './rules.js';
import { createPainter } from './paint.js';

const $ = (id) => document.getElementById(id);

const storage = {
  get: (k) => { try { return window.localStorage.getItem(k); } catch (e) { return null; } },
  set: (k, v) => { try { window.localStorage.setItem(k, v); } catch (e) { /* private mode */ } },
};
const term = createTerminal({
  now: () => performance.now(),
  setTimeout: (fn, ms) => window.setTimeout(fn, ms),
  clearTimeout: (id) => window.clearTimeout(id),
  openSocket: (url) => new WebSocket(url),
  location: window.location,
  storage,
  // Read at every connection; `nameInput` is set below, before the first one.
  nameField: {
    read: () => nameInput.value,
    write: (text) => { nameInput.value = text; },
  },
});
const view = term.view;
const paint = createPainter(term);

function loop(now) {
  paint(now);
  window.requestAnimationFrame(loop);
}

function buzz(taken) {
  if (taken && navigator.vibrate) {
    try { navigator.vibrate(30); } catch (e) { /* not allowed here */ }
  }
}

// A tap acts when it ends: a touch the browser takes for a scroll ends in
// pointercancel, and a scroll must never start a lane or add a lap. A
// pointer that travelled further than a tap's wobble (where nothing could
// scroll) is no tap either. Keyboard activation (click without a pointer)
// still works; the click that follows a pointer's release is not a second tap.
// The tap is timed when the finger came down (the event's time stamp), not
// when it lifted.
const TAP_SLOP_PX = 24;
function onTap(id, fn) {
  const node = $(id);
  let down = null;
  let releasedAt = -Infinity;
  const act = (touchedAt) => {
    buzz(fn(touchedAt));
    paint(performance.now());
  };
  node.addEventListener('pointerdown', (ev) => {
    down = ev.button === 0 && !node.disabled ? { id: ev.pointerId, x: ev.clientX, y: ev.clientY, at: ev.timeStamp } : null;
  });
  node.addEventListener('pointercancel', (ev) => {
    if (down && ev.pointerId === down.id) down = null;
  });
  node.addEventListener('pointerup', (ev) => {
    const d = down;
    down = null;
    if (!d || ev.pointerId !== d.id) return;
    releasedAt = ev.timeStamp;
    if (Math.hypot(ev.clientX - d.x, ev.clientY - d.y) > TAP_SLOP_PX || node.disabled) return;
    act(d.at);
  });
  node.addEventListener('click', (ev) => {
    if (ev.timeStamp - releasedAt < 1500) return;
    act(undefined);
  });
}

onTap('gateBtn', term.tapGate);
onTap('abortBtn', term.tapAbort);
onTap('resetBtn', term.tapReset);
const nameInput = $('nameInput');
nameInput.maxLength = NAME_MAX;
$('applyName').addEventListener('click', () => {
  term.rename(nameInput.value);
  paint(performance.now());
});
nameInput.addEventListener('keydown', (ev) => {
  if (ev.key === 'Enter') $('applyName').click();
});

term.start();
nameInput.value = view.name;
window.requestAnimationFrame(loop);
