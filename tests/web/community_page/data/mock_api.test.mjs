// The sample-data service: sample records joined with what the user creates,
// kept in local storage across restarts.
import { test } from 'node:test';
import assert from 'node:assert/strict';

import { loadPage, MemoryStorage, failure } from './fresh.mjs';

const ID_FORM = (prefix) => new RegExp(`^${prefix}[0-9a-z]+_[0-9a-z]{1,9}$`);

async function samplePage(storage = new MemoryStorage()) {
  const page = await loadPage({ storage });
  await page.PlinkorAPI.initialize();
  return page;
}

test('createUser with a sample username gives that sample user and stores nothing', async () => {
  const { mock, storage } = await samplePage();
  const user = await mock.createUser('mesh_runner');
  assert.equal(user.id, 'usr_mesh_runner');
  assert.equal(user.reputation, 14320);
  assert.equal(storage.getItem('plinkor_mock_user'), null);
});

test('a new user is stored, and a second one replaces it', async () => {
  const storage = new MemoryStorage();
  const { mock } = await samplePage(storage);
  const first = await mock.createUser('user_abc');
  assert.match(first.id, ID_FORM('usr_'));
  assert.deepEqual(
    { ...first, id: undefined, created_at: undefined },
    {
      id: undefined,
      username: 'user_abc',
      display_name: 'user_abc',
      bio: '',
      avatar_url: null,
      reputation: 0,
      karma_post: 0,
      karma_comment: 0,
      created_at: undefined,
      badges: [],
      neural_genome: null,
    },
  );
  assert.match(first.created_at, /^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$/);
  assert.deepEqual(JSON.parse(storage.getItem('plinkor_mock_user')), first);
  const restarted = await samplePage(storage);
  assert.deepEqual(await restarted.mock.getUser(first.id), first, 'the user survives a restart');
  const second = await restarted.mock.createUser('user_def');
  assert.equal(await restarted.mock.getUser(first.id), null);
  assert.deepEqual(await restarted.mock.getUser(second.id), second);
});

test('a profile update keeps the values given empty and fails for an unknown user', async () => {
  const storage = new MemoryStorage();
  const { mock } = await samplePage(storage);
  const user = await mock.createUser('user_p');
  await mock.updateUserProfile(user.id, 'Pat', 'Likes lattices', null);
  const kept = await mock.updateUserProfile(user.id, '', '', '');
  assert.equal(kept.display_name, 'Pat');
  assert.equal(kept.bio, 'Likes lattices');
  assert.equal(kept.avatar_url, null);
  assert.deepEqual(JSON.parse(storage.getItem('plinkor_mock_user')), kept);
  assert.equal(await failure(mock.updateUserProfile('usr_nobody', 'X', '', null)), 'User not found');
});

test('votes on a local post move its score by the change of the vote', async () => {
  const storage = new MemoryStorage();
  const { mock } = await samplePage(storage);
  const post = await mock.createPost('comm_rust_lang', 'text', 'Borrowing', null, null, 'usr_me');
  assert.equal(post.vote_score, 1);
  const score = async () => (await mock.getPost(post.id)).vote_score;
  assert.deepEqual(await mock.vote('usr_me', post.id, 'post', 1), { success: true });
  assert.equal(await score(), 2);
  await mock.vote('usr_me', post.id, 'post', 1);
  assert.equal(await score(), 2, 'the same vote again changes nothing');
  await mock.vote('usr_me', post.id, 'post', -1);
  assert.equal(await score(), 0);
  await mock.vote('usr_other', post.id, 'post', 1);
  assert.equal(await score(), 1);
  assert.deepEqual(JSON.parse(storage.getItem('plinkor_mock_votes')), [
    { user_id: 'usr_me', target_id: post.id, target_type: 'post', value: -1 },
    { user_id: 'usr_other', target_id: post.id, target_type: 'post', value: 1 },
  ]);
  const restarted = await samplePage(storage);
  assert.equal((await restarted.mock.getPost(post.id)).vote_score, 1, 'scores and votes survive a restart');
  await restarted.mock.vote('usr_me', post.id, 'post', 1);
  assert.equal((await restarted.mock.getPost(post.id)).vote_score, 3);
});

test('a vote on a sample post or on a comment succeeds and changes no score', async () => {
  const { mock } = await samplePage();
  assert.deepEqual(await mock.vote('usr_me', 'post_003', 'post', 1), { success: true });
  assert.equal((await mock.getPost('post_003')).vote_score, 3412);
  assert.deepEqual(await mock.vote('usr_me', 'comm_001_01', 'comment', -1), { success: true });
});

