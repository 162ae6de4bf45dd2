// The community page in headless Chromium: start-up and the page's user, the
// feed with its orders and endless scrolling, search, the swap between the
// feed and the views, interaction batches, refused and chat-fed calls and
// chat auto-connect.
import assert from 'node:assert/strict';
import { randomUUID } from 'node:crypto';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';

import { FakeCommunity, PLINKOR_DIR, feedCalls, pageSuite, seedCommunity, servePlinkor, waitForLog, waitUntil } from './support.mjs';

const { start } = pageSuite();

const cardCount = (page) => page.locator('#feed-container .post-card').count();

test('a first start creates the user and stores its id; later starts reuse it or replace an unknown one', async (t) => {
  const community = new FakeCommunity();
  const first = await start(t, { community });
  const [created] = community.callsOf('create_user');
  assert.match(created.username, /^user_[0-9a-z]+$/);
  const user = [...community.users.values()].find((u) => u.username === created.username);
  assert.equal(await first.page.evaluate(() => localStorage.getItem('plinkor_user_id')), user.id);
  assert.equal(await first.page.textContent('#user-avatar'), 'U');
  assert.equal(await first.page.getAttribute('#user-avatar', 'title'), created.username);

  const known = community.seedUser({ username: 'zoe' });
  community.calls.length = 0;
  const again = await start(t, { community, storage: { plinkor_user_id: known.id } });
  assert.equal(community.callsOf('create_user').length, 0, 'no second user is created');
  assert.deepEqual(community.callsOf('get_user')[0], { id: known.id });
  assert.equal(await again.page.textContent('#user-avatar'), 'Z');
  assert.equal(await again.page.evaluate(() => plinkor.currentUser.username), 'zoe');

  const stale = randomUUID();
  const replaced = await start(t, { community, storage: { plinkor_user_id: stale } });
  assert.equal(community.callsOf('create_user').length, 1);
  const storedId = await replaced.page.evaluate(() => localStorage.getItem('plinkor_user_id'));
  assert.notEqual(storedId, stale);
  assert.equal(community.users.get(storedId).username, community.callsOf('create_user')[0].username);
});

// Scrolls the feed's sentinel out of reach and back into view, so that the
// endless scrolling sees a fresh sighting.
async function bringSentinelIntoView(page) {
  await page.evaluate(() => window.scrollTo(0, 0));
  await page.waitForFunction(() => {
    const box = plinkor.infiniteScroll.sentinel.getBoundingClientRect();
    return box.top > innerHeight + 300;
  });
  // Let the observer report the sentinel out of view before it comes back:
  // it counts only the first sighting of a batch. A second observer of the
  // same reach, made later, hears of it in the same turn or after the page's.
  await page.evaluate(
    () =>
      new Promise((done) => {
        const watch = new IntersectionObserver(
          (entries) => {
            if (!entries.some((entry) => !entry.isIntersecting)) return;
            watch.disconnect();
            done();
          },
          { rootMargin: '200px', threshold: 0.1 },
        );
        watch.observe(plinkor.infiniteScroll.sentinel);
      }),
  );
  await page.evaluate(() => plinkor.infiniteScroll.sentinel.scrollIntoView());
}

