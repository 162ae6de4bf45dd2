// The community page as a keyboard user and a screen reader meet it: axe-core,
// the accessibility checker, finds nothing critical or serious in the feed,
// the views and the dialogs; the community lists open from the keyboard; and
// the focus stays somewhere sensible when a dialog closes or a comment is
// posted.
import assert from 'node:assert/strict';
import { test } from 'node:test';

import { REFUSED_IMPACTS, axeFindings } from '../../../support/axe_page.mjs';
import { FakeCommunity, pageSuite, seedCommunity, waitUntil } from './support.mjs';

const { start } = pageSuite();

// Whether what a selector names is laid out and no transition or animation
// of the page still runs (a fading dialog is measured half transparent).
const settled = (page, selector) =>
  page.evaluate(
    (s) =>
      document.querySelector(s)?.getClientRects().length > 0 &&
      document.getAnimations().every((a) => a.playState !== 'running' || a.effect?.getComputedTiming().iterations === Infinity),
    selector,
  );

// What element has the focus, as "tag#id.class".
const focused = (page) =>
  page.evaluate(() => {
    const e = document.activeElement;
    return e ? `${e.tagName.toLowerCase()}${e.id ? `#${e.id}` : ''}${e.className ? `.${String(e.className).split(' ')[0]}` : ''}` : 'none';
  });

// [state, how it opens, what shows once it is open, how it closes]
const STATES = [
  ['the feed', async () => {}, '#feed-container .post-card', async () => {}],
  ['the create-post dialog', (p) => p.click('#create-post-btn'), '.modal-overlay.active', (p) => p.keyboard.press('Escape')],
  ['the comment dialog', (p) => p.click('#feed-container .post-card >> nth=0 >> .comment-btn'), '#comment-modal .comment-input', (p) => p.keyboard.press('Escape')],
  ['the add-peer dialog', (p) => p.click('#pm-add-peer'), '.pm-modal-overlay #pm-address-input', (p) => p.keyboard.press('Escape')],
  ['a community view', (p) => p.click('#trending-communities .community-card >> nth=0'), '#community-view-container .post-card', async () => {}],
  ['its chat tab', (p) => p.click('.cv-tab[data-tab="chat"]'), '.cv-tab.active[data-tab="chat"]', async () => {}],
  ['the profile view', (p) => p.click('#profile-btn'), '#profile-view-container', (p) => p.click('.back-to-feed-btn')],
];

// The page's landmarks hold all of its content in every state, so axe's
// moderate findings (content outside landmarks, a second main, two navbars
// of one name) are refused here too.
test('axe finds nothing critical, serious or moderate in the feed, the views and the dialogs', async (t) => {
  const community = new FakeCommunity();
  seedCommunity(community, { communities: 3, posts: 6 });
  const { page } = await start(t, { community });
  const findings = [];
  for (const [what, open, shown, close] of STATES) {
    await open(page);
    await waitUntil(page, () => settled(page, shown), `${what} open`);
    findings.push(...(await axeFindings(page, { impacts: [...REFUSED_IMPACTS, 'moderate'] })).map((f) => `${what}: ${f}`));
    await close(page);
  }
  assert.deepEqual(findings, []);
});

// The headings a screen reader lists, in document order, as [level, text]:
// an element's aria-level counts over its tag, and what is hidden from
// assistive technology is left out.
const headings = (page) =>
  page.evaluate(() =>
    [...document.querySelectorAll('h1, h2, h3, h4, h5, h6, [role="heading"]')]
      .filter((h) => h.getClientRects().length > 0 && !h.closest('[aria-hidden="true"], [inert]'))
      .map((h) => [Number(h.getAttribute('aria-level') ?? h.tagName.slice(1)), h.textContent.trim()]),
  );

// Where a heading list goes wrong: more or fewer than one level-1 heading,
// or a heading more than one level below the one before it.
function headingFaults(list) {
  const faults = [];
  const ones = list.filter(([level]) => level === 1).length;
  if (ones !== 1) faults.push(`${ones} headings of level 1`);
  list.forEach(([level, text], i) => {
    const before = i === 0 ? 0 : list[i - 1][0];
    if (level > before + 1) faults.push(`"${text}" (level ${level}) after level ${before}`);
  });
  return faults;
}

test('the feed, a community view and the profile view have one top heading and skip no level', async (t) => {
  const community = new FakeCommunity();
  const { posts, users } = seedCommunity(community, { communities: 3, posts: 4 });
  community.seedComment({ post_id: posts[0].id, author_id: users[0].id, content: 'First!', author_username: users[0].username });
  const { page } = await start(t, { community });
  const faults = [];
  const check = async (what) => faults.push(...headingFaults(await headings(page)).map((f) => `${what}: ${f}`));
  await page.waitForSelector('#feed-container .post-card');
  await check('the feed');
  await page.click('#trending-communities .community-card >> nth=0');
  await page.waitForSelector('#community-view-container .post-card');
  await check('a community view');
  await page.click('.cv-tab[data-tab="chat"]');
  await page.waitForSelector('.cv-tab.active[data-tab="chat"]');
  await check('its chat tab');
  await page.click('#profile-btn');
  await page.waitForSelector('#profile-view-container .profile-name');
  await check('the profile view');
  for (const tab of await page.locator('#profile-view-container [data-tab]').evaluateAll((els) => els.map((e) => e.dataset.tab))) {
    await page.click(`#profile-view-container [data-tab="${tab}"]`);
    const shown = (t) =>
      document.querySelector(`#profile-view-container [data-tab="${t}"]`)?.classList.contains('active') &&
      !document.querySelector('#profile-view-container .profile-spinner');
    await waitUntil(page, () => page.evaluate(shown, tab), `the ${tab} tab`);
    await check(`the profile's ${tab} tab`);
  }
  assert.deepEqual(faults, []);
});

