// The sample set holds together (sizes, ranges, relations), and its manager
// decides where it is offered, filters, orders, threads and caches it.
import { test } from 'node:test';
import assert from 'node:assert/strict';

import { loadPage, MemoryStorage } from './fresh.mjs';

const HOUR = 3600000;

function within(value, low, high, what) {
  assert.ok(value >= low && value <= high, `${what}: ${value} not in [${low}, ${high}]`);
}

test('users: ten, with consistent karma and the stated ranges', async () => {
  const { data } = await loadPage();
  const users = data.SAMPLE_USERS;
  assert.equal(users.length, 10);
  assert.equal(new Set(users.map((u) => u.id)).size, 10);
  for (const user of users) {
    assert.equal(user.id, `usr_${user.username}`);
    assert.match(user.username, /^[a-z]+(_[a-z]+)+$/);
    assert.equal(user.reputation, user.karma_post + user.karma_comment, user.id);
    within(user.reputation, 5890, 31500, user.id);
    within(Date.parse(user.created_at), Date.parse('2023-12-01T00:00:00Z'), Date.parse('2024-09-01T00:00:00Z'), user.id);
    within(user.badges.length, 2, 3, user.id);
    for (const badge of user.badges) assert.match(badge, /^[a-z]+(_[a-z]+)*$/);
    assert.equal(user.avatar_url, null);
    assert.equal(user.neural_genome, null);
  }
  assert.equal(users.filter((u) => u.reputation > 10000).length, 4);
  assert.equal(users.filter((u) => u.reputation > 1000 && u.reputation <= 10000).length, 6);
  assert.deepEqual([Math.min(...users.map((u) => u.reputation)), Math.max(...users.map((u) => u.reputation))], [5890, 31500]);
});