test('the feed loads pages of 20, stops at an empty page and starts again on another order', async (t) => {
  const community = new FakeCommunity();
  seedCommunity(community, { posts: 25 });
  const { page } = await start(t, { community });
  assert.equal(await cardCount(page), 20);
  assert.deepEqual(feedCalls(community), [{ algorithm: 'hot', limit: 20, offset: 0 }]);
  assert.equal(await page.evaluate(() => document.querySelector('#feed-container').lastElementChild.id), 'sentinel');

  await bringSentinelIntoView(page);
  await waitUntil(page, async () => (await cardCount(page)) === 25, '25 cards');
  assert.deepEqual(feedCalls(community).at(-1), { algorithm: 'hot', limit: 20, offset: 20 });

  await bringSentinelIntoView(page);
  await page.waitForFunction(() => plinkor.infiniteScroll.hasMore === false && !plinkor.infiniteScroll.loading);
  assert.deepEqual(feedCalls(community).at(-1), { algorithm: 'hot', limit: 20, offset: 25 });
  assert.equal(await cardCount(page), 25);

  // The order already shown changes nothing; another one reloads from 0.
  await page.evaluate(() => window.scrollTo(0, 0));
  await page.click('.algo-btn[data-algo="hot"]');
  await page.click('.algo-btn[data-algo="top"]');
  await waitUntil(page, () => feedCalls(community).at(-1).algorithm === 'top', 'the top feed');
  assert.deepEqual(
    feedCalls(community).map((args) => args.algorithm),
    ['hot', 'hot', 'hot', 'top'],
  );
  assert.deepEqual(feedCalls(community).at(-1), { algorithm: 'top', limit: 20, offset: 0 });
  assert.deepEqual(
    await page.$$eval('.algo-btn.active', (buttons) => buttons.map((b) => b.dataset.algo)),
    ['top'],
  );
  await page.waitForFunction(() => document.querySelectorAll('#feed-container .post-card').length === 20);
  assert.equal(await page.evaluate(() => plinkor.infiniteScroll.hasMore), true);
  await bringSentinelIntoView(page);
  await waitUntil(page, () => feedCalls(community).at(-1).offset === 20, 'scrolling after the order change');
  assert.equal(feedCalls(community).at(-1).algorithm, 'top');
});

test('a feed shorter than one page asks once more, gets nothing and stops', async (t) => {
  const community = new FakeCommunity();
  seedCommunity(community, { posts: 2 });
  const { page } = await start(t, { community });
  await page.waitForFunction(() => plinkor.infiniteScroll.hasMore === false && !plinkor.infiniteScroll.loading);
  assert.deepEqual(feedCalls(community), [
    { algorithm: 'hot', limit: 20, offset: 0 },
    { algorithm: 'hot', limit: 20, offset: 20 },
  ]);
  assert.equal(await cardCount(page), 2);
  assert.equal(await page.evaluate(() => plinkor.feedOffset), 20, 'the offset moves by a whole page even when fewer came');
});

test('search: blanks do nothing, no results stop endless scrolling, another order brings the feed back', async (t) => {
  const community = new FakeCommunity();
  seedCommunity(community, { posts: 25 });
  const { page } = await start(t, { community });

  await page.fill('#search-input', '   ');
  await page.click('#search-btn');
  await page.press('#search-input', 'Enter');
  assert.equal(community.callsOf('search_posts').length, 0);

  await page.fill('#search-input', '  quantum  ');
  await page.press('#search-input', 'Enter');
  await page.waitForSelector('#feed-container >> text=No results found');
  assert.deepEqual(community.callsOf('search_posts'), [{ query: 'quantum', limit: 20 }]);
  assert.equal(await page.evaluate(() => plinkor.infiniteScroll.sentinel.isConnected), false);
  await page.evaluate(() => window.scrollTo(0, document.body.scrollHeight));
  await page.click('.algo-btn[data-algo="hot"]');
  assert.equal(feedCalls(community).length, 1, 'no feed page under the search results');
  assert.equal(await page.locator('#feed-container >> text=No results found').count(), 1);

  await page.fill('#search-input', 'Post 2');
  await page.click('#search-btn');
  await waitUntil(page, () => community.callsOf('search_posts').length === 2, 'second search');
  await page.waitForFunction(() => document.querySelectorAll('#feed-container .post-card').length === 7);
  const titles = await page.$$eval('#feed-container .post-title', (list) => list.map((h) => h.textContent));
  assert.ok(titles.every((title) => title.startsWith('Post 2')), titles.join());
  // Search results are revealed like feed cards.
  await page.waitForSelector('#feed-container .post-card.visible');

  await page.click('.algo-btn[data-algo="new"]');
  await page.waitForFunction(() => document.querySelectorAll('#feed-container .post-card').length === 20);
  assert.equal(await page.evaluate(() => document.querySelector('#feed-container').lastElementChild.id), 'sentinel');
});

