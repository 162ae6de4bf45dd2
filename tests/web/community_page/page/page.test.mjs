// The community page in headless Chromium: start-up and the page's user, the
// feed with its orders and endless scrolling, search, and the swap between
// the feed and the views.
import assert from 'node:assert/strict';
import { randomUUID } from 'node:crypto';
import { test } from 'node:test';

import { FakeCommunity, cardCount, feedCalls, pageSuite, seedCommunity, waitUntil } from './support.mjs';

const { start } = pageSuite();

test('a first start creates the user and stores its id; later starts reuse it or replace an unknown one', async (t) => {
  const community = new FakeCommunity();
  const first = await start(t, { community });
  const [created] = community.callsOf('create_user');
  assert.match(created.username, /^user_[0-9a-z]+$/);
  const user = [...community.users.values()].find((u) => u.username === created.username);
  assert.equal(await first.page.evaluate(() => localStorage.getItem('plinkor_user_id')), user.id);
  assert.equal(await first.page.textContent('#user-avatar'), 'U');
  assert.equal(await first.page.getAttribute('#user-avatar', 'title'), created.username);
  // Each page draws its animated background while it is open, so one done
  // with is closed before the next starts.
  await first.context.close();

  const known = community.seedUser({ username: 'zoe' });
  community.calls.length = 0;
  const again = await start(t, { community, storage: { plinkor_user_id: known.id } });
  assert.equal(community.callsOf('create_user').length, 0, 'no second user is created');
  assert.deepEqual(community.callsOf('get_user')[0], { id: known.id });
  assert.equal(await again.page.textContent('#user-avatar'), 'Z');
  assert.equal(await again.page.evaluate(() => plinkor.currentUser.username), 'zoe');
  await again.context.close();

  const stale = randomUUID();
  const replaced = await start(t, { community, storage: { plinkor_user_id: stale } });
  assert.equal(community.callsOf('create_user').length, 1);
  const storedId = await replaced.page.evaluate(() => localStorage.getItem('plinkor_user_id'));
  assert.notEqual(storedId, stale);
  assert.equal(community.users.get(storedId).username, community.callsOf('create_user')[0].username);
});

test('the page acts as the profile\'s user the program made, and the peer panel names that user', async (t) => {
  const community = new FakeCommunity();
  const { communities } = seedCommunity(community, { users: 1, communities: 1, posts: 1 });
  const local = community.seedLocalUser({ username: 'user_profile' });
  // A user this page made on an earlier run, with a post of its own.
  const earlier = community.seedUser({ username: 'user_earlier' });
  const kept = community.seedPost({
    community_id: communities[0].id,
    author_id: earlier.id,
    title: 'Written before the profile had its user',
    author_username: earlier.username,
    community_name: communities[0].name,
  });
  const { page } = await start(t, { community, storage: { plinkor_user_id: earlier.id } });
  assert.equal(community.callsOf('create_user').length, 0, 'the page makes no user of its own');
  assert.equal(await page.evaluate(() => plinkor.userId), local.id);
  assert.equal(await page.evaluate(() => localStorage.getItem('plinkor_user_id')), local.id);
  assert.equal(await page.getAttribute('#user-avatar', 'title'), 'user_profile');
  await page.waitForSelector('.peer-manager .pm-did[title^="did:"]');
  assert.equal(await page.getAttribute('.pm-did', 'title'), `did:vendrix:${local.id}`);
  // The earlier user's post is still read under its author.
  const card = page.locator(`#feed-container .post-card[data-post-id="${kept.id}"]`);
  await card.waitFor();
  assert.match(await card.textContent(), /u\/user_earlier/);
});

