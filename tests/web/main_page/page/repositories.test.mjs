// The database client and the repositories against the real ovex-db.
import assert from 'node:assert/strict';
import http from 'node:http';
import { after, before, test } from 'node:test';

import { COLLECTIONS } from '../../../../web/src/db/collections.js';
import { DatabaseUnavailableError, OvexAdmin, ServerState, databaseUrlFromShell, newRecordId } from '../../../../web/src/db/ovex_admin.js';
import {
  BookmarkRepo,
  CanvasCardsRepo,
  CardGroupsRepo,
  DownloadsRepo,
  HistoryRepo,
  ZnsRepo,
} from '../../../../web/src/db/repositories.js';
import { TOKEN, captureLog, startDatabase } from './db_support.mjs';
import { eventually } from '../../../support/eventually.mjs';
import { freePort } from '../../../support/free_port.mjs';

let server;

before(async () => {
  server = await startDatabase();
});
after(() => server?.remove());

async function connected(log = captureLog(), url = server.url) {
  const admin = new OvexAdmin({ baseUrl: url, token: TOKEN, logger: log.logger, sleep: async () => {} });
  await admin.init();
  return { admin, log };
}

function repos(admin, logger) {
  return {
    cards: new CanvasCardsRepo(admin, logger),
    groups: new CardGroupsRepo(admin, logger),
    history: new HistoryRepo(admin, logger),
    bookmarks: new BookmarkRepo(admin, logger),
    downloads: new DownloadsRepo(admin, logger),
    zns: new ZnsRepo(admin, logger),
  };
}

test('the eight collections are created once, in order; a second start finds them all', async () => {
  const fresh = await startDatabase();
  try {
    const first = captureLog();
    await connected(first, fresh.url);
    const names = COLLECTIONS.map((c) => c.name);
    assert.deepEqual(first.texts(), [
      '[OvexAdmin] Connecting to backend...',
      '[OvexAdmin] ✅ Connected successfully',
      '[OvexAdmin] Checking collections...',
      ...names.flatMap((n) => [`[OvexAdmin] Creating collection: ${n}`, `[OvexAdmin] ✅ Created collection: ${n}`]),
      '[OvexAdmin] ✅ All collections ready',
    ]);
    const second = captureLog();
    const { admin } = await connected(second, fresh.url);
    assert.deepEqual(
      second.texts().filter((t) => t.includes('Collection exists')),
      names.map((n) => `[OvexAdmin] ✓ Collection exists: ${n}`),
    );
    assert.ok(!second.texts().some((t) => t.includes('Creating')));
    const listed = (await admin.pb.collections.getFullList()).map((c) => c.name);
    assert.deepEqual(listed, names);
    // A second init of a connected client does nothing.
    const before = second.lines.length;
    await admin.init();
    assert.equal(second.lines.length, before);
  } finally {
    await fresh.remove();
  }
});

test('without the token the collections cannot be listed and the page goes on', async () => {
  const fresh = await startDatabase();
  try {
    const log = captureLog();
    const admin = new OvexAdmin({ baseUrl: fresh.url, token: '', logger: log.logger, sleep: async () => {} });
    await admin.init();
    assert.equal(admin.isReady(), true);
    const texts = log.texts();
    assert.ok(texts.some((t) => t.startsWith('[OvexAdmin] ⚠️ Failed to ensure collections:')), texts.join('\n'));
    assert.ok(texts.includes('[OvexAdmin] Collections may need to be created manually via admin UI'));
    assert.ok(!texts.some((t) => t.includes('Creating collection')));
  } finally {
    await fresh.remove();
  }
});

test('a server that answers only on the 20th attempt is used; none at all fails after 20', async () => {
  const port = await freePort();
  const pauses = [];
  let late;
  const log = captureLog();
  const admin = new OvexAdmin({
    baseUrl: `http://127.0.0.1:${port}`,
    token: TOKEN,
    logger: log.logger,
    sleep: async (ms) => {
      pauses.push(ms);
      if (pauses.length === 19) late = await startDatabase({ port });
    },
  });
  try {
    await admin.init();
    assert.equal(admin.isReady(), true);
    assert.deepEqual(pauses, Array(19).fill(500));
  } finally {
    await late?.remove();
  }

  const downPauses = [];
  const down = captureLog();
  const never = new OvexAdmin({
    baseUrl: `http://127.0.0.1:${await freePort()}`,
    logger: down.logger,
    sleep: async (ms) => downPauses.push(ms),
  });
  await assert.rejects(never.init(), { message: 'OvexAdmin backend failed to start' });
  assert.equal(downPauses.length, 19);
  assert.equal(never.isReady(), false);
  assert.ok(down.lines.some((l) => l.level === 'error' && l.text.startsWith('[OvexAdmin] ❌ Failed to connect:')));
});

