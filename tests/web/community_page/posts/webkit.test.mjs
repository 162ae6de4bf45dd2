// The path a reader walks in the real program: the community page at a
// plinkor:// address with its network panel, a post written in the "Create
// Post" dialog and found in the newest-first feed, the reader's own profile,
// and a peer added in the panel. The program starts on a profile whose
// community store cannot be read, so the page runs on its sample data and
// says so when a post is made, and the panel says the peer was not reached.
import assert from 'node:assert/strict';
import { test } from 'node:test';

import { profileWithoutCommunityStore } from '../../../support/sample_data_profile.mjs';
import { programForTests } from '../../../support/webdriver_session.mjs';

const profile = profileWithoutCommunityStore();
const browser = programForTests({ prepare: () => profile.options, cleanUp: profile.cleanUp });

const eventually = (source, what, timeoutMs) => browser.until(source, what, timeoutMs);

test('post, profile and peer panel in the real page', async () => {
  await browser.navigate('plinkor://localhost/');
  await eventually('return !!document.querySelector("#feed-container .post-card, #feed-container .feed-empty")', 'the feed');
  const native = !('err' in (await browser.invoke('get_feed', { algorithm: 'hot', limit: 1, offset: 0 })));
  const toast = native
    ? 'Post created successfully!'
    : 'Sample data: post kept on this device only, not in the community store';
  const panel = await eventually(
    `const panel = document.querySelector('.right-sidebar > .peer-manager');
     const did = panel?.querySelector('.pm-did');
     if (!did || !did.title) return null;
     return { did: did.title, rows: panel.querySelectorAll('.pm-peer-item').length };`,
    'the network panel with an identity',
  );
  // The DID names the page's own user, not an id of its own.
  assert.equal(panel.did, `did:vendrix:${await browser.script('return window.plinkor.userId')}`);

  // Native times carry nanoseconds; WebKit's date reader must still place them.
  const times = await browser.settle(`async () => {
    const { formatRelativeTime } = await import('plinkor-asset://localhost/components/PostCard.js');
    return formatRelativeTime('2026-06-01T09:59:59.123456789Z', Date.parse('2026-06-01T12:00:00Z'));
  }`);
  assert.equal(times.ok, '2 hours ago');

  await browser.script(`document.getElementById('create-post-btn').click();`);
  await eventually(`return document.querySelectorAll('#create-post-modal.active #post-community option').length > 1`, 'the post dialog');
  await browser.script(`
    document.getElementById('post-title').value = 'Written in WebKit <really>';
    document.getElementById('post-content').value = 'A body typed into the dialog';
    document.getElementById('create-post-form').requestSubmit();`);
  await eventually(
    `return document.getElementById('create-post-modal') === null &&
       [...document.querySelectorAll('.create-post-toast')].some((t) => t.textContent === ${JSON.stringify(toast)})`,
    'the post created',
  );
  await browser.script(`document.querySelector('.algo-btn[data-algo="new"]').click();`);
  const first = await eventually(
    `const card = document.querySelector('#feed-container .post-card');
     return card && card.querySelector('.post-title').textContent === 'Written in WebKit <really>'
       ? { body: card.querySelector('.post-content').textContent, time: card.querySelector('.post-time').textContent }
       : null;`,
    'the new post first in the newest-first feed',
  );
  assert.deepEqual(first, { body: 'A body typed into the dialog', time: 'just now' });

  await browser.script(`document.getElementById('profile-btn').click();`);
  const profile = await eventually(
    `const view = document.querySelector('#profile-view-container .profile-view');
     if (!view || !view.querySelector('.profile-header')) return null;
     return {
       username: view.querySelector('.profile-username').textContent,
       tabs: [...view.querySelectorAll('.profile-tab')].map((t) => t.textContent),
       actions: [...view.querySelectorAll('.profile-actions button')].map((b) => b.textContent),
       sheet: document.getElementById('profile-view-styles') !== null,
     };`,
    'the profile view',
  );
  assert.match(profile.username, /^u\/user_[0-9a-z]+$/);
  assert.deepEqual(profile.tabs, ['Posts', 'Comments', 'Communities', 'Saved', 'Hidden']);
  assert.deepEqual(profile.actions, ['Edit Profile']);
  assert.equal(profile.sheet, true);
  await browser.script(`document.querySelector('.back-to-feed-btn').click();`);
  await eventually(`return document.getElementById('profile-view-container') === null`, 'back at the feed');

  await browser.script(`document.querySelector('.pm-add-peer').click();`);
  await browser.script(`
    const input = document.querySelector('.pm-address-input');
    input.value = 'peer-1.local:7432';
    input.dispatchEvent(new Event('input', { bubbles: true }));
    document.querySelector('.pm-connect').click();`);
  await eventually(
    `return document.querySelector('.pm-modal-overlay') === null &&
       [...document.querySelectorAll('.pm-toast')].some((t) => t.textContent ===
         'Not connected to peer-1.local:7432: the page runs on sample data, which has no peer network')`,
    'the sample data saying it reached no peer',
  );
  // "Recent" keeps only addresses that answered.
  const recent = await browser.script(`return JSON.parse(localStorage.getItem('plinkor_recent_peers'));`);
  assert.deepEqual(recent ?? [], []);
});
