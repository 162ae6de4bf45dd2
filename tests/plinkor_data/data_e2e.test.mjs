// The community data layer in the real program: at start the native
// community store is not initialised, so the page's API layer, loaded in the
// main window, hands the page to sample data; what the user creates there is
// kept in the web view's storage across a reload.
import assert from 'node:assert/strict';
import { test } from 'node:test';

import { programForTests } from '../support/webdriver_session.mjs';

const API = 'plinkor-asset://localhost/lib/api.js';

const browser = programForTests();

async function inPage(body) {
  const answer = await browser.settle(body);
  assert.ok(!('err' in answer), answer.err);
  return answer.ok;
}

test('a community store that is not initialised hands the main window page to sample data', async () => {
  assert.deepEqual(await browser.invoke('get_feed', { algorithm: 'hot', limit: 1, offset: 0 }), {
    err: 'Database not initialized',
  });
  const seen = await inPage(`async () => {
    const { PlinkorAPI } = await import(${JSON.stringify(API)});
    await PlinkorAPI.initialize();
    const feed = await PlinkorAPI.getFeed('hot', 20, 0);
    const communities = await PlinkorAPI.listCommunities(10, 0);
    return {
      mock: PlinkorAPI.isMockMode(),
      offered: PlinkorAPI.getSampleDataManager().isEnabled(),
      feed: feed.map((post) => post.id),
      communities: communities.length,
      chat: await PlinkorAPI.zulipIsConnected(),
    };
  }`);
  assert.deepEqual(seen, {
    mock: true,
    offered: true,
    feed: Array.from({ length: 15 }, (_, i) => `post_${String(i + 1).padStart(3, '0')}`),
    communities: 10,
    chat: false,
  });
});

test('a post created with sample data is still there after the page reloads', async () => {
  const created = await inPage(`async () => {
    const { PlinkorAPI } = await import(${JSON.stringify(API)});
    await PlinkorAPI.initialize();
    const post = await PlinkorAPI.createPost('comm_rust_lang', 'text', 'Kept across a reload', null, null, 'usr_me');
    window.beforeReload = true;
    return post.id;
  }`);
  await browser.script('location.reload()');
  // The new document is the one without the old one's mark.
  await browser.until(
    `return document.readyState === 'complete' && window.beforeReload === undefined`,
    'the page to load again',
  );
  const newest = await inPage(`async () => {
    const { PlinkorAPI } = await import(${JSON.stringify(API)});
    await PlinkorAPI.initialize();
    const [post] = await PlinkorAPI.getFeed('new', 1, 0);
    return [post.id, post.title, post.community_name];
  }`);
  assert.deepEqual(newest, [created, 'Kept across a reload', 'RustLang']);
});
