// The distributed social platform: the stored identity, the reputation
// calculator, the content-sync queue with its retries, and direct
// conversations over the API layer.
import { test } from 'node:test';
import assert from 'node:assert/strict';

import { loadPage, MemoryStorage, failure } from './fresh.mjs';
import { startLatticeService, closedPort } from '../../../support/fake_lattice_service.mjs';

const DAY = 86400000;

// The module starts its platform (and the platform its sync timer) as it
// loads; the test stops it again so that node can end.
async function loadSocial(page, t) {
  const module = await page.load('lib/distributed-social.js');
  t.after(() => module.distributedSocial.destroy());
  await module.distributedSocial.initialize().catch(() => {});
  return module;
}

async function platformPage(t, storage = new MemoryStorage(), options = {}) {
  const page = await loadPage({ storage, ...options });
  const module = await loadSocial(page, t);
  page.PlinkorAPI.latticeServiceUrl = options.lattice ?? `http://127.0.0.1:${await closedPort()}`;
  return { ...page, social: module, platform: module.distributedSocial };
}

test('the first start creates and stores a DID, and every later start loads the same one', async (t) => {
  const storage = new MemoryStorage();
  const first = await platformPage(t, storage);
  t.after(() => first.platform.destroy());
  const identity = first.platform.getIdentity();
  assert.match(identity.id, /^did:vendrix:[0-9a-z]{9,}$/);
  assert.match(identity.publicKey, /^pk_[0-9a-z]+$/);
  assert.deepEqual(identity.linkedAccounts, { plinkor: null, lattice: null, oxmir: null });
  assert.deepEqual(JSON.parse(storage.getItem('vendrix_identity')), identity);
  assert.ok(first.lines().includes('[DistributedIdentity] Created new identity'));
  assert.ok(first.lines().includes('[DistributedSocial] Platform ready'));
  const second = await platformPage(t, storage);
  t.after(() => second.platform.destroy());
  assert.deepEqual(second.platform.getIdentity(), identity);
  assert.ok(second.lines().includes('[DistributedIdentity] Loaded existing identity'));
  assert.equal(await second.platform.initialize(), true, 'a second start is a no-op');
});

test('an unreadable stored identity leaves the platform uninitialised and says why', async (t) => {
  const storage = new MemoryStorage({ vendrix_identity: '{broken' });
  const page = await loadPage({ storage });
  const { distributedSocial } = await loadSocial(page, t);
  await assert.rejects(distributedSocial.initialize());
  assert.equal(distributedSocial.initialized, false);
  assert.ok(page.lines('error').some((line) => line.startsWith('[DistributedSocial] Failed to initialize:')));
  assert.equal(await failure(Promise.resolve().then(() => distributedSocial.getReputation('usr_x'))), 'Distributed social platform not initialized');
});

test('reputation adds karma, account age and badges, and is computed once per five minutes', async (t) => {
  const created = new Date(Date.now() - 400 * DAY).toISOString();
  const storage = new MemoryStorage({
    plinkor_mock_user: JSON.stringify({
      id: 'usr_local',
      username: 'local',
      karma_post: 1000,
      karma_comment: 200,
      badges: ['verified', 'moderator'],
      reputation: 1200,
      created_at: created,
    }),
  });
  const { platform, PlinkorAPI } = await platformPage(t, storage);
  t.after(() => platform.destroy());
  let lookups = 0;
  const getUser = PlinkorAPI.getUser;
  PlinkorAPI.getUser = (id) => {
    lookups += 1;
    return getUser(id);
  };
  const record = await platform.getReputation('usr_local');
  assert.equal(record.score, 1565);
  assert.equal(record.level, 'established');
  assert.equal(record.percentile, 50);
  assert.deepEqual(record.breakdown, { karma: 1100, age: 365, badges: 100 });
  // 0.5 base, verified 0.2, moderator 0.15, a year or more of age 0.1.
  assert.ok(Math.abs(record.trustScore - 0.95) < 1e-9, String(record.trustScore));
  assert.equal(await platform.getReputation('usr_local'), record);
  assert.equal(lookups, 1);
  assert.deepEqual(await platform.getReputation('usr_nobody'), { score: 0, level: 'new' });
  assert.deepEqual(await platform.getReputation('usr_nobody'), { score: 0, level: 'new' });
  assert.equal(lookups, 3, 'a user that is not found is not cached');
});