test('cards and groups, with their positions, survive a restart of the page and of the server', async () => {
  const fresh = await startDatabase();
  try {
    const { admin, log } = await connected(undefined, fresh.url);
    const { cards, groups } = repos(admin, log.logger);
    await cards.create({ card_id: 'card-a', url: 'https://a.example/', position_x: 0, position_y: 440, width: 400, height: 300, z_index: 1 });
    await cards.create({ card_id: 'card-b', url: 'http://zsearch.z', position_x: 550, position_y: 0, width: 400, height: 300, z_index: 2 });
    await cards.updatePosition('card-b', 0, 12.5);
    await cards.updateZIndex('card-a', 3);
    await groups.create({ group_id: 'group-1', name: "Bob's", position_x: 0, position_y: 0, sort_order: 1, metadata: { cardIds: ['card-a'] } });
    await groups.update('group-1', { metadata: { cardIds: ['card-a', 'card-b'] } });

    await fresh.stop();
    const again = await startDatabase({ dir: fresh.dataDir });
    try {
      const restarted = await connected(undefined, again.url);
      const r = repos(restarted.admin, restarted.log.logger);
      const stored = await r.cards.getAll();
      assert.deepEqual(
        stored.map((c) => [c.card_id, c.position_x, c.position_y, c.z_index]),
        [
          ['card-a', 0, 440, 3],
          ['card-b', 0, 12.5, 2],
        ],
      );
      assert.deepEqual(Object.keys(stored[0]), [
        'id', 'card_id', 'url', 'title', 'favicon', 'position_x', 'position_y', 'width', 'height',
        'z_index', 'group_id', 'is_minimized', 'is_pinned', 'metadata', 'created', 'updated',
      ]);
      const [group] = await r.groups.getAll();
      assert.equal(group.name, "Bob's");
      assert.equal(group.color, '#4ade80');
      assert.equal(group.icon, '📁');
      assert.deepEqual(group.metadata, { cardIds: ['card-a', 'card-b'] });
      await r.groups.toggleCollapsed('group-1');
      assert.equal((await r.groups.getByGroupId('group-1')).is_collapsed, true);
      await r.groups.toggleCollapsed('no-such-group');
      assert.deepEqual(restarted.log.lines.filter((l) => l.level === 'error'), []);
    } finally {
      await again.remove();
    }
  } finally {
    await fresh.remove();
  }
});

test('a key holding a quote matches only itself', async () => {
  const { admin, log } = await connected();
  const { cards, bookmarks } = repos(admin, log.logger);
  const ids = ["q'1", 'q', "q' || card_id != '", 'q\\', '"q"'];
  for (const [i, id] of ids.entries()) {
    await cards.create({ card_id: id, url: `https://q.example/${i}`, position_x: i, position_y: 0, width: 1, height: 1, z_index: 0 });
  }
  for (const [i, id] of ids.entries()) {
    const card = await cards.getByCardId(id);
    assert.equal(card?.card_id, id);
    assert.equal(card.position_x, i);
  }
  assert.equal(await cards.getByCardId("q' || '1'='1"), null);
  await cards.delete("q' || card_id != '");
  assert.equal(await cards.getByCardId("q' || card_id != '"), null);
  assert.equal((await cards.getByCardId("q'1"))?.card_id, "q'1");

  const folders = ["it's", 'plain', "' || folder != '"];
  for (const [i, folder] of folders.entries()) {
    await bookmarks.addBookmark({ url: `https://b.example/${i}`, title: `B${i}`, folder, notes: `note ${folder}` });
  }
  for (const folder of folders) {
    assert.deepEqual((await bookmarks.getBookmarks(folder)).map((b) => b.folder), [folder]);
  }
  assert.deepEqual((await bookmarks.searchBookmarks("t's")).map((b) => b.folder), ["it's"]);
  assert.deepEqual((await bookmarks.searchBookmarks("' || folder != '")).map((b) => b.folder), ["' || folder != '"]);
  assert.deepEqual(log.lines.filter((l) => l.level === 'error'), []);
});

