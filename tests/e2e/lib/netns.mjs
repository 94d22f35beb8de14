// Two machines on one: a pair of network namespaces joined by a veth pair,
// each with its own address and a default route over the pair, so that a
// limited broadcast from one reaches the other. Only root can make them;
// names carry this process's id so parallel runs never meet.
import { execFileSync, spawn } from 'node:child_process';
import { createServer, connect } from 'node:net';
import { existsSync, mkdirSync, rmSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
const ip = (...args) => execFileSync('ip', args, { stdio: ['ignore', 'pipe', 'pipe'] }).toString();

/** Why namespaces cannot be made here, or null when they can. */
export function namespacesUnavailable() {
  if (typeof process.getuid !== 'function' || process.getuid() !== 0) return 'not root: network namespaces need root';
  try {
    ip('netns', 'list');
  } catch (err) {
    return `no usable "ip netns": ${err.message}`;
  }
  // Root in a container may still be refused new namespaces: try one.
  const probe = `vlprobe${process.pid % 100000}`;
  try {
    ip('netns', 'add', probe);
  } catch (err) {
    return `"ip netns add" is refused here: ${err.message}`;
  }
  try { ip('netns', 'del', probe); } catch { /* gone already */ }
  return null;
}

/**
 * Makes namespaces "<tag>a" and "<tag>b" with 10.66.0.1 and 10.66.0.2.
 * @param {string} tag short prefix (the names stay under 15 characters)
 */
export function makeNamespacePair(tag = `vl${process.pid % 100000}`) {
  const pair = { a: { name: `${tag}a`, address: '10.66.0.1', dev: `${tag}va` }, b: { name: `${tag}b`, address: '10.66.0.2', dev: `${tag}vb` } };
  const remove = () => {
    for (const n of [pair.a.name, pair.b.name]) {
      try { ip('netns', 'del', n); } catch { /* not made */ }
    }
  };
  try {
    for (const n of [pair.a, pair.b]) ip('netns', 'add', n.name);
    ip('link', 'add', pair.a.dev, 'type', 'veth', 'peer', 'name', pair.b.dev);
    for (const n of [pair.a, pair.b]) {
      ip('link', 'set', n.dev, 'netns', n.name);
      const inNs = (...args) => ip('-n', n.name, ...args);
      inNs('addr', 'add', `${n.address}/24`, 'dev', n.dev);
      inNs('link', 'set', n.dev, 'up');
      inNs('link', 'set', 'lo', 'up');
      inNs('route', 'add', 'default', 'dev', n.dev);
    }
  } catch (err) {
    remove();
    throw err;
  }
  return { ...pair, remove };
}

/**
 * Reaches a loopback TCP port inside a namespace from this process: a relay
 * in the namespace listens on a socket file (files are shared across
 * namespaces) and a local server on loopback here pipes into it.
 * @param {string} ns @param {number} port the port inside `ns`
 * @returns {Promise<{ port: number, close: () => Promise<void> }>}
 */
export async function forwardIntoNamespace(ns, port) {
  const sock = join('/tmp', `vl-fwd-${process.pid}-${ns}-${port}.sock`);
  rmSync(sock, { force: true });
  const relay = spawn('ip', ['netns', 'exec', ns, process.execPath, join(here, 'ns-relay.mjs'), sock, String(port)], { stdio: ['ignore', 'pipe', 'inherit'] });
  await new Promise((resolve, reject) => {
    relay.once('error', reject);
    relay.once('exit', (code) => reject(new Error(`relay into ${ns} ended (${code})`)));
    relay.stdout.once('data', resolve);
  });
  const server = createServer((c) => {
    const out = connect(sock);
    c.pipe(out).pipe(c);
    const end = () => { c.destroy(); out.destroy(); };
    c.on('error', end);
    out.on('error', end);
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  return {
    port: /** @type {any} */ (server.address()).port,
    close: async () => {
      server.close();
      relay.kill();
      rmSync(sock, { force: true });
    },
  };
}

const waitUntil = async (ok, what, timeoutMs = 10000) => {
  const end = Date.now() + timeoutMs;
  while (!ok()) {
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 20));
  }
};

/**
 * Like makeNamespacePair, but the two namespaces are joined by a slow,
 * jittery wire: a VDE switch in each (with a tap device as the namespace's
 * interface) and a wirefilter between the switches that delays every frame
 * by `delay` (its syntax: "20+15U" is 20 ± 15 ms, uniform) in each direction.
 * Frames keep their order unless `reorder` (each is then delayed on its own).
 * `extraB` more addresses for namespace b (10.66.0.10 on), so that many
 * peers there each have their own. Ends its processes by their ids.
 * @param {{ tag?: string, delay?: string, reorder?: boolean, extraB?: number }} [options]
 */
export async function makeJitteryPair({ tag = `vj${process.pid % 100000}`, delay = '20+15U', reorder = false, extraB = 0 } = {}) {
  const dir = join('/tmp', `vl-wire-${process.pid}-${tag}`);
  rmSync(dir, { recursive: true, force: true });
  mkdirSync(dir, { recursive: true });
  const pair = { a: { name: `${tag}a`, address: '10.66.0.1', dev: `${tag}ta` }, b: { name: `${tag}b`, address: '10.66.0.2', dev: `${tag}tb` } };
  const extra = Array.from({ length: extraB }, (_, k) => `10.66.${Math.floor((10 + k) / 250)}.${(10 + k) % 250}`);
  /** @type {import('node:child_process').ChildProcess[]} */
  const children = [];
  // Their consoles read standard input: it stays open (a pipe) until the end.
  // A switch complains while its tap is not up yet: only the filter speaks.
  const start = (cmd, args, stderr = 'inherit') => {
    const child = spawn(cmd, args, { stdio: ['pipe', 'ignore', stderr] });
    children.push(child);
    return child;
  };
  const remove = async () => {
    for (const c of children.reverse()) {
      if (c.exitCode === null && c.signalCode === null) {
        const gone = new Promise((r) => c.once('exit', r));
        c.kill();
        await gone;
      }
    }
    for (const n of [pair.a.name, pair.b.name]) {
      try { ip('netns', 'del', n); } catch { /* not made */ }
    }
    rmSync(dir, { recursive: true, force: true });
  };
  try {
    for (const n of [pair.a, pair.b]) {
      ip('netns', 'add', n.name);
      start('ip', ['netns', 'exec', n.name, 'vde_switch', '--sock', join(dir, `${n.name}.ctl`), '--tap', n.dev], 'ignore');
    }
    await waitUntil(() => [pair.a, pair.b].every((n) => existsSync(join(dir, `${n.name}.ctl`, 'ctl'))), 'the switches');
    start('wirefilter', ['-v', `${join(dir, `${pair.a.name}.ctl`)}:${join(dir, `${pair.b.name}.ctl`)}`, '-d', delay, ...(reorder ? ['-N'] : [])]);
    for (const n of [pair.a, pair.b]) {
      const inNs = (...args) => ip('-n', n.name, ...args);
      await waitUntil(() => { try { inNs('link', 'show', n.dev); return true; } catch { return false; } }, `${n.dev}`);
      inNs('addr', 'add', `${n.address}/16`, 'dev', n.dev);
      if (n === pair.b) for (const a of extra) inNs('addr', 'add', `${a}/16`, 'dev', n.dev);
      inNs('link', 'set', n.dev, 'up');
      inNs('link', 'set', 'lo', 'up');
      inNs('route', 'add', 'default', 'dev', n.dev);
    }
  } catch (err) {
    await remove();
    throw err;
  }
  return { ...pair, extra, pids: () => children.map((c) => c.pid), remove };
}
