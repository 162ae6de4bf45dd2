// The real program at its first start, through WebKitWebDriver: the status bar
// shows what the native services report, the import wizard opens by itself
// and brings a Chrome profile's history, bookmarks and open tab in through the
// native stores, and the settings dialog's network tab reads the real figures.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { test } from 'node:test';

import { freePort } from '../support/free_port.mjs';
import { programForTests } from '../support/webdriver_session.mjs';
import { eventually } from '../support/eventually.mjs';

// Chrome's microseconds since 1601 for a time in milliseconds since 1970.
const chromeTime = (ms) => (BigInt(ms) + 11644473600000n) * 1000n;
const VISITS = [
  ['https://first.example/', 'First', Date.UTC(2024, 4, 1)],
  ['https://second.example/', 'Second', Date.UTC(2024, 4, 2)],
  ['https://third.example/', 'Third', Date.UTC(2024, 4, 3)],
];

function makeChromeProfile(home, tabUrl) {
  const profile = path.join(home, '.config', 'chromium', 'Default');
  mkdirSync(path.join(profile, 'Extensions', 'aaaabbbbccccddddeeeeffffgggghhhh', '1.2.3'), { recursive: true });
  writeFileSync(
    path.join(profile, 'Extensions', 'aaaabbbbccccddddeeeeffffgggghhhh', '1.2.3', 'manifest.json'),
    JSON.stringify({ name: 'Reader View', version: '1.2.3' }),
  );
  const folder = (name, children) => ({ type: 'folder', name, children });
  const url = (name, address) => ({ type: 'url', name, url: address });
  writeFileSync(
    path.join(profile, 'Bookmarks'),
    JSON.stringify({
      roots: {
        bookmark_bar: folder('Bookmarks bar', [url('Docs', 'https://docs.example/')]),
        other: folder('Other bookmarks', [url('News', 'https://news.example/')]),
        synced: folder('Mobile bookmarks', []),
      },
      version: 1,
    }),
  );
  const rows = VISITS.map(([u, t, ms]) => `('${u}', '${t}', ${chromeTime(ms)})`).join(', ');
  execFileSync('sqlite3', [
    path.join(profile, 'History'),
    `CREATE TABLE urls (id INTEGER PRIMARY KEY, url TEXT, title TEXT, last_visit_time INTEGER); INSERT INTO urls (url, title, last_visit_time) VALUES ${rows};`,
  ]);
  // A session file holds the open tabs' addresses among binary data.
  writeFileSync(path.join(profile, 'Current Session'), Buffer.concat([Buffer.from([0x53, 0x4e, 0x53, 0x53, 1, 0, 0, 0, 0x10]), Buffer.from(tabUrl), Buffer.from([0, 0, 0])]));
  return profile;
}

let home;

const browser = programForTests({
  async prepare() {
    home = mkdtempSync(path.join(os.tmpdir(), 'ovex-panels-e2e-'));
    makeChromeProfile(home, 'http://127.0.0.1:9/restored-tab');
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

test('first start: status bar, import wizard into the native stores, and the network tab', async () => {
  // Start-up has finished once the status poll runs.
  await eventually(() => browser.script('return window.ovexPage?.app?.statusManager?.updateInterval != null'), 'status manager');
  assert.equal(await textOf('#zvpn-status'), 'ZVPN: Off');
  assert.equal(await textOf('#mesh-peers'), 'Mesh: Offline');
  assert.equal(await textOf('#dunmarsh-balance'), '0 LC');

  // The database server came up, so the first start shows the wizard.
  await eventually(() => browser.script(`return document.querySelector('.migration-overlay')?.style.display === ''`), 'wizard shown');
  const profile = await eventually(
    () => browser.script(`const p = document.querySelector('.migration-profile'); return p && [p.querySelector('.migration-profile-name').textContent, p.dataset.path, p.querySelector('.migration-profile-counts').textContent]`),
    'profile listed',
  );
  assert.deepEqual(profile, ['Default', path.join(home, '.config', 'chromium', 'Default'), '2 bookmarks · 0 passwords · 1 extensions']);
  await click('.migration-profile');
  await click('#mig-start-btn');
  await eventually(async () => (await textOf('.migration-title')) === 'Lattice Migration Complete', 'import complete');
  const tiles = await browser.script(
    `return [...document.querySelectorAll('.migration-result')].map((t) => [t.querySelector('.migration-result-label').textContent, t.querySelector('.migration-result-count').textContent])`,
  );
  assert.deepEqual(tiles, [
    ['History Entries', '3'],
    ['Bookmarks', '2'],
    ['Passwords', '0'],
    ['Extensions', '1'],
    ['Open Tabs', '1'],
  ]);

  // What the wizard stored, read back from the native stores.
  const history = await browser.invoke('get_history', { limit: 10 });
  assert.deepEqual(
    history.ok.map((e) => [e.url, e.title, e.visit_time]),
    [...VISITS].reverse().map(([u, t, ms]) => [u, t, ms]),
  );
  const bookmarks = await browser.invoke('get_bookmarks', { folder: '' });
  assert.deepEqual(bookmarks.ok.map((b) => [b.url, b.title]).sort(), [
    ['https://docs.example/', 'Docs'],
    ['https://news.example/', 'News'],
  ]);
  const card = await browser.script(
    `return [...window.ovexPage.app.cards.values()].filter((c) => c.url.includes('restored-tab')).map((c) => [c.url, c.position.x, c.position.y])`,
  );
  assert.deepEqual(card, [['http://127.0.0.1:9/restored-tab', 100, 100]]);
  await click('.migration-btn.primary');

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
  assert.equal(await browser.script('return window.ovexPage.app.stealthMode'), false);
  assert.equal(await browser.script(`return document.getElementById('stealth-btn').title`), refusal);

  // The leak test with no DNS server to reach could not compare anything, and says so.
  await browser.script(`document.getElementById('stealth-btn').dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, cancelable: true }))`);
  await click('#dns-leak-test');
  const report = await eventually(() => browser.script('return window.__alerts[1] ?? null'), 'the leak test report');
  assert.match(report, /^DNS Leak Test: NOT RUN\n\nThe test could not run: Plain DNS lookup failed: .+\nProvider: cloudflare\n/);
  assert.equal(await browser.script('return window.ovexPage.app.privacyDashboard.getStats().dnsLeakTests'), 0);
});