test('both community lists show the same communities and open the view; back returns the working feed', async (t) => {
  const community = new FakeCommunity();
  const { communities, posts } = seedCommunity(community, { communities: 3, posts: 4 });
  const { page } = await start(t, { community });
  const names = (list) => page.$$eval(`#${list} .community-card .community-name`, (els) => els.map((e) => e.textContent));
  assert.deepEqual(await names('trending-communities'), communities.map((c) => c.name));
  assert.deepEqual(await names('user-communities'), communities.map((c) => c.name));
  assert.deepEqual(community.callsOf('list_communities'), [{ limit: 10, offset: 0 }]);

  const feedCards = await page.$$('#feed-container .post-card');
  for (const [list, index] of [
    ['trending-communities', 2],
    ['user-communities', 1],
  ]) {
    await page.click(`#${list} .community-card >> nth=${index}`);
    await page.waitForSelector('#community-view-container');
    assert.ok(community.callsOf('get_community').some((args) => args.id === communities[index].id));
  }
  assert.equal(await page.locator('.main-content .view-container').count(), 1, 'a new view replaces the shown one');
  assert.equal(await page.textContent('.back-to-feed-btn'), '← Back to Feed');
  assert.equal(await page.evaluate(() => document.getElementById('feed-container')), null);
  assert.equal(await page.evaluate(() => document.getElementById('loading')), null);

  // The profile view replaces the community view; the feed stays aside.
  await page.click('#profile-btn');
  await page.waitForSelector('#profile-view-container');
  assert.equal(await page.locator('#community-view-container').count(), 0);
  assert.equal(await page.locator('.back-to-feed-btn').count(), 1);

  await page.click('.back-to-feed-btn');
  assert.equal(await page.locator('.view-container').count(), 0);
  assert.equal(await page.locator('.back-to-feed-btn').count(), 0);
  assert.deepEqual(
    await page.$$eval('.main-content > *', (els) => els.map((e) => e.id)),
    ['feed-container', 'sentinel', 'loading'],
  );
  const cardsNow = await page.$$('#feed-container .post-card');
  assert.equal(cardsNow.length, feedCards.length);
  for (let i = 0; i < cardsNow.length; i++) {
    assert.ok(await page.evaluate(([a, b]) => a === b, [cardsNow[i], feedCards[i]]), 'the same card elements');
  }

  await page.click('#feed-container .post-card >> nth=0 >> .vote-btn.upvote');
  await waitUntil(page, () => community.callsOf('vote').length === 1, 'the vote');
  const userId = await page.evaluate(() => plinkor.currentUser.id);
  const firstId = await page.getAttribute('#feed-container .post-card >> nth=0', 'data-post-id');
  assert.deepEqual(community.callsOf('vote')[0], { userId, targetId: firstId, targetType: 'post', value: 1 });
  assert.ok(posts.some((p) => p.id === firstId));
  const last = await page.evaluate(() => plinkor.interactions.at(-1));
  assert.equal(last.interaction_type, 'vote');
  assert.equal(last.target_id, firstId);
  assert.equal(last.duration_ms, null);

  await page.click('#create-post-btn');
  await page.waitForSelector('.modal-overlay.active');
  assert.equal(await page.locator('.modal-overlay').count(), 1, 'one dialog, not two');
});

test('a refresh while a view is shown reloads the set-aside feed, seen on going back', async (t) => {
  const community = new FakeCommunity();
  const { communities, users } = seedCommunity(community, { posts: 2 });
  const { page, dialogs } = await start(t, { community });
  await page.click('#user-communities .community-card >> nth=0');
  await page.waitForSelector('#community-view-container');
  community.seedPost({
    community_id: communities[0].id,
    author_id: users[0].id,
    title: 'Written from the community view',
    vote_score: 100,
    author_username: users[0].username,
    community_name: communities[0].name,
  });
  await page.evaluate(() => plinkor.refreshFeed());
  assert.equal(await page.locator('#community-view-container').count(), 1, 'the view stays while the feed reloads');
  await page.click('.back-to-feed-btn');
  await page.waitForSelector('#feed-container .post-title >> text=Written from the community view');
  assert.equal(await cardCount(page), 3);
  assert.deepEqual(dialogs, []);
});

