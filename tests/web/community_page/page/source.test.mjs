// Where the community page's records come from: the native store whenever it
// answers at start, sample data (and a notice saying so) only without one; a
// failed call shown where the user acted, never a switch to sample data; the
// empty feed of a new profile; and the move of what was made on sample data
// into the store, once.
import assert from 'node:assert/strict';
import { test } from 'node:test';

import { FakeCommunity, READY, cardCount, openPlinkor, pageSuite, seedCommunity, waitForLog, waitUntil } from './support.mjs';

const suite = pageSuite();
const { start } = suite;

const NOTICE = 'Sample data: not connected to the community store';

const cardIds = (page) => page.$$eval('#feed-container .post-card', (cards) => cards.map((card) => card.dataset.postId));
const text = (page, selector) => page.evaluate((s) => document.querySelector(s)?.textContent ?? null, selector);
// Every toast the page shows from here on, in order. A toast stays for three
// seconds, which a loaded machine can outlast between an action and a read,
// so the page notes each as it comes.
const recordToasts = (page) =>
  page.evaluate(() => {
    window.toastsShown = [];
    new MutationObserver((changes) => {
      for (const change of changes) {
        for (const node of change.addedNodes) {
          if (node.classList?.contains('create-post-toast')) window.toastsShown.push(node.textContent);
        }
      }
    }).observe(document.body, { childList: true });
  });
const toastsSoFar = (page) => page.evaluate(() => window.toastsShown);
const toastsOnceShown = (page) =>
  waitUntil(page, async () => {
    const shown = await toastsSoFar(page);
    return shown.length > 0 && shown;
  }, 'a toast');

async function writePost(page, title) {
  await page.waitForSelector('#create-post-modal.active');
  await page.fill('#post-title', title);
  await page.fill('#post-content', `Body of ${title}`);
  await page.click('#create-post-modal .submit-btn');
}

test('with a store that answers the page never shows sample data, and a failed call shows its error in place', async (t) => {
  const community = new FakeCommunity({ neural: false });
  const { users, communities, posts } = seedCommunity(community, { posts: 3 });
  const { page, dialogs } = await start(t, { community, storage: { plinkor_user_id: users[0].id } });
  await recordToasts(page);
  const native = posts.map((post) => post.id).sort();
  const shown = async () => ({
    cards: (await cardIds(page)).sort(),
    notice: await page.locator('#sample-notice').count(),
    sampleMode: await page.evaluate(() => document.body.classList.contains('sample-mode')),
  });
  assert.deepEqual(await shown(), { cards: native, notice: 0, sampleMode: false });
  assert.deepEqual(
    await page.$$eval('#user-communities > *', (nodes) => nodes.map((n) => n.querySelector('.community-name')?.textContent ?? n.className)),
    communities.map((c) => c.name),
    'the store\'s communities, with no sample label',
  );

  // A read that fails (the neural engine is missing) and a vote on a post
  // that is gone: each fails alone, and the feed stays the store's.
  await page.evaluate(() => plinkor.neural.updateNeuralStats());
  const asked = community.callsOf('get_feed').length;
  await page.evaluate(() => plinkor.feed.refresh());
  assert.deepEqual(await shown(), { cards: native, notice: 0, sampleMode: false });
  assert.ok(community.callsOf('get_feed').length > asked, 'the next feed is asked of the store');
  community.failNext('vote', 'Post not found');
  await page.locator('#feed-container .post-card .vote-btn.upvote').first().click();
  await waitUntil(page, () => dialogs.length === 1, 'the vote failure');
  assert.deepEqual(dialogs, [{ type: 'alert', message: 'Failed to submit vote: Post not found', defaultValue: '' }]);
  assert.ok(community.callsOf('vote').length === 1, 'the vote went to the store');

  // A comment the store refuses: the error in the dialog, the text kept; the
  // next try is stored.
  await page.locator(`.post-card[data-post-id="${posts[0].id}"] .comment-btn`).click();
  await page.waitForSelector('#comment-input');
  community.failNext('create_comment', 'Database is locked');
  await page.fill('#comment-input', 'Second thoughts');
  await page.click('#submit-comment');
  await page.waitForSelector('.comment-modal-error:not([hidden])');
  assert.equal(await text(page, '.comment-modal-error'), 'Failed to post comment: Database is locked');
  assert.equal(await page.inputValue('#comment-input'), 'Second thoughts');
  await page.click('#submit-comment');
  await page.waitForSelector('.comment-modal-error[hidden]', { state: 'attached' });
  assert.deepEqual([...community.comments.values()].map((c) => [c.post_id, c.content]), [[posts[0].id, 'Second thoughts']]);
  await page.keyboard.press('Escape');
  await page.waitForSelector('#comment-modal', { state: 'detached' });

  // A post the store refuses: no success toast, the error in the dialog.
  await page.click('#create-post-btn');
  community.failNext('create_post', 'Database is locked');
  await writePost(page, 'Kept or not');
  await page.waitForSelector('.create-post-error:not([hidden])');
  assert.equal(await text(page, '.create-post-error'), 'Failed to create post: Database is locked');
  assert.deepEqual(await toastsSoFar(page), []);
  await page.click('#create-post-modal .submit-btn');
  await page.waitForSelector('#create-post-modal', { state: 'detached' });
  assert.deepEqual(await toastsOnceShown(page), ['Post created successfully!']);
  assert.ok([...community.posts.values()].some((post) => post.title === 'Kept or not'));
  assert.equal(await page.evaluate(async () => (await import('./lib/api.js')).default.isMockMode()), false);
  assert.equal(dialogs.length, 1, 'no other notice');
});

