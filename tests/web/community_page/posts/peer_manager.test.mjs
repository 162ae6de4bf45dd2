// The distributed network panel in a real page, over the fake community
// commands and the real distributed social platform: identity, reputation,
// peers, connecting, copying, the identity picture and the refresh.
import test from 'node:test';
import assert from 'node:assert/strict';

import { FakeCommunity, openFixture, sharedBrowser, waitForLog, waitUntil, withPage } from './posts_support.mjs';

const shared = sharedBrowser({ refusable: true });

// The 32-bit text hash of the identity picture, worked out independently
// with big integers.
function expectedCells(text) {
  let hash = 0n;
  for (let i = 0; i < text.length; i++) hash = BigInt.asIntN(32, hash * 31n + BigInt(text.charCodeAt(i)));
  const bits = hash < 0n ? -hash : hash;
  return Array.from({ length: 64 }, (_, i) => ((bits >> BigInt(i % 32)) & 1n) === 1n);
}

test('the panel rules: addresses, recent peers, DIDs, the picture and the figures', async () => {
  await withPage(() => openFixture(shared.browser, shared.server), async ({ page }) => {
    const long = 'did:vendrix:' + 'z'.repeat(40);
    const out = await page.evaluate((long) => {
      const m = window.__mods.peers;
      const store = new Map();
      const storage = { getItem: (k) => (store.has(k) ? store.get(k) : null), setItem: (k, v) => store.set(k, String(v)) };
      const recent = [];
      for (let i = 1; i <= 11; i++) recent.push(m.rememberRecentPeer(storage, `10.0.0.${i}:7432`).slice());
      const again = m.rememberRecentPeer(storage, '10.0.0.5:7432').slice();
      const stored = JSON.parse(storage.getItem('plinkor_recent_peers'));
      store.set('plinkor_recent_peers', '{not json');
      const afterBad = m.rememberRecentPeer(storage, '1.2.3.4:1');
      const addresses = [
        '10.0.0.5:7432',
        'peer-1.local:80',
        '  127.0.0.1:7432  ',
        'host_name:1',
        '10.0.0.5',
        ':7432',
        'host:123456',
        '[::1]:7432',
        'host: 80',
        'host:',
        'a b:80',
        'host:80/x',
        '',
      ].map((a) => [a, m.isValidPeerAddress(a)]);
      return {
        addresses,
        firstRecent: recent[0],
        tenth: recent[9].length,
        eleventh: recent[10],
        again,
        stored,
        afterBad,
        dids: ['x'.repeat(30), 'x'.repeat(31)].map(m.shortDid),
        longDid: m.shortDid(long),
        cellsA: m.identityCells('a').flatMap((on, i) => (on ? [i] : [])),
        cellsLong: m.identityCells(long),
        display: [
          m.reputationDisplay({ score: 12.34, trust: 0.655, attestations: 3 }),
          m.reputationDisplay({ score: 1, trust: 0.5, attestations: 0 }),
        ],
        status: [
          [true, 0],
          [true, 1],
          [false, 3],
        ].map(([online, peers]) => m.networkStatus(online, peers)),
        peerAddress: [m.peerAddress('1.2.3.4:5'), m.peerAddress({ id: 'p', address: '10.0.0.50:7432' })],
        figures: m.reputationFigures(
          { score: 1565, percentile: 50, trustScore: 0.7 },
          [{ to: 'did:vendrix:me' }, { to: 'someone' }, { to: 'user-1' }],
          'did:vendrix:me',
          'user-1',
        ),
      };
    }, long);
    assert.deepEqual(
      out.addresses.filter(([, valid]) => valid).map(([a]) => a),
      ['10.0.0.5:7432', 'peer-1.local:80', '  127.0.0.1:7432  ', 'host_name:1'],
    );
    assert.deepEqual(out.firstRecent, ['10.0.0.1:7432']);
    assert.equal(out.tenth, 10);
    assert.equal(out.eleventh.length, 10);
    assert.equal(out.eleventh[0], '10.0.0.11:7432');
    assert.ok(!out.eleventh.includes('10.0.0.1:7432'), 'the oldest is dropped');
    assert.deepEqual(out.again, out.eleventh, 'a listed address changes nothing');
    assert.deepEqual(out.stored, out.eleventh);
    assert.deepEqual(out.afterBad, ['1.2.3.4:1']);
    assert.deepEqual(out.dids, ['x'.repeat(30), `${'x'.repeat(30)}...`]);
    assert.equal(out.longDid, `${long.slice(0, 30)}...`);
    // "a" hashes to 97: bits 0, 5 and 6, repeated in the lower four rows.
    assert.deepEqual(out.cellsA, [0, 5, 6, 32, 37, 38]);
    assert.deepEqual(out.cellsLong, expectedCells(long));
    assert.deepEqual(out.display, [
      { score: '12.3', barWidth: '100%', trust: 'Trust: 66%', attestations: 'Attestations: 3' },
      { score: '1.0', barWidth: '10%', trust: 'Trust: 50%', attestations: 'Attestations: 0' },
    ]);
    assert.deepEqual(out.status, [
      { kind: 'limited', text: '● Limited' },
      { kind: 'online', text: '● Online' },
      { kind: 'offline', text: '● Offline' },
    ]);
    assert.deepEqual(out.peerAddress, ['1.2.3.4:5', '10.0.0.50:7432']);
    assert.deepEqual(out.figures, { score: 5, trust: 0.7, attestations: 2 });
  });
});