test('reputation levels, percentiles and trust for the sample users', async (t) => {
  const { platform } = await platformPage(t);
  t.after(() => platform.destroy());
  const calculator = platform.reputation;
  const levels = [
    [50000, 'legendary', 99],
    [49999, 'master', 95],
    [20000, 'master', 95],
    [10000, 'expert', 90],
    [5000, 'veteran', 75],
    [1000, 'established', 50],
    [100, 'member', 25],
    [99.5, 'newcomer', 10],
  ];
  for (const [total, level, percentile] of levels) {
    assert.equal(calculator.getReputationLevel(total), level, String(total));
    assert.equal(calculator.calculatePercentile(total), percentile, String(total));
  }
  const weaver = await platform.getReputation('usr_lattice_weaver');
  assert.equal(weaver.level, 'master');
  assert.equal(weaver.trustScore, 1.0, 'capped');
  // The bonus reads the clock again; it stands still so both reads agree.
  t.mock.timers.enable({ apis: ['Date'], now: Date.now() });
  assert.equal(calculator.calculateAgeBonus(new Date(Date.now() - 10 * DAY).toISOString()), 20);
  t.mock.timers.reset();
  assert.equal(calculator.calculateAgeBonus('not a time'), 0);
});

test('attestations are signed by the own DID and kept in order', async (t) => {
  const { platform } = await platformPage(t);
  t.after(() => platform.destroy());
  const did = platform.getIdentity().id;
  const first = platform.attestReputation('usr_cipher_punk', 'expert', 5);
  const second = platform.attestReputation('usr_mesh_runner', 'helpful', 1);
  assert.equal(first.from, did);
  assert.equal(first.to, 'usr_cipher_punk');
  assert.match(first.signature, /^sig_[0-9a-z]+_\d+$/);
  assert.deepEqual(platform.reputation.attestations, [first, second]);
  assert.throws(() => platform.attestReputation('usr_x', 'famous', 3), /Unknown attestation type/);
  assert.throws(() => platform.attestReputation('usr_x', 'quality', 6), /from 1 to 5/);
});

test('signatures name their signer; the hash is the 32-bit text hash in base 36', async (t) => {
  const page = await loadPage();
  const { DistributedIdentity } = await loadSocial(page, t);
  const identity = new DistributedIdentity();
  assert.throws(() => identity.sign({ a: 1 }), /Identity not initialized/);
  identity.createIdentity();
  // '"a"' is 34, 97, 34: ((34 x 31) + 97) x 31 + 34 = 35715 = "rk3" in base 36.
  assert.equal(identity.hashData('a'), 'rk3');
  const long = identity.hashData({ text: 'x'.repeat(5000) });
  assert.match(long, /^[0-9a-z]+$/);
  const signature = identity.sign({ hello: 'world' });
  assert.equal(signature.signer, identity.identity.id);
  assert.equal(identity.verify({ hello: 'world' }, signature, identity.identity.id), true);
  assert.equal(identity.verify({ hello: 'world' }, signature, 'did:vendrix:someone'), false);
  assert.equal(identity.verify({ hello: 'world' }, null, identity.identity.id), false);
  assert.equal(identity.linkPlinkorAccount('usr_me'), true);
  assert.equal(JSON.parse(page.storage.getItem('vendrix_identity')).linkedAccounts.plinkor, 'usr_me');
});

test('a queued item whose broadcast fails is retried after 2 s and 4 s and dropped after the third failure', async (t) => {
  const page = await loadPage();
  const { ContentSyncEngine, distributedSocial } = await loadSocial(page, t);
  // Its real timer would outlive the mocked clock.
  distributedSocial.destroy();
  t.mock.timers.enable({ apis: ['setTimeout', 'setInterval'] });
  const sync = new ContentSyncEngine();
  t.after(() => sync.destroy());
  sync.initialize();
  let attempts = 0;
  page.PlinkorAPI.getConnectedPeers = async () => {
    attempts += 1;
    throw new Error('peer list unavailable');
  };
  sync.queueForSync({ id: 'post_x' }, 'post');
  const settle = async () => {
    for (let i = 0; i < 10; i++) await Promise.resolve();
  };
  t.mock.timers.tick(5000);
  await settle();
  assert.equal(attempts, 1);
  assert.equal(sync.syncQueue.length, 0, 'waiting for its retry');
  t.mock.timers.tick(1999);
  assert.equal(sync.syncQueue.length, 0);
  t.mock.timers.tick(1);
  assert.equal(sync.syncQueue.length, 1, 'back after 2 s');
  t.mock.timers.tick(3000);
  await settle();
  assert.equal(attempts, 2);
  t.mock.timers.tick(3999);
  assert.equal(sync.syncQueue.length, 0);
  t.mock.timers.tick(1);
  assert.equal(sync.syncQueue.length, 1, 'back after 4 s');
  t.mock.timers.tick(1000);
  await settle();
  assert.equal(attempts, 3);
  t.mock.timers.tick(60000);
  await settle();
  assert.equal(attempts, 3, 'dropped');
  assert.equal(sync.syncQueue.length, 0);
  assert.ok(page.lines('error').includes('[ContentSync] Failed to sync after 3 attempts: post_x'));
});

