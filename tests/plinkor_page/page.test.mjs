// The community page's frame in headless Chromium: start-up and the page's
// user, the feed with its orders and endless scrolling, search, the swap
// between the feed and the views, interaction batches, chat auto-connect, the
// page's resources, the title bar, the community cards and the width rules.
import assert from 'node:assert/strict';
import { randomUUID } from 'node:crypto';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, test } from 'node:test';

import {
  FakeCommunity,
  PLINKOR_DIR,
  launchBrowser,
  openPlinkor,
  seedCommunity,
  servePlinkor,
  waitForLog,
  waitUntil,
} from './support.mjs';

const READY = 'Plinkor initialized successfully';
let browser;
let server;

before(async () => {
  browser = await launchBrowser();
  server = await servePlinkor();
});

after(async () => {
  await browser?.close();
  await server?.close();
});

async function start(t, options = {}, where = server) {
  const opened = await openPlinkor(browser, where, options);
  t.after(() => opened.context.close());
  await waitForLog(opened.page, opened.logs, READY);
  return opened;
}

const cardCount = (page) => page.locator('#feed-container .post-card').count();
const feedCalls = (community) => community.callsOf('get_feed').filter((args) => args.limit === 20);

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

test('the page loads only local files: its sheets, its modules, the three libraries and its two faces', async (t) => {
  const { page, requests } = await start(t);
  const outside = requests.filter((url) => {
    const { protocol, hostname } = new URL(url);
    return !(protocol === 'data:' || hostname === '127.0.0.1' || hostname === 'localhost');
  });
  assert.deepEqual(outside, []);
  assert.deepEqual(server.missing, []);
  assert.deepEqual(
    await page.evaluate(() => [typeof particlesJS, typeof Zdog, typeof gsap, typeof Zdog.Illustration, typeof gsap.to]),
    ['function', 'object', 'object', 'function', 'function'],
  );
  assert.equal(await page.locator('#particles-js canvas.particles-js-canvas-el').count(), 1);
  const sheets = await page.evaluate(() =>
    [...document.styleSheets].map((sheet) => [new URL(sheet.href).pathname, sheet.cssRules.length > 0]),
  );
  const faces = ['inter/300', 'inter/400', 'inter/500', 'inter/600', 'inter/700', 'fira-code/400', 'fira-code/500'];
  assert.deepEqual(sheets, [
    ...faces.map((face) => [`/vendor/fonts/${face}.css`, true]),
    ['/styles/main.css', true],
    ['/styles/components.css', true],
    ['/styles/neural.css', true],
    ['/styles/wexa-titlebar.css', true],
    ['/styles/peers.css', true],
    ['/styles/distributed-network.css', true],
  ]);
  // The page's two faces are the bundled ones, not the system's.
  const loaded = await page.evaluate(async () => {
    await Promise.all([document.fonts.load('400 16px Inter'), document.fonts.load('700 16px Inter'), document.fonts.load('400 16px "Fira Code"')]);
    return [...document.fonts].filter((f) => f.status === 'loaded').map((f) => `${f.family.replaceAll('"', '')} ${f.weight}`);
  });
  for (const face of ['Inter 400', 'Inter 700', 'Fira Code 400']) assert.ok(loaded.includes(face), `${face} in ${loaded}`);
  assert.ok(requests.some((url) => url.endsWith('/vendor/fonts/inter/files/inter-latin-400-normal.woff2')));
  assert.equal(await page.evaluate(() => getComputedStyle(document.body).lineHeight), `${16 * 1.6}px`);
  assert.equal(await page.title(), 'Plinkor - Decentralized Social Network');
});

