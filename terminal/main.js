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

// Taps act on pointer down: a thumb on the gate should not wait for the
// release. Keyboard activation (click without a pointer) still works.
function onTap(id, fn) {
  const node = $(id);
  let pointerAt = -Infinity;
  node.addEventListener('pointerdown', (ev) => {
    if (ev.button !== 0 || node.disabled) return;
    pointerAt = ev.timeStamp;
    ev.preventDefault();
    buzz(fn());
    paint(performance.now());
  });
  node.addEventListener('click', (ev) => {
    if (ev.timeStamp - pointerAt < 1500) return;  // the click that follows the tap
    buzz(fn());
    paint(performance.now());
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
