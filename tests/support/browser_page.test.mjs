// The page opener the page suites share, in headless Chromium: a database
// request still under way when the test closes its page ends quietly, while
// the page's storage is seeded once and its database requests reach the
// server they are sent to.
import assert from 'node:assert/strict';
import { createServer } from 'node:http';
import { after, before, test } from 'node:test';

import { eventually } from './eventually.mjs';
import { launchBrowser, openPage, waitForLog, withPage } from './browser_page.mjs';

// A database that answers /fast at once and holds /slow until the test ends.
const seen = [];
const database = createServer((req, res) => {
  seen.push(req.url);
  if (req.url === '/slow') return;
  res.writeHead(200, { 'Content-Type': 'text/plain', 'Access-Control-Allow-Origin': '*' }).end('answered');
});
const site = createServer((_req, res) => res.writeHead(200, { 'Content-Type': 'text/html' }).end('<title>t</title>'));
let browser;
const base = (server) => `http://127.0.0.1:${server.address().port}`;

before(async () => {
  await new Promise((resolve) => database.listen(0, '127.0.0.1', resolve));
  await new Promise((resolve) => site.listen(0, '127.0.0.1', resolve));
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  database.closeAllConnections();
  database.close();
  site.close();
});

test('a request under way when the page closes ends without an error', async () => {
  // Unhandled rejections fail the file on their own; this also names one
  // that comes while the test still runs.
  const rejections = [];
  const record = (reason) => rejections.push(String(reason?.message ?? reason));
  process.on('unhandledRejection', record);
  try {
    await withPage(
      () => openPage(browser, `${base(site)}/`, { database: base(database) }),
      async ({ page }) => {
        await page.evaluate(() => {
          fetch('http://127.0.0.1:8090/slow').catch(() => {});
        });
        await eventually(() => seen.includes('/slow'), 'the slow request at the database');
      },
    );
    // The route's work for the closed page settles while the browser goes on
    // with the next thing asked of it.
    const next = await browser.newContext();
    await next.close();
    assert.deepEqual(rejections, []);
  } finally {
    process.off('unhandledRejection', record);
  }
});

test('storage is seeded for the first load only, and database requests reach the server', async () => {
  await withPage(
    () => openPage(browser, `${base(site)}/`, { database: base(database), storage: { kept: 'seeded' } }),
    async ({ page, logs }) => {
      await page.evaluate(() => localStorage.setItem('kept', 'written'));
      await page.reload();
      assert.equal(await page.evaluate(() => localStorage.getItem('kept')), 'written');
      await page.evaluate(async () => console.log(await (await fetch('http://127.0.0.1:8090/fast')).text()));
      await waitForLog(page, logs, 'answered');
    },
  );
});
