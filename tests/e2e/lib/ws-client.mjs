// A small WebSocket client for tests (node 20 has none built in): text
// frames only, masked as a client must, enough to play a lane terminal.
import { connect } from 'node:net';
import { randomBytes } from 'node:crypto';

export class WsClient {
  /**
   * @param {number} port @param {string} target e.g. "/ws?lane=2"
   * @param {string} [host] @param {string} [localAddress] the loopback address to connect from
   */
  static open(port, target, host = '127.0.0.1', localAddress = undefined) {
    return new Promise((resolve, reject) => {
      // Frames go out as they are written, as a browser's WebSocket sends
      // them: with Nagle's rule a frame written while the previous one waits
      // for its TCP acknowledgement (delayed by the peer when it has nothing
      // to answer yet) would wait up to tens of ms.
      const socket = connect({ port, host, localAddress, noDelay: true });
      const client = new WsClient(socket);
      let head = Buffer.alloc(0);
      const onData = (chunk) => {
        head = Buffer.concat([head, chunk]);
        const end = head.indexOf('\r\n\r\n');
        if (end < 0) return;
        socket.off('data', onData);
        const status = Number(head.subarray(0, end).toString().split(' ')[1]);
        if (status !== 101) {
          socket.destroy();
          reject(new Error(`upgrade refused: ${status} ${head.subarray(end + 4).toString()}`));
          return;
        }
        client.attach(head.subarray(end + 4));
        resolve(client);
      };
      socket.on('data', onData);
      socket.once('error', reject);
      // Closed without an answer (refused at once): fail instead of waiting.
      socket.once('close', () => reject(new Error('connection closed before the upgrade answer')));
      socket.once('connect', () => {
        socket.write(
          `GET ${target} HTTP/1.1\r\nHost: ${host}:${port}\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n` +
            `Sec-WebSocket-Key: ${randomBytes(16).toString('base64')}\r\nSec-WebSocket-Version: 13\r\n\r\n`,
        );
      });
    });
  }

  constructor(socket) {
    this.socket = socket;
    this.buffer = Buffer.alloc(0);
    /** @type {string[]} */
    this.messages = [];
    /** @type {((m: string) => void)[]} */
    this.waiting = [];
    this.closed = false;
    /** Called with every text message before it is queued for next(). @type {((text: string) => void)[]} */
    this.listeners = [];
    /** Resolves when the connection has ended. */
    this.ended = new Promise((resolve) => { this.endedResolve = resolve; });
  }

  attach(rest) {
    this.socket.on('data', (chunk) => this.feed(chunk));
    this.socket.on('close', () => {
      this.closed = true;
      this.endedResolve();
    });
    if (rest.length) this.feed(rest);
  }

  feed(chunk) {
    this.buffer = Buffer.concat([this.buffer, chunk]);
    for (;;) {
      if (this.buffer.length < 2) return;
      const opcode = this.buffer[0] & 0x0f;
      let len = this.buffer[1] & 0x7f;
      let at = 2;
      if (len === 126) {
        if (this.buffer.length < 4) return;
        len = this.buffer.readUInt16BE(2);
        at = 4;
      } else if (len === 127) {
        if (this.buffer.length < 10) return;
        len = Number(this.buffer.readBigUInt64BE(2));
        at = 10;
      }
      if (this.buffer.length < at + len) return;
      const payload = this.buffer.subarray(at, at + len);
      this.buffer = this.buffer.subarray(at + len);
      if (opcode === 1) {
        const text = payload.toString('utf8');
        for (const l of this.listeners) l(text);
        const w = this.waiting.shift();
        if (w) w(text);
        else this.messages.push(text);
      } else if (opcode === 8) {
        this.socket.end();
      }
    }
  }

  /** The next text message as parsed JSON. */
  next(timeoutMs = 5000) {
    if (this.messages.length) return Promise.resolve(JSON.parse(this.messages.shift()));
    return new Promise((resolve, reject) => {
      const timer = setTimeout(() => reject(new Error('no message')), timeoutMs);
      this.waiting.push((t) => {
        clearTimeout(timer);
        resolve(JSON.parse(t));
      });
    });
  }

  /** The next message that is not a race state push (the desk pushes ten a second). */
  async nextNotState(timeoutMs = 5000) {
    for (;;) {
      const m = await this.next(timeoutMs);
      if (m.type !== 'state') return m;
    }
  }

  frame(opcode, data) {
    const mask = randomBytes(4);
    const len = data.length;
    let head;
    if (len < 126) head = Buffer.from([0x80 | opcode, 0x80 | len]);
    else if (len < 65536) head = Buffer.from([0x80 | opcode, 0x80 | 126, len >> 8, len & 255]);
    else {
      head = Buffer.alloc(10);
      head[0] = 0x80 | opcode;
      head[1] = 0x80 | 127;
      head.writeBigUInt64BE(BigInt(len), 2);
    }
    const body = Buffer.from(data);
    for (let i = 0; i < body.length; i++) body[i] ^= mask[i % 4];
    this.socket.write(Buffer.concat([head, mask, body]));
  }

  send(obj) {
    this.frame(1, Buffer.from(typeof obj === 'string' ? obj : JSON.stringify(obj)));
  }

  close() {
    if (!this.closed) this.frame(8, Buffer.from([0x03, 0xe8]));
  }

  /** Drops the connection without a close frame (a judge that loses its network). */
  drop() {
    this.socket.destroy();
  }
}
