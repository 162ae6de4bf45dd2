// The "Create Post" dialog in a real page over the fake community commands:
// its community list, the type rule, validation, creation and failure.
import test, { before, after } from 'node:test';
import assert from 'node:assert/strict';

import {
  FakeCommunity,
  launchBrowser,
  openFixture,
  seedCommunity,
  servePosts,
  waitForLog,
  waitUntil,
  withPage,
} from './posts_support.mjs';
import { caughtUp } from '../../../support/eventually.mjs';

let server;
let refusingServer;
let browser;

before(async () => {
  server = await servePosts();
  refusingServer = await servePosts({ refusable: true });
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  await server?.close();
  await refusingServer?.close();
});

async function openDialog({ communityId, serverToUse = server, community = new FakeCommunity() } = {}) {
  const seeded = seedCommunity(community, { users: 1, communities: 3, posts: 0 });
  const opened = await openFixture(browser, serverToUse, { community });
  const { page } = opened;
  const user = seeded.users[0];
  await page.evaluate(
    ({ userId, communityId }) => {
      window.__created = [];
      window.__mods.createPost.showCreatePostModal(userId, (post) => window.__created.push(post), communityId);
    },
    { userId: user.id, communityId: communityId === 'second' ? seeded.communities[1].id : communityId },
  );
  await page.waitForSelector('#create-post-modal.active');
  await waitUntil(page, () => page.evaluate(() => document.querySelectorAll('#post-community option').length > 1), 'communities');
  return { ...opened, seeded, user };
}

function formState(page) {
  return page.evaluate(() => {
    const q = (id) => document.getElementById(id);
    const shown = (id) => getComputedStyle(q(id)).display !== 'none';
    return {
      options: [...q('post-community').options].map((o) => [o.value, o.textContent]),
      community: q('post-community').value,
      types: [...q('post-type').options].map((o) => [o.value, o.textContent]),
      type: q('post-type').value,
      contentShown: shown('post-content-group'),
      contentRequired: q('post-content').required,
      urlShown: shown('post-url-group'),
      urlRequired: q('post-url').required,
    };
  });
}

test('the dialog lists the communities and preselects the first one', async () => {
  await withPage(() => openDialog(), async ({ page, seeded, community }) => {
    const structure = await page.evaluate(() => {
      const overlay = document.getElementById('create-post-modal');
      return {
        parent: overlay.parentElement.tagName,
        overlayClass: overlay.className,
        heading: overlay.querySelector('h2').textContent,
        close: overlay.querySelector('.modal-close').textContent,
        buttons: [...overlay.querySelectorAll('.form-actions button')].map((b) => b.textContent),
        labels: [...overlay.querySelectorAll('label')].map((l) => l.textContent),
        title: [document.getElementById('post-title').placeholder, document.getElementById('post-title').maxLength],
        placeholders: [document.getElementById('post-content').placeholder, document.getElementById('post-url').placeholder],
      };
    });
    assert.deepEqual(structure, {
      parent: 'BODY',
      overlayClass: 'modal-overlay active',
      heading: 'Create Post',
      close: '×',
      buttons: ['Cancel', 'Create Post'],
      labels: ['Community', 'New community', 'Type', 'Title', 'Content', 'URL'],
      title: ['An interesting title...', 300],
      placeholders: ["What's on your mind?", 'https://...'],
    });
    const form = await formState(page);
    assert.deepEqual(form.options, [
      ['', 'Select a community...'],
      ...seeded.communities.map((c) => [c.id, c.name]),
      ['new-community', '+ New community...'],
    ]);
    assert.equal(form.community, seeded.communities[0].id);
    assert.equal(
      await page.evaluate(() => getComputedStyle(document.getElementById('post-new-community-group')).display),
      'none',
      'a new community is asked for only when there is none or it is chosen',
    );
    assert.deepEqual(form.types, [
      ['text', 'Text Post'],
      ['link', 'Link'],
      ['image', 'Image'],
      ['video', 'Video'],
    ]);
    assert.equal(form.type, 'text');
    assert.deepEqual(community.callsOf('list_communities'), [{ limit: 50, offset: 0 }]);
  });
});

test('opening from a community preselects it', async () => {
  await withPage(() => openDialog({ communityId: 'second' }), async ({ page, seeded }) => {
    assert.equal((await formState(page)).community, seeded.communities[1].id);
  });
});