test('without the shell, or with a store that does not answer at start, the feed says it is sample data', async (t) => {
  for (const options of [{ shell: false }, { community: new FakeCommunity({ database: false }) }]) {
    const { page, context } = await start(t, options);
    await recordToasts(page);
    await page.waitForSelector('.main-content > #sample-notice');
    assert.equal(await text(page, '#sample-notice'), NOTICE);
    // Only the feed's own tabs (the feed and the chat beside it) stand between.
    assert.deepEqual(
      await page.evaluate(() => {
        const between = [];
        let node = document.getElementById('sample-notice').nextElementSibling;
        for (; node && node.id !== 'feed-container'; node = node.nextElementSibling) between.push(node.className);
        return [between, node?.id];
      }),
      [['feed-tabs', 'feed-chat'], 'feed-container'],
      'the notice heads the feed',
    );
    assert.ok((await cardIds(page)).every((id) => id.startsWith('post_0')));
    assert.deepEqual(
      await page.$$eval('.sample-label', (nodes) => nodes.map((n) => [n.parentElement.id, n.textContent])),
      [
        ['user-communities', 'Sample communities'],
        ['trending-communities', 'Sample communities'],
      ],
    );
    // A post made here is not in any store, and the page does not say it is.
    await page.click('#create-post-btn');
    await writePost(page, 'Only on this device');
    await page.waitForSelector('#create-post-modal', { state: 'detached' });
    assert.deepEqual(await toastsOnceShown(page), ['Sample data: post kept on this device only, not in the community store']);
    await context.close();
  }
});

