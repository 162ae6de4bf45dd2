// The comment dialog, the community view and the network picture in headless
// Chromium: the page folder is served as the shell serves it, the modules run
// for real over the shell's script API, and the community commands are
// answered by the fake of the native side (or, with no shell, by the page's
// own sample data).
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';

import {
  FakeCommunity,
  formatTime,
  openPlinkor,
  pageSuite,
  waitForLog,
  waitUntil,
  withPage,
} from '../page/support.mjs';

// A page of its own that loads the real modules and the page's shared sheets,
// so the components can be driven one at a time.
const HARNESS = `<!doctype html>
<html lang="en"><head><meta charset="utf-8"><title>views</title>
<link rel="stylesheet" href="styles/main.css">
<link rel="stylesheet" href="styles/components.css">
</head><body>
<main class="main-content"><div id="host" class="view-container"></div></main>
<script type="module">
import { showCommunityView } from './components/CommunityView.js';
import { showCommentModal } from './components/CommentModal.js';
import { NeuralVisualizer } from './components/NeuralVisualizer.js';
import { sanitizeMessageHtml } from './components/view-helpers.js';
import PlinkorAPI from './lib/api.js';
window.harness = { showCommunityView, showCommentModal, NeuralVisualizer, sanitizeMessageHtml, PlinkorAPI, events: [] };
window.harnessReady = true;
</script></body></html>`;

const suite = pageSuite({ replace: { 'views-harness.html': HARNESS } });

async function open(options = {}) {
  const session = await openPlinkor(suite.browser, suite.server, { path: 'views-harness.html', ...options });
  await session.page.waitForFunction(() => window.harnessReady === true);
  return session;
}

function pageErrors(logs) {
  return logs.filter((line) => line.startsWith('pageerror'));
}

// A native community with `count` posts, newest first, and a user.
function nativeCommunity(fake, { count, name = 'science', ...fields } = {}) {
  const user = fake.seedUser({ username: 'reader' });
  const community = fake.seedCommunity({ name, ...fields });
  const now = Date.now();
  for (let i = 0; i < count; i++) {
    fake.seedPost({
      community_id: community.id,
      author_id: user.id,
      title: `Post ${i + 1}`,
      vote_score: i,
      created_at: formatTime(now - 60000 * (i + 1)),
      author_username: user.username,
      community_name: community.name,
    });
  }
  return { user, community };
}

async function showView(page, communityId, userId) {
  await page.evaluate(
    ([id, user]) => {
      const host = document.getElementById('host');
      window.view = window.harness.showCommunityView(host, id, {
        currentUserId: user,
        onComment: (postId) => window.harness.events.push(['comment', postId]),
        onCreatePost: (community) => window.harness.events.push(['create', community]),
      });
    },
    [communityId, userId],
  );
}

// The page's sheets make the body the scrolling box, so the end of the view is
// brought into sight rather than the window scrolled.
async function scrollToEnd(page) {
  await page.evaluate(() => {
    const end = document.querySelector('.cv-load-more') ?? document.querySelector('.cv-post-list > :last-child');
    end?.scrollIntoView({ block: 'end' });
  });
}

