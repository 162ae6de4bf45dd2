// The community data layer in the real program's main window: the page's API
// layer serves the native store when the program's store answers at start and
// sample data only when it does not; a failed native call reaches its caller
// and changes nothing; what the user creates is still there after a reload.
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

async function storeAnswers() {
  const probe = await browser.invoke('get_feed', { algorithm: 'hot', limit: 1, offset: 0 });
  return !('err' in probe);
}

test('the page takes its records from the store when it answers, and a failed call switches nothing', async () => {
  const native = await storeAnswers();
  const seen = await inPage(`async () => {
    const { PlinkorAPI } = await import(${JSON.stringify(API)});
    await PlinkorAPI.initialize();
    let refused = null;
    try {
      await PlinkorAPI.getUser('not-an-id');
    } catch (error) {
      refused = String(error?.message ?? error);
    }
    const feed = await PlinkorAPI.getFeed('hot', 20, 0);
    return {
      mock: PlinkorAPI.isMockMode(),
      refused,
      mockAfter: PlinkorAPI.isMockMode(),
      sampleFeed: feed.length > 0 && feed.every((post) => /^post_0\\d\\d$/.test(post.id)),
      chat: await PlinkorAPI.zulipIsConnected(),
    };
  }`);
  assert.equal(seen.mock, !native, 'sample data only without a store');
  assert.equal(seen.mockAfter, seen.mock);
  assert.equal(seen.sampleFeed, !native);
  assert.equal(seen.chat, false, 'the chat question is the program\'s own answer');
  if (native) assert.match(seen.refused, /invalid/, 'the store\'s refusal reaches the caller');
  else assert.equal(seen.refused, null, 'the sample service knows no such user');
});

test('a post created through the page is still there after the page reloads', async () => {
  const created = await inPage(`async () => {
    const { PlinkorAPI } = await import(${JSON.stringify(API)});
    await PlinkorAPI.initialize();
    const user = await PlinkorAPI.createUser('e2e_writer');
    const community = await PlinkorAPI.createCommunity('e2e-kept', null);
    const post = await PlinkorAPI.createPost(community.id, 'text', 'Kept across a reload', null, null, user.id);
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
    return [post.id, post.title];
  }`);
  assert.deepEqual(newest, [created, 'Kept across a reload']);
});
