// @ts-check
// The account service client: device registration, device proof on every
// request, the single re-registration after a 403, and the signed-in
// account. Every failure ends as an answer { success: false, message };
// nothing is thrown to the screens.
import { KEYS } from './storage.js';
import { proofHeaders } from './proof.js';
import { TimeoutError } from './transport.js';

/**
 * @typedef {{ baseAddress: string, timeoutMs: number, logTag: string, deviceType: string,
 *   proofSeed: string, proofFactor: string, appVersion: string }} ClientSettings
 * @typedef {{ clientId: string, deviceName: string, deviceType: string }} Identity
 * @typedef {{ userId: string, userName: string, displayName: string }} Account
 * @typedef {{ success: boolean, message?: string, data?: any }} Answer
 * @typedef {{
 *   settings: ClientSettings,
 *   identity: () => Promise<Identity>,
 *   localIp: () => Promise<string | null>,
 *   store: import('./storage.js').KeyStore,
 *   send: import('./transport.js').Transport,
 *   log?: (...parts: any[]) => void,
 *   now?: () => Date,
 * }} ClientDeps
 */

export const TEXTS = Object.freeze({
  unreachable: (base) => `服务端不可达：客户端注册失败（${base}）`,
  forbidden: '设备认证失败（403）：客户端注册未通过，请检查服务端地址与网络',
  unparsable: '响应解析失败',
  timeout: '请求超时，请检查服务端是否可达',
  insecure: (base) => `服务端地址不安全：密码只通过 https 发送，http 仅限本机地址（${base}）`,
});

/** The base address: the stored override when present (trailing "/" removed), else the build's. */
export function baseAddress(store, builtIn) {
  const override = (store.get(KEYS.base) ?? '').trim().replace(/\/+$/, '');
  return override || builtIn;
}

/** Appends `clientId` with "?" or "&", URL-encoded. */
export function withClientId(path, clientId) {
  return `${path}${path.includes('?') ? '&' : '?'}clientId=${encodeURIComponent(clientId)}`;
}

/** A query text from the members that are present (null/undefined left out). */
export function queryText(params) {
  const parts = [];
  for (const [k, v] of Object.entries(params)) {
    if (v !== null && v !== undefined) parts.push(`${encodeURIComponent(k)}=${encodeURIComponent(String(v))}`);
  }
  return parts.length ? `?${parts.join('&')}` : '';
}

/** True when a password may travel to this base: https, or http to this machine only. */
export function carriesPasswordSafely(base) {
  let url;
  try {
    url = new URL(base);
  } catch {
    return false;
  }
  if (url.protocol === 'https:') return true;
  if (url.protocol !== 'http:') return false;
  const host = url.hostname.replace(/^\[|\]$/g, '').toLowerCase();
  return host === 'localhost' || host === '::1' || /^127(\.\d{1,3}){3}$/.test(host);
}

/** The failure text of an answer that is not a success status. */
export function statusText(status, body) {
  return body ? `HTTP ${status}：${body.slice(0, 200)}` : `HTTP ${status}`;
}

/** Account from a service `data` object; the display name falls back to the user name. */
export function accountFrom(data) {
  const userName = String(data.userName ?? '');
  return { userId: String(data.userId), userName, displayName: String(data.displayName || userName) };
}

export class AccountClient {
  /** @param {ClientDeps} deps */
  constructor(deps) {
    this.deps = deps;
    /** @type {Promise<Identity> | null} */
    this.identityAsked = null;
    /** @type {Promise<string | null> | null} */
    this.ipAsked = null;
    this.registered = false;
    /** @type {Promise<boolean> | null} */
    this.registering = null;
    /** @type {Account | null} */
    this.account = readStoredAccount(deps.store);
    /** Counts account changes, so that a late who-am-I cannot undo a newer sign-in. */
    this.changes = 0;
    /** @type {Set<(account: Account | null) => void>} */
    this.watchers = new Set();
  }

  /** Console lines of the client, each behind its log tag. */
  log(...parts) {
    (this.deps.log ?? console.log)(this.deps.settings.logTag, ...parts);
  }
  now() {
    return (this.deps.now ?? (() => new Date()))();
  }

  /** Asked once; a failure is not kept, so the next request asks again. */
  identity() {
    if (!this.identityAsked) {
      this.identityAsked = this.deps.identity();
      this.identityAsked.catch(() => { this.identityAsked = null; });
    }
    return this.identityAsked;
  }

  /** Asked once per document; a failure is logged and counts as unknown for good. */
  localIp() {
    this.ipAsked ??= this.deps.localIp().catch((err) => {
      this.log(`读取本机 IP 失败：${reason(err)}`);
      return null;
    });
    return this.ipAsked;
  }

  /** The settings and the base address in force (the override may change at any time). */
  context() {
    const s = this.deps.settings;
    return { s, base: baseAddress(this.deps.store, s.baseAddress) };
  }

  /**
   * One HTTP exchange with the device-proof headers.
   * @param {string} method @param {string} pathAndQuery @param {any} [body]
   */
  async exchange(method, pathAndQuery, body) {
    const { s, base } = this.context();
    const [{ clientId }, localIp] = await Promise.all([this.identity(), this.localIp()]);
    const headers = await proofHeaders({ clientId, seed: s.proofSeed, factor: s.proofFactor, localIp });
    return this.deps.send({
      method,
      url: base + pathAndQuery,
      headers,
      body: body === undefined ? undefined : JSON.stringify(body),
      timeoutMs: s.timeoutMs,
    });
  }

  /** Makes sure the device is registered; answers whether it is. */
  ensureRegistered(forced = false) {
    if (!forced) {
      if (this.registered) return Promise.resolve(true);
      if (this.registering) return this.registering;
    }
    const run = this.register(forced).finally(() => {
      if (this.registering === run) this.registering = null;
    });
    this.registering = run;
    return run;
  }