describe('community view', () => {
  test('a native community with 7 posts: plain banner, no rules, one page only', async () => {
    const fake = new FakeCommunity();
    const { user, community } = nativeCommunity(fake, { count: 7, member_count: 1240 });
    fake.seedCommunity({ name: 'elsewhere' });
    await withPage(() => open({ community: fake }), async ({ page, logs }) => {
      await showView(page, community.id, user.id);
      await page.waitForSelector('.community-view .post-card');
      await scrollToEnd(page);
      const shown = await page.evaluate(() => {
        const text = (selector) => document.querySelector(selector)?.textContent ?? null;
        return {
          cards: document.querySelectorAll('.cv-post-list .post-card').length,
          name: text('.cv-name'),
          icon: text('.cv-icon'),
          banner: getComputedStyle(document.querySelector('.cv-banner')).backgroundImage,
          figures: text('.cv-figures'),
          about: text('.cv-about-description'),
          aboutHeading: text('.cv-about h3'),
          created: text('.cv-created'),
          rules: document.querySelector('.cv-rules') !== null,
          moderators: document.querySelectorAll('.cv-moderators li').length,
          moderatorsHeading: text('.cv-moderators h3'),
          trigger: document.querySelector('.cv-load-more') !== null,
          tabs: [...document.querySelectorAll('.cv-tab')].map((t) => [t.textContent, t.classList.contains('active')]),
          orders: [...document.querySelectorAll('.cv-sort-btn')].map((b) => b.textContent),
          active: text('.cv-sort-btn.active'),
          coherence: [...document.querySelectorAll('.cv-resonance-value')].map((v) => v.textContent),
          canvas: [document.querySelector('.cv-resonance canvas').width, document.querySelector('.cv-resonance canvas').height],
          lattice: document.querySelector('.lattice-space, .cv-lattice, .cv-lattice-badge') !== null,
        };
      });
      assert.equal(shown.cards, 7);
      assert.equal(shown.name, 'p/science');
      assert.equal(shown.icon, 'S');
      assert.equal(shown.banner, 'linear-gradient(135deg, rgb(26, 26, 26), rgb(0, 0, 0))');
      assert.equal(shown.figures, '1.2k members0 online');
      assert.equal(shown.about, 'No description available.');
      assert.equal(shown.aboutHeading, 'About p/science');
      assert.match(shown.created, /^Created [A-Z][a-z]+ \d{1,2}, \d{4}$/);
      assert.equal(shown.rules, false);
      assert.equal(shown.moderators, 0);
      assert.equal(shown.moderatorsHeading, 'Moderators');
      assert.equal(shown.trigger, false);
      assert.deepEqual(shown.tabs, [['Posts', true], ['Ovex Chat', false]]);
      assert.deepEqual(shown.orders, ['🔥 Hot', '✨ New', '🏆 Top', '🧠 Neural', '〰️ Resonance']);
      assert.equal(shown.active, '🔥 Hot');
      assert.deepEqual(shown.coherence, ['0.00', '0']);
      assert.deepEqual(shown.canvas, [280, 200]);
      assert.equal(shown.lattice, false);
      assert.deepEqual(fake.callsOf('get_community'), [{ id: community.id }]);
      assert.deepEqual(fake.callsOf('get_community_feed'), [{ communityId: community.id, limit: 20, offset: 0 }]);
      assert.deepEqual(pageErrors(logs), []);
    });
  });

  test('exactly 20 posts show the trigger; an empty next page removes it', async () => {
    const fake = new FakeCommunity();
    const { user, community } = nativeCommunity(fake, { count: 20 });
    await withPage(() => open({ community: fake }), async ({ page }) => {
      await showView(page, community.id, user.id);
      await page.waitForSelector('.cv-load-more');
      await scrollToEnd(page);
      await waitUntil(page, () => fake.callsOf('get_community_feed').length === 2, 'second page');
      await page.waitForSelector('.cv-load-more', { state: 'detached' });
      assert.deepEqual(
        fake.callsOf('get_community_feed').map((a) => a.offset),
        [0, 20],
      );
      assert.equal(await page.locator('.cv-post-list .post-card').count(), 20);
    });
  });

  test('45 posts arrive in pages of 20 as the reader scrolls', async () => {
    const fake = new FakeCommunity();
    const { user, community } = nativeCommunity(fake, { count: 45 });
    await withPage(() => open({ community: fake, viewport: { width: 1400, height: 700 } }), async ({ page }) => {
      await showView(page, community.id, user.id);
      await page.waitForSelector('.cv-load-more');
      for (const expected of [40, 45]) {
        await scrollToEnd(page);
        await waitUntil(page, async () => (await page.locator('.cv-post-list .post-card').count()) === expected, `${expected} cards`);
      }
      await page.waitForSelector('.cv-load-more', { state: 'detached' });
      assert.deepEqual(
        fake.callsOf('get_community_feed').map((a) => a.offset),
        [0, 20, 40],
      );
      const titles = await page.locator('.cv-post-list .post-title').allTextContents();
      assert.equal(new Set(titles).size, 45);
    });
  });

  test('a community without posts says so', async () => {
    const fake = new FakeCommunity();
    const { user, community } = nativeCommunity(fake, { count: 0, description: 'Nothing here yet' });
    await withPage(() => open({ community: fake }), async ({ page }) => {
      await showView(page, community.id, user.id);
      await page.waitForSelector('.cv-empty');
      assert.equal(await page.textContent('.cv-empty h3'), 'No posts yet');
      assert.equal(await page.textContent('.cv-empty p'), 'Be the first to share something with this community!');
      assert.equal(await page.textContent('.cv-description'), 'Nothing here yet');
      assert.equal(await page.locator('.cv-load-more').count(), 0);
    });
  });

  test('a missing community or a failed load shows the error state', async () => {
    const fake = new FakeCommunity();
    const { user, community } = nativeCommunity(fake, { count: 3 });
    await withPage(() => open({ community: fake }), async ({ page, logs }) => {
      await showView(page, '00000000-0000-4000-8000-000000000000', user.id);
      await page.waitForSelector('.cv-error');
      assert.equal(await page.textContent('.cv-error h2'), 'Error');
      assert.equal(await page.textContent('.cv-error p'), 'Failed to load community');
      assert.equal(await page.textContent('.cv-error button'), 'Go Back');
      assert.equal(await page.locator('.cv-resonance').count(), 0);
      // A failed native call reaches the view, which says why.
      fake.failNext('get_community', 'Database is locked');
      await showView(page, community.id, user.id);
      await waitForLog(page, logs, '[CommunityView] Failed to load:');
      await page.waitForSelector('.cv-error .cv-error-cause');
      assert.equal(await page.textContent('.cv-error .cv-error-cause'), 'Database is locked');
    });
  });

  test('order buttons, Create Post, Join and votes each act once', async () => {
    const fake = new FakeCommunity();
    const { user, community } = nativeCommunity(fake, { count: 3 });
    await withPage(() => open({ community: fake }), async ({ page }) => {
      await showView(page, community.id, user.id);
      await page.waitForSelector('.cv-post-list .post-card');
      await page.click('.cv-sort-btn[data-sort="hot"]');
      await page.click('.cv-sort-btn[data-sort="top"]');
      await page.click('.cv-sort-btn[data-sort="top"]');
      await waitUntil(page, () => fake.callsOf('get_community_feed').length === 2, 'reload');
      assert.equal(await page.textContent('.cv-sort-btn.active'), '🏆 Top');
      assert.deepEqual(fake.callsOf('get_community_feed')[1], { communityId: community.id, limit: 20, offset: 0 });

      await page.click('.cv-create-btn');
      await page.click('.cv-join-btn');
      await page.waitForSelector('.cv-join-btn.joined');
      assert.equal(await page.textContent('.cv-join-btn'), 'Joined');
      await page.click('.cv-join-btn');
      assert.deepEqual(fake.callsOf('join_community'), [{ communityId: community.id, userId: user.id }]);
      assert.equal(await page.textContent('.cv-join-btn'), 'Joined');

      const first = await page.getAttribute('.cv-post-list .post-card', 'data-post-id');
      await page.click('.cv-post-list .post-card .vote-btn.downvote');
      await page.click('.cv-post-list .post-card .comment-btn');
      await waitUntil(page, () => fake.callsOf('vote').length === 1, 'vote');
      assert.deepEqual(fake.callsOf('vote'), [{ userId: user.id, targetId: first, targetType: 'post', value: -1 }]);
      assert.deepEqual(await page.evaluate(() => window.harness.events), [
        ['create', community.id],
        ['comment', first],
      ]);
      assert.equal(fake.callsOf('get_community_feed').length, 2);
    });
  });

  test('a sample lattice space shows its colours, rules, moderators, tags and lattice card', async () => {
    await withPage(() => open({ shell: false }), async ({ page }) => {
      await showView(page, 'comm_lattice_network', 'usr_reader');
      await page.waitForSelector('.cv-rules');
      const shown = await page.evaluate(() => ({
        page: document.querySelector('.community-view').classList.contains('lattice-space'),
        banner: getComputedStyle(document.querySelector('.cv-banner')).backgroundImage,
        icon: document.querySelector('.cv-icon').textContent,
        badge: document.querySelector('.cv-lattice-badge')?.textContent,
        figures: document.querySelector('.cv-figures').textContent,
        rules: [...document.querySelectorAll('.cv-rule')].map((r) => r.textContent),
        moderators: [...document.querySelectorAll('.cv-moderator')].map((m) => m.textContent),
        tags: [...document.querySelectorAll('.cv-tag')].map((t) => t.textContent),
        lattice: [...document.querySelectorAll('.cv-lattice-feature strong')].map((s) => s.textContent),
        cards: document.querySelectorAll('.cv-post-list .post-card').length,
      }));
      assert.equal(shown.page, true);
      // #2dd4bf darkened by 77 on each channel is #00875c.
      assert.equal(shown.banner, 'linear-gradient(135deg, rgb(45, 212, 191), rgb(0, 135, 114))');
      assert.equal(shown.icon, '⬡');
      assert.equal(shown.badge, 'Lattice Space');
      assert.equal(shown.figures, '89.5k members3.2k onlineLattice Space');
      assert.deepEqual(shown.rules, [
        '1Stay on the topic of lattice networking.',
        '2Share measurements with their method.',
        '3No node addresses of other people without consent.',
      ]);
      assert.deepEqual(shown.moderators, ['u/lattice_weaver', 'u/mesh_runner']);
      assert.deepEqual(shown.tags, ['#lattice', '#tunnels', '#transport']);
      assert.deepEqual(shown.lattice, ['Lattice Verified', 'Entanglement Sync', 'LKD Messaging']);
      assert.ok(shown.cards > 0);
    });
  });

  test('chat: sanitised messages, own messages on the right, blank sends nothing', async () => {
    const fake = new FakeCommunity({ zulip: true });
    const { user, community } = nativeCommunity(fake, { count: 1 });
    fake.seedStream({ name: 'community-science' });
    fake.seedMessage({
      stream: 'community-science',
      topic: 'general',
      sender_full_name: 'Grace',
      sender_email: 'grace@example.invalid',
      content:
        '<p>Hello <strong>there</strong><script>window.__ran = 1</script>' +
        '<img src="x" onerror="window.__ran = 2"><a href="javascript:window.__ran = 3">bad</a>' +
        '<a href="https://example.org/docs" onclick="window.__ran = 4">docs</a>' +
        '<iframe src="https://example.org/"></iframe><style>body{display:none}</style></p>',
    });
    fake.seedMessage({
      stream: 'community-science',
      topic: 'general',
      sender_full_name: 'Me',
      sender_email: 'me@example.invalid',
      content: '<p>mine</p>',
    });
    await withPage(() => open({ community: fake, storage: { plinkor_chat_email: 'me@example.invalid' } }), async ({ page, logs }) => {
      await showView(page, community.id, user.id);
      await page.waitForSelector('.cv-post-list .post-card');
      // The view's tabs are tabs: the arrow key chooses the next one, and the
      // focus stays on it though the view is drawn anew.
      await page.focus('.cv-tab[data-tab="posts"]');
      await page.keyboard.press('ArrowRight');
      await page.waitForSelector('.cv-message');
      assert.deepEqual(
        await page.evaluate(() => {
          const tab = document.activeElement;
          return [tab.id, tab.getAttribute('aria-selected'), tab.closest('[role=tablist]')?.getAttribute('aria-label'),
            document.getElementById(tab.getAttribute('aria-controls'))?.getAttribute('role')];
        }),
        ['cv-tab-chat', 'true', 'Community sections', 'tabpanel'],
      );
      const shown = await page.evaluate(() => {
        const [first, second] = document.querySelectorAll('.cv-message');
        const content = first.querySelector('.cv-message-content');
        return {
          count: document.querySelectorAll('.cv-message').length,
          sender: first.querySelector('.cv-message-sender').textContent,
          own: [first.classList.contains('own'), second.classList.contains('own')],
          strong: content.querySelector('strong')?.textContent,
          dangerous: content.querySelectorAll('script, img, iframe, style, [onerror], [onclick]').length,
          links: [...content.querySelectorAll('a')].map((a) => [a.textContent, a.getAttribute('href'), a.rel]),
          ran: window.__ran ?? null,
          placeholder: document.querySelector('.cv-chat-input').placeholder,
          active: document.querySelector('.cv-tab.active').textContent,
          posts: document.querySelectorAll('.post-card').length,
        };
      });
      assert.equal(shown.count, 2);
      assert.equal(shown.sender, 'Grace');
      assert.deepEqual(shown.own, [false, true]);
      assert.equal(shown.strong, 'there');
      assert.equal(shown.dangerous, 0);
      assert.deepEqual(shown.links, [
        ['bad', null, ''],
        ['docs', 'https://example.org/docs', 'noopener noreferrer'],
      ]);
      assert.equal(shown.ran, null);
      assert.equal(shown.placeholder, 'Message p/science...');
      assert.equal(shown.active, 'Ovex Chat');
      assert.equal(shown.posts, 0);
      assert.equal(fake.callsOf('zulip_get_messages')[0].streamName, 'community-science');

      await page.fill('.cv-chat-input', '    ');
      await page.click('.cv-chat-send');
      await page.fill('.cv-chat-input', '  hi <b>all</b>  ');
      await page.press('.cv-chat-input', 'Enter');
      await waitUntil(page, async () => (await page.locator('.cv-message').count()) === 3, 'sent message shown');
      assert.deepEqual(fake.callsOf('zulip_send_message'), [
        { streamName: 'community-science', topic: 'general', content: 'hi <b>all</b>' },
      ]);
      assert.equal(await page.inputValue('.cv-chat-input'), '');

      // Back on the posts tab the loaded posts and the join state are still there.
      await page.click('.cv-tab[data-tab="posts"]');
      assert.equal(await page.locator('.cv-post-list .post-card').count(), 1);
      assert.deepEqual(pageErrors(logs), []);
    });
  });

  test('chat without a chat connection asks nothing and keeps the page on native data', async () => {
    const fake = new FakeCommunity();
    const { user, community } = nativeCommunity(fake, { count: 1 });
    await withPage(() => open({ community: fake }), async ({ page, logs }) => {
      await showView(page, community.id, user.id);
      await page.waitForSelector('.cv-post-list .post-card');
      await page.click('.cv-tab[data-tab="chat"]');
      await page.waitForSelector('.cv-chat-status:text("Not connected to Ovex Chat")');
      assert.equal(await page.locator('.cv-chat-empty').count(), 0, 'no connection is not an empty chat');
      await page.fill('.cv-chat-input', 'hello');
      await page.click('.cv-chat-send');
      await waitForLog(page, logs, '[ChatPanel] Failed to send message:');
      assert.equal(await page.inputValue('.cv-chat-input'), 'hello');
      assert.ok(fake.callsOf('zulip_is_connected').length >= 2);
      assert.deepEqual([fake.callsOf('zulip_get_messages'), fake.callsOf('zulip_send_message')], [[], []]);
      assert.equal(await page.evaluate(() => window.harness.PlinkorAPI.isMockMode()), false);
    });
  });

  test("chat: the bridge's error shows in the tab, above what was read before, and goes with the next answer", async () => {
    const fake = new FakeCommunity({ zulip: true });
    const { user, community } = nativeCommunity(fake, { count: 1 });
    fake.seedStream({ name: 'community-science' });
    fake.seedMessage({ stream: 'community-science', topic: 'general', content: '<p>first</p>' });
    const refusal = 'Failed to get messages: API error: 401 Unauthorized: {"code":"INVALID_API_KEY","msg":"Invalid API key","result":"error"}';
    fake.failNext('zulip_get_messages', refusal);
    await withPage(() => open({ community: fake }), async ({ page, logs }) => {
      await showView(page, community.id, user.id);
      await page.waitForSelector('.cv-post-list .post-card');
      await page.click('.cv-tab[data-tab="chat"]');
      await page.waitForSelector('.cv-chat-error');
      const tab = () =>
        page.evaluate(() => ({
          error: document.querySelector('.cv-chat-error')?.textContent ?? null,
          empty: document.querySelectorAll('.cv-chat-empty').length,
          messages: document.querySelectorAll('.cv-message').length,
        }));
      // One sentence with the way to fix it; the bridge's text is its title.
      const keyText = 'The chat server refused the account: check the chat e-mail and the API key in the desktop keyring.';
      assert.deepEqual(await tab(), { error: keyText, empty: 0, messages: 0 });
      assert.equal(await page.getAttribute('.cv-chat-error', 'title'), refusal);
      // Opening the tab again asks at once and reads the messages; a later
      // failure keeps them below it.
      const reopen = async () => {
        await page.click('.cv-tab[data-tab="posts"]');
        await page.click('.cv-tab[data-tab="chat"]');
      };
      await reopen();
      await waitUntil(page, async () => (await tab()).messages === 1, 'the messages after the refusal');
      assert.deepEqual(await tab(), { error: null, empty: 0, messages: 1 });
      fake.failNext('zulip_get_messages', 'Failed to get messages: Failed to send request');
      await waitUntil(page, async () => (await tab()).error !== null, 'the second failure');
      assert.deepEqual(await tab(), {
        error: 'The chat server does not answer: check the chat server address and the network.',
        empty: 0,
        messages: 1,
      });
      assert.equal(await page.evaluate(() => window.harness.PlinkorAPI.isMockMode()), false);
      assert.ok(logs.some((line) => line.includes('[ChatPanel] Failed to load chat:')));
    });
  });

  test('timers: one coherence poll per rendered page, chat poll only on the chat tab, both end with the view', async () => {
    const fake = new FakeCommunity({ zulip: true });
    const { user, community } = nativeCommunity(fake, { count: 2 });
    fake.oscillators.set(user.id, [0.5]);
    await withPage(() => open({ community: fake }), async ({ page }) => {
      // The clock stands still until the test moves it, so no refresh comes
      // by itself however slow the machine is.
      await page.clock.install();
      await page.clock.pauseAt((await page.evaluate(() => Date.now())) + 5000);
      await showView(page, community.id, user.id);
      await page.waitForSelector('.cv-post-list .post-card');
      const count = (command) => fake.callsOf(command).length;

      await page.clock.runFor(5000);
      await waitUntil(page, () => count('get_oscillator_communities') === 1, 'first refresh');
      await waitUntil(page, async () => (await page.textContent('.cv-resonance-value')) === '0.500', 'coherence shown');
      assert.equal(count('get_network_coherence'), 1);
      assert.deepEqual(fake.callsOf('get_oscillator_communities'), [{ numCommunities: 5 }]);
      assert.equal(
        await page.evaluate(() => document.querySelectorAll('.cv-resonance-value')[1].textContent),
        '5',
      );

      for (let i = 0; i < 5; i++) await page.click(`.cv-tab[data-tab="${i % 2 === 0 ? 'chat' : 'posts'}"]`);
      assert.equal(await page.textContent('.cv-tab.active'), 'Ovex Chat');
      const before = count('get_network_coherence');
      await page.clock.runFor(5000);
      await waitUntil(page, () => count('get_network_coherence') === before + 1, 'one refresh');

      // The chat tab's first load may still be on its way on a busy machine,
      // so the poll is seen as the count passing what it was.
      const chatBefore = count('zulip_get_messages');
      await page.clock.runFor(3000);
      await waitUntil(page, () => count('zulip_get_messages') > chatBefore, 'chat refresh');

      await page.click('.cv-tab[data-tab="posts"]');
      const chatAfter = count('zulip_get_messages');
      await page.clock.runFor(9000);
      await afterTimersWork(page);
      assert.equal(count('zulip_get_messages'), chatAfter);

      // The shell's back button removes the container; the view notices and ends.
      await page.click('.cv-tab[data-tab="chat"]');
      await page.evaluate(() => document.getElementById('host').remove());
      const ended = [count('get_network_coherence'), count('zulip_get_messages')];
      await page.clock.runFor(20000);
      await afterTimersWork(page);
      assert.deepEqual([count('get_network_coherence'), count('zulip_get_messages')], ended);
      assert.equal(await page.evaluate(() => window.view.destroyed), true);
    });
  });
});

