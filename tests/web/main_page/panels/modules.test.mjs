// The panels' text and number rules, under node without a page.
import assert from 'node:assert/strict';
import { test } from 'node:test';

import { countCsvEntries, fullImportText, profileCountsText } from '../../../../web/src/panels/import_tab.js';
import { chromeTimeToUnixMs, tabSlot, tabsLeftText } from '../../../../web/src/panels/migration_wizard.js';
import {
  dnsStatsLine,
  fmtBytes,
  meshStateText,
  meshStatsText,
  nodeOptionText,
  zvpnStatsText,
} from '../../../../web/src/panels/network_tab.js';
import { leakTestReport, zeroStats } from '../../../../web/src/panels/privacy_dashboard.js';
import { dnsStatusText, formatBytes, zvpnStateName } from '../../../../web/src/panels/status_manager.js';

test('status bar byte sizes step up at each power of 1024, up to GB', () => {
  const cases = [
    [0, '0 B'],
    [1023, '1023 B'],
    [1024, '1.0 KB'],
    [1536, '1.5 KB'],
    [1048575, '1024.0 KB'],
    [1048576, '1.0 MB'],
    [5 * 1024 * 1024 * 1024, '5.0 GB'],
  ];
  for (const [n, want] of cases) assert.equal(formatBytes(n), want, String(n));
});

test('settings byte sizes stop at MB', () => {
  const cases = [
    [512, '512 B'],
    [1536, '1.5 KB'],
    [1048576, '1.0 MB'],
    [3 * 1024 * 1024 * 1024, '3072.0 MB'],
  ];
  for (const [n, want] of cases) assert.equal(fmtBytes(n), want, String(n));
});

test('ZVPN states by name, the error form as "Error"', () => {
  assert.equal(zvpnStateName('Connected'), 'Connected');
  assert.equal(zvpnStateName('Reconnecting'), 'Reconnecting');
  assert.equal(zvpnStateName({ Error: 'Missing session_id' }), 'Error');
});

// A node's latency is a figure of the built-in node list, never a round
// trip that was timed: the place of the figure says it was not measured.
test('node options say that the latency was not measured', () => {
  const base = { id: 'n1', name: 'Lattice-EU', location: 'Frankfurt' };
  assert.equal(nodeOptionText({ ...base, latency_ms: 42 }), 'Lattice-EU - Frankfurt (not measured)');
  assert.equal(nodeOptionText({ ...base, latency_ms: 0 }), 'Lattice-EU - Frankfurt (not measured)');
  assert.equal(nodeOptionText(base), 'Lattice-EU - Frankfurt ');
  assert.equal(nodeOptionText({ ...base, latency_ms: null }), 'Lattice-EU - Frankfurt ');
});

test('network tab statistics lines', () => {
  assert.equal(
    zvpnStatsText({ bytes_sent: 2048, bytes_received: 3 * 1048576, latency_ms: 17 }),
    'Sent: 2.0 KB | Recv: 3.0 MB | Latency: not measured',
  );
  const mesh = {
    listening: true,
    peer_count: 4,
    discovery_rounds: 9,
    local_peer_id: '7f3c2a10-9b4e-4d21-8c55-0e6f1a2b3c4d',
    bytes_sent: 100,
    bytes_received: 200,
    messages_relayed: 3,
  };
  assert.equal(meshStateText(mesh), 'Listening | 4 peers | 9 rounds');
  assert.equal(meshStatsText(mesh), 'PeerID: 7f3c2a10-9b4... | Sent: 100 | Recv: 200 | Relayed: 3');
  assert.equal(
    dnsStatsLine({ queries_total: 12, queries_cached: 5, cache_hit_rate: 41.666, cache_size: 7, average_latency_ms: 23.456 }),
    '12 queries | 5 cached (42%) | 7 entries | Avg 23.5ms',
  );
  assert.equal(
    dnsStatusText({ provider: 'google', queries_total: 3, cache_hit_rate: 66.6 }),
    'DNS: google (3 queries, 67% cached)',
  );
});

test('leak test alerts name the resolvers or say none were detected', () => {
  assert.equal(
    leakTestReport({ leaked: false, configured_provider: 'cloudflare', detected_resolvers: [] }),
    'DNS Leak Test: PASSED\n\nNo leaks detected.\nProvider: cloudflare\nResolvers: none detected',
  );
  assert.deepEqual(
    leakTestReport({ leaked: true, configured_provider: 'google', detected_resolvers: ['10.0.0.1', '10.0.0.2'] }).split('\n'),
    [
      'DNS Leak Test: WARNING',
      '',
      'Leak detected! Your DNS queries may be visible.',
      'Provider: google',
      'Detected resolvers: 10.0.0.1, 10.0.0.2',
      '',
      'Enable ZVPN to protect your DNS queries.',
    ],
  );
  assert.deepEqual(Object.keys(zeroStats()), [
    'adsBlocked',
    'trackersBlocked',
    'cookiesBlocked',
    'httpsUpgrades',
    'fingerprintAttempts',
    'dnsLeakTests',
    'totalProtectedRequests',
  ]);
});

test('imported tabs fill rows of four without gaps', () => {
  const slots = Array.from({ length: 9 }, (_, i) => tabSlot(i));
  assert.deepEqual(slots, [
    { x: 100, y: 100 },
    { x: 550, y: 100 },
    { x: 1000, y: 100 },
    { x: 1450, y: 100 },
    { x: 100, y: 450 },
    { x: 550, y: 450 },
    { x: 1000, y: 450 },
    { x: 1450, y: 450 },
    { x: 100, y: 800 },
  ]);
});

test('the tabs not opened as cards are counted in words', () => {
  for (const [left, text] of [
    [0, ''],
    [1, '1 more tab was not opened as cards (at most 100 are).'],
    [19900, '19,900 more tabs were not opened as cards (at most 100 are).'],
  ]) {
    assert.equal(tabsLeftText(left), text);
  }
});

test("Chrome visit times become milliseconds since 1970; times that do not convert become now", () => {
  const now = 1765800000000;
  // 2024-01-01T00:00:00Z in Chrome's microseconds since 1601.
  assert.equal(chromeTimeToUnixMs(13348540800000000, now), Date.UTC(2024, 0, 1));
  for (const bad of [0, -5, null, undefined, 'x', 1000]) assert.equal(chromeTimeToUnixMs(bad, now), now, String(bad));
});

test('password CSV counts data lines: non-blank lines less the header, never below 0', () => {
  const cases = [
    ['', 0],
    ['name,url,username,password\n', 0],
    ['name,url,username,password\nA,https://a,u,p\n\n   \nB,https://b,u,"p,q"\n', 2],
    ['name,url,username,password\r\nA,https://a,u,p\r\n', 1],
  ];
  for (const [text, want] of cases) assert.equal(countCsvEntries(text), want, JSON.stringify(text));
});

test('import tab texts', () => {
  assert.equal(
    profileCountsText({ bookmarks_count: 12, passwords_count: 0, extensions_count: 3 }),
    '12 bookmarks | 0 passwords | 3 extensions',
  );
  assert.equal(
    fullImportText({ history_count: 1000, bookmarks_count: 2, passwords_count: 3, extensions_count: 4, tabs_count: 5 }),
    'Found, not yet imported: 1000 history, 2 bookmarks, 3 passwords, 4 extensions, 5 tabs',
  );
});
