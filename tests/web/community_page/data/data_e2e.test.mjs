// The community data layer in the real program: at start the native
// community store and its engines are there and answer, so the page's API
// layer, loaded in the main window, works on them rather than on sample data;
// a failed native call reaches its caller and changes nothing; what the user
// creates is still there after a reload.
import assert from 'node:assert/strict';
import { test } from 'node:test';

import { programForTests } from '../../../support/webdriver_session.mjs';

const API = 'plinkor-asset://localhost/lib/api.js';

const browser = programForTests();

async function inPage(body) {
  const answer = await browser.settle(body);
  assert.ok(!('err' in answer), answer.err);
  return answer.ok;
}

test('at start the community store and its engines answer, and the page uses them', async () => {
  const user = '11111111-2222-4333-8444-555555555555';
  assert.deepEqual(await browser.invoke('get_feed', { algorithm: 'hot', limit: 1, offset: 0 }), { ok: [] });
  assert.deepEqual(await browser.invoke('get_neural_stats', { userId: user }), { ok: null });
  const trained = await browser.invoke('train_neural_profile', { userId: user, interactions: [] });
  assert.equal(trained.ok?.generation, 1, trained.err);
  assert.deepEqual(await browser.invoke('semantic_search', { query: 'anything', topK: 3 }), { ok: [] });
  assert.deepEqual(await browser.invoke('step_neuroresonance_network', { dt: 0.1 }), { ok: null });
  assert.deepEqual(await browser.invoke('get_network_coherence'), { ok: 0 });
  const seen = await inPage(`async () => {
    const { PlinkorAPI } = await import(${JSON.stringify(API)});
    await PlinkorAPI.initialize();
    await PlinkorAPI.getFeed('hot', 20, 0);
    return { mock: PlinkorAPI.isMockMode() };
  }`);
  assert.deepEqual(seen, { mock: false });
});

test('a failed native call reaches its caller and switches nothing to sample data', async () => {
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
  assert.equal(seen.mock, false, 'the store serves the page');
  assert.equal(seen.mockAfter, false);
  assert.equal(seen.sampleFeed, false);
  assert.equal(seen.chat, false, 'the chat question is the program\'s own answer');
  assert.match(seen.refused, /invalid/, 'the store\'s refusal reaches the caller');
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
