// The terminal's buttons: the gate (start or lap as master, a local lap as
// authorized), abort, and the reset that wants a second tap within 3 s.
// A press or abort carries the tap's instant on the host clock when the page
// has one (`at`); the host times it from there.
import { RESET_ARM_MS, TEXT, tapInstant } from './rules.js';

/** `page`: env, s (state), view, link, watch (the stopwatch), banner(text, tone), clock (the clock sync). */
export function createButtons(page) {
  const { env, s, view, link, watch, banner, clock } = page;

  /**
   * `touchedAt`: when the finger came down (page clock), if known.
   * True when the tap was taken (the page vibrates then).
   */
  function tapGate(touchedAt) {
    if (!s.master && !s.authorized) {
      banner(TEXT.readonly, 'amber');
      return false;
    }
    const tapAt = tapInstant(touchedAt, env.now());
    if (s.master) {
      const st = s.official ? s.official.status : 'idle';
      if (st === 'idle' || st === 'waiting') return sendPress('press', tapAt);
      if (st === 'running') {
        const sent = sendPress('press', tapAt);
        if (sent) watch.markLap(tapAt);
        return sent;
      }
      banner('本机已结束：请在主机重置该赛道后再发车', 'amber');
      return false;
    }
    if (!s.local.running) {
      banner('等待主机或主控终端发车后再记圈', 'amber');
      return false;
    }
    watch.markLap(tapAt);
    return true;
  }

  /** `tapAt`: the tap's instant on the page clock. */
  function sendPress(kind, tapAt) {
    if (!link.isOpen()) {
      banner('连接已断开，正在重连…', 'amber');
      return false;
    }
    if (!s.master) {
      banner('只有主控终端可以发车或记圈', 'amber');
      return false;
    }
    const at = kind === 'reset' ? undefined : clock.stamp(tapAt);
    return link.send(at === undefined ? { type: kind, clientMs: env.now() } : { type: kind, clientMs: env.now(), at });
  }

  function tapAbort(touchedAt) {
    if (s.master) return sendPress('abort', tapInstant(touchedAt, env.now()));
    watch.reset(false);
    return true;
  }

  function disarmReset() {
    if (s.resetTimer !== null) env.clearTimeout(s.resetTimer);
    s.resetTimer = null;
    s.resetArmed = false;
    view.reset.text = '重置赛道';
  }

  function tapReset() {
    if (!s.master) return false;
    if (!s.resetArmed) {
      s.resetArmed = true;
      view.reset.text = '确认重置';
      banner('再点一次「确认重置」会清空该赛道本场成绩（不可撤销）', 'amber');
      s.resetTimer = env.setTimeout(disarmReset, RESET_ARM_MS);
      return true;
    }
    disarmReset();
    const sent = sendPress('reset', env.now());
    if (sent) banner('已请求主机重置该赛道', 'ok');
    return sent;
  }

  return { tapGate, tapAbort, tapReset, disarmReset };
}
