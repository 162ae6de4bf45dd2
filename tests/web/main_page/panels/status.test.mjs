// The status bar, stealth button and privacy dashboard of the built main page
// in headless Chromium, against a fake native side.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';

import {
  assertCallsFit,
  calls,
  clearCalls,
  pageFixture,
  waitFor,
  waitForLog,
  withPanelsPage,
} from './panels_support.mjs';

const TEAL = 'rgb(0, 212, 170)';
const AMBER = 'rgb(251, 191, 36)';

const text = (page, id) => page.$eval(`#${id}`, (e) => e.textContent);
const colour = (page, id) => page.$eval(`#${id}`, (e) => getComputedStyle(e).color);
const inlineColour = (page, id) => page.$eval(`#${id}`, (e) => e.style.color);

async function poll(page) {
  await page.evaluate(() => window.ovexPage.app.statusManager.updateAll());
}

describe('status bar, stealth mode and privacy dashboard', { concurrency: true }, () => {
  const fixture = pageFixture();

  test('each poll writes the ZVPN, mesh and wallet figures the native side reports', async () => {
    await withPanelsPage(fixture, {
      scenario: { zvpn: 'Connected', peerCount: 3, balance: 42 },
    }, async ({ page, logs }) => {
      assert.ok(logs.includes('[StatusManager] Initialized'));
      assert.equal(await text(page, 'zvpn-status'), 'ZVPN: On');
      assert.equal(await colour(page, 'zvpn-status'), TEAL);
      assert.deepEqual(await page.$eval('#stealth-btn', (b) => [...b.classList].filter((c) => c.startsWith('stealth'))), ['stealth-on']);
      assert.equal(await text(page, 'mesh-peers'), 'Mesh: 3');
      assert.equal(await colour(page, 'mesh-peers'), TEAL);
      assert.equal(await text(page, 'dunmarsh-balance'), '42 LC');
      assert.equal(await colour(page, 'dunmarsh-balance'), 'rgb(59, 130, 246)');
      assert.equal(await text(page, 'lattice-status'), '⚛️ ZWeb: Beta');

      // Table of later native answers and what the bar shows for them.
      const cases = [
        { zvpn: 'Connecting', peerCount: 0, balance: 0, want: ['ZVPN: ...', AMBER, 'Mesh: Offline', '', '0 LC', ''] },
        { zvpn: { Error: 'Handshake failed with status: 503' }, peerCount: 1, balance: -30, want: ['ZVPN: Off', '', 'Mesh: 1', TEAL, '-30 LC', ''] },
        { zvpn: 'Reconnecting', fail: { get_mesh_peer_count: 'boom', get_dunmarsh_balance: 'boom' }, want: ['ZVPN: Off', '', 'Mesh: Offline', '', '0 LC', ''] },
        { zvpn: 'Disconnected', fail: { zvpn_get_state: 'ZVPN manager gone' }, want: ['ZVPN: Off', '', 'Mesh: Offline', '', '0 LC', ''] },
      ];
      for (const c of cases) {
        await page.evaluate((s) => {
          window.__native.zvpn = s.zvpn;
          Object.assign(window.__scenario, { peerCount: s.peerCount ?? 0, balance: s.balance ?? 0, fail: s.fail ?? {} });
        }, c);
        await poll(page);
        const seen = [
          await text(page, 'zvpn-status'),
          await inlineColour(page, 'zvpn-status') && (await colour(page, 'zvpn-status')),
          await text(page, 'mesh-peers'),
          await inlineColour(page, 'mesh-peers') && (await colour(page, 'mesh-peers')),
          await text(page, 'dunmarsh-balance'),
          await inlineColour(page, 'dunmarsh-balance') && (await colour(page, 'dunmarsh-balance')),
        ];
        assert.deepEqual(seen, c.want, JSON.stringify(c.zvpn));
      }
      // In the error state the stealth button is off again and the dashboard says so.
      assert.ok(await page.$eval('#stealth-btn', (b) => b.classList.contains('stealth-off')));
      await page.evaluate(() => {
        window.__native.zvpn = { Error: 'lost' };
        window.__scenario.fail = {};
      });
      await poll(page);
      await page.click('#stealth-btn', { button: 'right' });
      assert.equal(await page.textContent('.privacy-zvpn-verdict'), '⚠️ Not Protected');
      assert.equal(await page.$eval('.privacy-zvpn-verdict', (e) => getComputedStyle(e).color), 'rgb(156, 163, 175)');
      assert.ok(!logs.some((l) => l.startsWith('pageerror')), logs.join('\n'));
      await assertCallsFit(page, assert);
    });
  });

  test('a joined mesh shows its own peer count or "Listening", whichever answer came last', async () => {
    await withPanelsPage(fixture, {
      scenario: { peerCount: 3, meshStats: { listening: true, peer_count: 0 } },
    }, async ({ page }) => {
      for (let i = 0; i < 3; i++) {
        await poll(page);
        assert.ok(['Mesh: 3', 'Mesh: Listening'].includes(await text(page, 'mesh-peers')));
      }
      // The mesh count answers at once; the statistics only once the count
      // of the same poll has been written.
      await page.evaluate(() => {
        const sm = window.ovexPage.app.statusManager;
        const { invoke, updateMeshStatus } = sm;
        let countWritten = Promise.resolve();
        sm.updateMeshStatus = () => (countWritten = updateMeshStatus.call(sm));
        sm.invoke = async (cmd, args) => {
          const value = await invoke(cmd, args);
          if (cmd === 'mesh_get_stats') await countWritten;
          return value;
        };
      });
      await poll(page);
      assert.equal(await text(page, 'mesh-peers'), 'Mesh: Listening');
      assert.equal(await colour(page, 'mesh-peers'), AMBER);
      await page.evaluate(() => (window.__scenario.meshStats.peer_count = 2));
      await poll(page);
      assert.equal(await text(page, 'mesh-peers'), 'Mesh: 2 peers');
      // Not listening: the statistics leave the element to the mesh count.
      await page.evaluate(() => (window.__scenario.meshStats.listening = false));
      await poll(page);
      assert.equal(await text(page, 'mesh-peers'), 'Mesh: 3');
    });
  });

  test('one click on the stealth button toggles ZVPN once; new card windows then use stealth', async () => {
    await withPanelsPage(fixture, {}, async ({ page, logs }) => {
      await clearCalls(page);
      await page.click('#stealth-btn');
      await waitForLog(page, logs, '[Ovex Browser] 🛡️ ZVPN Connected - Traffic now protected');
      assert.equal((await calls(page, 'zvpn_toggle')).length, 1);
      assert.equal(await page.evaluate(() => window.ovexPage.app.stealthMode), true);
      assert.equal(await page.$eval('#stealth-btn', (b) => b.title), 'ZVPN Active - Traffic Protected');
      assert.ok(await page.$eval('#stealth-btn', (b) => b.classList.contains('stealth-on') && !b.classList.contains('stealth-off')));
      // The 5 s poll may have rewritten the toggle's text in its own form by now.
      assert.match(await text(page, 'zvpn-status'), /^(🛡️ )?ZVPN: On$/);
      assert.ok(logs.includes('[StatusManager] ZVPN toggled: connected'));

      // A card focused now gets a stealth card window.
      const id = await page.$eval('.wexa-card', (c) => c.dataset.cardId);
      const box = await page.locator(`#card-${id}`).boundingBox();
      await page.mouse.click(box.x + 100, box.y + 150);
      await waitFor(page, (cardId) => window.__native.windows.has(cardId), id, 'card window');
      const [created] = await calls(page, 'create_card_webview');
      assert.equal(created.args.stealth, true);

      await page.click('#stealth-btn');
      await waitForLog(page, logs, '[Ovex Browser] 🛡️ ZVPN Disconnected');
      assert.equal((await calls(page, 'zvpn_toggle')).length, 2);
      assert.equal(await page.evaluate(() => window.ovexPage.app.stealthMode), false);
      assert.equal(await page.$eval('#stealth-btn', (b) => b.title), 'Enable ZVPN Protection');
      // Here too the poll may have written the toggle's text in its own form.
      assert.match(await text(page, 'zvpn-status'), /^(🛡️ )?ZVPN: Off$/);
      // The guide's action reaches the same toggle.
      await page.evaluate(() => window.wexa.toggleStealthMode());
      assert.equal(await page.evaluate(() => window.ovexPage.app.stealthMode), true);
      await assertCallsFit(page, assert);
    });
  });

  test('a refused toggle leaves stealth off and tells the user why', async () => {
    await withPanelsPage(fixture, { scenario: { toggleError: 'ZVPN is busy' } }, async ({ page, logs }) => {
      await page.click('#stealth-btn');
      await waitFor(page, () => window.__alerts.length === 1, null, 'the refusal told');
      assert.deepEqual(await page.evaluate(() => window.__alerts), ['ZVPN could not be turned on: ZVPN is busy']);
      assert.ok(logs.some((l) => l.startsWith('[StatusManager] Failed to toggle ZVPN:') && l.includes('ZVPN is busy')));
      assert.ok(!logs.includes('[Ovex Browser] 🛡️ ZVPN Disconnected'), 'a refusal is no disconnection');
      assert.equal(await page.evaluate(() => window.ovexPage.app.stealthMode), false);
      assert.ok(await page.$eval('#stealth-btn', (b) => b.classList.contains('stealth-off')));
      assert.equal(await page.$eval('#stealth-btn', (b) => b.title), 'ZVPN could not be turned on: ZVPN is busy');
      // The 5 s poll may have written the text in its own form by now.
      assert.match(await text(page, 'zvpn-status'), /^(🛡️ )?ZVPN: Off$/);
    });
  });

  test('the guide turns ZVPN on only when it is off, and says what happened', async () => {
    const refused = 'Failed to send handshake: Could not connect to server';
    const QUESTION = 'What would you like to do first?';
    const cases = [
      {
        zvpn: 'Disconnected',
        said: ['Connecting to ZVPN...', 'Activating Lattice Stealth (ZVPN). All traffic is now tunnelled through the mesh.', 'Excellent. You are now synchronized. Any more questions?'],
        connects: 1,
        after: ['Connected', true],
      },
      {
        zvpn: 'Connected',
        said: ['Connecting to ZVPN...', 'Lattice Stealth (ZVPN) is already active. All traffic is tunnelled through the mesh.', 'Excellent. You are now synchronized. Any more questions?'],
        connects: 0,
        after: ['Connected', true],
      },
      {
        zvpn: { Error: refused },
        fail: { zvpn_connect: refused },
        said: ['Connecting to ZVPN...', `ZVPN could not be turned on: ${refused}`, QUESTION],
        connects: 1,
        after: [{ Error: refused }, false],
      },
    ];
    for (const c of cases) {
      await withPanelsPage(fixture, { scenario: { zvpn: c.zvpn, fail: c.fail } }, async ({ page }) => {
        await clearCalls(page);
        await page.evaluate(() => window.wexa.startGuide());
        await page.click('.wexabot-option:has-text("Secure my connection")');
        await waitFor(page, (n) => document.querySelectorAll('.wexabot-message.bot').length >= n, 2 + c.said.length, 'the guide\'s report');
        const said = await page.$$eval('.wexabot-message.bot', (m) => m.slice(2).map((e) => e.textContent));
        assert.deepEqual(said, c.said, JSON.stringify(c.zvpn));
        assert.equal((await calls(page, 'zvpn_connect')).length, c.connects);
        assert.equal((await calls(page, 'zvpn_toggle')).length, 0, 'the guide never toggles');
        assert.deepEqual([await page.evaluate(() => window.__native.zvpn), await page.evaluate(() => window.ovexPage.app.stealthMode)], c.after);
        await assertCallsFit(page, assert);
      });
    }
  });

  test('the privacy dashboard: stored counters, leak test reports, reset, and how it opens and closes', async () => {
    const stored = { adsBlocked: 1234, trackersBlocked: 5, cookiesBlocked: 0, httpsUpgrades: 2, fingerprintAttempts: 1, dnsLeakTests: 3, totalProtectedRequests: 1245 };
    await withPanelsPage(fixture, {
      storage: { ovex_migrated: 'true', ovex_privacy_stats: JSON.stringify(stored) },
      scenario: { zvpn: 'Connected', leak: { leaked: true, configured_provider: 'cloudflare', detected_resolvers: [], test_domain: 't', timestamp: 0 } },
    }, async ({ page }) => {
      // Ctrl+P alone does nothing; Ctrl+Shift+P opens it.
      await page.keyboard.press('Control+p');
      assert.equal(await page.$('.privacy-dashboard-overlay'), null);
      await page.keyboard.press('Control+Shift+P');
      await page.waitForSelector('.privacy-dashboard-overlay');
      assert.equal(await page.textContent('.privacy-dashboard h2'), '🛡️ Privacy Dashboard');
      assert.equal(await page.textContent('.privacy-zvpn-verdict'), '✅ Protected');
      const cards = await page.$$eval('.privacy-stat-card', (list) => list.map((c) => c.innerText.split('\n').join('|')));
      assert.deepEqual(cards, [
        '🚫|1,234|Ads Blocked',
        '👁️|5|Trackers',
        '🍪|0|Cookies',
        '🔒|2|HTTPS Upgrades',
        '🖐️|1|Fingerprinting',
        '🌐|3|DNS Queries',
      ]);
      assert.equal(await page.textContent('.privacy-total-value'), '1,245');

      // A leak with no resolvers named.
      await page.click('#dns-leak-test');
      await waitFor(page, () => window.__alerts.length === 1, null, 'leak alert');
      assert.equal(
        await page.evaluate(() => window.__alerts[0]),
        'DNS Leak Test: WARNING\n\nLeak detected! Your DNS queries may be visible.\nProvider: cloudflare\nDetected resolvers: none detected\n\nEnable ZVPN to protect your DNS queries.',
      );
      assert.equal(await page.textContent('#dns-leak-test'), 'Run DNS Leak Test');
      assert.equal(await page.$eval('#dns-leak-test', (b) => b.disabled), false);

      // Reset, cancelled and then confirmed; the dialog comes back with zeros.
      await page.evaluate(() => (window.__confirmAnswer = false));
      await page.click('#reset-stats');
      assert.equal(JSON.parse(await page.evaluate(() => localStorage.getItem('ovex_privacy_stats'))).adsBlocked, 1234);
      await page.evaluate(() => (window.__confirmAnswer = true));
      await page.click('#reset-stats');
      assert.deepEqual(await page.evaluate(() => window.__confirms), ['Reset all privacy statistics?', 'Reset all privacy statistics?']);
      assert.equal(await page.$$eval('.privacy-dashboard-overlay', (l) => l.length), 1);
      assert.equal(await page.textContent('.privacy-total-value'), '0');

      // The next test passes, names the resolvers and counts once.
      await page.evaluate(() => {
        window.__scenario.leak = { leaked: false, configured_provider: 'quad9', detected_resolvers: ['9.9.9.9', '149.112.112.112'], test_domain: 't', timestamp: 0 };
      });
      await page.click('#dns-leak-test');
      await waitFor(page, () => window.__alerts.length === 2, null, 'second alert');
      assert.equal(
        await page.evaluate(() => window.__alerts[1]),
        'DNS Leak Test: PASSED\n\nNo leaks detected.\nProvider: quad9\nResolvers: 9.9.9.9, 149.112.112.112',
      );
      const after = JSON.parse(await page.evaluate(() => localStorage.getItem('ovex_privacy_stats')));
      assert.equal(after.dnsLeakTests, 1);
      assert.equal(after.totalProtectedRequests, 1);

      // A failing test is reported and counts nothing.
      await page.evaluate(() => (window.__scenario.fail = { dns_leak_test: 'DNS lookup failed: timeout' }));
      await page.click('#dns-leak-test');
      await waitFor(page, () => window.__alerts.length === 3, null, 'failure alert');
      assert.equal(await page.evaluate(() => window.__alerts[2]), 'DNS Leak Test failed: DNS lookup failed: timeout');
      assert.equal(JSON.parse(await page.evaluate(() => localStorage.getItem('ovex_privacy_stats'))).dnsLeakTests, 1);

      // The close button, the backdrop, and the stealth button's right click.
      await page.click('.dashboard-close');
      assert.equal(await page.$('.privacy-dashboard-overlay'), null);
      await clearCalls(page);
      await page.click('#stealth-btn', { button: 'right' });
      await page.waitForSelector('.privacy-dashboard-overlay');
      assert.equal((await calls(page, 'zvpn_toggle')).length, 0);
      await page.mouse.click(5, 400);
      assert.equal(await page.$('.privacy-dashboard-overlay'), null);
      await assertCallsFit(page, assert);
    });
  });

  test('a leak test tells a verdict from a test that could not run, in the dashboard and the settings tab', async () => {
    const result = (fields) => ({
      leaked: false,
      configured_provider: 'cloudflare',
      detected_resolvers: [],
      test_domain: 't',
      timestamp: 0,
      completed: true,
      error: null,
      ...fields,
    });
    const unreachable = 'Plain DNS lookup failed: Network is unreachable';
    // Dashboard alert, whether the test counts, and the settings button's text, colour and tooltip.
    const cases = [
      {
        leak: result({ completed: false, error: unreachable }),
        alert: `DNS Leak Test: NOT RUN\n\nThe test could not run: ${unreachable}\nProvider: cloudflare\n\nCheck the network connection and run the test again.`,
        counted: 0,
        button: ['Not Tested', AMBER, unreachable],
        said: `The leak test could not run: ${unreachable}`,
      },
      {
        leak: result({ detected_resolvers: ['192.0.2.1'] }),
        alert: 'DNS Leak Test: PASSED\n\nNo leaks detected.\nProvider: cloudflare\nResolvers: 192.0.2.1',
        counted: 1,
        button: ['No Leaks', TEAL, ''],
        said: '',
      },
      {
        leak: result({ leaked: true, detected_resolvers: ['198.51.100.7'] }),
        alert: 'DNS Leak Test: WARNING\n\nLeak detected! Your DNS queries may be visible.\nProvider: cloudflare\nDetected resolvers: 198.51.100.7\n\nEnable ZVPN to protect your DNS queries.',
        counted: 1,
        button: ['LEAKED!', 'rgb(255, 68, 68)', ''],
        said: '',
      },
    ];
    await withPanelsPage(fixture, {}, async ({ page }) => {
      for (const [i, c] of cases.entries()) {
        await page.evaluate((leak) => (window.__scenario.leak = leak), c.leak);
        const before = await page.evaluate(() => window.ovexPage.app.privacyDashboard.getStats().dnsLeakTests);
        await page.click('#stealth-btn', { button: 'right' });
        await page.click('#dns-leak-test');
        await waitFor(page, (n) => window.__alerts.length === n, i + 1, 'the leak alert');
        assert.equal(await page.evaluate((n) => window.__alerts[n], i), c.alert);
        const after = await page.evaluate(() => window.ovexPage.app.privacyDashboard.getStats().dnsLeakTests);
        assert.equal(after - before, c.counted, c.alert);
        await page.click('.dashboard-close');

        await page.click('#settings-btn');
        await page.click('.settings-tab-btn[data-tab="lattice"]');
        await page.click('#dns-leak-test-btn');
        await waitFor(page, () => document.getElementById('dns-leak-test-btn').textContent !== 'Testing...', null, 'the leak button');
        const button = await page.$eval('#dns-leak-test-btn', (b) => [b.textContent, getComputedStyle(b).color, b.title]);
        assert.deepEqual(button, c.button);
        // A test that could not run says why in view, not only on hover.
        assert.equal(await page.textContent('#dns-leak-status'), c.said);
        await page.mouse.click(5, 400);
      }
    });
  });

  test('stored counters that do not parse leave zeros and are logged', async () => {
    await withPanelsPage(fixture, {
      storage: { ovex_migrated: 'true', ovex_privacy_stats: '{"adsBlocked": 4' },
    }, async ({ page, logs }) => {
      assert.ok(logs.includes('[PrivacyDashboard] Failed to load stats'));
      assert.deepEqual(
        Object.values(await page.evaluate(() => window.ovexPage.app.privacyDashboard.getStats())),
        [0, 0, 0, 0, 0, 0, 0],
      );
    });
  });
});
