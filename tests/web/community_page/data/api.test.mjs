// The community API layer: native commands with the command table's keys,
// results passed on unchanged, sample data only for a page that started
// without a native store, and native failures handed to the caller.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createServer } from 'node:http';

import { loadPage, FakeCommunity, checkCall, failure } from './fresh.mjs';
import { startLatticeService, closedPort } from '../../../support/fake_lattice_service.mjs';

const ID_A = '11111111-1111-4111-8111-111111111111';
const ID_B = '22222222-2222-4222-8222-222222222222';

function nativeCalls(community) {
  return community.calls.map((call) => call.cmd);
}

test('without the desktop shell every operation answers from sample data and nothing is invoked', async () => {
  const page = await loadPage();
  await page.PlinkorAPI.initialize();
  assert.equal(page.PlinkorAPI.isMockMode(), true);
  assert.ok(page.lines().some((line) => line.includes('Desktop shell not found')));
  const feed = await page.PlinkorAPI.getFeed('new', 5, 0);
  assert.deepEqual(
    feed.map((post) => post.id),
    ['post_001', 'post_002', 'post_003', 'post_004', 'post_005'],
  );
  assert.equal((await page.PlinkorAPI.getUser('usr_cipher_punk')).display_name, 'Tobias Lindqvist');
  assert.deepEqual(await page.PlinkorAPI.joinCommunity('comm_rust_lang', 'usr_x'), {
    success: true,
    communityId: 'comm_rust_lang',
    userId: 'usr_x',
  });
  assert.equal(await page.PlinkorAPI.zulipIsConnected(), false);
  assert.deepEqual(await page.PlinkorAPI.getSyncStatus(), { active: false, queue_size: 0 });
});

test('the probe finds a store that is not initialised and the first feed page comes from sample data', async () => {
  const community = new FakeCommunity({ database: false });
  const page = await loadPage({ shell: community });
  await page.PlinkorAPI.initialize();
  assert.deepEqual(community.calls, [{ cmd: 'get_feed', args: { algorithm: 'hot', limit: 1, offset: 0 } }]);
  assert.equal(page.PlinkorAPI.isMockMode(), true);
  const feed = await page.PlinkorAPI.getFeed('hot', 20, 0);
  assert.equal(feed.length, 15);
  assert.ok(feed.every((post) => post.id.startsWith('post_0')));
  assert.deepEqual(nativeCalls(community), ['get_feed'], 'no native call once sample data serves the page');
});

test('a working store keeps the native mode and its records pass through unchanged', async () => {
  const community = new FakeCommunity();
  const user = community.seedUser({ username: 'ada' });
  const group = community.seedCommunity({ name: 'networking', description: 'Packets' });
  const post = community.seedPost({ community_id: group.id, author_id: user.id, title: 'Hello', vote_score: 3 });
  const page = await loadPage({ shell: community });
  await page.PlinkorAPI.initialize();
  assert.equal(page.PlinkorAPI.isMockMode(), false);
  assert.deepEqual(await page.PlinkorAPI.getUser(user.id), user);
  assert.deepEqual(await page.PlinkorAPI.getFeed('top', 20, 0), [post]);
  assert.deepEqual(await page.PlinkorAPI.listCommunities(10, 0), [group]);
  assert.equal(await page.PlinkorAPI.deletePost(post.id, ID_B), false);
  assert.equal(page.PlinkorAPI.isMockMode(), false);
});