test('a comment raises the post comment count and both are still there after a restart', async () => {
  const storage = new MemoryStorage();
  const { mock } = await samplePage(storage);
  const comment = await mock.createComment('post_005', 'Channels everywhere', 'usr_cipher_punk');
  assert.match(comment.id, ID_FORM('comm_'));
  assert.equal(comment.author_username, 'cipher_punk');
  assert.equal(comment.parent_id, null);
  assert.equal(comment.vote_score, 1);
  assert.equal((await mock.getPost('post_005')).comment_count, 199);
  assert.equal((await mock.getFeed('new', 20, 0)).find((p) => p.id === 'post_005').comment_count, 199);
  assert.deepEqual(await mock.getComments('post_005'), [comment]);
  const local = await mock.createPost('comm_art', 'text', 'Mine', 'body', null, 'usr_me');
  const onLocal = await mock.createComment(local.id, 'On my own post', 'usr_me');
  const restarted = await samplePage(storage);
  assert.equal((await restarted.mock.getPost('post_005')).comment_count, 199);
  assert.deepEqual(await restarted.mock.getComments('post_005'), [comment]);
  assert.equal((await restarted.mock.getPost(local.id)).comment_count, 1);
  assert.deepEqual(await restarted.mock.getComments(local.id), [onLocal]);
});

test('the comments of a post are the local ones, flat, then the sample tree', async () => {
  const { mock } = await samplePage();
  const reply = await mock.createComment('post_002', 'Late to this', 'usr_x', 'comm_002_01');
  const comments = await mock.getComments('post_002');
  assert.equal(comments[0], reply);
  assert.deepEqual(
    comments.slice(1).map((c) => [c.id, c.replies.map((r) => r.id)]),
    [
      ['comm_002_01', ['comm_002_02']],
      ['comm_002_03', ['comm_002_04']],
    ],
  );
});

test('feeds put local posts first where the order leaves them, and order the rest', async () => {
  const { mock, data } = await samplePage();
  const local = await mock.createPost('comm_art', 'text', 'Fresh', 'body', null, 'usr_me');
  const neural = await mock.getFeed('neural', 20, 0);
  assert.deepEqual(
    neural.map((p) => p.id),
    [local.id, ...data.SAMPLE_POSTS.map((p) => p.id)],
  );
  const top = await mock.getFeed('top', 3, 0);
  assert.deepEqual(top.map((p) => p.id), ['post_001', 'post_002', 'post_003']);
  const newest = await mock.getFeed('new', 2, 0);
  assert.deepEqual(newest.map((p) => p.id), [local.id, 'post_001']);
  const hot = await mock.getFeed('hot', 20, 0);
  const now = Date.now();
  const heat = (p) => p.vote_score / Math.pow((now - Date.parse(p.created_at)) / 3600000 + 2, 1.8);
  for (let i = 1; i < hot.length; i++) assert.ok(heat(hot[i - 1]) >= heat(hot[i]), `hot order at ${i}`);
  assert.deepEqual((await mock.getFeed('new', 5, 14)).map((p) => p.id), ['post_014', 'post_015']);
});

test('a community feed joins its local posts with its sample posts in the hot order', async () => {
  const { mock } = await samplePage();
  const mine = await mock.createPost('comm_cryptography', 'link', 'Curves', null, 'https://example.org/', 'usr_me');
  await mock.createPost('comm_rust_lang', 'text', 'Elsewhere', null, null, 'usr_me');
  const feed = await mock.getCommunityFeed('comm_cryptography', 20, 0);
  // A fresh post with one vote is less hot than a six-hour-old one with thousands.
  assert.deepEqual(feed.map((p) => p.id), ['post_003', mine.id, 'post_015']);
  assert.deepEqual((await mock.getCommunityFeed('comm_cryptography', 1, 1)).map((p) => p.id), [mine.id]);
});

test('a new post names its community and author, or says they are unknown', async () => {
  const storage = new MemoryStorage();
  const { mock } = await samplePage(storage);
  const known = await mock.createPost('comm_rust_lang', 'image', 'Crab', null, 'crab.png', 'usr_rust_alchemist');
  assert.match(known.id, ID_FORM('post_'));
  assert.equal(known.community_name, 'RustLang');
  assert.equal(known.author_username, 'rust_alchemist');
  assert.equal(known.is_pinned, false);
  assert.deepEqual(known.awards, []);
  const unknown = await mock.createPost('comm_nowhere', 'text', 'Lost', null, null, 'usr_ghost');
  assert.equal(unknown.community_name, 'unknown');
  assert.equal(unknown.author_username, 'anonymous');
  assert.deepEqual(
    JSON.parse(storage.getItem('plinkor_mock_posts')).map((p) => p.id),
    [unknown.id, known.id],
  );
});

test('only the author deletes a local post, and sample posts cannot be deleted', async () => {
  const storage = new MemoryStorage();
  const { mock } = await samplePage(storage);
  const post = await mock.createPost('comm_rust_lang', 'text', 'Mine', null, null, 'usr_me');
  assert.equal(await failure(mock.deletePost(post.id, 'usr_other')), 'Post not found or not authorized');
  assert.equal(await failure(mock.deletePost('post_001', 'usr_lattice_weaver')), 'Post not found or not authorized');
  assert.deepEqual(await mock.deletePost(post.id, 'usr_me'), { success: true });
  assert.equal(await mock.getPost(post.id), null);
  assert.deepEqual(JSON.parse(storage.getItem('plinkor_mock_posts')), []);
});

