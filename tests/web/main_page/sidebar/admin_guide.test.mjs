// The database admin panel against the real ovex-db (counts, record browser,
// statistics, export, wipe) and with the server down, and the guide's
// scripted conversation, in the built main page in headless Chromium.
import assert from 'node:assert/strict';
import { existsSync, readFileSync } from 'node:fs';
import { describe, test } from 'node:test';

import { DB_BINARY } from '../page/db_support.mjs';
import { assertCallsFit, pageSuite, serverRecords } from './sidebar_support.mjs';
import { eventually } from '../../../support/eventually.mjs';
import { FAKE_DATABASE_DIR, FAKE_DATABASE_URL } from '../../../support/fake_native.mjs';

const noDatabase = !existsSync(DB_BINARY);

const SHOWN = ['browsing_history', 'bookmarks', 'settings', 'canvas_cards', 'card_groups', 'sessions', 'downloads'];

const dashboard = (page) =>
  page.$$eval('#dashboard-view .collection-card', (cards) =>
    cards.map((c) => [
      c.dataset.collection,
      c.querySelector('.collection-icon').textContent,
      c.querySelector('.collection-name').textContent,
      c.querySelector('.collection-count').textContent,
    ]),
  );

const summary = (page, view) =>
  page.$$eval(`#${view} .ovexadmin-stat`, (stats) =>
    stats.map((s) => [s.querySelector('.ovexadmin-stat-label').textContent, s.querySelector('.ovexadmin-stat-value').textContent]),
  );

// Every notice shown since the page opened, kept after it has gone.
async function recordNotices(page) {
  await page.evaluate(() => {
    window.__notices = [];
    new MutationObserver((changes) => {
      for (const change of changes) {
        for (const node of change.addedNodes) {
          if (node.classList?.contains('ovexadmin-notification')) window.__notices.push([node.textContent, node.className]);
        }
      }
    }).observe(document.body, { childList: true });
  });
}

const notices = (page) => page.evaluate(() => window.__notices);

const visibleViews = (page) =>
  page.$$eval('.ovexadmin-view', (views) => views.filter((v) => v.style.display !== 'none').map((v) => v.id));

async function waitForNotice(page, text) {
  await page.waitForFunction((t) => window.__notices.some(([shown]) => shown === t), text);
}

