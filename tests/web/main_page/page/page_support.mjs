// Runs the built main page in headless Chromium: the bundle is served from a
// local server with the packaged policy header, and the shell's native side
// is a fake that answers like the card window commands and records every
// call.
import { createServer } from 'node:http';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { extname, join, normalize } from 'node:path';
import { after, before } from 'node:test';
import assert from 'node:assert/strict';

import { build } from '../../../../web/build.mjs';
import { POLICY, launchBrowser, openPage as openInBrowser, waitForLog, withPage } from '../../../support/browser_page.mjs';
import { fakeNativeInPage } from '../../../support/fake_native.mjs';
import { TOKEN, startDatabase } from './db_support.mjs';
import { DEADLINE_MS } from '../../../support/eventually.mjs';

export { waitForLog };

// What the page logs once its canvas has started.
export const READY = '[Wexa Canvas] ✓ Initialized - Infinite canvas active';

const TYPES = { '.html': 'text/html; charset=utf-8', '.js': 'text/javascript', '.css': 'text/css' };

export async function buildPage() {
  const root = mkdtempSync(join(tmpdir(), 'ovex-mainpage-'));
  const out = join(root, 'dist');
  await build({ out, globalApi: join(root, 'global_api.js'), plinkor: join(root, 'none') });
  return { root, out, cleanup: () => rmSync(root, { recursive: true, force: true }) };
}

// The built page, its server and one browser for the tests of a file or
// suite; the fields are filled once its tests start. `prepare` may add files
// to the built directory before it is served. fixture.withPage(options, body)
// runs a test body on a page of its own (see withMainPage).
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
  fixture.withPage = (options, body) => withMainPage(fixture, options, body);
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

// The card window commands, run in the page: they keep a register of the
// windows like the native manager (window.__windows). `failCardUrls` lists
// urls whose window cannot be made.
export function cardWindowCommands(scenario) {
  const windows = new Map();
  window.__windows = windows;
  return {
    create_card_webview: (a) => {
      if ((scenario.failCardUrls ?? []).includes(a.url)) throw `Invalid URL: ${a.url}`;
      // As the shell: a second window under one label is refused.
      if (windows.has(a.cardId)) {
        throw `Failed to create fully fledged card window: a window with label \`card-webview-${a.cardId}\` already exists`;
      }
      windows.set(a.cardId, { bounds: a.bounds, visible: true, url: a.url });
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
}

// Opens the page with the fake native side. `database` is a base address to
// send the page's database requests to, or null for a server that is down;
// `tables` add to the card window commands (see fakeNativeInPage), driven by
// `scenario`. With `fakeClock` the page's timers run on Playwright's clock:
// time flows as usual, and `page.clock.runFor` moves it on at once. Pages
// opened in one given `context` share its fake and its local storage.
export function openPage(
  browser,
  baseUrl,
  { database = null, dbToken = '', storage = {}, viewport, fakeClock = false, scenario = {}, tables = [], context } = {},
) {
  return openInBrowser(browser, `${baseUrl}/index.html`, {
    context,
    viewport,
    clock: fakeClock,
    storage,
    database,
    prepare: (shared) => fakeNativeInPage(shared, { dbToken, scenario, tables: [cardWindowCommands, ...tables] }),
  });
}

// Runs `body({ context, page, logs, database })` on a page of the fixture's
// that is closed when the body ends. Beyond openPage's options:
//   database: true starts a database of its own for the page (removed at the
//     end), a started one (startDatabase) is used as it is, none leaves the
//     server down
//   ready: false does not wait for the page's start-up
//   noPageErrors: the page must end the body without an uncaught error
async function withMainPage(fixture, { database, ready = true, noPageErrors = false, ...options } = {}, body) {
  const own = database === true ? await startDatabase({ origins: fixture.server.url }) : null;
  const db = own ?? database ?? null;
  try {
    return await withPage(
      () => openPage(fixture.browser, fixture.server.url, { database: db?.url ?? null, dbToken: db ? TOKEN : '', ...options }),
      async (opened) => {
        // With its database down the page first waits out its tries to
        // reach it, which on a loaded machine takes longer than one deadline.
        if (ready) await waitForLog(opened.page, opened.logs, READY, db ? DEADLINE_MS : 3 * DEADLINE_MS);
        const answer = await body({ ...opened, database: db });
        if (noPageErrors) assert.ok(!opened.logs.some((l) => l.startsWith('pageerror')), opened.logs.join('\n'));
        return answer;
      },
    );
  } finally {
    await own?.remove();
  }
}
