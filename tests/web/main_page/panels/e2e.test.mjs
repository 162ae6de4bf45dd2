// The real program at its first start, through WebKitWebDriver: the status bar
// shows what the native services report, the import wizard opens by itself
// with the one Chrome profile found already chosen, and brings in what
// Debian's chromium itself wrote (visits, bookmarks, open tabs) where the
// History panel and the database admin panel find it; then the settings
// dialog's network tab reads the real figures.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { test } from 'node:test';

import { freePort } from '../../../support/free_port.mjs';
import { programForTests } from '../../../support/webdriver_session.mjs';
import { eventually } from '../../../support/eventually.mjs';

const PROFILE_MAKER = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../../browser_data/make_chromium_profile.mjs');

let home;
// What chromium was made to do: {profile, visited: [{url, title}], open: [url], bookmarks: [{name, url, folder}]}.
let made;

const browser = programForTests({
  async prepare() {
    home = mkdtempSync(path.join(os.tmpdir(), 'ovex-panels-e2e-'));
    const description = path.join(home, 'made.json');
    execFileSync(process.execPath, [PROFILE_MAKER, path.join(home, '.config', 'chromium'), description], { stdio: ['ignore', 'ignore', 'inherit'] });
    made = JSON.parse(readFileSync(description, 'utf8'));
    // A port nobody listens on, for the ZVPN endpoint: toggling fails at once
    // and nothing leaves the machine.
    const zvpnPort = await freePort();
    // The same for the secure and the plain DNS servers, which is how the
    // leak test meets a machine without a network.
    const dnsPort = await freePort();
    return {
      env: {
        HOME: home,
        ZVPN_ORBITAL_ENDPOINT: `http://127.0.0.1:${zvpnPort}`,
        OVEX_SECURE_DNS_SERVER: `127.0.0.1:${dnsPort}`,
        OVEX_DNS_LEAK_TEST_SERVERS: `127.0.0.1:${dnsPort}`,
      },
    };
  },
  cleanUp() {
    if (home) rmSync(home, { recursive: true, force: true, maxRetries: 20, retryDelay: 100 });
  },
});

const textOf = (selector) => browser.script('return document.querySelector(arguments[0])?.textContent ?? null', [selector]);
const click = (selector) => browser.script('document.querySelector(arguments[0]).click()', [selector]);

