// A small W3C WebDriver client for driving the real ovex-browser through
// WebKitWebDriver, which starts the program with --automation.
import { spawn } from 'node:child_process';
import { mkdirSync, mkdtempSync, rmSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before } from 'node:test';

import { eventually, within } from './eventually.mjs';
import { descendantsNamed, isAlive } from './processes.mjs';
import { freePort } from './free_port.mjs';

// Where the driver and an attached program run: here, on this loopback.
const HERE = {
  command: (command, args) => [command, args],
  reach: async (port) => `http://127.0.0.1:${port}`,
};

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

  // `attached`: the program is started here rather than by the driver, which
  // reaches it through the program's inspector server. A page that loses its
  // web process ends the driver's session, and only a program started this
  // way outlives that, so that a new session (`reconnect`) sees what came next.
  // `host` runs the driver and the program elsewhere (another network
  // namespace): its `command` gives the command line for a command, and its
  // `reach` the base URL at which a port on that loopback is reached from
  // here (see network_namespaces.mjs).
  // `home`: a directory of an earlier session to start on again (the same
  // profile and database); it is left in place when this session stops.
  // `work`: the working directory to start in (one under `home` by default).
  async open(binary, { env = {}, attached = false, host = HERE, home = null, work = null } = {}) {
    this.keepHome = home !== null;
    this.home = home ?? mkdtempSync(path.join(os.tmpdir(), 'ovex-e2e-'));
    const port = await freePort();
    // Earlier versions kept the database server's files in ../pb_data, so the
    // working directory's parent is ours too.
    this.work = work ?? path.join(this.home, 'work');
    mkdirSync(this.work, { recursive: true });
    this.env = { ...process.env, XDG_DATA_HOME: path.join(this.home, 'data'), ...env };
    let browserOptions = { binary, args: ['--automation'] };
    const driverArgs = [`--port=${port}`];
    if (attached) {
      const target = `127.0.0.1:${await freePort()}`;
      this.program = spawn(...host.command(binary, ['--automation']), {
        cwd: this.work,
        env: { ...this.env, WEBKIT_INSPECTOR_SERVER: target },
        stdio: ['ignore', 'pipe', 'pipe'],
        detached: true,
      });
      this.programExited = new Promise((r) => this.program.once('exit', (code, signal) => r({ code, signal })));
      this.program.stdout.on('data', (d) => (this.stdout += d));
      this.program.stderr.on('data', (d) => (this.stderr += d));
      browserOptions = { targetAddress: target };
      driverArgs.push(`--target=${target}`, '--replace-on-new-session');
    }
    this.capabilities = { alwaysMatch: { 'webkitgtk:browserOptions': browserOptions } };
    this.driver = spawn(...host.command('WebKitWebDriver', driverArgs), {
      cwd: this.work,
      env: this.env,
      stdio: ['ignore', 'pipe', 'pipe'],
      // A group of its own, so the browser it starts goes with it at the end
      // even when the session has died with a hung page.
      detached: true,
    });
    this.exited = new Promise((r) => this.driver.once('exit', r));
    this.driver.stdout.on('data', (d) => (this.stdout += d));
    this.driver.stderr.on('data', (d) => (this.stderr += d));
    this.base = await host.reach(port);
    await eventually(async () => (await fetch(`${this.base}/status`)).ok, 'WebKitWebDriver');
    await this.reconnect();
  }

  // A new session on the program (an attached one may take a moment to open
  // its inspector server), once its main page has loaded.
  async reconnect() {
    const session = () =>
      eventually(() => this.request('POST', '/session', { capabilities: this.capabilities }), 'a WebDriver session');
    this.id = (await session()).sessionId;
    await eventually(async () => {
      try {
        return (await this.script('return document.readyState')) === 'complete';
      } catch (error) {
        // A session made while the page's old web process was still ending
        // ends with it; a program started here is reached by a new one.
        if (this.program && error.message.includes('"invalid session id"')) this.id = (await session()).sessionId;
        throw error;
      }
    }, 'the main page');
  }

  // The program's process id.
  get pid() {
    return this.program ? this.program.pid : undefined;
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

  // Runs `body` (an async function's text) in the page with `args` (JSON
  // values) as its arguments and returns {ok: value} or {err: text}. What
  // changes from call to call goes in `args`: the page's web process keeps
  // about 10 KB for every distinct script text it is given, and gives it
  // back only much later if at all.
  settle(body, args = []) {
    return this.cmd('POST', '/execute/async', {
      script: `const done = arguments[arguments.length - 1];
        (${body})(...Array.prototype.slice.call(arguments, 0, -1)).then(
          (value) => done({ ok: value === undefined ? null : value }),
          (error) => done({ err: String(error && error.message ? error.message : error) }));`,
      args,
    });
  }

  invoke(command, args = {}) {
    return this.settle('(command, args) => window.__OVEX__.core.invoke(command, args)', [command, args]);
  }

  // Runs a script (with `args`) until it answers something truthy, and
  // answers that (see eventually). Errors count as not yet: the page may be
  // between documents while it loads.
  until(source, what, timeoutMs, args = []) {
    return eventually(() => this.script(source, args), what, timeoutMs);
  }

  navigate(url) {
    return this.cmd('POST', '/url', { url });
  }

  async stop() {
    if (!this.driver) {
      if (this.home && !this.keepHome) rmSync(this.home, { recursive: true, force: true });
      return;
    }
    // The database servers of this run, found while their program still
    // runs: the next run's program must find the usual port free again.
    const servers = descendantsNamed(this.program?.pid ?? this.driver.pid, 'ovex-db');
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
    if (this.program) {
      try {
        process.kill(-this.program.pid, 'SIGKILL');
      } catch {
        // already gone
      }
      await within(this.programExited, 'the program to end').catch((error) => console.error(error.message));
      this.program.stdout.destroy();
      this.program.stderr.destroy();
    }
    // The browser inherits the driver's output pipes; a browser that outlives
    // its session would otherwise keep this process waiting on them.
    this.driver.stdout.destroy();
    this.driver.stderr.destroy();
    // The database server ends with the browser and may still be closing its
    // files and its port for a moment.
    await eventually(() => servers.every((pid) => !isAlive(pid)), 'the database server to end').catch((error) =>
      console.error(error.message),
    );
    if (!this.keepHome) rmSync(this.home, { recursive: true, force: true, maxRetries: 20, retryDelay: 100 });
  }
}

