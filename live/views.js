// What each part of the live page shows, as texts: a lane `delta` ms after
// its push arrived, the last finished heat's board and the category ranking.
import { splitTime, timeOrDash, NO_TIME } from '../ui/shared/time-text.js';
import { statusWord } from '../ui/shared/lane-status.js';

const BOARD_STATUS = { finished: '完赛', aborted: 'DNF', unfinished: '未完成' };

export function isOverlay(search) {
  return /(?:^|[?&])overlay=1(?:&|$)/.test(String(search || ''));
}

export function socketUrl(loc) {
  return (loc.protocol === 'https:' ? 'wss://' : 'ws://') + loc.host + '/live/ws';
}

const text = (v) => (v === null || v === undefined ? '' : String(v));
const num = (v) => (typeof v === 'number' && isFinite(v) ? v : 0);

/**
 * One lane as shown `delta` ms after its push arrived: the race clock and
 * the lap clock run on while the lane runs.
 */
export function laneView(data, i, delta) {
  const l = data.lanes[i] || {};
  const laps = Array.isArray(l.laps) ? l.laps.filter((x) => typeof x === 'number') : [];
  const running = l.status === 'running';
  const extra = running ? Math.max(0, delta) : 0;
  const index = num(l.index) || i + 1;
  const names = Array.isArray(data.laneNames) ? data.laneNames : [];
  const pilots = Array.isArray(data.lanePilots) ? data.lanePilots : [];
  const bibs = Array.isArray(data.laneBibs) ? data.laneBibs : [];
  const channels = Array.isArray(data.laneChannels) ? data.laneChannels : [];
  const laneName = text(names[index - 1]).trim() || '赛道 ' + index;
  const pilot = text(pilots[i]).trim();
  const bib = text(bibs[i]).trim();
  const target = num(l.targetLapCount);
  const started = l.status && l.status !== 'idle';
  return {
    index,
    laneName,
    pilot: pilot || laneName,
    bound: Boolean(pilot),
    bib: pilot && bib ? '#' + bib : '',
    channel: pilot && text(channels[i]).trim() ? '频道 ' + text(channels[i]).trim() : '',
    status: text(l.status) || 'idle',
    statusText: statusWord(l.status),
    clock: splitTime(started ? num(l.totalMs) + extra : 0),
    lap: running ? timeOrDash(num(l.currentLapMs) + extra) : NO_TIME,
    lastLap: laps.length ? timeOrDash(laps[laps.length - 1]) : NO_TIME,
    best: timeOrDash(l.bestLapMs),
    laps: laps.length + (target ? ' / ' + target : '') + ' 圈',
    position: typeof l.position === 'number' && l.position > 0 ? l.position : null,
  };
}

/** The last finished heat's board rows as texts, or null. */
export function boardView(board) {
  if (!board || !Array.isArray(board.rows) || board.rows.length === 0) return null;
  return {
    title: text(board.title).trim(),
    rows: board.rows.map((r, k) => {
      const target = num(r.targetLapCount);
      return {
        place: num(r.place) || k + 1,
        lane: num(r.lane),
        pilot: text(r.pilot).trim() || text(r.laneName).trim() || '赛道 ' + num(r.lane),
        bib: text(r.bib).trim() ? '#' + text(r.bib).trim() : '',
        total: r.status === 'finished' ? timeOrDash(r.totalMs) : NO_TIME,
        best: timeOrDash(r.bestLapMs),
        laps: num(r.lapCount) + (target ? ' / ' + target : '') + ' 圈',
        status: BOARD_STATUS[r.status] || text(r.status),
        out: r.status !== 'finished',
      };
    }),
  };
}

/**
 * The category ranking as texts, or null (practice, no category). A
 * category won otherwise than by the fastest total names its condition and
 * shows each row's score in the time column.
 */
export function rankingView(ranking, limit) {
  if (!ranking || !Array.isArray(ranking.rows)) return null;
  const rows = ranking.rows.slice(0, limit);
  const condition = text(ranking.condition).trim();
  return {
    title: [text(ranking.title).trim(), condition ? '按' + condition : ''].filter(Boolean).join(' · '),
    total: ranking.rows.length,
    rows: rows.map((r, k) => ({
      rank: num(r.rank) || k + 1,
      pilot: text(r.pilot).trim(),
      team: text(r.team).trim(),
      total: text(r.score).trim() || timeOrDash(r.totalMs),
      best: timeOrDash(r.bestLapMs),
    })),
  };
}

/**
 * The heat flown next as texts, or null: its round and heat with the drawn
 * lanes, or what follows a drawn round's last heat.
 */
export function onDeckView(deck) {
  if (!deck || typeof deck !== 'object') return null;
  const heat = deck.heat && typeof deck.heat === 'object' ? deck.heat : null;
  if (heat) {
    const lanes = Array.isArray(deck.lanes) ? deck.lanes : [];
    return {
      title: '第 ' + num(heat.roundNo) + ' 轮 ' + num(heat.heatNo) + ' 组',
      lanes: lanes.map((l) => ({ lane: num(l.laneNo), pilot: text(l.pilotName).trim(), bib: text(l.bibNo).trim() ? '#' + text(l.bibNo).trim() : '' })),
      note: lanes.length ? '' : '分组待定',
    };
  }
  if (typeof deck.roundEnd === 'number') return { title: '第 ' + deck.roundEnd + ' 轮结束', lanes: [], note: '等待第 ' + (deck.roundEnd + 1) + ' 轮分组' };
  return null;
}

const SLOT_STATE = { waiting: '待定', ready: '待出赛', done: '已完赛', bye: '轮空' };

/** The current category's mains or bracket as texts, or null (none, practice). */
export function bracketView(bracket) {
  if (!bracket || !Array.isArray(bracket.columns)) return null;
  return {
    kind: text(bracket.kind).trim(),
    complete: Boolean(bracket.complete),
    columns: bracket.columns.filter(Array.isArray).map((col) => col.map((s) => ({
      label: text(s.label).trim(),
      heat: text(s.heat).trim(),
      current: Boolean(s.current),
      state: SLOT_STATE[s.state] ? text(s.state) : 'waiting',
      stateText: s.current ? '进行中' : SLOT_STATE[s.state] || '',
      pilots: (Array.isArray(s.pilots) ? s.pilots : []).map((p) => ({
        name: text(p.name).trim(),
        place: typeof p.place === 'number' ? p.place : null,
        on: Boolean(p.on),
        out: Boolean(p.absent) || (typeof p.place === 'number' && !p.on && !s.last),
        result: typeof p.place !== 'number' ? '' : p.bye ? '轮空' : p.absent ? '缺赛'
          : p.status === 'finished' ? timeOrDash(p.totalMs) : num(p.lapCount) + ' 圈',
      })),
    }))),
    standings: (Array.isArray(bracket.standings) ? bracket.standings : []).map((r) => ({ rank: num(r.rank), name: text(r.name).trim() })),
  };
}