// Waits for a task of the page's own after the timers' work, so that a call
// those timers made has been sent (the stopped clock holds timers, not
// message channels).
function afterTimersWork(page) {
  return page.evaluate(
    () =>
      new Promise((done) => {
        const channel = new MessageChannel();
        channel.port1.onmessage = () => done();
        channel.port2.postMessage(null);
      }),
  );
}

// A post with comments in native form: flat, nesting told by parent_id.
function nativeThread(fake, comments) {
  const user = fake.seedUser({ username: 'reader' });
  const community = fake.seedCommunity({ name: 'science' });
  const post = fake.seedPost({
    community_id: community.id,
    author_id: user.id,
    title: 'A <b>title</b>',
    content: 'Some body',
    vote_score: 1234,
    comment_count: comments.length,
    author_username: 'ada',
    community_name: 'science',
    created_at: formatTime(Date.now() - 7200 * 1000),
  });
  const ids = {};
  const now = Date.now();
  comments.forEach(([name, parent, fields = {}], i) => {
    ids[name] = fake.seedComment({
      post_id: post.id,
      author_id: user.id,
      author_username: name,
      parent_id: parent ? ids[parent].id : null,
      content: `comment ${name}`,
      created_at: formatTime(now - 1000 * (comments.length - i)),
      ...fields,
    });
  });
  return { user, post, ids };
}

