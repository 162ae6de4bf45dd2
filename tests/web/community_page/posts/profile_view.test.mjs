// The profile view in a real page: native records over the fake community
// commands, sample records without the shell, and its failure states.
import test from 'node:test';
import assert from 'node:assert/strict';
import { randomUUID } from 'node:crypto';

import {
  FakeCommunity,
  f32,
  formatTime,
  nativePost,
  openFixture,
  sharedBrowser,
  waitForLog,
  waitUntil,
  withPage,
} from './posts_support.mjs';
import { caughtUp } from '../../../support/eventually.mjs';

const shared = sharedBrowser({ refusable: true });

const MONTHS = ['January', 'February', 'March', 'April', 'May', 'June', 'July', 'August', 'September', 'October', 'November', 'December'];
const PALETTE = ['#ff6b6b', '#4ecdc4', '#45b7d1', '#96ceb4', '#ffeaa7', '#dfe6e9', '#ff9ff3', '#54a0ff'];

function nativeStats({ generation = 3, fitness = 0.81 } = {}) {
  return {
    total_neurons: 288,
    total_synapses: 144,
    avg_firing_rate: f32(0.3),
    learning_rate: f32(0.01),
    exploration_rate: f32(0.3),
    generation,
    fitness: f32(fitness),
  };
}

async function openProfile({ community, userId, currentUserId, shell = true }) {
  const opened = await openFixture(shared.browser, shared.server, { community, shell });
  const { page } = opened;
  await page.evaluate(
    ({ userId, currentUserId }) => {
      window.__edits = [];
      window.__comments = [];
      window.__view = window.__mods.profile.showProfileView(document.getElementById('host'), userId, {
        currentUserId,
        onComment: (postId) => window.__comments.push(postId),
        onEditProfile: (user) => window.__edits.push(user),
      });
    },
    { userId, currentUserId },
  );
  await page.waitForSelector('#host .profile-header, #host .profile-error');
  return opened;
}

// What the rendered view shows, read once the main column has settled.
async function readView(page) {
  await waitUntil(page, () => page.evaluate(() => !document.querySelector('#host .profile-main .profile-spinner')), 'tab content');
  return page.evaluate(() => {
    const q = (selector) => document.querySelector(`#host ${selector}`);
    const all = (selector) => [...document.querySelectorAll(`#host ${selector}`)];
    const avatar = q('.profile-avatar');
    return {
      name: q('.profile-name')?.textContent,
      username: q('.profile-username')?.textContent,
      bio: q('.profile-bio')?.textContent ?? null,
      badges: all('.profile-badge').map((b) => [b.dataset.badge, b.textContent]),
      stats: all('.profile-stat').map((s) => s.textContent),
      letter: q('.profile-avatar-letter')?.textContent ?? null,
      avatarColour: avatar ? getComputedStyle(avatar).backgroundColor : null,
      avatarEdit: q('.profile-avatar-edit')?.title ?? null,
      actions: all('.profile-actions button').map((b) => b.textContent),
      tabs: all('.profile-tab').map((t) => t.textContent),
      active: all('.profile-tab.active').map((t) => t.textContent),
      main: q('.profile-main').textContent,
      cards: all('.profile-main .post-card').map((c) => c.dataset.postId),
      sidebar: all('.profile-sidebar h3').map((h) => h.textContent),
      about: q('.profile-about p').textContent,
      karma: all('.profile-karma-item').map((k) => k.textContent),
      neural: all('.profile-neural-item').map((k) => k.textContent),
      fitness: q('.profile-fitness-value')
        ? [q('.profile-fitness-value').textContent, getComputedStyle(q('.profile-fitness-value')).color, q('.profile-fitness-fill').style.width]
        : null,
      interests: all('.profile-interest').map((i) => i.textContent),
      resonance: q('.profile-resonance-btn')?.textContent ?? null,
      achievements: all('.profile-achievement').map((a) => [a.dataset.achievement, a.textContent.trim(), a.title, a.classList.contains('unlocked')]),
      sheets: document.querySelectorAll('#profile-view-styles').length,
    };
  });
}

function rgb(hex) {
  const n = parseInt(hex.slice(1), 16);
  return `rgb(${n >> 16}, ${(n >> 8) & 255}, ${n & 255})`;
}

