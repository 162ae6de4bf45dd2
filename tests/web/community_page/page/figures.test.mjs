// What the page shows follows what the store holds: a card's score after a
// vote, the comment dialog's two counts, a community's members after a join,
// a profile's karma and first-post achievement, the avatar after a rename;
// "Share" copies the post, and "← Back to Feed" covers nothing of the view.
import assert from 'node:assert/strict';
import { test } from 'node:test';

import { FakeCommunity, formatTime, pageSuite, seedCommunity, waitUntil } from './support.mjs';

const { start } = pageSuite();

const cardText = (page, postId, selector) =>
  page.locator(`#feed-container .post-card[data-post-id="${postId}"] ${selector}`).textContent();

test('after an upvote the card shows the score the store holds, and says votes stay on this copy', async (t) => {
  const community = new FakeCommunity();
  const { posts } = seedCommunity(community, { posts: 2 });
  const post = posts[1];
  community.posts.get(post.id).vote_score = 0;
  const { page } = await start(t, { community });
  await page.waitForSelector(`#feed-container .post-card[data-post-id="${post.id}"]`);
  assert.equal(await cardText(page, post.id, '.vote-score'), '0');
  await page.click(`#feed-container .post-card[data-post-id="${post.id}"] .upvote`);
  await waitUntil(page, async () => (await cardText(page, post.id, '.vote-score')) === '1', 'the stored score on the card');
  assert.equal(community.posts.get(post.id).vote_score, 1);
  assert.equal(
    await page.getAttribute(`#feed-container .post-card[data-post-id="${post.id}"] .vote-score`, 'title'),
    'Votes are counted on this copy only; they are not sent to peers',
  );
});

test('the comment dialog counts every comment it shows, as the post does', async (t) => {
  const community = new FakeCommunity();
  const { posts, users } = seedCommunity(community, { posts: 1 });
  const top = community.seedComment({ post_id: posts[0].id, author_id: users[0].id, content: 'top' });
  community.seedComment({ post_id: posts[0].id, author_id: users[1].id, content: 'reply', parent_id: top.id, depth: 1 });
  community.posts.get(posts[0].id).comment_count = 2;
  const { page } = await start(t, { community });
  await page.click('#feed-container .post-card .comment-btn');
  await page.waitForSelector('#comment-modal .comment-controls .comment-count');
  assert.deepEqual(
    await page.evaluate(() => [
      document.querySelector('#comment-modal .post-stats span:last-child').textContent,
      document.querySelector('#comment-modal .comment-controls .comment-count').textContent,
    ]),
    ['2 comments', '2 Comments'],
  );
});

test('joining a community shows the member count the store holds after the join', async (t) => {
  const community = new FakeCommunity();
  const { communities } = seedCommunity(community, { communities: 1, posts: 1 });
  community.communities.get(communities[0].id).member_count = 0;
  const { page } = await start(t, { community });
  await page.click(`#user-communities .community-card[data-community-id="${communities[0].id}"]`);
  await page.waitForSelector('.cv-join-btn');
  await page.click('.cv-join-btn');
  await page.waitForSelector('.cv-join-btn.joined');
  await waitUntil(
    page,
    async () => (await page.$$eval('.cv-member-count', (nodes) => nodes.map((n) => n.textContent))).every((text) => text === '1'),
    'one member shown',
  );
  assert.equal(await page.locator('.cv-member-count').count(), 2);
});

test('a joined community still says "Joined" after a restart, and its cards show the stored count', async (t) => {
  const community = new FakeCommunity();
  const { communities } = seedCommunity(community, { communities: 1, posts: 1 });
  const group = communities[0];
  community.communities.get(group.id).member_count = 0;
  community.seedLocalUser();
  const first = await start(t, { community });
  await first.page.click(`#user-communities .community-card[data-community-id="${group.id}"]`);
  await first.page.click('.cv-join-btn');
  await first.page.waitForSelector('.cv-join-btn.joined');
  await waitUntil(
    first.page,
    async () =>
      (await first.page.$$eval(`.community-card[data-community-id="${group.id}"] .community-members`, (nodes) => nodes.map((n) => n.textContent))).join() ===
      '1 members,1 members',
    'both sidebar cards counting the new member',
  );
  await first.context.close();

  const again = await start(t, { community });
  await again.page.click(`#user-communities .community-card[data-community-id="${group.id}"]`);
  await again.page.waitForSelector('.cv-join-btn');
  assert.deepEqual(
    await again.page.$eval('.cv-join-btn', (node) => [node.textContent, node.classList.contains('joined')]),
    ['Joined', true],
  );
  assert.deepEqual(await again.page.$$eval('.cv-member-count', (nodes) => nodes.map((n) => n.textContent)), ['1', '1']);
  await again.page.click('.cv-join-btn');
  assert.equal(community.callsOf('join_community').length, 1, 'a joined community is not joined again');
});

