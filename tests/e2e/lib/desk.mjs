// Starts the real desk under WebDriver with a private home (data folder,
// config and cache folders), so every test sees a fresh machine unless it
// passes the home of an earlier run.
import { spawn } from 'node:child_process';
import { after } from 'node:test';
import { mkdtempSync, mkdirSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { Session } from './webdriver.mjs';
import { forwardIntoNamespace } from './netns.mjs';

const here = dirname(fileURLToPath(import.meta.url));
export const repoRoot = resolve(here, '..', '..', '..');
export const buildDir = process.env.VANTLAP_BUILD_DIR ?? join(repoRoot, 'build');
// VANTLAP_DESK_PROGRAM: another build's desk (a benchmark comparing two builds).
export const deskProgram = process.env.VANTLAP_DESK_PROGRAM ?? join(buildDir, 'vantlap');
export const outDir = join(repoRoot, 'tests', 'e2e', 'out');

/** A free TCP port on loopback. */
export function freePort() {
  return new Promise((res, rej) => {
    const srv = createServer();
    srv.unref();
    srv.on('error', rej);
    srv.listen(0, '127.0.0.1', () => {
      const { port } = /** @type {any} */ (srv.address());
      srv.close(() => res(port));
    });
  });
}

export function newHome(prefix = 'vantlap-e2e-') {
  return mkdtempSync(join(tmpdir(), prefix));
}

/** The environment of a desk whose every folder lives under `home`. */
export function deskEnv(home, extra = {}) {
  return {
    ...process.env,
    HOME: home,
    LOCALAPPDATA: join(home, 'local'),
    XDG_DATA_HOME: join(home, 'share'),
    XDG_CONFIG_HOME: join(home, 'config'),
    XDG_CACHE_HOME: join(home, 'cache'),
    XDG_RUNTIME_DIR: join(home, 'runtime'),
    GSETTINGS_BACKEND: 'memory',
    // No test desk talks to the real account service: a closed loopback port unless a test points it elsewhere.
    VANTLAP_ACCOUNT_BASE: 'http://127.0.0.1:9',
    NO_AT_BRIDGE: '1',
    // The silent update check stays on loopback (a port nothing listens on).
    VANTLAP_UPDATE_ENDPOINT: 'http://127.0.0.1:9/latest.json',
    ...extra,
  };
}

/** The data folder of a desk started with deskEnv(home). */
export function dataFolder(home) {
  return join(home, 'local', 'Skyvell', 'Vantlap');
}

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

/**
 * Processes started for a desk with this private home: the desk, its web
 * view helpers and anything they launched (the accessibility bus outlives
 * them otherwise). Found by the HOME in their environment.
 */
function processesOfHome(home) {
  const marker = `HOME=${home}\0`;
  const found = [];
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry) || Number(entry) === process.pid) continue;
    try {
      if ((readFileSync(`/proc/${entry}/environ`, 'latin1') + '\0').includes(marker)) found.push(Number(entry));
    } catch {
      /* ended meanwhile, or not ours to read */
    }
  }
  return found;
}

export async function endProcessesOfHome(home) {
  for (const signal of ['SIGTERM', 'SIGKILL']) {
    const pids = processesOfHome(home);
    if (pids.length === 0) return;
    for (const pid of pids) {
      try {
        process.kill(pid, signal);
      } catch {
        /* already gone */
      }
    }
    for (let i = 0; i < 30 && processesOfHome(home).length > 0; i++) await sleep(100);
  }
}

/**
 * Desks started and not yet stopped. A test that fails between starting a
 * desk and its clean-up would otherwise leave the desk running and the test
 * file waiting on it forever. This hook runs before the file's own (it was
 * registered first), so it only arms a timer that does not keep node alive:
 * a file that closed its desks ends at once, one that left a desk behind
 * ends it when the timer fires.
 * @type {Set<{ driver: import('node:child_process').ChildProcess, program: import('node:child_process').ChildProcess | null, home: string, ownHome: boolean }>}
 */
const running = new Set();
after(() => {
  setTimeout(endLeftDesks, 20000).unref();
});
function endLeftDesks() {
  for (const d of running) {
    for (const pid of [d.driver.pid, d.program?.pid, ...processesOfHome(d.home)]) {
      try {
        if (pid) process.kill(pid, 'SIGKILL');
      } catch {
        /* already gone */
      }
    }
    try {
      if (d.ownHome) rmSync(d.home, { recursive: true, force: true, maxRetries: 3 });
    } catch {
      /* a process still writing there; the folder is left */
    }
  }
  running.clear();
}

export class Desk {
  /** @param {{home: string, ownHome: boolean, driver: import('node:child_process').ChildProcess, session: Session, log: string[], relay?: { close(): Promise<void> } | null, program?: import('node:child_process').ChildProcess | null, base?: string}} p */
  constructor(p) {
    Object.assign(this, p);
  }

