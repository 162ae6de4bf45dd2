// Posts and comments that peers' copies send reach the page through the
// native side's "plinkor-record-arrived" event, delivered here as the shell
// delivers it; nobody reloads the page or changes the feed's order.
import assert from 'node:assert/strict';
import { test } from 'node:test';

import { FakeCommunity, feedCalls, formatTime, pageSuite, seedCommunity, waitUntil } from './support.mjs';

const { start } = pageSuite();

const titles = (page) =>
  page.evaluate(() => [...document.querySelectorAll('#feed-container .post-card .post-title')].map((t) => t.textContent));

function arrive(page, record) {
  return page.evaluate((payload) => window.__OVEX_DELIVER__('plinkor-record-arrived', payload), record);
}

// A post as a peer's copy sends it: another author, with its names.
function peerPost(community, group, title) {
  return community.seedPost({
    community_id: group.id,
    author_id: '0b3f2a52-6a3e-4f0e-9d0e-5c1d2f3a4b5c',
    title,
    created_at: formatTime(Date.now()),
    author_username: 'ann_on_a',
    community_name: group.name,
  });
}

test('posts from peers are drawn at the head of the feed on their own, once each, a burst with one request', async (t) => {
  for (const seeded of [0, 3]) {
    const community = new FakeCommunity();
    const { communities: [group] } = seedCommunity(community, { posts: seeded });
    const { page } = await start(t, { community });
    await page.waitForSelector(seeded ? '#feed-container .post-card' : '#feed-container .feed-empty');
    const before = await titles(page);
    const pagesBefore = feedCalls(community).length;

    const arrived = Array.from({ length: 5 }, (_, i) => peerPost(community, group, `From A ${i}`));
    for (const post of arrived) await arrive(page, { kind: 'post', id: post.id, post_id: post.id });
    await waitUntil(page, async () => (await titles(page)).length === seeded + 5, `the arrived posts (${seeded} shown before)`);
    const shown = await titles(page);
    assert.deepEqual(shown.slice(5), before, 'the cards shown before stay, below the new ones');
    assert.deepEqual(new Set(shown.slice(0, 5)), new Set(arrived.map((post) => post.title)));
    assert.equal(feedCalls(community).length, pagesBefore + 1, 'one first page for the whole burst');
    // Said without moving the focus, when the reader pauses.
    assert.deepEqual(
      await page.evaluate(() => {
        const region = document.getElementById('plinkor-announcer');
        return [region?.getAttribute('role'), region?.getAttribute('aria-live'), region?.textContent];
      }),
      ['status', 'polite', '5 new posts'],
    );
    assert.equal(await page.locator('#feed-container .feed-empty').count(), 0);
    const card = page.locator(`.post-card[data-post-id="${arrived[0].id}"]`);
    assert.deepEqual(
      [await card.locator('.post-community').textContent(), await card.locator('.post-author').textContent()],
      [`p/${group.name}`, 'u/ann_on_a'],
    );

    // Told again about a post it shows: nothing new is drawn.
    await arrive(page, { kind: 'post', id: arrived[0].id, post_id: arrived[0].id });
    await waitUntil(page, () => feedCalls(community).length === pagesBefore + 2, 'the second look');
    assert.equal((await titles(page)).length, seeded + 5);
  }
});

test('a comment from a peer appears in the open comment dialog and on its card, the reader’s draft kept', async (t) => {
  const community = new FakeCommunity();
  const { posts: [post] } = seedCommunity(community, { posts: 2 });
  const { page } = await start(t, { community });
  await page.locator(`.post-card[data-post-id="${post.id}"] .comment-btn`).click();
  await page.waitForSelector('#comment-modal #comment-input');
  await page.fill('#comment-input', 'half written');

  const comment = community.seedComment({
    post_id: post.id,
    author_id: '0b3f2a52-6a3e-4f0e-9d0e-5c1d2f3a4b5c',
    content: 'Written on A',
    author_username: 'ann_on_a',
  });
  community.posts.get(post.id).comment_count += 1;
  await arrive(page, { kind: 'comment', id: comment.id, post_id: post.id });
  await page.waitForFunction(() =>
    [...document.querySelectorAll('#comments-container .comment-content')].some((c) => c.textContent === 'Written on A'),
  );
  assert.equal(await page.inputValue('#comment-input'), 'half written');
  assert.match(await page.locator('#comments-container .comment').first().textContent(), /u\/ann_on_a/);
  await page.waitForFunction(
    (id) => document.querySelector(`#feed-container .post-card[data-post-id="${id}"] .comment-count`)?.textContent === '1 comment',
    post.id,
  );
});