test('a new profile’s empty feed leads to the post dialog, which makes the first community with the first post', async (t) => {
  const community = new FakeCommunity();
  const { page } = await start(t, { community });
  await recordToasts(page);
  await page.waitForSelector('#feed-container .feed-empty');
  assert.equal(await text(page, '.feed-empty h2'), 'No posts yet');
  assert.equal(await page.locator('#sample-notice').count(), 0);
  await page.click('.feed-empty-create');
  await page.waitForSelector('#create-post-modal.active');
  assert.equal(await page.isVisible('#post-community'), false, 'no community to pick');
  await page.fill('#post-new-community', 'firsts');
  await writePost(page, 'Hello, store');
  await page.waitForSelector('#create-post-modal', { state: 'detached' });
  const [made] = [...community.communities.values()];
  assert.equal(made.name, 'firsts');
  assert.deepEqual(
    [...community.posts.values()].map((post) => [post.community_id, post.title]),
    [[made.id, 'Hello, store']],
  );
  await waitUntil(page, async () => (await cardCount(page)) === 1, 'the first post in the feed');
  assert.equal(await page.locator('.feed-empty').count(), 0);
  assert.deepEqual(await toastsOnceShown(page), ['Post created successfully!']);
});

// What a user left in local storage after runs on sample data: their user,
// three posts (two in one built-in community), a comment and a reply on a
// post of theirs, a comment on a built-in post, and a vote on each kind.
const SAMPLE_RUNS = {
  plinkor_user_id: 'usr_local1',
  plinkor_mock_user: JSON.stringify({
    id: 'usr_local1',
    username: 'user_lx1',
    display_name: 'Ada',
    bio: 'Counts things',
    avatar_url: null,
    reputation: 0,
  }),
  plinkor_mock_posts: JSON.stringify(
    [
      ['post_l3', 'comm_cryptography', 'Cryptography', 'Third'],
      ['post_l2', 'comm_rust_lang', 'RustLang', 'Second'],
      ['post_l1', 'comm_rust_lang', 'RustLang', 'First'],
    ].map(([id, communityId, communityName, title]) => ({
      id,
      community_id: communityId,
      community_name: communityName,
      author_id: 'usr_local1',
      author_username: 'user_lx1',
      post_type: 'text',
      title,
      content: `Body of ${title}`,
      url: null,
      vote_score: 1,
      comment_count: 0,
      created_at: new Date().toISOString(),
    })),
  ),
  plinkor_mock_comments: JSON.stringify([
    { id: 'comm_c1', post_id: 'post_l1', author_id: 'usr_local1', parent_id: null, content: 'On my first', vote_score: 1 },
    { id: 'comm_c2', post_id: 'post_l1', author_id: 'usr_local1', parent_id: 'comm_c1', content: 'A reply', vote_score: 1 },
    { id: 'comm_c3', post_id: 'post_001', author_id: 'usr_local1', parent_id: null, content: 'On a sample post', vote_score: 1 },
  ]),
  plinkor_mock_votes: JSON.stringify([
    { user_id: 'usr_local1', target_id: 'post_l2', target_type: 'post', value: 1 },
    { user_id: 'usr_local1', target_id: 'post_003', target_type: 'post', value: 1 },
  ]),
};

const storedTitles = (community) => [...community.posts.values()].map((post) => post.title).sort();
const localStore = (page) =>
  page.evaluate(() => ({
    posts: JSON.parse(localStorage.getItem('plinkor_mock_posts')).map((p) => p.id),
    comments: JSON.parse(localStorage.getItem('plinkor_mock_comments')).map((c) => c.id),
    votes: JSON.parse(localStorage.getItem('plinkor_mock_votes')).map((v) => v.target_id),
    user: localStorage.getItem('plinkor_mock_user'),
  }));