  /**
   * Tests press gates far faster than drones fly, so the minimum-lap guard is
   * turned off unless `minLapSeconds` asks for a value (null keeps the file's).
   * `netns` starts the desk inside that network namespace (reached through a relay).
   * `attach` starts the desk here and lets the driver attach to it: WebDriver
   * ends its session when the page's process crashes or hangs, and only a
   * desk it did not start can be reached again by a new session (`reconnect`).
   * The start waits until the UI document says it is ready unless `ready` is false.
   * @param {{ home?: string, env?: Record<string,string>, args?: string[], minLapSeconds?: number | null, netns?: string, attach?: boolean, ready?: boolean }} [options]
   * @returns {Promise<Desk & {home: string, session: Session}>}
   */
  static async start(options = {}) {
    const home = options.home ?? newHome();
    mkdirSync(join(home, 'runtime'), { recursive: true, mode: 0o700 });
    const port = await freePort();
    const log = [];
    let program = null;
    const driverArgs = [`--port=${port}`];
    if (options.attach) {
      const inspector = `127.0.0.1:${await freePort()}`;
      program = spawn(deskProgram, ['--automation', ...(options.args ?? [])], {
        env: deskEnv(home, { ...options.env, WEBKIT_INSPECTOR_SERVER: inspector }),
        stdio: ['ignore', 'pipe', 'pipe'],
      });
      program.stdout.on('data', (d) => log.push(String(d)));
      program.stderr.on('data', (d) => log.push(String(d)));
      driverArgs.push(`--target=${inspector}`);
    }
    const command = options.netns ? ['ip', ['netns', 'exec', options.netns, 'WebKitWebDriver', ...driverArgs]] : ['WebKitWebDriver', driverArgs];
    const driver = spawn(/** @type {string} */ (command[0]), /** @type {string[]} */ (command[1]), {
      env: deskEnv(home, options.env),
      stdio: ['ignore', 'pipe', 'pipe'],
    });
    driver.stdout.on('data', (d) => log.push(String(d)));
    driver.stderr.on('data', (d) => log.push(String(d)));
    const entry = { driver, program, home, ownHome: !options.home };
    running.add(entry);
    const relay = options.netns ? await forwardIntoNamespace(options.netns, port) : null;
    const base = `http://127.0.0.1:${relay ? relay.port : port}`;
    const caps = options.attach ? { alwaysMatch: {} } : {
      alwaysMatch: {
        'webkitgtk:browserOptions': { binary: deskProgram, args: ['--automation', ...(options.args ?? [])] },
      },
    };
    let session;
    for (let i = 0; ; i++) {
      try {
        session = await Session.create(base, caps);
        break;
      } catch (err) {
        if (i > 60) {
          driver.kill();
          program?.kill('SIGKILL');
          await relay?.close();
          throw new Error(`WebDriver session failed: ${err.message}\n${log.join('')}`);
        }
        await sleep(100);
      }
    }
    const desk = /** @type {any} */ (new Desk({ home, ownHome: !options.home, driver, session, log, relay, program, base, entry }));
    // A start on a loaded machine may take long; no test measures it here.
    await desk.waitFor(() => document.readyState === 'complete' && !!window.__vantlapShell, 60000);
    if (options.ready !== false) await desk.waitFor(() => document.body.dataset.ready === '1', 60000);
    const minLap = options.minLapSeconds === undefined ? 0 : options.minLapSeconds;
    if (minLap !== null) {
      // The store's first load is shared, so this lands after the file is read.
      await desk.evalAsync((s) => Promise.all([__vl.load('./timing/settings.js'), __vl.load('./timing/lanes-view.js')])
        .then(([m, v]) => m.load().then(() => {
          m.setMinLapSeconds(s);
          // Before the lanes exist the boot draws the hint itself.
          if (document.querySelector('.lane')) v.drawHints();
        })), minLap);
    }
    return desk;
  }

  /** A new session on an attached desk (after WebDriver ended the last one), once its page answers. */
  async reconnect(timeoutMs = 20000) {
    const end = Date.now() + timeoutMs;
    for (;;) {
      try {
        this.session = await Session.create(/** @type {string} */ (this.base), { alwaysMatch: {} });
        break;
      } catch (err) {
        if (Date.now() > end) throw new Error(`WebDriver session failed again: ${err.message}\n${this.log.join('')}`);
        await sleep(100);
      }
    }
    await this.waitFor(() => document.readyState === 'complete' && !!window.__vantlapShell, Math.max(1000, end - Date.now()));
  }