test('ten interactions start one training call; those recorded during it go in the next batch', async (t) => {
  const community = new FakeCommunity();
  const { posts } = seedCommunity(community, { posts: 3 });
  let release;
  const trained = [];
  community.override('train_neural_profile', async (args, fake) => {
    trained.push(args.interactions);
    if (trained.length === 1) await new Promise((resolve) => (release = resolve));
    return fake.run('train_neural_profile', args);
  });
  const { page } = await start(t, { community });
  const record = (count, offset) =>
    page.evaluate(
      ([ids, count, offset]) => {
        for (let i = 0; i < count; i++) plinkor.recordInteraction(ids[(i + offset) % ids.length], 'view', 1000 + offset + i);
      },
      [posts.map((p) => p.id), count, offset],
    );
  await record(9, 0);
  assert.equal(trained.length, 0);
  await record(1, 9);
  await waitUntil(page, () => trained.length === 1 && release, 'the first training call');
  await record(3, 100);
  assert.equal(trained.length, 1, 'at most one training call at a time');
  assert.equal(trained[0].length, 10);
  assert.deepEqual(trained[0].map((i) => i.duration_ms), [1000, 1001, 1002, 1003, 1004, 1005, 1006, 1007, 1008, 1009]);
  for (const interaction of trained[0]) {
    assert.deepEqual(Object.keys(interaction), ['target_id', 'interaction_type', 'duration_ms', 'timestamp']);
    assert.match(interaction.timestamp, /^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$/);
  }

  release();
  await page.waitForFunction(() => plinkor.interactions.length === 3 && !plinkor.training);
  await waitUntil(page, () => community.callsOf('get_neural_stats').length >= 1, 'statistics after training');
  await record(7, 200);
  await waitUntil(page, () => trained.length === 2, 'the second training call');
  assert.deepEqual(trained[1].map((i) => i.duration_ms), [1100, 1101, 1102, 1200, 1201, 1202, 1203, 1204, 1205, 1206]);
  await page.waitForFunction(() => plinkor.interactions.length === 0);
});

test('a failed training call keeps its records for the next try', async (t) => {
  const community = new FakeCommunity();
  const { posts } = seedCommunity(community, { posts: 1 });
  const { page, logs } = await start(t, { community });
  // The page's API layer answers a failing native call from sample data; the
  // page's own rule is seen when that answer fails too.
  await page.evaluate(async () => {
    const api = (await import('./lib/api.js')).default;
    api.trainNeuralProfile = async () => {
      throw new Error('training refused');
    };
  });
  await page.evaluate((id) => {
    for (let i = 0; i < 10; i++) plinkor.recordInteraction(id, 'view', 2000);
  }, posts[0].id);
  await waitForLog(page, logs, 'Failed to train neural profile:');
  await page.waitForFunction(() => !plinkor.training);
  assert.equal(await page.evaluate(() => plinkor.interactions.length), 10);
});

// Runs one operation of the page's own API layer and gives its error text, or null.
function callApi(page, operation, args) {
  return page.evaluate(
    async ([name, list]) => {
      const api = (await import('./lib/api.js')).default;
      try {
        await api[name](...list);
        return null;
      } catch (error) {
        return String(error?.message ?? error);
      }
    },
    [operation, args],
  );
}

const mockMode = (page) => page.evaluate(async () => (await import('./lib/api.js')).default.isMockMode());

test('a call with an effect that the native side refuses fails with its error and leaves the page on native data', async (t) => {
  const community = new FakeCommunity({ zulip: true });
  const { users, communities, posts } = seedCommunity(community, { posts: 3 });
  const { page, dialogs } = await start(t, { community, storage: { plinkor_user_id: users[0].id } });
  const cases = [
    ['zulipSendMessage', 'zulip_send_message', ['community-art', 'general', 'hello'], 'Failed to send message: stream not found'],
    ['createPost', 'create_post', [communities[0].id, 'text', 'A title', null, null, users[0].id], 'Community not found'],
    ['vote', 'vote', [users[0].id, posts[0].id, 'post', 1], 'Post not found'],
    ['createComment', 'create_comment', [posts[0].id, 'A comment', users[0].id], 'Post not found'],
    ['connectToPeer', 'connect_to_peer', ['10.9.9.9:7432'], 'Failed to connect to 10.9.9.9:7432: Connection refused'],
  ];
  for (const [operation, command, args, refusal] of cases) {
    community.failNext(command, refusal);
    const sent = community.callsOf(command).length;
    assert.equal(await callApi(page, operation, args), refusal, operation);
    assert.equal(community.callsOf(command).length, sent + 1, `${operation} went to the native side`);
    assert.equal(await mockMode(page), false, `${operation} left the mode alone`);
  }
  // The user is told: a refused vote on a post of the feed.
  community.failNext('vote', 'Post not found');
  await page.locator('#feed-container .post-card .vote-btn.upvote').first().click();
  await waitUntil(page, () => dialogs.length === 1, 'the failure notice');
  assert.deepEqual(dialogs, [{ type: 'alert', message: 'Failed to submit vote', defaultValue: '' }]);
  // Reading goes on from the native store.
  const feed = await page.evaluate(async () => (await import('./lib/api.js')).default.getFeed('new', 20, 0));
  assert.deepEqual(feed.map((p) => p.id).sort(), posts.map((p) => p.id).sort());
});

