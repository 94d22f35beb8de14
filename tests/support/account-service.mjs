// A stand-in for the maker's account service on loopback, for tests. It
// checks every request's device proof by decrypting it (node's own crypto,
// independent of the page's Web Crypto) with the build's settings, keeps
// devices, users and bindings in memory, and records every request.
import { createServer } from 'node:http';
import { createDecipheriv, hkdfSync } from 'node:crypto';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';

/** The account settings the build fixed (the same header the host compiles). */
export function buildAccountSettings(buildDir) {
  const text = readFileSync(join(buildDir, 'host', 'generated', 'account_build.h'), 'utf8');
  const pick = (name) => {
    const m = text.match(new RegExp(`${name} = "?([^";]*)"?;`));
    if (!m) throw new Error(`${name} missing from account_build.h`);
    return m[1];
  };
  return { baseAddress: pick('kBaseAddress'), timeoutMs: Number(pick('kTimeoutMs')), logTag: pick('kLogTag'), deviceType: pick('kDeviceType'), proofSeed: pick('kProofSeed'), proofFactor: pick('kProofFactor') };
}

/** Decrypts an "X-Client-Cipher" value; answers the clientId or null. */
export function openCipher(value, seed, factor) {
  try {
    const raw = Buffer.from(value, 'base64');
    if (raw.length < 12 + 16) return null;
    const key = Buffer.from(hkdfSync('sha256', Buffer.from(seed + factor, 'utf8'), Buffer.from(seed, 'utf8'), Buffer.from(factor, 'utf8'), 32));
    const d = createDecipheriv('aes-256-gcm', key, raw.subarray(0, 12));
    d.setAuthTag(raw.subarray(raw.length - 16));
    return Buffer.concat([d.update(raw.subarray(12, raw.length - 16)), d.final()]).toString('utf8');
  } catch {
    return null;
  }
}

/**
 * @param {{ seed: string, factor: string }} proof
 * @returns {Promise<{ base: string, requests: any[], devices: Set<string>, users: Map<string, any>, bindings: Map<string, string>,
 *   override: null | ((req: any) => any), close: () => Promise<void> }>}
 */
export async function startAccountService({ seed, factor }) {
  let nextUser = 1;
  const svc = {
    base: '',
    /** Every request: method, path, query, headers, body, clientId from the proof. */
    requests: [],
    devices: new Set(),
    /** userName → { userId, userName, displayName, password } */
    users: new Map(),
    /** clientId → userName */
    bindings: new Map(),
    /** When set, answers a request instead of the service ({ status, body }, { hang: true } or { delayMs }); null lets it through. */
    override: null,
    close: () => new Promise((res) => { server.closeAllConnections?.(); server.close(() => res()); }),
  };

  function reply(res, status, body) {
    const text = typeof body === 'string' ? body : JSON.stringify(body);
    res.writeHead(status, { 'Content-Type': 'application/json; charset=utf-8' });
    res.end(text);
  }

  function answer(req) {
    const clientId = req.query.get('clientId');
    if (req.headers['x-client-dynamicfactor'] !== factor || !clientId || req.proofId !== clientId) {
      return { status: 403, body: { success: false, message: '设备认证失败' } };
    }
    if (req.method === 'GET' && req.path === '/api/client/register') {
      svc.devices.add(clientId);
      return { status: 200, body: { success: true, message: 'ok', data: { clientId } } };
    }
    if (!svc.devices.has(clientId)) return { status: 403, body: { success: false, message: '设备未注册' } };
    const user = svc.users.get(svc.bindings.get(clientId) ?? '');
    const publicUser = (u) => ({ userId: u.userId, userName: u.userName, displayName: u.displayName });
    switch (`${req.method} ${req.path}`) {
      case 'POST /api/client/heartbeat':
        return { status: 200, body: { success: true } };
      case 'POST /api/user/register': {
        const { userName, password, displayName } = req.json ?? {};
        if (!/^\w{2,30}$/.test(userName ?? '')) return { status: 200, body: { success: false, message: '用户名需为 2~30 位字母、数字或下划线' } };
        if (svc.users.has(userName)) return { status: 200, body: { success: false, message: '用户名已存在' } };
        const u = { userId: `u-${nextUser++}`, userName, displayName: displayName ?? '', password };
        svc.users.set(userName, u);
        svc.bindings.set(clientId, userName);
        return { status: 200, body: { success: true, data: publicUser(u) } };
      }
      case 'POST /api/user/login': {
        const { userName, password } = req.json ?? {};
        const u = svc.users.get(userName);
        if (!u || u.password !== password) return { status: 200, body: { success: false, message: '用户名或密码错误' } };
        svc.bindings.set(clientId, userName);
        return { status: 200, body: { success: true, data: publicUser(u) } };
      }
      case 'POST /api/user/me':
        return { status: 200, body: { success: true, data: user ? { isLoggedIn: true, ...publicUser(user) } : { isLoggedIn: false } } };
      case 'POST /api/user/unbind-device':
        svc.bindings.delete(clientId);
        return { status: 200, body: { success: true } };
      default:
        return { status: 404, body: { success: false, message: 'not found' } };
    }
  }

  const server = createServer((req, res) => {
    // Like a service that knows nothing of the desk page's origin: no CORS
    // headers, so a web view's own fetch would be refused.
    const chunks = [];
    req.on('data', (c) => chunks.push(c));
    req.on('end', () => {
      const url = new URL(req.url ?? '/', 'http://x');
      const body = Buffer.concat(chunks).toString('utf8');
      let json = null;
      try {
        json = body ? JSON.parse(body) : null;
      } catch {
        /* recorded as text */
      }
      const record = {
        method: req.method, path: url.pathname, query: url.searchParams, rawQuery: url.search, headers: req.headers, body, json,
        proofId: openCipher(String(req.headers['x-client-cipher'] ?? ''), seed, factor),
      };
      svc.requests.push(record);
      const forced = svc.override?.(record) ?? null;
      if (forced?.hang) return; // never answers: the client's time limit must end it
      if (forced?.delayMs) {
        // The service's own answer, computed now and sent late.
        const out = answer(record);
        setTimeout(() => reply(res, out.status, out.body), forced.delayMs);
        return;
      }
      const out = forced ?? answer(record);
      reply(res, out.status, out.body);
    });
  });
  await new Promise((res) => server.listen(0, '127.0.0.1', res));
  svc.base = `http://127.0.0.1:${/** @type {any} */ (server.address()).port}`;
  return svc;
}
