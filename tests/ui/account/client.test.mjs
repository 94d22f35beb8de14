// The account client against the loopback stand-in of the service: device
// proof, registration rules, the single 403 re-registration, failure texts.
import { test, describe, before, after, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import { cipherText, proofHeaders } from '../../../ui/account/proof.js';
import { AccountClient, TEXTS, withClientId, queryText, baseAddress, carriesPasswordSafely } from '../../../ui/account/client.js';
import { keyStore, KEYS } from '../../../ui/account/storage.js';
import { fetchTransport, hostTransport } from '../../../ui/account/transport.js';
import { invoke } from '../../../ui/core/host.js';
import { startHost } from '../../support/host-adapter.mjs';
import { identitySource } from '../../../ui/account/ports.js';
import { startAccountService, openCipher } from '../../support/account-service.mjs';

const SEED = 'Skyvell.Vantlap/device-proof#seed';
const FACTOR = 'VantlapDynFactor2024';
const CLIENT_ID = '0b6f3d2e-9a41-4c7e-8f15-2d9c6a7b1e04';

test('device proof matches a vector computed with an independent implementation', async () => {
  // Python `cryptography`: HKDF-SHA256(seed‖factor, salt=seed, info=factor) → AES-256-GCM, IV 00..0b.
  const expected = 'AAECAwQFBgcICQoLn4WLoK5lWeB2V3u0xewCLXNqpSm6Yqf/GUs1VDbGqrYHH9NVywU3fh6hoh7WoJUqGV2jgA==';
  assert.equal(await cipherText(CLIENT_ID, { seed: SEED, factor: FACTOR, iv: Uint8Array.from({ length: 12 }, (_, i) => i) }), expected);

  const a = await proofHeaders({ clientId: CLIENT_ID, seed: SEED, factor: FACTOR, localIp: null });
  const b = await proofHeaders({ clientId: CLIENT_ID, seed: SEED, factor: FACTOR, localIp: '192.168.1.20' });
  assert.notEqual(a['X-Client-Cipher'], b['X-Client-Cipher'], 'a fresh IV for every request');
  for (const h of [a, b]) assert.equal(openCipher(h['X-Client-Cipher'], SEED, FACTOR), CLIENT_ID);
  assert.deepEqual(Object.keys(a).sort(), ['Content-Type', 'X-Client-Cipher', 'X-Client-DynamicFactor']);
  assert.equal(a['X-Client-DynamicFactor'], FACTOR);
  assert.equal(a['Content-Type'], 'application/json');
  assert.equal(b['X-Client-IP'], '192.168.1.20');
});

test('addresses: base override, clientId query, URL encoding, password transport', () => {
  const store = keyStore(null);
  for (const [override, base] of [[null, 'https://svc.example'], ['   ', 'https://svc.example'], ['http://127.0.0.1:9/', 'http://127.0.0.1:9'], [' https://other.example/api// ', 'https://other.example/api']]) {
    if (override === null) store.remove(KEYS.base);
    else store.set(KEYS.base, override);
    assert.equal(baseAddress(store, 'https://svc.example'), base, `override ${JSON.stringify(override)}`);
  }
  for (const [path, id, out] of [
    ['/api/user/me', 'abc', '/api/user/me?clientId=abc'],
    ['/api/x?a=1', 'abc', '/api/x?a=1&clientId=abc'],
    ['/api/user/me', 'a b&c=d/é', '/api/user/me?clientId=a%20b%26c%3Dd%2F%C3%A9'],
  ]) assert.equal(withClientId(path, id), out);
  assert.equal(queryText({ clientId: 'x', clientName: 'PC-01 调试', clientIp: null }), '?clientId=x&clientName=PC-01%20%E8%B0%83%E8%AF%95');
  for (const [base, ok] of [
    ['https://api.example.com', true], ['http://127.0.0.1:8080', true], ['http://localhost:3000', true], ['http://[::1]:80', true],
    ['http://192.168.1.5:8080', false], ['http://api.example.com', false], ['ftp://127.0.0.1', false], ['not a url', false],
  ]) assert.equal(carriesPasswordSafely(base), ok, base);
});

test('local storage that cannot be used falls back to memory', () => {
  const broken = { getItem() { throw new Error('denied'); }, setItem() { throw new Error('denied'); }, removeItem() { throw new Error('denied'); } };
  for (const backing of [null, /** @type {any} */ (broken)]) {
    const s = keyStore(backing);
    s.set(KEYS.session, 'x');
    assert.equal(s.get(KEYS.session), 'x');
    s.remove(KEYS.session);
    assert.equal(s.get(KEYS.session), null);
  }
});

test('outside the shell a random stand-in identity is kept in storage', async () => {
  delete globalThis.__vantlapShell;
  const store = keyStore(null);
  const first = await identitySource(store, 'Vantlap')();
  assert.match(first.clientId, /^[0-9a-f-]{36}$/);
  assert.match(first.deviceName, /-调试$/);
  assert.equal(first.deviceType, 'Vantlap');
  assert.equal((await identitySource(store, 'Vantlap')()).clientId, first.clientId);
  assert.equal(store.get(KEYS.browserClientId), first.clientId);
});

// The same rules through both transports: the desk's host (libcurl) and the browser's fetch.
for (const kind of ['host', 'fetch']) describe(`against the service (${kind})`, () => {
  /** @type {Awaited<ReturnType<typeof startAccountService>>} */
  let svc;
  /** @type {Awaited<ReturnType<typeof startHost>> | null} */
  let host = null;
  before(async () => {
    svc = await startAccountService({ seed: SEED, factor: FACTOR });
    if (kind === 'host') host = await startHost();
  });
  after(async () => {
    await host?.close();
    await svc.close();
  });
  beforeEach(() => {
    svc.requests.length = 0;
    svc.devices.clear();
    svc.users.clear();
    svc.bindings.clear();
    svc.override = null;
  });

  /** A client on a fresh store pointed at the stand-in; `lines` collects its console lines. */
  function makeClient({ store = keyStore(null), timeoutMs = 15000, clientId = CLIENT_ID, ip = '10.0.0.7', base = svc.base } = {}) {
    const lines = [];
    let identityCalls = 0;
    const client = new AccountClient({
      settings: { baseAddress: base, timeoutMs, logTag: '[API]', deviceType: 'Vantlap', proofSeed: SEED, proofFactor: FACTOR, appVersion: '0.1.1' },
      identity: async () => { identityCalls++; return { clientId, deviceName: 'RACE-PC-root', deviceType: 'Vantlap' }; },
      localIp: async () => ip,
      store,
      send: kind === 'host' ? hostTransport() : fetchTransport(),
      log: (...parts) => lines.push(parts.join(' ')),
      now: () => new Date('2026-05-01T08:00:00.000Z'),
    });
    return { client, store, lines, identityCalls: () => identityCalls };
  }
  const paths = () => svc.requests.map((r) => r.path);

  test('first request registers the device with its identity and remembers it', async () => {
    const { client, store, lines, identityCalls } = makeClient();
    const [a, b] = await Promise.all([client.whoAmI(), client.whoAmI()]);
    assert.equal(a.answered && b.answered, true);
    assert.deepEqual(paths(), ['/api/client/register', '/api/user/me', '/api/user/me'], 'concurrent callers share one registration');
    const reg = svc.requests[0];
    assert.equal(reg.method, 'GET');
    assert.equal(reg.rawQuery, `?clientId=${CLIENT_ID}&clientName=RACE-PC-root&appVersion=0.1.1&clientIp=10.0.0.7`);
    for (const r of svc.requests) {
      assert.equal(r.proofId, CLIENT_ID);
      assert.equal(r.headers['x-client-ip'], '10.0.0.7');
    }
    assert.equal(store.get(KEYS.registered), `${CLIENT_ID}|2026-05-01T08:00:00.000Z`);
    assert.ok(lines.includes(`[API] 客户端注册成功：${CLIENT_ID}`), lines.join('\n'));
    assert.equal(identityCalls(), 1, 'the identity is asked once');
  });

  test('a registration stored in an earlier run is trusted and followed by one heartbeat', async () => {
    const store = keyStore(null);
    store.set(KEYS.registered, `${CLIENT_ID}|2026-04-01T00:00:00.000Z`);
    svc.devices.add(CLIENT_ID);
    const { client } = makeClient({ store });
    await client.whoAmI();
    await client.whoAmI();
    await new Promise((r) => setTimeout(r, 50));
    assert.deepEqual(paths().sort(), ['/api/client/heartbeat', '/api/user/me', '/api/user/me']);
    const hb = svc.requests.find((r) => r.path === '/api/client/heartbeat');
    assert.equal(hb.method, 'POST');
    assert.equal(hb.rawQuery, `?clientId=${CLIENT_ID}`);
    assert.deepEqual(hb.json, { deviceName: 'RACE-PC-root', deviceType: 'Vantlap', appVersion: '0.1.1' });
  });

  test('a stored registration of another clientId is ignored', async () => {
    const store = keyStore(null);
    store.set(KEYS.registered, `11111111-2222-3333-4444-555555555555|2026-04-01T00:00:00.000Z`);
    const { client } = makeClient({ store });
    await client.whoAmI();
    assert.deepEqual(paths(), ['/api/client/register', '/api/user/me']);
    assert.match(store.get(KEYS.registered) ?? '', new RegExp(`^${CLIENT_ID}\\|`));
  });

  test('a 403 forces one registration and one repeat', async (t) => {
    await t.test('the repeat succeeds', async () => {
      svc.requests.length = 0;
      let forbidden = 1;
      svc.override = (r) => (r.path === '/api/user/me' && forbidden-- > 0 ? { status: 403, body: '' } : null);
      const { client, lines } = makeClient();
      const { answered } = await client.whoAmI();
      assert.equal(answered, true);
      assert.deepEqual(paths(), ['/api/client/register', '/api/user/me', '/api/client/register', '/api/user/me']);
      assert.ok(lines.includes('[API] 收到 403，重新注册客户端后重试…'));
    });
    await t.test('a second 403 ends with the 403 text', async () => {
      svc.requests.length = 0;
      svc.override = (r) => (r.path === '/api/user/me' ? { status: 403, body: '' } : null);
      const { client, store } = makeClient();
      const { answer } = await client.whoAmI();
      assert.deepEqual(answer, { success: false, message: TEXTS.forbidden });
      assert.deepEqual(paths(), ['/api/client/register', '/api/user/me', '/api/client/register', '/api/user/me']);
      assert.ok(store.get(KEYS.registered), 'the forced registration itself succeeded');
    });
    await t.test('a failing forced registration ends with the 403 text without a repeat', async () => {
      svc.requests.length = 0;
      let registrations = 0;
      svc.override = (r) => {
        if (r.path === '/api/user/me') return { status: 403, body: '' };
        if (r.path === '/api/client/register' && registrations++ > 0) return { status: 500, body: '' };
        return null;
      };
      const { client, store, lines } = makeClient();
      const answer = await client.request('POST', '/api/user/me');
      assert.deepEqual(answer, { success: false, message: TEXTS.forbidden });
      assert.deepEqual(paths(), ['/api/client/register', '/api/user/me', '/api/client/register']);
      assert.equal(store.get(KEYS.registered), null, 'the registration is forgotten');
      assert.ok(lines.includes('[API] 客户端注册失败：HTTP 500'));
    });
  });

  test('failure texts', async () => {
    const long = '错'.repeat(150) + 'x'.repeat(150);
    const cases = [
      { name: 'status without body', answer: { status: 500, body: '' }, message: 'HTTP 500' },
      { name: 'status with body cut at 200', answer: { status: 502, body: long }, message: `HTTP 502：${long.slice(0, 200)}` },
      { name: 'unparsable body', answer: { status: 200, body: '<html>' }, message: '响应解析失败' },
      { name: 'no answer in time', answer: { hang: true }, message: '请求超时，请检查服务端是否可达', timeoutMs: 150 },
    ];
    for (const c of cases) {
      svc.override = (r) => (r.path === '/api/user/me' ? c.answer : null);
      const { client } = makeClient({ timeoutMs: c.timeoutMs });
      assert.deepEqual(await client.request('POST', '/api/user/me'), { success: false, message: c.message }, c.name);
    }
  });

  test('a registration that fails answers "unreachable" without sending the request', async () => {
    const cases = [
      { name: 'refused by the service', override: { status: 200, body: { success: false } }, line: '客户端注册被拒绝：未知原因' },
      { name: 'HTTP failure', override: { status: 503, body: '' }, line: '客户端注册失败：HTTP 503' },
    ];
    for (const c of cases) {
      svc.requests.length = 0;
      svc.override = () => c.override;
      const { client, lines } = makeClient();
      assert.deepEqual(await client.request('POST', '/api/user/me'), { success: false, message: TEXTS.unreachable(svc.base) }, c.name);
      assert.deepEqual(paths(), ['/api/client/register']);
      assert.ok(lines.includes(`[API] ${c.line}`), lines.join('\n'));
    }
    const closed = 'http://127.0.0.1:9';
    const { client, lines } = makeClient({ base: closed });
    assert.deepEqual((await client.whoAmI()).answer, { success: false, message: TEXTS.unreachable(closed) });
    assert.ok(lines.some((l) => l.startsWith('[API] 客户端注册异常：')), lines.join('\n'));
  });

  test('account operations keep the stored account in step with the answers', async () => {
    const { client, store } = makeClient();
    const seen = [];
    client.watch((a) => seen.push(a?.userName ?? null));

    const created = await client.createAccount('pilot_07', 's3cret!', '   ');
    assert.equal(created.success, true);
    const reg = svc.requests.find((r) => r.path === '/api/user/register');
    assert.deepEqual(reg.json, { userName: 'pilot_07', password: 's3cret!', displayName: 'pilot_07' }, 'an empty nickname sends the user name');
    assert.deepEqual(JSON.parse(store.get(KEYS.session) ?? ''), { userId: 'u-1', userName: 'pilot_07', displayName: 'pilot_07', at: '2026-05-01T08:00:00.000Z' });

    assert.equal((await client.signOut()).success, true);
    assert.equal(store.get(KEYS.session), null);
    assert.equal((await client.signIn('pilot_07', 'wrong')).message, '用户名或密码错误');
    assert.equal(client.account, null);
    assert.equal((await client.signIn('pilot_07', 's3cret!')).success, true);
    assert.equal(client.account?.userId, 'u-1');

    // Who-am-I: the service's word wins over what is stored.
    svc.bindings.clear();
    assert.equal((await client.whoAmI()).answered, true);
    assert.equal(client.account, null);
    assert.equal(store.get(KEYS.session), null);
    assert.deepEqual(seen, ['pilot_07', null, 'pilot_07', null]);
  });

  test('a who-am-I answered after a newer sign-in does not undo it', async () => {
    svc.users.set('late', { userId: 'u-9', userName: 'late', displayName: '', password: 'pw' });
    svc.override = (r) => (r.path === '/api/user/me' ? { delayMs: 300 } : null);
    const { client } = makeClient();
    const pending = client.whoAmI(); // the service computes "not signed in" now, answers late
    await new Promise((r) => setTimeout(r, 100));
    assert.equal((await client.signIn('late', 'pw')).success, true);
    assert.equal((await pending).answered, true);
    assert.deepEqual(client.account, { userId: 'u-9', userName: 'late', displayName: 'late' });
  });

  test('passwords are never sent in the clear to another machine', async () => {
    const { client } = makeClient({ base: 'http://192.168.1.50:8080' });
    for (const answer of [await client.signIn('a', 'b'), await client.createAccount('a', 'b', '')]) {
      assert.deepEqual(answer, { success: false, message: TEXTS.insecure('http://192.168.1.50:8080') });
    }
    assert.equal(svc.requests.length, 0);
  });
});

test('the host sends only what the account client forms', async () => {
  const host = await startHost();
  try {
    const ok = { method: 'GET', url: 'http://127.0.0.1:9/api/user/me', headers: { 'Content-Type': 'application/json' }, timeoutMs: 1000 };
    for (const [change, error] of [
      [{ method: 'DELETE' }, /不支持的方法 DELETE/],
      [{ url: 'file:///etc/passwd' }, /地址不是 http\/https/],
      [{ url: 'http://127.0.0.1:9/a\r\nX: y' }, /地址不是 http\/https/],
      [{ headers: { Cookie: 'a=b' } }, /不允许的请求头 Cookie/],
      [{ headers: { 'X-Client-IP': '1.2.3.4\r\nHost: evil' } }, /请求头 X-Client-IP 的值无效/],
    ]) await assert.rejects(invoke('account_http_request', { ...ok, ...change }), error, JSON.stringify(change));
    await assert.rejects(invoke('account_http_request', ok), /^Error: 账号服务请求失败：/, 'a closed port is a failure, not an answer');
  } finally {
    await host.close();
  }
});