test("the reader's own native profile", async () => {
  const community = new FakeCommunity();
  const created = new Date(2025, 2, 14, 12).getTime();
  const user = community.seedUser({ username: 'ada', created_at: formatTime(created), reputation: 999 });
  community.override('get_neural_stats', () => nativeStats({ generation: 10, fitness: 0.8 }));
  await withPage(() => openProfile({ community, userId: user.id, currentUserId: user.id }), async ({ page }) => {
    const view = await readView(page);
    let sum = 0;
    for (const ch of user.id) sum += ch.charCodeAt(0);
    assert.equal(view.name, 'ada');
    assert.equal(view.username, 'u/ada');
    assert.equal(view.bio, null);
    assert.deepEqual(view.badges, []);
    assert.deepEqual(view.stats, ['999 karma', '0 post karma', '0 comment karma', `Member since ${MONTHS[2]} 2025`]);
    assert.equal(view.letter, 'A');
    assert.equal(view.avatarColour, rgb(PALETTE[sum % 8]));
    assert.equal(view.avatarEdit, 'Change avatar');
    assert.deepEqual(view.actions, ['Edit Profile']);
    assert.deepEqual(view.tabs, ['Posts', 'Comments', 'Communities', 'Saved', 'Hidden']);
    assert.deepEqual(view.active, ['Posts']);
    assert.equal(view.main, "You haven't posted anything yet.");
    assert.deepEqual(view.sidebar, ['About', 'Neural Profile', 'Achievements']);
    assert.equal(view.about, 'No bio yet');
    assert.deepEqual(view.karma, ['999Total Karma', '0Post Karma', '0Comment Karma']);
    assert.deepEqual(view.neural, ['288Neurons', '144Synapses', 'Gen 10Generation']);
    assert.deepEqual(view.fitness, ['80.0%', rgb('#ffaa00'), '80%']);
    assert.equal(view.resonance, null);
    assert.deepEqual(
      view.achievements.map(([id, , , unlocked]) => [id, unlocked]),
      [
        ['first_post', false],
        ['contributor', true],
        ['rising_star', false],
        ['neural_pioneer', true],
        ['lattice_ready', false],
        ['power_user', false],
      ],
    );
    assert.deepEqual(view.achievements[0].slice(1, 3), ['📝First Post', 'Create your first post']);
    assert.deepEqual(community.callsOf('get_user'), [{ id: user.id }]);
    assert.deepEqual(community.callsOf('get_neural_stats'), [{ userId: user.id }]);
    // The user's posts come from the store's query by author, not from the
    // feed; the feed's newest posts are read once, for the user's comments.
    assert.deepEqual(community.callsOf('get_feed').filter((a) => a.algorithm === 'new'), [{ algorithm: 'new', limit: 1000, offset: 0 }]);
    // Once for the karma of all the user's posts, once for the Posts tab.
    assert.deepEqual(community.callsOf('search_posts'), [
      { query: '', limit: 1000, authorId: user.id },
      { query: '', limit: 20, authorId: user.id },
    ]);

    await page.click('#host .profile-actions button');
    const edited = await page.evaluate(() => window.__edits);
    assert.deepEqual(edited, [user]);

    // A second view keeps one style sheet.
    await page.evaluate((id) => window.__mods.profile.showProfileView(document.getElementById('host'), id, { currentUserId: id }), user.id);
    await page.waitForSelector('#host .profile-header');
    assert.equal((await readView(page)).sheets, 1);
  });
});

test("another user's profile offers follow, message and a resonance check", async () => {
  const community = new FakeCommunity();
  const reader = community.seedUser({ username: 'reader' });
  const other = community.seedUser({ username: 'bob', display_name: 'Bob Stone', bio: 'Builds <meshes>', reputation: 12350 });
  community.override('get_neural_stats', () => nativeStats({ fitness: 0.5 }));
  community.override('calculate_resonance', () => f32(0.73));
  await withPage(() => openProfile({ community, userId: other.id, currentUserId: reader.id }), async ({ page, logs, dialogs }) => {
    const view = await readView(page);
    assert.equal(view.name, 'Bob Stone');
    assert.equal(view.letter, 'B');
    assert.equal(view.bio, 'Builds <meshes>');
    assert.equal(view.about, 'Builds <meshes>');
    assert.equal(view.stats[0], '12.3k karma');
    assert.equal(view.avatarEdit, null);
    assert.deepEqual(view.actions, ['Follow', 'Message']);
    assert.deepEqual(view.tabs, ['Posts', 'Comments', 'Communities']);
    assert.equal(view.main, "This user hasn't posted anything yet.");
    assert.deepEqual(view.fitness, ['50.0%', rgb('#ff4444'), '50%']);
    assert.equal(view.resonance, 'Check Resonance');

    await page.click('#host .profile-actions button:text("Follow")');
    await waitForLog(page, logs, other.id);
    await page.click('#host .profile-resonance-btn');
    await waitUntil(page, () => dialogs.length === 1, 'the resonance alert');
    assert.equal(dialogs[0].message, 'Resonance with bob: 73.0%\n\nCommon interests: ');
    assert.deepEqual(community.callsOf('calculate_resonance'), [{ userA: reader.id, userB: other.id }]);
  });
});

