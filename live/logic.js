// The live results page's behaviour, without the DOM: the spectator
// connection and its reconnect, the desk's state pushes and standings, and
// what each part of the page shows at a given moment (clocks advanced by the
// page's own elapsed time between the desk's 10 Hz pushes).
//
// A plain script (no modules) so the build can inline it into the page; node
// tests load it through `module.exports`.
(function (root) {
  'use strict';

  var RECONNECT_FIRST_MS = 800;
  var RECONNECT_MAX_MS = 8000;
  var RECONNECT_FACTOR = 1.6;
  // Without a push for this long the shown clocks are no longer the desk's.
  var STALE_MS = 3000;

  var STATUS_LABEL = { idle: '待发车', running: '计时中', waiting: '等待过起点', finished: '已完赛', aborted: '已终止' };
  var BOARD_STATUS = { finished: '完赛', aborted: 'DNF', unfinished: '未完成' };

  function pad(n, width) {
    var s = String(n);
    while (s.length < width) s = '0' + s;
    return s;
  }

  /** The clock's two parts: up to the last point, and the point with the milliseconds. */
  function splitTime(ms) {
    var t = typeof ms === 'number' && isFinite(ms) && ms > 0 ? Math.floor(ms) : 0;
    var minutes = Math.floor(t / 60000);
    var seconds = Math.floor((t % 60000) / 1000);
    return { head: minutes + ':' + pad(seconds, 2), tail: '.' + pad(t % 1000, 3) };
  }

  /** "1:05.042"; "—" for a missing time. */
  function timeText(ms) {
    if (typeof ms !== 'number' || !isFinite(ms)) return '—';
    var p = splitTime(ms);
    return p.head + p.tail;
  }

  function isOverlay(search) {
    return /(?:^|[?&])overlay=1(?:&|$)/.test(String(search || ''));
  }

  function socketUrl(loc) {
    return (loc.protocol === 'https:' ? 'wss://' : 'ws://') + loc.host + '/live/ws';
  }

  function text(v) {
    return v === null || v === undefined ? '' : String(v);
  }

  function num(v) {
    return typeof v === 'number' && isFinite(v) ? v : 0;
  }

  /**
   * One lane as shown `delta` ms after its push arrived: the race clock and
   * the lap clock run on while the lane runs.
   */
  function laneView(data, i, delta) {
    var l = data.lanes[i] || {};
    var laps = Array.isArray(l.laps) ? l.laps.filter(function (x) { return typeof x === 'number'; }) : [];
    var running = l.status === 'running';
    var extra = running ? Math.max(0, delta) : 0;
    var index = num(l.index) || i + 1;
    var names = Array.isArray(data.laneNames) ? data.laneNames : [];
    var pilots = Array.isArray(data.lanePilots) ? data.lanePilots : [];
    var bibs = Array.isArray(data.laneBibs) ? data.laneBibs : [];
    var laneName = text(names[index - 1]).trim() || '赛道 ' + index;
    var pilot = text(pilots[i]).trim();
    var bib = text(bibs[i]).trim();
    var target = num(l.targetLapCount);
    var started = l.status && l.status !== 'idle';
    return {
      index: index,
      laneName: laneName,
      pilot: pilot || laneName,
      bound: Boolean(pilot),
      bib: pilot && bib ? '#' + bib : '',
      status: text(l.status) || 'idle',
      statusText: Object.prototype.hasOwnProperty.call(STATUS_LABEL, l.status) ? STATUS_LABEL[l.status] : text(l.status),
      clock: splitTime(started ? num(l.totalMs) + extra : 0),
      lap: running ? timeText(num(l.currentLapMs) + extra) : '—',
      lastLap: laps.length ? timeText(laps[laps.length - 1]) : '—',
      best: typeof l.bestLapMs === 'number' ? timeText(l.bestLapMs) : '—',
      laps: laps.length + (target ? ' / ' + target : '') + ' 圈',
      position: typeof l.position === 'number' && l.position > 0 ? l.position : null,
    };
  }

  /** The last finished heat's board rows as texts, or null. */
  function boardView(board) {
    if (!board || !Array.isArray(board.rows) || board.rows.length === 0) return null;
    return {
      title: text(board.title).trim(),
      rows: board.rows.map(function (r, k) {
        var target = num(r.targetLapCount);
        return {
          place: num(r.place) || k + 1,
          lane: num(r.lane),
          pilot: text(r.pilot).trim() || text(r.laneName).trim() || '赛道 ' + num(r.lane),
          bib: text(r.bib).trim() ? '#' + text(r.bib).trim() : '',
          total: r.status === 'finished' ? timeText(r.totalMs) : '—',
          best: timeText(r.bestLapMs),
          laps: num(r.lapCount) + (target ? ' / ' + target : '') + ' 圈',
          status: BOARD_STATUS[r.status] || text(r.status),
          out: r.status !== 'finished',
        };
      }),
    };
  }

  /** The category ranking as texts, or null (practice, no category). */
  function rankingView(ranking, limit) {
    if (!ranking || !Array.isArray(ranking.rows)) return null;
    var rows = ranking.rows.slice(0, limit);
    return {
      title: text(ranking.title).trim(),
      total: ranking.rows.length,
      rows: rows.map(function (r, k) {
        return {
          rank: num(r.rank) || k + 1,
          pilot: text(r.pilot).trim(),
          team: text(r.team).trim(),
          total: timeText(r.totalMs),
          best: timeText(r.bestLapMs),
        };
      }),
    };
  }

  /**
   * The page's state. `env`: now(), setTimeout(fn, ms), clearTimeout(id),
   * openSocket(url) → object with readyState, close() and the
   * onopen/onmessage/onclose/onerror slots; location {search, host, protocol}.
   */
  function createLive(env) {
    var s = {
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
      var token = ++s.generation;
      var ws = env.openSocket(socketUrl(env.location));
      s.socket = ws;
      ws.onopen = function () {
        if (token !== s.generation) return;
        s.connected = true;
        s.reconnectDelay = RECONNECT_FIRST_MS;
      };
      ws.onmessage = function (ev) {
        if (token !== s.generation) return;
        handleMessage(ev && ev.data);
      };
      ws.onclose = function () {
        if (token !== s.generation) return;
        s.connected = false;
        s.socket = null;
        s.reconnectTimer = env.setTimeout(connect, s.reconnectDelay);
        s.reconnectDelay = Math.min(s.reconnectDelay * RECONNECT_FACTOR, RECONNECT_MAX_MS);
      };
      ws.onerror = function () { /* the close that follows reconnects */ };
    }

    function handleMessage(raw) {
      var msg;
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
      var d = s.data;
      var delta = now - s.snapshotTime;
      var live = s.connected && d !== null && delta < STALE_MS;
      // Without news the clocks stop at the stale mark instead of running
      // on for a lane the desk may have stopped long ago.
      var shownDelta = Math.min(delta, STALE_MS);
      var lanes = d ? d.lanes.map(function (_, i) { return laneView(d, i, shownDelta); }) : [];
      var timing = lanes.some(function (l) { return l.status === 'running' || l.status === 'waiting'; });
      var title = d ? text(d.raceName).trim() || text(d.eventText).trim() : '';
      var st = s.standings || {};
      return {
        overlay: s.overlay,
        conn: !s.connected ? { tone: 'amber', text: d ? '与计时器断开，正在重连…' : '正在连接计时器…' }
          : live ? { tone: 'green', text: '实时' } : { tone: 'amber', text: '等待计时器数据…' },
        title: title || '实时成绩',
        subtitle: d && text(d.raceName).trim() ? text(d.eventText).trim() : '',
        mode: d ? (d.official ? '正式比赛' : '练习') : '',
        lanes: lanes,
        timing: timing,
        board: boardView(st.board),
        ranking: rankingView(st.ranking, s.overlay ? 5 : 10),
        standingsVersion: s.standingsVersion,
      };
    }

    return {
      state: s,
      start: connect,
      connect: connect,
      handleMessage: handleMessage,
      view: view,
      socket: function () { return s.socket; },
      received: function () { return s.received; },
    };
  }

  var api = {
    timeText: timeText,
    splitTime: splitTime,
    isOverlay: isOverlay,
    socketUrl: socketUrl,
    laneView: laneView,
    boardView: boardView,
    rankingView: rankingView,
    createLive: createLive,
    STALE_MS: STALE_MS,
  };
  if (typeof module !== 'undefined' && module.exports) module.exports = api;
  else root.LiveLogic = api;
})(this);