test('bookmark folders, history, downloads and domains', async () => {
  const fresh = await startDatabase();
  try {
    const { admin, log } = await connected(undefined, fresh.url);
    const r = repos(admin, log.logger);
    assert.deepEqual(await r.bookmarks.getFolders(), []);
    await r.bookmarks.addBookmark({ url: 'https://x.example/', title: 'X' });
    assert.deepEqual(await r.bookmarks.getFolders(), ['Default']);
    await r.bookmarks.addBookmark({ url: 'https://y.example/', title: 'Y', folder: 'Work' });
    assert.deepEqual(await r.bookmarks.getFolders(), ['Default', 'Work']);

    for (let i = 0; i < 30; i++) await r.history.addVisit(`https://h.example/${i}`, `Page ${i}`);
    assert.equal((await r.history.getHistory(10)).length, 10);
    assert.deepEqual((await r.history.searchHistory('Page 1')).map((h) => h.title).sort(), ['Page 1', ...Array.from({ length: 10 }, (_, i) => `Page 1${i}`)]);
    assert.equal(await r.history.clearHistory(), true);
    assert.deepEqual(await r.history.getAll(), []);

    await r.downloads.create({ download_id: 'd1', url: 'https://d.example/f', filename: 'f', status: 'downloading', progress: 0 });
    await r.downloads.updateProgress('d1', 99.9, 10);
    let d = await r.downloads.getByDownloadId('d1');
    assert.equal(d.status, 'downloading');
    assert.equal(d.completed_at, '');
    await r.downloads.updateProgress('d1', 100, 10);
    d = await r.downloads.getByDownloadId('d1');
    assert.equal(d.status, 'completed');
    assert.notEqual(d.completed_at, '');
    assert.deepEqual((await r.downloads.getActive()).length, 0);
    assert.deepEqual((await r.downloads.getCompleted()).map((x) => x.download_id), ['d1']);
    await r.downloads.clearCompleted();
    assert.deepEqual(await r.downloads.getAll(), []);

    const before = Date.now();
    const domain = await r.zns.register({ domain_name: 'me.z', owner_address: 'owner' });
    const expiry = Date.parse(domain.expiry_date.replace(' ', 'T'));
    const year = 365 * 24 * 3600 * 1000;
    assert.ok(expiry >= before + year - 1000 && expiry <= Date.now() + year + 1000, domain.expiry_date);
    assert.equal(domain.orbital_id, 'archive2');
    assert.deepEqual((await r.zns.getByOwner('owner')).map((x) => x.domain_name), ['me.z']);
    assert.deepEqual(log.lines.filter((l) => l.level === 'error'), []);
  } finally {
    await fresh.remove();
  }
});

test('not ready, every repository returns its empty value and reports each change as not saved; after the server stops it logs', async () => {
  const log = captureLog();
  const idle = new OvexAdmin({ baseUrl: 'http://127.0.0.1:9', logger: log.logger });
  const unsaved = [];
  idle.onUnsaved((error) => unsaved.push(error));
  const r = repos(idle, log.logger);
  assert.equal(await r.cards.create({ card_id: 'x' }), null);
  assert.deepEqual(await r.cards.getAll(), []);
  assert.equal(await r.cards.getByCardId('x'), null);
  assert.equal(await r.groups.create({ group_id: 'g' }), null);
  assert.deepEqual(await r.bookmarks.getFolders(), ['Default']);
  assert.deepEqual(await r.history.getHistory(), []);
  assert.equal(await r.downloads.create({ download_id: 'd' }), null);
  assert.equal(await r.zns.register({ domain_name: 'a.z' }), null);
  await r.history.addVisit('https://x/', 'x');
  assert.deepEqual(
    log.lines.map((l) => [l.level, l.text]),
    [
      ['warn', '[CanvasCardsRepo] OvexAdmin not ready, card not persisted'],
      ['warn', '[CardGroupsRepo] OvexAdmin not ready, group not persisted'],
      ['warn', '[DownloadsRepo] OvexAdmin not ready, download not persisted'],
      ['warn', '[HistoryRepo] OvexAdmin not ready, skipping history entry'],
    ],
  );
  // The card, the group and the download; a visit is no change of the
  // user's.
  assert.deepEqual(unsaved.map((error) => error instanceof DatabaseUnavailableError), [true, true, true]);

  const fresh = await startDatabase();
  const { admin, log: liveLog } = await connected(undefined, fresh.url);
  await fresh.remove();
  const gone = repos(admin, liveLog.logger);
  assert.equal(admin.isReady(), true);
  assert.deepEqual(await gone.cards.getAll(), []);
  assert.deepEqual(await gone.bookmarks.getFolders(), ['Default']);
  const errors = liveLog.lines.filter((l) => l.level === 'error').map((l) => l.text);
  assert.ok(errors[0].startsWith('[CanvasCardsRepo] Failed to get cards:'), errors[0]);
  assert.ok(errors[1].startsWith('[BookmarkRepo] Failed to get folders:'), errors[1]);
});

