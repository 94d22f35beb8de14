// A flood of connections that never finish their request, from several LAN
// hosts, against the real desk under a test-sized descriptor limit: the desk
// still writes its config, opens a database and lets a terminal join.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { connect } from 'node:net';
import { readFileSync, readdirSync } from 'node:fs';
import { Desk, dataFolder } from './lib/desk.mjs';
import { WsClient } from './lib/ws-client.mjs';

const kDescriptors = 320;
const kHosts = 10; // 127.0.0.2 … 127.0.0.11
const kPerHost = 60;

function ppid(pid) {
  const s = readFileSync(`/proc/${pid}/stat`, 'utf8');
  return Number(s.slice(s.lastIndexOf(')') + 2).split(' ')[1]);
}
function deskPid(driverPid) {
  const seen = [driverPid];
  for (let i = 0; i < seen.length; i++) {
    for (const d of readdirSync('/proc')) {
      if (!/^\d+$/.test(d)) continue;
      try {
        if (ppid(d) !== seen[i]) continue;
        if (readFileSync(`/proc/${d}/cmdline`, 'utf8').split('\0')[0].endsWith('/vantlap')) return Number(d);
        seen.push(Number(d));
      } catch {
        /* gone */
      }
    }
  }
  throw new Error('desk process not found');
}

/** Opens one connection from `source` that sends half a request and waits. */
function halfOpen(port, source) {
  return new Promise((resolve) => {
    const socket = connect({ port, host: '127.0.0.1', localAddress: source });
    const done = () => resolve(socket);
    socket.on('error', () => {}); // refused ones are reset; that is expected
    socket.once('connect', () => {
      socket.write('GET /t/1 HTTP/1.1\r\nHost: desk\r\n');
      done();
    });
    socket.once('error', done);
    socket.setTimeout(3000, done);
  });
}

let desk;
let port;
const flood = [];
before(async () => {
  desk = await Desk.start();
  port = (await desk.invoke('lan_info')).port;
  execFileSync('prlimit', ['--pid', String(deskPid(desk.driver.pid)), `--nofile=${kDescriptors}:${kDescriptors}`]);
});
after(async () => {
  for (const s of flood) s.destroy();
  await desk?.close();
});

test('under a connection flood the desk keeps its files and terminals', async () => {
  const opening = [];
  for (let h = 0; h < kHosts; h++)
    for (let i = 0; i < kPerHost; i++) opening.push(halfOpen(port, `127.0.0.${h + 2}`));
  flood.push(...(await Promise.all(opening)));
  await new Promise((r) => setTimeout(r, 300)); // refusals arrive
  const held = flood.filter((s) => !s.destroyed && s.readyState === 'open').length;
  assert.ok(held > 0, 'the flood holds some connections');

  // Config write and read.
  const content = JSON.stringify({ flood: held });
  assert.equal(await desk.invoke('write_local_config', { content }), null);
  assert.equal(await desk.invoke('read_local_config'), content);
  assert.equal(typeof (await desk.invoke('rt_client_identity')).clientId, 'string');
  // A database the desk has not opened yet.
  const rows = await desk.evalAsync(async (file) => {
    const s = window.__vantlapShell;
    const h = await s.call('platform', 'sql_load', { connection: 'sqlite:' + file });
    return s.call('platform', 'sql_select', { handle: h, statement: 'SELECT 1 AS one', values: [] });
  }, `${dataFolder(desk.home)}/flood-check.db`);
  assert.deepEqual(rows, [{ one: 1 }]);
  // A terminal from another host joins.
  const phone = await WsClient.open(port, '/ws?lane=1&name=Flood');
  const welcome = await phone.next();
  assert.equal(welcome.type, 'welcome');
  phone.close();
  console.log(`flood: ${flood.length} opened, ${held} held by the desk`);
});
