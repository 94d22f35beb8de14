// Session churn soak: terminals connect, get their welcome and leave, many
// times over, against the real desk; reports the memory of the desk and of
// its web process before, right after, and after an idle pause.
//
//   xvfb-run -a node bench/lan-soak.mjs [churns=10000] [parallel=16] [idleSeconds=30]
//
// Every start and end of a session sends "lan://clients" to the page, so the
// web process's memory shows whether host events leave anything behind.
import { readFileSync, readdirSync } from 'node:fs';
import { loadavg } from 'node:os';
import { Desk } from '../tests/e2e/lib/desk.mjs';
import { WsClient } from '../tests/e2e/lib/ws-client.mjs';
import { compared, loadLine } from './lib/report.mjs';
import { normalStartEnv, modeLine } from './lib/desk-mode.mjs';

const churns = Number(process.argv[2] ?? 10000);
const parallel = Number(process.argv[3] ?? 16);
const idleSeconds = Number(process.argv[4] ?? 30);
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const load0 = loadavg();

function ppid(pid) {
  const s = readFileSync(`/proc/${pid}/stat`, 'utf8');
  return Number(s.slice(s.lastIndexOf(')') + 2).split(' ')[1]);
}
function descendants(pid) {
  const out = [];
  for (const d of readdirSync('/proc')) {
    if (!/^\d+$/.test(d)) continue;
    try {
      if (ppid(d) === pid) out.push(Number(d), ...descendants(Number(d)));
    } catch {
      /* gone */
    }
  }
  return out;
}
const cmdline = (pid) => readFileSync(`/proc/${pid}/cmdline`, 'utf8');
function memoryMb(pid) {
  const status = readFileSync(`/proc/${pid}/status`, 'utf8');
  const rss = Number(/VmRSS:\s+(\d+)/.exec(status)[1]) / 1024;
  const pss = Number(/Pss:\s+(\d+)/.exec(readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8'))[1]) / 1024;
  return { rss, pss };
}

const desk = await Desk.start({ env: normalStartEnv() });
try {
  const all = descendants(desk.driver.pid);
  const deskPid = all.find((p) => cmdline(p).split('\0')[0].endsWith('/vantlap'));
  const webPid = descendants(deskPid).find((p) => cmdline(p).includes('WebKitWebProcess'));
  if (!deskPid || !webPid) throw new Error('desk or web process not found');
  await desk.waitFor(() => document.body.dataset.ready === '1', 15000);
  const port = (await desk.invoke('lan_info')).port;
  await sleep(3000);
  const before = { desk: memoryMb(deskPid), web: memoryMb(webPid) };

  let next = 0;
  let failures = 0;
  const started = Date.now();
  async function worker() {
    while (next < churns) {
      const n = next++;
      try {
        // Spread over source addresses: each allows only a few sessions without a role.
        const t = await WsClient.open(port, `/ws?lane=${(n % 4) + 1}&name=Soak${n % 100}`, '127.0.0.1', `127.0.30.${1 + (n % 200)}`);
        await t.next();
        t.close();
      } catch {
        failures++;
      }
    }
  }
  await Promise.all(Array.from({ length: parallel }, worker));
  const seconds = (Date.now() - started) / 1000;
  await desk.waitFor(async () => true);
  await sleep(2000);
  const after = { desk: memoryMb(deskPid), web: memoryMb(webPid) };
  await sleep(idleSeconds * 1000);
  const idle = { desk: memoryMb(deskPid), web: memoryMb(webPid) };
  const clients = await desk.invoke('lan_clients');

  const fmt = (m) => `RSS ${m.rss.toFixed(0)} MB, PSS ${m.pss.toFixed(0)} MB`;
  console.log(`churns ${churns} (${parallel} at a time) in ${seconds.toFixed(1)} s, ${(churns / seconds).toFixed(0)}/s, failures ${failures}, left registered ${clients.length}`);
  for (const who of ['web', 'desk']) {
    console.log(`${who === 'web' ? 'web process' : 'desk       '}: before ${fmt(before[who])} | after ${fmt(after[who])} | after ${idleSeconds} s idle ${fmt(idle[who])}`);
  }
  const grown = idle.web.rss - before.web.rss;
  console.log(`${compared({ label: 'web process RSS after the idle pause', value: idle.web.rss, unit: 'MB', floorLabel: 'its own start', floor: before.web.rss, samples: `${churns} churns`, goal: 'back within 30 MB of its start', met: grown <= 30 })} (${grown >= 0 ? '+' : ''}${grown.toFixed(0)} MB)`);
  console.log(`goal: no failed churn and no session left registered: ${failures === 0 && clients.length === 0 ? 'met' : 'MISSED'}`);
  console.log(`${modeLine()}; ${loadLine(load0)}`);
} finally {
  await desk.close();
}