// The page talks only to the server the program started: the address comes
// from the shell, and without one nothing is sent anywhere (a fixed port could
// be anyone's).
test('the page reaches only the server the program names; named none, it sends nothing and stores nothing', async () => {
  const named = (dbUrl) => {
    globalThis.window = { __OVEX_INTERNALS__: { dbUrl } };
    try {
      return databaseUrlFromShell();
    } finally {
      delete globalThis.window;
    }
  };
  assert.equal(named('http://127.0.0.1:41234'), 'http://127.0.0.1:41234');
  for (const bad of ['http://example.com:8090', 'http://127.0.0.1:8090/api', 'https://127.0.0.1:8090', 42, undefined]) {
    assert.equal(named(bad), '', String(bad));
  }

  const sent = [];
  const realFetch = globalThis.fetch;
  globalThis.fetch = (...args) => {
    sent.push(String(args[0]));
    return realFetch(...args);
  };
  try {
    const log = captureLog();
    const orphan = new OvexAdmin({ logger: log.logger, sleep: async () => {} });
    await assert.rejects(orphan.init(), { message: 'OvexAdmin backend failed to start' });
    assert.equal(orphan.serverState, ServerState.UNAVAILABLE);
    assert.ok(log.lines.some((l) => l.level === 'error' && l.text.includes('named no database server')));
    // The status bar says "Database unavailable"; no write is taken as stored.
    const r = repos(orphan, log.logger);
    assert.equal(await r.history.addVisit('https://bank.example/account?id=12345', 'My bank'), false);
    assert.equal(await r.cards.create({ card_id: 'c', url: 'https://c.example/' }), null);
    assert.deepEqual(await r.cards.getAll(), []);
    assert.deepEqual(sent, [], 'nothing was sent');
  } finally {
    globalThis.fetch = realFetch;
  }
});

test('once the program gives up on its server the page stops asking for it, and keeps the reason it was told', async () => {
  const log = captureLog();
  let pauses = 0;
  const sleep = () => new Promise((resolve) => setTimeout(resolve, 5, ++pauses));
  const admin = new OvexAdmin({ baseUrl: 'http://127.0.0.1:9', logger: log.logger, attempts: 400, sleep });
  const told = [];
  admin.onServerState((state) => told.push([state, admin.endReason]));
  const starting = admin.init();
  admin.serverReported('restarting', 'disk-full');
  assert.equal(admin.endReason, 'disk-full');
  admin.serverReported('unavailable', 'disk-full');
  await assert.rejects(starting, { message: 'OvexAdmin backend failed to start' });
  assert.ok(pauses <= 1, `asked ${pauses} more times after the program gave up`);
  assert.deepEqual(told, [[ServerState.UNAVAILABLE, 'disk-full']]);
  // A reason told after the page gave up is told to the page too; a
  // reason the page does not know is none.
  admin.serverReported('unavailable', 'something else');
  assert.deepEqual(told.at(-1), [ServerState.UNAVAILABLE, null]);
});