test('each operation calls its command with exactly the keys of the command table', async () => {
  const community = new FakeCommunity({ p2p: true, zulip: true });
  const user = community.seedUser({ username: 'ada' });
  const group = community.seedCommunity({ name: 'art' });
  const post = community.seedPost({ community_id: group.id, author_id: user.id, title: 'Canvas' });
  community.seedStream({ name: 'community-art' });
  const page = await loadPage({ shell: community });
  const api = page.PlinkorAPI;
  await api.initialize();
  const interaction = {
    target_id: post.id,
    interaction_type: 'view',
    duration_ms: 1200,
    timestamp: new Date().toISOString(),
  };
  const cases = [
    [() => api.createUser('grace'), 'create_user', { username: 'grace' }],
    [() => api.getUser(user.id), 'get_user', { id: user.id }],
    [
      () => api.updateUserProfile(user.id, 'Ada L.', 'Counts', null),
      'update_user_profile',
      { id: user.id, displayName: 'Ada L.', bio: 'Counts', avatarUrl: null },
    ],
    [() => api.searchUsers('ad'), 'search_users', { query: 'ad', limit: 20 }],
    [
      () => api.createCommunity('science'),
      'create_community',
      { req: { name: 'science', description: null } },
    ],
    [() => api.getCommunity(group.id), 'get_community', { id: group.id }],
    [() => api.listCommunities(), 'list_communities', { limit: 20, offset: 0 }],
    [() => api.searchCommunities('ar', 5), 'search_communities', { query: 'ar', limit: 5 }],
    [
      () => api.joinCommunity(group.id, user.id),
      'join_community',
      { communityId: group.id, userId: user.id },
    ],
    [
      () => api.createPost(group.id, 'text', 'Only a title', undefined, undefined, user.id),
      'create_post',
      {
        req: { community_id: group.id, post_type: 'text', title: 'Only a title', content: null, url: null },
        authorId: user.id,
      },
    ],
    [() => api.getPost(post.id), 'get_post', { id: post.id }],
    [() => api.getCommunityFeed(group.id), 'get_community_feed', { communityId: group.id, limit: 20, offset: 0 }],
    [() => api.searchPosts('canvas'), 'search_posts', { query: 'canvas', limit: 20 }],
    [() => api.getUserPosts(user.id), 'search_posts', { query: '', limit: 20, authorId: user.id }],
    [
      () => api.createComment(post.id, 'Nice', user.id),
      'create_comment',
      { req: { post_id: post.id, parent_id: null, content: 'Nice' }, authorId: user.id },
    ],
    [() => api.getComments(post.id), 'get_comments', { postId: post.id }],
    [
      () => api.vote(user.id, post.id, 'post', -1),
      'vote',
      { userId: user.id, targetId: post.id, targetType: 'post', value: -1 },
    ],
    [
      () => api.trainNeuralProfile(user.id, [interaction]),
      'train_neural_profile',
      { userId: user.id, interactions: [interaction] },
    ],
    [() => api.getNeuralStats(user.id), 'get_neural_stats', { userId: user.id }],
    [() => api.calculateResonance(user.id, ID_A), 'calculate_resonance', { userA: user.id, userB: ID_A }],
    [
      () => api.addOscillatorToNetwork(user.id, [0.5, 0.25]),
      'add_oscillator_to_network',
      { userId: user.id, interests: [0.5, 0.25] },
    ],
    [() => api.stepNeuroresonanceNetwork(), 'step_neuroresonance_network', { dt: 0.1 }],
    [() => api.getNetworkCoherence(), 'get_network_coherence', {}],
    [() => api.getOscillatorCommunities(), 'get_oscillator_communities', { numCommunities: 5 }],
    [() => api.initP2PNetwork(), 'init_p2p_network', { port: 7432 }],
    [() => api.connectToPeer('127.0.0.1:7433'), 'connect_to_peer', { peerAddress: '127.0.0.1:7433' }],
    [() => api.getConnectedPeers(), 'get_connected_peers', {}],
    [() => api.broadcastPost(post.id), 'broadcast_post', { postId: post.id }],
    [() => api.getOxmipStats(), 'get_oxmip_stats', {}],
    [() => api.zulipIsConnected(), 'zulip_is_connected', {}],
    [
      () => api.zulipConnect('https://chat.example.invalid', 'me@example.invalid', 'secret'),
      'zulip_connect',
      { baseUrl: 'https://chat.example.invalid', email: 'me@example.invalid', apiKey: 'secret' },
    ],
    [() => api.zulipGetStreams(), 'zulip_get_streams', {}],
    [
      () => api.zulipGetMessages('community-art'),
      'zulip_get_messages',
      { streamName: 'community-art', topicName: 'general', numBefore: 50, numAfter: 0 },
    ],
    [
      () => api.zulipSendMessage('community-art', 'general', 'Hi'),
      'zulip_send_message',
      { streamName: 'community-art', topic: 'general', content: 'Hi' },
    ],
  ];
  for (const [call, command, args] of cases) {
    community.calls.length = 0;
    await call();
    assert.deepEqual(community.calls, [{ cmd: command, args }], command);
    assert.equal(checkCall(command, args), null);
  }
  assert.equal(api.isMockMode(), false, 'every call above succeeds natively');
});

test('a failing native call reaches its caller with its error, and the next call still goes native', async () => {
  const community = new FakeCommunity({ neural: false });
  const user = community.seedUser({ username: 'ada' });
  const post = community.seedPost({ community_id: ID_A, author_id: user.id, title: 'Real' });
  const page = await loadPage({ shell: community });
  await page.PlinkorAPI.initialize();
  community.calls.length = 0;
  const cases = [
    [() => page.PlinkorAPI.getNeuralStats(user.id), 'Neural engine not initialized'],
    [() => page.PlinkorAPI.getFeed('hot', 20, 0), 'Database not initialized', 'get_feed'],
    [() => page.PlinkorAPI.vote(user.id, ID_B, 'post', 1), 'Post not found', 'vote'],
  ];
  for (const [call, text, command] of cases) {
    if (command) community.failNext(command, text);
    assert.equal(await failure(call()), text);
    assert.equal(page.PlinkorAPI.isMockMode(), false, text);
  }
  assert.deepEqual(await page.PlinkorAPI.getUser(user.id), user, 'the native user, not a sample one');
  assert.deepEqual(await page.PlinkorAPI.getFeed('new', 20, 0), [post]);
  assert.deepEqual(nativeCalls(community), ['get_neural_stats', 'get_feed', 'vote', 'get_user', 'get_feed']);
});

