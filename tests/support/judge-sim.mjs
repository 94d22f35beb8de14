// A simulated judge: a real WebSocket peer of the desk's LAN service that
// connects with the judge flag, declares itself in a hello, keeps the offset
// to the host clock through "sync", reports gate passes (host timing) or
// times delegated lanes itself, and records every message it receives.
//
//   const judge = await JudgeSim.connect(port, { name: 'Cam', clientKey: 'k1', cap: 2, independent: true });
//   await judge.hello();               // → the welcome (or throws with the rejection)
//   await judge.syncClock();
//   const ack = await judge.gate(2);   // → the desk's "judge-ack"
import { WsClient } from '../e2e/lib/ws-client.mjs';

/**
 * @typedef {{
 *   name?: string, clientKey?: string, host?: string,
 *   version?: string, cap?: number, independent?: boolean, engine?: string, modes?: string[],
 *   lanes?: { lane: number, gates: { kind: string }[] }[],
 * }} JudgeOptions
 */

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

export class JudgeSim {
  /**
   * Opens the connection ("/ws?judge=1&name=…&clientKey=…"); nothing is said yet.
   * @param {number} port
   * @param {JudgeOptions} [options]
   */
  static async connect(port, options = {}) {
    const q = new URLSearchParams({ judge: '1' });
    if (options.name !== undefined) q.set('name', options.name);
    if (options.clientKey !== undefined) q.set('clientKey', options.clientKey);
    const ws = await WsClient.open(port, `/ws?${q}`, options.host ?? '127.0.0.1');
    return new JudgeSim(ws, options);
  }

  /** @param {WsClient} ws @param {JudgeOptions} options */
  constructor(ws, options) {
    this.ws = ws;
    this.options = options;
    /** Every message received, parsed, in arrival order. @type {any[]} */
    this.received = [];
    /** Host clock minus this process's clock (ms), from the last "sync". */
    this.offset = 0;
    this.seq = 0;
    /** @type {any} */
    this.welcome = null;
    /** Acknowledgements by seq, and those still awaited. @type {Map<number, any>} */
    this.acks = new Map();
    /** @type {Map<number, (ack: any) => void>} */
    this.ackWaiters = new Map();
    /** @type {((m: any) => void)[]} */
    this.watchers = [];
    ws.listeners.push((text) => this.take(text));
  }

  /** @param {string} text */
  take(text) {
    let m;
    try {
      m = JSON.parse(text);
    } catch {
      return;
    }
    m.receivedAt = performance.now();
    this.received.push(m);
    if (m.type === 'judge-ack' && typeof m.seq === 'number') {
      this.acks.set(m.seq, m);
      this.ackWaiters.get(m.seq)?.(m);
      this.ackWaiters.delete(m.seq);
    }
    for (const w of [...this.watchers]) w(m);
  }

  /**
   * The first received message (from now on or already received) of `type`
   * that satisfies `match`.
   * @param {string} type
   * @param {(m: any) => boolean} [match]
   */
  waitFor(type, match = () => true, timeoutMs = 10000) {
    const found = this.received.find((m) => m.type === type && match(m));
    if (found) return Promise.resolve(found);
    return new Promise((resolve, reject) => {
      const timer = setTimeout(() => {
        this.watchers = this.watchers.filter((w) => w !== watch);
        reject(new Error(`judge "${this.options.name ?? ''}": no ${type} within ${timeoutMs} ms`));
      }, timeoutMs);
      const watch = (m) => {
        if (m.type !== type || !match(m)) return;
        clearTimeout(timer);
        this.watchers = this.watchers.filter((w) => w !== watch);
        resolve(m);
      };
      this.watchers.push(watch);
    });
  }

