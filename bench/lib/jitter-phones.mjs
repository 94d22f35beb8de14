// Phones for the jittery-link benchmark, run inside the phones' network
// namespace: the terminal page's own logic (its clock exchange included) over
// plain sockets, one source address each. Driven by JSON lines on standard
// input, answering on standard output:
//   {"cmd":"tap","lane":n,"stamp":bool} → {"tap":n,"wall":…,"sent":{…}}
//     (the master of lane n taps now; without "stamp" its press goes as an
//     older page sends it, with no stamp of its own)
//   {"cmd":"status"} → {"synced":k,"masters":k}
//   {"cmd":"probe"} → {"probes":[[wall, stamp],…]} (every phone's stamp for
//     a tap now, beside that instant on the wall-based clock)
//   {"cmd":"end"} → closes every phone and exits
// Once every phone holds its welcome: {"ready":true,"ids":[[lane,clientId],…]}.
// Phone k (counted from FIRST) is on lane k mod 4 + 1.
//   node jitter-phones.mjs HOST PORT FIRST ADDRESS,ADDRESS,…
import { createInterface } from 'node:readline';
import { WsClient } from '../../tests/e2e/lib/ws-client.mjs';
import { createTerminal } from '../../terminal/terminal.js';

const [host, port, first, addressList] = process.argv.slice(2);
const addresses = addressList.split(',');
const say = (obj) => process.stdout.write(JSON.stringify(obj) + '\n');

/** A browser-like WebSocket over WsClient, from `localAddress`. */
function pageSocket(url, localAddress) {
  const u = new URL(url);
  /** @type {WsClient | null} */
  let client = null;
  const ws = {
    readyState: 0,
    onopen: null,
    onmessage: null,
    onclose: null,
    onerror: null,
    /** What the page sends, before it goes: a hook for the benchmark. */
    filter: (text) => text,
    send(text) {
      client?.send(ws.filter(text));
    },
    close() {
      ws.readyState = 2;
      client?.close();
    },
  };
  WsClient.open(Number(u.port), u.pathname + u.search, u.hostname, localAddress).then((c) => {
    client = c;
    // As a browser's WebSocket: small frames go out at once.
    c.socket.setNoDelay(true);
    // Texts go to the page as they come; none is kept here.
    const feed = c.feed.bind(c);
    c.feed = (chunk) => {
      feed(chunk);
      c.messages.length = 0;
    };
    const deliver = (text) => ws.onmessage?.({ data: text });
    c.listeners.push(deliver);
    ws.readyState = 1;
    ws.onopen?.();
    for (const text of c.messages.splice(0)) deliver(text);
    c.ended.then(() => {
      ws.readyState = 3;
      ws.onclose?.();
    });
  }, () => {
    ws.readyState = 3;
    ws.onerror?.();
    ws.onclose?.();
  });
  return ws;
}

const phones = addresses.map((address, i) => {
  const k = Number(first) + i;
  const lane = (k % 4) + 1;
  const store = new Map([['vantlap.terminal.name', `phone${k}`]]);
  let socket = null;
  const term = createTerminal({
    now: () => performance.now(),
    setTimeout: (fn, ms) => setTimeout(fn, ms),
    clearTimeout: (id) => clearTimeout(id),
    openSocket: (url) => (socket = pageSocket(url, address)),
    location: { pathname: `/t/${lane}`, host: `${host}:${port}`, protocol: 'http:' },
    storage: { get: (key) => store.get(key) ?? null, set: (key, v) => store.set(key, v) },
  });
  return { lane, term, socket: () => socket };
});
for (const p of phones) p.term.start();

// Every phone welcomed: the ids go to the benchmark, which makes the first
// phone of each lane its master.
const welcomed = setInterval(() => {
  if (!phones.every((p) => p.term.state.clientId)) return;
  clearInterval(welcomed);
  say({ ready: true, ids: phones.map((p) => [p.lane, p.term.state.clientId]) });
}, 20);

const masterOf = (lane) => phones.find((p) => p.lane === lane && p.term.state.master);

createInterface({ input: process.stdin }).on('line', (line) => {
  const m = JSON.parse(line);
  if (m.cmd === 'tap') {
    const p = masterOf(m.lane);
    if (!p) return say({ tap: m.lane, error: 'no master' });
    const ws = p.socket();
    let sent = null;
    ws.filter = (text) => {
      const msg = JSON.parse(text);
      if (msg.type !== 'press') return text;
      if (!m.stamp) delete msg.at;
      sent = msg;
      return JSON.stringify(msg);
    };
    const t = performance.now();
    p.term.tapGate(t);
    ws.filter = (text) => text;
    say({ tap: m.lane, wall: performance.timeOrigin + t, sent });
  } else if (m.cmd === 'status') {
    say({
      synced: phones.filter((p) => p.term.clockSync.stamp(performance.now()) !== undefined).length,
      masters: phones.filter((p) => p.term.state.master).length,
    });
  } else if (m.cmd === 'probe') {
    say({
      probes: phones.map((p) => {
        const t = performance.now();
        return [performance.timeOrigin + t, p.term.clockSync.stamp(t) ?? null];
      }),
    });
  } else if (m.cmd === 'end') {
    for (const p of phones) p.socket()?.close();
    setTimeout(() => process.exit(0), 200);
  }
});
