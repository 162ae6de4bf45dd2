// A community peer built from the project's own node and sync engine (the
// test peer program, OVEX_TEST_PEER), on a host of a network_namespaces pair:
// commands go to its standard input one line each, and each answers one line
// ("READY <address>", "OK ...", "ERR ...", "POST ...", "FLOODED ...",
// "FORGED ..."). What its engine prints on the way is kept apart.
import { spawn } from 'node:child_process';
import readline from 'node:readline';

import { within } from './eventually.mjs';

const ANSWER = /^(READY|OK|ERR|POST|FLOODED|FORGED)\b/;

export class CommunityPeer {
  constructor(child) {
    this.child = child;
    this.lines = [];
    this.stderr = '';
    this.waiting = [];
    this.answers = [];
    this.exited = new Promise((resolve) => child.once('exit', resolve));
    readline.createInterface({ input: child.stdout }).on('line', (line) => {
      if (!ANSWER.test(line)) {
        this.lines.push(line);
        return;
      }
      const waiter = this.waiting.shift();
      if (waiter) waiter(line);
      else this.answers.push(line);
    });
    child.stderr.on('data', (data) => {
      this.stderr += data;
    });
  }

  // Starts the peer on `host`, bound to `address` (one of the host's);
  // `mode` "collect" makes it keep what it receives, to relay, instead of
  // merging it.
  static async start(host, address, mode = null) {
    const program = process.env.OVEX_TEST_PEER;
    if (!program) throw new Error('OVEX_TEST_PEER names no test peer program');
    const args = mode ? [address, mode] : [address];
    const peer = new CommunityPeer(spawn(...host.command(program, args), { stdio: ['pipe', 'pipe', 'pipe'] }));
    const ready = await peer.next('the peer to listen');
    if (!ready.startsWith('READY ')) throw new Error(`the peer did not start: ${ready} ${peer.stderr}`);
    peer.address = ready.slice('READY '.length);
    return peer;
  }

  next(what, timeoutMs) {
    const queued = this.answers.shift();
    if (queued !== undefined) return Promise.resolve(queued);
    return within(new Promise((resolve) => this.waiting.push(resolve)), what, timeoutMs);
  }

  // Sends one command and answers the peer's answer to it.
  ask(line, timeoutMs) {
    this.child.stdin.write(`${line}\n`);
    return this.next(`the answer to ${line.split(' ')[0]}`, timeoutMs);
  }

  async stop() {
    if (this.child.exitCode !== null) return;
    this.child.stdin.end('quit\n');
    await within(this.exited, 'the peer to quit', 5000).catch(() => this.child.kill('SIGKILL'));
  }
}