async function openDialog(page, postId, userId) {
  await page.evaluate(([post, user]) => window.harness.showCommentModal(post, user), [postId, userId]);
  await page.waitForSelector('#comment-modal .comment-modal-content');
}

describe('comment dialog', () => {
  test('flat native comments nest by parent; depth 6 starts folded; the dialog is visible', async () => {
    const fake = new FakeCommunity();
    const chain = ['d0', 'd1', 'd2', 'd3', 'd4', 'd5', 'd6'].map((name, i, all) => [name, i ? all[i - 1] : null]);
    const { user, post, ids } = nativeThread(fake, [...chain, ['other', null]]);
    await withPage(() => open({ community: fake }), async ({ page, logs }) => {
      await openDialog(page, post.id, user.id);
      // Visible once its fade-in has run, whatever the page's dialog rules say.
      await page.waitForFunction(() => getComputedStyle(document.getElementById('comment-modal')).opacity === '1');
      const shown = await page.evaluate(() => {
        const dialog = document.getElementById('comment-modal');
        const comments = [...dialog.querySelectorAll('.comment')];
        return {
          zIndex: getComputedStyle(dialog).zIndex,
          // No blur of the window behind: redrawn from the whole page every frame without the compositor.
          backdrop: getComputedStyle(dialog).backdropFilter ?? getComputedStyle(dialog).webkitBackdropFilter,
          header: dialog.querySelector('.comment-modal-meta').textContent,
          title: dialog.querySelector('.post-title').textContent,
          stats: dialog.querySelector('.post-stats').textContent,
          count: dialog.querySelector('.comment-count').textContent,
          top: comments.filter((c) => c.classList.contains('top-level')).map((c) => c.querySelector('.comment-author').textContent),
          depths: comments.map((c) => [c.dataset.depth, c.classList.contains('collapsed'), c.classList.contains('reply')]),
          parentOfD1: comments[1].parentElement.closest('.comment')?.querySelector('.comment-author').textContent,
          styles: document.querySelectorAll('#comment-modal-styles').length,
        };
      });
      assert.equal(shown.zIndex, '10000');
      assert.equal(shown.backdrop, 'none');
      assert.equal(shown.header, 'p/science-u/adayou2 hours ago');
      assert.equal(shown.title, 'A <b>title</b>');
      assert.equal(shown.stats, '1.2k votes8 comments');
      // Every comment shown, replies included, as the post's count says.
      assert.equal(shown.count, '8 Comments');
      assert.deepEqual(shown.top.sort(), ['u/d0', 'u/other']);
      const chainDepths = shown.depths.filter(([depth]) => depth !== undefined);
      assert.deepEqual(
        chainDepths.filter(([, , reply]) => reply).map(([depth, folded]) => [depth, folded]),
        [['1', false], ['2', false], ['3', false], ['4', false], ['5', false], ['6', true]],
      );
      assert.equal(shown.parentOfD1, 'u/d0');
      assert.equal(shown.styles, 1);
      assert.ok(ids.d6);
      assert.deepEqual(pageErrors(logs), []);
    });
  });

  test('sample comments arrive as a tree and are shown nested', async () => {
    await withPage(() => open({ shell: false }), async ({ page }) => {
      await openDialog(page, 'post_001', 'usr_reader');
      const shown = await page.evaluate(() => {
        const top = [...document.querySelectorAll('#comments-container > .comment')];
        return top.map((c) => c.querySelectorAll(':scope > .comment-replies > .comment.reply').length);
      });
      assert.deepEqual(shown, [1, 1, 1]);
    });
  });

  test('formatting, scores and their colours', async () => {
    const fake = new FakeCommunity();
    const { user, post } = nativeThread(fake, [
      ['hi', null, { content: '**bold** and *it* <script>window.__ran = 1</script>', vote_score: 1234 }],
      ['lo', null, { content: 'plain', vote_score: -5 }],
    ]);
    await withPage(() => open({ community: fake }), async ({ page }) => {
      await openDialog(page, post.id, user.id);
      const shown = await page.evaluate(() => {
        const byAuthor = (name) =>
          [...document.querySelectorAll('#comment-modal .comment')].find(
            (c) => c.querySelector('.comment-author').textContent === `u/${name}`,
          );
        const hi = byAuthor('hi');
        const lo = byAuthor('lo');
        const score = (c) => c.querySelector('.comment-score');
        return {
          strong: hi.querySelector('.comment-content strong').textContent,
          em: hi.querySelector('.comment-content em').textContent,
          text: hi.querySelector('.comment-content').textContent,
          scripts: hi.querySelectorAll('script').length,
          ran: window.__ran ?? null,
          hiScore: [score(hi).textContent, score(hi).className, getComputedStyle(score(hi)).color],
          loScore: [score(lo).textContent, score(lo).className, getComputedStyle(score(lo)).color],
        };
      });
      assert.equal(shown.strong, 'bold');
      assert.equal(shown.em, 'it');
      assert.equal(shown.text, 'bold and it <script>window.__ran = 1</script>');
      assert.equal(shown.scripts, 0);
      assert.equal(shown.ran, null);
      assert.deepEqual(shown.hiScore, ['1.2k points', 'comment-score positive', 'rgb(0, 255, 136)']);
      assert.deepEqual(shown.loScore, ['-5 points', 'comment-score negative', 'rgb(255, 68, 68)']);
    });
  });

  test('Escape after two open-close rounds touches nothing else', async () => {
    const fake = new FakeCommunity();
    const { user, post } = nativeThread(fake, [['a', null]]);
    await withPage(() => open({ community: fake }), async ({ page, logs }) => {
      await openDialog(page, post.id, user.id);
      await page.keyboard.press('Escape');
      await page.waitForSelector('#comment-modal', { state: 'detached' });
      await openDialog(page, post.id, user.id);
      await page.click('#close-modal');
      await page.click('#close-modal', { timeout: 100 }).catch(() => {});
      await page.waitForSelector('#comment-modal', { state: 'detached' });
      await page.evaluate(() => {
        const other = document.createElement('div');
        other.id = 'other-dialog';
        other.className = 'modal-overlay active';
        document.body.append(other);
      });
      for (let i = 0; i < 3; i++) await page.keyboard.press('Escape');
      assert.equal(await page.locator('#other-dialog').count(), 1);
      assert.deepEqual(pageErrors(logs), []);

      // Opening over an open dialog replaces it; one Escape closes the new one.
      await openDialog(page, post.id, user.id);
      await openDialog(page, post.id, user.id);
      assert.equal(await page.locator('#comment-modal').count(), 1);
      await page.keyboard.press('Escape');
      await page.waitForSelector('#comment-modal', { state: 'detached' });
      // A post that is not there gives an empty overlay that still closes.
      await page.evaluate((user) => window.harness.showCommentModal('00000000-0000-4000-8000-000000000000', user), user.id);
      await page.waitForSelector('#comment-modal');
      assert.equal(await page.evaluate(() => document.getElementById('comment-modal').childElementCount), 0);
      await page.keyboard.press('Escape');
      await page.waitForSelector('#comment-modal', { state: 'detached' });
      // A click inside the box does not close it; one on the overlay does.
      await openDialog(page, post.id, user.id);
      await page.click('#comment-modal .post-title');
      assert.equal(await page.locator('#comment-modal.closing').count(), 0);
      await page.mouse.click(5, 5);
      await page.waitForSelector('#comment-modal', { state: 'detached' });
    });
  });

  test('writing a comment and a reply; a failed reply keeps its text', async () => {
    const fake = new FakeCommunity();
    const { user, post, ids } = nativeThread(fake, [['first', null, { vote_score: 3 }]]);
    await withPage(() => open({ community: fake }), async ({ page, logs }) => {
      await openDialog(page, post.id, user.id);
      await page.fill('#comment-input', '  a new thought  ');
      await page.click('#submit-comment');
      await waitUntil(page, async () => (await page.textContent('.comment-count')) === '2 Comments', 'new comment');
      assert.deepEqual(fake.callsOf('create_comment'), [
        { req: { post_id: post.id, parent_id: null, content: 'a new thought' }, authorId: user.id },
      ]);
      assert.equal(await page.textContent('#comment-modal .post-stats'), '1.2k votes2 comments');
      assert.equal(await page.inputValue('#comment-input'), '');

      const reply = `.comment[data-comment-id="${ids.first.id}"] > .comment-main .comment-reply-btn`;
      await page.click(reply);
      assert.equal(await page.textContent('.replying-to span'), 'Replying to @first');
      assert.equal(await page.getAttribute('#comment-input', 'placeholder'), 'Write a reply...');
      assert.equal(await page.textContent('#submit-comment'), 'Reply');
      assert.ok(await page.evaluate(() => document.activeElement.id === 'comment-input'));

      await page.evaluate(() => {
        const api = window.harness.PlinkorAPI;
        window.realCreate = api.createComment;
        api.createComment = () => Promise.reject(new Error('store gone'));
      });
      await page.fill('#comment-input', 'my reply');
      await page.press('#comment-input', 'Control+Enter');
      await waitForLog(page, logs, '[CommentModal] Failed to submit comment:');
      assert.equal(await page.inputValue('#comment-input'), 'my reply');
      assert.equal(await page.textContent('#submit-comment'), 'Reply');
      assert.equal(await page.isDisabled('#submit-comment'), false);
      assert.ok(logs.some((line) => line.includes('[CommentModal] Failed to post comment: store gone')));
      assert.equal(await page.textContent('#comment-modal .comment-modal-error'), 'Failed to post comment: store gone');

      await page.evaluate(() => {
        window.harness.PlinkorAPI.createComment = window.realCreate;
      });
      await page.click('#submit-comment');
      await page.waitForSelector(`.comment[data-comment-id="${ids.first.id}"] > .comment-replies > .comment.reply`);
      assert.equal(fake.callsOf('create_comment')[1].req.parent_id, ids.first.id);
      assert.equal(await page.textContent('#submit-comment'), 'Comment');
      assert.equal(await page.locator('.replying-to').count(), 0);
    });
  });

  test('a post with 200 comments opens with its first 40 and draws the rest in the frames after, each as live as the first', async () => {
    const fake = new FakeCommunity();
    const names = Array.from({ length: 200 }, (_, i) => `c${i}`);
    const { user, post } = nativeThread(fake, [...names.map((name) => [name, null]), ['reply', 'c0']]);
    await withPage(() => open({ community: fake }), async ({ page }) => {
      // Counted as the dialog stands drawn, before the next frame.
      const atOnce = await page.evaluate(
        ([postId, userId]) =>
          new Promise((resolve) => {
            const observer = new MutationObserver(() => {
              const list = document.getElementById('comments-container');
              if (!list) return;
              observer.disconnect();
              resolve(list.querySelectorAll(':scope > .comment').length);
            });
            observer.observe(document.body, { childList: true, subtree: true });
            window.harness.showCommentModal(postId, userId);
          }),
        [post.id, user.id],
      );
      assert.equal(atOnce, 40);
      await waitUntil(page, async () => (await page.locator('#comment-modal .comment').count()) === 201, 'every comment drawn');
      // A comment drawn in a later frame answers its controls.
      const late = `#comments-container > .comment:nth-child(151) > .comment-main`;
      await page.click(`${late} .upvote`);
      await waitUntil(page, async () => (await page.textContent(`${late} .comment-score`)) === '1 points', 'the late comment voted');
      await page.click(`${late} .comment-reply-btn`);
      await page.waitForSelector('#comment-modal .replying-to');
    });
  });

  test('votes add up, sorting reorders, folding hides a thread', async () => {
    const fake = new FakeCommunity();
    const { user, post, ids } = nativeThread(fake, [
      ['low', null, { vote_score: 1 }],
      ['high', null, { vote_score: 7 }],
      ['child', 'low', { vote_score: 0 }],
    ]);
    await withPage(() => open({ community: fake }), async ({ page }) => {
      await openDialog(page, post.id, user.id);
      const top = () => page.locator('#comments-container > .comment > .comment-main .comment-author').allTextContents();
      assert.deepEqual(await top(), ['u/high', 'u/low']);
      const up = `.comment[data-comment-id="${ids.low.id}"] > .comment-main .upvote`;
      // A vote writes that one comment's score; every comment element, the
      // voted one too, stays the element it was.
      await page.evaluate(() => {
        window.before = [...document.querySelectorAll('#comment-modal .comment, #comment-modal .comment-content')];
      });
      for (const expected of ['2 points', '3 points']) {
        await page.click(up);
        await waitUntil(
          page,
          async () => (await page.textContent(`.comment[data-comment-id="${ids.low.id}"] .comment-score`)) === expected,
          expected,
        );
      }
      assert.deepEqual(fake.callsOf('vote').map((a) => [a.targetId, a.targetType, a.value]), [
        [ids.low.id, 'comment', 1],
        [ids.low.id, 'comment', 1],
      ]);
      assert.equal(
        await page.evaluate(() => {
          const now = [...document.querySelectorAll('#comment-modal .comment, #comment-modal .comment-content')];
          return now.length === window.before.length && now.every((node, i) => node === window.before[i]);
        }),
        true,
        'no comment was built again',
      );
      assert.equal(await page.getAttribute(`.comment[data-comment-id="${ids.low.id}"] > .comment-main .comment-score`, 'class'), 'comment-score positive');
      await page.selectOption('#sort-comments', 'controversial');
      // low: 3 / 1 reply = 3, high: 7.
      assert.deepEqual(await top(), ['u/low', 'u/high']);
      assert.equal(await page.inputValue('#sort-comments'), 'controversial');

      await page.click(`.comment[data-comment-id="${ids.low.id}"] > .comment-collapse-line`);
      assert.equal(await page.isVisible(`.comment[data-comment-id="${ids.child.id}"]`), false);
      await page.click(`.comment[data-comment-id="${ids.high.id}"] > .comment-main .upvote`);
      await waitUntil(page, () => fake.callsOf('vote').length === 3, 'third vote');
      // The page writes the score once the store has answered the vote, after
      // the call reached the store: the fold is read once the vote is shown.
      await waitUntil(
        page,
        async () => (await page.textContent(`.comment[data-comment-id="${ids.high.id}"] .comment-score`)) === '8 points',
        'the third vote shown',
      );
      // Folding outlives the re-rendering after a vote.
      assert.equal(await page.isVisible(`.comment[data-comment-id="${ids.child.id}"]`), false);
    });
  });
});

