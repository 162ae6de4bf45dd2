// What the main page keeps, in the built page in headless Chromium against
// the real ovex-db: a write the database refuses is said to be not saved, a
// change reaches the session record soon after it is made, the next start
// shows what was saved (the default cards only for a profile that never had
// any), and a visit is one record.
import assert from 'node:assert/strict';
import { existsSync } from 'node:fs';
import { describe, test } from 'node:test';

import { DB_BINARY, startDatabase } from './db_support.mjs';
import { pageFixture } from './page_support.mjs';
import { eventually } from '../../../support/eventually.mjs';
import { SAVE_DELAY_MS } from '../../../../web/src/session/session_manager.js';

const DEFAULT_URLS = ['zdomain://portal', 'http://zsearch.z'];

const cardUrls = (page) => page.$$eval('.wexa-card', (cards) => cards.map((c) => c.querySelector('.card-url').textContent));
const cardPlaces = async (page) =>
  (await page.$$eval('.wexa-card', (cards) => cards.map((c) => [c.querySelector('.card-url').textContent, c.style.left, c.style.top]))).sort();
const noticeText = (page) => page.evaluate(() => document.querySelector('.database-notice')?.textContent ?? null);
const records = (page, name) =>
  page.evaluate((collection) => window.ovexPage.admin.pb.collection(collection).getFullList({ batch: 1000, sort: 'created' }), name);
const savedSession = (page) => page.evaluate(() => JSON.parse(localStorage.getItem('ovex_session_v1')));

describe('what the main page keeps', { concurrency: 3, skip: !existsSync(DB_BINARY) }, () => {
  const fixture = pageFixture();

  // A page on a database of its own; `storage` seeds its local storage,
  // `database` reuses a server (a profile started again).
  const withPage = ({ storage = { ovex_migrated: 'true' }, database = true, fakeClock = false } = {}, body) =>
    fixture.withPage({ storage, database, fakeClock, noPageErrors: true }, ({ page, logs, database: db }) =>
      body(page, logs, db),
    );

  test('every write the database refuses says "Not saved", whatever the cause', async () => {
    await withPage({}, async (page) => {
      const [first] = await page.$$eval('.wexa-card', (cards) => cards.map((c) => c.dataset.cardId));
      await eventually(async () => (await records(page, 'canvas_cards')).length === 2, 'the default cards stored');
      // The server answers one kind of write as it does on a fault of its
      // own (or, with 507, on a full disk); the others go through.
      const refuse = async (method, collection, status = 500, message = 'Something went wrong while processing your request.') => {
        const url = `http://127.0.0.1:8090/api/collections/${collection}/records**`;
        const handler = (route) =>
          route.request().method() === method
            ? route.fulfill({
                status,
                contentType: 'application/json',
                body: JSON.stringify({ status, message, data: {} }),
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
      // A full disk is said as such. The notice goes from the keyboard too.
      await page.focus('.database-notice button');
      assert.equal(await page.evaluate(() => document.activeElement.getAttribute('aria-label')), 'Dismiss');
      await page.keyboard.press('Enter');
      assert.equal(await noticeText(page), null);
      const release = await refuse('POST', 'bookmarks', 507, "The database's disk is full.");
      await page.evaluate(() => window.ovexPage.app.bookmarkRepo.addBookmark({ url: 'https://full.example/', title: 'F' }));
      assert.equal(await eventually(() => noticeText(page), 'the notice of the full disk'), 'Not saved: the disk is full, so the database could not store the change.');
      await release();
    });
  });

  test('a change reaches the session record soon after it is made, not only by the 30 s timer', async () => {
    await withPage({ fakeClock: true }, async (page) => {
      const soon = () => page.clock.runFor(SAVE_DELAY_MS + 100);
      await soon();
      const [first, second] = await page.$$eval('.wexa-card', (cards) => cards.map((c) => c.dataset.cardId));
      const positions = async () => (await savedSession(page))?.cards.map((c) => [c.url, c.position_x, c.position_y]);

      await page.evaluate((id) => {
        const card = window.ovexPage.app.cards.get(id);
        card.setPosition(700, 450);
        card.onPositionChangeCallback(700, 450);
      }, second);
      await soon();
      assert.deepEqual(await positions(), [
        ['zdomain://portal', 100, 100],
        ['http://zsearch.z', 700, 450],
      ]);
      await page.evaluate((id) => window.ovexPage.app.deck.remove(id), first);
      await page.evaluate(() => window.wexa.createCard('https://new.example/', { x: 10, y: 20 }));
      await soon();
      assert.deepEqual(await positions(), [
        ['http://zsearch.z', 700, 450],
        ['https://new.example/', 10, 20],
      ]);
    });
  });

  test('the next start shows what was saved; the default cards come only to a profile that never had any', async () => {
    const database = await startDatabase({ origins: fixture.server.url });
    try {
      // A first start: the default cards, stored once.
      await withPage({ database }, async (page) => {
        assert.deepEqual(await cardUrls(page), DEFAULT_URLS);
        await eventually(async () => (await records(page, 'canvas_cards')).length === 2, 'the default cards stored');
      });
      // No session record was kept (the page ended before it wrote one): the
      // cards the database keeps are the last ones saved, and no new default
      // cards pile up.
      await withPage({ database }, async (page, logs) => {
        assert.ok(logs.includes('[SessionManager] No saved session found'), logs.join('\n'));
        assert.deepEqual(await cardPlaces(page), [
          ['http://zsearch.z', '550px', '100px'],
          ['zdomain://portal', '100px', '100px'],
        ]);
        await page.evaluate(() => {
          const { app } = window.ovexPage;
          return app.deck.remove([...app.cards.values()].find((c) => c.url === 'zdomain://portal').id);
        });
        const remaining = await eventually(async () => {
          const stored = await records(page, 'canvas_cards');
          return stored.length === 1 && stored;
        }, 'the closed card deleted');
        assert.equal(remaining[0].url, 'http://zsearch.z');
      });
      await withPage({ database }, async (page) => {
        assert.deepEqual(await cardUrls(page), ['http://zsearch.z']);
        assert.equal((await records(page, 'canvas_cards')).length, 1);
      });
      // A canvas left empty is kept empty.
      const empty = JSON.stringify({ cards: [], timestamp: Date.now(), version: '1.0.0' });
      await withPage({ database, storage: { ovex_migrated: 'true', ovex_session_v1: empty } }, async (page, logs) => {
        assert.ok(logs.includes('[SessionManager] ✅ Restored 0 cards (0m old)'), logs.join('\n'));
        assert.deepEqual(await cardUrls(page), []);
        assert.equal((await records(page, 'canvas_cards')).length, 1);
      });
    } finally {
      await database.remove();
    }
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
