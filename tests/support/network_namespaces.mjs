// Two hosts for tests of programs that talk to each other over a network:
// each is a network namespace of its own, and a veth pair joins them. Their
// addresses are in the loopback range (127.0.1.1 and 127.0.1.2), so nothing
// a test sends can leave the machine; for that to work the local routing
// table keeps only 127.0.0.1 for the loopback device, so that the rest of
// 127.0.0.0/8 goes over the veth, and route_localnet lets such addresses
// onto a device other than lo.
//
// A host's own loopback is its own: a program in it may take fixed ports
// (ovex-db's 127.0.0.1:8090) without meeting the other host's. The test
// process stays outside both; it reaches a TCP port on a host's loopback
// through a unix socket in the file system, which, unlike TCP ports and
// abstract unix sockets, is the same in every network namespace.
//
// Everything made here goes when `remove` is called, and at the latest when
// the test process exits, also on a failure.
import { spawn, spawnSync } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

import { eventually, within } from './eventually.mjs';

const FORWARDER = fileURLToPath(import.meta.url);

function ip(...args) {
  const run = spawnSync('ip', args, { encoding: 'utf8' });
  if (run.error) throw new Error(`ip ${args.join(' ')}: ${run.error.message}`);
  if (run.status !== 0) throw new Error(`ip ${args.join(' ')}: ${run.stderr.trim()}`);
  return run.stdout;
}

// Why namespaces cannot be made here, or null when they can: making one is
// the only sure test (root without CAP_NET_ADMIN, a container that forbids
// it, no `ip` at all).
export function namespacesRefused() {
  const probe = `ovex-probe-${process.pid}`;
  try {
    ip('netns', 'add', probe);
  } catch (error) {
    return error.message;
  }
  ip('netns', 'del', probe);
  return null;
}

// A test's `skip` option: false where namespaces can be made, else why not.
export function skipWithoutNamespaces() {
  const refused = namespacesRefused();
  return refused ? `cannot make network namespaces here (needs root with CAP_NET_ADMIN): ${refused}` : false;
}

// Copies bytes both ways between two sockets until either side ends.
function pipeBoth(a, b) {
  a.pipe(b);
  b.pipe(a);
  const end = () => {
    a.destroy();
    b.destroy();
  };
  a.on('error', end).on('close', end);
  b.on('error', end).on('close', end);
}

// A server on `listenOn` (a port on 127.0.0.1 when a number, else a socket
// path) that passes every connection on to `connectTo` (net.connect's
// options); answers the server once it listens.
export function forward(listenOn, connectTo) {
  const server = net.createServer((incoming) => pipeBoth(incoming, net.connect(connectTo)));
  return new Promise((resolve, reject) => {
    server.once('error', reject);
    if (typeof listenOn === 'number') server.listen(listenOn, '127.0.0.1', () => resolve(server));
    else server.listen(listenOn, () => resolve(server));
  });
}

class Host {
  constructor(name, device, address, sockets) {
    this.name = name;
    this.device = device;
    this.address = address;
    this.sockets = sockets;
    this.forwarders = [];
    this.reached = 0;
  }

  // The command line that runs `command` in this host's namespace; the
  // process keeps its id (ip execs the command), so it can be signalled.
  command(command, args) {
    return ['ip', ['netns', 'exec', this.name, command, ...args]];
  }

  // A base URL on the test's loopback for the TCP port `port` on the host's
  // loopback: a forwarder in the host takes connections on a socket file
  // and one here passes the test's connections to that file. Each call has
  // a file of its own: a port may be handed out again to a later program on
  // the host while the file of an earlier forwarder to it is still there.
  async reach(port) {
    this.reached += 1;
    const socket = path.join(this.sockets, `${this.name}-${port}-${this.reached}.sock`);
    const [command, args] = this.command(process.execPath, [FORWARDER, socket, String(port)]);
    const inside = spawn(command, args, { stdio: ['ignore', 'pipe', 'inherit'] });
    this.forwarders.push({ inside });
    let said = '';
    inside.stdout.on('data', (d) => (said += d));
    await eventually(() => {
      if (inside.exitCode !== null) throw new Error(`the forwarder in ${this.name} ended (${inside.exitCode})`);
      return said.includes('listening');
    }, `the forwarder to port ${port} in ${this.name}`);
    const outside = await forward(0, { path: socket });
    this.forwarders.push({ outside });
    return `http://127.0.0.1:${outside.address().port}`;
  }

  // Drops `percent` % of the UDP datagrams this host sends, each at random,
  // as a lossy link would (an nftables rule in the host's namespace); 0
  // ends the loss. Loss on both hosts loses both ways.
  loseDatagrams(percent) {
    const nft = (input, ...args) =>
      spawnSync('ip', ['netns', 'exec', this.name, 'nft', ...args], { encoding: 'utf8', input });
    nft(undefined, 'delete', 'table', 'inet', 'ovex_loss');
    if (percent <= 0) return;
    const rules = `table inet ovex_loss {
      chain out {
        type filter hook output priority 0; policy accept;
        meta l4proto udp numgen random mod 100 < ${Number(percent)} drop
      }
    }`;
    const made = nft(rules, '-f', '-');
    if (made.error) throw new Error(`nft in ${this.name}: ${made.error.message}`);
    if (made.status !== 0) throw new Error(`nft in ${this.name}: ${made.stderr.trim()}`);
  }