test('a synced item is sent to each peer once and not queued again', async (t) => {
  const page = await loadPage();
  const { ContentSyncEngine } = await loadSocial(page, t);
  const sync = new ContentSyncEngine();
  sync.queueForSync({ id: 'post_y' }, 'post');
  assert.equal(sync.syncQueue.length, 1);
  await sync.processSyncQueue();
  assert.deepEqual(
    page.lines().filter((line) => line.startsWith('[ContentSync] Sending to peer ')),
    ['[ContentSync] Sending to peer 192.168.1.100:7432', '[ContentSync] Sending to peer 10.0.0.50:7432'],
  );
  assert.ok(page.lines().includes('[ContentSync] Synced post: post_y'));
  sync.queueForSync({ id: 'post_y' }, 'post');
  assert.equal(sync.syncQueue.length, 0);
  assert.equal(await sync.requestContent('post_z', 'post'), null);
  assert.ok(page.lines().includes('[ContentSync] Requesting post:post_z from 10.0.0.50:7432'));
});

test('a sent message reads back as the text that was sent', async (t) => {
  const storage = new MemoryStorage();
  const { platform, lines } = await platformPage(t, storage);
  t.after(() => platform.destroy());
  const conversation = await platform.startConversation('usr_cipher_punk');
  assert.match(conversation.id, /^conv_[0-9a-z]+_[0-9a-z]{6}$/);
  assert.equal(conversation.encryption, 'classical');
  assert.equal(conversation.latticeKeyId, null);
  const text = 'Grüße — 你好 🌐';
  const message = await platform.sendMessage(conversation.id, text);
  assert.deepEqual(message.content.method, 'classical');
  assert.notEqual(message.content.data, text);
  assert.equal(message.signature.signer, platform.getIdentity().id);
  assert.deepEqual(platform.messaging.getMessages(conversation.id).map((m) => m.content), [text]);
  assert.ok(lines().includes(`[MockAPI] Simulating broadcast of post ${message.id}`), 'delivered as a broadcast');
  assert.deepEqual(platform.messaging.getMessages('conv_missing'), []);
  assert.equal(await failure(platform.sendMessage('conv_missing', 'x')), 'Conversation not found');
  const restarted = await platformPage(t, storage);
  t.after(() => restarted.platform.destroy());
  assert.deepEqual(restarted.platform.messaging.getMessages(conversation.id).map((m) => m.content), [text]);
});

test('with the tunnel service up a conversation gets a lattice key and messages go through it', async (t) => {
  const service = await startLatticeService({
    'GET /health': [200, { available: true }],
    'POST /api/tunnel/create': [200, { success: true, tunnelId: 'tun_42' }],
    'POST /api/tunnel/send': [200, { success: true }],
  });
  t.after(() => service.close());
  const { platform } = await platformPage(t, new MemoryStorage(), { lattice: service.url });
  t.after(() => platform.destroy());
  const conversation = await platform.startConversation('node-b');
  assert.equal(conversation.encryption, 'lkd');
  assert.equal(conversation.latticeKeyId, 'tun_42');
  const message = await platform.sendMessage(conversation.id, 'through the tunnel');
  const sent = service.requests.find((r) => r.path === '/api/tunnel/send');
  assert.equal(sent.body.tunnelId, 'tun_42');
  assert.equal(sent.body.data.id, message.id);
  assert.equal(sent.body.data.content.method, 'lkd');
  const status = await platform.getStatus();
  assert.deepEqual(
    { ...status, identityId: undefined },
    {
      identity: true,
      identityId: undefined,
      latticeAvailable: true,
      peerCount: 2,
      syncQueueSize: 0,
      conversationCount: 1,
      initialized: true,
    },
  );
  platform.destroy();
  assert.equal(platform.initialized, false);
});
