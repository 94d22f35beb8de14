// The terminal's connection to the desk: one socket at a time, a generation
// token so that callbacks of an older socket change nothing, and the
// reconnect after a close (800 ms, growing ×1.6 to 8000 ms).
import { RECONNECT_FIRST_MS, nextReconnectDelay } from '../ui/shared/reconnect.js';

/**
 * `s` holds socket, generation, reconnectDelay, reconnectTimer, manualClose.
 * `on`: starting() before each attempt, url() of the attempt, opened(),
 * message(object), closed() for the current socket, failed() when it errs.
 */
export function createLink(env, s, on) {
  function isOpen() {
    return s.socket !== null && s.socket.readyState === 1;
  }

  function connect() {
    if (s.reconnectTimer !== null) {
      env.clearTimeout(s.reconnectTimer);
      s.reconnectTimer = null;
    }
    const token = ++s.generation;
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
    on.starting();
    let ws;
    try {
      ws = env.openSocket(on.url());
    } catch (e) {
      on.failed();
      scheduleReconnect();
      return;
    }
    s.socket = ws;
    ws.onopen = () => {
      if (token !== s.generation) return;
      s.reconnectDelay = RECONNECT_FIRST_MS;
      on.opened();
    };
    ws.onmessage = (ev) => {
      if (token !== s.generation) return;
      let msg;
      try {
        msg = JSON.parse(ev.data);
      } catch (e) {
        return;
      }
      if (msg && typeof msg === 'object') on.message(msg);
    };
    ws.onclose = () => {
      if (token !== s.generation) return;
      s.socket = null;
      on.closed();
      if (!s.manualClose) scheduleReconnect();
    };
    ws.onerror = () => {
      if (token !== s.generation) return;
      on.failed();
    };
  }

  function scheduleReconnect() {
    const wait = s.reconnectDelay;
    s.reconnectTimer = env.setTimeout(() => {
      s.reconnectTimer = null;
      connect();
    }, wait);
    s.reconnectDelay = nextReconnectDelay(wait);
  }

  /** Sends `payload` as JSON; false when the socket is not open. */
  function send(payload) {
    if (!isOpen()) return false;
    s.socket.send(JSON.stringify(payload));
    return true;
  }

  return { connect, isOpen, send };
}