test('first start: status bar, the import of a real chromium profile found where the user looks, and the network tab', async () => {
  // Start-up has finished once the status poll runs.
  await eventually(() => browser.script('return window.ovexPage?.app?.statusManager?.updateInterval != null'), 'status manager');
  assert.equal(await textOf('#zvpn-status'), 'ZVPN: Off');
  assert.equal(await textOf('#mesh-peers'), 'Mesh: Offline');
  assert.equal(await textOf('#dunmarsh-balance'), '0 LC');

  // The database server came up, so the first start shows the wizard; the
  // one profile found is chosen already and the import can start at once.
  await eventually(() => browser.script(`return document.querySelector('.migration-overlay')?.style.display === ''`), 'wizard shown');
  const profile = await eventually(
    () => browser.script(`const p = document.querySelector('.migration-profile.selected');
      return p && [p.querySelector('.migration-profile-name').textContent, p.dataset.path,
        document.querySelectorAll('.migration-profile').length, document.getElementById('mig-start-btn').disabled]`),
    'the profile listed and chosen',
  );
  assert.deepEqual(profile, ['Default', made.profile, 1, false]);
  const cardsBefore = await browser.script('return [...window.ovexPage.app.cards.keys()]');
  await click('#mig-start-btn');
  await eventually(async () => (await textOf('.migration-title')) === 'Lattice Migration Complete', 'import complete');
  const tiles = Object.fromEntries(
    await browser.script(
      `return [...document.querySelectorAll('.migration-result')].map((t) => [t.querySelector('.migration-result-label').textContent, Number(t.querySelector('.migration-result-count').textContent)])`,
    ),
  );
  assert.ok(tiles['History Entries'] >= made.visited.length, JSON.stringify(tiles));
  assert.equal(tiles.Bookmarks, made.bookmarks.length);
  assert.equal(tiles['Passwords found, not imported'], 0);
  await click('.migration-btn.primary');

  // The open tabs are cards, as many as the wizard says.
  const newCards = await browser.script(
    `return [...window.ovexPage.app.cards.values()].filter((c) => !arguments[0].includes(c.id)).map((c) => c.url)`,
    [cardsBefore],
  );
  assert.equal(newCards.length, tiles['Open Tabs']);
  for (const url of made.open) assert.ok(newCards.includes(url), `${url} open in chromium is a card`);

  // The History panel lists every visit the wizard counted.
  await click('#oxmir-quick-btn');
  await click('.sidebar-tab[data-tab="history"]');
  const listed = await eventually(async () => {
    const items = await browser.script(
      `return [...document.querySelectorAll('#history-list .history-item')].map((i) => [i.querySelector('.history-url').textContent, i.querySelector('.history-title').textContent])`,
    );
    return items.length === tiles['History Entries'] && items;
  }, 'the imported visits in the History panel');
  for (const { url, title } of made.visited) {
    assert.ok(listed.some(([u, t]) => u === url && t === title), `${url} "${title}" in the History panel`);
  }
  await click('#sidebar-toggle');

  // The database admin panel counts the same.
  await click('#ovexadmin-btn');
  // It counts one collection after the other: wait for both.
  let counts;
  await eventually(
    async () => {
      counts = await browser.script(
        `return Object.fromEntries(window.ovexPage.app.ovexAdminPanel.collections.map((c) => [c.name, c.count]))`,
      );
      return counts.browsing_history === tiles['History Entries'] && counts.bookmarks === tiles.Bookmarks;
    },
    () => `the admin panel counting ${JSON.stringify(tiles)} (counts ${JSON.stringify(counts)})`,
  );
  await click('#ovexadmin-btn');

  // The network tab's figures come from the real services.
  await click('#settings-btn');
  await click('.settings-tab-btn[data-tab="lattice"]');
  await eventually(async () => (await textOf('#dns-stats-display')) !== '', 'dns stats');
  assert.equal(await textOf('#zvpn-settings-state'), 'Disconnected');
  assert.equal(await textOf('#mesh-settings-state'), 'Not joined');
  assert.match(await textOf('#mesh-stats-display'), /^PeerID: [0-9a-f-]{12}\.\.\. \| Sent: 0 \| Recv: 0 \| Relayed: 0$/);
  assert.match(await textOf('#dns-stats-display'), /^\d+ queries \| \d+ cached \(\d+%\) \| \d+ entries \| Avg \d+\.\dms$/);
  assert.equal(await browser.script(`return document.getElementById('dns-provider-select').value`), 'cloudflare');
  const nodes = await browser.script(`return document.querySelectorAll('#zvpn-node-select option').length`);
  assert.ok(nodes >= 1);

  // Stealth with an endpoint that refuses: ZVPN stays off, and the user is told why.
  await click('#settings-overlay');
  await browser.script('window.__alerts = []; window.alert = (text) => window.__alerts.push(String(text));');
  await click('#stealth-btn');
  const refusal = await eventually(() => browser.script('return window.__alerts[0] ?? null'), 'the refusal told');
  assert.match(refusal, /^ZVPN could not be turned on: Failed to send handshake: /);
  assert.match(await textOf('#zvpn-status'), /^(🛡️ )?ZVPN: Off$/);
  assert.equal(await browser.script('return window.ovexPage.app.stealthMode'), false);
  assert.equal(await browser.script(`return document.getElementById('stealth-btn').title`), refusal);

  // The leak test with no DNS server to reach could not compare anything, and says so.
  await browser.script(`document.getElementById('stealth-btn').dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, cancelable: true }))`);
  await click('#dns-leak-test');
  const report = await eventually(() => browser.script('return window.__alerts[1] ?? null'), 'the leak test report');
  assert.match(report, /^DNS Leak Test: NOT RUN\n\nThe test could not run: Plain DNS lookup failed: .+\nProvider: cloudflare\n/);
  assert.equal(await browser.script('return window.ovexPage.app.privacyDashboard.getStats().dnsLeakTests'), 0);
});
