// The host clock against this machine's wall-based high-resolution clock,
// read over loopback beside the host (inside its network namespace): a
// terminal session's clock exchange, the reading with the shortest trip of
// many. Prints {"hostMinusWall": ms, "trip": ms}.
//   node host-clock-probe.mjs PORT
import { WsClient } from '../../tests/e2e/lib/ws-client.mjs';

const port = Number(process.argv[2]);
const wall = () => performance.timeOrigin + performance.now();
const c = await WsClient.open(port, '/ws?lane=1&name=clock-probe');
let best = { trip: Infinity, hostMinusWall: NaN };
for (let k = 0; k < 200; k++) {
  const w1 = wall();
  c.send({ type: 'sync', t1: k });
  let m;
  do m = await c.next(); while (m.type !== 'sync' || m.t1 !== k);
  const w4 = wall();
  if (w4 - w1 < best.trip) best = { trip: w4 - w1, hostMinusWall: m.t2 - (w1 + w4) / 2 };
}
c.close();
process.stdout.write(JSON.stringify(best) + '\n');
process.exit(0);
