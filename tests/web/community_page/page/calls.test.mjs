// The community page in headless Chromium and the calls it makes: interaction
// batches for training, calls the native side refuses, a chat-fed feed, a
// comment on sample data, chat auto-connect, a first page that cannot be
// loaded and profile editing.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';

import { FakeCommunity, PLINKOR_DIR, cardCount, pageSuite, seedCommunity, servePlinkor, waitForLog, waitUntil } from './support.mjs';

const { start } = pageSuite();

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
        for (let i = 0; i < count; i++) plinkor.neural.recordInteraction(ids[(i + offset) % ids.length], 'view', 1000 + offset + i);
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
  await page.waitForFunction(() => plinkor.neural.interactions.length === 3 && !plinkor.neural.training);
  await waitUntil(page, () => community.callsOf('get_neural_stats').length >= 1, 'statistics after training');
  await record(7, 200);
  await waitUntil(page, () => trained.length === 2, 'the second training call');
  assert.deepEqual(trained[1].map((i) => i.duration_ms), [1100, 1101, 1102, 1200, 1201, 1202, 1203, 1204, 1205, 1206]);
  await page.waitForFunction(() => plinkor.neural.interactions.length === 0);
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
    for (let i = 0; i < 10; i++) plinkor.neural.recordInteraction(id, 'view', 2000);
  }, posts[0].id);
  await waitForLog(page, logs, 'Failed to train neural profile:');
  await page.waitForFunction(() => !plinkor.neural.training);
  assert.equal(await page.evaluate(() => plinkor.neural.interactions.length), 10);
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
  assert.deepEqual(dialogs, [{ type: 'alert', message: 'Failed to submit vote: Post not found', defaultValue: '' }]);
  // Reading goes on from the native store.
  const feed = await page.evaluate(async () => (await import('./lib/api.js')).default.getFeed('new', 20, 0));
  assert.deepEqual(feed.map((p) => p.id).sort(), posts.map((p) => p.id).sort());
});

test('with a chat server set the own posts stay in every feed order, and the chat is a tab beside them', async (t) => {
  const community = new FakeCommunity({ zulip: true });
  const { users, posts } = seedCommunity(community, { posts: 3 });
  community.seedStream({ name: 'lounge' });
  community.seedMessage({
    stream: 'lounge',
    topic: 'general',
    content: '<p>Second message with <b>html</b><img src="x" onerror="window.ran = 1"><script>window.ran = 2</script></p>',
  });
  const { page } = await start(t, { community, storage: { plinkor_user_id: users[0].id } });
  const feedIds = () => page.$$eval('#feed-container .post-card', (cards) => cards.map((c) => c.dataset.postId).sort());
  await waitUntil(page, async () => (await cardCount(page)) === 3, 'the own posts');
  for (const algorithm of ['new', 'top', 'neural', 'resonance', 'hot']) {
    await page.click(`.algo-btn[data-algo="${algorithm}"]`);
    await waitUntil(page, async () => JSON.stringify(await feedIds()) === JSON.stringify(posts.map((p) => p.id).sort()), algorithm);
  }

  await page.click('.feed-tab[data-tab="chat"]');
  await page.waitForSelector('.feed-chat .cv-message');
  const shown = await page.evaluate(() => ({
    feedHidden: document.getElementById('feed-container').hidden,
    html: document.querySelector('.feed-chat .cv-message-content').innerHTML,
    arrows: document.querySelectorAll('.feed-chat .vote-btn').length,
    ran: window.ran ?? null,
  }));
  assert.deepEqual(shown, { feedHidden: true, html: '<p>Second message with <b>html</b></p>', arrows: 0, ran: null });
  assert.equal(community.callsOf('zulip_get_messages').at(-1).streamName, 'lounge');
  // A feed order chosen goes back to the feed, which kept its posts.
  await page.click('.algo-btn[data-algo="new"]');
  await waitUntil(page, () => page.evaluate(() => !document.getElementById('feed-container').hidden), 'the feed again');
  assert.equal(await cardCount(page), 3);
});