  async closeForwarders() {
    for (const { inside, outside } of this.forwarders.splice(0)) {
      if (outside) await within(new Promise((r) => outside.close(r)), 'a forwarder to close').catch(() => {});
      if (inside && inside.exitCode === null) {
        const ended = new Promise((r) => inside.once('exit', r));
        inside.kill('SIGKILL');
        await within(ended, 'a forwarder to end').catch(() => {});
      }
    }
  }
}

// Whatever is still running in a namespace goes before the namespace, so no
// process of the test outlives it in a namespace of its own.
function removeNamespace(name) {
  const pids = spawnSync('ip', ['netns', 'pids', name], { encoding: 'utf8' });
  for (const pid of (pids.stdout ?? '').split(/\s+/).filter(Boolean)) {
    try {
      process.kill(Number(pid), 'SIGKILL');
    } catch {
      // already gone
    }
  }
  spawnSync('ip', ['netns', 'del', name]);
}

const NAME = /^ovex(\d+)-[ab]$/;

// Hosts left by a run that was killed outside any handler (a hung suite's
// SIGKILL): their names carry the id of a process that is gone.
function removeLeftovers() {
  const listed = spawnSync('ip', ['netns', 'list'], { encoding: 'utf8' }).stdout ?? '';
  for (const line of listed.split('\n')) {
    const name = line.split(' ')[0];
    const owner = NAME.exec(name)?.[1];
    if (!owner || Number(owner) === process.pid) continue;
    try {
      process.kill(Number(owner), 0);
    } catch (error) {
      if (error.code === 'ESRCH') removeNamespace(name);
    }
  }
}

// Two hosts, `a` at 127.0.1.1 and `b` at 127.0.1.2, joined by a veth pair.
// Their names carry the test process's id, so runs side by side do not meet.
export async function twoHosts() {
  removeLeftovers();
  const tag = `ovex${process.pid}`;
  const sockets = mkdtempSync(path.join(os.tmpdir(), 'ovex-hosts-'));
  const hosts = [
    new Host(`${tag}-a`, `${tag}a`, '127.0.1.1', sockets),
    new Host(`${tag}-b`, `${tag}b`, '127.0.1.2', sockets),
  ];
  let removed = false;
  const removeNow = () => {
    if (removed) return;
    removed = true;
    for (const host of hosts) removeNamespace(host.name);
    // A veth end left outside the namespaces by a setup that failed midway.
    spawnSync('ip', ['link', 'del', hosts[0].device]);
    rmSync(sockets, { recursive: true, force: true });
  };
  process.once('exit', removeNow);
  // Ended from outside (a runner's time limit, ^C): still leave nothing.
  for (const [signal, code] of [['SIGINT', 130], ['SIGTERM', 143]]) {
    process.once(signal, () => {
      removeNow();
      process.exit(code);
    });
  }
  let bus = null;
  const pair = {
    a: hosts[0],
    b: hosts[1],
    // What the programs on the hosts need in their environment to reach the
    // session bus (and through it the credential store): an abstract socket
    // is not seen from another network namespace, so such a bus is offered
    // on a socket file too.
    async env() {
      const address = process.env.DBUS_SESSION_BUS_ADDRESS ?? '';
      const abstract = /^unix:(?:[^;]*,)?abstract=([^,;]+)/.exec(address);
      if (!abstract) return {};
      const socket = path.join(sockets, 'session-bus.sock');
      bus ??= await forward(socket, { path: `\0${decodeURIComponent(abstract[1])}` });
      return { DBUS_SESSION_BUS_ADDRESS: `unix:path=${socket}` };
    },
    async remove() {
      for (const host of hosts) await host.closeForwarders();
      if (bus) await within(new Promise((r) => bus.close(r)), 'the bus forwarder to close').catch(() => {});
      removeNow();
    },
  };
  try {
    for (const host of hosts) ip('netns', 'add', host.name);
    ip('link', 'add', hosts[0].device, 'type', 'veth', 'peer', 'name', hosts[1].device);
    for (const host of hosts) {
      const inside = (...args) => ip('-n', host.name, ...args);
      ip('link', 'set', host.device, 'netns', host.name);
      inside('link', 'set', 'lo', 'up');
      for (const conf of ['all', 'default', host.device]) {
        ip('netns', 'exec', host.name, 'sysctl', '-qw', `net.ipv4.conf.${conf}.route_localnet=1`);
      }
      inside('addr', 'add', `${host.address}/24`, 'dev', host.device);
      inside('link', 'set', host.device, 'up');
      // The loopback device keeps 127.0.0.1 (its address's own route); the
      // other host's 127.0.1.x then takes the veth's 127.0.1.0/24 route.
      inside('route', 'del', 'table', 'local', 'local', '127.0.0.0/8', 'dev', 'lo');
      inside('route', 'replace', 'table', 'local', 'local', '127.0.0.1', 'dev', 'lo');
    }
  } catch (error) {
    await pair.remove();
    throw error;
  }
  return pair;
}

// Run as a program inside a host: `node network_namespaces.mjs <socket file>
// <port>` passes connections on the socket file to 127.0.0.1:<port>.
if (process.argv[1] === FORWARDER) {
  const [socket, port] = process.argv.slice(2);
  forward(socket, { host: '127.0.0.1', port: Number(port) }).then(() => console.log('listening'));
}
