// The desk's official timing of this page's lane: taken from each state push,
// followed by the local stopwatch, and painted as clocks advanced by the
// page's own time since the push.
import { splitTime, timeText, timeOrDash } from '../ui/shared/time-text.js';
import { statusWord } from '../ui/shared/lane-status.js';
import { TEXT, heatOf, lapList, modeTag } from './rules.js';

/** `page`: env, s, view, watch (the stopwatch), updateControls(). */
export function createOfficial(page) {
  const { env, s, view, watch, updateControls } = page;

  // Rebuilt only when the laps change, not at every 10 Hz push.
  function renderLaps(laps) {
    const signature = laps.join(',');
    if (signature === s.lapsSignature) return;
    s.lapsSignature = signature;
    view.officialLaps = lapList(laps, TEXT.waitOfficialLaps);
    view.officialLapsVersion++;
  }

  function applyState(data) {
    if (!data || !Array.isArray(data.lanes)) return;
    const lane = data.lanes.find((l) => l && l.index === s.lane);
    if (!lane) return;
    const previous = s.lastOfficialStatus;
    s.lastOfficialStatus = lane.status;
    s.official = lane;
    s.snapshotTime = env.now();
    view.heat = heatOf(data, s.lane);
    if (lane.targetLapCount) s.targetLaps = lane.targetLapCount;
    view.officialTarget = '目标 ' + s.targetLaps + ' 圈';
    view.officialMode = modeTag(lane.mode);
    renderLaps(Array.isArray(lane.laps) ? lane.laps : []);
    if (!s.authorized && !s.master) updateControls();
    else if (lane.status === 'idle' && previous !== 'idle') watch.reset(false);
    else if (lane.status === 'running' && previous !== 'running') watch.startAligned(typeof lane.totalMs === 'number' ? lane.totalMs : 0);
    else updateControls();
  }

  /** The clocks at page time `now`: the last snapshot advanced by the time since it came. */
  function clocks(now) {
    const o = s.official;
    const out = { status: '', main: splitTime(0), total: timeText(0), best: timeOrDash(null), local: view.localFigure };
    if (o) {
      const running = o.status === 'running';
      const delta = running ? now - s.snapshotTime : 0;
      const total = typeof o.totalMs === 'number' ? o.totalMs : 0;
      const big = running ? (o.currentLapMs || 0) + delta : o.status === 'finished' || o.status === 'aborted' ? total : 0;
      out.status = statusWord(o.status);
      out.main = splitTime(big);
      out.total = timeText(running ? total + delta : total);
      out.best = timeOrDash(o.bestLapMs);
    }
    if (s.local.running) out.local = { text: timeText(now - s.local.startAt), dim: false };
    return out;
  }

  return { applyState, clocks };
}