// Scrolls the feed's sentinel out of reach and back into view, so that the
// endless scrolling sees a fresh sighting.
async function bringSentinelIntoView(page) {
  await page.evaluate(() => window.scrollTo(0, 0));
  await page.waitForFunction(() => {
    const box = plinkor.feed.infiniteScroll.sentinel.getBoundingClientRect();
    return box.top > innerHeight + 300;
  });
  // Let the observer report the sentinel out of view before it comes back:
  // it reports changes only, so coming back is a fresh sighting. A second
  // observer of the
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
        watch.observe(plinkor.feed.infiniteScroll.sentinel);
      }),
  );
  await page.evaluate(() => plinkor.feed.infiniteScroll.sentinel.scrollIntoView());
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
  await page.waitForFunction(() => plinkor.feed.infiniteScroll.hasMore === false && !plinkor.feed.infiniteScroll.loading);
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
  assert.equal(await page.evaluate(() => plinkor.feed.infiniteScroll.hasMore), true);
  await bringSentinelIntoView(page);
  await waitUntil(page, () => feedCalls(community).at(-1).offset === 20, 'scrolling after the order change');
  assert.equal(feedCalls(community).at(-1).algorithm, 'top');
});

// A reader holding End: back at the end the moment a page is in, before
// the observer can see the sentinel leave, so it never stops being in reach.
// A page can land as cards or, where the feed's window leaves cards out, as a
// taller spacer, and a card can grow after it landed, so the reader goes back
// to the end on every change of the feed and before every frame.
async function holdEnd(page) {
  await page.evaluate(() => {
    const toEnd = () => window.scrollTo(0, document.documentElement.scrollHeight);
    new MutationObserver(toEnd).observe(document.getElementById('feed-container'), {
      childList: true,
      subtree: true,
      attributes: true,
      attributeFilter: ['style', 'hidden', 'class'],
    });
    const everyFrame = () => {
      toEnd();
      requestAnimationFrame(everyFrame);
    };
    everyFrame();
  });
}

const wholeFeedLoaded = (page) =>
  page.waitForFunction(() => plinkor.feed.infiniteScroll.hasMore === false && !plinkor.feed.infiniteScroll.loading);

test('a reader who holds the end of the feed gets every page, in the first order and after a change', async (t) => {
  const community = new FakeCommunity();
  seedCommunity(community, { posts: 90 });
  const { page } = await start(t, { community });
  await holdEnd(page);
  await wholeFeedLoaded(page);
  assert.deepEqual(
    feedCalls(community).map((args) => args.offset),
    [0, 20, 40, 60, 80, 90],
  );
  // A new order loads its first page under a reader still at the end, which
  // asks for the next page at once; the pages after it come as well.
  await page.click('.algo-btn[data-algo="new"]');
  await waitUntil(page, () => feedCalls(community).some((args) => args.algorithm === 'new'), 'the new order');
  await wholeFeedLoaded(page);
  assert.deepEqual(
    feedCalls(community)
      .filter((args) => args.algorithm === 'new')
      .map((args) => args.offset),
    [0, 20, 40, 60, 80, 90],
  );
});

test('a long feed keeps a window of cards in the page and brings them back on the way up', async (t) => {
  const community = new FakeCommunity();
  const { posts } = seedCommunity(community, { posts: 300 });
  const { page } = await start(t, { community });
  const titles = () => page.$$eval('#feed-container .post-card .post-title', (all) => all.map((e) => e.textContent));
  const most = { cards: 0 };
  // Down to the end of all 300 posts, a step at a time.
  await waitUntil(
    page,
    async () => {
      most.cards = Math.max(most.cards, await cardCount(page));
      await page.evaluate(() => plinkor.feed.infiniteScroll.sentinel.scrollIntoView());
      return page.evaluate(() => plinkor.feed.infiniteScroll.hasMore === false && !plinkor.feed.infiniteScroll.loading);
    },
    'the whole feed',
  );
  assert.equal(await page.evaluate(() => plinkor.feed.offset), 300);
  assert.ok(most.cards <= 80, `at most ${most.cards} cards were in the page at once`);
  const last = await titles();
  assert.equal(last.at(-1), posts.at(-1).title);
  // The cards in the page are a run of the feed, in its order.
  const from = posts.findIndex((post) => post.title === last[0]);
  assert.deepEqual(last, posts.slice(from, from + last.length).map((post) => post.title));

  // Back up to the top: the first posts are there again, in their places.
  await waitUntil(
    page,
    async () => {
      await page.evaluate(() => window.scrollTo(0, 0));
      return (await titles())[0] === posts[0].title && (await page.evaluate(() => window.scrollY)) === 0;
    },
    'the first post again',
  );
  const first = await titles();
  assert.deepEqual(first, posts.slice(0, first.length).map((post) => post.title));
  assert.ok(first.length <= 80, `${first.length} cards at the top`);
  assert.equal(feedCalls(community).length, 16, 'nothing is fetched again on the way up');
});

