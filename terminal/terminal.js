// The lane terminal's behaviour, without the DOM: roles, the desk's
// messages and the rename. The connection (link.js), the official lane
// (official.js), the local stopwatch (stopwatch.js) and the buttons
// (buttons.js) are its parts; it writes what the page should show into `view`, which main.js
// paints once per animation frame.
import { RECONNECT_FIRST_MS } from '../ui/shared/reconnect.js';
import { NAME_KEY, NAME_MAX, TEXT, controls, laneFromPath, socketUrl } from './rules.js';
import { createLink } from './link.js';
import { createStopwatch } from './stopwatch.js';
import { createOfficial } from './official.js';
import { createButtons } from './buttons.js';
import { createClockSync } from './clock-sync.js';

function initialView(lane) {
  return {
    title: '赛道 ' + lane + ' · 手机计时终端',
    laneBadge: '赛道 ' + lane,
    dot: 'amber',
    connText: '连接中…',
    banner: { text: '', tone: 'amber' },
    officialTitle: TEXT.officialReadonly,
    heat: { pilot: '', bib: '', line: '', channel: '' },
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
}

/**
 * The page's state machine. `env`: now(), setTimeout(fn, ms), clearTimeout(id),
 * openSocket(url) → object with readyState, send(text), close() and the
 * onopen/onmessage/onclose/onerror slots; location {pathname, host, protocol};
 * storage {get(key), set(key, value)}; optional nameField {read(), write(text)}, the page's name field.
 */
export function createTerminal(env) {
  const s = {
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
  const view = initialView(s.lane);

  const banner = (text, tone) => { view.banner = { text, tone: tone || 'amber' }; };
  const hint = (text, tone) => { view.localHint = { text, tone: tone || 'neutral' }; };

  function updateControls() {
    const c = controls(s, s.official ? s.official.status : null, s.local);
    if (!c.operate) return;
    view.gate = { label: c.gateLabel, enabled: c.gateEnabled };
    view.abort = { text: c.abortText, enabled: c.abortEnabled };
    view.reset.visible = c.resetVisible;
  }

  const link = createLink(env, s, {
    starting() {
      view.dot = 'amber';
      view.connText = '连接中…';
      applyRole(false, false);
      banner('', 'amber');
    },
    url() {
      // Every connection, an automatic reconnect included, goes under the name
      // in the field as it is now, whether or not "重新连接" was pressed.
      if (env.nameField) view.name = String(env.nameField.read() || '').trim().slice(0, NAME_MAX);
      const name = String(view.name || '').trim();
      if (name) env.storage.set(NAME_KEY, name);
      return socketUrl(env.location, s.lane, name);
    },
    opened() {
      view.dot = 'neutral';
      view.connText = '已连接，等待授权';
      clock.start();
      watch.deliverPending();
    },
    message: handleMessage,
    closed() {
      clock.stop();
      applyRole(false, false);
      view.dot = 'neutral';
      view.connText = '已断开';
      banner('与计时器断开，正在重连…', 'amber');
    },
    failed() {
      view.connText = '连接失败';
    },
  });
  const clock = createClockSync(env, link.send);
  const watch = createStopwatch({ env, s, view, link, hint, updateControls });
  const official = createOfficial({ env, s, view, watch, updateControls });
  const buttons = createButtons({ env, s, view, link, watch, banner, clock });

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
        if (msg.item === 'result') watch.refused();
        banner(typeof msg.reason === 'string' && msg.reason ? msg.reason : '指令未被执行', 'amber');
        break;
      case 'state':
        official.applyState(msg.data);
        break;
      case 'sync':
        clock.answer(msg);
        break;
      default:
        break;
    }
  }

  function applyRole(authorized, master) {
    const wasMaster = s.master;
    s.authorized = authorized;
    s.master = master;
    if (link.isOpen()) {
      view.dot = 'green';
      view.connText = master ? '已连接 · 主控' : authorized ? '已连接 · 已授权' : '已连接 · 只读';
    }
    const operate = master || authorized;
    view.actions = operate;
    view.readonlyHint = !operate;
    view.referenceCard = authorized && !master;
    view.officialTitle = master ? TEXT.officialMaster : TEXT.officialReadonly;
    view.abort.text = master ? '终止赛道' : '清空本机';
    view.reset.visible = master;
    if (!master) buttons.disarmReset();
    // Losing the right to time locally clears the stopwatch, but a finished
    // result still waiting for delivery stays: it goes out once the desk
    // authorizes this phone again (also after a reconnect).
    if (!master && (!authorized || wasMaster)) watch.reset(true);
    if (master) banner(TEXT.master, 'ok');
    else if (authorized) {
      banner(TEXT.authorized, 'ok');
      watch.deliverPending();
    } else banner(TEXT.readonly, 'amber');
    updateControls();
  }

  /** "重新连接": a new session under the field's name (ignored when blank). */
  function rename(text) {
    const name = String(text || '').trim().slice(0, NAME_MAX);
    if (!name) return false;
    view.name = name;
    applyRole(false, false);
    link.connect();
    return true;
  }

  function start() {
    const stored = env.storage.get(NAME_KEY);
    view.name = stored ? String(stored).slice(0, NAME_MAX) : '';
    if (env.nameField) env.nameField.write(view.name);
    watch.reset(false);
    applyRole(false, false);
    link.connect();
  }

  return {
    state: s,
    view,
    start,
    connect: link.connect,
    handleMessage,
    tapGate: buttons.tapGate,
    tapAbort: buttons.tapAbort,
    tapReset: buttons.tapReset,
    rename,
    clocks: official.clocks,
    clockSync: clock,
  };
}