test('a call made while the start-up probe is under way waits for it and goes where it says', async () => {
  for (const answers of [true, false]) {
    const community = new FakeCommunity();
    const user = community.seedUser({ username: 'ada' });
    let release;
    community.override('get_feed', (args, fake) =>
      new Promise((done, refuse) => {
        release = () => (answers ? done(fake.run('get_feed', args)) : refuse('Database not initialized'));
      }),
    );
    const page = await loadPage({ shell: community });
    const early = page.PlinkorAPI.getUser(user.id);
    await new Promise((done) => setTimeout(done, 20));
    assert.deepEqual(nativeCalls(community), ['get_feed'], 'nothing is sent before the probe has answered');
    release();
    assert.deepEqual(await early, answers ? user : null);
    assert.equal(page.PlinkorAPI.isMockMode(), !answers);
    assert.deepEqual(nativeCalls(community), answers ? ['get_feed', 'get_user'] : ['get_feed']);
  }
});

test('with sample data the four resonance operations fail every time', async () => {
  const page = await loadPage();
  for (let round = 0; round < 2; round++) {
    for (const call of [
      () => page.PlinkorAPI.stepNeuroresonanceNetwork(0.1),
      () => page.PlinkorAPI.getNetworkCoherence(),
      () => page.PlinkorAPI.getOscillatorCommunities(5),
      () => page.PlinkorAPI.addOscillatorToNetwork('usr_a', [0.1]),
    ]) {
      assert.match(await failure(call()), /not available with sample data/);
    }
  }
});

test('a failing sample answer reaches the caller', async () => {
  const page = await loadPage();
  assert.equal(await failure(page.PlinkorAPI.deletePost('post_001', 'usr_cipher_punk')), 'Post not found or not authorized');
});

test('the legacy script interface is used when the current one is missing', async () => {
  const community = new FakeCommunity();
  const page = await loadPage({ shell: community, legacy: true });
  await page.PlinkorAPI.initialize();
  assert.equal(page.PlinkorAPI.isMockMode(), false);
  assert.deepEqual(nativeCalls(community), ['get_feed']);
});

test('setMockMode switches the mode both ways and says so', async () => {
  const community = new FakeCommunity();
  const page = await loadPage({ shell: community });
  await page.PlinkorAPI.initialize();
  page.PlinkorAPI.setMockMode(true);
  assert.equal(page.PlinkorAPI.isMockMode(), true);
  page.PlinkorAPI.setMockMode(false);
  assert.equal(page.PlinkorAPI.isMockMode(), false);
  assert.deepEqual(
    page.lines().filter((line) => line.startsWith('[PlinkorAPI] Mock mode')),
    ['[PlinkorAPI] Mock mode enabled', '[PlinkorAPI] Mock mode disabled'],
  );
  assert.equal(page.PlinkorAPI.getSampleDataManager(), page.manager);
});

test('with a chat connection and streams the feed is still the store\'s, and the chat server is not asked', async () => {
  const community = new FakeCommunity({ zulip: true });
  community.seedStream({ name: 'announcements' });
  community.seedMessage({ stream: 'announcements', topic: 'general', content: '<p>One</p>' });
  const group = community.seedCommunity({ name: 'art' });
  const post = community.seedPost({ community_id: group.id, author_id: ID_A, title: 'Canvas' });
  const page = await loadPage({ shell: community });
  await page.PlinkorAPI.initialize();
  for (const algorithm of ['hot', 'new', 'top', 'neural', 'resonance']) {
    community.calls.length = 0;
    assert.deepEqual(await page.PlinkorAPI.getFeed(algorithm, 10, 0), [post], algorithm);
    assert.deepEqual(nativeCalls(community), ['get_feed'], algorithm);
  }
  assert.equal(page.PlinkorAPI.isMockMode(), false);
});