test('a feed shorter than one page asks once more, gets nothing and stops', async (t) => {
  const community = new FakeCommunity();
  seedCommunity(community, { posts: 2 });
  const { page } = await start(t, { community });
  await page.waitForFunction(() => plinkor.feed.infiniteScroll.hasMore === false && !plinkor.feed.infiniteScroll.loading);
  assert.deepEqual(feedCalls(community), [
    { algorithm: 'hot', limit: 20, offset: 0 },
    { algorithm: 'hot', limit: 20, offset: 20 },
  ]);
  assert.equal(await cardCount(page), 2);
  assert.equal(await page.evaluate(() => plinkor.feed.offset), 20, 'the offset moves by a whole page even when fewer came');
});

test('a search typed as "author:" and a user id is searched as text, not taken for a profile listing', async (t) => {
  const community = new FakeCommunity();
  const { users, communities } = seedCommunity(community, { posts: 6 });
  const typed = `author:${users[0].id}`;
  const mention = community.seedPost({
    community_id: communities[0].id,
    author_id: users[1].id,
    title: `Quoting ${typed}`,
    author_username: users[1].username,
    community_name: communities[0].name,
  });
  const { page } = await start(t, { community });

  await page.fill('#search-input', typed);
  await page.press('#search-input', 'Enter');
  await waitUntil(page, () => community.callsOf('search_posts').length === 1, 'the search');
  assert.deepEqual(community.callsOf('search_posts'), [{ query: typed, limit: 20 }]);
  await page.waitForFunction(() => document.querySelector('#feed-container .search-results-heading')?.textContent.startsWith('1 result'));
  const titles = await page.$$eval('#feed-container .post-title', (list) => list.map((h) => h.textContent));
  assert.deepEqual(titles, [mention.title], 'only the post whose text holds the words, none of the user\'s own');
});