test('a post can go to a new community named in the dialog while others exist', async () => {
  const community = new FakeCommunity();
  await withPage(() => openDialog({ community }), async ({ page, seeded, user }) => {
    await page.selectOption('#post-community', 'new-community');
    const naming = () =>
      page.evaluate(() => {
        const input = document.getElementById('post-new-community');
        return { shown: getComputedStyle(document.getElementById('post-new-community-group')).display !== 'none', required: input.required, placeholder: input.placeholder };
      });
    assert.deepEqual(await naming(), { shown: true, required: true, placeholder: 'Name the new community for your post' });
    await page.fill('#post-new-community', 'gardening');
    await page.fill('#post-title', 'Tomatoes');
    await page.fill('#post-content', 'Early this year');
    await page.click('#create-post-modal .submit-btn');
    await waitUntil(page, () => page.evaluate(() => window.__created.length === 1), 'the created post');
    const made = [...community.communities.values()].filter((c) => c.name === 'gardening');
    assert.equal(made.length, 1);
    assert.equal(community.communities.size, seeded.communities.length + 1);
    const created = await page.evaluate(() => window.__created[0]);
    assert.equal(created.community_id, made[0].id);
    assert.equal(created.author_id, user.id);
  });
});

test('the type decides which field is shown and required', async () => {
  await withPage(() => openDialog(), async ({ page }) => {
    const text = { contentShown: true, contentRequired: true, urlShown: false, urlRequired: false };
    const other = { contentShown: false, contentRequired: false, urlShown: true, urlRequired: true };
    const rule = (state) => ({
      contentShown: state.contentShown,
      contentRequired: state.contentRequired,
      urlShown: state.urlShown,
      urlRequired: state.urlRequired,
    });
    assert.deepEqual(rule(await formState(page)), text);
    for (const [type, expected] of [
      ['link', other],
      ['image', other],
      ['video', other],
      ['text', text],
    ]) {
      await page.selectOption('#post-type', type);
      assert.deepEqual(rule(await formState(page)), expected, type);
    }
  });
});

test('an invalid form is not sent', async () => {
  await withPage(() => openDialog(), async ({ page, community, logs }) => {
    // A text post without content.
    await page.fill('#post-title', 'Only a title');
    await page.click('#create-post-modal .submit-btn');
    // A link post with a text that is not a URL.
    await page.selectOption('#post-type', 'link');
    await page.fill('#post-url', 'not a url');
    await page.click('#create-post-modal .submit-btn');
    // A title over 300 characters cannot even be typed.
    await page.fill('#post-title', 'x'.repeat(400));
    assert.equal((await page.inputValue('#post-title')).length, 300);
    await caughtUp(page, logs);
    assert.deepEqual(community.callsOf('create_post'), []);
    assert.equal(await page.locator('#create-post-modal').count(), 1);
  });
});

test('a created post is handed over, the dialog closes and a toast shows', async () => {
  const community = new FakeCommunity();
  let release;
  const held = new Promise((resolve) => (release = resolve));
  await withPage(() => openDialog({ community }), async ({ page, seeded, user }) => {
    // Hold the answer to see the busy button, then let the fake's own
    // command answer (which records the call a second time).
    community.override('create_post', async (args, fake) => {
      await held;
      fake.overrides.delete('create_post');
      return fake.invoke('create_post', args);
    });
    await page.selectOption('#post-community', seeded.communities[2].id);
    await page.fill('#post-title', 'Lattice keys <explained>');
    await page.fill('#post-content', 'Short and sweet');
    await page.click('#create-post-modal .submit-btn');
    await waitUntil(page, () => page.evaluate(() => document.querySelector('#create-post-modal .submit-btn').disabled), 'busy button');
    assert.equal(await page.locator('#create-post-modal .submit-btn .ai-thinking').count(), 1);
    release();
    await waitUntil(page, () => page.evaluate(() => window.__created.length === 1), 'the created post');
    const created = await page.evaluate(() => window.__created[0]);
    assert.equal(created.title, 'Lattice keys <explained>');
    assert.equal(created.community_id, seeded.communities[2].id);
    assert.equal(created.author_id, user.id);
    assert.deepEqual(community.callsOf('create_post').at(-1), {
      req: {
        community_id: seeded.communities[2].id,
        post_type: 'text',
        title: 'Lattice keys <explained>',
        content: 'Short and sweet',
        url: null,
      },
      authorId: user.id,
    });
    const toast = await page.waitForSelector('.create-post-toast');
    assert.equal(await toast.textContent(), 'Post created successfully!');
    await page.waitForSelector('#create-post-modal', { state: 'detached' });
  });
});

