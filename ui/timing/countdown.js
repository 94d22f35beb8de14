// @ts-check
// The start countdown with its overlay and beeps.
import { byId, replayClass } from '../core/dom.js';
import { desk } from './state.js';
import { showNotice } from './lanes-view.js';
import { tickBeep, goBeep } from './beeps.js';

let timer = 0;
let remaining = 0;

function overlay(show) {
  const o = byId('countdownOverlay');
  if (o) o.hidden = !show;
}

function tick() {
  const n = byId('countdownNumber');
  if (n) {
    n.textContent = String(remaining);
    replayClass(n, 'pop', 400);
  }
  tickBeep();
}

/**
 * Runs the countdown of `seconds`; at its end `finish` runs (start all or the
 * start signal, as the start request decided).
 * @param {number} seconds @param {() => void} finish
 */
export function runCountdown(seconds, finish) {
  cancelCountdown();
  desk.countdownRunning = true;
  remaining = seconds;
  overlay(true);
  tick();
  timer = setInterval(() => {
    remaining -= 1;
    if (remaining > 0) {
      tick();
      return;
    }
    clearInterval(timer);
    timer = 0;
    overlay(false);
    desk.countdownRunning = false;
    goBeep();
    finish();
  }, 1000);
}

/** Stops a running countdown; answers whether one was running. Nothing else changes. */
export function cancelCountdown() {
  const was = desk.countdownRunning;
  if (timer) clearInterval(timer);
  timer = 0;
  desk.countdownRunning = false;
  overlay(false);
  return was;
}

/** Escape while counting down. */
export function cancelByOperator() {
  if (cancelCountdown()) showNotice('已取消发车倒计时');
}
