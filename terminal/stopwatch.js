// The local reference stopwatch of an authorized phone and the delivery of
// its finished run: started in step with the desk, laps marked on the page,
// the result sent once, or kept pending until it can be delivered.
import { timeText } from '../ui/shared/time-text.js';
import { TEXT, lapList } from './rules.js';

const stopped = () => ({ running: false, startAt: 0, laps: [], finished: false, totalMs: 0 });

// A result the desk refused although this phone may send results (it came
// too soon after others) goes out again after this wait, past the desk's
// rate window.
export const RESEND_MS = 2000;

/** `page`: env, s (state), view, link, hint(text, tone), updateControls(). */
export function createStopwatch(page) {
  const { env, s, view, link, hint, updateControls } = page;

  function renderLaps() {
    view.localLaps = lapList(s.local.laps, TEXT.noLapsYet);
    view.localLapsVersion++;
  }

  let resendTimer = null;
  function cancelResend() {
    if (resendTimer !== null) env.clearTimeout(resendTimer);
    resendTimer = null;
  }

  /** `keepPending`: a finished result not yet delivered survives the reset. */
  function reset(keepPending) {
    s.local = stopped();
    if (!keepPending) {
      s.pending = null;
      cancelResend();
    }
    s.lastSent = null;
    view.localStatus = '等待发车';
    view.localFigure = { text: '等待主机发车', dim: true };
    if (s.pending) hint(link.isOpen() ? TEXT.heldUnauthorized : TEXT.heldOffline, 'neutral');
    else hint('主机发车后本机自动同步起表；按键只记录本机圈速，不影响官方成绩。', 'neutral');
    renderLaps();
    updateControls();
  }

  function startAligned(elapsed) {
    s.local = { running: true, startAt: env.now() - Math.max(0, elapsed), laps: [], finished: false, totalMs: 0 };
    s.pending = null;
    cancelResend();
    s.lastSent = null;
    view.localStatus = '计时中（已同步发车）';
    view.localFigure = { text: '0:00.000', dim: false };
    hint('本机与主机同步起表，按键只记录本机圈速。', 'neutral');
    renderLaps();
    updateControls();
  }

  function markLap(t) {
    const l = s.local;
    if (!l.running) return;
    l.laps.push(t - l.startAt);
    l.startAt = t;
    l.totalMs = l.laps.reduce((sum, ms) => sum + ms, 0);
    renderLaps();
    if (l.laps.length >= s.targetLaps) {
      l.running = false;
      l.finished = true;
      view.localStatus = '本机已完成 · 等待下次发车';
      view.localFigure = { text: timeText(l.totalMs), dim: false };
      hint('本机已跑完目标圈数；主机下次发车会重新开始。', 'neutral');
      if (!s.master) sendResult();
    }
    updateControls();
  }

  function delivered(payload) {
    s.lastSent = payload;
    hint('参考成绩已回传主机（' + payload.laps.length + ' 圈）', 'ok');
  }

  function sendResult() {
    const payload = { type: 'result', totalMs: s.local.totalMs, laps: s.local.laps.slice() };
    if (!link.isOpen()) {
      s.pending = payload;
      hint(TEXT.heldOffline, 'neutral');
    } else if (!s.authorized) {
      s.pending = payload;
      hint(TEXT.heldUnauthorized, 'neutral');
    } else {
      link.send(payload);
      delivered(payload);
    }
  }

  /** On open and on becoming authorized: the pending result goes out. */
  function deliverPending() {
    if (!s.pending || !s.authorized || s.master || !link.isOpen()) return;
    const payload = s.pending;
    link.send(payload);
    s.pending = null;
    delivered(payload);
  }

  /**
   * The desk refused the last result: it is pending again, delivered on
   * authorization, or, when this phone already may send results (the desk
   * refused it as too frequent), sent again after RESEND_MS.
   */
  function refused() {
    if (!s.lastSent) return;
    s.pending = s.lastSent;
    s.lastSent = null;
    cancelResend();
    if (s.authorized && !s.master && link.isOpen()) {
      hint(TEXT.heldResend, 'neutral');
      resendTimer = env.setTimeout(() => {
        resendTimer = null;
        deliverPending();
      }, RESEND_MS);
    } else hint(TEXT.heldUnauthorized, 'neutral');
  }

  return { reset, startAligned, markLap, deliverPending, refused };
}
