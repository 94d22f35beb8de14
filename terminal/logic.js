// The lane terminal's behaviour, without the DOM: connection and reconnect,
// roles, the official lane from the desk's state pushes, the local reference
// stopwatch, pending results and the guarded reset. It writes what the page
// should show into `view`; page.js paints that once per animation frame.
//
// A plain script (no modules) so the build can inline it into the page; node
// tests load it through `module.exports`. Longer than most files here because
// it is the one place the page's rules live.
(function (root) {
  'use strict';

  var RECONNECT_FIRST_MS = 800;
  var RECONNECT_MAX_MS = 8000;
  var RECONNECT_FACTOR = 1.6;
  var RESET_ARM_MS = 3000;
  var NAME_KEY = 'vantlap.terminal.name';
  var NAME_MAX = 16;

  var TEXT = {
    readonly: '未授权：只能查看主机计时与成绩，操作需主机授权。',
    master: '主控模式：按键直接驱动主机计时，发车与成绩都写入成绩库',
    authorized: '已授权：本机与主机同步计时，结束后把参考成绩回传',
    heldOffline: '本机成绩已暂存：与主机重新连上后会自动回传。',
    heldUnauthorized: '本机成绩已暂存：主机授权后会自动回传。',
    noLapsYet: '还没有圈速',
    waitOfficialLaps: '等待主机记圈',
  };

  var STATUS_LABEL = { idle: '待发车', running: '计时中', waiting: '等待过起点', finished: '已完赛', aborted: '已终止（DNF）' };

  function pad(n, width) {
    var s = String(n);
    while (s.length < width) s = '0' + s;
    return s;
  }

  /** The big clock's two parts: up to the last point, and the point with the milliseconds. */
  function splitTime(ms) {
    var t = typeof ms === 'number' && isFinite(ms) && ms > 0 ? Math.floor(ms) : 0;
    var minutes = Math.floor(t / 60000);
    var seconds = Math.floor((t % 60000) / 1000);
    return { head: minutes + ':' + pad(seconds, 2), tail: '.' + pad(t % 1000, 3) };
  }

  /** "1:05.042": minutes unpadded; non-finite and negative count as 0. */
  function timeText(ms) {
    var p = splitTime(ms);
    return p.head + p.tail;
  }

  /** The wait after `delay`: ×1.6, at most 8000 ms. */
  function nextReconnectDelay(delay) {
    return Math.min(delay * RECONNECT_FACTOR, RECONNECT_MAX_MS);
  }

  /** The lane from the digits after the first "/t/"; 1 without digits. */
  function laneFromPath(pathname) {
    var text = String(pathname || '');
    var at = text.indexOf('/t/');
    if (at < 0) return 1;
    var m = /^\d+/.exec(text.slice(at + 3));
    return m ? parseInt(m[0], 10) : 1;
  }

  function socketUrl(loc, lane, name) {
    var url = (loc.protocol === 'https:' ? 'wss://' : 'ws://') + loc.host + '/ws?lane=' + lane;
    if (name) url += '&name=' + encodeURIComponent(name);
    return url;
  }

  function statusLabel(status) {
    return Object.prototype.hasOwnProperty.call(STATUS_LABEL, status) ? STATUS_LABEL[status] : String(status);
  }

  function modeTag(mode) {
    return mode === 'split-gate'
      ? { text: '单圈：起点≠终点', title: '单圈模式：起点与终点分开，同一编号键交替开始一圈 / 结束该圈' }
      : { text: '单圈：起点=终点', title: '单圈模式：起点即终点，每次过门记一圈' };
  }

  /** Rows of a lap list; every lap equal to the smallest one is marked best. */
  function lapRows(laps) {
    var best = Infinity;
    for (var i = 0; i < laps.length; i++) if (laps[i] < best) best = laps[i];
    return laps.map(function (ms, i) {
      return { label: '第 ' + (i + 1) + ' 圈', time: timeText(ms), best: ms === best };
    });
  }

  /**
   * Gate, abort and reset controls for a role, the official status (null
   * before the first state) and the local stopwatch. `operate` false: the
   * page may press nothing (the controls are hidden; labels stay as they were).
   */
  function controls(role, officialStatus, local) {
    if (role.master) {
      var st = officialStatus || 'idle';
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

  /**
   * The page's state machine. `env`: now(), setTimeout(fn, ms), clearTimeout(id),
   * openSocket(url) → object with readyState, send(text), close() and the
   * onopen/onmessage/onclose/onerror slots; location {pathname, host, protocol};
   * storage {get(key), set(key, value)}; optional nameField {read(), write(text)}, the page's name field.
   */
  function createTerminal(env) {
    var s = {
      lane: laneFromPath(env.location.pathname),
      socket: null,
      authorized: false,
      master: false,
      clientId: 0,
      reconnectDelay: RECONNECT_FIRST_MS,
      reconnectTimer: null,
      manualClose: false,
      generation: 0,
      official: null,
      snapshotTime: 0,
      lastOfficialStatus: null,
      local: { running: false, startAt: 0, laps: [], finished: false, totalMs: 0 },
      targetLaps: 3,
      pending: null,
      lastSent: null,
      lapsSignature: null,
      resetArmed: false,
      resetTimer: null,
    };

    var view = {
      title: '赛道 ' + s.lane + ' · 手机计时终端',
      laneBadge: '赛道 ' + s.lane,
      dot: 'amber',
      connText: '连接中…',
      banner: { text: '', tone: 'amber' },
      officialMode: { text: '单圈模式 —', title: '' },
      officialTarget: '目标 3 圈',
      officialLaps: [{ label: TEXT.waitOfficialLaps, time: '', best: false }],
      officialLapsVersion: 0,
      readonlyHint: true,
      actions: false,
      referenceCard: false,
      gate: { label: '发 车', enabled: false },
      abort: { text: '终止赛道', enabled: false },
      reset: { text: '重置赛道', visible: false },
      localStatus: '等待发车',
      localFigure: { text: '等待主机发车', dim: true },
      localHint: { text: '', tone: 'neutral' },
      localLaps: [],
      localLapsVersion: 0,
      name: '',
    };

    function isOpen() {
      return s.socket !== null && s.socket.readyState === 1;
    }

    function banner(text, tone) {
      view.banner = { text: text, tone: tone || 'amber' };
    }

    function hint(text, tone) {
      view.localHint = { text: text, tone: tone || 'neutral' };
    }

    // ---- connection ------------------------------------------------------

    function connect() {
      if (s.reconnectTimer !== null) {
        env.clearTimeout(s.reconnectTimer);
        s.reconnectTimer = null;
      }
      var token = ++s.generation;
      if (s.socket) {
        s.manualClose = true;
        try {
          s.socket.close();
        } catch (e) {
          /* already dead */
        }
        s.socket = null;
        s.manualClose = false;
      }
      view.dot = 'amber';
      view.connText = '连接中…';
      applyRole(false, false);
      banner('', 'amber');
      // Every connection, an automatic reconnect included, goes under the name
      // in the field as it is now, whether or not "重新连接" was pressed.
      if (env.nameField) view.name = String(env.nameField.read() || '').trim().slice(0, NAME_MAX);
      var name = String(view.name || '').trim();
      if (name) env.storage.set(NAME_KEY, name);
      var ws;
      try {
        ws = env.openSocket(socketUrl(env.location, s.lane, name));
      } catch (e) {
        view.connText = '连接失败';
        scheduleReconnect();
        return;
      }
      s.socket = ws;
      ws.onopen = function () {
        if (token !== s.generation) return;
        s.reconnectDelay = RECONNECT_FIRST_MS;
        view.dot = 'neutral';
        view.connText = '已连接，等待授权';
        deliverPending();
      };
      ws.onmessage = function (ev) {
        if (token !== s.generation) return;
        var msg;
        try {
          msg = JSON.parse(ev.data);
        } catch (e) {
          return;
        }
        if (msg && typeof msg === 'object') handleMessage(msg);
      };
      ws.onclose = function () {
        if (token !== s.generation) return;
        s.socket = null;
        applyRole(false, false);
        view.dot = 'neutral';
        view.connText = '已断开';
        banner('与计时器断开，正在重连…', 'amber');
        if (!s.manualClose) scheduleReconnect();
      };
      ws.onerror = function () {
        if (token !== s.generation) return;
        view.connText = '连接失败';
      };
    }

    function scheduleReconnect() {
      var wait = s.reconnectDelay;
      s.reconnectTimer = env.setTimeout(function () {
        s.reconnectTimer = null;
        connect();
      }, wait);
      s.reconnectDelay = nextReconnectDelay(wait);
    }

    function handleMessage(msg) {
      switch (msg.type) {
        case 'welcome':
          s.clientId = msg.clientId;
          view.dot = 'green';
          view.connText = '已连接，等待授权';
          applyRole(Boolean(msg.authorized), Boolean(msg.master));
          break;
        case 'role':
          applyRole(Boolean(msg.authorized), Boolean(msg.master));
          break;
        case 'auth':
          applyRole(Boolean(msg.authorized), false);
          break;
        case 'denied':
          if (msg.item === 'result' && s.lastSent) {
            s.pending = s.lastSent;
            s.lastSent = null;
            hint(TEXT.heldUnauthorized, 'neutral');
          }
          banner(typeof msg.reason === 'string' && msg.reason ? msg.reason : '指令未被执行', 'amber');
          break;
        case 'state':
          applyState(msg.data);
          break;
        default:
          break;
      }
    }

    // ---- role --------------------------------------------------------------

    function applyRole(authorized, master) {
      var wasMaster = s.master;
      s.authorized = authorized;
      s.master = master;
      if (isOpen()) {
        view.dot = 'green';
        view.connText = master ? '已连接 · 主控' : authorized ? '已连接 · 已授权' : '已连接 · 只读';
      }
      var operate = master || authorized;
      view.actions = operate;
      view.readonlyHint = !operate;
      view.referenceCard = authorized && !master;
      view.abort.text = master ? '终止赛道' : '清空本机';
      view.reset.visible = master;
      if (!master) disarmReset();
      // Losing the right to time locally clears the stopwatch, but a finished
      // result still waiting for delivery stays: it goes out once the desk
      // authorizes this phone again (also after a reconnect).
      if (!master && (!authorized || wasMaster)) resetLocal(true);
      if (master) banner(TEXT.master, 'ok');
      else if (authorized) {
        banner(TEXT.authorized, 'ok');
        deliverPending();
      } else banner(TEXT.readonly, 'amber');
      updateControls();
    }

    // ---- official lane -------------------------------------------------------

    function applyState(data) {
      if (!data || !Array.isArray(data.lanes)) return;
      var lane = null;
      for (var i = 0; i < data.lanes.length; i++) {
        var l = data.lanes[i];
        if (l && l.index === s.lane) {
          lane = l;
          break;
        }
      }
      if (!lane) return;
      var previous = s.lastOfficialStatus;
      s.lastOfficialStatus = lane.status;
      s.official = lane;
      s.snapshotTime = env.now();
      if (lane.targetLapCount) s.targetLaps = lane.targetLapCount;
      view.officialTarget = '目标 ' + s.targetLaps + ' 圈';
      view.officialMode = modeTag(lane.mode);
      renderOfficialLaps(Array.isArray(lane.laps) ? lane.laps : []);
      if (!s.authorized && !s.master) updateControls();
      else if (lane.status === 'idle' && previous !== 'idle') resetLocal(false);
      else if (lane.status === 'running' && previous !== 'running') startAligned(typeof lane.totalMs === 'number' ? lane.totalMs : 0);
      else updateControls();
    }

    // Rebuilt only when the laps change, not at every 10 Hz push.
    function renderOfficialLaps(laps) {
      var signature = laps.join(',');
      if (signature === s.lapsSignature) return;
      s.lapsSignature = signature;
      view.officialLaps = laps.length ? lapRows(laps) : [{ label: TEXT.waitOfficialLaps, time: '', best: false }];
      view.officialLapsVersion++;
    }

    // ---- local stopwatch -------------------------------------------------------

    function renderLocalLaps() {
      view.localLaps = s.local.laps.length ? lapRows(s.local.laps) : [{ label: TEXT.noLapsYet, time: '', best: false }];
      view.localLapsVersion++;
    }

    /** `keepPending`: a finished result not yet delivered survives the reset. */
    function resetLocal(keepPending) {
      s.local = { running: false, startAt: 0, laps: [], finished: false, totalMs: 0 };
      if (!keepPending) s.pending = null;
      s.lastSent = null;
      view.localStatus = '等待发车';
      view.localFigure = { text: '等待主机发车', dim: true };
      if (s.pending) hint(isOpen() ? TEXT.heldUnauthorized : TEXT.heldOffline, 'neutral');
      else hint('主机发车后本机自动同步起表；按键只记录本机圈速，不影响官方成绩。', 'neutral');
      renderLocalLaps();
      updateControls();
    }

    function startAligned(elapsed) {
      s.local = { running: true, startAt: env.now() - Math.max(0, elapsed), laps: [], finished: false, totalMs: 0 };
      s.pending = null;
      s.lastSent = null;
      view.localStatus = '计时中（已同步发车）';
      view.localFigure = { text: '0:00.000', dim: false };
      hint('本机与主机同步起表，按键只记录本机圈速。', 'neutral');
      renderLocalLaps();
      updateControls();
    }

    function markLap(t) {
      var l = s.local;
      if (!l.running) return;
      l.laps.push(t - l.startAt);
      l.startAt = t;
      var total = 0;
      for (var i = 0; i < l.laps.length; i++) total += l.laps[i];
      l.totalMs = total;
      renderLocalLaps();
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

    // ---- results -------------------------------------------------------------

    function sendResult() {
      var payload = { type: 'result', totalMs: s.local.totalMs, laps: s.local.laps.slice() };
      if (!isOpen()) {
        s.pending = payload;
        hint(TEXT.heldOffline, 'neutral');
      } else if (!s.authorized) {
        s.pending = payload;
        hint(TEXT.heldUnauthorized, 'neutral');
      } else {
        s.socket.send(JSON.stringify(payload));
        s.lastSent = payload;
        hint('参考成绩已回传主机（' + payload.laps.length + ' 圈）', 'ok');
      }
    }

    function deliverPending() {
      if (!s.pending || !s.authorized || s.master || !isOpen()) return;
      var payload = s.pending;
      s.socket.send(JSON.stringify(payload));
      s.pending = null;
      s.lastSent = payload;
      hint('参考成绩已回传主机（' + payload.laps.length + ' 圈）', 'ok');
    }

    // ---- buttons ----------------------------------------------------------------

    function updateControls() {
      var c = controls(s, s.official ? s.official.status : null, s.local);
      if (!c.operate) return;
      view.gate = { label: c.gateLabel, enabled: c.gateEnabled };
      view.abort = { text: c.abortText, enabled: c.abortEnabled };
      view.reset.visible = c.resetVisible;
    }

    /** True when the tap was taken (the page vibrates then). */
    function tapGate() {
      if (!s.master && !s.authorized) {
        banner(TEXT.readonly, 'amber');
        return false;
      }
      var now = env.now();
      if (s.master) {
        var st = s.official ? s.official.status : 'idle';
        if (st === 'idle' || st === 'waiting') return sendPress('press', now);
        if (st === 'running') {
          var sent = sendPress('press', now);
          if (sent) markLap(now);
          return sent;
        }
        banner('本机已结束：请在主机重置该赛道后再发车', 'amber');
        return false;
      }
      if (!s.local.running) {
        banner('等待主机或主控终端发车后再记圈', 'amber');
        return false;
      }
      markLap(now);
      return true;
    }

    function sendPress(kind, now) {
      if (!isOpen()) {
        banner('连接已断开，正在重连…', 'amber');
        return false;
      }
      if (!s.master) {
        banner('只有主控终端可以发车或记圈', 'amber');
        return false;
      }
      s.socket.send(JSON.stringify({ type: kind, clientMs: now }));
      return true;
    }

    function tapAbort() {
      if (s.master) return sendPress('abort', env.now());
      resetLocal(false);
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
      var sent = sendPress('reset', env.now());
      if (sent) banner('已请求主机重置该赛道', 'ok');
      return sent;
    }

    /** "重新连接": a new session under the field's name (ignored when blank). */
    function rename(text) {
      var name = String(text || '').trim().slice(0, NAME_MAX);
      if (!name) return false;
      view.name = name;
      applyRole(false, false);
      connect();
      return true;
    }

    // ---- painting ------------------------------------------------------------------

    /** The clocks at page time `now`: the last snapshot advanced by the time since it came. */
    function clocks(now) {
      var o = s.official;
      var out = { status: '', main: splitTime(0), total: timeText(0), best: '—', local: view.localFigure };
      if (o) {
        var running = o.status === 'running';
        var delta = running ? now - s.snapshotTime : 0;
        var total = typeof o.totalMs === 'number' ? o.totalMs : 0;
        var big = running ? (o.currentLapMs || 0) + delta : o.status === 'finished' || o.status === 'aborted' ? total : 0;
        out.status = statusLabel(o.status);
        out.main = splitTime(big);
        out.total = timeText(running ? total + delta : total);
        out.best = o.bestLapMs === null || o.bestLapMs === undefined ? '—' : timeText(o.bestLapMs);
      }
      if (s.local.running) out.local = { text: timeText(now - s.local.startAt), dim: false };
      return out;
    }

    function start() {
      var stored = env.storage.get(NAME_KEY);
      view.name = stored ? String(stored).slice(0, NAME_MAX) : '';
      if (env.nameField) env.nameField.write(view.name);
      resetLocal(false);
      applyRole(false, false);
      connect();
    }

    return {
      state: s,
      view: view,
      start: start,
      connect: connect,
      handleMessage: handleMessage,
      tapGate: tapGate,
      tapAbort: tapAbort,
      tapReset: tapReset,
      rename: rename,
      clocks: clocks,
    };
  }

  var api = {
    timeText: timeText,
    splitTime: splitTime,
    nextReconnectDelay: nextReconnectDelay,
    laneFromPath: laneFromPath,
    socketUrl: socketUrl,
    statusLabel: statusLabel,
    modeTag: modeTag,
    lapRows: lapRows,
    controls: controls,
    createTerminal: createTerminal,
    NAME_KEY: NAME_KEY,
    NAME_MAX: NAME_MAX,
  };
  if (typeof module !== 'undefined' && module.exports) module.exports = api;
  else root.TerminalLogic = api;
})(this);
