// The settings dialog of the built main page in headless Chromium: its tabs
// and defaults, the network tab's native controls, the history purge and the
// guide button.
import assert from 'node:assert/strict';
import { existsSync } from 'node:fs';
import { describe, test } from 'node:test';

import { DB_BINARY, TOKEN, startDatabase } from '../page/db_support.mjs';

import { assertCallsFit, calls, clearCalls, pageFixture, waitFor, withPanelsPage } from './panels_support.mjs';
import { caughtUp, eventually } from '../../../support/eventually.mjs';

const TEAL = 'rgb(0, 212, 170)';
// Dim, at the contrast of WCAG AA on the dialog.
const DIM = 'rgba(255, 255, 255, 0.7)';

const text = (page, selector) => page.$eval(selector, (e) => e.textContent);
const colour = (page, selector) => page.$eval(selector, (e) => getComputedStyle(e).color);

// A button's answer stands for a few seconds and then goes, which a loaded
// machine may spend before the test looks; each text the buttons show is
// recorded as it appears, with the colour and state the button has then.
async function recordButtonTexts(page, ids) {
  await page.evaluate((list) => {
    window.__buttonTexts = {};
    for (const id of list) {
      const button = document.getElementById(id);
      const seen = (window.__buttonTexts[id] = []);
      new MutationObserver(() => {
        seen.push({ text: button.textContent, colour: getComputedStyle(button).color, disabled: button.disabled });
      }).observe(button, { childList: true, characterData: true, subtree: true });
    }
  }, ids);
}

const buttonShowed = (page, id, text, what) =>
  waitFor(page, ([i, t]) => window.__buttonTexts[i].some((s) => s.text === t), [id, text], what);

async function openTab(page, label) {
  await page.click(`.settings-tab-btn:has-text("${label}")`);
  await page.waitForFunction((l) => document.querySelector('.settings-title')?.textContent.startsWith(l), label);
}

const SCENARIO = {
  zvpn: { Error: 'Handshake failed with status: 502' },
  nodes: [
    { id: 'eu-1', name: 'Lattice-EU', location: 'Frankfurt', address: '10.0.0.1', port: 51820, public_key: 'k', latency_ms: 12 },
    { id: 'us-1', name: 'Lattice-US', location: 'Ohio', address: '10.0.0.2', port: 51820, public_key: 'k' },
  ],
  zvpnStats: { bytes_sent: 1536, bytes_received: 2097152, connected_since: null, current_node: null, latency_ms: 33 },
  meshStats: { listening: false, local_peer_id: 'abcdef012345-6789', bytes_sent: 10, bytes_received: 20, messages_relayed: 1 },
  dnsStats: { provider: 'quad9', queries_total: 8, queries_cached: 3, cache_hit_rate: 37.5, cache_size: 5, average_latency_ms: 12.34 },
  leak: { leaked: true, configured_provider: 'quad9', detected_resolvers: ['1.2.3.4'], test_domain: 't', timestamp: 0 },
};

