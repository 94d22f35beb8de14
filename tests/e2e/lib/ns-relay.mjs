// Runs inside a network namespace: every connection to the socket file
// argv[2] is piped to 127.0.0.1:argv[3] of that namespace. Prints one line
// once listening.
import { createServer, connect } from 'node:net';

const [sock, port] = process.argv.slice(2);
const server = createServer((c) => {
  const out = connect(Number(port), '127.0.0.1');
  c.pipe(out).pipe(c);
  const end = () => { c.destroy(); out.destroy(); };
  c.on('error', end);
  out.on('error', end);
});
server.listen(sock, () => process.stdout.write('ready\n'));
process.on('SIGTERM', () => process.exit(0));