test('a profile counts the karma of the user’s posts and comments and grants "First Post" for a first post', async (t) => {
  const community = new FakeCommunity();
  const { communities } = seedCommunity(community, { users: 1, posts: 0 });
  const { page } = await start(t, { community });
  const me = await page.evaluate(() => plinkor.userId);
  const achievement = () =>
    page.evaluate(() => document.querySelector('.profile-achievement[data-achievement="first_post"]')?.className ?? null);
  await page.click('#profile-btn');
  await page.waitForSelector('.profile-karma-grid');
  assert.doesNotMatch(await achievement(), /unlocked/);
  const mine = [3, 0].map((score) =>
    community.seedPost({ community_id: communities[0].id, author_id: me, title: `mine ${score}`, vote_score: score, created_at: formatTime(Date.now()) }),
  );
  // Comment karma: the scores of the user's comments, under their own posts
  // and under another's, and not those of another's comments.
  const other = community.seedPost({ community_id: communities[0].id, title: 'theirs', vote_score: 7, comment_count: 2, created_at: formatTime(Date.now()) });
  community.posts.get(mine[1].id).comment_count = 1;
  community.seedComment({ post_id: other.id, author_id: me, content: 'upvoted twice', vote_score: 2 });
  community.seedComment({ post_id: other.id, content: 'not mine', vote_score: 5 });
  community.seedComment({ post_id: mine[1].id, author_id: me, content: 'upvoted once', vote_score: 1 });
  await page.click('.back-to-feed-btn');
  await page.click('#profile-btn');
  await page.waitForSelector('.profile-karma-grid');
  assert.deepEqual(
    await page.$$eval('.profile-karma-grid .profile-karma-value', (nodes) => nodes.map((n) => n.textContent)),
    ['6', '3', '3'],
  );
  assert.match(await achievement(), /unlocked/);
});

test('the avatar follows a new display name, and editing keeps the picture', async (t) => {
  const community = new FakeCommunity();
  seedCommunity(community, { posts: 1 });
  const { page } = await start(t, { community, prompts: ['Zoe Quill', 'Writes things'] });
  const me = await page.evaluate(() => plinkor.userId);
  community.users.get(me).avatar_url = 'https://pictures.example/zoe.png';
  await page.click('#profile-btn');
  await page.waitForSelector('.profile-actions button');
  await page.click('.profile-actions button');
  await waitUntil(page, async () => (await page.textContent('#user-avatar')) === 'Z', 'the new letter');
  assert.match(await page.getAttribute('#user-avatar', 'title'), /^Zoe Quill \(u\/user_/);
  assert.equal(community.users.get(me).avatar_url, 'https://pictures.example/zoe.png');
  assert.equal(community.users.get(me).display_name, 'Zoe Quill');
});

test('"Share" copies the post to the clipboard and says so', async (t) => {
  const community = new FakeCommunity();
  const { posts } = seedCommunity(community, { posts: 1 });
  const opened = await start(t, { community });
  const { page, context } = opened;
  await context.grantPermissions(['clipboard-read', 'clipboard-write']);
  const share = page.locator(`#feed-container .post-card[data-post-id="${posts[0].id}"] .share-btn`);
  await share.click();
  await waitUntil(page, async () => (await share.textContent()).trim() === 'Copied', 'the word that it was copied');
  assert.equal(await page.evaluate(() => navigator.clipboard.readText()), `${posts[0].title}\n${posts[0].content}`);
  await waitUntil(page, async () => (await share.textContent()).trim() === 'Share', 'the label back');
});

test('"← Back to Feed" covers nothing of the page', async (t) => {
  const community = new FakeCommunity();
  seedCommunity(community, { posts: 1 });
  for (const viewport of [{ width: 1200, height: 800 }, { width: 700, height: 800 }]) {
    const { page } = await start(t, { community, viewport });
    await page.click('#profile-btn');
    await page.waitForSelector('.profile-header');
    // What of the application's own frame lies under the button: anything
    // drawn that is neither the button nor one of the boxes holding it.
    const covered = await page.evaluate(() => {
      const back = document.querySelector('.back-to-feed-btn');
      const b = back.getBoundingClientRect();
      return [...document.querySelectorAll('#app *')]
        .filter((element) => !element.contains(back) && !back.contains(element))
        .filter((element) => {
          const o = element.getBoundingClientRect();
          return o.width > 0 && o.height > 0 && b.left < o.right && o.left < b.right && b.top < o.bottom && o.top < b.bottom;
        })
        .map((element) => element.id || element.className || element.tagName);
    });
    assert.deepEqual(covered, [], `at ${viewport.width} px`);
  }
});