test('chat errors are one sentence with a way to fix them, and a refusing server is asked at most once a minute', async (t) => {
  const community = new FakeCommunity({ zulip: true });
  const { users } = seedCommunity(community, { posts: 1 });
  community.seedStream({ name: 'lounge' });
  const { page, context } = await start(t, { community, clock: true, storage: { plinkor_user_id: users[0].id } });
  const asked = () => community.callsOf('zulip_get_messages').length;
  const notice = () => page.evaluate(() => document.querySelector('.feed-chat .cv-chat-error')?.textContent ?? null);
  const cases = [
    [
      'Failed to get messages: API error: 401 Unauthorized: {"code":"INVALID_API_KEY","msg":"Invalid API key","result":"error"}',
      'The chat server refused the account: check the chat e-mail and the API key in the desktop keyring.',
    ],
    [
      'Failed to get messages: API error: 400 Bad Request: {"code":"BAD_NARROW","msg":"Invalid narrow operator: unknown stream lounge","result":"error"}',
      'The chat server has no stream "lounge": create it there to chat here.',
    ],
  ];
  for (const [refusal, sentence] of cases) {
    community.override('zulip_get_messages', () => {
      throw refusal;
    });
    const before = asked();
    await page.click('.feed-tab[data-tab="feed"]');
    await page.click('.feed-tab[data-tab="chat"]');
    await waitUntil(page, async () => (await notice()) === sentence, sentence);
    assert.equal(asked(), before + 1);
    // The poll goes on every 3 s, but the refusing server is not asked again
    // until a minute has passed (the jumps fire the poll's timer each time).
    for (let i = 0; i < 19; i++) await context.clock.fastForward(3000);
    assert.equal(asked(), before + 1, 'no request within the minute');
    await context.clock.fastForward(4000);
    await waitUntil(page, () => asked() === before + 2, 'the one request after the minute');
    assert.ok(!(await page.textContent('.feed-chat')).includes('{'), 'no JSON is shown');
  }
});

test('without chat settings the chat tab says how to connect and asks the server nothing', async (t) => {
  const community = new FakeCommunity();
  const { users } = seedCommunity(community, { posts: 1 });
  const { page } = await start(t, { community, viewport: { width: 1200, height: 800 }, storage: { plinkor_user_id: users[0].id } });
  await page.click('.feed-tab[data-tab="chat"]');
  const status = await page.waitForSelector('.feed-chat .cv-chat-status');
  assert.match(await status.textContent(), /^Not connected to Ovex Chat: set the chat server and e-mail .*plinkor_chat_server_url.* API key .*plinkor_chat_api_key.*\.$/);
  const input = await page.evaluate(() => document.querySelector('.feed-chat .cv-chat-input').getBoundingClientRect().bottom);
  assert.ok(input <= 800, `the chat input ends at ${input}`);
  assert.deepEqual([community.callsOf('zulip_get_streams'), community.callsOf('zulip_get_messages')], [[], []]);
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
  // Each page draws its animated background while it is open, so one done
  // with is closed before the next starts.
  await connected.context.close();

  for (const missing of ['plinkor_chat_server_url', 'plinkor_chat_email']) {
    const other = new FakeCommunity();
    const partial = { ...settings };
    delete partial[missing];
    const opened = await start(t, { community: other, storage: partial }, withKey);
    assert.equal(other.callsOf('zulip_connect').length, 0, missing);
    await opened.context.close();
  }
  const noKey = new FakeCommunity();
  const withoutKey = await start(t, { community: noKey, storage: settings });
  assert.equal(noKey.callsOf('zulip_connect').length, 0, 'the shell has no key to give');
  await withoutKey.context.close();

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
        "export * from './api.real.js';",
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
  assert.deepEqual(dialogs, [{ type: 'alert', message: 'Failed to load feed: feed unavailable', defaultValue: '' }]);
  assert.equal(await page.evaluate(() => document.getElementById('loading').classList.contains('visible')), false);
});

test('profile editing asks for the name and bio and saves them; a cancelled name saves nothing', async (t) => {
  const community = new FakeCommunity();
  const { page, logs, dialogs } = await start(t, { community, prompts: ['Ada L.', null, null] });
  const user = await page.evaluate(() => plinkor.currentUser);
  await page.evaluate(() => plinkor.views.editProfile(plinkor.currentUser));
  await waitForLog(page, logs, 'Profile updated');
  assert.deepEqual(dialogs.slice(0, 2), [
    { type: 'prompt', message: 'Display Name:', defaultValue: user.username },
    { type: 'prompt', message: 'Bio:', defaultValue: '' },
  ]);
  assert.deepEqual(community.callsOf('update_user_profile'), [
    { id: user.id, displayName: 'Ada L.', bio: null, avatarUrl: null },
  ]);
  await page.waitForSelector('#profile-view-container');

  await page.evaluate(() => plinkor.views.editProfile(plinkor.currentUser));
  assert.equal(dialogs.length, 3);
  assert.equal(community.callsOf('update_user_profile').length, 1);
});
