// A small W3C WebDriver client for driving the real ovex-browser through
// WebKitWebDriver, which starts the program with --automation.
import { spawn } from 'node:child_process';
import { mkdirSync, mkdtempSync, rmSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before } from 'node:test';

import { eventually, within } from './eventually.mjs';
import { freePort } from './free_port.mjs';

export class BrowserSession {
  // A session of `binary` (the built program by default). `env` adds to the
  // environment of the driver and the program. Whatever was started before a
  // failure on the way is stopped again.
  static async start(binary = process.env.OVEX_BROWSER, options = {}) {
    const session = new BrowserSession();
    try {
      await session.open(binary, options);
    } catch (error) {
      await session.stop();
      throw error;
    }
    return session;
  }

  constructor() {
    this.stdout = '';
    this.stderr = '';
  }

  async open(binary, { env = {} } = {}) {
    this.home = mkdtempSync(path.join(os.tmpdir(), 'ovex-e2e-'));
    const port = await freePort();
    this.base = `http://127.0.0.1:${port}`;
    // The program keeps the database server's files in ../pb_data, so give it
    // a working directory whose parent is ours.
    const work = path.join(this.home, 'work');
    mkdirSync(work);
    this.driver = spawn('WebKitWebDriver', [`--port=${port}`], {
      cwd: work,
      env: { ...process.env, XDG_DATA_HOME: path.join(this.home, 'data'), ...env },
      stdio: ['ignore', 'pipe', 'pipe'],
      // A group of its own, so the browser it starts goes with it at the end
      // even when the session has died with a hung page.
      detached: true,
    });
    this.exited = new Promise((r) => this.driver.once('exit', r));
    this.driver.stdout.on('data', (d) => (this.stdout += d));
    this.driver.stderr.on('data', (d) => (this.stderr += d));
    await eventually(async () => (await fetch(`${this.base}/status`)).ok, 'WebKitWebDriver');
    const created = await this.request('POST', '/session', {
      capabilities: {
        alwaysMatch: {
          'webkitgtk:browserOptions': { binary, args: ['--automation'] },
        },
      },
    });
    this.id = created.sessionId;
    await eventually(async () => (await this.script('return document.readyState')) === 'complete', 'the main page');
  }

  async request(method, route, body) {
    const response = await fetch(`${this.base}${route}`, {
      method,
      headers: { 'Content-Type': 'application/json' },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    const json = await response.json();
    if (!response.ok) throw new Error(`${method} ${route}: ${JSON.stringify(json.value)}`);
    return json.value;
  }

  cmd(method, route, body) {
    return this.request(method, `/session/${this.id}${route}`, body);
  }

  script(source, args = []) {
    return this.cmd('POST', '/execute/sync', { script: source, args });
  }

  // Runs `body` (an async function's text taking no arguments) in the page and
  // returns {ok: value} or {err: text}.
  settle(body) {
    return this.cmd('POST', '/execute/async', {
      script: `const done = arguments[arguments.length - 1];
        (${body})().then((value) => done({ ok: value === undefined ? null : value }),
                         (error) => done({ err: String(error && error.message ? error.message : error) }));`,
      args: [],
    });
  }

  invoke(command, args = {}) {
    return this.settle(`() => window.__OVEX__.core.invoke(${JSON.stringify(command)}, ${JSON.stringify(args)})`);
  }

  // Runs a script until it answers something truthy, and answers that (see
  // eventually). Errors count as not yet: the page may be between documents
  // while it loads.
  until(source, what, timeoutMs) {
    return eventually(() => this.script(source), what, timeoutMs);
  }

  navigate(url) {
    return this.cmd('POST', '/url', { url });
  }

  async stop() {
    if (!this.driver) {
      if (this.home) rmSync(this.home, { recursive: true, force: true });
      return;
    }
    try {
      if (this.id) await this.request('DELETE', `/session/${this.id}`);
    } catch {
      // the browser may already be gone
    }
    const group = (signal) => {
      try {
        process.kill(-this.driver.pid, signal);
      } catch {
        // nothing of the group is left
      }
    };
    if (this.driver.exitCode === null) {
      this.driver.kill();
      // One that does not end goes with its group below.
      await within(this.exited, 'WebKitWebDriver to end').catch((error) => console.error(error.message));
    }
    // A browser left behind by a session that died with a hung page.
    group('SIGKILL');
    // The browser inherits the driver's output pipes; a browser that outlives
    // its session would otherwise keep this process waiting on them.
    this.driver.stdout.destroy();
    this.driver.stderr.destroy();
    // The database server ends with the browser and may still be closing its
    // files for a moment.
    rmSync(this.home, { recursive: true, force: true, maxRetries: 20, retryDelay: 100 });
  }
}

// The program for the tests of one file: started before the first of them and
// stopped after the last. `prepare` runs first, makes what the program needs
// (files, servers) and may answer the options of BrowserSession.start;
// `cleanUp` runs once the program has stopped. They go in the same hooks as
// the program because the test runner does not order a file's top-level
// hooks among themselves.
export function programForTests({ prepare = () => {}, cleanUp = () => {} } = {}) {
  const session = new BrowserSession();
  before(async () => session.open(process.env.OVEX_BROWSER, (await prepare()) ?? {}));
  after(async () => {
    try {
      await session.stop();
    } finally {
      await cleanUp();
    }
  });
  return session;
}