  /** The hello this judge declares. */
  helloMessage() {
    const o = this.options;
    return {
      type: 'judge-hello',
      version: o.version ?? '1.0',
      cap: o.cap ?? 1,
      timing: { independent: Boolean(o.independent), engine: o.engine ?? 'vantlap/1', modes: o.modes ?? ['same-gate', 'split-gate'] },
      lanes: o.lanes ?? [1, 2, 3, 4].map((lane) => ({ lane, gates: [{ kind: 'both' }] })),
    };
  }

  /** Says hello; answers the welcome, throws with the rejection's code and message. */
  async hello() {
    const answer = new Promise((resolve) => {
      const watch = (m) => {
        if (m.type !== 'welcome' && m.type !== 'rejected') return;
        this.watchers = this.watchers.filter((w) => w !== watch);
        resolve(m);
      };
      this.watchers.push(watch);
    });
    this.ws.send(this.helloMessage());
    const m = await Promise.race([answer, sleep(10000).then(() => ({ type: 'timeout' }))]);
    if (m.type !== 'welcome') throw new Error(`judge hello ${m.type}: ${m.code ?? ''} ${m.message ?? ''}`);
    this.welcome = m;
    return m;
  }

  /** One "sync" round: the offset becomes the host clock minus the midpoint of the round. */
  async syncClock() {
    const t1 = performance.now();
    this.ws.send({ type: 'sync', t1 });
    const m = await this.waitFor('sync', (x) => x.t1 === t1);
    const t4 = m.receivedAt;
    this.offset = m.t2 - (t1 + t4) / 2;
    return this.offset;
  }

  /** Now on the host clock, as this judge estimates it. */
  hostNow() {
    return performance.now() + this.offset;
  }

  /**
   * Reports a gate pass on `lane` and answers the desk's acknowledgement (or
   * the host's refusal). `at` defaults to now on the host clock.
   * @param {number} lane
   * @param {{ confidence?: number, at?: number | null, gateKind?: string, seq?: number, wait?: boolean }} [o]
   */
  gate(lane, o = {}) {
    const seq = o.seq ?? ++this.seq;
    const msg = {
      type: 'judge-gate', lane, seq, requestId: seq, confidence: o.confidence ?? 0.95,
      at: o.at === undefined ? this.hostNow() : o.at, gateKind: o.gateKind ?? 'both', gateId: `g${lane}`,
    };
    const acked = o.wait === false ? null : this.ackFor(seq);
    this.ws.send(msg);
    return acked;
  }

  /** @param {number} seq */
  ackFor(seq, timeoutMs = 10000) {
    if (this.acks.has(seq)) return Promise.resolve(this.acks.get(seq));
    return new Promise((resolve, reject) => {
      const timer = setTimeout(() => reject(new Error(`no judge-ack for seq ${seq}`)), timeoutMs);
      this.ackWaiters.set(seq, (a) => {
        clearTimeout(timer);
        resolve(a);
      });
    });
  }

  /**
   * A lap event on a lane this judge times itself; answers the acknowledgement.
   * @param {number} lane
   * @param {Record<string, any>} state kind, status, laps, currentLapMs, totalMs, bestLapMs, lapCount, mode
   */
  event(lane, state) {
    const seq = ++this.seq;
    const acked = this.ackFor(seq);
    this.ws.send({ type: 'judge-event', lane, seq, requestId: seq, ...state });
    return acked;
  }

  /** A timing report of the lanes this judge times itself (no answer). @param {Record<string, any>[]} lanes */
  timing(lanes) {
    this.ws.send({ type: 'judge-timing', lanes });
  }

  /** Sends raw text or an object. @param {any} m */
  send(m) {
    this.ws.send(m);
  }

  /** Says "bye" (the host closes). */
  bye() {
    this.ws.send({ type: 'bye' });
    return this.ws.ended;
  }

  /** Loses the connection without a word. */
  drop() {
    this.ws.drop();
    return this.ws.ended;
  }

  /** Received messages of one type. @param {string} type */
  messages(type) {
    return this.received.filter((m) => m.type === type);
  }
}
