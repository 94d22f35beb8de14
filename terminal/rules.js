// The terminal page's fixed texts and its pure rules: the lane from the
// path, the socket address, the mode tag, lap rows and the controls a role
// may use. No state, no DOM.
import { timeText } from '../ui/shared/time-text.js';

export const NAME_KEY = 'vantlap.terminal.name';
export const NAME_MAX = 16;
export const RESET_ARM_MS = 3000;

export const TEXT = Object.freeze({
  readonly: '未授权：只能查看主机计时与成绩，操作需主机授权。',
  master: '主控模式：按键直接驱动主机计时，发车与成绩都写入成绩库',
  authorized: '已授权：本机与主机同步计时，结束后把参考成绩回传',
  heldOffline: '本机成绩已暂存：与主机重新连上后会自动回传。',
  heldUnauthorized: '本机成绩已暂存：主机授权后会自动回传。',
  heldResend: '本机成绩已暂存：主机暂未记录，稍后自动重新回传。',
  noLapsYet: '还没有圈速',
  waitOfficialLaps: '等待主机记圈',
  officialReadonly: '主机计时（只读）',
  officialMaster: '主机计时 · 本机主控',
});

const textAt = (list, i) => {
  const v = Array.isArray(list) ? list[i] : undefined;
  return v === null || v === undefined ? '' : String(v).trim();
};

/**
 * Who flies `lane` (1-based) and in which heat, from a state push: the bound
 * pilot and bib, the context line (event · category · heat, or practice) and
 * the lane's channel when the desk sends one (`laneChannels`).
 */
export function heatOf(data, lane) {
  const pilot = textAt(data.lanePilots, lane - 1);
  const bib = textAt(data.laneBibs, lane - 1);
  return {
    pilot,
    bib: pilot && bib ? '#' + bib : '',
    line: typeof data.eventText === 'string' ? data.eventText.trim() : '',
    channel: textAt(data.laneChannels, lane - 1),
  };
}

// A touch held longer than this is no tap of a passing drone: it is timed
// when it ends.
export const TAP_HOLD_MAX_MS = 1000;

/**
 * The instant of a tap: when the finger came down (`touchedAt`, the event's
 * time on the page clock) if that is a plausible instant, else `now`.
 */
export function tapInstant(touchedAt, now) {
  return typeof touchedAt === 'number' && touchedAt <= now && now - touchedAt <= TAP_HOLD_MAX_MS ? touchedAt : now;
}

/** The lane from the digits after the first "/t/"; 1 without digits. */
export function laneFromPath(pathname) {
  const text = String(pathname || '');
  const at = text.indexOf('/t/');
  if (at < 0) return 1;
  const m = /^\d+/.exec(text.slice(at + 3));
  return m ? parseInt(m[0], 10) : 1;
}

export function socketUrl(loc, lane, name) {
  let url = (loc.protocol === 'https:' ? 'wss://' : 'ws://') + loc.host + '/ws?lane=' + lane;
  if (name) url += '&name=' + encodeURIComponent(name);
  return url;
}

export function modeTag(mode) {
  return mode === 'split-gate'
    ? { text: '单圈：起点≠终点', title: '单圈模式：起点与终点分开，同一编号键交替开始一圈 / 结束该圈' }
    : { text: '单圈：起点=终点', title: '单圈模式：起点即终点，每次过门记一圈' };
}

/** Rows of a lap list; every lap equal to the smallest one is marked best. */
export function lapRows(laps) {
  let best = Infinity;
  for (const ms of laps) if (ms < best) best = ms;
  return laps.map((ms, i) => ({ label: '第 ' + (i + 1) + ' 圈', time: timeText(ms), best: ms === best }));
}

/** A lap list: its rows, or one empty row with `emptyText`. */
export function lapList(laps, emptyText) {
  return laps.length ? lapRows(laps) : [{ label: emptyText, time: '', best: false }];
}

/**
 * Gate, abort and reset controls for a role, the official status (null
 * before the first state) and the local stopwatch. `operate` false: the
 * page may press nothing (the controls are hidden; labels stay as they were).
 */
export function controls(role, officialStatus, local) {
  if (role.master) {
    const st = officialStatus || 'idle';
    return {
      operate: true,
      gateLabel: st === 'idle' || st === 'waiting' ? '发 车' : st === 'running' ? '记一圈' : '等待重置',
      gateEnabled: st !== 'finished' && st !== 'aborted',
      abortText: '终止赛道',
      abortEnabled: st === 'running' || st === 'waiting',
      resetVisible: true,
    };
  }
  if (role.authorized) {
    return {
      operate: true,
      gateLabel: local.running ? '记一圈' : local.finished ? '本机已完成' : '等待发车',
      gateEnabled: local.running,
      abortText: '清空本机',
      abortEnabled: local.running || local.finished || local.laps.length > 0,
      resetVisible: false,
    };
  }
  return { operate: false };
}