test('search: blanks do nothing, results are counted under no lit order, no results stop endless scrolling, an order brings the feed back', async (t) => {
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
  assert.equal(await page.evaluate(() => plinkor.feed.infiniteScroll.sentinel.isConnected), false);
  const shownOrder = () => page.$$eval('.algo-btn.active', (list) => list.map((b) => b.dataset.algo));
  assert.equal(await page.textContent('#feed-container .search-results-heading'), '0 results for "quantum"');
  assert.deepEqual(await shownOrder(), []);
  await page.evaluate(() => window.scrollTo(0, document.body.scrollHeight));
  assert.equal(feedCalls(community).length, 1, 'no feed page under the search results');
  assert.equal(await page.locator('#feed-container >> text=No results found').count(), 1);

  await page.fill('#search-input', 'Post 2');
  await page.click('#search-btn');
  await waitUntil(page, () => community.callsOf('search_posts').length === 2, 'second search');
  await page.waitForFunction(() => document.querySelectorAll('#feed-container .post-card').length === 7);
  const titles = await page.$$eval('#feed-container .post-title', (list) => list.map((h) => h.textContent));
  assert.ok(titles.every((title) => title.startsWith('Post 2')), titles.join());
  assert.equal(await page.textContent('#feed-container .search-results-heading'), '7 results for "Post 2"');
  // Search results are revealed like feed cards.
  await page.waitForSelector('#feed-container .post-card.visible');

  // The order that was lit before the search brings the feed back too.
  await page.click('.algo-btn[data-algo="hot"]');
  await page.waitForFunction(() => document.querySelectorAll('#feed-container .post-card').length === 20);
  assert.equal(await page.evaluate(() => document.querySelector('#feed-container').lastElementChild.id), 'sentinel');
  assert.deepEqual(await shownOrder(), ['hot']);
  assert.equal(await page.$('#feed-container .search-results-heading'), null);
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
    await page.$$eval('.main-content > *', (els) => els.map((e) => e.id || e.className)),
    ['feed-tabs', 'feed-chat', 'feed-container', 'sentinel', 'loading'],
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
  const last = await page.evaluate(() => plinkor.neural.interactions.at(-1));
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
  await page.evaluate(() => plinkor.feed.refresh());
  assert.equal(await page.locator('#community-view-container').count(), 1, 'the view stays while the feed reloads');
  await page.click('.back-to-feed-btn');
  await page.waitForSelector('#feed-container .post-title >> text=Written from the community view');
  assert.equal(await cardCount(page), 3);
  assert.deepEqual(dialogs, []);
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
  await page.waitForFunction(() => !plinkor.feed.firstPageLoads);
  release();
  await page.waitForFunction(() => !plinkor.feed.infiniteScroll.loading);
  assert.equal(await cardCount(page), 20);
  assert.equal(await page.evaluate(() => plinkor.feed.offset), 20);
  const titles = await page.$$eval('#feed-container .post-title', (list) => list.map((h) => h.textContent));
  assert.equal(new Set(titles).size, 20, 'no card twice');
});

test('a first page that answers after a later order or a search is dropped', async (t) => {
  const titlesShown = (page) => page.$$eval('#feed-container .post-title', (list) => list.map((h) => h.textContent));
  const cases = [
    {
      name: 'a later order',
      after: (page) => page.click('.algo-btn[data-algo="top"]'),
      settled: (page, community) =>
        waitUntil(page, () => feedCalls(community).at(-1).algorithm === 'top', 'the later order asked for'),
      expected: (community) => community.run('get_feed', { algorithm: 'top', limit: 20, offset: 0 }).map((p) => p.title),
    },
    {
      name: 'a search',
      after: async (page) => {
        await page.fill('#search-input', 'Post 1');
        await page.press('#search-input', 'Enter');
      },
      settled: (page) => page.waitForSelector('#feed-container .search-results-heading'),
      expected: (community) => community.run('search_posts', { query: 'Post 1', limit: 20 }).map((p) => p.title),
    },
  ];
  for (const { name, after, settled, expected } of cases) {
    await t.test(name, async (t) => {
      const community = new FakeCommunity();
      seedCommunity(community, { posts: 12 });
      // Scores that rise down the newest-first list: the held order and the
      // later one list the posts the other way round.
      for (const [i, post] of [...community.posts.values()].entries()) post.vote_score = i;
      let release;
      const gate = new Promise((resolve) => (release = resolve));
      community.override('get_feed', async (args, fake) => {
        if (args.algorithm === 'new') await gate;
        return fake.run('get_feed', args);
      });
      const { page } = await start(t, { community });
      await page.click('.algo-btn[data-algo="new"]');
      await waitUntil(page, () => feedCalls(community).some((args) => args.algorithm === 'new'), 'the held order asked for');
      await after(page);
      await settled(page, community);
      const wanted = expected(community);
      await page.waitForFunction((count) => document.querySelectorAll('#feed-container .post-card').length === count, wanted.length);
      release();
      await page.waitForFunction(() => !plinkor.feed.firstPageLoads);
      assert.deepEqual(await titlesShown(page), wanted);
    });
  }
});