test('the title bar: built only at its own schemes, drives the window, drags from its left and middle', async (t) => {
  const { page, shellCalls, windowState } = await start(t);
  assert.equal(await page.locator('#wexa-titlebar').count(), 0, 'no bar at an http: address');
  assert.deepEqual(
    await page.evaluate(async () => {
      const { shouldCreateTitleBar } = await import('./components/WexaTitleBar.js');
      return ['plinkor:', 'plinkor-asset:', 'ovex:', 'http:'].map((protocol) => shouldCreateTitleBar({ protocol }));
    }),
    [true, true, false, false],
  );
  await page.evaluate(async () => {
    const { WexaTitleBar } = await import('./components/WexaTitleBar.js');
    new WexaTitleBar();
  });
  assert.equal(await page.evaluate(() => document.body.firstElementChild.id), 'wexa-titlebar');
  assert.equal(await page.evaluate(() => document.body.style.paddingTop), '40px');
  assert.equal(await page.textContent('.wexa-title'), 'Plinkor');
  assert.equal(await page.textContent('.wexa-neural-text'), 'Neural Active');
  const box = await page.locator('#wexa-titlebar').boundingBox();
  assert.deepEqual([box.y, box.height, box.width], [0, 40, 1400]);

  const ops = () => shellCalls.map((call) => call.op).filter((op) => op.startsWith('window.'));
  shellCalls.length = 0;
  await page.click('#wexa-maximize-btn');
  await waitUntil(page, () => windowState.maximized, 'maximised');
  await page.click('#wexa-maximize-btn');
  await waitUntil(page, () => !windowState.maximized, 'restored');
  await page.click('#wexa-maximize-btn');
  await waitUntil(page, () => windowState.maximized, 'maximised again');
  assert.deepEqual(ops(), [
    'window.is_maximized',
    'window.maximize',
    'window.is_maximized',
    'window.unmaximize',
    'window.is_maximized',
    'window.maximize',
  ]);

  shellCalls.length = 0;
  await page.hover('#wexa-minimize-btn');
  await page.mouse.down();
  await page.mouse.up();
  await page.hover('.wexa-neural-text');
  await page.mouse.down();
  await page.mouse.up();
  await page.hover('.wexa-title');
  await page.mouse.down();
  await page.mouse.up();
  await page.click('#wexa-close-btn');
  await waitUntil(page, () => windowState.closed, 'closed');
  assert.deepEqual(ops(), ['window.minimize', 'window.start_dragging', 'window.start_dragging', 'window.close']);
});

test('without the shell the title bar is drawn and its buttons do nothing', async (t) => {
  const opened = await openPlinkor(browser, server, { shell: false });
  t.after(() => opened.context.close());
  const { page, logs, shellCalls } = opened;
  await waitForLog(page, logs, READY);
  await page.evaluate(async () => {
    const { WexaTitleBar } = await import('./components/WexaTitleBar.js');
    new WexaTitleBar('Plain');
  });
  assert.ok(logs.some((line) => line.startsWith('warning:') && line.includes('title bar buttons are disabled')));
  for (const id of ['wexa-minimize-btn', 'wexa-maximize-btn', 'wexa-close-btn']) await page.click(`#${id}`);
  assert.equal(await page.textContent('.wexa-title'), 'Plain');
  assert.deepEqual(shellCalls, []);
  assert.ok(!logs.some((line) => line.startsWith('pageerror')), logs.join('\n'));
});