// Resolves once the main page is through its start-up, connected to its
// database, with the import offer of a first start put off (it stands over
// the canvas, and card windows make way for it).
export function mainPageReady(session) {
  return eventually(
    () =>
      session.script(`if (!(window.ovexPage && window.ovexPage.admin.isReady() && window.wexa)) return false;
        const later = [...document.querySelectorAll('button')]
          .find((b) => b.textContent.trim() === 'Maybe Later' && b.getClientRects().length > 0);
        if (later) later.click();
        return ![...document.querySelectorAll('.migration-overlay')].some((e) => e.getClientRects().length > 0);`),
    'the main page started with its database',
  );
}

// As mainPageReady, and the page's start-up itself must have succeeded.
export async function mainPageStarted(session) {
  await mainPageReady(session);
  const started = await session.settle('() => window.ovexPage.started');
  if (started.err) throw new Error(`the main page did not start: ${started.err}`);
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

// The program for the tests of one file that serve it a site of their own:
// `server` listens on loopback first, and the program runs in a home of its
// own (named after `name`) on a desktop that names no download folder, so
// that the files go to the home's Downloads folder; with `downloadsMade`
// that folder is there from the start, else the first download makes it.
// `origin` and `downloads` are set on the answer once the program starts;
// `attached` is BrowserSession's option.
export function programWithSite(server, name, { attached = false, downloadsMade = true } = {}) {
  const site = { origin: null, downloads: null };
  site.browser = programForTests({
    async prepare() {
      await new Promise((r) => server.listen(0, '127.0.0.1', r));
      site.origin = `http://127.0.0.1:${server.address().port}`;
      const base = path.join(process.env.TMPDIR || '/tmp', `ovex-${name}-${process.pid}-${Date.now()}`);
      site.downloads = path.join(base, 'home', 'Downloads');
      mkdirSync(path.join(base, 'config'), { recursive: true });
      mkdirSync(downloadsMade ? site.downloads : path.join(base, 'home'), { recursive: true });
      return { attached, env: { XDG_CONFIG_HOME: path.join(base, 'config'), HOME: path.join(base, 'home') } };
    },
    cleanUp: () => server.close(),
  });
  return site;
}