test('a chat-fed feed keeps its posts out of the native calls that name a post, and the page on native data', async (t) => {
  const community = new FakeCommunity({ zulip: true });
  const { users } = seedCommunity(community, { posts: 2 });
  community.seedStream({ name: 'lounge' });
  for (const text of ['first', 'second', 'third']) community.seedMessage({ stream: 'lounge', topic: 'general', content: text });
  const { page } = await start(t, { community, storage: { plinkor_user_id: users[0].id } });
  await waitUntil(page, async () => (await cardCount(page)) === 3, 'the chat posts');
  const ids = await page.$$eval('#feed-container .post-card', (cards) => cards.map((c) => c.dataset.postId));
  assert.deepEqual(ids.sort(), ['1', '2', '3']);

  await page.locator('#feed-container .post-card .vote-btn.upvote').first().click();
  await page.locator('#feed-container .post-card .comment-btn').first().click();
  await page.evaluate((list) => {
    for (let i = 0; i < 10; i++) plinkor.recordInteraction(list[i % list.length], 'view', 1000);
  }, ids);
  await page.waitForFunction(() => !plinkor.training && plinkor.interactions.length === 0);
  // Every post id that reached the native side names a post of its store.
  const named = community.calls.flatMap(({ cmd, args }) => {
    if (cmd === 'vote') return [args.targetId];
    if (cmd === 'get_post') return [args.id];
    if (cmd === 'get_comments') return [args.postId];
    if (cmd === 'train_neural_profile') return args.interactions.map((i) => i.target_id);
    return [];
  });
  assert.ok(named.every((id) => community.posts.has(id)), JSON.stringify(named));
  assert.equal(await mockMode(page), false);
  // The next page of the feed still comes from the chat server.
  const asked = community.callsOf('zulip_get_messages').length;
  await page.evaluate(() => plinkor.refreshFeed());
  await waitUntil(page, () => community.callsOf('zulip_get_messages').length > asked, 'the chat feed again');
  assert.equal(await mockMode(page), false);
});

test('with sample data one comment raises the comment count by one', async (t) => {
  const { page } = await start(t, { shell: false });
  const card = page.locator('#feed-container .post-card').first();
  const postId = await card.getAttribute('data-post-id');
  const before = await page.evaluate(async (id) => (await (await import('./lib/api.js')).default.getPost(id)).comment_count, postId);
  await card.locator('.comment-btn').click();
  await page.waitForSelector('#comment-input');
  const shown = () => page.locator('.comment-modal-post .post-stats span').nth(1).textContent();
  assert.equal(await shown(), `${before} comments`);
  await page.fill('#comment-input', 'One more thought');
  await page.click('#submit-comment');
  await waitUntil(page, async () => (await shown()) !== `${before} comments`, 'the new count');
  assert.equal(await shown(), `${before + 1} comments`);
  const stored = await page.evaluate(async (id) => (await (await import('./lib/api.js')).default.getPost(id)).comment_count, postId);
  assert.equal(stored, before + 1);
});

const KEY_MODULE = "export async function readChatApiKey() { return 'k-123-secret'; }\n";