describe('the settings dialog', { concurrency: true }, () => {
  const fixture = pageFixture();

  test('nine tabs; every opening starts from the defaults; the backdrop and the guide button close it', async () => {
    await withPanelsPage(fixture, {}, async ({ context, page }) => {
      await page.click('#settings-btn');
      await page.waitForSelector('#settings-overlay');
      assert.deepEqual(await page.$$eval('.settings-tab-btn', (b) => b.map((x) => x.textContent)), [
        '⚙️General',
        '📥Import Data',
        '🧠Oxmir Intel',
        '⚛️Lattice Mesh',
        '🗄️Z3 Storage',
        '📦ZApps',
        '🕐History',
        '🔒Privacy',
        '✨About',
      ]);
      assert.deepEqual(await page.$$eval('.settings-tab-btn.active', (b) => b.map((x) => x.dataset.tab)), ['general']);
      assert.equal(await text(page, '.settings-title'), 'General');
      assert.equal(await page.$eval('#theme-select', (s) => s.value), 'dark');
      assert.equal(await page.$eval('#search-select', (s) => s.value), 'ovex');
      await page.selectOption('#theme-select', 'lattice');
      await page.selectOption('#search-select', 'duckduckgo');
      // A click beside the panel closes the dialog; one inside does not.
      await page.mouse.click(600, 400);
      assert.ok(await page.$('#settings-overlay'));
      await page.mouse.click(20, 400);
      assert.equal(await page.$('#settings-overlay'), null);

      // The canvas menu opens it again, with the defaults.
      await page.click('#content-area', { button: 'right', position: { x: 1000, y: 500 } });
      await page.click('.context-menu-item:has-text("Settings")');
      await page.waitForSelector('#settings-overlay');
      assert.equal(await page.$eval('#theme-select', (s) => s.value), 'dark');
      assert.equal(await page.$eval('#search-select', (s) => s.value), 'ovex');
      assert.equal(await page.$$eval('#settings-overlay', (l) => l.length), 1);

      // No part of the program encrypts the session cache: the tile does not say it does.
      await openTab(page, 'Privacy');
      assert.equal(await text(page, '.settings-shield'), '○ SHIELD NOT AVAILABLE');
      await openTab(page, 'Z3 Storage');
      assert.equal(await page.$eval('input[type="password"]', (i) => i.value), '•'.repeat(16));
      await openTab(page, 'About');
      assert.equal(await text(page, '.settings-title'), 'AboutBETA');
      assert.equal(await text(page, '.settings-badge'), 'BETA');
      assert.match(await text(page, '.settings-about-version'), /^v1\.0\.0-beta\.7/);
      await page.evaluate(() => {
        window.wexa.startGuide = () => (window.__guideStarted = (window.__guideStarted ?? 0) + 1);
      });
      await page.click('#start-guide-btn');
      assert.equal(await page.$('#settings-overlay'), null);
      assert.equal(await page.evaluate(() => window.__guideStarted), 1);
      // window.wexa.openSettings is the same dialog.
      await page.evaluate(() => window.wexa.openSettings());
      await page.waitForSelector('#settings-overlay');
    });
  });

  test('the network tab reads its figures in order and drives ZVPN, mesh, tunnel, DNS and the native engine', async () => {
    await withPanelsPage(fixture, { scenario: SCENARIO }, async ({ page, logs }) => {
      await page.click('#settings-btn');
      await clearCalls(page);
      await openTab(page, 'Lattice Mesh');
      await waitFor(page, () => document.getElementById('dns-stats-display').textContent !== '', null, 'dns stats');
      // The status bar's own poll may interleave; the tab's reads come one after the other.
      const reads = ['zvpn_get_state', 'zvpn_get_nodes', 'zvpn_get_stats', 'mesh_get_stats', 'dns_get_stats'];
      const sequence = (await calls(page)).map((c) => c.cmd).filter((c) => reads.includes(c));
      let at = -1;
      for (const read of reads) {
        at = sequence.indexOf(read, at + 1);
        assert.ok(at >= 0, `${read} in ${sequence}`);
      }
      assert.equal(await text(page, '#zvpn-settings-state'), 'Error');
      assert.equal(await colour(page, '#zvpn-settings-state'), DIM);
      assert.deepEqual(await page.$$eval('#zvpn-node-select option', (o) => o.map((x) => [x.value, x.textContent])), [
        ['eu-1', 'Lattice-EU - Frankfurt (not measured)'],
        ['us-1', 'Lattice-US - Ohio '],
      ]);
      assert.equal(await text(page, '#zvpn-stats-display'), 'Sent: 1.5 KB | Recv: 2.0 MB | Latency: not measured');
      assert.equal(await text(page, '#mesh-settings-state'), 'Not joined');
      assert.equal(await text(page, '#mesh-stats-display'), 'PeerID: abcdef012345... | Sent: 10 | Recv: 20 | Relayed: 1');
      assert.equal(await text(page, '#dns-stats-display'), '8 queries | 3 cached (38%) | 5 entries | Avg 12.3ms');
      assert.equal(await page.$eval('#dns-provider-select', (s) => s.value), 'quad9');

      // ZVPN toggle: the tab's line changes, the page's stealth flag does not.
      await page.click('#zvpn-toggle-btn');
      await waitFor(page, () => document.getElementById('zvpn-toggle-btn').textContent === 'Toggle', null, 'toggle back');
      assert.equal(await text(page, '#zvpn-settings-state'), 'Connected');
      assert.equal(await colour(page, '#zvpn-settings-state'), TEAL);
      assert.equal(await page.$eval('#zvpn-toggle-btn', (b) => b.disabled), false);
      assert.equal(await page.evaluate(() => window.ovexPage.app.stealthMode), false);

      // Mesh: an empty address calls nothing; join, add, leave.
      await clearCalls(page);
      await page.fill('#mesh-peer-input', '   ');
      await page.click('#mesh-add-peer-btn');
      await page.click('#mesh-join-btn');
      await waitFor(page, () => document.getElementById('mesh-settings-state').textContent === 'Joined', null, 'joined');
      assert.equal(await page.$eval('#mesh-join-btn', (b) => b.textContent + b.disabled), 'Joinfalse');
      await page.fill('#mesh-peer-input', ' 10.0.0.7:9000 ');
      await page.click('#mesh-add-peer-btn');
      await waitFor(page, () => document.getElementById('mesh-stats-display').textContent.startsWith('Added'), null, 'added');
      assert.equal(await text(page, '#mesh-stats-display'), 'Added peer: peer-10.0.0....');
      assert.equal(await page.$eval('#mesh-peer-input', (i) => i.value), '');
      await page.click('#mesh-leave-btn');
      await waitFor(page, () => document.getElementById('mesh-settings-state').textContent === 'Left', null, 'left');
      const meshCalls = ['mesh_join', 'mesh_add_peer', 'mesh_leave'];
      assert.deepEqual(
        (await calls(page)).filter((c) => meshCalls.includes(c.cmd)).map((c) => [c.cmd, c.args]),
        [
          ['mesh_join', { listenPort: 9000 }],
          ['mesh_add_peer', { address: '10.0.0.7:9000' }],
          ['mesh_leave', {}],
        ],
      );
      // A refused add is logged and keeps the input.
      await page.fill('#mesh-peer-input', '10.0.0.8:9000');
      await page.click('#mesh-add-peer-btn');
      await waitFor(page, () => window.__calls.some((c) => c.args?.address === '10.0.0.8:9000'), null, 'second add');
      await eventually(
        () => logs.some((l) => l.startsWith('[Settings] Add peer failed:') && l.includes('Mesh not joined')),
        'the refused add logged',
      );
      assert.equal(await page.$eval('#mesh-peer-input', (i) => i.value), '10.0.0.8:9000');

      // DNS provider, cache, leak test; tunnel keys; the native engine.
      await clearCalls(page);
      await recordButtonTexts(page, ['dns-clear-cache-btn', 'tunnel-rotate-now', 'dns-leak-test-btn']);
      await page.selectOption('#dns-provider-select', 'google');
      await waitFor(page, () => window.__native.provider === 'google', null, 'provider');
      await page.click('#dns-clear-cache-btn');
      await buttonShowed(page, 'dns-clear-cache-btn', 'Cleared!', 'cleared');
      await page.click('#tunnel-rotate-now');
      await buttonShowed(page, 'tunnel-rotate-now', 'Keys Rotated!', 'rotated');
      await page.click('#dns-leak-test-btn');
      await buttonShowed(page, 'dns-leak-test-btn', 'LEAKED!', 'leaked');
      const leaked = await page.evaluate(() => window.__buttonTexts['dns-leak-test-btn'].find((s) => s.text === 'LEAKED!'));
      assert.equal(leaked.colour, 'rgb(255, 68, 68)');
      assert.equal(leaked.disabled, true);
      await page.click('#wexa-launch-btn');
      await waitFor(page, () => document.getElementById('wexa-launch-btn').textContent === 'Wexa Surface Active', null, 'launched');
      assert.equal(await colour(page, '#wexa-launch-btn'), TEAL);
      // The painter stopped (its window was closed): the surface is no longer active.
      await page.evaluate(() => window.__OVEX_DELIVER__('wexa-painter-ended', { reason: 'the window was closed' }));
      await waitFor(page, () => {
        const launch = document.getElementById('wexa-launch-btn');
        return launch.textContent === 'Launch Wexa Surface' && !launch.disabled;
      }, null, 'launch ready again');
      // The feedback texts go back after their 2 s and 3 s.
      await waitFor(page, () => document.getElementById('dns-clear-cache-btn').textContent === 'Clear DNS Cache', null, 'cache text back');
      await waitFor(page, () => document.getElementById('tunnel-rotate-now').textContent === 'Rotate Keys Now', null, 'rotate text back');
      await waitFor(page, () => document.getElementById('dns-leak-test-btn').textContent === 'Run Leak Test', null, 'leak text back');
      assert.equal(await page.$eval('#dns-leak-test-btn', (b) => b.disabled), false);
      assert.equal(await colour(page, '#dns-leak-test-btn'), 'rgb(255, 0, 222)');
      const actions = ['dns_set_provider', 'dns_clear_cache', 'tunnel_rotate_keys', 'dns_leak_test', 'spawn_wexa_window'];
      assert.deepEqual(
        (await calls(page)).filter((c) => actions.includes(c.cmd)).map((c) => [c.cmd, c.args]),
        [
          ['dns_set_provider', { provider: 'google' }],
          ['dns_clear_cache', {}],
          ['tunnel_rotate_keys', {}],
          ['dns_leak_test', {}],
          ['spawn_wexa_window', {}],
        ],
      );
      await assertCallsFit(page, assert);
    });
  });

  // The program starts its resolver with the provider kept in its settings
  // file, so the choice holds across restarts.
  test('the DNS provider chosen is kept in the settings file beside what it holds; a file that cannot be written says so', async () => {
    const cases = [
      [null, null, { dns_provider: 'quad9' }],
      ['{"theme": "dark", "dns_provider": "google"}', null, { theme: 'dark', dns_provider: 'quad9' }],
      ['not json', null, { dns_provider: 'quad9' }],
      ['{"theme": "dark"}', 'Failed to write settings: No space left on device', { theme: 'dark' }],
    ];
    for (const [settingsFile, saveError, kept] of cases) {
      const fail = saveError ? { save_settings: saveError } : {};
      await withPanelsPage(fixture, { scenario: { settingsFile, fail } }, async ({ page }) => {
        await page.click('#settings-btn');
        await openTab(page, 'Lattice Mesh');
        await waitFor(page, () => document.getElementById('dns-stats-display').textContent !== '', null, 'the DNS figures');
        await page.selectOption('#dns-provider-select', 'quad9');
        await waitFor(page, () => window.__native.provider === 'quad9', null, 'the provider switched');
        if (saveError) {
          const notice = await eventually(() => page.evaluate(() => document.querySelector('.database-notice')?.textContent), 'the notice');
          assert.equal(notice, `Not saved: the DNS provider is in use now but goes back to the first one at the next start (${saveError})`);
        } else {
          await waitFor(page, () => window.__native.settingsFile?.includes('quad9'), null, 'the file written');
          assert.equal(await page.evaluate(() => document.querySelector('.database-notice')), null);
        }
        assert.deepEqual(JSON.parse(await page.evaluate(() => window.__native.settingsFile)), kept, String(settingsFile));
        assert.equal(await page.$eval('#dns-provider-select', (s) => s.value), 'quad9');
        await assertCallsFit(page, assert);
      });
    }
  });

  test('network tab failures: placeholders stay, nodes say why, the launch and leak test recover', async () => {
    const fail = {
      zvpn_get_state: 'x',
      zvpn_get_stats: 'x',
      mesh_get_stats: 'x',
      dns_get_stats: 'x',
      zvpn_get_nodes: 'x',
      spawn_wexa_window: 'No Vulkan adapter',
      dns_leak_test: 'DNS lookup failed: timeout',
      zvpn_toggle: 'ZVPN is busy',
      mesh_join: 'port taken',
      mesh_leave: 'not joined',
      mesh_add_peer: 'bad address',
      tunnel_rotate_keys: 'no tunnel',
      dns_set_provider: 'resolver down',
    };
    await withPanelsPage(fixture, { scenario: { fail } }, async ({ page, logs }) => {
      await page.click('#settings-btn');
      await openTab(page, 'Lattice Mesh');
      await waitFor(page, () => document.querySelector('#zvpn-node-select option')?.textContent === 'Service unavailable', null, 'nodes');
      await caughtUp(page, logs);
      assert.equal(await text(page, '#zvpn-settings-state'), 'Checking...');
      assert.equal(await text(page, '#mesh-settings-state'), 'Checking...');
      assert.equal(await text(page, '#dns-stats-display'), '');
      assert.equal(await page.$eval('#zvpn-node-select', (s) => s.value), '');

      await page.click('#zvpn-toggle-btn');
      await waitFor(page, () => document.getElementById('zvpn-toggle-btn').textContent === 'Toggle', null, 'toggle back');
      assert.ok(logs.some((l) => l.startsWith('[Settings] ZVPN toggle failed:') && l.includes('ZVPN is busy')));
      // The state could not be read again either; the line keeps its text and says why the toggle failed.
      assert.equal(await text(page, '#zvpn-settings-state'), 'Checking...');
      assert.equal(await page.$eval('#zvpn-settings-state', (e) => e.title), 'Toggle failed: ZVPN is busy');

      // Every control of the tab says why it was refused, in view under it
      // (not only in a tooltip); the provider select goes back to the
      // provider in use.
      const shownText = (selector) =>
        page.$eval(selector, (e) => (e.getClientRects().length > 0 && getComputedStyle(e).visibility === 'visible' ? e.textContent : null));
      const refusals = [
        // [control, the line that says it, what it says]
        ['#zvpn-toggle-btn', '#zvpn-toggle-status', 'Toggle failed: ZVPN is busy'],
        ['#mesh-add-peer-btn', '#mesh-action-status', 'Enter a peer address (host:port) to add.'],
        ['#mesh-join-btn', '#mesh-action-status', 'Join failed: port taken'],
        ['#mesh-leave-btn', '#mesh-action-status', 'Leave failed: not joined'],
        ['#mesh-add-peer-btn', '#mesh-stats-display', 'Add peer failed: bad address'],
        ['#tunnel-rotate-now', '#tunnel-rotate-status', 'Rotation failed: no tunnel'],
      ];
      for (const [control, line, said] of refusals) {
        if (said.startsWith('Add peer failed')) await page.fill('#mesh-peer-input', '127.0.0.1:9');
        await page.click(control);
        await waitFor(page, ([l, t]) => document.querySelector(l).textContent === t, [line, said], said);
        assert.equal(await shownText(line), said);
      }
      await page.selectOption('#dns-provider-select', 'quad9');
      await waitFor(page, () => document.getElementById('dns-provider-select').title === 'Switch failed: resolver down', null, 'switch refused');
      assert.equal(await shownText('#dns-leak-status'), 'Switch failed: resolver down');
      assert.equal(await page.$eval('#dns-provider-select', (s) => s.value), 'cloudflare');

      await page.click('#dns-leak-test-btn');
      await waitFor(page, () => !document.getElementById('dns-leak-test-btn').disabled, null, 'leak enabled');
      assert.equal(await text(page, '#dns-leak-test-btn'), 'Run Leak Test');
      // Why it failed stays in view under the buttons.
      assert.equal(await text(page, '#dns-leak-status'), 'The leak test failed: DNS lookup failed: timeout');

      // "Launch Failed" stands for 3 s only, which a loaded machine can let
      // pass between two looks; so every state the button shows is recorded.
      await page.evaluate(() => {
        const button = document.getElementById('wexa-launch-btn');
        window.__launchStates = [];
        new MutationObserver(() => window.__launchStates.push([button.textContent, getComputedStyle(button).color])).observe(button, {
          childList: true,
          characterData: true,
          subtree: true,
          attributes: true,
        });
      });
      // The tab scrolled as far as shows the button at the dialog's lower
      // edge, as a user scrolls to reach it; the line under it is hidden then.
      await page.$eval('#wexa-launch-btn', (b) => b.scrollIntoView({ block: 'end' }));
      await page.click('#wexa-launch-btn');
      await waitFor(page, () => window.__launchStates.some(([label]) => label === 'Launch Failed'), null, 'launch failed');
      assert.deepEqual(
        await page.evaluate(() => window.__launchStates.find(([label]) => label === 'Launch Failed')),
        ['Launch Failed', 'rgb(239, 68, 68)'],
      );
      assert.ok(logs.some((l) => l.startsWith('[Settings] Wexa launch failed:')));
      await waitFor(page, () => !document.getElementById('wexa-launch-btn').disabled, null, 'launch enabled');
      assert.equal(await text(page, '#wexa-launch-btn'), 'Launch Wexa Surface');
      assert.equal(await colour(page, '#wexa-launch-btn'), 'rgb(0, 242, 254)');
      // The button's label goes back; why the surface did not start stays.
      assert.equal(await text(page, '#wexa-launch-status'), 'The surface could not start: No Vulkan adapter');
      // Within what the dialog shows of the tab, not below its edge.
      const inView = await page.$eval('#wexa-launch-status', (line) => {
        const box = line.getBoundingClientRect();
        const content = line.closest('.settings-content').getBoundingClientRect();
        return box.height > 0 && box.top >= content.top && box.bottom <= content.bottom;
      });
      assert.equal(inView, true, 'the reason in view');
      assert.equal(await colour(page, '#wexa-launch-status'), 'rgb(239, 68, 68)');
      // The address bar's native-engine button says it too.
      await page.evaluate(() => document.getElementById('wexa-native-btn').click());
      // The notice lasts a few seconds: its text is read as it shows.
      assert.equal(
        await waitFor(page, () => document.querySelector('.download-toast.error')?.textContent, null, 'the launch notice'),
        '⚠️ The Wexa native surface could not start: No Vulkan adapter',
      );

      // An empty node list.
      await page.evaluate(() => {
        window.__scenario.fail = {};
        window.__scenario.nodes = [];
      });
      await openTab(page, 'General');
      await openTab(page, 'Lattice Mesh');
      await waitFor(page, () => document.querySelector('#zvpn-node-select option')?.textContent === 'No nodes available', null, 'no nodes');
    });
  });

  test('the buttons with nothing behind them in this build say so under them when pressed', async () => {
    await withPanelsPage(fixture, {}, async ({ page }) => {
      await page.click('#settings-btn');
      const cases = [
        // [tab, button]
        ['Lattice Mesh', 'Standard'],
        ['Lattice Mesh', 'Ghost (High)'],
        ['Lattice Mesh', 'Void (Max)'],
        ['Z3 Storage', 'Sync with Lattice Grid'],
        ['ZApps', 'Launch native.z'],
        ['ZApps', 'Open store.z'],
        ['About', 'Update Ovex'],
      ];
      for (const [tab, label] of cases) {
        await openTab(page, tab);
        const button = page.locator('.settings-content button', { hasText: label }).first();
        // Scrolled only as far as the button, at the dialog's lower edge.
        await button.evaluate((b) => b.scrollIntoView({ block: 'end' }));
        await button.click();
        const said = await button.evaluate((b) => {
          const line = b.nextElementSibling;
          const box = line?.getBoundingClientRect();
          const content = b.closest('.settings-content').getBoundingClientRect();
          const inView = box && box.height > 0 && box.top >= content.top && box.bottom <= content.bottom;
          return inView ? line.textContent : null;
        });
        assert.equal(said, `"${label}" does nothing in this build.`, label);
      }
    });
  });

  test('the history purge asks first, deletes nothing when cancelled, and says when it failed or entries remain', async () => {
    await withPanelsPage(fixture, {}, async ({ page, logs }) => {
      await page.click('#settings-btn');
      await openTab(page, 'History');
      // The database is down: nothing was purged, and the user is told so.
      await page.click('#clear-history-btn');
      await waitFor(page, () => window.__alerts.length === 1, null, 'purge alert without a database');
      assert.equal(await page.evaluate(() => window.__alerts.pop()), 'Metadata purge failed: the history database did not answer.');
      await page.evaluate(() => (window.__confirms.length = 0));

      // A purge that ends only when the test lets it, counted when it starts
      // and when it ends; it tells of half its work before it waits.
      await page.evaluate(() => {
        const repo = window.ovexPage.app.historyRepo;
        window.__purgesStarted = 0;
        window.__purges = 0;
        const held = new Promise((r) => (window.__finishPurge = r));
        repo.clearHistory = async (onProgress) => {
          window.__purgesStarted += 1;
          onProgress(1000, 2000);
          await held;
          window.__purges += 1;
          return true;
        };
      });
      await page.evaluate(() => (window.__confirmAnswer = false));
      await page.click('#clear-history-btn');
      await caughtUp(page, logs);
      assert.equal(await page.evaluate(() => window.__purgesStarted), 0);
      assert.deepEqual(await page.evaluate(() => window.__alerts), []);
      await page.evaluate(() => (window.__confirmAnswer = true));
      await page.click('#clear-history-btn');
      // The alert comes only once the purge has finished.
      await waitFor(page, () => window.__purgesStarted === 1, null, 'the purge to start');
      await caughtUp(page, logs);
      assert.deepEqual(await page.evaluate(() => window.__alerts), [], 'no alert while the purge runs');
      // While it runs the button says so and takes no second purge: a click
      // on it starts nothing and asks nothing.
      const button = () =>
        page.$eval('#clear-history-btn', (b) => ({ disabled: b.disabled, busy: b.getAttribute('aria-busy'), text: b.textContent }));
      assert.deepEqual(await button(), { disabled: true, busy: 'true', text: 'Purging browsing metadata… 1000 of 2000' });
      await page.click('#clear-history-btn', { force: true });
      await caughtUp(page, logs);
      assert.equal(await page.evaluate(() => window.__purgesStarted), 1);
      assert.equal(await page.evaluate(() => window.__confirms.length), 2);
      await page.evaluate(() => window.__finishPurge());
      await waitFor(page, () => window.__alerts.length === 1, null, 'purge alert');
      assert.equal(await page.evaluate(() => window.__purges), 1);
      assert.deepEqual(await button(), { disabled: false, busy: null, text: 'Purge All Browsing Metadata' });
      assert.deepEqual(await page.evaluate(() => [window.__confirms, window.__alerts]), [
        [
          'Verify data purge? This action is irreversible on the local mesh.',
          'Verify data purge? This action is irreversible on the local mesh.',
        ],
        ['Metadata purged successfully.'],
      ]);
      // A purge that leaves entries behind is not reported as done.
      await page.evaluate(() => {
        const repo = window.ovexPage.app.historyRepo;
        repo.getHistory = async () => [{ id: 'left', url: 'https://kept.example/' }];
      });
      await page.click('#clear-history-btn');
      await waitFor(page, () => window.__alerts.length === 2, null, 'second purge alert');
      assert.equal(await page.evaluate(() => window.__alerts[1]), 'Metadata purge failed: some history entries remain.');
    });
  });

  test('the purge empties the stored history of the database server', { skip: !existsSync(DB_BINARY) }, async () => {
    const database = await startDatabase({ origins: fixture.server.url });
    try {
      await withPanelsPage(fixture, { database: database.url, dbToken: TOKEN }, async ({ page }) => {
        const stored = await page.evaluate(async () => {
          const repo = window.ovexPage.app.historyRepo;
          for (let i = 0; i < 5; i++) await repo.addVisit(`https://visit${i}.example/`, `Visit ${i}`);
          return (await repo.getHistory()).length;
        });
        assert.equal(stored, 5);
        await page.click('#settings-btn');
        await openTab(page, 'History');
        await page.click('#clear-history-btn');
        await waitFor(page, () => window.__alerts.length === 1, null, 'purge alert');
        assert.equal(await page.evaluate(() => window.__alerts[0]), 'Metadata purged successfully.');
        assert.equal(await page.evaluate(async () => (await window.ovexPage.app.historyRepo.getHistory()).length), 0);
        // The program's own history store is cleared with it.
        assert.deepEqual(
          (await calls(page, 'clear_history')).map((c) => c.args),
          [{ olderThan: 0 }],
        );
        assert.deepEqual(await page.evaluate(() => window.__native.history), []);
        // When that store does not answer, the purge is not reported as done.
        await page.evaluate(() => (window.__scenario.fail = { clear_history: 'disk I/O error' }));
        await page.click('#clear-history-btn');
        await waitFor(page, () => window.__alerts.length === 2, null, 'second purge alert');
        assert.equal(await page.evaluate(() => window.__alerts[1]), "Metadata purge failed: the browser's own history store did not answer.");
      });
    } finally {
      await database.remove();
    }
  });
});
