// Runs the built main page in headless Chromium: the bundle is served from a
// local server with the packaged policy header, and the shell's IPC bridge is
// replaced by a fake that answers like the card window commands and records
// every call.
import { createServer } from 'node:http';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { extname, join, normalize, resolve, dirname } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';
import { createRequire } from 'node:module';
import { after, before } from 'node:test';

import { build } from '../../web/build.mjs';
import { DEADLINE_MS, eventually, within } from '../support/eventually.mjs';
import { fakeIpcBridge } from '../support/fake_ipc_bridge.mjs';

const webDir = resolve(dirname(fileURLToPath(import.meta.url)), '../../web');
const requireFromWeb = createRequire(join(webDir, 'package.json'));
const { chromium } = requireFromWeb('playwright-core');

export const POLICY =
  "default-src 'self' 'unsafe-inline' 'unsafe-eval' data: https: http: blob: plinkor: plinkor-asset: oxmir: synaptra: dunmarsh:; frame-src 'self' https: http:; img-src 'self' data: https: http:; media-src 'self' https: http: atom: stream:; style-src 'self' 'unsafe-inline' https: http: plinkor-asset:; script-src 'self' 'unsafe-inline' 'unsafe-eval' https: http: plinkor-asset:; font-src 'self' data: https: http: plinkor-asset:;";

const TYPES = { '.html': 'text/html; charset=utf-8', '.js': 'text/javascript', '.css': 'text/css' };

export const CHROMIUM_FLAGS = [
  '--headless',
  '--no-sandbox',
  '--disable-gpu',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
  '--no-first-run',
];

export async function buildPage() {
  const root = mkdtempSync(join(tmpdir(), 'ovex-mainpage-'));
  const out = join(root, 'dist');
  await build({ out, globalApi: join(root, 'global_api.js'), plinkor: join(root, 'none') });
  return { root, out, cleanup: () => rmSync(root, { recursive: true, force: true }) };
}

// The built page, its server and one browser for the tests of a file or
// suite; the fields are filled once its tests start. `prepare` may add files
// to the built directory before it is served.
export function pageFixture({ prepare = () => {} } = {}) {
  const fixture = { built: null, server: null, browser: null };
  before(async () => {
    fixture.built = await buildPage();
    prepare(fixture.built.out);
    fixture.server = await serve(fixture.built.out);
    fixture.browser = await launchBrowser();
  });
  after(async () => {
    await fixture.browser?.close();
    fixture.server?.close();
    fixture.built?.cleanup();
  });
  return fixture;
}

// Serves the asset directory the way the shell does: unknown paths get the page.
export function serve(dir) {
  const server = createServer((req, res) => {
    const path = normalize(decodeURIComponent(new URL(req.url, 'http://x').pathname)).replace(/^\/+/, '');
    const candidates = [path || 'index.html', `${path}.html`, join(path, 'index.html'), 'index.html'];
    for (const candidate of candidates) {
      try {
        const body = readFileSync(join(dir, candidate));
        res.writeHead(200, {
          'Content-Type': TYPES[extname(candidate)] ?? 'application/octet-stream',
          'Content-Security-Policy': POLICY,
        });
        res.end(body);
        return;
      } catch {
        // next candidate
      }
    }
    res.writeHead(404).end();
  });
  return new Promise((resolveUrl) => {
    server.listen(0, '127.0.0.1', () => {
      resolveUrl({ url: `http://127.0.0.1:${server.address().port}`, close: () => server.close() });
    });
  });
}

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

// The fake bridge, run in the page before its own scripts. Card window
// commands keep a register like the native manager; every message is kept in
// window.__calls for the test to read.
function installFakeBridge(options) {
  window.__calls = [];
  window.__OVEX_INTERNALS__ = Object.freeze({ key: 'test-key', dbToken: options.dbToken ?? '' });
  const windows = new Map();
  const answers = {
    create_card_webview: (a) => {
      windows.set(a.cardId, { bounds: a.bounds, visible: true });
      return `card-webview-${a.cardId}`;
    },
    update_card_webview: (a) => {
      if (!windows.has(a.cardId)) throw `Webview not found for card: ${a.cardId}`;
      windows.get(a.cardId).bounds = a.bounds;
      return null;
    },
    set_card_webview_visibility: (a) => {
      if (!windows.has(a.cardId)) throw `Webview not found for card: ${a.cardId}`;
      windows.get(a.cardId).visible = a.visible;
      return null;
    },
    close_card_webview: (a) => {
      windows.delete(a.cardId);
      return null;
    },
    capture_webview_screenshot: (a) => `data:image/svg+xml;base64,${btoa(`<svg xmlns="http://www.w3.org/2000/svg"><!--${a.id}--></svg>`)}`,
  };
  window.__windows = windows;
  window.webkit = {
    messageHandlers: {
      ovexIpc: {
        postMessage: async (message) => {
          window.__calls.push(JSON.parse(JSON.stringify(message)));
          if (message.key !== 'test-key') return { ok: false, error: 'bad key' };
          if (message.kind === 'shell') return { ok: true, value: null };
          const answer = answers[message.cmd];
          if (!answer) return { ok: false, error: `Unknown command: ${message.cmd}` };
          try {
            return { ok: true, value: answer(message.args) };
          } catch (error) {
            return { ok: false, error: String(error) };
          }
        },
      },
    },
  };
}

// Opens the page. `database` is a base address to send the page's database
// requests to, or null for a server that is down.
// With `fakeClock` the page's timers run on Playwright's clock: time flows as
// usual, and `page.clock.runFor` moves it on at once.
export async function openPage(
  browser,
  baseUrl,
  { database = null, dbToken = '', storage = {}, viewport, fakeClock = false } = {},
) {
  const context = await browser.newContext({ viewport: viewport ?? { width: 1200, height: 800 } });
  if (fakeClock) await context.clock.install();
  const page = await context.newPage();
  const logs = [];
  page.on('console', (msg) => logs.push(msg.text()));
  page.on('pageerror', (error) => logs.push(`pageerror: ${error.message}`));
  await page.route('http://127.0.0.1:8090/**', async (route) => {
    if (!database) return route.abort('connectionrefused');
    const target = route.request().url().replace('http://127.0.0.1:8090', database);
    const response = await route.fetch({ url: target });
    return route.fulfill({ response });
  });
  await context.addInitScript(installFakeBridge, { dbToken });
  await context.addInitScript(fakeIpcBridge);
  await context.addInitScript((entries) => {
    if (sessionStorage.getItem('__seeded')) return;
    sessionStorage.setItem('__seeded', '1');
    for (const [key, value] of Object.entries(entries)) localStorage.setItem(key, value);
  }, storage);
  await page.goto(`${baseUrl}/index.html`);
  return { context, page, logs };
}

export async function waitForLog(page, logs, text) {
  await eventually(() => logs.some((line) => line.includes(text)), () => `the log line ${text}\n${logs.join('\n')}`);
}