// Opens the fixture with a page user, builds the panel and waits for its
// first refresh. The page's timers are under the test's clock.
async function openPanel({ community = new FakeCommunity(), lattice = { available: false }, storage, bare = false } = {}) {
  const user = community.seedUser({ username: 'panel_user' });
  const opened = await openFixture(shared.browser, shared.server, {
    community,
    lattice,
    bare,
    storage: storage ?? { plinkor_user_id: user.id },
  });
  const { page } = opened;
  // Chromium reports the machine's own connection, and a test machine may
  // have none beyond loopback: the panel sees the one the test sets.
  await page.evaluate(() => {
    Object.defineProperty(Navigator.prototype, 'onLine', { configurable: true, get: () => window.__online !== false });
  });
  await opened.context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: shared.server.url });
  // The clock stands still until the test moves it, so the timed refresh and
  // the toasts' leaving wait for the test however slow the machine is.
  const start = Date.now();
  await page.clock.install({ time: start });
  await page.clock.pauseAt(start + 60000);
  await page.evaluate(async () => {
    window.__panel = new window.__mods.peers.PeerManager();
    await window.__panel.initialize();
    window.__panel.createUI();
  });
  if (!bare) {
    await waitUntil(
      page,
      () => page.evaluate(() => document.querySelector('.pm-lattice-text')?.textContent !== 'Checking lattice channel...'),
      'the first refresh',
    );
  }
  return { ...opened, user };
}

function panelState(page) {
  return page.evaluate(() => {
    const q = (selector) => document.querySelector(selector);
    return {
      inSidebar: q('.right-sidebar > .peer-manager') !== null,
      node: q('#pm-node-status').textContent,
      scope: q('#pm-sync-scope')?.textContent ?? null,
      header: q('.pm-title').textContent,
      addPeer: q('.pm-add-peer').textContent,
      did: [q('.pm-did').textContent, q('.pm-did').title],
      score: q('.pm-reputation-score').textContent,
      bar: q('.pm-reputation-fill').style.width,
      trust: q('.pm-trust').textContent,
      attestations: q('.pm-attestations').textContent,
      peers: [...document.querySelectorAll('.pm-peer-item')].map((row) => [
        row.querySelector('.pm-peer-address').textContent,
        row.querySelector('.pm-peer-address').title,
        row.querySelector('.pm-peer-status').textContent,
        [...row.querySelectorAll('button')].map((b) => b.title),
      ]),
      empty: q('.pm-empty')?.textContent ?? null,
      count: q('.pm-peer-count').textContent,
      queue: q('.pm-sync-queue').textContent,
      network: [q('.pm-network-status').textContent, q('.pm-network-status').className],
      lattice: [q('.pm-lattice-text').textContent, q('.pm-lattice-dot').classList.contains('available')],
      toasts: [...document.querySelectorAll('.pm-toast')].map((t) => [t.textContent, t.classList.contains('success') ? 'success' : 'error']),
    };
  });
}