test('posts are cards that vote, comment, reveal and load their pictures', async () => {
  const community = new FakeCommunity();
  const reader = community.seedUser({ username: 'reader' });
  const author = community.seedUser({ username: 'carol' });
  const now = Date.now();
  const posts = [
    community.seedPost(nativePost({ id: '11111111-1111-4111-8111-111111111111', title: 'First', author_id: author.id, author_username: 'carol', created_at: formatTime(now - 1000) })),
    community.seedPost(
      nativePost({
        id: '22222222-2222-4222-8222-222222222222',
        title: 'Picture',
        post_type: 'image',
        url: 'data:image/gif;base64,R0lGODlhAQABAAAAACw=',
        author_id: author.id,
        created_at: formatTime(now - 2000),
      }),
    ),
  ];
  await withPage(() => openProfile({ community, userId: author.id, currentUserId: reader.id }), async ({ page }) => {
    const view = await readView(page);
    assert.deepEqual(view.cards, posts.map((p) => p.id));
    await page.click(`#host .post-card[data-post-id="${posts[0].id}"] .upvote`);
    await page.click(`#host .post-card[data-post-id="${posts[1].id}"] .comment-btn`);
    await waitUntil(page, () => community.callsOf('vote').length === 1, 'the vote');
    assert.deepEqual(community.callsOf('vote'), [{ userId: reader.id, targetId: posts[0].id, targetType: 'post', value: 1 }]);
    assert.deepEqual(await page.evaluate(() => window.__comments), [posts[1].id]);
    await waitUntil(
      page,
      () => page.evaluate(() => [...document.querySelectorAll('#host .post-card')].every((c) => c.classList.contains('visible'))),
      'revealed cards',
    );
    const src = await waitUntil(page, () => page.evaluate(() => document.querySelector('#host img.post-image').getAttribute('src')), 'the picture');
    assert.equal(src, posts[1].url);
  });
});

test("the Posts tab lists the user's own posts by author id, newest first, natively and on sample data", async () => {
  const community = new FakeCommunity();
  const ada = community.seedUser({ username: 'ada' });
  const bob = community.seedUser({ username: 'bob' });
  const now = Date.now();
  // 130 posts a minute apart; ada wrote three of them, one beyond the first
  // page of the feed, and bob's name her in their text.
  const adaPosts = [];
  const bobPosts = [];
  for (let age = 0; age < 130; age++) {
    const own = age === 3 || age === 50 || age === 120;
    const post = community.seedPost(
      nativePost({
        id: randomUUID(),
        title: own ? `Ada's post ${age}` : `author:ada and ada's name, by bob ${age}`,
        author_id: own ? ada.id : bob.id,
        author_username: own ? 'ada' : 'bob',
        created_at: formatTime(now - age * 60000),
      }),
    );
    (own ? adaPosts : bobPosts).push(post.id);
  }
  // A prolific author: only the newest 20 are listed.
  const carol = community.seedUser({ username: 'carol' });
  const carolPosts = [];
  for (let age = 0; age < 25; age++) {
    const post = community.seedPost(nativePost({ id: randomUUID(), title: `Carol ${age}`, author_id: carol.id, author_username: 'carol', created_at: formatTime(now - age * 1000 - 500) }));
    carolPosts.push(post.id);
  }
  const cases = [
    { userId: ada.id, cards: adaPosts },
    { userId: carol.id, cards: carolPosts.slice(0, 20) },
    { userId: bob.id, cards: bobPosts.slice(0, 20) },
  ];
  for (const c of cases) {
    await withPage(() => openProfile({ community, userId: c.userId, currentUserId: ada.id }), async ({ page }) => {
      assert.deepEqual((await readView(page)).cards, c.cards);
    });
  }
  // The store's query by author, never the feed: a page of the tab for each
  // profile (beside the one for its karma).
  assert.deepEqual(
    community.callsOf('search_posts').filter((args) => args.limit === 20),
    cases.map((c) => ({ query: '', limit: 20, authorId: c.userId })),
  );
  assert.deepEqual(
    community.callsOf('get_feed').filter((a) => a.algorithm === 'new'),
    cases.map(() => ({ algorithm: 'new', limit: 1000, offset: 0 })),
  );

  // On sample data: a sample author's posts, newest first.
  const sample = await openProfile({ community: new FakeCommunity(), userId: 'usr_lattice_weaver', currentUserId: null, shell: false });
  try {
    const view = await readView(sample.page);
    const expected = await sample.page.evaluate(async () => {
      const { SAMPLE_POSTS } = await import('./data/sample-data.js');
      return SAMPLE_POSTS.filter((p) => p.author_id === 'usr_lattice_weaver')
        .sort((a, b) => Date.parse(b.created_at) - Date.parse(a.created_at))
        .map((p) => p.id);
    });
    assert.ok(expected.length > 1);
    assert.deepEqual(view.cards, expected);
  } finally {
    await sample.context.close();
  }
});