test('a write made while the server is away is made once it is back; one it does not come back for fails and is reported', async () => {
  const first = await startDatabase();
  const port = Number(new URL(first.url).port);
  const { admin, log } = await connected(undefined, first.url);
  admin.sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
  admin.reconnectPauseMs = 20;
  const states = [];
  admin.onServerState((state) => states.push(state));
  const unsaved = [];
  admin.onUnsaved((error) => unsaved.push(error));
  const { cards } = repos(admin, log.logger);
  const card = (id) => ({ card_id: id, url: `https://${id}.example/`, position_x: 1, position_y: 2, width: 400, height: 300, z_index: 1 });

  await first.stop();
  const pending = cards.create(card('away'));
  await eventually(() => states.includes(ServerState.RECONNECTING), 'the client to wait for the server');
  const back = await startDatabase({ port, dir: first.dataDir });
  try {
    assert.equal((await pending)?.card_id, 'away');
    assert.equal((await cards.getByCardId('away'))?.url, 'https://away.example/');
    assert.deepEqual(states, [ServerState.RECONNECTING, ServerState.CONNECTED]);
    // A write the server refuses is reported as well, with the server's word.
    assert.equal(await cards.create(card('away')), null);
    assert.equal(unsaved.length, 1);
    assert.equal(unsaved[0].status, 400);
    assert.equal(unsaved[0].response.data.card_id.code, 'validation_not_unique');

    // The program gives up on the server: the waiting write fails and is reported.
    await back.stop();
    const lost = cards.create(card('lost'));
    await eventually(() => admin.serverState === ServerState.RECONNECTING, 'the client to wait again');
    admin.serverReported('unavailable');
    assert.equal(await lost, null);
    assert.equal(unsaved.length, 2);
    assert.equal(admin.serverState, ServerState.UNAVAILABLE);
    // Later writes fail at once, and are reported too.
    await cards.update('away', { title: 'later' });
    assert.equal(unsaved.length, 3);
    const errors = log.lines.filter((l) => l.level === 'error').map((l) => l.text);
    assert.ok(errors.some((t) => t.startsWith('[CanvasCardsRepo] Failed to create card:')), errors.join('\n'));
    assert.ok(errors.some((t) => t.startsWith('[CanvasCardsRepo] Failed to update card:')), errors.join('\n'));
  } finally {
    await back.remove();
  }

  // Without word from the program, a server away for longer than the limit
  // is taken as unavailable.
  const alone = new OvexAdmin({
    baseUrl: `http://127.0.0.1:${await freePort()}`,
    logger: captureLog().logger,
    sleep: (ms) => new Promise((resolve) => setTimeout(resolve, ms)),
    reconnectPauseMs: 10,
    reconnectLimitMs: 100,
  });
  alone.initialized = true;
  let writes = 0;
  await assert.rejects(
    alone.persist(() => {
      writes += 1;
      return alone.pb.health.check();
    }),
    { name: 'DatabaseUnavailableError' },
  );
  assert.equal(writes, 1);
  assert.equal(alone.serverState, ServerState.UNAVAILABLE);
});