test('the panel starts the node, shows the identity and connects to a peer', async () => {
  await withPage(() => openPanel(), async ({ page, community, logs, latticeRequests, user }) => {
    assert.deepEqual(community.callsOf('init_p2p_network'), [{ port: 7432 }]);
    await waitForLog(page, logs, '[PeerManager] P2P network initialized: OxmIP node and sync engine started on 127.0.0.1:7432');
    const did = await page.evaluate(() => JSON.parse(localStorage.getItem('vendrix_identity')).id);
    // The identity is the page's user's, not a third id beside it.
    assert.equal(did, `did:vendrix:${user.id}`);
    const start = await panelState(page);
    assert.deepEqual(start, {
      inSidebar: true,
      node: '● Network node listening on 127.0.0.1:7432 since the program started',
      scope:
        'Posts and comments reach the copies connected at the time they are made. ' +
        'What was posted while a copy was away is not sent again. ' +
        'Nothing is passed on to a third copy: each copy sends only to the copies it is connected to. ' +
        'Peers you add are kept and dialled again when they come back or this program restarts, until you disconnect them.',
      header: '🌐 Distributed Network',
      addPeer: '+ Add Peer',
      did: [did.length > 30 ? `${did.slice(0, 30)}...` : did, did],
      // A native user of today: the newcomer tenth percentile, half trust.
      score: '1.0',
      bar: '10%',
      trust: 'Trust: 50%',
      attestations: 'Attestations: 0',
      peers: [],
      empty: 'No peers connected yet',
      count: '0',
      queue: '0',
      network: ['●', 'pm-status-value pm-network-status'],
      lattice: ['Using classical transport', false],
      toasts: [],
    });
    assert.deepEqual(latticeRequests, ['http://localhost:9005/health']);

    // An invalid address keeps Connect off and marks the field.
    await page.click('.pm-add-peer');
    const dialog = await page.evaluate(() => ({
      title: document.querySelector('.pm-modal-header h3').textContent,
      text: document.querySelector('.pm-modal-body').textContent,
      placeholder: document.querySelector('.pm-address-input').placeholder,
      buttons: [...document.querySelectorAll('.pm-modal-footer button')].map((b) => [b.textContent, b.disabled]),
    }));
    assert.equal(dialog.title, 'Add Peer Connection');
    // Both examples are addresses the node takes: numeric, with a port.
    assert.equal(dialog.text, "Enter the peer's address and port to connect:Examples:192.168.1.100:743210.0.0.5:7432");
    assert.equal(dialog.placeholder, '127.0.0.1:7432');
    assert.deepEqual(dialog.buttons, [
      ['Cancel', false],
      ['Connect', true],
    ]);
    const field = () =>
      page.evaluate(() => [document.querySelector('.pm-connect').disabled, document.querySelector('.pm-address-input').classList.contains('invalid')]);
    await page.fill('.pm-address-input', '10.0.0.5');
    assert.deepEqual(await field(), [true, true]);
    await page.click('.pm-connect', { force: true });
    await page.fill('.pm-address-input', '');
    assert.deepEqual(await field(), [true, false]);
    await page.fill('.pm-address-input', ' 10.0.0.5:7432 ');
    assert.deepEqual(await field(), [false, false]);
    await page.click('.pm-connect');
    await page.waitForSelector('.pm-modal-overlay', { state: 'detached' });
    await waitUntil(page, async () => (await panelState(page)).peers.length === 1, 'the peer row');
    const connected = await panelState(page);
    assert.deepEqual(connected.peers, [['10.0.0.5:7432', '10.0.0.5:7432', 'Connected', ['Copy address', 'Disconnect']]]);
    assert.equal(connected.count, '1');
    assert.deepEqual(connected.toasts, [['Connected to 10.0.0.5:7432', 'success']]);
    assert.deepEqual(community.callsOf('connect_to_peer'), [{ peerAddress: '10.0.0.5:7432' }]);

    // Enter connects as well; the dialog offers the address used before.
    await page.click('.pm-add-peer');
    assert.deepEqual(await page.evaluate(() => [...document.querySelectorAll('.pm-recent-peer')].map((b) => b.textContent)), ['10.0.0.5:7432']);
    await page.fill('.pm-address-input', 'peer-1.local:80');
    await page.press('.pm-address-input', 'Enter');
    await page.waitForSelector('.pm-modal-overlay', { state: 'detached' });
    await waitUntil(page, async () => (await panelState(page)).peers.length === 2, 'the second peer row');
    assert.deepEqual(await page.evaluate(() => JSON.parse(localStorage.getItem('plinkor_recent_peers'))), ['peer-1.local:80', '10.0.0.5:7432']);
    // A name is not offered again (the node takes numeric addresses), and an
    // address that did not answer is not kept.
    await page.evaluate(() => (window.__refuse = { connectToPeer: 'No answer to the handshake from 10.0.0.9:7432' }));
    await page.click('.pm-add-peer');
    assert.deepEqual(await page.evaluate(() => [...document.querySelectorAll('.pm-recent-peer')].map((b) => b.textContent)), ['10.0.0.5:7432']);
    await page.fill('.pm-address-input', '10.0.0.9:7432');
    await page.click('.pm-connect');
    await page.waitForSelector('.pm-modal-overlay', { state: 'detached' });
    assert.deepEqual(await page.evaluate(() => JSON.parse(localStorage.getItem('plinkor_recent_peers'))), ['peer-1.local:80', '10.0.0.5:7432']);

    // The toasts leave after three seconds.
    await page.clock.runFor(3400);
    assert.deepEqual((await panelState(page)).toasts, []);
  });
});

