// Another user of the same machine holds the browser's usual addresses before
// it starts: 127.0.0.1:8090, where its database server listens, and
// 127.0.0.1:8888, the ZVPN proxy's. The real program still keeps its cards
// across a restart, a stealth card says why it does not load, and neither
// listener hears a single byte.
import assert from 'node:assert/strict';
import http from 'node:http';
import { mkdtempSync, rmSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, test } from 'node:test';

import { eventually } from '../support/eventually.mjs';
import { startFakeZvpnEndpoint } from '../support/fake_zvpn_endpoint.mjs';
import { OTHER_USER, listenAsAnotherUser, otherUserUnavailable, uidOf } from '../support/other_user.mjs';
import { BrowserSession, mainPageReady } from '../support/webdriver_session.mjs';

const skip = otherUserUnavailable;

// The sites the cards show, each request counted by its path.
const visits = [];
const site = http.createServer((req, res) => {
  visits.push(req.url);
  res.writeHead(200, { 'Content-Type': 'text/html', 'Cache-Control': 'no-store' });
  res.end(`<!doctype html><title>page ${req.url}</title><p>${req.url}</p>`);
});
let origin;
let home;
let endpoint;
let squatters = [];
let session = null;

before(async () => {
  if (skip) return;
  squatters = [await listenAsAnotherUser(8090), await listenAsAnotherUser(8888)];
  await new Promise((resolve) => site.listen(0, '127.0.0.1', resolve));
  origin = `http://127.0.0.1:${site.address().port}`;
  endpoint = await startFakeZvpnEndpoint();
  home = mkdtempSync(path.join(os.tmpdir(), 'ovex-other-user-'));
});

after(async () => {
  await session?.stop();
  for (const squatter of squatters) await squatter.stop();
  await endpoint?.close();
  site.close();
  if (home) rmSync(home, { recursive: true, force: true, maxRetries: 20, retryDelay: 100 });
});

// The program on the suite's profile, started as a user would.
async function start() {
  session = await BrowserSession.start(undefined, {
    home,
    env: { ZVPN_ORBITAL_ENDPOINT: endpoint.url, XDG_CACHE_HOME: path.join(home, 'cache') },
  });
  await mainPageReady(session);
}

const storedCard = (id) =>
  eventually(async () => (await session.settle('(id) => window.ovexPage.cardsRepo.getByCardId(id)', [id])).ok, `card ${id} stored`);

test('a listener of another user on 127.0.0.1:8090 hears nothing, and the cards and history outlive a restart', { skip }, async () => {
  const [database] = squatters;
  assert.equal(uidOf(database.pid), OTHER_USER.uid, 'the listener runs as the other user');
  await start();
  const address = await session.script('return window.__OVEX_INTERNALS__.dbUrl');
  assert.match(address, /^http:\/\/127\.0\.0\.1:\d+$/);
  assert.notEqual(new URL(address).port, '8090', 'the program took another port');

  const created = await session.settle(`async (url) => {
    const card = await window.wexa.createCard(url, { x: 150, y: 450 });
    return card.id;
  }`, [`${origin}/kept`]);
  assert.ok(created.ok, created.err);
  await storedCard(created.ok);
  const visit = await session.settle(
    '(url, title) => window.ovexPage.app.historyRepo.addVisit(url, title)',
    ['https://bank.example/account?id=12345', 'My bank - account 12345'],
  );
  assert.equal(visit.ok, true, `the visit is stored: ${JSON.stringify(visit)}`);
  await session.stop();

  await start();
  const card = await session.settle('(id) => window.ovexPage.cardsRepo.getByCardId(id)', [created.ok]);
  assert.equal(card.ok?.url, `${origin}/kept`);
  assert.equal(await session.script('return window.ovexPage.app.cards.get(arguments[0])?.url ?? null', [created.ok]), `${origin}/kept`);
  const history = await session.settle('() => window.ovexPage.app.historyRepo.getHistory()');
  assert.ok(history.ok.some((v) => v.url === 'https://bank.example/account?id=12345'), JSON.stringify(history));
  assert.deepEqual(database.received(), [], 'the other user heard the program');
});

test('with another user on 127.0.0.1:8888 a stealth card does not load, says why, and nothing reaches the listener', { skip }, async () => {
  const [, proxy] = squatters;
  if (!session) await start();
  // Stealth on, as the shield button turns it on: ZVPN connects to the
  // endpoint and reports the proxy address.
  await session.script(`document.getElementById('stealth-btn').click()`);
  await eventually(() => session.script('return window.ovexPage.app.stealthMode'), 'stealth mode on');
  assert.deepEqual((await session.invoke('zvpn_get_state')).ok, 'Connected');

  const route = '/private/account?id=12345';
  const created = await session.settle(`async (url) => {
    const card = await window.wexa.createCard(url, { x: 150, y: 450 });
    card.setState('focused');
    return card.id;
  }`, [`${origin}${route}`]);
  assert.ok(created.ok, created.err);
  const reason = await eventually(
    () => session.script(`return document.querySelector('#card-' + CSS.escape(arguments[0]) + ' .card-load-failure')?.textContent ?? null`, [created.ok]),
    'the card to say why it did not load',
  );
  assert.equal(
    reason,
    'Not loaded: The ZVPN proxy is not running: the program listening on 127.0.0.1:8888 belongs to another user',
  );
  const opened = await session.invoke('webview_get_url', { id: created.ok });
  assert.equal(opened.err, `Webview not found for card: ${created.ok}`, 'no card window was made');
  assert.ok(!session.stdout.includes('Routing through ZVPN'), 'the card was routed through the listener');
  assert.ok(!visits.includes(route), 'the card went direct');
  assert.deepEqual(proxy.received(), [], 'the other user heard the card');
});