test('community cards: letter, name as text, member counts, and the record handed to the click', async (t) => {
  const { page } = await start(t);
  const cards = await page.evaluate(async () => {
    const { createCommunityCard } = await import('./components/CommunityCard.js');
    const rows = [
      ['engineering', 999],
      ['<b>bold</b>', 1000],
      ['ÉCOLE', 1240],
      ['z', 640],
      ['huge', 2100000],
    ];
    return rows.map(([name, member_count]) => {
      const record = { id: `id-${name}`, name, member_count };
      let got = null;
      const card = createCommunityCard(record, (value) => (got = value));
      card.click();
      const bare = createCommunityCard(record);
      bare.click();
      return {
        className: card.className,
        id: card.dataset.communityId,
        letter: card.querySelector('.community-icon').textContent,
        name: card.querySelector('.community-name').textContent,
        markup: card.querySelector('.community-name').innerHTML,
        members: card.querySelector('.community-members').textContent,
        sameRecord: got === record,
        attached: card.isConnected,
      };
    });
  });
  assert.deepEqual(
    cards.map((c) => [c.letter, c.name, c.members]),
    [
      ['E', 'engineering', '999 members'],
      ['<', '<b>bold</b>', '1.0k members'],
      ['É', 'ÉCOLE', '1.2k members'],
      ['Z', 'z', '640 members'],
      ['H', 'huge', '2.1M members'],
    ],
  );
  assert.equal(cards[1].markup, '&lt;b&gt;bold&lt;/b&gt;');
  assert.ok(cards.every((c) => c.className === 'community-card' && c.sameRecord && !c.attached));
  assert.equal(cards[0].id, 'id-engineering');
});

test('width rules: three columns above 1200 px, no right sidebar at 1200, no left one at 768', async (t) => {
  const { page } = await start(t, { viewport: { width: 1201, height: 800 } });
  const layout = () =>
    page.evaluate(() => ({
      columns: getComputedStyle(document.getElementById('app')).gridTemplateColumns.split(' ').length,
      left: getComputedStyle(document.querySelector('.sidebar')).display,
      right: getComputedStyle(document.querySelector('.right-sidebar')).display,
      heading: getComputedStyle(document.querySelector('.nav-brand h1')).fontSize,
    }));
  assert.deepEqual(await layout(), { columns: 3, left: 'block', right: 'block', heading: '24px' });
  await page.setViewportSize({ width: 1200, height: 800 });
  assert.deepEqual(await layout(), { columns: 2, left: 'block', right: 'none', heading: '24px' });
  await page.setViewportSize({ width: 768, height: 800 });
  assert.deepEqual(await layout(), { columns: 1, left: 'none', right: 'none', heading: '19.2px' });
});

test('the sidebars fit the window and scroll their own content, sticking below the title bar while the feed scrolls', async (t) => {
  // At a plinkor: address the page has its own 40 px title bar; at others none.
  for (const [bar, top] of [[true, 56], [false, 16]]) {
    const community = new FakeCommunity();
    seedCommunity(community, { communities: 10, posts: 30 });
    const { page } = await start(t, { community, viewport: { width: 1900, height: 1050 } });
    await page.waitForSelector('.right-sidebar .peer-manager');
    if (bar) {
      await page.evaluate(async () => {
        const { WexaTitleBar } = await import('./components/WexaTitleBar.js');
        new WexaTitleBar();
      });
    }
    const boxes = () =>
      page.evaluate(() =>
        ['.sidebar', '.right-sidebar'].map((selector) => {
          const bar = document.querySelector(selector);
          const box = bar.getBoundingClientRect();
          return { top: Math.round(box.top), bottom: Math.round(box.bottom), scrolls: bar.scrollHeight > bar.clientHeight };
        }),
      );
    await page.evaluate(() => window.scrollTo(0, 2000));
    await waitUntil(page, () => page.evaluate(() => window.scrollY === 2000), 'the feed scrolled');
    // The sidebars' changes are animated for 0.3 s.
    await waitUntil(page, async () => (await boxes()).every((box) => box.top === top), `the sidebars ${top} px from the top`);
    for (const box of await boxes()) {
      assert.equal(box.top, top, `title bar ${bar}`);
      assert.ok(box.bottom <= 1050 - 16, `title bar ${bar}: ${JSON.stringify(box)}`);
    }
    // The right one holds more than the window, the peer panel last: it
    // scrolls, and the panel's end comes into the window.
    assert.equal((await boxes())[1].scrolls, true);
    const panelEnd = await page.evaluate(() => {
      const bar = document.querySelector('.right-sidebar');
      bar.scrollTop = bar.scrollHeight;
      return Math.round(document.querySelector('.peer-manager').getBoundingClientRect().bottom);
    });
    assert.ok(panelEnd <= 1050 - 16, `title bar ${bar}: the panel ends at ${panelEnd}`);
  }
});