test('the page has one main region, and the add-peer dialog is a named modal dialog', async (t) => {
  const community = new FakeCommunity();
  seedCommunity(community, { communities: 2, posts: 2 });
  const { page } = await start(t, { community });
  await page.click('#trending-communities .community-card >> nth=0');
  await page.waitForSelector('#community-view-container');
  assert.equal(await page.locator('main').count(), 1);

  await page.click('#pm-add-peer');
  const dialog = page.locator('.pm-modal-overlay [role="dialog"]');
  assert.equal(await dialog.getAttribute('aria-modal'), 'true');
  const labelledBy = await dialog.getAttribute('aria-labelledby');
  assert.ok(labelledBy, 'the dialog points at its heading');
  assert.equal(await page.textContent(`[id="${labelledBy}"]`), 'Add Peer Connection');
});

test('community cards open from the keyboard; closing a dialog and posting a comment keep the focus', async (t) => {
  const community = new FakeCommunity();
  const { communities } = seedCommunity(community, { communities: 3, posts: 4 });
  const { page } = await start(t, { community });

  for (const [list, index] of [
    ['trending-communities', 2],
    ['user-communities', 1],
  ]) {
    await page.focus(`#${list} .community-card >> nth=${index}`);
    await page.keyboard.press('Enter');
    await waitUntil(page, () => community.callsOf('get_community').some((args) => args.id === communities[index].id), `community ${index} opened`);
    await page.waitForSelector('#community-view-container');
  }
  await page.click('.back-to-feed-btn');
  await page.waitForSelector('#feed-container .post-card');

  // Cancel in the add-peer dialog gives the focus back to "Add Peer".
  await page.focus('#pm-add-peer');
  await page.keyboard.press('Enter');
  await page.waitForSelector('#pm-cancel');
  await page.focus('#pm-cancel');
  await page.keyboard.press('Enter');
  await waitUntil(page, async () => (await page.locator('.pm-modal-overlay').count()) === 0, 'the dialog closed');
  assert.equal(await focused(page), 'button#pm-add-peer.pm-add-peer');

  // A posted comment leaves the focus in the dialog's comment box, ready for
  // the next one; closing the dialog gives it back to the comment button.
  await page.focus('#feed-container .post-card >> nth=0 >> .comment-btn');
  await page.keyboard.press('Enter');
  await page.waitForSelector('#comment-modal #comment-input');
  await waitUntil(page, async () => (await focused(page)) !== 'body', 'the dialog took the focus');
  await page.focus('#comment-input');
  await page.keyboard.type('A thought');
  await page.focus('#submit-comment');
  await page.keyboard.press('Enter');
  await waitUntil(page, () => community.callsOf('create_comment').length === 1, 'the comment sent');
  await waitUntil(page, async () => (await page.locator('#comment-modal .comment-author').count()) > 0, 'the comment shown');
  assert.equal(await focused(page), 'textarea#comment-input.comment-input');
  await page.keyboard.press('Escape');
  await waitUntil(page, async () => (await page.locator('#comment-modal').count()) === 0, 'the dialog closed');
  assert.equal(await focused(page), 'button.action-btn');
});

// [button, the name assistive technology gives it]: buttons that show a
// glyph or a letter are named by what they do.
const NAMED = [
  ['#profile-btn', 'Profile'],
  ['#pm-add-peer', 'Add Peer'],
  ['#comment-modal #close-modal', 'Close'],
  ['#comment-modal .tool-btn >> nth=0', 'Bold'],
  ['#comment-modal .tool-btn >> nth=1', 'Italic'],
  ['#comment-modal .tool-btn >> nth=2', 'Link'],
  ['#comment-modal .tool-btn >> nth=3', 'Code'],
  ['#comment-modal .comment-vote.upvote', 'Upvote'],
  ['#comment-modal .comment-vote.downvote', 'Downvote'],
  ['#comment-modal .comment-more-btn', 'More actions'],
];

test('glyph and letter buttons are named by what they do', async (t) => {
  const community = new FakeCommunity();
  const { posts, users } = seedCommunity(community, { communities: 1, posts: 1 });
  community.seedComment({ post_id: posts[0].id, author_id: users[0].id, content: 'First!', author_username: users[0].username });
  const { page } = await start(t, { community });
  await page.click('#feed-container .post-card >> nth=0 >> .comment-btn');
  await page.waitForSelector('#comment-modal .comment-vote.upvote');
  const unnamed = [];
  for (const [selector, name] of NAMED) {
    const target = await page.locator(selector).elementHandle();
    const named = await page.getByRole('button', { name, exact: true }).evaluateAll((els, t) => els.includes(t), target);
    if (!named) unnamed.push(`${selector} is not the button "${name}"`);
  }
  assert.deepEqual(unnamed, []);
  // The dialog's buttons with nothing behind them yet say so.
  for (const name of ['Bold', 'Share', 'More actions']) {
    assert.equal(await page.getByRole('button', { name, exact: true, disabled: true }).count() > 0, true, `${name} said to be unavailable`);
  }
  // A community card is named by its community, not by its letter badge first.
  const card = await page.locator('.sidebar .community-card >> nth=0').elementHandle();
  const name = await card.evaluate((c) => c.querySelector('.community-name').textContent.replace(/[.*+?^${}()|[\]\\]/g, '\\$&'));
  const named = await page.getByRole('button', { name: new RegExp(`^${name}`, 'i') }).evaluateAll((els, c) => els.includes(c), card);
  assert.equal(named, true, 'the card named first by its community');
});
