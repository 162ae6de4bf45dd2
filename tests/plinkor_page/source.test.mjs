// Where the community page's records come from: the native store whenever it
// answers at start, sample data (and a notice saying so) only without one; a
// failed call shown where the user acted, never a switch to sample data; and
// the empty feed of a new profile.
import assert from 'node:assert/strict';
import { test } from 'node:test';

import { FakeCommunity, cardCount, pageSuite, seedCommunity, waitUntil } from './support.mjs';

const { start } = pageSuite();

const NOTICE = 'Sample data: not connected to the community store';

const cardIds = (page) => page.$$eval('#feed-container .post-card', (cards) => cards.map((card) => card.dataset.postId));
const text = (page, selector) => page.evaluate((s) => document.querySelector(s)?.textContent ?? null, selector);
const toasts = (page) => page.$$eval('.create-post-toast', (nodes) => nodes.map((node) => node.textContent));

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
  await page.evaluate(() => plinkor.updateNeuralStats());
  const asked = community.callsOf('get_feed').length;
  await page.evaluate(() => plinkor.refreshFeed());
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
  assert.deepEqual(await toasts(page), []);
  await page.click('#create-post-modal .submit-btn');
  await page.waitForSelector('#create-post-modal', { state: 'detached' });
  assert.deepEqual(await toasts(page), ['Post created successfully!']);
  assert.ok([...community.posts.values()].some((post) => post.title === 'Kept or not'));
  assert.equal(await page.evaluate(async () => (await import('./lib/api.js')).default.isMockMode()), false);
  assert.equal(dialogs.length, 1, 'no other notice');
});

test('without the shell, or with a store that does not answer at start, the feed says it is sample data', async (t) => {
  for (const options of [{ shell: false }, { community: new FakeCommunity({ database: false }) }]) {
    const { page, context } = await start(t, options);
    await page.waitForSelector('.main-content > #sample-notice');
    assert.equal(await text(page, '#sample-notice'), NOTICE);
    assert.equal(
      await page.evaluate(() => document.getElementById('sample-notice').nextElementSibling.id),
      'feed-container',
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
    assert.deepEqual(await toasts(page), ['Sample data: post kept on this device only, not in the community store']);
    await context.close();
  }
});

test('a new profile’s empty feed leads to the post dialog, which makes the first community with the first post', async (t) => {
  const community = new FakeCommunity();
  const { page } = await start(t, { community });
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
  assert.deepEqual(await toasts(page), ['Post created successfully!']);
});
