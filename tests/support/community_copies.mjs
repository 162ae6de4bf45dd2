// Copies of the real program for tests of the community between hosts: each
// copy runs on a host of its own with a profile of its own, its community
// page open. Everything started here is stopped, and every profile and host
// removed, by `removeAll`.
import { mkdtempSync, rmSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';

import { within } from './eventually.mjs';
import { twoHosts } from './network_namespaces.mjs';
import { BrowserSession } from './webdriver_session.mjs';

// The page is ready for a test once the community and its peer panel are up.
const COMMUNITY_PAGE_READY = 'return !!window.plinkor?.currentUser && !!document.querySelector(".peer-manager")';

export class CommunityCopies {
  #profiles = [];
  #sessions = new Set();
  #hosts = null;

  // Two hosts joined by a link (see network_namespaces.mjs).
  async twoHosts() {
    this.#hosts = await twoHosts();
    return this.#hosts;
  }

  // A new empty profile directory, removed with the rest.
  profile() {
    const dir = mkdtempSync(path.join(os.tmpdir(), 'ovex-host-profile-'));
    this.#profiles.push(dir);
    return dir;
  }

  // One copy on `host` with the profile in `dataHome`; answers once its
  // community page holds what `ready` (a script) asks for.
  async start(host, dataHome, env, ready = COMMUNITY_PAGE_READY) {
    const session = await BrowserSession.start(process.env.OVEX_BROWSER, {
      attached: true,
      host,
      env: { ...env, XDG_DATA_HOME: dataHome },
    });
    this.#sessions.add(session);
    await session.navigate('plinkor://localhost/feed');
    await session.until(ready, `the community page on ${host.address}`);
    return session;
  }

  // Ends a copy at once, as a crash or a power cut would.
  async kill(session) {
    process.kill(session.pid, 'SIGKILL');
    await within(session.programExited, 'the program to end');
    await session.stop();
    this.#sessions.delete(session);
  }

  async removeAll() {
    for (const session of this.#sessions) await session.stop();
    this.#sessions.clear();
    await this.#hosts?.remove();
    for (const dir of this.#profiles) rmSync(dir, { recursive: true, force: true, maxRetries: 20, retryDelay: 100 });
  }
}

// What a native command answers; its error is thrown.
export async function answer(session, command, args) {
  const reply = await session.invoke(command, args);
  if ('err' in reply) throw new Error(`${command}: ${reply.err}`);
  return reply.ok;
}