test('Escape closes the peer dialogs, and Tab stays inside them', async () => {
  await withPage(() => openPanel(), async ({ page }) => {
    for (const [opener, dialog] of [
      ['.pm-add-peer', '.pm-modal'],
      ['.pm-show-qr', '.pm-modal-identity'],
    ]) {
      await page.click(opener);
      await page.waitForSelector(dialog);
      for (let n = 0; n < 8; n += 1) {
        await page.keyboard.press(n % 2 ? 'Tab' : 'Shift+Tab');
        assert.equal(await page.evaluate((s) => document.querySelector(s).contains(document.activeElement), dialog), true, opener);
      }
      await page.keyboard.press('Escape');
      await page.waitForSelector('.pm-modal-overlay', { state: 'detached' });
    }
  });
});

test('a connection the node refuses is reported as a failure: no sample peers, the page stays on native data', async () => {
  await withPage(() => openPanel(), async ({ page, community }) => {
    community.failNext('connect_to_peer', 'Failed to connect to 10.9.9.9:7432: Connection refused');
    await page.click('.pm-add-peer');
    await page.fill('.pm-address-input', '10.9.9.9:7432');
    await page.click('.pm-connect');
    await page.waitForSelector('.pm-modal-overlay', { state: 'detached' });
    await waitUntil(page, async () => (await panelState(page)).toasts.length === 1, 'the toast');
    const state = await panelState(page);
    assert.deepEqual(state.toasts, [['Failed to connect: Failed to connect to 10.9.9.9:7432: Connection refused', 'error']]);
    assert.deepEqual(state.peers, []);
    assert.equal(state.count, '0');
    assert.equal(await page.evaluate(() => window.__mods.api.default.isMockMode()), false);
    // The next peer list still comes from the node.
    const asked = community.callsOf('get_connected_peers').length;
    await page.clock.runFor(5000);
    await waitUntil(page, () => community.callsOf('get_connected_peers').length > asked, 'the next native peer list');
  });
});