test('communities: fourteen, the first four lattice spaces, moderators that exist', async () => {
  const { data } = await loadPage();
  const communities = data.SAMPLE_COMMUNITIES;
  const users = new Set(data.SAMPLE_USERS.map((u) => u.id));
  assert.equal(communities.length, 14);
  communities.forEach((community, index) => {
    assert.match(community.id, /^comm_[a-z_]+$/);
    assert.doesNotMatch(community.name, /\s/);
    assert.equal([...community.icon].length, 1, community.id);
    assert.match(community.banner_color, /^#[0-9a-f]{6}$/i);
    within(community.member_count, 12340, 89500, community.id);
    within(community.online_count, 380, 3200, community.id);
    within(Date.parse(community.created_at), Date.parse('2023-12-01T00:00:00Z'), Date.parse('2024-05-01T23:59:59Z'), community.id);
    within(community.rules.length, 3, 4, community.id);
    within(community.moderators.length, 1, 2, community.id);
    for (const moderator of community.moderators) assert.ok(users.has(moderator), moderator);
    assert.equal(community.tags.length, 3);
    assert.equal(community.is_lattice_space, index < 4, community.id);
  });
});

test('posts: fifteen, with names that match the records they name', async () => {
  const loadedAt = Date.now();
  const { data } = await loadPage();
  const posts = data.SAMPLE_POSTS;
  const users = new Map(data.SAMPLE_USERS.map((u) => [u.id, u]));
  const communities = new Map(data.SAMPLE_COMMUNITIES.map((c) => [c.id, c]));
  assert.deepEqual(posts.map((p) => p.id), Array.from({ length: 15 }, (_, i) => `post_${String(i + 1).padStart(3, '0')}`));
  const ages = [2, 4, 6, 8, 12, 18, 24, 36, 48, 72, 96, 168, 240, 360, 480];
  posts.forEach((post, index) => {
    assert.equal(users.get(post.author_id).username, post.author_username, post.id);
    assert.equal(communities.get(post.community_id).name, post.community_name, post.id);
    within(post.title.length, 47, 74, `${post.id} title`);
    within(post.vote_score, 432, 4523, post.id);
    within(post.comment_count, 45, 567, post.id);
    within(post.awards.length, 1, 3, post.id);
    const age = (loadedAt - Date.parse(post.created_at)) / HOUR;
    assert.ok(Math.abs(age - ages[index]) < 0.01, `${post.id} age ${age}`);
    if (post.post_type === 'text') assert.equal(post.url, null, post.id);
    if (post.post_type === 'link') assert.match(post.url, /^https:\/\//);
    if (post.post_type === 'image') assert.match(post.url, /^[\w-]+\.(png|jpg)$/);
  });
  const types = posts.map((p) => p.post_type);
  assert.deepEqual(
    ['text', 'image', 'link'].map((t) => types.filter((x) => x === t).length),
    [12, 2, 1],
  );
  assert.deepEqual(posts.filter((p) => p.is_pinned).map((p) => p.id), ['post_002', 'post_004', 'post_012']);
});

test('comments: fifteen on three posts, each reply under the comment just before it', async () => {
  const loadedAt = Date.now();
  const { data } = await loadPage();
  const comments = data.SAMPLE_COMMENTS;
  const users = new Map(data.SAMPLE_USERS.map((u) => [u.id, u]));
  assert.equal(comments.length, 15);
  const perPost = {};
  for (const comment of comments) (perPost[comment.post_id] ??= []).push(comment);
  assert.deepEqual(Object.fromEntries(Object.entries(perPost).map(([k, v]) => [k, v.length])), {
    post_001: 6,
    post_002: 4,
    post_004: 5,
  });
  const ages = [1.5, 1.4, 1.3, 1.2, 1.1, 1.0, 3.5, 3.4, 3.2, 3.1, 7.5, 7.4, 7.2, 7.0, 6.8];
  comments.forEach((comment, index) => {
    const [, post, number] = /^comm_(\d{3})_(\d{2})$/.exec(comment.id);
    assert.equal(`post_${post}`, comment.post_id);
    assert.equal(Number(number), perPost[comment.post_id].indexOf(comment) + 1);
    assert.equal(users.get(comment.author_id).username, comment.author_username);
    if (comment.parent_id !== null) assert.equal(comment.parent_id, comments[index - 1].id);
    within(comment.vote_score, 89, 456, comment.id);
    assert.ok(Math.abs((loadedAt - Date.parse(comment.created_at)) / HOUR - ages[index]) < 0.01, comment.id);
  });
  assert.equal(comments.filter((c) => c.parent_id === null).length, 8);
});

test('votes, lattice spaces, trending data and neural profiles', async () => {
  const { data } = await loadPage();
  const ids = new Set([...data.SAMPLE_POSTS, ...data.SAMPLE_COMMENTS].map((r) => r.id));
  const users = new Set(data.SAMPLE_USERS.map((u) => u.id));
  const communities = new Set(data.SAMPLE_COMMUNITIES.map((c) => c.id));
  assert.equal(data.SAMPLE_VOTES.length, 11);
  assert.equal(data.SAMPLE_VOTES.filter((v) => v.target_type === 'post').length, 8);
  for (const vote of data.SAMPLE_VOTES) {
    assert.ok(ids.has(vote.target_id) && users.has(vote.user_id));
    assert.equal(vote.value, 1);
  }
  assert.equal(data.LATTICE_SPACES.categories.length, 3);
  for (const category of data.LATTICE_SPACES.categories) {
    assert.match(category.id, /^cat_[a-z_]+$/);
    assert.equal(category.communities.length, 2);
    for (const id of category.communities) assert.ok(communities.has(id), id);
  }
  assert.deepEqual(Object.values(data.LATTICE_SPACES.features), [true, true, true, true]);
  assert.equal(data.TRENDING_DATA.topics.length, 5);
  for (const topic of data.TRENDING_DATA.topics) {
    assert.match(topic.tag, /^[a-z]+(-[a-z]+)+$/);
    within(topic.count, 543, 1245, topic.tag);
    assert.match(topic.trend, /^[+-]\d+%$/);
  }
  for (const rising of data.TRENDING_DATA.rising_communities) assert.ok(communities.has(rising.id));
  assert.deepEqual(
    Object.entries(data.SAMPLE_NEURAL_STATS).map(([name, p]) => [name, p.total_neurons, p.generation, p.fitness, p.activity_pattern]),
    [
      ['default', 1000, 1, 0.5, 'new_user'],
      ['active', 50000, 15, 0.78, 'regular'],
      ['power_user', 500000, 50, 0.94, 'power_user'],
    ],
  );
  assert.deepEqual(data.default.posts, data.SAMPLE_POSTS);
  assert.deepEqual(Object.keys(data.default), ['users', 'communities', 'posts', 'comments', 'votes', 'latticeSpaces', 'trending', 'neuralStats']);
});

test('sample data is offered by default only where the page is not a deployment on the web', async () => {
  const cases = [
    ['ovex://localhost/index.html', true],
    ['http://ovex.localhost/index.html', true],
    ['plinkor://feed', false],
    ['plinkor://', false],
    ['http://localhost:5173/', true],
    ['http://127.0.0.1:8080/', true],
    ['https://dev.example.org/', true],
    ['https://plinkor.example.org/', false],
  ];
  for (const [location, enabled] of cases) {
    const { manager, lines } = await loadPage({ location });
    assert.equal(manager.isEnabled(), enabled, location);
    assert.ok(lines().includes(`[SampleDataManager] Initialized. Enabled: ${enabled}`), location);
    assert.equal((await manager.getUsers()).length, enabled ? 10 : 0, location);
  }
});

test('a stored flag decides wherever the page runs; a bad stored configuration falls back to defaults', async () => {
  const off = await loadPage({ storage: new MemoryStorage({ plinkor_sample_data_enabled: 'false' }) });
  assert.equal(off.manager.isEnabled(), false);
  assert.deepEqual(await off.manager.getStats(), { enabled: false });
  assert.equal(await off.manager.getAllData(), null);
  const on = await loadPage({ location: 'plinkor://feed', storage: new MemoryStorage({ plinkor_sample_data_enabled: 'true' }) });
  assert.equal(on.manager.isEnabled(), true);
  const broken = await loadPage({
    location: 'plinkor://feed',
    storage: new MemoryStorage({ plinkor_sample_data_enabled: 'false', plinkor_sample_data_config: '{oops' }),
  });
  assert.equal(broken.manager.isEnabled(), true);
  assert.equal(broken.manager.getConfig().includePosts, true);
  assert.ok(broken.lines('error').some((line) => line.startsWith('[SampleDataManager] Failed to initialize:')));
});

test('threaded comments of the first post: three top-level comments with one reply each', async () => {
  const { manager } = await loadPage();
  const tree = await manager.getComments({ postId: 'post_001', threaded: true });
  assert.deepEqual(
    tree.map((c) => [c.id, c.replies.map((r) => r.id)]),
    [
      ['comm_001_01', ['comm_001_02']],
      ['comm_001_03', ['comm_001_04']],
      ['comm_001_05', ['comm_001_06']],
    ],
  );
  assert.deepEqual((await manager.getComments({ postId: 'post_002' })).map((c) => c.id).length, 4);
  const orphaned = await manager.getComments({ authorId: 'usr_lattice_weaver', threaded: true });
  assert.deepEqual(orphaned.map((c) => c.id), ['comm_001_02', 'comm_001_04', 'comm_001_06'], 'replies without their parent stand alone');
});

test('lookups: community names ignore letter case, usernames do not; unknown profiles give the default', async () => {
  const { manager } = await loadPage();
  assert.equal((await manager.getCommunityByName('rustlang')).id, 'comm_rust_lang');
  assert.equal(await manager.getUserByUsername('Cipher_Punk'), null);
  assert.equal((await manager.getUserByUsername('cipher_punk')).id, 'usr_cipher_punk');
  assert.equal((await manager.getNeuralStats('wizard')).activity_pattern, 'new_user');
  assert.equal((await manager.getNeuralStats('power_user')).generation, 50);
  assert.deepEqual((await manager.getLatticeCommunities()).map((c) => c.id).length, 4);
  assert.equal(await manager.getPost('post_999'), null);
  assert.deepEqual((await manager.getVotes({ targetId: 'post_001' })).map((v) => v.user_id), ['usr_mesh_runner', 'usr_cipher_punk']);
});

test('the hot order is computed at the first request and kept for the run', async () => {
  const { manager, data } = await loadPage();
  const first = await manager.getFeed('hot', 20, 0);
  assert.equal(first[0].id, 'post_001');
  // The oldest post suddenly outscores everything: a fresh sort would put it first.
  data.SAMPLE_POSTS[14].vote_score = 1e9;
  const again = await manager.getFeed('hot', 20, 0);
  assert.equal(again, first);
  assert.equal(again[0].id, 'post_001');
  const recomputed = await manager.getFeed('hot', 19, 0);
  assert.equal(recomputed[0].id, 'post_015');
});

test('the configuration switches record kinds off and caps lists', async () => {
  const storage = new MemoryStorage();
  const { manager } = await loadPage({ storage });
  manager.setConfig({ includePosts: false, includeTrending: false, communityLimit: 3, commentLimit: 2 });
  assert.deepEqual(JSON.parse(storage.getItem('plinkor_sample_data_config')).communityLimit, 3);
  assert.deepEqual(await manager.getPosts(), []);
  assert.equal(await manager.getTrending(), null);
  assert.equal((await manager.getCommunities()).length, 3);
  assert.equal((await manager.getComments({ postId: 'post_001', threaded: true })).length, 2);
  assert.equal(manager.hasData('posts'), false);
  assert.equal(manager.hasData('users'), true);
  assert.equal(manager.hasData('trending'), false);
  manager.resetConfig();
  manager.setConfig({ postLimit: 4 });
  assert.equal((await manager.getPosts()).length, 4);
  assert.equal((await manager.getFeed('new', 10, 0)).length, 10, 'a page size overrides the cap');
  assert.deepEqual(await manager.getStats(), {
    enabled: true,
    users: 10,
    communities: 14,
    latticeCommunities: 4,
    posts: 15,
    comments: 15,
    votes: 11,
  });
  assert.equal(manager.toggle(), false);
  assert.equal(storage.getItem('plinkor_sample_data_enabled'), 'false');
  assert.deepEqual(await manager.getUsers(), []);
  assert.equal(manager.toggle(), true);
  assert.equal((await manager.getUsers()).length, 10);
});

test('a simulated delay holds every getter back by the configured time', async (t) => {
  const { manager } = await loadPage();
  manager.setConfig({ simulateDelays: true, delayMs: 5000 });
  t.mock.timers.enable({ apis: ['setTimeout'] });
  let answered = false;
  const pending = manager.getUsers().then(() => (answered = true));
  await Promise.resolve();
  t.mock.timers.tick(4999);
  await Promise.resolve();
  assert.equal(answered, false);
  t.mock.timers.tick(1);
  await pending;
  assert.equal(answered, true);
});

test('records handed out are shared, so a change shows in later answers', async () => {
  const { manager } = await loadPage();
  const post = await manager.getPost('post_007');
  post.comment_count += 1;
  assert.equal((await manager.getFeed('new', 20, 0)).find((p) => p.id === 'post_007').comment_count, 144);
  const all = await manager.getAllData();
  assert.deepEqual(Object.keys(all), ['users', 'communities', 'posts', 'comments', 'votes', 'latticeSpaces', 'trending']);
  assert.notEqual(await manager.getLatticeSpaces(), all.latticeSpaces, 'a copy each time');
});