// The chat bridge is no part of the community store: while sample data
// stands in for a missing store, the chat still talks to the native bridge,
// and the bridge's refusals reach the caller.
test('with the store missing the chat calls still reach the native bridge, and its errors the caller', async () => {
  const community = new FakeCommunity({ database: false, zulip: true });
  community.seedStream({ name: 'community-art' });
  const page = await loadPage({ shell: community });
  const api = page.PlinkorAPI;
  await api.initialize();
  assert.equal(api.isMockMode(), true);
  community.calls.length = 0;
  assert.equal(await api.zulipConnect('http://127.0.0.1:9', 'me@example.invalid', 'k'), 'Connected to Zulip at http://127.0.0.1:9');
  assert.equal(await api.zulipIsConnected(), true);
  assert.deepEqual((await api.zulipGetStreams()).map((s) => s.name), ['community-art']);
  community.failNext('zulip_get_messages', 'Failed to get messages: Failed to send request');
  const text = (error) => String(error?.message ?? error);
  await assert.rejects(api.zulipGetMessages('community-art'), (e) => text(e) === 'Failed to get messages: Failed to send request');
  community.failNext('zulip_send_message', 'Failed to send message: API error: 400 Bad Request');
  await assert.rejects(api.zulipSendMessage('community-art', 'general', 'hi'), (e) => text(e).startsWith('Failed to send message: API error'));
  assert.deepEqual(nativeCalls(community), [
    'zulip_connect',
    'zulip_is_connected',
    'zulip_get_streams',
    'zulip_get_messages',
    'zulip_send_message',
  ]);
  assert.ok(!page.lines().some((line) => line.includes('[MockZulip]')));
});

test('the tunnel service answers are read as JSON whatever their status', async () => {
  const service = await startLatticeService({
    'GET /health': [503, { available: true, message: 'warming up' }],
    'POST /api/tunnel/create': [200, { success: true, tunnelId: 'tun_7' }],
    'POST /api/tunnel/send': [200, { success: true }],
    'GET /api/stats': [200, { tunnelsActive: 1 }],
  });
  try {
    const page = await loadPage();
    page.PlinkorAPI.latticeServiceUrl = service.url;
    assert.deepEqual(await page.PlinkorAPI.checkLatticeHealth(), { available: true, message: 'warming up' });
    assert.deepEqual(await page.PlinkorAPI.createLatticeTunnel('node-9'), { success: true, tunnelId: 'tun_7' });
    assert.deepEqual(await page.PlinkorAPI.getLatticeStats(), { tunnelsActive: 1 });
    assert.deepEqual(await page.PlinkorAPI.sendLatticeData('tun_7', { hello: 1 }), { success: true });
    assert.deepEqual(await page.PlinkorAPI.closeLatticeTunnel('a/../b?c'), { success: false }, 'no such route');
    const [create, send, remove] = service.requests.filter((r) => r.method !== 'GET');
    assert.equal(create.contentType, 'application/json');
    assert.deepEqual(create.body, { localNode: 'plinkor-client', remoteNode: 'node-9', fidelity: 0.99, bandwidth: 100000 });
    assert.deepEqual(send.body, { tunnelId: 'tun_7', data: { hello: 1 } });
    assert.equal(remove.method, 'DELETE');
    assert.equal(remove.path, '/api/tunnel/a%2F..%2Fb%3Fc');
  } finally {
    await service.close();
  }
});

test('with no tunnel service the sample answers stand in and the mode is unchanged', async () => {
  const community = new FakeCommunity();
  const page = await loadPage({ shell: community });
  await page.PlinkorAPI.initialize();
  page.PlinkorAPI.latticeServiceUrl = `http://127.0.0.1:${await closedPort()}`;
  assert.deepEqual(await page.PlinkorAPI.checkLatticeHealth(), {
    available: false,
    message: 'Lattice service not running - using classical fallback',
    fallback: 'webrtc',
  });
  assert.deepEqual(await page.PlinkorAPI.createLatticeTunnel('node-9', 0.5), {
    success: false,
    message: 'Lattice service unavailable - use WebRTC transport',
    tunnelId: null,
  });
  assert.ok(page.lines('warn').some((line) => line.startsWith('[PlinkorAPI] Lattice tunnel creation failed:')));
  assert.deepEqual(await page.PlinkorAPI.getLatticeStats(), {
    tunnelsActive: 0,
    entanglementRate: 0,
    fidelity: 0,
    status: 'offline',
  });
  assert.deepEqual(await page.PlinkorAPI.sendLatticeData('t', 'x'), { success: false });
  assert.ok(page.lines('error').some((line) => line.startsWith('[PlinkorAPI] Lattice send failed:')));
  assert.deepEqual(await page.PlinkorAPI.closeLatticeTunnel('t'), { success: false });
  assert.equal(page.PlinkorAPI.isMockMode(), false);
  assert.deepEqual(nativeCalls(community), ['get_feed']);
});

test('a body that is not JSON counts as a failure of the tunnel service', async () => {
  const server = createServer((req, res) => res.writeHead(200, { 'Content-Type': 'text/html' }).end('<html>'));
  await new Promise((done) => server.listen(0, '127.0.0.1', done));
  try {
    const page = await loadPage();
    page.PlinkorAPI.latticeServiceUrl = `http://127.0.0.1:${server.address().port}`;
    assert.equal((await page.PlinkorAPI.checkLatticeHealth()).available, false);
  } finally {
    await new Promise((done) => server.close(done));
  }
});
