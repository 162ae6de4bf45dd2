// The Chrome import wizard and the settings dialog's import tab in the built
// main page, against a fake native side; the first-start showing of the
// wizard against the real database server.
import assert from 'node:assert/strict';
import { existsSync } from 'node:fs';
import { describe, test } from 'node:test';

import { DB_BINARY, TOKEN, startDatabase } from '../page/db_support.mjs';
import { assertCallsFit, calls, clearCalls, openPanelsPage, pageFixture, waitFor, waitForLog, withPanelsPage } from './panels_support.mjs';

const QUOTED_PATH = `/home/ann/.config/chromium/Work "it's" <b>`;
const PROFILES = [
  { name: 'Default', path: '/home/ann/.config/google-chrome/Default', bookmarks_count: 12, passwords_count: 4, extensions_count: 2 },
  { name: 'Work <i>', path: QUOTED_PATH, bookmarks_count: 3, passwords_count: 0, extensions_count: 1 },
];

function importResult() {
  const history = Array.from({ length: 1200 }, (_, i) => ({
    url: `https://site${i}.example/`,
    title: `Site ${i}`,
    // Chrome's microseconds since 1601; the newest first.
    last_visit_time: 13348540800000000 - i * 1000000,
  }));
  const tabs = Array.from({ length: 10 }, (_, i) => ({ url: `https://tab${i}.example/`, title: 'Recovered Tab', last_visit_time: 0 }));
  return {
    history,
    bookmarks: [
      { name: 'Docs', url: 'https://docs.example/', folder: 'bookmark_bar' },
      { name: 'News', url: 'https://news.example/', folder: 'other' },
    ],
    passwords: [{ url: 'https://a.example/', username: 'ann', password: '<encrypted>' }],
    extensions: [],
    tabs,
    history_count: 1200,
    bookmarks_count: 2,
    passwords_count: 1,
    extensions_count: 0,
    tabs_count: 10,
  };
}

const EXTENSIONS = [
  { name: 'uBlock <Origin>', id: 'cjpalhdlnbpafiamejdnhcphjbkeiagm', version: '1.58.0', compatible: true },
  { name: 'Old Thing', id: 'abcdefghijklmnopabcdefghijklmnop', version: '0.1', compatible: false },
];

const resultTiles = (page) =>
  page.$$eval('.migration-result', (tiles) => tiles.map((t) => [t.querySelector('.migration-result-label').textContent, t.querySelector('.migration-result-count').textContent]));