  /**
   * Evaluates `fn` (a function or function body text) in the page with args.
   * It runs once the triggers already accepted are shown (the desk shows one
   * after its race journal line is written), so a read sees the screen as the
   * operator does after the last key press.
   */
  async eval(fn, ...args) {
    const call = typeof fn === 'function' ? `(${fn}).apply(null, args)` : `(function () { ${fn} }).apply(null, args)`;
    const body = `const done = arguments[arguments.length - 1];
      const args = Array.prototype.slice.call(arguments, 0, -1);
      const fail = (e) => done({ ok: false, e: String(e && e.message || e) });
      const run = () => { let v; try { v = ${call}; } catch (e) { return fail(e); } Promise.resolve(v).then((x) => done({ ok: true, v: x }), fail); };
      (window.__vl ? __vl.load('./timing/journal.js').then((m) => m.whenShown()) : Promise.resolve()).then(run, run);`;
    const r = await this.session.executeAsync(body, ...args);
    if (!r || !r.ok) throw new Error(r ? r.e : 'eval failed');
    return r.v;
  }

  /** Like eval, awaiting a promise returned by `fn`. Errors come back as thrown Errors. */
  async evalAsync(fn, ...args) {
    const body = `const done = arguments[arguments.length - 1];
      Promise.resolve().then(() => (${fn}).apply(null, Array.prototype.slice.call(arguments, 0, -1)))
        .then((v) => done({ ok: true, v }), (e) => done({ ok: false, e: String(e && e.message || e) }));`;
    const r = await this.session.executeAsync(body, ...args);
    if (!r.ok) throw new Error(r.e);
    return r.v;
  }

  /** Calls a host command through the page's real bridge. */
  invoke(name, args = {}) {
    return this.evalAsync((n, a) => window.__vantlapShell.call('command', n, a), name, args);
  }

  /**
   * When the driver lost the desk, what the desk and the driver printed last
   * (why the program or its page ended is only known there).
   */
  lostSessionLog(err) {
    if (!String(err?.message ?? '').startsWith('invalid session id')) return '';
    return `\n--- desk and driver output, last lines ---\n${this.log.join('').split('\n').slice(-60).join('\n')}`;
  }

  /** Waits until `fn` is truthy in the page; answers its value. */
  async waitFor(fn, timeoutMs = 5000, ...args) {
    const end = Date.now() + timeoutMs;
    let last;
    for (;;) {
      try {
        last = await this.eval(fn, ...args);
        if (last) return last;
      } catch (err) {
        last = err;
      }
      if (Date.now() > end) throw new Error(`waitFor timed out: ${fn} (last: ${last})${this.lostSessionLog(last)}`);
      await sleep(50);
    }
  }

  async find(css) {
    return this.session.find(css);
  }

  async click(css) {
    return this.session.click(await this.session.find(css));
  }

  text(css) {
    return this.eval((s) => document.querySelector(s)?.textContent ?? null, css);
  }

  /**
   * The element's text once it equals `want` (a string) or matches it (a
   * pattern), or as it stands after `timeoutMs`: for texts the page redraws
   * a moment after what the test waited for, so a failed assertion on the
   * answer still shows what was there.
   * @param {string} css @param {string | RegExp} want
   */
  async settledText(css, want, timeoutMs = 5000) {
    const source = want instanceof RegExp ? want.source : null;
    try {
      await this.waitFor((s, w, src) => {
        const t = document.querySelector(s)?.textContent ?? '';
        return src !== null ? new RegExp(src).test(t) : t === w;
      }, timeoutMs, css, source === null ? want : '', source);
    } catch {
      /* the caller's assertion tells what was shown instead */
    }
    return this.text(css);
  }

  keys(...k) {
    return this.session.keys(...k);
  }

  /** Saves a screenshot under tests/e2e/out/ and answers its path. */
  async screenshot(name) {
    mkdirSync(outDir, { recursive: true });
    const file = join(outDir, `${name}.png`);
    writeFileSync(file, await this.session.screenshot());
    return file;
  }

  /** Ends the session (and with it the desk); keeps the home for a restart. */
  async stop() {
    try {
      await this.session.delete();
    } catch {
      /* the desk may already be gone */
    }
    for (const child of [this.driver, this.program].filter(Boolean)) {
      child.kill();
      // A child ended by a signal has no exit code but a signal code: a second stop() must not wait for it.
      await new Promise((r) => (child.exitCode !== null || child.signalCode !== null ? r() : child.once('exit', r)));
    }
    await endProcessesOfHome(this.home);
    running.delete(this.entry);
    await this.relay?.close();
  }

  /** Stops and removes the home if this desk made it. */
  async close() {
    await this.stop();
    if (this.ownHome) rmSync(this.home, { recursive: true, force: true, maxRetries: 10, retryDelay: 100 });
  }
}
