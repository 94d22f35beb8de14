// The real desk's LAN service: a phone terminal connects over the network
// and the page hears about it through the host events.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { Desk } from './lib/desk.mjs';
import { WsClient } from './lib/ws-client.mjs';

let desk;
let port;
before(async () => {
  desk = await Desk.start();
  port = (await desk.invoke('lan_info')).port;
  await desk.eval(() => {
    window.__lanSeen = [];
    for (const name of ['lan://clients', 'lan://press', 'lan://closed'])
      window.__vantlapShell.listen(name, (payload) => window.__lanSeen.push({ name, payload }));
  });
});
after(async () => {
  await desk?.close();
});

test('lan_info answers the bound port and LAN addresses', async () => {
  const info = await desk.invoke('lan_info');
  assert.ok(Number.isInteger(info.port) && info.port > 0);
  assert.ok(Array.isArray(info.addresses));
  for (const a of info.addresses) assert.match(a, /^\d+\.\d+\.\d+\.\d+$/);
});

test('the terminal page is served over HTTP', async () => {
  const res = await fetch(`http://127.0.0.1:${port}/t/2`);
  assert.equal(res.status, 200);
  assert.equal(res.headers.get('cache-control'), 'no-store, must-revalidate');
  assert.match(await res.text(), /<html/);
  const redirect = await fetch(`http://127.0.0.1:${port}/`, { redirect: 'manual' });
  assert.equal(redirect.status, 307);
  assert.equal(redirect.headers.get('location'), '/t/1');
});

test('a phone terminal appears in lan://clients, presses as master and leaves', async () => {
  const phone = await WsClient.open(port, '/ws?lane=2&name=E2E%20Phone');
  const welcome = await phone.next();
  assert.equal(welcome.type, 'welcome');
  assert.equal(welcome.lane, 2);
  const id = welcome.clientId;

  await desk.waitFor(
    (cid) => window.__lanSeen.some((e) => e.name === 'lan://clients' && e.payload.some((c) => c.clientId === cid && c.name === 'E2E Phone')),
    5000,
    id,
  );
  assert.equal(await desk.invoke('lan_set_master', { clientId: id, master: true }), null);
  assert.deepEqual(await phone.nextNotState(), { authorized: true, master: true, type: 'role' });

  phone.send({ type: 'press', lane: 4, clientMs: 1 });
  const press = await desk.waitFor(
    (cid) => window.__lanSeen.find((e) => e.name === 'lan://press' && e.payload.clientId === cid)?.payload,
    5000,
    id,
  );
  // Stamped with its arrival on the host clock.
  const { at, ...rest } = press;
  assert.equal(typeof at, 'number');
  assert.deepEqual(rest, { clientId: id, kind: 'gate', lane: 2, name: 'E2E Phone' });

  await desk.invoke('lan_broadcast', { payload: '{"marker":4}' });
  for (let m = await phone.next(); m.data?.marker !== 4; m = await phone.next()) assert.equal(m.type, 'state');

  phone.close();
  const closed = await desk.waitFor(
    (cid) => window.__lanSeen.find((e) => e.name === 'lan://closed' && e.payload.clientId === cid)?.payload,
    5000,
    id,
  );
  assert.deepEqual(closed, { clientId: id, lane: 2, name: 'E2E Phone' });
  assert.deepEqual(await desk.invoke('lan_clients'), []);
});