test('what was made on sample data is moved into the store once, and the user is told', async (t) => {
  const community = new FakeCommunity();
  const { page, logs } = await start(t, { community, storage: SAMPLE_RUNS });
  await page.waitForSelector('#sample-move-notice');
  assert.equal(
    await text(page, '#sample-move-notice span'),
    'Moved from sample data into the community store: 3 posts, 2 comments, 1 vote, your profile. ' +
      '2 communities were made to hold them. 2 records on built-in sample posts stay on this device with the sample data.',
  );
  const [user] = [...community.users.values()];
  assert.deepEqual([user.username, user.display_name, user.bio], ['user_lx1', 'Ada', 'Counts things']);
  assert.deepEqual(
    [...community.communities.values()].map((c) => c.name).sort(),
    ['Cryptography', 'RustLang'],
  );
  const byTitle = Object.fromEntries([...community.posts.values()].map((post) => [post.title, post]));
  assert.deepEqual(storedTitles(community), ['First', 'Second', 'Third']);
  assert.ok(Object.values(byTitle).every((post) => post.author_id === user.id));
  assert.equal(byTitle.First.community_id, byTitle.Second.community_id);
  assert.equal(byTitle.Second.vote_score, 1, 'the vote on a moved post');
  const comments = [...community.comments.values()];
  const top = comments.find((c) => c.content === 'On my first');
  assert.deepEqual(
    comments.map((c) => [c.post_id, c.content, c.parent_id]),
    [
      [byTitle.First.id, 'On my first', null],
      [byTitle.First.id, 'A reply', top.id],
    ],
  );
  assert.deepEqual(await localStore(page), { posts: [], comments: ['comm_c3'], votes: ['post_003'], user: null });
  assert.deepEqual((await cardIds(page)).sort(), Object.values(byTitle).map((p) => p.id).sort());

  // The next start moves nothing and says nothing.
  const made = community.calls.length;
  await page.reload();
  await waitUntil(page, () => logs.filter((line) => line === READY).length === 2, 'the second start');
  assert.equal(await cardCount(page), 3);
  const later = community.calls.slice(made).map((call) => call.cmd);
  for (const command of ['create_user', 'create_post', 'create_comment', 'create_community', 'vote', 'update_user_profile']) {
    assert.ok(!later.includes(command), `${command} after the restart`);
  }
  assert.equal(await page.locator('#sample-move-notice').count(), 0);
  assert.deepEqual(storedTitles(community), ['First', 'Second', 'Third']);
});

test('a move cut off halfway goes on at the next start without storing anything twice', async (t) => {
  // Cut off by a refusal, and cut off with a create sent whose answer never
  // came (the page closed while it was on its way).
  for (const cut of ['refused', 'unanswered']) {
    const community = new FakeCommunity();
    let creates = 0;
    community.override('create_post', (args, fake) => {
      creates += 1;
      if (creates !== 2) return fake.run('create_post', args);
      if (cut === 'refused') throw 'Database is locked';
      fake.run('create_post', args);
      return new Promise(() => {});
    });
    const opened = await openPlinkor(suite.browser, suite.server, { community, storage: SAMPLE_RUNS });
    t.after(() => opened.context.close());
    const { page } = opened;
    await waitUntil(page, () => community.posts.size === 2 || (cut === 'refused' && creates === 2), 'the cut');
    if (cut === 'refused') {
      await page.waitForSelector('#sample-move-notice');
      assert.match(await text(page, '#sample-move-notice span'), /^Moved from sample data into the community store: 1 post, your profile\. .*Not everything made with sample data could be moved \(Database is locked\); the rest stays on this device and is moved at the next start\.$/);
      assert.deepEqual((await localStore(page)).posts, ['post_l3', 'post_l2'], cut);
    }
    community.overrides.delete('create_post');
    await page.reload();
    await waitForLog(page, opened.logs, READY);
    await waitUntil(page, () => community.comments.size === 2, `the rest moved (${cut})`);
    assert.deepEqual(storedTitles(community), ['First', 'Second', 'Third'], cut);
    assert.equal(community.users.size, 1, cut);
    // The local copies go once the last of the move is stored, a moment after
    // the store has the comments.
    const left = { posts: [], comments: ['comm_c3'], votes: ['post_003'], user: null };
    await waitUntil(page, async () => JSON.stringify(await localStore(page)) === JSON.stringify(left), `the local copies dropped (${cut})`);
    assert.deepEqual(await localStore(page), left);
    await opened.context.close();
  }
});
