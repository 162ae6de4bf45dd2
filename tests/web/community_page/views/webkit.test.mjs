// The path a reader walks in the real program: the community page at a
// plinkor:// address, a community picked from the trending list, its view,
// the comment dialog from one of its cards, and back to the feed. The program
// starts on a profile whose community store cannot be read, so the page runs
// on its sample data (offered by default on the host "localhost").
import assert from 'node:assert/strict';
import { test } from 'node:test';

import { profileWithoutCommunityStore } from '../../../support/sample_data_profile.mjs';
import { programForTests } from '../../../support/webdriver_session.mjs';

const profile = profileWithoutCommunityStore();
const browser = programForTests({ prepare: () => profile.options, cleanUp: profile.cleanUp });

const eventually = (source, what, timeoutMs) => browser.until(source, what, timeoutMs);

test('community view and comment dialog in the real page', async () => {
  await browser.navigate('plinkor://localhost/');
  await eventually('return document.querySelectorAll("#trending-communities > *").length > 0', 'community lists');

  await browser.script(`
    const entries = [...document.querySelectorAll('#trending-communities > *')];
    const lattice = entries.find((entry) => entry.textContent.includes('LatticeNetwork')) ?? entries[0];
    lattice.click();`);
  const view = await eventually(
    `const page = document.querySelector('#community-view-container .community-view');
     if (!page || !page.querySelector('.cv-banner')) return null;
     return {
       name: page.querySelector('.cv-name').textContent,
       lattice: page.classList.contains('lattice-space'),
       rules: page.querySelectorAll('.cv-rule').length,
       banner: getComputedStyle(page.querySelector('.cv-banner')).backgroundImage,
       cards: page.querySelectorAll('.post-card').length,
       canvas: page.querySelector('.cv-resonance canvas') !== null,
     };`,
    'community view',
  );
  assert.equal(view.name, 'p/LatticeNetwork');
  assert.equal(view.lattice, true);
  assert.equal(view.rules, 3);
  assert.equal(view.banner, 'linear-gradient(135deg, rgb(45, 212, 191), rgb(0, 135, 114))');
  assert.ok(view.cards > 0);
  assert.ok(view.canvas);

  // The comment button of a card hands over to the page, which opens the dialog.
  await browser.script(`document.querySelector('#community-view-container .post-card .comment-btn').click();`);
  const dialog = await eventually(
    `const dialog = document.getElementById('comment-modal');
     if (!dialog || !dialog.querySelector('.comment-modal-content')) return null;
     return { title: dialog.querySelector('.post-title').textContent, sort: dialog.querySelector('#sort-comments').value };`,
    'comment dialog',
  );
  assert.ok(dialog.title.length > 0);
  assert.equal(dialog.sort, 'best');
  await browser.script(`document.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }));`);
  await eventually(`return document.getElementById('comment-modal') === null`, 'dialog closed');

  // The sanitiser runs on WebKit's own parser too.
  const cleaned = await browser.settle(`async () => {
    const { sanitizeMessageHtml } = await import('plinkor-asset://localhost/components/view-helpers.js');
    const box = document.createElement('div');
    box.append(sanitizeMessageHtml('<p>a<script>window.__ran = 1</script><img src=x onerror="window.__ran = 2"><b>b</b></p>'));
    return { html: box.innerHTML, ran: window.__ran ?? null };
  }`);
  assert.deepEqual(cleaned.ok, { html: '<p>a<b>b</b></p>', ran: null });

  await browser.script(`document.querySelector('.back-to-feed-btn').click();`);
  await eventually(
    `return document.getElementById('community-view-container') === null && document.getElementById('feed-container') !== null`,
    'back at the feed',
  );
});
