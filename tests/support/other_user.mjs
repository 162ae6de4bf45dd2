// Another user of the same machine: a listener started as that user on a
// loopback port, which keeps a record of every connection and every byte that
// reaches it, as a program squatting on the browser's addresses would.
import { readFileSync } from 'node:fs';

import { eventually, within } from './eventually.mjs';
import { startGathering } from './processes.mjs';

// Debian's unprivileged account and group.
export const OTHER_USER = { name: 'nobody', uid: 65534, gid: 65534 };

// Why a test that needs another user cannot run here, or false when it can.
export const otherUserUnavailable =
  process.getuid() !== 0 ? 'only root can start a program as another user (CI runs as root)' : false;

// Runs in the other user's process: listens on 127.0.0.1 at the port given as
// its argument and writes one JSON line per event.
const LISTENER = `
const net = require('node:net');
const say = (event) => process.stdout.write(JSON.stringify(event) + '\\n');
const server = net.createServer((socket) => {
  say({ connection: socket.remotePort });
  socket.on('data', (data) => say({ data: data.toString('latin1') }));
  socket.on('error', () => {});
});
server.on('error', (error) => { say({ error: error.code }); process.exit(1); });
server.listen(Number(process.argv[1]), '127.0.0.1', () => say({ listening: server.address().port }));
`;

const events = (run) =>
  run.stdout
    .split('\n')
    .filter(Boolean)
    .map((line) => JSON.parse(line));

// The uid a process runs as, from the kernel's account of it.
export function uidOf(pid) {
  const line = readFileSync(`/proc/${pid}/status`, 'utf8')
    .split('\n')
    .find((l) => l.startsWith('Uid:'));
  return Number(line.split(/\s+/)[1]);
}

// Starts the listener on `port`; answers it once it listens. `received()`
// lists what reached it: {connection} for each connection, {data} for each
// piece of what was sent.
export async function listenAsAnotherUser(port) {
  const run = startGathering(process.execPath, {
    cwd: '/',
    env: { PATH: '/usr/bin:/bin' },
    args: ['-e', LISTENER, String(port)],
    uid: OTHER_USER.uid,
    gid: OTHER_USER.gid,
  });
  const started = await eventually(
    () => events(run).find((e) => 'listening' in e || 'error' in e) ?? (run.code !== null && { error: run.stderr }),
    `a listener of ${OTHER_USER.name} on port ${port}`,
  );
  if (started.error) throw new Error(`the other user's listener on ${port} failed: ${started.error}`);
  return {
    port,
    pid: run.child.pid,
    received: () => events(run).filter((e) => 'connection' in e || 'data' in e),
    async stop() {
      if (run.code === null) run.child.kill();
      await within(run.exited, `the listener on ${port} to end`);
    },
  };
}