describe('network picture', () => {
  // Draws one frame with the given nodes and links and reads pixels back.
  async function frame(page, { type = 'neural', background = '', nodes = [], links = [], points = [] }) {
    return page.evaluate(
      ({ type, background, nodes, links, points }) => {
        const canvas = document.createElement('canvas');
        canvas.width = 200;
        canvas.height = 100;
        if (background) canvas.style.background = background;
        document.body.append(canvas);
        const viz = new window.harness.NeuralVisualizer(canvas, { type, neuronCount: 0 });
        viz.nodes = nodes;
        viz.links = links;
        const ctx = canvas.getContext('2d');
        ctx.fillStyle = '#ff0000';
        ctx.fillRect(0, 0, 200, 100);
        viz.draw();
        const pixels = points.map(([x, y]) => [...ctx.getImageData(x, y, 1, 1).data]);
        canvas.remove();
        return pixels;
      },
      { type, background, nodes, links, points },
    );
  }

  const node = (x, y, fields = {}) => ({ x, y, vx: 0, vy: 0, radius: 3, activation: 0.5, phase: 0, ...fields });

  test('each frame clears to the canvas background, or #1a1a1a when it has none', async () => {
    await withPage(() => open({ shell: false }), async ({ page }) => {
      assert.deepEqual(await frame(page, { points: [[10, 10]] }), [[26, 26, 26, 255]]);
      assert.deepEqual(await frame(page, { background: '#0a0a0a', points: [[10, 10]] }), [[10, 10, 10, 255]]);
      assert.deepEqual(await frame(page, { background: 'rgba(0, 0, 0, 0)', points: [[10, 10]] }), [[26, 26, 26, 255]]);
    });
  });

  test('lines join linked nodes closer than 100 px; glow starts above 0.7', async () => {
    await withPage(() => open({ shell: false }), async ({ page }) => {
      const link = [{ from: 0, to: 1, strength: 1 }];
      const background = [26, 26, 26, 255];
      const [near] = await frame(page, { nodes: [node(20, 50), node(60, 50)], links: link, points: [[40, 50]] });
      assert.notDeepEqual(near, background);
      const [far] = await frame(page, { nodes: [node(20, 50), node(130, 50)], links: link, points: [[75, 50]] });
      assert.deepEqual(far, background);
      const [unlinked] = await frame(page, { nodes: [node(20, 50), node(60, 50)], points: [[40, 50]] });
      assert.deepEqual(unlinked, background);

      // The glow ring lies between the radius (3) and twice it.
      const ring = [[105, 50]];
      assert.deepEqual(await frame(page, { nodes: [node(100, 50, { activation: 0.7 })], points: ring }), [background]);
      const [glow] = await frame(page, { nodes: [node(100, 50, { activation: 1 })], points: ring });
      assert.ok(glow[1] > 26 && glow[0] < glow[1], `neural glow ${glow}`);
      const [violet] = await frame(page, { type: 'resonance', nodes: [node(100, 50, { phase: 0 })], points: ring });
      assert.ok(violet[2] > 26 && violet[0] > violet[1] && violet[1] < 26, `resonance glow ${violet}`);
      // A negative cosine hides the resonance glow.
      assert.deepEqual(
        await frame(page, { type: 'resonance', nodes: [node(100, 50, { phase: Math.PI })], points: ring }),
        [background],
      );
    });
  });

  test('start twice runs one loop; stop ends it', async () => {
    await withPage(() => open({ shell: false }), async ({ page }) => {
      const counts = await page.evaluate(async () => {
        const canvas = document.createElement('canvas');
        document.body.append(canvas);
        let requests = 0;
        const real = window.requestAnimationFrame.bind(window);
        window.requestAnimationFrame = (callback) => {
          requests += 1;
          return real(callback);
        };
        const viz = new window.harness.NeuralVisualizer(canvas, { neuronCount: 5 });
        let draws = 0;
        const draw = viz.draw.bind(viz);
        viz.draw = () => {
          draws += 1;
          draw();
        };
        viz.start();
        viz.start();
        const afterStart = requests;
        // A few frames drawn; the test's own frame requests go past the count.
        await new Promise((done) => {
          const frame = () => (draws >= 3 ? done() : real(frame));
          real(frame);
        });
        viz.stop();
        const stopped = draws;
        // Two frames go by: a visualizer still running would draw in them.
        await new Promise((done) => real(() => real(done)));
        window.requestAnimationFrame = real;
        return { afterStart, ratio: requests - draws, stopped, later: draws };
      });
      assert.equal(counts.afterStart, 1);
      // One request per drawn frame, plus the one cancelled by stop.
      assert.equal(counts.ratio, 1);
      assert.ok(counts.stopped > 0);
      assert.equal(counts.later, counts.stopped);
    });
  });
});