// In front of the server: passes every request on, but for the next request
// of a given method and path lets the server answer and then drops the
// connection without passing the answer back, as a connection lost at the
// wrong moment would. `lost` counts the answers dropped.
async function answerLosingProxy(target) {
  const upstream = new URL(target);
  const dropping = [];
  const proxy = { lost: 0, loseNextAnswer: (method, path) => dropping.push(`${method} ${path}`) };
  const server = http.createServer((req, res) => {
    const key = `${req.method} ${new URL(req.url, 'http://x').pathname}`;
    const forward = http.request(
      { host: upstream.hostname, port: upstream.port, path: req.url, method: req.method, headers: req.headers },
      (answer) => {
        const at = dropping.indexOf(key);
        if (at >= 0) {
          dropping.splice(at, 1);
          proxy.lost += 1;
          answer.resume();
          req.socket.destroy();
          return;
        }
        res.writeHead(answer.statusCode, answer.headers);
        answer.pipe(res);
      },
    );
    forward.on('error', () => req.socket.destroy());
    req.pipe(forward);
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  proxy.url = `http://127.0.0.1:${server.address().port}`;
  proxy.close = () => {
    server.closeAllConnections();
    return new Promise((resolve) => server.close(resolve));
  };
  return proxy;
}

test('a write made again after its answer was lost is stored once and counts as stored', async () => {
  const fresh = await startDatabase();
  const proxy = await answerLosingProxy(fresh.url);
  try {
    const { admin, log } = await connected(undefined, proxy.url);
    const unsaved = [];
    admin.onUnsaved((error) => unsaved.push(error));
    const r = repos(admin, log.logger);
    const count = async (name) => (await admin.pb.collection(name).getList(1, 1)).totalItems;
    const cases = [
      ['browsing_history', () => r.history.addVisit('https://lost.example/', 'Lost'), (v) => v === true],
      ['bookmarks', () => r.bookmarks.addBookmark({ url: 'https://lost.example/', title: 'Lost' }), (v) => v?.url === 'https://lost.example/'],
      [
        'canvas_cards',
        () => r.cards.create({ card_id: 'lost', url: 'https://lost.example/', position_x: 1, position_y: 2, width: 400, height: 300, z_index: 1 }),
        (v) => v?.card_id === 'lost' && v.position_x === 1,
      ],
      ['card_groups', () => r.groups.create({ group_id: 'lost', name: 'Lost', position_x: 0, position_y: 0 }), (v) => v?.group_id === 'lost'],
      [
        'downloads',
        () => r.downloads.create({ download_id: 'lost', url: 'https://lost.example/f', filename: 'f', status: 'pending', progress: 0 }),
        (v) => v?.download_id === 'lost',
      ],
      ['zns_domains', () => r.zns.register({ domain_name: 'lost.z', owner_address: 'owner' }), (v) => v?.domain_name === 'lost.z'],
    ];
    for (const [name, write, stored] of cases) {
      proxy.loseNextAnswer('POST', `/api/collections/${name}/records`);
      const value = await write();
      assert.ok(stored(value), `${name}: ${JSON.stringify(value)}`);
      assert.match(value.id ?? (await admin.pb.collection(name).getFirstListItem('')).id, /^[a-z0-9]{15}$/);
      assert.equal(await count(name), 1, name);
    }
    assert.equal(proxy.lost, cases.length);

    // A deletion whose answer was lost has deleted the record.
    const stored = await r.cards.getByCardId('lost');
    proxy.loseNextAnswer('DELETE', `/api/collections/canvas_cards/records/${stored.id}`);
    await r.cards.delete('lost');
    const [visit] = await r.history.getHistory();
    proxy.loseNextAnswer('DELETE', `/api/collections/browsing_history/records/${visit.id}`);
    await r.history.deleteEntry(visit.id);
    assert.equal(proxy.lost, cases.length + 2);
    assert.equal(await count('canvas_cards'), 0);
    assert.equal(await count('browsing_history'), 0);

    assert.deepEqual(log.lines.filter((l) => l.level === 'error'), []);
    assert.deepEqual(unsaved, []);
  } finally {
    await proxy.close();
    await fresh.remove();
  }
});

test('record ids chosen by the page have the server\'s form and differ', () => {
  const ids = new Set(Array.from({ length: 1000 }, () => newRecordId()));
  assert.equal(ids.size, 1000);
  for (const id of ids) assert.match(id, /^[a-z0-9]{15}$/);
  // Bytes past the last whole run of the alphabet are skipped, not folded in.
  let calls = 0;
  const fixed = newRecordId((bytes) => bytes.fill(calls++ === 0 ? 255 : 37));
  assert.equal(fixed, 'b'.repeat(15));
});

test('a purge deletes a thousand records per request; a batch that cannot delete one deletes none', async () => {
  const fresh = await startDatabase();
  try {
    const { admin } = await connected(captureLog(), fresh.url);
    const history = new HistoryRepo(admin, captureLog().logger);
    for (let start = 0; start < 2500; start += 100) {
      const visits = [];
      for (let i = start; i < start + 100; i++) visits.push(history.addVisit(`https://v${i}.example/`, `V ${i}`));
      assert.ok((await Promise.all(visits)).every(Boolean));
    }
    const batches = [];
    admin.pb.beforeSend = (url, options) => {
      if (new URL(url).pathname === '/api/batch') batches.push(url);
      return { url, options };
    };
    const progress = [];
    assert.equal(await history.clearHistory((deleted, total) => progress.push([deleted, total])), true);
    assert.equal(batches.length, 3);
    assert.deepEqual(progress, [[1000, 2500], [2000, 2500], [2500, 2500]]);
    assert.equal((await admin.pb.collection('browsing_history').getList(1, 1)).totalItems, 0);

    await history.addVisit('https://kept.example/', 'Kept');
    const [kept] = await history.getHistory();
    const batch = admin.pb.createBatch();
    batch.collection('browsing_history').delete(kept.id);
    batch.collection('browsing_history').delete('missing00000000');
    await assert.rejects(batch.send(), (error) => {
      assert.equal(error.status, 400);
      assert.equal(error.response.data.requests['1'].response.status, 404);
      return true;
    });
    assert.deepEqual((await history.getHistory()).map((v) => v.id), [kept.id]);
  } finally {
    await fresh.remove();
  }
});
