// Communities can be made and opened at any time: "+ Create Community" in
// the sidebar, the "Communities" button of the top bar, and the post
// dialog's new community, whose community the lists show at once.
import assert from 'node:assert/strict';
import { test } from 'node:test';

import { FakeCommunity, pageSuite, seedCommunity, waitUntil } from './support.mjs';

const { start } = pageSuite();

const listed = (page, list) =>
  page.evaluate((id) => [...document.querySelectorAll(`#${id} .community-name`)].map((n) => n.textContent), list);

test('"+ Create Community" makes a community named by the reader, lists it and opens it', async (t) => {
  const community = new FakeCommunity();
  seedCommunity(community, { communities: 2, posts: 1 });
  const { page, dialogs } = await start(t, { community, prompts: ['gardening', 'About plants'] });
  await page.click('.sidebar .create-community-btn');
  await waitUntil(page, () => [...community.communities.values()].some((c) => c.name === 'gardening'), 'the new community');
  const made = [...community.communities.values()].find((c) => c.name === 'gardening');
  assert.equal(made.description, 'About plants');
  assert.deepEqual(dialogs.map((d) => [d.type, d.message]), [['prompt', 'Community name:'], ['prompt', 'Description (optional):']]);
  await page.waitForSelector('#community-view-container');
  await waitUntil(page, async () => (await listed(page, 'user-communities')).includes('gardening'), 'the community in the list');
  assert.ok((await listed(page, 'trending-communities')).includes('gardening'));
  assert.deepEqual(community.callsOf('get_community').at(-1), { id: made.id });

  // A dismissed name makes nothing.
  const before = community.communities.size;
  await page.click('.sidebar .create-community-btn');
  await waitUntil(page, () => dialogs.length === 3, 'the third prompt');
  assert.equal(community.communities.size, before);
});

test('"Communities" lists every community, each opening its view', async (t) => {
  const community = new FakeCommunity();
  const { communities } = seedCommunity(community, { communities: 3, posts: 1 });
  const { page } = await start(t, { community });
  await page.click('#communities-btn');
  await page.waitForSelector('#communities-view-container .community-card');
  assert.deepEqual(
    new Set(await listed(page, 'communities-view-container')),
    new Set(communities.map((c) => c.name)),
  );
  assert.equal(await page.locator('#communities-view-container .create-community-btn').textContent(), '+ Create Community');
  await page.click(`#communities-view-container .community-card[data-community-id="${communities[1].id}"]`);
  await page.waitForSelector('#community-view-container');
  assert.deepEqual(community.callsOf('get_community').at(-1), { id: communities[1].id });
  await page.click('.back-to-feed-btn');
  await page.waitForSelector('#feed-container .post-card');
});

test('a post in a community the post dialog made puts that community in the lists at once', async (t) => {
  const community = new FakeCommunity();
  seedCommunity(community, { communities: 1, posts: 1 });
  const { page } = await start(t, { community });
  await page.click('#create-post-btn');
  await page.waitForSelector('#create-post-modal.active #post-community option[value="new-community"]', { state: 'attached' });
  await page.selectOption('#post-community', 'new-community');
  await page.fill('#post-new-community', 'second');
  await page.fill('#post-title', 'In the second');
  await page.fill('#post-content', 'Body');
  await page.click('#create-post-modal .submit-btn');
  await waitUntil(page, async () => (await listed(page, 'user-communities')).includes('second'), 'the new community in the list');
  const made = [...community.communities.values()].find((c) => c.name === 'second');
  await page.waitForSelector(`#feed-container .post-card .post-community[data-community-id="${made.id}"]`);
});

// [what opens, the control that opens it, the view's heading]
const VIEWS = [
  ['a community', '.sidebar .community-card', '#community-view-container h2.cv-name'],
  ['the profile', '#profile-btn', '#profile-view-container h2.profile-name'],
];

test('an opened view takes the focus on its heading, and Back to Feed gives it back to the opener', async (t) => {
  const community = new FakeCommunity();
  seedCommunity(community, { communities: 2, posts: 2 });
  const { page } = await start(t, { community });
  await page.waitForSelector('#feed-container .post-card');
  for (const [what, opener, heading] of VIEWS) {
    await page.waitForSelector(opener);
    await page.focus(opener);
    await page.evaluate(() => (window.__opener = document.activeElement));
    await page.keyboard.press('Enter');
    await waitUntil(page, () => page.evaluate((s) => document.activeElement?.matches(s) ?? false, heading), `the focus on the heading of ${what}`);
    await page.focus('.back-to-feed-btn');
    await page.keyboard.press('Enter');
    await page.waitForSelector('#feed-container .post-card');
    assert.equal(await page.evaluate(() => document.activeElement === window.__opener), true, `the focus back on the opener of ${what}`);
  }
});