describe('the database admin panel and the guide', { concurrency: true }, () => {
  const withPage = pageSuite();

  test('counts, a collection that cannot be counted, the record browser and statistics', { skip: noDatabase }, async () => {
    await withPage({}, async (page, logs) => {
      const long = 'T'.repeat(150);
      const oldest = await page.evaluate(() =>
        window.ovexPage.admin.pb.collection('browsing_history').create({ url: 'https://oldest.example/', title: 'oldest', visit_count: 1 }),
      );
      // The rest are stored after it by the database's clock, the machine's.
      const storedAt = Date.parse(oldest.created.replace(' ', 'T'));
      await eventually(() => Date.now() > storedAt, 'the clock to pass the oldest record');
      await page.evaluate(async (title) => {
        const pb = window.ovexPage.admin.pb;
        const history = pb.collection('browsing_history');
        for (let i = 0; i < 100; i++) await history.create({ url: `https://h${i}.example/`, title: `h${i}`, visit_count: 1 });
        await history.create({ url: 'https://long.example/', title, visit_count: 1, metadata: { a: [1, 2] } });
        for (const url of ['https://a.example/', 'https://b.example/', 'https://c.example/']) {
          await pb.collection('bookmarks').create({ url, title: url, folder: 'Default' });
        }
      }, long);
      // A collection whose count fails shows 0; the others are counted.
      await page.route('**/api/collections/bookmarks/records**', (route) => route.abort('connectionrefused'));
      await page.click('#ovexadmin-btn');
      await page.waitForFunction(() =>
        document.querySelector('#dashboard-view [data-collection="browsing_history"] .collection-count')?.textContent === '102',
      );
      assert.ok(await page.$eval('.ovexadmin-panel', (p) => p.classList.contains('open')));
      assert.deepEqual(await dashboard(page), [
        ['browsing_history', '🌐', 'Browsing History', '102'],
        ['bookmarks', '⭐', 'Bookmarks', '0'],
        ['settings', '⚙️', 'Settings', '0'],
        ['canvas_cards', '🎴', 'Canvas Cards', '2'],
        ['card_groups', '📁', 'Card Groups', '0'],
        ['sessions', '💾', 'Sessions', '0'],
        ['downloads', '⬇️', 'Downloads', '0'],
      ]);
      assert.deepEqual(await summary(page, 'dashboard-view'), [
        ['Total Records', '104'],
        ['Collections', '7'],
      ]);
      assert.ok(logs.some((l) => l.startsWith('[OvexAdmin] Failed to get count for bookmarks:')), logs.join('\n'));
      assert.equal(await page.textContent('.ovexadmin-status'), 'Connected7 Collections');
      // Once the indicator has been brought up to date, the dot still says connected.
      await page.evaluate(() => {
        const panel = window.ovexPage.app.ovexAdminPanel;
        const update = panel.updateIndicator.bind(panel);
        panel.indicatorUpdates = 0;
        panel.updateIndicator = () => {
          update();
          panel.indicatorUpdates++;
        };
      });
      await page.waitForFunction(() => window.ovexPage.app.ovexAdminPanel.indicatorUpdates > 0);
      assert.equal(await page.$eval('.ovexadmin-dot', (d) => d.classList.contains('disconnected')), false);
      await page.unroute('**/api/collections/bookmarks/records**');
      await page.click('#ovexadmin-refresh-btn');
      await page.waitForFunction(() => document.querySelector('#dashboard-view [data-collection="bookmarks"] .collection-count')?.textContent === '3');

      // The record browser: the newest 100, the total, each field as text.
      await page.click('#dashboard-view [data-collection="browsing_history"]');
      assert.deepEqual(await visibleViews(page), ['records-view']);
      await page.waitForFunction(() => document.querySelector('.records-total')?.textContent === '(102 records)');
      assert.equal(await page.textContent('#records-view h3'), 'Browsing History');
      assert.equal(await page.$$eval('.record-item', (i) => i.length), 100);
      // Only the items near the visible part are filled at first.
      await page.waitForSelector('.record-item.filled');
      const filledAtFirst = await page.$$eval('.record-item.filled', (i) => i.length);
      assert.ok(filledAtFirst > 0 && filledAtFirst < 100, `${filledAtFirst} filled`);
      const first = await page.$eval('.record-item', (item) =>
        [...item.querySelectorAll('.record-field')].map((f) => [f.children[0].textContent, f.children[1].textContent]),
      );
      const fields = Object.fromEntries(first);
      assert.equal(fields['url:'], 'https://long.example/');
      assert.equal(fields['title:'], `${'T'.repeat(100)}...`);
      assert.equal(fields['metadata:'], '{"a":[1,2]}');
      assert.equal(fields['visit_count:'], '1');
      assert.equal(fields['collectionId:'], undefined);
      assert.equal(fields['collectionName:'], undefined);
      // Scrolling fills the rest; the oldest record is the 102nd and not shown.
      await page.$eval('.ovexadmin-content', (c) => (c.scrollTop = c.scrollHeight));
      await page.waitForFunction(() => document.querySelector('.record-item:last-child')?.classList.contains('filled'));
      const created = await page.$$eval('.record-item.filled', (items) =>
        items.map((item) =>
          [...item.querySelectorAll('.record-field')].find((f) => f.children[0].textContent === 'created:')?.children[1].textContent,
        ),
      );
      assert.ok(created.every((c, i) => i === 0 || c <= created[i - 1]), 'newest first');
      assert.ok(!(await page.textContent('.records-list')).includes('https://oldest.example/'));
      await page.click('.ovexadmin-back');
      assert.deepEqual(await visibleViews(page), ['dashboard-view']);

      // A boolean shows as a mark.
      await page.click('#dashboard-view [data-collection="canvas_cards"]');
      await page.waitForFunction(() => document.querySelector('.record-item.filled'));
      const marks = await page.$eval('.record-item.filled', (item) =>
        [...item.querySelectorAll('.record-field')]
          .filter((f) => ['is_minimized:', 'is_pinned:'].includes(f.children[0].textContent))
          .map((f) => f.children[1].textContent),
      );
      assert.deepEqual(marks, ['✗', '✗']);

      // The panel's tabs are tabs, named by their words: Right goes on to
      // Collections, End to Settings, Left back to Statistics.
      await page.focus('.nav-tab[data-tab="dashboard"]');
      await page.keyboard.press('ArrowRight');
      await page.keyboard.press('End');
      await page.keyboard.press('ArrowLeft');
      assert.equal(await page.getByRole('tab', { name: 'Statistics', exact: true, selected: true }).evaluate((t) => t === document.activeElement), true);
      assert.deepEqual(await visibleViews(page), ['stats-view']);
      assert.equal(await page.textContent('#stats-view h3'), 'Database Statistics');
      assert.deepEqual(await summary(page, 'stats-view'), [
        ['Total Records', '107'],
        ['Avg Per Collection', '15'],
      ]);
      assert.equal(await page.$$eval('#stats-view .collection-card', (c) => c.length), 7);
      await page.click('.nav-tab[data-tab="collections"]');
      assert.deepEqual(await visibleViews(page), ['collections-view']);
      assert.deepEqual(
        await page.$$eval('.nav-tab.active', (t) => t.map((e) => e.dataset.tab)),
        ['collections'],
      );
      await page.click('.ovexadmin-close');
      assert.ok(!(await page.$eval('.ovexadmin-panel', (p) => p.classList.contains('open'))));
    });
  });

  // A wipe that leaves something behind says what it could not clear; the
  // canvas stays when the cards' own records stay.
  test('a wipe that cannot clear a collection names it and keeps what belongs to it', { skip: noDatabase }, async () => {
    const cases = [
      ['bookmarks', 'Deleted 3 records, 2 cards from the canvas and the saved session; could not clear Bookmarks.', 0],
      ['canvas_cards', 'Deleted 2 records; could not clear Canvas Cards.', 2],
    ];
    for (const [refused, shown, cardsLeft] of cases) {
      await withPage({}, async (page) => {
        await recordNotices(page);
        await page.evaluate(async () => {
          const pb = window.ovexPage.admin.pb;
          await pb.collection('bookmarks').create({ url: 'https://x.example/', title: 'X' });
          await pb.collection('browsing_history').create({ url: 'https://x.example/' });
        });
        await eventually(async () => (await serverRecords(page, 'canvas_cards')).length === 2, 'the default cards stored');
        // Records are deleted in batches; the batches of the refused collection fail.
        await page.route('http://127.0.0.1:8090/api/batch', (route) =>
          (route.request().postData() ?? '').includes(`/api/collections/${refused}/records/`)
            ? route.fulfill({ status: 500, contentType: 'application/json', body: '{"status":500,"message":"full","data":{}}' })
            : route.fallback(),
        );
        await page.evaluate(() => window.ovexPage.app.ovexAdminPanel.clearAllData());
        await waitForNotice(page, shown);
        assert.equal(await page.evaluate(() => window.ovexPage.app.cards.size), cardsLeft, refused);
        assert.deepEqual((await notices(page)).filter(([, kind]) => kind.includes('success')), [], refused);
      });
    }
  });

  test('settings, admin interface, export of every record, and a wipe that asks first', { skip: noDatabase }, async () => {
    await withPage({}, async (page, logs) => {
      await recordNotices(page);
      await page.evaluate(async () => {
        const pb = window.ovexPage.admin.pb;
        await pb.collection('bookmarks').create({ url: 'https://x.example/', title: '"quoted" <b>', tags: ['t'] });
        await pb.collection('zns_domains').create({ domain_name: 'kept.z', owner_address: 'owner' });
      });
      await page.evaluate(() => window.wexa.openOvexAdmin());
      await page.click('.nav-tab[data-tab="settings"]');
      assert.equal(await page.textContent('#settings-view h3'), 'OvexAdmin Settings');
      const settings = await page.$$eval('.ovexadmin-setting', (s) => s.map((e) => e.textContent));
      // The address and folder of the server the program started, as the shell names them.
      assert.deepEqual(settings, [`Database URL${FAKE_DATABASE_URL}`, `Data Directory${FAKE_DATABASE_DIR}`]);

      await page.click('#open-admin-ui-btn');
      await waitForNotice(page, 'Opening OvexAdmin UI in browser...');
      assert.deepEqual(await page.evaluate(() => window.__tabs), [`${FAKE_DATABASE_URL}/_/`]);

      // Export: one JSON file of the seven collections.
      await page.click('.nav-tab[data-tab="dashboard"]');
      const [download] = await Promise.all([page.waitForEvent('download'), page.click('#export-data-btn')]);
      assert.match(download.suggestedFilename(), /^ovexadmin-export-\d{4}-\d\d-\d\dT\d\d-\d\d-\d\d\.\d{3}Z\.json$/);
      const text = readFileSync(await download.path(), 'utf8');
      const exported = JSON.parse(text);
      assert.deepEqual(Object.keys(exported), SHOWN);
      assert.equal(exported.canvas_cards.length, 2);
      assert.equal(exported.bookmarks[0].title, '"quoted" <b>');
      assert.deepEqual(exported.bookmarks[0].tags, ['t']);
      assert.ok(text.includes('\n  "bookmarks": [\n    {'), 'two-blank indentation');
      await waitForNotice(page, 'Data exported successfully!');
      assert.ok(logs.includes('[OvexAdmin] Exported 2 records from canvas_cards'), logs.join('\n'));

      // Refusing the question deletes nothing; accepting it wipes the seven
      // collections, and the canvas and session record that would bring the
      // cards back.
      await eventually(
        () => page.evaluate(() => JSON.parse(localStorage.getItem('ovex_session_v1'))?.cards.length === 2),
        'the session record of the two cards',
      );
      await page.click('.nav-tab[data-tab="settings"]');
      const questions = [];
      page.once('dialog', (dialog) => {
        questions.push(dialog.message());
        dialog.dismiss();
      });
      await page.click('#clear-all-btn');
      await eventually(() => questions.length === 1, 'the question');
      assert.equal((await serverRecords(page, 'canvas_cards')).length, 2);
      page.once('dialog', (dialog) => {
        questions.push(dialog.message());
        dialog.accept();
      });
      await page.click('#clear-all-btn');
      await waitForNotice(page, 'Successfully deleted 3 records, 2 cards from the canvas and the saved session!');
      assert.deepEqual(
        await page.evaluate(() => [window.ovexPage.app.cards.size, document.querySelectorAll('.wexa-card').length]),
        [0, 0],
      );
      assert.equal(await page.evaluate(() => localStorage.getItem('ovex_session_v1')), null);
      assert.deepEqual(questions, [
        'Are you sure you want to clear ALL data? This cannot be undone!',
        'Are you sure you want to clear ALL data? This cannot be undone!',
      ]);
      for (const name of SHOWN) assert.equal((await serverRecords(page, name)).length, 0, name);
      // The name-system domains are not the panel's to wipe.
      assert.equal((await serverRecords(page, 'zns_domains')).length, 1);
      assert.ok(logs.includes('[OvexAdmin] Cleared 2 records from canvas_cards'));
      assert.ok(logs.includes('[OvexAdmin] Cleared 0 records from sessions'));
      assert.equal(await page.textContent('#dashboard-view .ovexadmin-stat .ovexadmin-stat-value'), '0');

      // An empty database exports seven empty lists.
      const [empty] = await Promise.all([page.waitForEvent('download'), page.evaluate(() => window.ovexPage.app.ovexAdminPanel.exportData())]);
      assert.deepEqual(JSON.parse(readFileSync(await empty.path(), 'utf8')), Object.fromEntries(SHOWN.map((n) => [n, []])));
      await assertCallsFit(page);
    });
  });

  test('with the database down the indicator says so and every action refuses with a notice', async () => {
    await withPage({ database: false }, async (page) => {
      await recordNotices(page);
      await page.waitForFunction(() => document.querySelector('.ovexadmin-status')?.textContent.startsWith('Disconnected'));
      assert.ok(await page.$eval('.ovexadmin-dot', (d) => d.classList.contains('disconnected')));
      let dialogs = 0;
      page.on('dialog', (dialog) => {
        dialogs++;
        dialog.dismiss();
      });
      await page.evaluate(() => window.ovexPage.app.ovexAdminPanel.open());
      await page.click('#export-data-btn');
      await page.click('.nav-tab[data-tab="settings"]');
      await page.click('#open-admin-ui-btn');
      await page.click('#clear-all-btn');
      await page.evaluate(() => window.ovexPage.app.ovexAdminPanel.clearAllData());
      assert.deepEqual(await notices(page), [
        ['OvexAdmin is not connected. Cannot export data.', 'ovexadmin-notification error'],
        ['OvexAdmin is not connected. Please wait...', 'ovexadmin-notification warning'],
        ['OvexAdmin is not connected. Cannot clear data.', 'ovexadmin-notification error'],
        ['OvexAdmin is not connected. Cannot clear data.', 'ovexadmin-notification error'],
      ]);
      assert.equal(dialogs, 0);
      assert.deepEqual(await page.evaluate(() => window.__tabs), []);
      const look = await page.evaluate(() => {
        const s = getComputedStyle(window.ovexPage.app.ovexAdminPanel.showNotification('look', 'warning'));
        return [s.position, s.top, s.right, s.maxWidth, s.zIndex, s.fontSize, s.backgroundColor];
      });
      // Beside the panel, below the address bar (which ends 110 px down).
      assert.deepEqual(look, ['fixed', '126px', '520px', '300px', '10001', '14px', 'rgba(255, 193, 7, 0.9)']);
      // The panel's own look: along the right edge, sliding in.
      const panel = await page.$eval('.ovexadmin-panel', (p) => {
        const s = getComputedStyle(p);
        return [s.position, s.width, s.zIndex];
      });
      assert.deepEqual(panel, ['fixed', '500px', '9999']);
      // Notices go after 3 s and a fade.
      await page.waitForFunction(() => document.querySelectorAll('.ovexadmin-notification').length === 0);
    });
  });

  const pendingSteps = (page) => page.evaluate(() => window.ovexPage.app.components.guide.timers.size);
  const messages = (page) =>
    page.$$eval('#wexabot-messages .wexabot-message', (m) => m.map((e) => [e.classList.contains('bot') ? 'bot' : 'user', e.textContent]));
  const options = (page) => page.$$eval('.wexabot-option', (o) => o.map((e) => e.textContent));
  const WELCOME = ['bot', 'Welcome to Ovex Browser! I am your Wexa Neural Guide. Ready to explore the lattice web?'];
  const QUESTION = ['bot', 'What would you like to do first?'];
  const CHOICES = ['Show me Plinkor 🌐', 'Secure my connection 🛡️', 'How does it work? 🧠'];

  test('the guide: welcome, question, explanation and back, an action once, then the end', { skip: noDatabase }, async () => {
    await withPage({}, async (page, logs) => {
      await page.evaluate(() => {
        window.__actions = [];
        window.wexa.enableStealthMode = async () => {
          window.__actions.push('stealth');
          return { on: true, already: false, error: null };
        };
        window.wexa.openPlinkor = () => window.__actions.push('plinkor');
      });
      assert.ok(await page.$('style#wexabot-styles'));
      // What the guide shows at once, before any pause has run.
      const first = await page.evaluate(() => {
        window.wexa.startGuide();
        return [document.querySelectorAll('#wexabot-messages .wexabot-message').length, document.querySelectorAll('.wexabot-option').length];
      });
      assert.deepEqual(first, [1, 0]);
      assert.equal(await page.$$eval('.wexabot-overlay', (o) => o.length), 1);
      assert.equal(await page.textContent('.wexabot-header span'), '✨ Ovex Guide');
      assert.equal(await page.getAttribute('.wexabot-footer input', 'placeholder'), 'Type a message...');
      await page.waitForSelector('.wexabot-option');
      assert.deepEqual(await messages(page), [WELCOME, QUESTION]);
      assert.deepEqual(await options(page), CHOICES);

      // The choices go with the click itself, and the next ones follow a
      // pause later, which a loaded machine may spend before the test could
      // look: the options are read in the click's own dispatch, after the
      // choice's handler has run.
      await page.evaluate(() => {
        document.addEventListener(
          'click',
          () => {
            window.__optionsAfterClick = [...document.querySelectorAll('.wexabot-option')].map((e) => e.textContent);
          },
          { once: true },
        );
      });
      await page.click('text=How does it work? 🧠');
      assert.deepEqual(await page.evaluate(() => window.__optionsAfterClick), []);
      await page.waitForFunction(() => document.querySelectorAll('.wexabot-option').length === 3);
      const explanation = [
        'bot',
        'Ovex is powered by the Wexa Engine. It is not just a browser, it is a hyper-orchestrator that syncs your data across orbitals.',
      ];
      assert.deepEqual(await messages(page), [WELCOME, QUESTION, ['user', 'How does it work? 🧠'], explanation, QUESTION]);

      await page.click('text=Secure my connection 🛡️');
      await page.waitForFunction(() => document.querySelector('#wexabot-messages')?.textContent.includes('Excellent.'));
      assert.deepEqual((await messages(page)).slice(5), [
        ['user', 'Secure my connection 🛡️'],
        ['bot', 'Connecting to ZVPN...'],
        ['bot', 'Activating Lattice Stealth (ZVPN). All traffic is now tunnelled through the mesh.'],
        ['bot', 'Excellent. You are now synchronized. Any more questions?'],
      ]);
      assert.deepEqual(await page.evaluate(() => window.__actions), ['stealth']);
      assert.ok(logs.includes('[Wexabot] Executing action: enable_zvpn'));
      const look = await page.$eval('.wexabot-overlay', (o) => {
        const s = getComputedStyle(o);
        return [s.position, s.right, s.bottom, s.width, s.zIndex];
      });
      assert.deepEqual(look, ['fixed', '30px', '80px', '380px', '10002']);
      const user = await page.$eval('.wexabot-message.user', (m) => getComputedStyle(m).alignSelf);
      assert.equal(user, 'flex-end');
    });
  });

  test('the guide: a second start appends, closing drops the pending step, a new start begins afresh', { skip: noDatabase }, async () => {
    await withPage({}, async (page) => {
      await page.evaluate(() => {
        window.__actions = [];
        window.wexa.openPlinkor = () => window.__actions.push('plinkor');
      });
      const shown = await page.evaluate(() => {
        window.wexa.startGuide();
        window.wexa.startGuide();
        return [document.querySelectorAll('.wexabot-overlay').length, document.querySelectorAll('.wexabot-message').length];
      });
      assert.deepEqual(shown, [1, 2]);
      assert.deepEqual((await messages(page)).slice(0, 2), [WELCOME, WELCOME]);
      await page.waitForSelector('.wexabot-option');
      // The restart dropped the first run's pending step: one question, and
      // nothing waits to come after it.
      assert.equal(await pendingSteps(page), 0);
      assert.deepEqual(await messages(page), [WELCOME, WELCOME, QUESTION]);

      // The answer and the close in one turn, so the answer's step is surely pending.
      await page.evaluate(() => {
        [...document.querySelectorAll('.wexabot-option')].find((b) => b.textContent === 'Show me Plinkor 🌐').click();
        document.getElementById('close-wexabot').click();
      });
      assert.equal(await page.$('.wexabot-overlay'), null);
      assert.equal(await pendingSteps(page), 0, 'the close dropped the answer\'s step');
      assert.deepEqual(await page.evaluate(() => window.__actions), [], 'the action after the close did not run');

      const fresh = await page.evaluate(() => {
        window.wexa.startGuide();
        return [...document.querySelectorAll('.wexabot-message')].map((m) => m.textContent);
      });
      assert.deepEqual(fresh, [WELCOME[1]]);
      await page.waitForSelector('.wexabot-option');
      await page.click('text=Show me Plinkor 🌐');
      await page.waitForFunction(() => document.querySelector('#wexabot-messages')?.textContent.includes('Excellent.'));
      assert.deepEqual(await page.evaluate(() => window.__actions), ['plinkor']);
    });
  });
});
