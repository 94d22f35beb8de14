// The live results page's behaviour, without the DOM: the spectator
// connection and its reconnect, the desk's state pushes and standings, and
// what the page shows at a given moment (clocks advanced by the page's own
// elapsed time between the desk's 10 Hz pushes).
import { RECONNECT_FIRST_MS, nextReconnectDelay } from '../ui/shared/reconnect.js';
import { isOverlay, socketUrl, laneView, boardView, rankingView, onDeckView, bracketView } from './views.js';

// Without a push for this long the shown clocks are no longer the desk's.
export const STALE_MS = 3000;

/**
 * The wait before the next attempt: drawn from the upper half of `delay`, so
 * that a crowd of pages cut off at once (a desk restart, a full desk that
 * refused them) does not come back in one burst. A browser's WebSocket does
 * not show the refusal's status or Retry-After, so the page cannot follow it.
 */
export function retryWait(delay, random) {
  return delay * (0.5 + 0.5 * random());
}

const text = (v) => (v === null || v === undefined ? '' : String(v));

/**
 * The page's state. `env`: now(), setTimeout(fn, ms), clearTimeout(id),
 * random() in [0, 1), openSocket(url) → object with readyState, close() and
 * the onopen/onmessage/onclose/onerror slots; location {search, host, protocol}.
 */
export function createLive(env) {
  const s = {
    overlay: isOverlay(env.location.search),
    socket: null,
    generation: 0,
    reconnectDelay: RECONNECT_FIRST_MS,
    reconnectTimer: null,
    connected: false,
    data: null,
    snapshotTime: 0,
    standings: null,
    standingsVersion: 0,
    received: 0,
  };

  function connect() {
    if (s.reconnectTimer !== null) {
      env.clearTimeout(s.reconnectTimer);
      s.reconnectTimer = null;
    }
    const token = ++s.generation;
    const ws = env.openSocket(socketUrl(env.location));
    s.socket = ws;
    ws.onopen = () => {
      if (token !== s.generation) return;
      s.connected = true;
      s.reconnectDelay = RECONNECT_FIRST_MS;
    };
    ws.onmessage = (ev) => {
      if (token !== s.generation) return;
      handleMessage(ev && ev.data);
    };
    ws.onclose = () => {
      if (token !== s.generation) return;
      s.connected = false;
      s.socket = null;
      s.reconnectTimer = env.setTimeout(connect, retryWait(s.reconnectDelay, env.random || Math.random));
      s.reconnectDelay = nextReconnectDelay(s.reconnectDelay);
    };
    ws.onerror = () => { /* the close that follows reconnects */ };
  }

  function handleMessage(raw) {
    let msg;
    try {
      msg = JSON.parse(String(raw));
    } catch (e) {
      return;
    }
    if (!msg || typeof msg !== 'object') return;
    if (msg.type === 'state' && msg.data && Array.isArray(msg.data.lanes)) {
      s.data = msg.data;
      s.snapshotTime = env.now();
      s.received++;
    } else if (msg.type === 'standings' && msg.data && typeof msg.data === 'object') {
      s.standings = msg.data;
      s.standingsVersion++;
    }
  }

  /** Everything the page shows at page time `now`. */
  function view(now) {
    const d = s.data;
    const delta = now - s.snapshotTime;
    const live = s.connected && d !== null && delta < STALE_MS;
    // Without news the clocks stop at the stale mark instead of running
    // on for a lane the desk may have stopped long ago.
    const shownDelta = Math.min(delta, STALE_MS);
    const lanes = d ? d.lanes.map((_, i) => laneView(d, i, shownDelta)) : [];
    const timing = lanes.some((l) => l.status === 'running' || l.status === 'waiting');
    const title = d ? text(d.raceName).trim() || text(d.eventText).trim() : '';
    const st = s.standings || {};
    return {
      overlay: s.overlay,
      conn: !s.connected ? { tone: 'amber', text: d ? '与计时器断开，正在重连…' : '正在连接计时器…' }
        : live ? { tone: 'green', text: '实时' } : { tone: 'amber', text: '等待计时器数据…' },
      title: title || '实时成绩',
      subtitle: d && text(d.raceName).trim() ? text(d.eventText).trim() : '',
      mode: d ? (d.official ? '正式比赛' : '练习') : '',
      lanes,
      timing,
      board: boardView(st.board),
      ranking: rankingView(st.ranking, s.overlay ? 5 : 10),
      onDeck: onDeckView(st.onDeck),
      bracket: bracketView(st.bracket),
      standingsVersion: s.standingsVersion,
    };
  }

  return {
    state: s,
    start: connect,
    connect,
    handleMessage,
    view,
    socket: () => s.socket,
    received: () => s.received,
  };
}