test('communities: an existing name is refused in any letter case; a new one is not stored', async () => {
  const { mock } = await samplePage();
  assert.equal(await failure(mock.createCommunity('rustlang')), 'Community already exists');
  const created = await mock.createCommunity('tiny');
  assert.match(created.id, ID_FORM('comm_'));
  assert.equal(created.description, 'Welcome to p/tiny');
  assert.equal(created.icon, 'T');
  assert.match(created.banner_color, /^#[0-9a-f]{1,6}$/);
  assert.deepEqual(created.rules, ['Be respectful']);
  assert.equal(await mock.getCommunity(created.id), null);
  assert.equal((await mock.createCommunity('other', 'Given')).description, 'Given');
  assert.deepEqual((await mock.listCommunities(2, 3)).map((c) => c.id), ['comm_decentral_web', 'comm_cryptography']);
});

test('searches ignore letter case and respect the limit', async () => {
  const { mock } = await samplePage();
  const local = await mock.createPost('comm_rust_lang', 'text', 'NONCE handling in Rust', null, null, 'usr_me');
  const found = await mock.searchPosts('nonce', 20);
  assert.deepEqual(found.map((p) => p.id), [local.id, 'post_003']);
  assert.deepEqual((await mock.searchPosts('nonce', 1)).map((p) => p.id), [local.id]);
  assert.deepEqual((await mock.searchUsers('LIND', 20)).map((u) => u.id), ['usr_cipher_punk']);
  assert.deepEqual((await mock.searchCommunities('mesh', 20)).map((c) => c.id), ['comm_mesh_builders']);
  assert.equal((await mock.searchCommunities('e', 3)).length, 3);
});

test('neural statistics follow the reputation of the user', async () => {
  const { mock, manager } = await samplePage();
  const cases = [
    ['usr_lattice_weaver', 'power_user'],
    ['usr_stellar_coder', 'regular'],
    ['usr_unknown', 'new_user'],
  ];
  for (const [id, pattern] of cases) assert.equal((await mock.getNeuralStats(id)).activity_pattern, pattern, id);
  manager.disable();
  assert.equal(await mock.getNeuralStats('usr_lattice_weaver'), null);
  assert.deepEqual(await mock.getFeed('hot', 20, 0), [], 'a disabled manager leaves only the local records');
});

test('peer, training and resonance answers have their sample shapes', async () => {
  const { mock, lines } = await samplePage();
  assert.deepEqual(await mock.trainNeuralProfile('usr_a', [{}, {}, {}]), { success: true, interactionsProcessed: 3 });
  assert.ok(lines().includes('[MockAPI] Training neural profile for usr_a with 3 interactions'));
  const resonance = await mock.calculateResonance('usr_a', 'usr_b');
  assert.ok(resonance.resonance >= 0.3 && resonance.resonance < 0.8);
  assert.deepEqual(resonance.commonInterests, ['lattice', 'programming']);
  const node = await mock.initP2PNetwork();
  assert.equal(node.port, 7432);
  assert.match(node.peerId, ID_FORM('peer_'));
  const peer = await mock.connectToPeer('10.1.2.3:7432');
  assert.ok(Number.isInteger(peer.latency) && peer.latency >= 20 && peer.latency <= 119);
  assert.equal(peer.sample, true);
  assert.deepEqual((await mock.getConnectedPeers()).map((p) => [p.address, p.sample]), [
    ['192.168.1.100:7432', true],
    ['10.0.0.50:7432', true],
  ]);
  assert.deepEqual(await mock.broadcastPost('post_001'), { success: true, peersReached: 2 });
  assert.deepEqual(await mock.getOxmipStats(), { totalPeers: 2, activeTunnels: 1, bytesTransferred: 5242880, uptime: 3600 });
  assert.equal((await mock.getLatticeCommunities()).length, 4);
  assert.equal((await mock.getTrending()).topics.length, 5);
  assert.equal((await mock.getLatticeSpaces()).categories.length, 3);
});

test('storage that cannot be read gives defaults, and failed writes are logged but succeed', async () => {
  const storage = new MemoryStorage({ plinkor_mock_posts: '{not json', plinkor_mock_votes: '"text"', plinkor_mock_user: '[' });
  const page = await samplePage(storage);
  assert.equal((await page.mock.getFeed('new', 1, 0))[0].id, 'post_001');
  assert.equal(await page.mock.getUser('anything'), null);
  storage.failWrites = true;
  const post = await page.mock.createPost('comm_rust_lang', 'text', 'Unsaved', null, null, 'usr_me');
  assert.equal((await page.mock.getFeed('new', 1, 0))[0].id, post.id);
  assert.ok(
    page.lines('error').some((line) => line.startsWith('[MockAPI] Failed to save plinkor_mock_posts:')),
    page.lines('error').join('\n'),
  );
});
