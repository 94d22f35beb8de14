// Runs the UI's modules under node against the real host: starts the
// test-only bridge entry and installs the same `globalThis.__vantlapShell`
// object the desktop shell installs in the page.
import { spawn } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve, dirname } from 'node:path';
import { createInterface } from 'node:readline';
import { fileURLToPath } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
export const repoRoot = resolve(here, '..', '..');
export const buildDir = process.env.VANTLAP_BUILD_DIR ?? join(repoRoot, 'build');
export const bridgeProgram = join(buildDir, 'tests', 'support', 'vantlap-test-bridge');

/**
 * Starts a host with a fresh temporary home (data folder, config folder)
 * unless `home` is given. Answers { shell, home, env, events, lanPort, close, pid }.
 * @param {{ home?: string, lan?: boolean, env?: Record<string,string>, install?: boolean }} [options]
 */
export async function startHost(options = {}) {
  const home = options.home ?? mkdtempSync(join(tmpdir(), 'vantlap-host-'));
  const ownHome = !options.home;
  const env = {
    ...process.env,
    HOME: home,
    LOCALAPPDATA: join(home, 'local'),
    XDG_DATA_HOME: join(home, 'share'),
    XDG_CONFIG_HOME: join(home, 'config'),
    VANTLAP_ACCOUNT_BASE: 'http://127.0.0.1:9',
    ...options.env,
  };
  const args = options.lan ? ['--lan', '--port', '0'] : [];
  const child = spawn(bridgeProgram, args, { env, stdio: ['pipe', 'pipe', 'inherit'] });
  const pending = new Map();
  const listeners = new Map();
  /** @type {{name: string, payload: any}[]} */
  const events = [];
  let nextId = 1;
  let ready;
  const readyPromise = new Promise((res, rej) => {
    ready = res;
    child.once('error', rej);
    child.once('exit', (code) => rej(new Error(`bridge exited early (${code})`)));
  });

  createInterface({ input: child.stdout }).on('line', (line) => {
    const msg = JSON.parse(line);
    if ('event' in msg) {
      if (msg.event === 'bridge://ready') return ready(msg.payload);
      events.push({ name: msg.event, payload: msg.payload });
      for (const fn of listeners.get(msg.event) ?? []) fn(msg.payload);
      return;
    }
    const p = pending.get(msg.id);
    if (!p) return;
    pending.delete(msg.id);
    if (msg.ok) p.resolve(msg.value);
    else p.reject(new Error(msg.error));
  });
  child.on('exit', () => {
    for (const p of pending.values()) p.reject(new Error('bridge ended'));
    pending.clear();
  });

  const shell = {
    call(kind, name, args) {
      const id = nextId++;
      return new Promise((resolve, reject) => {
        pending.set(id, { resolve, reject });
        child.stdin.write(JSON.stringify({ id, kind, name, args: args ?? {} }) + '\n');
      });
    },
    listen(name, fn) {
      if (!listeners.has(name)) listeners.set(name, new Set());
      listeners.get(name).add(fn);
      return () => listeners.get(name)?.delete(fn);
    },
  };
  const { lanPort } = await readyPromise;
  if (options.install !== false) globalThis.__vantlapShell = shell;

  async function close() {
    if (globalThis.__vantlapShell === shell) delete globalThis.__vantlapShell;
    child.stdin.end();
    await new Promise((res) => (child.exitCode !== null ? res() : child.once('exit', res)));
    if (ownHome) rmSync(home, { recursive: true, force: true });
  }
  return { shell, home, env, events, lanPort, close, pid: child.pid };
}