test('between 769 and 1200 px the navigation bar wraps: every button and the search stay inside it', async (t) => {
  const { page } = await start(t, { viewport: { width: 1201, height: 800 } });
  const bar = () =>
    page.evaluate(() => {
      const nav = document.querySelector('.nav-container').getBoundingClientRect();
      const inside = ['.nav-brand', '.nav-search', '#create-post-btn', '#communities-btn', '#profile-btn'].filter((selector) => {
        const box = document.querySelector(selector).getBoundingClientRect();
        return box.left >= nav.left && box.right <= nav.right + 0.5 && box.width > 0;
      });
      const search = document.querySelector('#search-input').getBoundingClientRect();
      const below = document.querySelector('.nav-search').getBoundingClientRect().top >= document.querySelector('.nav-brand').getBoundingClientRect().bottom;
      return { inside: inside.length, rows: below ? 2 : 1, search: search.width >= 200, wide: document.documentElement.scrollWidth <= innerWidth };
    });
  assert.deepEqual(await bar(), { inside: 5, rows: 1, search: true, wide: true });
  for (const width of [1200, 1000, 800, 769]) {
    await page.setViewportSize({ width, height: 600 });
    assert.deepEqual(await bar(), { inside: 5, rows: 2, search: true, wide: true }, `${width} px`);
  }
});

// The main window puts a page aside when another one takes its view, and puts
// the same nodes back when it is shown again.
async function putAside(page) {
  await page.evaluate(() => {
    window.__first = plinkor;
    window.__app = document.getElementById('app');
    window.__app.remove();
  });
  await page.waitForFunction(() => window.__first.resonanceInterval === null && window.__first.neuralStatsInterval === null);
}

test('a page put aside rests; new markup put in (the page shown anew) replaces it with a new running instance', async (t) => {
  const community = new FakeCommunity();
  seedCommunity(community, { posts: 3 });
  const { page } = await start(t, { community });
  await putAside(page);
  assert.deepEqual(
    await page.evaluate(() => [__first.neuralStatsInterval, __first.resonanceInterval, __first.destroyed, plinkor === __first]),
    [null, null, false, true],
  );
  await page.evaluate(async () => {
    const markup = new DOMParser().parseFromString(await (await fetch('/index.html')).text(), 'text/html');
    document.body.prepend(document.adoptNode(markup.getElementById('app')));
  });
  await page.waitForFunction(() => plinkor !== window.__first && plinkor.feedContainer?.isConnected);
  assert.equal(await page.evaluate(() => window.__first.destroyed), true);
  await page.waitForFunction(() => document.querySelectorAll('#feed-container .post-card').length === 3);
  const firstPages = () => feedCalls(community).filter((args) => args.offset === 0);
  assert.equal(firstPages().length, 2);
  assert.equal(await page.evaluate(() => plinkor.destroyed), false);
  await page.click('.algo-btn[data-algo="new"]');
  await waitUntil(page, () => firstPages().at(-1).algorithm === 'new', 'the new instance answering its buttons');
  assert.equal(firstPages().length, 3, 'one handler per control');
});