test('tabs switch their content; the current tab does nothing', async () => {
  const community = new FakeCommunity();
  const user = community.seedUser({ username: 'dana' });
  community.seedCommunity({ name: 'science', member_count: 2100 });
  community.seedCommunity({ name: 'art', member_count: 5 });
  community.override('get_neural_stats', () => null);
  await withPage(() => openProfile({ community, userId: user.id, currentUserId: user.id }), async ({ page, logs }) => {
    const first = await readView(page);
    assert.deepEqual(first.sidebar, ['About', 'Achievements']);
    assert.equal(first.achievements.find(([id]) => id === 'neural_pioneer')[3], false);
    const contents = {};
    for (const tab of ['Comments', 'Communities', 'Saved', 'Hidden', 'Posts']) {
      await page.click(`#host .profile-tab:text("${tab}")`);
      const view = await readView(page);
      assert.deepEqual(view.active, [tab]);
      contents[tab] = view.main;
    }
    assert.deepEqual(contents, {
      Comments: 'Comments will appear here.',
      Communities: 'sp/science2100 membersap/art5 members',
      Saved: 'No saved posts yet.',
      Hidden: 'No hidden posts.',
      Posts: "You haven't posted anything yet.",
    });
    assert.deepEqual(community.callsOf('list_communities'), [{ limit: 10, offset: 0 }]);
    // From the keyboard as tabs are: End goes to the last, Home back to the first.
    await page.focus('#host .profile-tab:text("Posts")');
    await page.keyboard.press('End');
    const selected = () =>
      page.evaluate(() => [document.activeElement.textContent, document.activeElement.getAttribute('aria-selected'),
        document.activeElement.closest('[role=tablist]')?.getAttribute('aria-label')]);
    assert.deepEqual(await selected(), ['Hidden', 'true', 'Profile sections']);
    assert.deepEqual((await readView(page)).active, ['Hidden']);
    await page.keyboard.press('Home');
    assert.deepEqual(await selected(), ['Posts', 'true', 'Profile sections']);
    await page.click('#host .profile-tab:text("Posts")');
    await caughtUp(page, logs);
    // Posts at the start, from the loop and from Home; not from the last click.
    assert.equal(community.callsOf('search_posts').filter((a) => a.limit === 20).length, 3);
  });
});

test('a tab whose request fails says so and the page stays', async () => {
  const community = new FakeCommunity();
  const user = community.seedUser({ username: 'erin' });
  await withPage(() => openProfile({ community, userId: user.id, currentUserId: user.id }), async ({ page, logs }) => {
    await readView(page);
    await page.evaluate(() => (window.__refuse = { listCommunities: 'no communities' }));
    await page.click('#host .profile-tab:text("Communities")');
    const view = await readView(page);
    assert.equal(view.main, 'Failed to load content: no communities');
    assert.equal(view.name, 'erin');
    await waitForLog(page, logs, '[ProfileView] Failed to load tab content:');
  });
});