test('on sample data the sample peers are marked as samples, none counts as connected, and a connect says it reached nobody', async () => {
  await withPage(() => openPanel({ community: new FakeCommunity({ database: false }) }), async ({ page, community }) => {
    assert.equal(await page.evaluate(() => window.__mods.api.default.isMockMode()), true);
    await waitUntil(page, async () => (await panelState(page)).peers.length === 2, 'the sample peer rows');
    const sample = (address) => [address, address, 'Sample (not connected)', ['Copy address', 'Disconnect']];
    let state = await panelState(page);
    assert.deepEqual(state.peers, [sample('192.168.1.100:7432'), sample('10.0.0.50:7432')]);
    // No node, and no claim about what syncs.
    assert.equal(state.node, '● No network node: the page runs on sample data');
    assert.equal(state.scope, null);
    assert.equal(state.count, '0');
    // No lit dot: the grey one of no connection, and the tooltip says why.
    assert.deepEqual(await page.$eval('.pm-peer-status', (e) => [e.title, getComputedStyle(e.querySelector('.pm-status-dot')).backgroundColor]), [
      'A record of the sample data: nothing is connected to this address',
      'rgb(136, 136, 136)',
    ]);
    await page.clock.runFor(5000);
    await waitUntil(page, async () => (await panelState(page)).network[0] !== '●', 'the timed refresh');
    // Sample data has no network node: none listens, whatever the sample peers.
    assert.deepEqual((await panelState(page)).network, ['● Offline', 'pm-status-value pm-network-status offline']);

    await page.click('.pm-add-peer');
    await page.fill('.pm-address-input', '10.0.0.5:7432');
    await page.click('.pm-connect');
    await page.waitForSelector('.pm-modal-overlay', { state: 'detached' });
    await waitUntil(page, async () => (await panelState(page)).toasts.length === 1, 'the toast');
    state = await panelState(page);
    assert.deepEqual(state.toasts, [['Not connected to 10.0.0.5:7432: the page runs on sample data, which has no peer network', 'error']]);
    assert.equal(state.count, '0');
    assert.deepEqual(community.callsOf('connect_to_peer'), []);
  });
});

test('the refresh updates peers, figures and the network status', async () => {
  const community = new FakeCommunity({ p2p: true });
  await withPage(() => openPanel({ community, lattice: { available: true } }), async ({ page, logs }) => {
    assert.deepEqual((await panelState(page)).lattice, ['Lattice channel active', true]);
    await page.clock.runFor(5000);
    await waitUntil(page, async () => (await panelState(page)).network[0] !== '●', 'the timed refresh');
    assert.deepEqual((await panelState(page)).network, ['● Limited', 'pm-status-value pm-network-status limited']);
    await waitForLog(page, logs, '[PeerManager] Peer stats:');

    // The status is worked out from the peers of the refresh before, so the
    // new peer shows in it one refresh after it shows in the list.
    community.peers.push('192.168.1.100:7432');
    await page.clock.runFor(5000);
    await waitUntil(page, async () => (await panelState(page)).count === '1', 'the new peer counted');
    await page.clock.runFor(5000);
    await waitUntil(page, async () => (await panelState(page)).network[0] === '● Online', 'online');

    // The web view's idea of the machine's network is not the node's state.
    await page.evaluate(() => (window.__online = false));
    const asked = community.callsOf('get_connected_peers').length;
    await page.clock.runFor(5000);
    await waitUntil(page, () => community.callsOf('get_connected_peers').length > asked, 'the next refresh');
    assert.equal((await panelState(page)).network[0], '● Online');
    assert.ok(community.callsOf('get_oxmip_stats').length >= 3);
  });
});