test('a link post sends its url and no content', async () => {
  await withPage(() => openDialog(), async ({ page, seeded, user, community }) => {
    await page.selectOption('#post-type', 'link');
    await page.fill('#post-title', 'Read this');
    await page.fill('#post-url', 'https://example.org/article');
    await page.click('#create-post-modal .submit-btn');
    await waitUntil(page, () => page.evaluate(() => window.__created.length === 1), 'the created post');
    assert.deepEqual(community.callsOf('create_post'), [
      {
        req: {
          community_id: seeded.communities[0].id,
          post_type: 'link',
          title: 'Read this',
          content: null,
          url: 'https://example.org/article',
        },
        authorId: user.id,
      },
    ]);
  });
});

test('cancel, the close button, a click beside the box and Escape close the dialog', async () => {
  await withPage(() => openDialog(), async ({ page, community, logs }) => {
    // Tab goes round the dialog's own controls.
    for (let n = 0; n < 12; n += 1) {
      await page.keyboard.press(n % 3 ? 'Tab' : 'Shift+Tab');
      assert.equal(await page.evaluate(() => document.getElementById('create-post-modal').contains(document.activeElement)), true);
    }
    for (const action of [
      () => page.keyboard.press('Escape'),
      () => page.click('#create-post-modal .cancel-btn'),
      () => page.click('#create-post-modal .modal-close'),
      () => page.evaluate(() => document.getElementById('create-post-modal').dispatchEvent(new MouseEvent('click', { bubbles: true }))),
    ]) {
      await action();
      await page.waitForSelector('#create-post-modal', { state: 'detached' });
      await page.evaluate(() => window.__mods.createPost.showCreatePostModal('u', null));
      await page.waitForSelector('#create-post-modal.active');
    }
    // A click inside the box keeps it open (closing takes its mark at once).
    await page.click('#create-post-modal h2');
    await caughtUp(page, logs);
    assert.equal(await page.locator('#create-post-modal.active').count(), 1);
    assert.deepEqual(community.callsOf('create_post'), []);
  });
});

test('a refused post keeps the dialog open and filled', async () => {
  await withPage(() => openDialog({ serverToUse: refusingServer }), async ({ page, logs, dialogs }) => {
    await page.evaluate(() => (window.__refuse = { createPost: 'the store refused the post' }));
    await page.fill('#post-title', 'Kept');
    await page.fill('#post-content', 'Still here');
    await page.click('#create-post-modal .submit-btn');
    await waitForLog(page, logs, 'Failed to create post:');
    const state = await page.evaluate(() => {
      const button = document.querySelector('#create-post-modal .submit-btn');
      return {
        error: document.querySelector('#create-post-modal .create-post-error').textContent,
        disabled: button.disabled,
        label: button.textContent,
        title: document.getElementById('post-title').value,
        content: document.getElementById('post-content').value,
        created: window.__created.length,
      };
    });
    assert.deepEqual(state, {
      error: 'Failed to create post: the store refused the post',
      disabled: false,
      label: 'Create Post',
      title: 'Kept',
      content: 'Still here',
      created: 0,
    });
    assert.deepEqual(dialogs, [], 'the error is in the dialog, not in a notice over it');
  });
});

test('communities that cannot be listed leave only the placeholder', async () => {
  const community = new FakeCommunity();
  const opened = await openFixture(browser, refusingServer, { community });
  const { page, context, logs } = opened;
  try {
    await page.evaluate(() => {
      window.__refuse = { listCommunities: 'no store' };
      window.__mods.createPost.showCreatePostModal('u', null);
    });
    await waitForLog(page, logs, 'Failed to load communities:');
    assert.equal(await page.textContent('#create-post-modal .create-post-error'), 'Failed to load communities: no store');
    const form = await formState(page);
    assert.deepEqual(form.options, [['', 'Select a community...']]);
    assert.equal(form.community, '');
    // The required list stops the form before anything is sent.
    await page.fill('#post-title', 'Nowhere to go');
    await page.fill('#post-content', 'Body');
    await page.click('#create-post-modal .submit-btn');
    await caughtUp(page, logs);
    assert.deepEqual(community.callsOf('create_post'), []);
  } finally {
    await context.close();
  }
});