test('statistics that cannot be had leave the profile without its neural card', async () => {
  const community = new FakeCommunity({ neural: false });
  const user = community.seedUser({ username: 'fay' });
  await withPage(() => openProfile({ community, userId: user.id, currentUserId: user.id }), async ({ page, logs }) => {
    const view = await readView(page);
    assert.equal(view.name, 'fay');
    assert.deepEqual(view.neural, []);
    assert.ok(!view.sidebar.includes('Neural Profile'), view.sidebar.join());
    await waitForLog(page, logs, '[ProfileView] Failed to load neural statistics:');
  });
});

test('a missing or unreadable user shows the error state', async () => {
  for (const setup of [
    (community) => community.override('get_user', () => null),
    (community) => community.failNext('get_user', 'Database not initialized'),
  ]) {
    const community = new FakeCommunity();
    setup(community);
    await withPage(() => openProfile({ community, userId: '5e3b2f1a-9c8d-4e7f-8a6b-0c1d2e3f4a5b' }), async ({ page }) => {
      const state = await page.evaluate(() => ({
        heading: document.querySelector('#host .profile-error h2').textContent,
        message: document.querySelector('#host .profile-error p').textContent,
        button: document.querySelector('#host .profile-error button').textContent,
      }));
      assert.deepEqual(state, { heading: 'Profile Not Found', message: 'Failed to load profile', button: 'Go Back' });
    });
  }
});

test('a sample user shows badges, karma split and interests', async () => {
  await withPage(() => openProfile({ community: new FakeCommunity(), userId: 'usr_lattice_weaver', currentUserId: null, shell: false }), async ({ page }) => {
    const view = await readView(page);
    assert.deepEqual(view.badges, [
      ['verified', 'Verified'],
      ['moderator', 'Moderator'],
      ['core_contributor', 'Core Contributor'],
    ]);
    assert.match(view.stats[0], /^31\.5k karma$/);
    assert.match(view.stats[1], /^22\.4k post karma$/);
    assert.ok(view.interests.length > 0);
    assert.equal(view.resonance, null, 'no resonance check without a page user');
    assert.deepEqual(
      view.achievements.filter(([, , , unlocked]) => unlocked).map(([id]) => id),
      ['first_post', 'contributor', 'rising_star', 'neural_pioneer', 'power_user'],
    );
  });
});

test('the figures, colours and messages of the view', async () => {
  await withPage(() => openFixture(shared.browser, shared.server), async ({ page }) => {
    const out = await page.evaluate(() => {
      const m = window.__mods.profile;
      return {
        colours: ['\u0008', 'h', 'ab'].map((id) => m.avatarColor(id)),
        fitness: [0.8, 0.81, 0.5, 0.51, undefined].map((f) => [m.fitnessPercent(f), m.fitnessColor(f)]),
        figures: [0, 999, 1000, 12350, 999999, 1000000, 2500000].map(m.formatFigure),
        badge: m.badgeLabel('founding_member'),
        resonance: [
          m.resonanceMessage('bob', 0.73),
          m.resonanceMessage('bob', { resonance: 0.5, commonInterests: ['lattice', 'art'] }),
        ],
        achievements: [999, 1000, 10000].map((reputation) =>
          m.achievementStates({ reputation, karma_post: 0 }, null).filter((a) => a.isUnlocked).map((a) => a.id),
        ),
      };
    });
    // "\b" sums to 8 and "h" to 104, both multiples of 8; "ab" sums to 195.
    assert.deepEqual(out.colours, ['#ff6b6b', '#ff6b6b', '#96ceb4']);
    assert.deepEqual(out.fitness, [
      ['80.0', '#ffaa00'],
      ['81.0', '#00ff88'],
      ['50.0', '#ff4444'],
      ['51.0', '#ffaa00'],
      ['0.0', '#ff4444'],
    ]);
    assert.deepEqual(out.figures, ['0', '999', '1.0k', '12.3k', '1000.0k', '1.0M', '2.5M']);
    assert.equal(out.badge, 'Founding Member');
    assert.deepEqual(out.resonance, [
      'Resonance with bob: 73.0%\n\nCommon interests: ',
      'Resonance with bob: 50.0%\n\nCommon interests: lattice, art',
    ]);
    assert.deepEqual(out.achievements, [['contributor'], ['contributor', 'rising_star'], ['contributor', 'rising_star', 'power_user']]);
  });
});
