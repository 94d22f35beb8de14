// @ts-check
// One WebSocket link to the mirrored desk's LAN service, with its
// reconnection: after a drop (or a first failure) at most five more attempts,
// 2000 ms apart; a successful open resets the count. Once closed — given up,
// or closed by this desk — the link ignores everything that still arrives
// from any of its sockets. The socket and timer functions are handed in so
// the lifecycle can be driven without a network.
import { RECONNECT_ATTEMPTS, RECONNECT_DELAY_MS, reconnectingText } from './mirror-rules.js';

/**
 * @typedef {{
 *   WebSocket: new (url: string) => WebSocket,
 *   setTimeout: (fn: () => void, ms: number) => any,
 *   clearTimeout: (handle: any) => void,
 *   warn: (...args: any[]) => void,
 * }} LinkEnv
 * @typedef {{
 *   url: string,
 *   onMessage: (text: string) => void,
 *   onChip: (text: string) => void,
 *   onGiveUp: () => void,
 * }} LinkOptions
 */

const OPEN = 1;

/** @returns {LinkEnv} */
function browserEnv() {
  const g = /** @type {any} */ (globalThis);
  return {
    WebSocket: g.WebSocket,
    setTimeout: (fn, ms) => g.setTimeout(fn, ms),
    clearTimeout: (h) => g.clearTimeout(h),
    warn: (...args) => console.warn(...args),
  };
}

export class MirrorLink {
  /** @param {LinkOptions} opts @param {LinkEnv} [env] */
  constructor(opts, env = browserEnv()) {
    this.opts = opts;
    this.env = env;
    this.closed = false;
    this.attempts = 0;
    /** @type {any} */
    this.retry = null;
    /** @type {WebSocket | null} */
    this.socket = null;
  }

  /** One attempt to open the socket. */
  open() {
    if (this.closed) return;
    this.opts.onChip('连接中…');
    /** @type {WebSocket} */
    let ws;
    try {
      ws = new this.env.WebSocket(this.opts.url);
    } catch (err) {
      this.env.warn('[互联] 建立连接失败:', err);
      this.schedule();  // not counted: nothing was reached
      return;
    }
    this.socket = ws;
    const mine = () => !this.closed && this.socket === ws;
    ws.onopen = () => {
      if (!mine()) return;
      this.attempts = 0;
      this.opts.onChip('只读');
    };
    ws.onmessage = (ev) => {
      if (mine()) this.opts.onMessage(typeof ev.data === 'string' ? ev.data : '');
    };
    ws.onerror = () => {};
    ws.onclose = () => {
      if (!mine()) return;
      this.socket = null;
      if (this.attempts < RECONNECT_ATTEMPTS) {
        this.attempts += 1;
        this.opts.onChip(reconnectingText(this.attempts));
        this.schedule();
      } else {
        this.closed = true;
        this.opts.onGiveUp();
      }
    };
  }

  /** @private */
  schedule() {
    if (this.retry !== null) this.env.clearTimeout(this.retry);
    this.retry = this.env.setTimeout(() => {
      this.retry = null;
      this.open();
    }, RECONNECT_DELAY_MS);
  }

  /** True while the socket is open and requests can go out. */
  isOpen() {
    return !this.closed && this.socket !== null && this.socket.readyState === OPEN;
  }

  /**
   * Sends one request now, or not at all: nothing is queued for a later
   * socket, so a request can never reach the other desk twice or late.
   * @param {object} message @returns {boolean} whether it went out
   */
  send(message) {
    if (!this.isOpen()) return false;
    try {
      /** @type {WebSocket} */ (this.socket).send(JSON.stringify(message));
      return true;
    } catch (err) {
      this.env.warn('[互联] 发送失败:', err);
      return false;
    }
  }

  /** Closes for good: marks closed, cancels the retry, closes the socket. */
  close() {
    this.closed = true;
    if (this.retry !== null) this.env.clearTimeout(this.retry);
    this.retry = null;
    const ws = this.socket;
    this.socket = null;
    if (ws) {
      try {
        ws.close();
      } catch {
        /* already closing */
      }
    }
  }
}