describe('Chrome import', { concurrency: true }, () => {
  const fixture = pageFixture();

  // What the wizard reports, the History panel and the database admin panel
  // find: it stores into the database server's collections they read.
  test('the wizard imports a profile: 500 history entries, the bookmarks, and the tabs as cards without gaps, as it reports', { skip: !existsSync(DB_BINARY) }, async () => {
    const database = await startDatabase({ origins: fixture.server.url });
    try {
      await withPanelsPage(fixture, {
        scenario: { profiles: PROFILES, importResult: importResult() },
        database: database.url,
        dbToken: TOKEN,
      }, async ({ page, logs }) => {
        await waitForLog(page, logs, '[Wexa Canvas] ✅ OvexAdmin backend ready');
        // Opened from the settings dialog's import tab, which it replaces.
        await page.click('#settings-btn');
        await page.click('.settings-tab-btn[data-tab="import"]');
        await page.click('#import-wizard-btn');
        assert.equal(await page.$('#settings-overlay'), null);
        await page.waitForSelector('.migration-overlay .migration-card');
        assert.equal(await page.textContent('.migration-title'), 'Welcome to Vendrix');
        assert.deepEqual(
          await page.$$eval('.migration-profile', (l) => l.map((p) => [p.querySelector('.migration-profile-name').textContent, p.querySelector('.migration-profile-path').textContent])),
          PROFILES.map((p) => [p.name, p.path]),
        );
        assert.equal(await page.$eval('#mig-start-btn', (b) => b.disabled), true);
        assert.deepEqual(await page.$$eval('.migration-option input', (l) => l.map((b) => [b.id, b.checked])), [
          ['mig-history', true],
          ['mig-bookmarks', true],
          ['mig-tabs', true],
          ['mig-passwords', true],
          ['mig-extensions', true],
        ]);

        // The profile whose path holds quotes and markup is selected by its path.
        await page.click('.migration-profile:nth-child(2)');
        assert.equal(await page.$eval('.migration-profile.selected .migration-profile-path', (p) => p.textContent), QUOTED_PATH);
        assert.equal(await page.$eval('#mig-start-btn', (b) => b.disabled), false);

        // One tab cannot become a card; the next takes its slot.
        await page.evaluate(() => {
          const create = window.wexa.createCard;
          window.wexa.createCard = (url, at) => {
            if (url === 'https://tab3.example/') return Promise.reject(new Error('no canvas'));
            return create(url, at);
          };
        });
        await clearCalls(page);
        const cardsBefore = await page.evaluate(() => [...window.ovexPage.app.cards.keys()]);
        await page.click('#mig-start-btn');
        await page.waitForSelector('.migration-title:has-text("Lattice Migration Complete")');

        const [full] = await calls(page, 'import_chrome_full');
        assert.deepEqual(full.args, { profilePath: QUOTED_PATH });
        assert.ok(logs.some((l) => l.startsWith('[Migration] Full import result:')));
        // The History panel's store, newest first, each visit at its own time.
        const history = await page.evaluate(() => window.ovexPage.app.historyRepo.getHistory(1000));
        assert.equal(history.length, 500);
        assert.deepEqual([history[0].url, history[0].title, Date.parse(history[0].visit_time)], ['https://site0.example/', 'Site 0', Date.UTC(2024, 0, 1)]);
        assert.equal(history[499].url, 'https://site499.example/');
        assert.equal(Date.parse(history[499].visit_time), Date.UTC(2024, 0, 1) - 499000);
        const bookmarks = await page.evaluate(() => window.ovexPage.app.bookmarkRepo.getBookmarks());
        assert.deepEqual(bookmarks.map((b) => [b.url, b.title, b.folder]).sort(), [
          ['https://docs.example/', 'Docs', 'bookmark_bar'],
          ['https://news.example/', 'News', 'other'],
        ]);
        // Nothing goes to the native stores, which no panel reads.
        assert.equal((await calls(page, 'add_history_entry')).length + (await calls(page, 'add_bookmark')).length, 0);

        // Beside the two default cards, not on them: each in the next grid
        // slot no card covers, named by its address.
        const placed = await page.evaluate((before) => {
          return [...window.ovexPage.app.cards.values()].filter((c) => !before.includes(c.id)).map((c) => [c.url, c.position.x, c.position.y, c.title]);
        }, cardsBefore);
        assert.deepEqual(placed, [
          ['https://tab0.example/', 980, 100, 'Tab0.example'],
          ['https://tab1.example/', 1420, 100, 'Tab1.example'],
          ['https://tab2.example/', 100, 440, 'Tab2.example'],
          ['https://tab4.example/', 540, 440, 'Tab4.example'],
          ['https://tab5.example/', 980, 440, 'Tab5.example'],
          ['https://tab6.example/', 1420, 440, 'Tab6.example'],
          ['https://tab7.example/', 100, 780, 'Tab7.example'],
          ['https://tab8.example/', 540, 780, 'Tab8.example'],
          ['https://tab9.example/', 980, 780, 'Tab9.example'],
        ]);
        const boxes = await page.evaluate(() => [...window.ovexPage.app.cards.values()].map((c) => ({ ...c.position, ...c.size })));
        const overlap = (a, b) => a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height && b.y < a.y + a.height;
        assert.ok(boxes.every((a, i) => boxes.every((b, j) => i === j || !overlap(a, b))), JSON.stringify(boxes));
        // The titles are kept with the cards, for the next start too.
        const kept = await page.evaluate(async () => {
          const stored = await window.ovexPage.cardsRepo.getAll();
          const session = window.ovexPage.app.sessionCards.list();
          return [stored.find((c) => c.url === 'https://tab9.example/')?.title, session.find((c) => c.url === 'https://tab9.example/')?.title];
        });
        assert.deepEqual(kept, ['Tab9.example', 'Tab9.example']);

        // What was stored and placed: 500 of the 1200 visits, and the nine
        // tabs that became cards; passwords and extensions as found.
        assert.deepEqual(await resultTiles(page), [
          ['History Entries', '500'],
          ['Bookmarks', '2'],
          ['Passwords found, not imported', '1'],
          ['Extensions found', '0'],
          ['Open Tabs', '9'],
        ]);
        await page.click('.migration-btn:has-text("Enter the Lattice Web")');
        assert.equal(await page.$eval('.migration-overlay', (o) => o.style.display), 'none');
        assert.ok(!logs.some((l) => l.startsWith('pageerror')), logs.join('\n'));
        await assertCallsFit(page, assert);
      });
    } finally {
      await database.remove();
    }
  });

  // A session file can hold any number of addresses: only the first ones
  // become cards, each saved before the wizard says it is done, and the rest
  // are named in the result.
  test('a session of 20,000 addresses opens at most 100 cards, saved by the time it is complete, and names the rest', { skip: !existsSync(DB_BINARY) }, async () => {
    const database = await startDatabase({ origins: fixture.server.url });
    const tabs = Array.from({ length: 20000 }, (_, i) => ({ url: `https://t${i}.example/`, title: 'Recovered Tab', last_visit_time: 0 }));
    const result = { ...importResult(), history: [], bookmarks: [], history_count: 0, bookmarks_count: 0, tabs, tabs_count: tabs.length };
    try {
      await withPanelsPage(fixture, {
        scenario: { profiles: PROFILES, importResult: result },
        database: database.url,
        dbToken: TOKEN,
      }, async ({ page, logs }) => {
        await waitForLog(page, logs, '[Wexa Canvas] ✅ OvexAdmin backend ready');
        const cardsBefore = await page.evaluate(() => window.ovexPage.app.cards.size);
        const savedBefore = await page.evaluate(async () => (await window.ovexPage.app.cardsRepo.getAll()).length);
        await page.evaluate(() => window.migrationWizard.show());
        await page.click('.migration-profile:first-child');
        await page.click('#mig-start-btn');
        await page.waitForSelector('.migration-title:has-text("Lattice Migration Complete")', { timeout: 120000 });
        const saved = await page.evaluate(async () => (await window.ovexPage.app.cardsRepo.getAll()).length);
        assert.equal(saved - savedBefore, 100);
        assert.equal((await page.evaluate(() => window.ovexPage.app.cards.size)) - cardsBefore, 100);
        assert.deepEqual((await resultTiles(page)).find(([label]) => label === 'Open Tabs'), ['Open Tabs', '100']);
        assert.equal(await page.textContent('.migration-note'), '19,900 more tabs were not opened as cards (at most 100 are).');
      });
    } finally {
      await database.remove();
    }
  });

  test('files that could not be read are named with their reason, in the profile lists and after the import', async () => {
    const unreadable = '/home/ann/.config/google-chrome/Default/Login Data: logins is a view, not a table; only tables are read';
    const leftOut = '/home/ann/.config/google-chrome/Default/Bookmarks: not a regular file';
    const profiles = [{ ...PROFILES[0], passwords_count: 0, skipped: [unreadable] }];
    await withPanelsPage(fixture, {
      scenario: { profiles, importResult: { ...importResult(), history: [], bookmarks: [], tabs: [], skipped: [leftOut] } },
    }, async ({ page }) => {
      await page.evaluate(() => window.migrationWizard.ready);
      await page.evaluate(() => window.migrationWizard.show());
      assert.deepEqual(await page.$$eval('.migration-profile-skipped', (l) => l.map((e) => e.textContent)), [unreadable]);
      await page.click('#mig-start-btn');
      await page.waitForSelector('.migration-title:has-text("Lattice Migration Complete")');
      assert.deepEqual(await page.$$eval('.migration-skipped li', (l) => l.map((e) => e.textContent)), [leftOut]);
      await page.click('.migration-btn:has-text("Enter the Lattice Web")');

      await page.click('#settings-btn');
      await page.click('.settings-tab-btn[data-tab="import"]');
      await page.waitForSelector('.import-profile-item');
      assert.deepEqual(await page.$$eval('.import-profile-item .import-profile-skipped', (l) => l.map((e) => e.textContent)), [unreadable]);
      await page.click('#import-full-btn');
      await waitFor(page, () => document.querySelectorAll('#import-skipped .import-profile-skipped').length === 1, null, 'skipped lines');
      assert.equal(await page.textContent('#import-skipped'), leftOut);
    });
  });

  test('a failed look for profiles is said as such, not as none found', async () => {
    await withPanelsPage(fixture, {
      scenario: { fail: { discover_chrome_profiles: 'HOME not set' } },
    }, async ({ page }) => {
      await page.evaluate(() => window.migrationWizard.ready);
      await page.evaluate(() => window.migrationWizard.show());
      assert.equal(await page.textContent('.migration-empty'), 'Could not look for Chrome profiles: HOME not set');
    });
  });

  test('a single profile found is chosen at once; with none or several the user chooses', async () => {
    const cases = [
      // [profiles found, the profile chosen]
      [[], null],
      [[PROFILES[0]], PROFILES[0].path],
      [PROFILES, null],
    ];
    for (const [profiles, chosen] of cases) {
      await withPanelsPage(fixture, { scenario: { profiles } }, async ({ page }) => {
        await page.evaluate(() => window.migrationWizard.ready);
        await page.evaluate(() => window.migrationWizard.show());
        const state = await page.evaluate(() => ({
          selected: [...document.querySelectorAll('.migration-profile.selected')].map((p) => p.dataset.path),
          startable: !document.getElementById('mig-start-btn').disabled,
        }));
        assert.deepEqual(state, { selected: chosen ? [chosen] : [], startable: chosen !== null }, `${profiles.length} profiles`);
      });
    }
  });

  // The keyboard alone: Tab reaches the profiles as a group of radio
  // buttons, the arrow keys choose one, and the import starts on it.
  test('the keyboard chooses the second of two profiles in the wizard and in the import tab, and imports it', async () => {
    await withPanelsPage(fixture, { scenario: { profiles: PROFILES, importResult: importResult() } }, async ({ page }) => {
      const radios = (selector) =>
        page.$$eval(selector, (l) => l.map((i) => [i.getAttribute('role'), i.getAttribute('aria-checked'), i === document.activeElement]));
      await page.evaluate(() => window.migrationWizard.show());
      await page.waitForSelector('.migration-profile');
      assert.equal(await page.$eval('.migration-profiles', (l) => l.getAttribute('role')), 'radiogroup');
      for (let n = 0; n < 10 && !(await page.evaluate(() => document.activeElement?.classList.contains('migration-profile'))); n += 1) {
        await page.keyboard.press('Tab');
      }
      assert.deepEqual(await radios('.migration-profile'), [['radio', 'false', true], ['radio', 'false', false]]);
      await page.keyboard.press('ArrowDown');
      assert.deepEqual(await radios('.migration-profile'), [['radio', 'false', false], ['radio', 'true', true]]);
      await clearCalls(page);
      for (let n = 0; n < 10 && (await page.evaluate(() => document.activeElement?.id)) !== 'mig-start-btn'; n += 1) await page.keyboard.press('Tab');
      await page.keyboard.press('Enter');
      await page.waitForSelector('.migration-title:has-text("Lattice Migration Complete")');
      assert.deepEqual((await calls(page, 'import_chrome_full')).map((c) => c.args.profilePath), [QUOTED_PATH]);
      await page.keyboard.press('Escape');

      await page.click('#settings-btn');
      await page.click('.settings-tab-btn[data-tab="import"]');
      await page.waitForSelector('.import-profile-item');
      await page.focus('.import-profile-item[aria-checked="true"]');
      await page.keyboard.press('ArrowDown');
      assert.deepEqual(await radios('.import-profile-item'), [['radio', 'false', false], ['radio', 'true', true]]);
      await clearCalls(page);
      await page.focus('#import-full-btn');
      await page.keyboard.press('Enter');
      await waitFor(page, () => document.getElementById('import-status').textContent !== '', null, 'import status');
      assert.deepEqual((await calls(page, 'import_chrome_full')).map((c) => c.args.profilePath), [QUOTED_PATH]);
    });
  });

  test('with every option cleared the import still runs and reports five zeros; failures go to the error step and back', async () => {
    await withPanelsPage(fixture, {
      scenario: { profiles: PROFILES, importResult: importResult() },
    }, async ({ page, logs }) => {
      await page.evaluate(() => window.migrationWizard.show());
      await page.waitForSelector('.migration-profile');
      await page.click('.migration-profile:first-child');
      for (const id of ['mig-history', 'mig-bookmarks', 'mig-tabs', 'mig-passwords', 'mig-extensions']) await page.uncheck(`#${id}`);
      await clearCalls(page);
      await page.click('#mig-start-btn');
      await page.waitForSelector('.migration-title:has-text("Lattice Migration Complete")');
      assert.equal((await calls(page, 'import_chrome_full')).length, 1);
      assert.deepEqual((await resultTiles(page)).map(([, n]) => n), ['0', '0', '0', '0', '0']);

      // The import call fails: the error step shows the native text; Retry goes back.
      await page.evaluate(() => {
        window.__scenario.fail = { import_chrome_full: 'Open History DB: database is locked' };
        window.migrationWizard.show();
      });
      await page.click('.migration-profile:first-child');
      await page.click('#mig-start-btn');
      await page.waitForSelector('.migration-title:has-text("Migration Interrupted")');
      assert.equal(await page.textContent('.migration-error'), 'Open History DB: database is locked');
      assert.ok(logs.some((l) => l.startsWith('[Migration] Import failed:')));
      await page.click('.migration-btn:has-text("Retry")');
      assert.equal(await page.textContent('.migration-title'), 'Welcome to Vendrix');
      await page.click('.migration-btn:has-text("Maybe Later")');
      assert.equal(await page.$eval('.migration-overlay', (o) => o.style.display), 'none');
    });
  });

  test('without the page action the tabs open as card windows named after the migration', async () => {
    const result = { ...importResult(), history: [], bookmarks: [], tabs: importResult().tabs.slice(0, 3) };
    await withPanelsPage(fixture, {
      scenario: { profiles: PROFILES, importResult: result, failCardUrls: ['https://tab1.example/'] },
    }, async ({ page }) => {
      await page.evaluate(() => {
        delete window.wexa.createCard;
        window.migrationWizard.show();
      });
      await page.click('.migration-profile:first-child');
      await clearCalls(page);
      await page.click('#mig-start-btn');
      await page.waitForSelector('.migration-title:has-text("Lattice Migration Complete")');
      const created = (await calls(page, 'create_card_webview')).map((c) => c.args);
      assert.equal(created.length, 3);
      assert.deepEqual(created.map((a) => [a.url, a.bounds, a.stealth]), [
        ['https://tab0.example/', { x: 100, y: 100, width: 400, height: 300 }, false],
        ['https://tab1.example/', { x: 550, y: 100, width: 400, height: 300 }, false],
        ['https://tab2.example/', { x: 550, y: 100, width: 400, height: 300 }, false],
      ]);
      for (const [i, args] of created.entries()) assert.match(args.cardId, new RegExp(`^mig-\\d{13}-${[0, 1, 1][i]}$`));
      await assertCallsFit(page, assert);
    });
  });

  test('the import tab lists profiles, reports a full import, counts a password file and scans extensions', async () => {
    await withPanelsPage(fixture, {
      scenario: { profiles: PROFILES, importResult: importResult(), extensions: EXTENSIONS },
    }, async ({ page }) => {
      await page.click('#settings-btn');
      await page.click('.settings-tab-btn[data-tab="import"]');
      await page.waitForSelector('.import-profile-item');
      assert.deepEqual(
        await page.$$eval('.import-profile-item', (l) => l.map((i) => [i.querySelector('.import-profile-name').textContent, i.querySelector('.import-profile-counts').textContent, i.classList.contains('selected')])),
        [
          ['Default', '12 bookmarks | 4 passwords | 2 extensions', true],
          ['Work <i>', '3 bookmarks | 0 passwords | 1 extensions', false],
        ],
      );
      assert.deepEqual(await page.$$eval('.import-selected-badge', (l) => l.map((b) => getComputedStyle(b).display !== 'none')), [true, false]);
      assert.equal(await page.$eval('#import-full-btn', (b) => b.disabled), false);

      await page.click('.import-profile-item:nth-child(2)');
      assert.deepEqual(await page.$$eval('.import-selected-badge', (l) => l.map((b) => getComputedStyle(b).display !== 'none')), [false, true]);
      await clearCalls(page);
      await page.click('#import-full-btn');
      await waitFor(page, () => document.getElementById('import-status').textContent !== '', null, 'import status');
      assert.equal(await page.textContent('#import-status'), 'Found, not yet imported: 1200 history, 2 bookmarks, 1 passwords, 0 extensions, 10 tabs');
      assert.equal(await page.$eval('#import-status', (s) => getComputedStyle(s).color), 'rgb(0, 212, 170)');
      assert.deepEqual((await calls(page, 'import_chrome_full')).map((c) => c.args.profilePath), [QUOTED_PATH]);
      // The report stores nothing.
      assert.equal((await calls(page, 'add_history_entry')).length, 0);
      assert.equal(await page.$eval('#import-full-btn', (b) => b.textContent + b.disabled), 'Full Importfalse');

      await page.evaluate(() => (window.__scenario.fail = { import_chrome_full: 'Copy History DB: No such file or directory' }));
      await page.click('#import-full-btn');
      await waitFor(page, () => document.getElementById('import-status').textContent.startsWith('Error'), null, 'error status');
      assert.equal(await page.textContent('#import-status'), 'Error: Copy History DB: No such file or directory');
      assert.equal(await page.$eval('#import-status', (s) => getComputedStyle(s).color), 'rgb(239, 68, 68)');
      await page.evaluate(() => (window.__scenario.fail = {}));

      // A password export: three data lines under the header; no password is shown.
      const csv = 'name,url,username,password\nA,https://a.example,ann,hunter2\n\nB,https://b.example,bob,"se,cret"\nC,https://c.example,cy,pw3\n';
      await page.setInputFiles('#password-csv-input', { name: 'Chrome Passwords.csv', mimeType: 'text/csv', buffer: Buffer.from(csv) });
      await waitFor(page, () => document.getElementById('password-import-status').textContent !== '', null, 'csv status');
      const status = await page.textContent('#password-import-status');
      assert.match(status, /\b3 password entries\b/);
      assert.ok(!/hunter2|se,cret|pw3/.test(status));
      assert.equal(await page.$eval('#password-csv-input', (i) => i.value), '');

      // Extensions of the first profile.
      await clearCalls(page);
      await page.click('#check-extensions-btn');
      await waitFor(page, () => document.querySelectorAll('.extension-row').length === 2, null, 'extension rows');
      assert.deepEqual((await calls(page, 'check_chrome_extensions')).map((c) => c.args.profilePath), [PROFILES[0].path]);
      assert.deepEqual(
        await page.$$eval('.extension-row', (rows) => rows.map((r) => [r.querySelector('.extension-name').textContent, r.querySelector('.extension-meta').textContent, r.querySelector('.extension-verdict').textContent, getComputedStyle(r.querySelector('.extension-verdict')).color])),
        [
          ['uBlock <Origin>', 'v1.58.0 | cjpalhdlnbpa...', 'COMPATIBLE', 'rgb(0, 212, 170)'],
          ['Old Thing', 'v0.1 | abcdefghijkl...', 'INCOMPATIBLE', 'rgb(239, 68, 68)'],
        ],
      );
      assert.equal(await page.$eval('#check-extensions-btn', (b) => b.textContent + b.disabled), 'Scan Extensionsfalse');

      // Table of scans that find nothing or fail.
      const cases = [
        [{ extensions: [] }, 'No extensions found.'],
        [{ profiles: [] }, 'No profile to scan.'],
        [{ fail: { check_chrome_extensions: 'Read Extensions: Permission denied' } }, 'Scan failed: Read Extensions: Permission denied'],
      ];
      for (const [change, want] of cases) {
        await page.evaluate(
          ([c, profiles]) => Object.assign(window.__scenario, { profiles: c.profiles ?? profiles, extensions: c.extensions ?? [], fail: c.fail ?? {} }),
          [change, PROFILES],
        );
        await page.click('#check-extensions-btn');
        await waitFor(page, (w) => document.getElementById('extensions-list').textContent === w, want, want);
      }
      await assertCallsFit(page, assert);
    });
  });

  test('the import tab with no profiles, and with the scan failing', async () => {
    await withPanelsPage(fixture, { scenario: { profiles: [] } }, async ({ page }) => {
      await page.click('#settings-btn');
      await page.click('.settings-tab-btn[data-tab="import"]');
      await waitFor(page, () => document.getElementById('import-profiles-list').textContent === 'No Chrome profiles detected.', null, 'none');
      assert.equal(await page.$eval('#import-full-btn', (b) => b.disabled), true);
      await page.evaluate(() => (window.__scenario.fail = { discover_chrome_profiles: 'HOME not set' }));
      await page.click('.settings-tab-btn[data-tab="general"]');
      await page.click('.settings-tab-btn[data-tab="import"]');
      await waitFor(page, () => document.getElementById('import-profiles-list').textContent === 'Failed to scan profiles.', null, 'failed');
    });
  });

  // "Maybe Later" puts the offer off to a later start; once an import has
  // run to its end, the wizard is not offered again.
  test('the wizard is offered at each start until an import has run', { skip: !existsSync(DB_BINARY) }, async () => {
    const database = await startDatabase({ origins: fixture.server.url });
    const context = await fixture.browser.newContext({ viewport: { width: 1200, height: 800 } });
    const start = (storage) =>
      openPanelsPage(fixture.browser, fixture.server.url, {
        scenario: { profiles: PROFILES, importResult: { ...importResult(), history: [], bookmarks: [], tabs: [] } },
        storage,
        database: database.url,
        dbToken: TOKEN,
        context,
      });
    const offered = (page) => page.$eval('.migration-overlay', (o) => o.style.display !== 'none');
    const migrated = (page) => page.evaluate(() => localStorage.getItem('ovex_migrated'));
    try {
      const first = await start({});
      assert.ok(first.logs.includes('[Wexa Canvas] ✅ OvexAdmin backend ready'), first.logs.join('\n'));
      assert.equal(await offered(first.page), true);
      await first.page.waitForSelector('.migration-profile');
      await first.page.click('.migration-btn:has-text("Maybe Later")');
      assert.equal(await offered(first.page), false);
      assert.equal(await migrated(first.page), null);
      await first.page.close();

      const second = await start(undefined);
      assert.equal(await offered(second.page), true, 'offered again after Maybe Later');
      await second.page.click('.migration-profile:first-child');
      await second.page.click('#mig-start-btn');
      await second.page.waitForSelector('.migration-title:has-text("Lattice Migration Complete")');
      assert.equal(await migrated(second.page), 'true');
      await second.page.close();

      const third = await start(undefined);
      assert.equal(await offered(third.page), false, 'not offered once imported');
    } finally {
      await context.close();
      await database.remove();
    }
  });
});
