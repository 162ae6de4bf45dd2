// The real program at its first start, through WebKitWebDriver: the status bar
// shows what the native services report, the import wizard opens by itself
// with the one Chrome profile found already chosen, and brings in what
// Debian's chromium itself wrote (visits, bookmarks, open tabs) where the
// History panel and the database admin panel find it; then the settings
// dialog's network tab reads the real figures.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import http from 'node:http';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { test } from 'node:test';

import { freePort } from '../../../support/free_port.mjs';
import { programForTests } from '../../../support/webdriver_session.mjs';
import { eventually } from '../../../support/eventually.mjs';
import { cardWindows, windowsTitled } from '../../../support/x_windows.mjs';

const PROFILE_MAKER = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../../browser_data/make_chromium_profile.mjs');

let home;
// What chromium was made to do: {profile, visited: [{url, title}], open: [url], bookmarks: [{name, url, folder}]}.
let made;
// A site on this machine for the addresses typed into the bar.
let site;
let sitePort;

const browser = programForTests({
  async prepare() {
    home = mkdtempSync(path.join(os.tmpdir(), 'ovex-panels-e2e-'));
    const description = path.join(home, 'made.json');
    execFileSync(process.execPath, [PROFILE_MAKER, path.join(home, '.config', 'chromium'), description], { stdio: ['ignore', 'ignore', 'inherit'] });
    made = JSON.parse(readFileSync(description, 'utf8'));
    site = http.createServer((req, res) => {
      res.writeHead(200, { 'Content-Type': 'text/html' });
      res.end(`<!doctype html><title>Typed ${req.url}</title><body>typed</body>`);
    });
    await new Promise((resolve) => site.listen(0, '127.0.0.1', resolve));
    sitePort = site.address().port;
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
    site?.close();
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
  // Named by their addresses, which is all the session files tell of them.
  const titles = await browser.script(
    `return [...window.ovexPage.app.cards.values()].filter((c) => !arguments[0].includes(c.id)).map((c) => c.title)`,
    [cardsBefore],
  );
  assert.deepEqual([...new Set(titles)], ['127.0.0.1']);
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

// The main window's page box of what `source` finds, in screen pixels.
async function onScreen(source, args = []) {
  const main = windowsTitled('Ovex Browser').find((w) => w.mapped);
  const box = await browser.script(`const r = (${source})?.getBoundingClientRect(); return r && r.toJSON()`, args);
  return box && { x: Math.round(main.content.left + box.left + box.width / 2), y: Math.round(main.content.top + box.top + box.height / 2), box };
}

// Clicks the middle of what `source` finds, once nothing else of the page
// stands over that point.
async function clickOnScreen(source, args = []) {
  const at = await onScreen(source, args);
  const over = await browser.script(
    `const target = (${source}); const x = arguments[arguments.length - 2]; const y = arguments[arguments.length - 1];
     const hit = document.elementFromPoint(x, y);
     return target.contains(hit) ? null : (hit?.outerHTML ?? 'nothing').slice(0, 200)`,
    [...args, at.box.left + at.box.width / 2, at.box.top + at.box.height / 2],
  );
  assert.equal(over, null, `what stands over ${source}`);
  execFileSync('xdotool', ['mousemove', String(at.x), String(at.y), 'click', '1']);
}

// Brings the card into view as a pan does, and waits for the canvas's
// eased move to end: the card stands still inside the window.
async function reveal(id) {
  await browser.script(`window.ovexPage.app.layout.reveal(window.ovexPage.app.cards.get(arguments[0]))`, [id]);
  let last = null;
  await eventually(async () => {
    const box = await browser.script(`const r = document.getElementById('card-' + arguments[0]).getBoundingClientRect();
      return [r.left, r.top, r.right <= innerWidth && r.bottom <= innerHeight && r.left >= 0 && r.top >= 0]`, [id]);
    const still = box[2] && last && box[0] === last[0] && box[1] === last[1];
    last = box;
    return still;
  }, () => `the card shown (at ${JSON.stringify(last)})`);
}

const cardBoxes = () =>
  browser.script(`return [...window.ovexPage.app.cards.values()].map((c) => ({ id: c.id, url: c.url, ...c.position, ...c.size }))`);

test('after the import, cards typed into the bar and made by "+" each stand where no other card covers them', async () => {
  // The first test imported the profile's tabs; ten addresses follow, typed
  // into the address bar as a user types them.
  await eventually(() => browser.script(`return document.querySelector('.migration-overlay')?.style.display === 'none'`), 'the wizard closed');
  // The privacy dashboard the first test ended in is closed as a user closes it.
  if (await browser.script(`return !!document.querySelector('.privacy-dashboard-overlay')`)) {
    await clickOnScreen(`document.querySelector('.privacy-dashboard .dashboard-close')`);
    await eventually(() => browser.script(`return !document.querySelector('.privacy-dashboard-overlay')`), 'the dashboard closed');
  }
  for (let n = 0; n < 10; n += 1) {
    const address = `http://127.0.0.1:${sitePort}/typed-${n}`;
    await clickOnScreen(`document.getElementById('url-input')`);
    execFileSync('xdotool', ['key', 'ctrl+a']);
    execFileSync('xdotool', ['type', '--delay', '10', address]);
    await eventually(async () => (await browser.script(`return document.getElementById('url-input').value`)) === address, `${address} typed`);
    execFileSync('xdotool', ['key', 'Return']);
    await eventually(() => browser.script(`return [...window.ovexPage.app.cards.values()].some((c) => c.url === arguments[0])`, [address]), `${address} as a card`);
  }

  // A card closed by its own button leaves its slot to the next "+" card.
  const closed = (await cardBoxes()).find((c) => c.url.endsWith('/typed-3'));
  await reveal(closed.id);
  await clickOnScreen(`document.querySelector('#card-' + arguments[0] + ' .card-close')`, [closed.id]);
  await eventually(() => browser.script(`return !window.ovexPage.app.cards.has(arguments[0])`, [closed.id]), 'the card closed');
  const before = (await cardBoxes()).map((c) => c.id);
  await clickOnScreen(`document.getElementById('new-tab-btn')`);
  const added = await eventually(async () => (await cardBoxes()).find((c) => !before.includes(c.id)), 'the "+" card');
  assert.deepEqual([added.x, added.y], [closed.x, closed.y]);

  const boxes = await cardBoxes();
  assert.ok(boxes.length >= 2 + made.open.length + 10, JSON.stringify(boxes));
  const shared = (a, b) => Math.max(0, Math.min(a.x + a.width, b.x + b.width) - Math.max(a.x, b.x)) * Math.max(0, Math.min(a.y + a.height, b.y + b.height) - Math.max(a.y, b.y));
  for (const [i, a] of boxes.entries()) {
    for (const b of boxes.slice(i + 1)) {
      const smaller = Math.min(a.width * a.height, b.width * b.height);
      assert.ok(shared(a, b) <= 0.1 * smaller, `${a.url} at ${a.x},${a.y} and ${b.url} at ${b.x},${b.y} overlap`);
    }
  }

  // A click on each card's title reaches that card. The cards whose pages
  // lie off this machine (the two default ones and the "+" one) are only
  // asked what the click would reach; the others are clicked, and focus.
  for (const card of boxes) {
    await reveal(card.id);
    const title = `document.getElementById('card-title-' + arguments[0])`;
    const local = card.url.startsWith('http://127.0.0.1:');
    if (!local) {
      const at = await onScreen(title, [card.id]);
      const reached = await browser.script(
        `return document.elementFromPoint(arguments[1], arguments[2])?.closest('.wexa-card')?.id`,
        [card.id, at.box.left + at.box.width / 2, at.box.top + at.box.height / 2],
      );
      assert.equal(reached, `card-${card.id}`, `the title of ${card.url}`);
      continue;
    }
    await clickOnScreen(title, [card.id]);
    await eventually(
      () => browser.script(`const f = window.ovexPage.app.deck.focused(); return f?.id === arguments[0]`, [card.id]),
      () => `${card.url} focused by a click on its title`,
    );
    // Back to a thumbnail the same way, once it has grown and its window is
    // out of the way of the next card.
    await eventually(
      () => browser.script(`return document.getElementById('card-' + arguments[0]).getBoundingClientRect().width >= 799 * window.ovexPage.app.canvasEngine.transform.scale`, [card.id]),
      'the card grown',
    );
    await clickOnScreen(title, [card.id]);
    await eventually(() => browser.script(`return window.ovexPage.app.cards.get(arguments[0]).state === 'thumbnail'`, [card.id]), 'the card back to a thumbnail');
    await eventually(() => !cardWindows(card.id).some((w) => w.mapped), 'its window hidden');
  }
});