test('the same page put back comes alive again: timers, peer refresh, visualizers and endless scrolling', async (t) => {
  const community = new FakeCommunity();
  seedCommunity(community, { posts: 45 });
  const { page } = await start(t, { community });
  await putAside(page);
  const steps = () => community.callsOf('step_neuroresonance_network').length;
  const running = () =>
    page.evaluate(() => ({
      stats: plinkor.neuralStatsInterval !== null,
      resonance: plinkor.resonanceInterval !== null,
      peers: !!plinkor.peerManager?.refreshTimer,
      neural: plinkor.neuralViz.frame !== null,
      network: plinkor.resonanceViz.frame !== null,
    }));
  assert.deepEqual(await running(), { stats: false, resonance: false, peers: false, neural: false, network: false });

  await page.evaluate(() => document.body.prepend(window.__app));
  await waitUntil(page, async () => Object.values(await running()).every(Boolean), 'the timers and pictures running');
  assert.equal(await page.evaluate(() => plinkor === window.__first && !plinkor.destroyed), true);
  const before = steps();
  await waitUntil(page, () => steps() > before, 'a resonance step after coming back', 10000);

  // Scrolling to the end of the feed asks for the next page.
  const nextPages = () => feedCalls(community).filter((args) => args.offset > 0).length;
  const pagesBefore = nextPages();
  await page.evaluate(() => document.querySelector('#feed-container .post-card:last-of-type').scrollIntoView());
  await waitUntil(page, () => nextPages() > pagesBefore, 'the next feed page after coming back');
  await page.waitForFunction(() => document.querySelectorAll('#feed-container .post-card').length > 20);
});

test('the shared look stays the same after a community view and a profile view came and went', async (t) => {
  const community = new FakeCommunity();
  seedCommunity(community, { posts: 3 });
  const { page } = await start(t, { community });
  const look = () =>
    page.evaluate(() => {
      const pick = (element, keys) => {
        const style = getComputedStyle(element);
        return Object.fromEntries(keys.map((key) => [key, style[key]]));
      };
      const probe = document.createElement('div');
      probe.innerHTML =
        '<div class="modal-overlay active"><div class="modal"><button class="btn btn-primary">a</button>' +
        '<button class="btn btn-secondary">b</button><div class="form-group"><input></div></div></div>';
      probe.style.display = 'none';
      document.body.append(probe);
      const out = {
        card: pick(document.querySelector('#user-communities .community-card'), ['backgroundColor', 'borderTopColor', 'padding', 'borderRadius', 'display', 'gap']),
        icon: pick(document.querySelector('#user-communities .community-icon'), ['width', 'height', 'backgroundImage', 'fontSize']),
        name: pick(document.querySelector('#user-communities .community-name'), ['fontSize', 'fontWeight', 'color']),
        stat: pick(document.querySelector('#stat-neurons'), ['color', 'fontFamily', 'fontWeight']),
        algo: pick(document.querySelector('.algo-btn.active'), ['backgroundImage', 'color', 'fontWeight']),
        navButton: pick(document.querySelector('#create-post-btn'), ['backgroundColor', 'borderRadius', 'fontSize']),
        primary: pick(probe.querySelector('.btn-primary'), ['backgroundImage', 'padding', 'borderRadius', 'fontWeight']),
        secondary: pick(probe.querySelector('.btn-secondary'), ['backgroundColor', 'borderTopWidth']),
        overlay: pick(probe.querySelector('.modal-overlay'), ['position', 'zIndex', 'backgroundColor']),
        dialog: pick(probe.querySelector('.modal'), ['backgroundColor', 'padding', 'maxWidth', 'borderRadius']),
        field: pick(probe.querySelector('.form-group input'), ['backgroundColor', 'padding', 'borderRadius', 'fontSize']),
      };
      probe.remove();
      return out;
    });
  // Hover looks animate; read the look with the pointer away from everything
  // once every transition has run (only endless animations are left).
  const rest = async () => {
    await page.mouse.move(2, 2);
    await page.waitForFunction(() =>
      document.getAnimations().every((animation) => animation.effect?.getComputedTiming().iterations === Infinity),
    );
  };
  await rest();
  const before = await look();
  assert.equal(before.card.backgroundColor, 'rgb(42, 42, 42)');
  assert.equal(before.stat.color, 'rgb(0, 255, 136)');
  assert.match(before.primary.backgroundImage, /linear-gradient\(135deg, rgb\(0, 255, 255\), rgb\(255, 0, 255\)\)/);
  await page.click('#user-communities .community-card >> nth=0');
  await page.waitForSelector('#community-view-container');
  await page.click('#profile-btn');
  await page.waitForSelector('#profile-view-container');
  await rest();
  assert.deepEqual(await look(), before, 'while a view is shown');
  await page.click('.back-to-feed-btn');
  await rest();
  assert.deepEqual(await look(), before, 'after going back');
});