  async register(forced) {
    try {
      const id = await this.identity();
      const { s } = this.context();
      if (!forced && (this.deps.store.get(KEYS.registered) ?? '').startsWith(`${id.clientId}|`)) {
        this.registered = true;
        void this.heartbeat(id, s);
        return true;
      }
      const ip = await this.localIp();
      const query = queryText({ clientId: id.clientId, clientName: id.deviceName, appVersion: s.appVersion, clientIp: ip || null });
      const res = await this.exchange('GET', `/api/client/register${query}`);
      if (res.status < 200 || res.status > 299) {
        this.log(`客户端注册失败：HTTP ${res.status}`);
        return false;
      }
      const answer = parseAnswer(res.text);
      if (answer?.success !== true) {
        this.log(`客户端注册被拒绝：${answer?.message || '未知原因'}`);
        return false;
      }
      this.deps.store.set(KEYS.registered, `${id.clientId}|${this.now().toISOString()}`);
      this.registered = true;
      this.log(`客户端注册成功：${id.clientId}`);
      return true;
    } catch (err) {
      this.log(`客户端注册异常：${reason(err)}`);
      return false;
    }
  }

  /** @param {Identity} id @param {ClientSettings} s */
  async heartbeat(id, s) {
    try {
      const res = await this.exchange('POST', withClientId('/api/client/heartbeat', id.clientId), {
        deviceName: id.deviceName,
        deviceType: id.deviceType || s.deviceType,
        appVersion: s.appVersion,
      });
      if (res.status < 200 || res.status > 299) this.log(`心跳上报失败：HTTP ${res.status}`);
    } catch (err) {
      this.log(`心跳上报异常：${reason(err)}`);
    }
  }

  forgetRegistration() {
    this.registered = false;
    this.deps.store.remove(KEYS.registered);
  }

  /**
   * One account request.
   * @param {string} method @param {string} path @param {any} [body]
   * @returns {Promise<Answer>}
   */
  async request(method, path, body) {
    try {
      if (!(await this.ensureRegistered())) return { success: false, message: TEXTS.unreachable(this.context().base) };
      const { clientId } = await this.identity();
      const address = withClientId(path, clientId);
      let res = await this.exchange(method, address, body);
      if (res.status === 403) {
        this.log('收到 403，重新注册客户端后重试…');
        this.forgetRegistration();
        if (!(await this.ensureRegistered(true))) return { success: false, message: TEXTS.forbidden };
        res = await this.exchange(method, address, body);
        if (res.status === 403) return { success: false, message: TEXTS.forbidden };
      }
      if (res.status < 200 || res.status > 299) return { success: false, message: statusText(res.status, res.text) };
      const answer = parseAnswer(res.text);
      return answer ?? { success: false, message: TEXTS.unparsable };
    } catch (err) {
      return { success: false, message: reason(err) };
    }
  }

  // ---- operations ------------------------------------------------------

  /** @param {string} userName @param {string} password */
  async signIn(userName, password) {
    const refusal = this.passwordRefusal();
    if (refusal) return refusal;
    const answer = await this.request('POST', '/api/user/login', { userName, password });
    if (answer.success === true && answer.data?.userId) this.take(accountFrom(answer.data));
    return answer;
  }

  /** @param {string} userName @param {string} password @param {string} nickname */
  async createAccount(userName, password, nickname) {
    const refusal = this.passwordRefusal();
    if (refusal) return refusal;
    const displayName = nickname.trim() || userName;
    const answer = await this.request('POST', '/api/user/register', { userName, password, displayName });
    if (answer.success === true && answer.data?.userId) this.take(accountFrom(answer.data));
    return answer;
  }

  /**
   * Who-am-I: the service's word replaces the stored account whenever it
   * answers with data — unless a sign-in or sign-out answered meanwhile,
   * which is the later word.
   */
  async whoAmI() {
    const asked = this.changes;
    const answer = await this.request('POST', '/api/user/me');
    const data = answer.success === true && answer.data && typeof answer.data === 'object' ? answer.data : null;
    if (data && this.changes === asked) this.take(data.isLoggedIn === true && data.userId ? accountFrom(data) : null);
    return { answer, answered: data !== null };
  }

  async signOut() {
    const answer = await this.request('POST', '/api/user/unbind-device');
    if (answer.success === true) this.take(null);
    return answer;
  }

  passwordRefusal() {
    const { base } = this.context();
    return carriesPasswordSafely(base) ? null : { success: false, message: TEXTS.insecure(base) };
  }

  /** @param {Account | null} account */
  take(account) {
    this.changes++;
    this.account = account;
    if (account) this.deps.store.set(KEYS.session, JSON.stringify({ ...account, at: this.now().toISOString() }));
    else this.deps.store.remove(KEYS.session);
    for (const fn of this.watchers) fn(account);
  }

  /** @param {(account: Account | null) => void} fn */
  watch(fn) {
    this.watchers.add(fn);
    return () => this.watchers.delete(fn);
  }
}

function readStoredAccount(store) {
  try {
    const v = JSON.parse(store.get(KEYS.session) ?? 'null');
    return v && typeof v === 'object' && v.userId ? accountFrom(v) : null;
  } catch {
    return null;
  }
}

function parseAnswer(text) {
  try {
    const v = JSON.parse(text);
    return v && typeof v === 'object' && !Array.isArray(v) ? v : null;
  } catch {
    return null;
  }
}

function reason(err) {
  if (err instanceof TimeoutError) return TEXTS.timeout;
  if (err instanceof Error) return err.message;
  return String(err);
}
