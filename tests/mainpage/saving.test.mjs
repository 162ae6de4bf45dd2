// What the main page keeps, in the built page in headless Chromium against
// the real ovex-db: a write the database refuses is said to be not saved,
// and a visit is one record.
import assert from 'node:assert/strict';
import { existsSync } from 'node:fs';
import { describe, test } from 'node:test';

import { DB_BINARY, TOKEN, startDatabase } from './db_support.mjs';
import { openPage, pageFixture, waitForLog } from './page_support.mjs';
import { eventually } from '../support/eventually.mjs';

const READY = '[Wexa Canvas] ✓ Initialized - Infinite canvas active';

const noticeText = (page) => page.evaluate(() => document.querySelector('.database-notice')?.textContent ?? null);
const records = (page, name) =>
  page.evaluate((collection) => window.ovexPage.admin.pb.collection(collection).getFullList({ batch: 1000, sort: 'created' }), name);

describe('what the main page keeps', { concurrency: 3, skip: !existsSync(DB_BINARY) }, () => {
  const fixture = pageFixture();

  // A page on a database of its own; `storage` seeds its local storage,
  // `database` reuses a server (a profile started again).
  async function withPage({ storage = { ovex_migrated: 'true' }, database, fakeClock = false } = {}, body) {
    const db = database ?? (await startDatabase({ origins: fixture.server.url }));
    const { context, page, logs } = await openPage(fixture.browser, fixture.server.url, {
      database: db.url,
      dbToken: TOKEN,
      storage,
      fakeClock,
    });
    try {
      await waitForLog(page, logs, READY);
      await body(page, logs, db);
      assert.ok(!logs.some((l) => l.startsWith('pageerror')), logs.join('\n'));
    } finally {
      await context.close();
      if (!database) await db.remove();
    }
  }

  test('every write the database refuses says "Not saved", whatever the cause', async () => {
    await withPage({}, async (page) => {
      const [first] = await page.$$eval('.wexa-card', (cards) => cards.map((c) => c.dataset.cardId));
      await eventually(async () => (await records(page, 'canvas_cards')).length === 2, 'the default cards stored');
      // The server answers one kind of write as it does when its disk is
      // full; the others go through.
      const refuse = async (method, collection) => {
        const url = `http://127.0.0.1:8090/api/collections/${collection}/records**`;
        const handler = (route) =>
          route.request().method() === method
            ? route.fulfill({
                status: 500,
                contentType: 'application/json',
                body: JSON.stringify({ status: 500, message: 'Something went wrong while processing your request.', data: {} }),
              })
            : route.fallback();
        await page.route(url, handler);
        return () => page.unroute(url, handler);
      };
      const dismiss = () => page.evaluate(() => document.querySelector('.database-notice')?.click());
      const cases = [
        ['POST', 'canvas_cards', () => window.wexa.createCard('https://new.example/')],
        ['PATCH', 'canvas_cards', (id) => window.ovexPage.app.cards.get(id).onPositionChangeCallback(5, 6)],
        ['POST', 'browsing_history', () => window.ovexPage.app.historyRepo.addVisit('https://v.example/', 'V')],
        ['POST', 'bookmarks', () => window.ovexPage.app.bookmarkRepo.addBookmark({ url: 'https://b.example/', title: 'B' })],
        ['POST', 'card_groups', (id) => window.ovexPage.app.groupManager.createGroup('G', [id])],
        ['POST', 'downloads', () => window.ovexPage.downloadsRepo.create({ download_id: 'd', url: 'https://d.example/', filename: 'f', status: 'pending', progress: 0 })],
        ['POST', 'zns_domains', () => window.ovexPage.znsRepo.register({ domain_name: 'n.z', owner_address: 'o' })],
      ];
      for (const [method, collection, write] of cases) {
        await dismiss();
        assert.equal(await noticeText(page), null);
        const release = await refuse(method, collection);
        await page.evaluate(`(${write})(${JSON.stringify(first)})`);
        const text = await eventually(() => noticeText(page), `the notice for ${method} ${collection}`);
        assert.equal(text, 'Not saved: the database refused the change (500: Something went wrong while processing your request.)', collection);
        await release();
      }
      // A clash with a stored record names the server's reason.
      await dismiss();
      await page.evaluate(
        (id) => window.ovexPage.cardsRepo.create({ card_id: id, url: 'x:', position_x: 0, position_y: 0, width: 1, height: 1, z_index: 1 }),
        first,
      );
      assert.equal(await eventually(() => noticeText(page), 'the notice of the clash'), 'Not saved: the database refused the change (400: Failed to create record.)');
    });
  });

  test('a visit is one record; an address the engine rewrites is still one visit', async () => {
    await withPage({}, async (page) => {
      const typed = 'wexa:///◬<2> r ⟓ r';
      const loaded = 'wexa:///%E2%97%AC%3C2%3E%20r%20%E2%9F%93%20r';
      const visits = async () => (await records(page, 'browsing_history')).map((r) => r.url);
      const id = await page.evaluate(async (url) => {
        const card = await window.wexa.createCard(url);
        card.setState('focused');
        return card.id;
      }, typed);
      await eventually(async () => (await visits()).length === 1, 'the visit stored');
      // The card window reports the page it loaded, written as the engine
      // writes addresses: the same visit.
      await page.evaluate(
        ([cardId, url]) => window.__OVEX_DELIVER__('card-webview-changed', { card_id: cardId, url, title: 'Wexa', loading: false }),
        [id, loaded],
      );
      // A page it moves on to is a new visit.
      await page.evaluate(
        ([cardId]) => window.__OVEX_DELIVER__('card-webview-changed', { card_id: cardId, url: 'wexa:///next', title: 'Next', loading: false }),
        [id],
      );
      await eventually(async () => (await visits()).length === 2, 'the second visit stored');
      assert.deepEqual(await visits(), [loaded, 'wexa:///next']);
    });
  });
});