// What this copy refused of a peer's records, what of its messages came
// incomplete and what it was not given are said on its row, from the node's
// figures for it, and only where there is something to say; a peer gone with
// messages it was not given keeps a row that says so.
// Each refusal is told by what the peer did: a name it does not own, its
// bounds, or a post this copy does not have.
test("a peer's refused, incomplete and undelivered messages are shown on its row", async () => {
  const community = new FakeCommunity({ p2p: true });
  community.peers.push('10.0.0.7:7432', '10.0.0.8:7432', '10.0.0.9:7432');
  community.refusedFrom = new Map([['10.0.0.7:7432', 299], ['10.0.0.8:7432', 1]]);
  community.notItsNameFrom = new Map([['10.0.0.7:7432', 3], ['10.0.0.8:7432', 1]]);
  community.pastBoundsFrom = new Map([['10.0.0.7:7432', 290]]);
  community.incompleteFrom = new Map([['10.0.0.9:7432', 4]]);
  community.notDeliveredTo = new Map([
    ['10.0.0.9:7432', 2],
    ['10.0.0.10:7432', 5],
  ]);
  await withPage(() => openPanel({ community }), async ({ page }) => {
    const rows = () =>
      page.evaluate(() =>
        [...document.querySelectorAll('.pm-peer-item')].map((row) => [
          row.dataset.address,
          row.querySelector('.pm-peer-status')?.textContent ?? null,
          [...row.querySelectorAll('.pm-peer-refused, .pm-peer-incomplete, .pm-peer-undelivered')].map(
            (line) => line.textContent,
          ),
        ]),
      );
    await page.clock.runFor(5000);
    await waitUntil(page, async () => (await rows()).length === 4, 'the figures of the refresh');
    assert.deepEqual(await rows(), [
      [
        '10.0.0.7:7432',
        'Connected',
        [
          '3 records refused: in a name it does not own',
          '290 records refused: past its bounds',
          '6 records refused: on posts this copy does not have',
        ],
      ],
      ['10.0.0.8:7432', 'Connected', ['1 record refused: in a name it does not own']],
      ['10.0.0.9:7432', 'Connected', ['4 of its messages arrived incomplete', '2 not delivered to it']],
      ['10.0.0.10:7432', 'Not answering', ['5 not delivered to it']],
    ]);
  });
});

test('copying, the identity picture and the disconnect button', async () => {
  const community = new FakeCommunity({ p2p: true });
  community.peers.push('10.0.0.50:7432');
  await withPage(() => openPanel({ community }), async ({ page }) => {
    const did = await page.evaluate(() => JSON.parse(localStorage.getItem('vendrix_identity')).id);
    await waitUntil(page, async () => (await panelState(page)).peers.length === 1, 'the peer row');

    // The clipboard answers only a focused page.
    await page.bringToFront();
    await page.click('.pm-copy-did');
    await waitUntil(page, async () => (await panelState(page)).toasts.length === 1, 'the DID toast');
    assert.equal(await page.evaluate(() => navigator.clipboard.readText()), did);
    await page.click('.pm-copy-peer');
    await waitUntil(page, async () => (await panelState(page)).toasts.length === 2, 'the address toast');
    assert.equal(await page.evaluate(() => navigator.clipboard.readText()), '10.0.0.50:7432');
    assert.deepEqual((await panelState(page)).toasts, [
      ['DID copied to clipboard', 'success'],
      ['Copied 10.0.0.50:7432 to clipboard', 'success'],
    ]);

    await page.click('.pm-show-qr');
    const picture = await page.evaluate(() => ({
      title: document.querySelector('.pm-modal-identity h3').textContent,
      cells: [...document.querySelectorAll('.pm-qr-cell')].map((c) => c.classList.contains('filled')),
      did: document.querySelector('.pm-did-full').textContent,
      note: document.querySelector('.pm-identity-note').textContent,
    }));
    assert.deepEqual(picture, {
      title: 'Your Distributed Identity',
      cells: expectedCells(did),
      did,
      note: 'Share this DID with others to establish trusted connections on the distributed network.',
    });
    await page.click('.pm-modal-close');
    await page.waitForSelector('.pm-modal-overlay', { state: 'detached' });

    // Disconnect asks the node to end the session and forget the peer, and
    // the row goes.
    await page.click('.pm-disconnect');
    await waitUntil(page, async () => (await panelState(page)).toasts.length === 3, 'the disconnect toast');
    const state = await panelState(page);
    assert.deepEqual(state.toasts[2], ['Disconnected from 10.0.0.50:7432', 'success']);
    assert.deepEqual(community.callsOf('disconnect_peer'), [{ peerAddress: '10.0.0.50:7432' }]);
    await waitUntil(page, async () => (await panelState(page)).peers.length === 0, 'the row gone');
  });
});

test('a node that did not start says why, and the panel still lists what the node reports', async () => {
  const community = new FakeCommunity();
  community.failNext('init_p2p_network', 'Failed to bind UDP socket: Address already in use (os error 98)');
  await withPage(() => openPanel({ community }), async ({ page, logs }) => {
    await waitForLog(page, logs, '[PeerManager] Failed to initialize P2P network:');
    const state = await panelState(page);
    assert.equal(state.node, '● Network node not running: Failed to bind UDP socket: Address already in use (os error 98)');
    await page.clock.runFor(5000);
    await waitUntil(page, async () => (await panelState(page)).network[0] === '● Offline', 'the node is offline');
    assert.equal(state.empty, 'No peers connected yet');
    assert.equal(await page.evaluate(() => window.__mods.api.default.isMockMode()), false);
  });
});