test('a post card stays invisible until it is revealed, then fades and rises into place', async (t) => {
  const community = new FakeCommunity();
  seedCommunity(community, { posts: 25 });
  const { page } = await start(t, { community });
  const last = page.locator('#feed-container .post-card').nth(19);
  const style = () =>
    last.evaluate((card) => ({
      visible: card.classList.contains('visible'),
      opacity: getComputedStyle(card).opacity,
      transform: getComputedStyle(card).transform,
      transition: getComputedStyle(card).transitionDuration.split(', ')[0],
      timing: getComputedStyle(card).transitionTimingFunction.match(/^[a-z-]+(\([^)]*\))?/)[0],
    }));
  assert.deepEqual(await style(), {
    visible: false,
    opacity: '0',
    transform: 'matrix(1, 0, 0, 1, 0, 20)',
    transition: '0.4s',
    timing: 'cubic-bezier(0.4, 0, 0.2, 1)',
  });
  await last.scrollIntoViewIfNeeded();
  await page.waitForFunction((card) => card.classList.contains('visible'), await last.elementHandle());
  await page.waitForFunction((card) => getComputedStyle(card).opacity === '1', await last.elementHandle());
});

test('timers: a resonance step every 2 s, the statistics every 10 s, the sidebar drift every 5 s', async (t) => {
  const community = new FakeCommunity();
  seedCommunity(community, { posts: 1 });
  const opened = await openPlinkor(browser, server, { community, clock: true });
  t.after(() => opened.context.close());
  const { page, logs, context } = opened;
  await waitForLog(page, logs, READY);
  // The page's clock has run on its own until now; it stops a little ahead of
  // where the page stands, however long the way here took.
  await context.clock.pauseAt((await page.evaluate(() => Date.now())) + 5000);
  const userId = await page.evaluate(() => plinkor.currentUser.id);
  // A trained profile, so the statistics have figures to show.
  community.run('train_neural_profile', { userId, interactions: [] });
  await page.evaluate(() => {
    for (const id of ['neural-coherence', 'neural-fitness']) {
      const element = document.createElement('span');
      element.id = id;
      document.body.append(element);
    }
  });
  community.calls.length = 0;
  const count = (cmd) => community.callsOf(cmd).length;

  await context.clock.runFor(2000);
  await waitUntil(page, () => count('step_neuroresonance_network') === 1, 'one resonance step');
  assert.deepEqual(community.callsOf('step_neuroresonance_network')[0], { dt: 0.1 });
  await context.clock.runFor(2000);
  await waitUntil(page, () => count('step_neuroresonance_network') === 2, 'a second resonance step');
  await context.clock.runFor(6000);
  await waitUntil(page, () => count('get_neural_stats') === 1, 'the statistics after 10 s');
  assert.deepEqual(community.callsOf('get_neural_stats')[0], { userId });
  await page.waitForFunction(() => document.getElementById('neural-fitness').textContent !== '');
  assert.deepEqual(
    await page.evaluate(() => [document.getElementById('neural-coherence').textContent, document.getElementById('neural-fitness').textContent]),
    ['30.0%', '0.00'],
  );
  assert.equal(count('step_neuroresonance_network'), 5);

  // The sidebar figures drift by themselves; a training call writes the
  // user's own figures, which stand until the next drift.
  const neurons = () => page.textContent('#stat-neurons');
  const drifted = await neurons();
  assert.match(drifted, /^124,5\d\d$/);
  await page.evaluate((id) => {
    for (let i = 0; i < 10; i++) plinkor.recordInteraction(id, 'view', 1500);
  }, community.posts.keys().next().value);
  await waitUntil(page, async () => (await neurons()) === '200', "the user's figures after training");
  assert.equal(await page.textContent('#stat-synapses'), '50');
  assert.equal(await page.textContent('#stat-generation'), '2');
  assert.equal(await page.textContent('#stat-fitness'), '10.0%');
  await context.clock.runFor(5000);
  await waitUntil(page, async () => (await neurons()).startsWith('124,5'), 'the next drift');
});

