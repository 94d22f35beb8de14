// @ts-check
// The start request and its optional countdown with overlay and beeps.
import { byId, replayClass } from './dom.js';
import { screen, hasJudgeOwners } from './state.js';
import { showNotice, startAll, giveStartSignal, drawRaceState, setCountdownCanceller } from './screen.js';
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
  screen.countdownRunning = true;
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
    screen.countdownRunning = false;
    goBeep();
    finish();
  }, 1000);
}

/** Stops a running countdown; answers whether one was running. Nothing else changes. */
export function cancelCountdown() {
  const was = screen.countdownRunning;
  if (timer) clearInterval(timer);
  timer = 0;
  screen.countdownRunning = false;
  overlay(false);
  return was;
}
setCountdownCanceller(cancelCountdown);

/** Escape while counting down. */
export function cancelByOperator() {
  if (cancelCountdown()) showNotice('已取消发车倒计时');
}

/**
 * Enter, the start button, menu "同时开始". `stamp` is the input event's
 * time, used when the lanes start at once.
 */
export function startRequest(stamp) {
  if (screen.countdownRunning) return;
  const judges = hasJudgeOwners();
  const cd = screen.countdown();
  if (judges && !cd.enabled) {
    showNotice('有赛道已由判定器接管且未启用发车倒计时；请先到「设置 → 系统设置」启用倒计时，或让各赛道按自己的过门事件发车');
    return;
  }
  if (screen.startSignal) {
    showNotice('发车信号已发出，等待判定器或终端过门触发计时；如需重新发令请先「全部重置」');
    return;
  }
  if (cd.enabled) {
    runCountdown(cd.seconds, () => {
      // The start instant is the end of the countdown, not the request.
      if (hasJudgeOwners()) giveStartSignal();
      else startAll();
      drawRaceState();
    });
    return;
  }
  startAll(stamp);
}
