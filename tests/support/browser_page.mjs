// Pages in headless Chromium for the page suites: the browser, a page opened
// in a context of its own with its local storage seeded, and a page that
// lives exactly as long as the test body that uses it.
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { createRequire } from 'node:module';

import { DEADLINE_MS, eventually, within } from './eventually.mjs';

const webDir = resolve(dirname(fileURLToPath(import.meta.url)), '../../web');
const requireFromWeb = createRequire(join(webDir, 'package.json'));
const { chromium } = requireFromWeb('playwright-core');

// The policy header the shell sends with its own pages.
export const POLICY =
  "default-src 'self' 'unsafe-inline' 'unsafe-eval' data: https: http: blob: plinkor: plinkor-asset: oxmir: synaptra: dunmarsh:; frame-src 'self' https: http:; img-src 'self' data: https: http:; media-src 'self' https: http: atom: stream:; style-src 'self' 'unsafe-inline' https: http: plinkor-asset:; script-src 'self' 'unsafe-inline' 'unsafe-eval' https: http: plinkor-asset:; font-src 'self' data: https: http: plinkor-asset:;";

export const CHROMIUM_FLAGS = [
  '--headless',
  '--no-sandbox',
  '--disable-gpu',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
  '--no-first-run',
];

// Playwright's waits for a state (a selector, a function, a click's target)
// end with the same generous deadline as the suites' own polling, and so do
// the scripts a test runs in a page, which Playwright waits for without one.
export async function launchBrowser() {
  const browser = await chromium.launch({ executablePath: '/usr/bin/chromium', args: CHROMIUM_FLAGS });
  const newContext = browser.newContext.bind(browser);
  browser.newContext = async (options) => {
    const context = await newContext(options);
    context.setDefaultTimeout(DEADLINE_MS);
    const newPage = context.newPage.bind(context);
    context.newPage = async () => {
      const page = await newPage();
      const evaluate = page.evaluate.bind(page);
      page.evaluate = (script, arg) =>
        within(evaluate(script, arg), `the page to run ${String(script).slice(0, 80)}`);
      return page;
    };
    return context;
  };
  return browser;
}

// Local-storage entries present before the first page of `context` loads;
// a reload keeps what the page has written since.
export async function seedStorage(context, entries) {
  await context.addInitScript((seeded) => {
    if (sessionStorage.getItem('__seeded')) return;
    sessionStorage.setItem('__seeded', '1');
    for (const [key, value] of Object.entries(seeded)) localStorage.setItem(key, value);
  }, entries);
}

// Sends the page's requests to the database's fixed address to `database`
// (a base address), or refuses them as a server that is down does (null).
function routeDatabase(page, database) {
  return page.route('http://127.0.0.1:8090/**', async (route) => {
    if (!database) return route.abort('connectionrefused');
    const target = route.request().url().replace('http://127.0.0.1:8090', database);
    try {
      const response = await fetchOnce(route, target).catch((error) => {
        // A kept-alive connection the server closed as the request went out
        // fails before any answer; a browser sends such a request again.
        if (!connectionDropped(error)) throw error;
        return fetchOnce(route, target);
      });
      return await route.fulfill({ response });
    } catch (error) {
      // A request still under way when the test closes its page has nobody
      // left to answer; a connection that fails twice is a failed request, as
      // the page would meet it; any other failure is the test's business.
      if (page.isClosed() || /has been disposed|has been closed/.test(String(error?.message))) return;
      if (connectionDropped(error)) return route.abort('failed');
      throw error;
    }
  });
}

function fetchOnce(route, url) {
  return route.fetch({ url });
}

function connectionDropped(error) {
  return /socket hang up|ECONNRESET|EPIPE/.test(String(error?.message));
}

// Contexts whose pages already get what their first opening prepared.
const prepared = new WeakSet();

// Opens `url` in a fresh context (or in `context`, whose pages then share
// what its first opening prepared: clock, fake native side and storage).
//   viewport: the window's size
//   clock: true (or install options) puts the page's timers and time under
//     the test's control from the start (context.clock: runFor, fastForward ...)
//   prepare: async (context) => ... adds to the context before its first
//     page (a fake native side, init scripts)
//   storage: local-storage entries present before the first load
//   database: given (a base address, or null for a server that is down), the
//     page's database requests are sent there
//   consoleTypes: console lines other than log ones start with their type
//   onPage: (page) => ... runs before the page loads (dialogs, routes)
// Returns { context, page, logs }; logs holds the console lines and the
// page's uncaught errors ("pageerror: ...").
export async function openPage(
  browser,
  url,
  { context: shared = null, viewport, clock, prepare, storage = {}, database, consoleTypes = false, onPage } = {},
) {
  const context = shared ?? (await browser.newContext({ viewport: viewport ?? { width: 1200, height: 800 } }));
  if (!prepared.has(context)) {
    prepared.add(context);
    if (clock) await context.clock.install(clock === true ? {} : clock);
    await prepare?.(context);
    await seedStorage(context, storage);
  }
  const page = await context.newPage();
  const logs = [];
  page.on('console', (msg) =>
    logs.push(!consoleTypes || msg.type() === 'log' ? msg.text() : `${msg.type()}: ${msg.text()}`),
  );
  page.on('pageerror', (error) => logs.push(`pageerror: ${error.message}`));
  if (database !== undefined) await routeDatabase(page, database);
  await onPage?.(page);
  await page.goto(url);
  return { context, page, logs };
}

// Runs `body` with the page that `open` opens and closes the page's context
// when the body ends, however it ends; answers what the body answers.
export async function withPage(open, body) {
  const opened = await open();
  try {
    return await body(opened);
  } finally {
    await opened.context.close();
  }
}

// Waits until a console line containing `text` has been seen.
export async function waitForLog(page, logs, text, timeoutMs = DEADLINE_MS) {
  await eventually(
    () => logs.some((line) => line.includes(text)),
    () => `the log line ${text}\n${logs.join('\n')}`,
    timeoutMs,
  );
}