test('a refused connection, a full storage and a refused clipboard are told', async () => {
  await withPage(() => openPanel(), async ({ page, logs, community }) => {
    // A full storage only costs the recent-peers list.
    await page.evaluate(() => {
      window.__refuse = { connectToPeer: 'Invalid peer address: no route' };
      Storage.prototype.setItem = () => {
        throw new DOMException('full', 'QuotaExceededError');
      };
    });
    await page.click('.pm-add-peer');
    await page.fill('.pm-address-input', '10.9.9.9:7432');
    await page.click('.pm-connect');
    await page.waitForSelector('.pm-modal-overlay', { state: 'detached' });
    await waitUntil(page, async () => (await panelState(page)).toasts.length === 1, 'the failure toast');
    assert.deepEqual((await panelState(page)).toasts, [['Failed to connect: Invalid peer address: no route', 'error']]);
    assert.deepEqual(community.callsOf('connect_to_peer'), [], 'refused before the native side');
    assert.deepEqual((await panelState(page)).peers, []);
    // A connection that succeeds with a full storage is still made.
    await page.evaluate(() => (window.__refuse = {}));
    await page.click('.pm-add-peer');
    await page.fill('.pm-address-input', '10.9.9.9:7432');
    await page.click('.pm-connect');
    await waitUntil(page, async () => (await panelState(page)).toasts.length === 2, 'the connected toast');
    assert.deepEqual((await panelState(page)).toasts[1], ['Connected to 10.9.9.9:7432', 'success']);
    assert.ok(logs.some((line) => line.startsWith('error: [PeerManager] Failed to save recent peer:')));

    await page.evaluate(() => {
      navigator.clipboard.writeText = () => Promise.reject(new Error('denied'));
      window.__panel.copyAddress('1.2.3.4:5');
    });
    await waitUntil(page, async () => (await panelState(page)).toasts.length === 3, 'the copy failure toast');
    assert.deepEqual((await panelState(page)).toasts[2], ['Failed to copy address', 'error']);
  });
});

test('without a platform the panel still shows peers and the channel', async () => {
  await withPage(() => openPanel({
    lattice: { available: false, message: 'Lattice service not running - using classical fallback' },
    storage: { vendrix_identity: '{broken' },
  }), async ({ page, logs }) => {
    await waitForLog(page, logs, '[PeerManager] Failed to initialize P2P network:');
    const state = await panelState(page);
    assert.deepEqual(state.did, ['Initializing...', '']);
    assert.equal(state.score, '--');
    assert.equal(state.trust, 'Trust: --');
    assert.equal(state.empty, 'No peers connected yet');
    assert.deepEqual(state.lattice, ['Lattice service not running - using classical fallback', false]);
    await page.click('.pm-show-qr');
    await page.click('.pm-copy-did');
    await page.clock.runFor(5000);
    assert.equal(await page.locator('.pm-modal-overlay, .pm-toast').count(), 0);
    // The network status is the node's, which needs no platform.
    await waitUntil(page, async () => (await panelState(page)).network[0] === '● Limited', 'the node state');
    assert.equal((await panelState(page)).queue, '0', 'no platform, no sync figure');
  });
});

test('without a page user there is no identity, and without a sidebar no panel', async () => {
  const bare = await openPanel({ bare: true });
  try {
    await waitForLog(bare.page, bare.logs, '[PeerManager] Right sidebar not found');
    assert.equal(await bare.page.locator('.peer-manager').count(), 0);
  } finally {
    await bare.context.close();
  }
  const anonymous = await openPanel({ storage: {} });
  try {
    const state = await panelState(anonymous.page);
    assert.deepEqual(state.did, ['Initializing...', '']);
    assert.equal(state.score, '--');
  } finally {
    await anonymous.context.close();
  }
});