test('the document: its libraries with the nonce attribute, its modules in order and the regions the scripts use', async (t) => {
  const { page } = await start(t);
  const doc = await page.evaluate(async () => {
    const html = new DOMParser().parseFromString(await (await fetch('/index.html')).text(), 'text/html');
    const path = (url) => new URL(url).pathname;
    const text = (selector) => [...html.querySelectorAll(selector)].map((e) => e.textContent.trim().replace(/\s+/g, ' '));
    return {
      lang: html.documentElement.lang,
      viewport: html.querySelector('meta[name="viewport"]').content,
      libraries: [...html.querySelectorAll('head script[src]')].map((s) => [path(s.src), s.hasAttribute('nonce'), s.type]),
      modules: [...html.querySelectorAll('script[type="module"]')].map((s) => path(s.src)),
      inline: html.querySelectorAll('script:not([src])').length,
      algorithms: [...html.querySelectorAll('.algo-btn')].map((b) => [b.dataset.algo, b.textContent, b.classList.contains('active')]),
      stats: text('#neural-stats-display .stat-label'),
      about: text('.about li'),
      canvases: [...html.querySelectorAll('canvas')].map((c) => [c.id, c.getAttribute('width'), c.getAttribute('height')]),
      main: [...html.querySelector('main.main-content').children].map((e) => `${e.id}.${e.className}`),
      placeholder: html.getElementById('search-input').placeholder,
      modal: html.getElementById('modal-container').children.length,
    };
  });
  assert.deepEqual(doc, {
    lang: 'en',
    viewport: 'width=device-width, initial-scale=1.0',
    libraries: [
      ['/vendor/zdog.dist.min.js', true, ''],
      ['/vendor/particles.js', true, ''],
      ['/vendor/gsap.min.js', true, ''],
    ],
    modules: [
      '/components/WexaTitleBar.js',
      '/lib/api.js',
      '/lib/neural.js',
      '/lib/intersectionObserver.js',
      '/components/PeerManager.js',
      '/components/PostCard.js',
      '/components/CreatePost.js',
      '/components/CommunityCard.js',
      '/components/NeuralVisualizer.js',
      '/main.js',
    ],
    inline: 1,
    algorithms: [
      ['hot', '🔥 Hot', true],
      ['new', '🆕 New', false],
      ['top', '⭐ Top', false],
      ['neural', '🧠 Neural', false],
      ['resonance', '🌊 Resonance', false],
    ],
    stats: ['Neurons:', 'Synapses:', 'Generation:', 'Fitness:'],
    about: ['🔐 Local-first data', '🧠 AI-powered feeds', '🌐 Zero central servers', '🔬 Neurosymbolic AI'],
    canvases: [
      ['logo-zdog', '60', '60'],
      ['neural-viz', '200', '150'],
      ['resonance-viz', '250', '200'],
      ['character-zdog', null, null],
    ],
    main: ['feed-container.feed', 'sentinel.sentinel', 'loading.loading'],
    placeholder: 'Search Plinkor...',
    modal: 0,
  });
  // The peer panel appends itself to the right sidebar during start-up.
  const tail = await page.evaluate(() =>
    [...document.querySelector('.right-sidebar').children].slice(-2).map((e) => e.classList.contains('about')),
  );
  assert.deepEqual(tail, [true, false]);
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