test('chat auto-connect: once with all three settings, never with one missing, skipped when connected', async (t) => {
  const withKey = await servePlinkor({ replace: { 'lib/credentials.js': KEY_MODULE } });
  t.after(() => withKey.close());
  const settings = { plinkor_chat_server_url: 'http://127.0.0.1:9', plinkor_chat_email: 'me@example.invalid' };

  const community = new FakeCommunity();
  const connected = await start(t, { community, storage: settings }, withKey);
  assert.deepEqual(community.callsOf('zulip_connect'), [
    { baseUrl: 'http://127.0.0.1:9', email: 'me@example.invalid', apiKey: 'k-123-secret' },
  ]);
  assert.ok(!connected.logs.some((line) => line.includes('k-123-secret')), 'the key is never logged');
  const stored = await connected.page.evaluate(() => JSON.stringify({ ...localStorage }));
  assert.ok(!stored.includes('k-123-secret'), 'the key is never put into local storage');

  for (const missing of ['plinkor_chat_server_url', 'plinkor_chat_email']) {
    const other = new FakeCommunity();
    const partial = { ...settings };
    delete partial[missing];
    await start(t, { community: other, storage: partial }, withKey);
    assert.equal(other.callsOf('zulip_connect').length, 0, missing);
  }
  const noKey = new FakeCommunity();
  await start(t, { community: noKey, storage: settings });
  assert.equal(noKey.callsOf('zulip_connect').length, 0, 'the shell has no key to give');

  const already = new FakeCommunity({ zulip: true });
  const skipped = await start(t, { community: already, storage: settings }, withKey);
  assert.equal(already.callsOf('zulip_connect').length, 0);
  assert.ok(skipped.logs.includes('[Plinkor] Zulip already connected, skipping auto-connect'));
});

test('a first page that cannot be loaded hides the loading indicator and says so', async (t) => {
  const realApi = readFileSync(join(PLINKOR_DIR, 'lib/api.js'), 'utf8');
  const failing = await servePlinkor({
    replace: {
      'lib/api.real.js': realApi,
      'lib/api.js': [
        "import Real from './api.real.js';",
        'export class PlinkorAPI extends Real {',
        "  static async getFeed() { throw new Error('feed unavailable'); }",
        '}',
        'export default PlinkorAPI;',
      ].join('\n'),
    },
  });
  t.after(() => failing.close());
  const { page, logs, dialogs } = await start(t, {}, failing);
  assert.ok(logs.some((line) => line.startsWith('error: Failed to load feed:')));
  assert.deepEqual(dialogs, [{ type: 'alert', message: 'Failed to load feed', defaultValue: '' }]);
  assert.equal(await page.evaluate(() => document.getElementById('loading').classList.contains('visible')), false);
});

test('profile editing asks for the name and bio and saves them; a cancelled name saves nothing', async (t) => {
  const community = new FakeCommunity();
  const { page, logs, dialogs } = await start(t, { community, prompts: ['Ada L.', null, null] });
  const user = await page.evaluate(() => plinkor.currentUser);
  await page.evaluate(() => plinkor.handleEditProfile(plinkor.currentUser));
  await waitForLog(page, logs, 'Profile updated');
  assert.deepEqual(dialogs.slice(0, 2), [
    { type: 'prompt', message: 'Display Name:', defaultValue: user.username },
    { type: 'prompt', message: 'Bio:', defaultValue: '' },
  ]);
  assert.deepEqual(community.callsOf('update_user_profile'), [
    { id: user.id, displayName: 'Ada L.', bio: null, avatarUrl: null },
  ]);
  await page.waitForSelector('#profile-view-container');

  await page.evaluate(() => plinkor.handleEditProfile(plinkor.currentUser));
  assert.equal(dialogs.length, 3);
  assert.equal(community.callsOf('update_user_profile').length, 1);
});

test('a next page that arrives after the order changed is dropped', async (t) => {
  const community = new FakeCommunity();
  seedCommunity(community, { posts: 25 });
  let release;
  const gate = new Promise((resolve) => (release = resolve));
  community.override('get_feed', async (args, fake) => {
    if (args.algorithm === 'hot' && args.offset === 20) await gate;
    return fake.run('get_feed', args);
  });
  const { page } = await start(t, { community });
  await bringSentinelIntoView(page);
  await waitUntil(page, () => feedCalls(community).some((args) => args.offset === 20), 'the next page asked for');
  await page.evaluate(() => window.scrollTo(0, 0));
  await page.click('.algo-btn[data-algo="new"]');
  await waitUntil(page, () => feedCalls(community).at(-1).algorithm === 'new', 'the new first page');
  await page.waitForFunction(() => !plinkor.firstPageLoads);
  release();
  await page.waitForFunction(() => !plinkor.infiniteScroll.loading);
  assert.equal(await cardCount(page), 20);
  assert.equal(await page.evaluate(() => plinkor.feedOffset), 20);
  const titles = await page.$$eval('#feed-container .post-title', (list) => list.map((h) => h.textContent));
  assert.equal(new Set(titles).size, 20, 'no card twice');
});
