// The path a user walks in the real program: the address bar opens a card,
// the header button shows the community page that the native side serves,
// the bottom bar goes back to the canvas and on to the lattice page, whose
// own styles stay inside the protocol view; the community page's views and
// fields there look as in a window of their own.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { test } from 'node:test';

import { programForTests } from '../../../support/webdriver_session.mjs';
import { eventually } from '../../../support/eventually.mjs';
import { windowsTitled } from '../../../support/x_windows.mjs';

const browser = programForTests();

const views = () =>
  browser.script(`return [document.getElementById('browser-view')?.className, document.getElementById('protocol-view')?.className]`);

test('address bar, community page, bottom bar and lattice page in the program', async () => {
  await eventually(
    () => browser.script(`return window.ovexPage && document.querySelectorAll('.wexa-card').length === 2 && !!document.getElementById('bottom-nav')`),
    'the main page with its two cards and the bottom bar',
  );

  // Typed name-system names take the secure scheme when https is selected.
  await browser.script(`
    document.getElementById('protocol-select').value = 'https';
    const input = document.getElementById('url-input');
    input.value = 'example.z';
    input.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true }));`);
  await eventually(
    () => browser.script(`return [...window.ovexPage.app.cards.values()].some((c) => c.url === 'httzs://example.z')`),
    'a card for httzs://example.z',
  );
  // The scheme chosen for the name is not the selector's: it stays as the user set it.
  assert.equal(await browser.script(`return document.getElementById('protocol-select').value`), 'https');

  const bodyFont = await browser.script(`return getComputedStyle(document.body).fontFamily`);
  const frameLook = () =>
    browser.script(`return [getComputedStyle(document.getElementById('oxmir-sidebar')).position,
      getComputedStyle(document.getElementById('back-btn')).backgroundColor, getComputedStyle(document.body).fontFamily]`);
  const frameBefore = await frameLook();
  await browser.script(`document.getElementById('plinkor-btn').click()`);
  await eventually(async () => (await views())[1] === 'view-container active', 'the protocol view');
  assert.deepEqual(await views(), ['view-container hidden', 'view-container active']);
  assert.equal(await browser.script(`return document.querySelector('.titlebar-title').textContent`), 'Plinkor - Decentralized Social Network');
  // The native side delivered the page: our own fallback layout is not shown.
  assert.equal(await browser.script(`return document.querySelector('#protocol-view .protocol-plinkor') === null`), true);
  assert.ok(browser.stdout.includes('[Protocol] Fetching content for: plinkor'), browser.stdout.slice(-2000));
  // The community page's style sheets style the page, not the browser's frame around it.
  await eventually(
    () => browser.script(`return document.querySelectorAll('#protocol-view style[data-href]').length > 0`),
    'the community page style sheets, scoped',
  );
  assert.deepEqual(await frameLook(), frameBefore);

  // The bottom bar appears at the bottom edge; Vivi goes back to the canvas.
  await browser.script(`document.dispatchEvent(new MouseEvent('mousemove', { clientX: 300, clientY: window.innerHeight - 10, bubbles: true }))`);
  assert.equal(await browser.script(`return document.getElementById('bottom-nav').className`), 'bottom-nav visible');
  await browser.script(`document.getElementById('bottom-nav-vivi').click()`);
  await eventually(async () => (await views())[0] === 'view-container active', 'the browser view');
  assert.equal(await browser.script(`return window.ovexPage.app.views.currentView`), 'browser');

  // The lattice page comes from the native page builder and keeps its styles to itself.
  await browser.script(`document.getElementById('bottom-nav-lattice').click()`);
  await eventually(
    () => browser.script(`return document.querySelector('#protocol-view h1')?.textContent === 'Lattice Web 2.0'`),
    'the lattice page',
  );
  await eventually(async () => (await views())[1] === 'view-container active', 'the protocol view again');
  assert.equal(await browser.script(`return document.querySelector('.titlebar-title').textContent`), 'Lattice Web - Lattice Computing & Security');
  // Without a network nothing of the name service or a fidelity was measured.
  const strip = await browser.script(`return document.querySelector('#protocol-view .strip').textContent`);
  assert.match(strip, /ZNS: not checked/);
  assert.match(strip, /Fidelity: not measured/);
  assert.equal(await browser.script(`return getComputedStyle(document.body).fontFamily`), bodyFont);
  assert.equal(await browser.script(`return getComputedStyle(document.getElementById('protocol-view')).backgroundColor`), 'rgb(3, 3, 5)');

  // Back to the community page: it is there as it was left, its feed filled.
  await browser.script(`window.ovexPage.app.views.show('plinkor')`);
  await eventually(
    () => browser.script(`return document.querySelector('#protocol-view #feed-container')?.children.length > 0`),
    'the community feed on the second visit',
  );
});

// Clicks the middle of what `selector` finds as a user's pointer would, once
// nothing else of the page stands over that point (the interface's rules
// could once lay the community page's views over its own header).
async function clickOnScreen(selector) {
  const main = windowsTitled('Ovex Browser').find((w) => w.mapped);
  let over = null;
  const at = await eventually(async () => {
    const seen = await browser.script(`const target = document.querySelector(arguments[0]);
      // Scrolled to, as a user scrolls to what they mean to press.
      target?.scrollIntoView({ block: 'center' });
      const r = target?.getBoundingClientRect();
      if (!r || r.width === 0) return { over: 'not shown' };
      const x = r.left + r.width / 2; const y = r.top + r.height / 2;
      const hit = document.elementFromPoint(x, y);
      return target.contains(hit) ? { at: [x, y] } : { over: hit ? hit.outerHTML.slice(0, 160) : 'nothing' }`, [selector]);
    over = seen.over;
    return seen.at;
  }, () => `${selector} to be shown with nothing over it (over it: ${over})`);
  execFileSync('xdotool', ['mousemove', String(Math.round(main.content.left + at[0])), String(Math.round(main.content.top + at[1])), 'click', '1']);
}

// What of the community page stands where it must not: its visible elements
// outside the protocol view (across or above it), the header's controls that
// something else covers, and the elements given in `apart` (pairs of
// selectors) that overlap each other.
const misplaced = (apart = []) =>
  browser.script(`const area = document.getElementById('protocol-view').getBoundingClientRect();
    const name = (e) => e.tagName.toLowerCase() + (e.id ? '#' + e.id : '') + (e.className && typeof e.className === 'string' ? '.' + e.className.trim().split(/\\s+/).join('.') : '');
    const shown = (r) => r.width > 0 && r.height > 0;
    const out = [];
    for (const e of document.querySelectorAll('#protocol-view #app > :not(.wexa-titlebar) *')) {
      const r = e.getBoundingClientRect();
      if (shown(r) && (r.left < area.left - 1 || r.right > area.right + 1 || r.top < area.top - 1)) out.push('outside: ' + name(e));
    }
    for (const id of ['search-input', 'create-post-btn', 'communities-btn', 'profile-btn']) {
      const e = document.getElementById(id);
      const r = e.getBoundingClientRect();
      const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
      if (!e.contains(hit)) out.push('covered: #' + id + ' by ' + (hit ? name(hit) : 'nothing'));
    }
    for (const [a, b] of arguments[0]) {
      const ra = document.querySelector(a)?.getBoundingClientRect();
      const rb = document.querySelector(b)?.getBoundingClientRect();
      if (!ra || !rb) { out.push('missing: ' + (ra ? b : a)); continue; }
      if (ra.left < rb.right && rb.left < ra.right && ra.top < rb.bottom && rb.top < ra.bottom) out.push('overlap: ' + a + ' and ' + b);
    }
    return out;`, [apart]);

test('the community page inside the main window keeps to its own area and its own styles', async () => {
  // A first start offers the profile import over everything; the user puts it off.
  if (await browser.script(`return document.querySelector('.migration-overlay')?.style.display === ''`)) {
    await clickOnScreen('.migration-overlay .migration-btn:not(.primary)');
    await eventually(() => browser.script(`return document.querySelector('.migration-overlay').style.display === 'none'`), 'the import offer put off');
  }
  await browser.script(`window.ovexPage.app.views.show('plinkor')`);
  await eventually(() => browser.script(`return document.querySelector('#protocol-view #feed-container')?.children.length > 0`), 'the community feed');
  const made = await browser.invoke('create_community', { req: { name: 'LayoutOtters', description: 'Seen whole in the main window' } });
  assert.ok(made.ok, made.err);

  // "Communities": its heading and list below the header, the header's
  // buttons still pressable.
  await clickOnScreen('#protocol-view #communities-btn');
  await eventually(() => browser.script(`return document.querySelector('#protocol-view .communities-heading') && [...document.querySelectorAll('#protocol-view #communities-view-container .community-card')].length > 0`), 'the communities view');
  assert.deepEqual(await misplaced([['#protocol-view .navbar', '#protocol-view .communities-heading'], ['#protocol-view .navbar', '#protocol-view #communities-view-container .community-list']]), []);

  // A community's view: the page's right sidebar beside the view's own About card.
  await clickOnScreen(`#protocol-view #communities-view-container .community-card[data-community-id="${made.ok.id}"]`);
  await eventually(() => browser.script(`return !!document.querySelector('#protocol-view .cv-about')`), 'the community view');
  assert.deepEqual(await misplaced([['#protocol-view .right-sidebar', '#protocol-view .cv-about'], ['#protocol-view .navbar', '#protocol-view .community-view']]), []);

  // The profile view, from the header's avatar.
  await clickOnScreen('#protocol-view #profile-btn');
  await eventually(() => browser.script(`return !!document.querySelector('#protocol-view #profile-view-container')?.children.length`), 'the profile view');
  assert.deepEqual(await misplaced([['#protocol-view .navbar', '#protocol-view #profile-view-container']]), []);

  // The search field and the Create Post dialog's fields are as wide as
  // their places, in the page's own type (that of the labels beside them).
  const sizes = (fields) =>
    browser.script(`return arguments[0].map((selector) => {
      const f = document.querySelector(selector); const place = f.parentElement; const style = getComputedStyle(place);
      const inner = place.clientWidth - parseFloat(style.paddingLeft) - parseFloat(style.paddingRight);
      const label = place.querySelector('label');
      return [selector, Math.round(f.getBoundingClientRect().width) >= Math.floor(inner) - 1 ? 'full width' : f.getBoundingClientRect().width + ' of ' + inner,
        label ? getComputedStyle(f).fontSize === getComputedStyle(label).fontSize : true];
    })`, [fields]);
  // The search field shares its row with its button only.
  const searchRow = await browser.script(`const f = document.querySelector('#protocol-view #search-input').getBoundingClientRect();
    const row = document.querySelector('#protocol-view .nav-search').getBoundingClientRect();
    const go = document.querySelector('#protocol-view #search-btn').getBoundingClientRect();
    return [Math.round(f.left - row.left), Math.round(go.left - f.right), Math.round(row.right - go.right), Math.round(row.width), Math.round(f.width)]`);
  assert.deepEqual(searchRow.slice(0, 3), [0, 0, 0], `the search row, ${searchRow[3]} px wide, its field ${searchRow[4]} px`);
  await clickOnScreen('#protocol-view #create-post-btn');
  await eventually(() => browser.script(`return document.querySelector('#create-post-modal.active') !== null`), 'the Create Post dialog');
  // The dialog grows into place; its fields are measured once it stands.
  const wanted = [['#post-title', 'full width', true], ['#post-content', 'full width', true]];
  let fields = null;
  await eventually(async () => {
    fields = await sizes(['#post-title', '#post-content']);
    return JSON.stringify(fields) === JSON.stringify(wanted);
  }, () => `the Create Post fields as wide as the form, in its type (${JSON.stringify(fields)})`);
  await clickOnScreen('#create-post-modal .cancel-btn');
  await eventually(() => browser.script(`return !document.getElementById('create-post-modal')`), 'the dialog closed');

  // A post written in the community's view is shown there at once, under
  // the order the view shows; a comment on it raises its card's count at once.
  await clickOnScreen('#protocol-view #communities-btn');
  await clickOnScreen(`#protocol-view #communities-view-container .community-card[data-community-id="${made.ok.id}"]`);
  await clickOnScreen('#protocol-view .cv-create-btn');
  await eventually(() => browser.script(`return document.querySelector('#create-post-modal.active #post-community')?.value === arguments[0]`, [made.ok.id]), 'the dialog for this community');
  // Typed once the field has the focus: a dialog that is still coming in
  // may move under the click, and keys typed then would go elsewhere.
  const type = async (selector, text) => {
    await eventually(async () => {
      await clickOnScreen(selector);
      return browser.script(`return document.activeElement === document.querySelector(arguments[0])`, [selector]);
    }, `${selector} focused`);
    execFileSync('xdotool', ['type', '--delay', '10', text]);
    await eventually(() => browser.script(`return document.querySelector(arguments[0]).value === arguments[1]`, [selector, text]), `${text} typed`);
  };
  await type('#post-title', 'Otters at dusk');
  await type('#post-content', 'Seen by the river');
  await clickOnScreen('#create-post-modal .submit-btn');
  const card = await eventually(
    () => browser.script(`const sort = document.querySelector('#protocol-view .cv-sort-btn.active')?.dataset.sort;
      const card = [...document.querySelectorAll('#protocol-view .cv-post-list .post-card')].find((c) => c.querySelector('.post-title')?.textContent === 'Otters at dusk');
      return card && [sort, card.dataset.postId, card.querySelector('.comment-count').textContent]`),
    'the new post in the community view',
  );
  assert.deepEqual([card[0], card[2]], ['hot', '0 comments']);
  await clickOnScreen(`#protocol-view .post-card[data-post-id="${card[1]}"] .comment-btn`);
  // What is checked here is the card's count, so the comment is written in
  // the field by the page rather than typed: on a busy machine the dialog's
  // the keys typed into the dialog did not always reach its field.
  await eventually(
    () => browser.script(`const input = document.querySelector('#comment-input');
      if (!input) return false;
      input.value = arguments[0];
      input.dispatchEvent(new Event('input', { bubbles: true }));
      return input.value === arguments[0];`, ['They come every evening']),
    'the comment written',
  );
  await clickOnScreen('#submit-comment');
  await eventually(
    () => browser.script(`return document.querySelector('#protocol-view .post-card[data-post-id="' + arguments[0] + '"] .comment-count').textContent === '1 comment'`, [card[1]]),
    "the card's comment count raised",
  );

  // An upvote of the comment counts as the user's comment karma, in the
  // figures the profile shows from the store.
  const karma = () => browser.script(`return [...document.querySelectorAll('#protocol-view .profile-karma-grid .profile-karma-value')].map((n) => n.textContent)`);
  await clickOnScreen('#comments-container .comment .comment-vote.upvote');
  await eventually(() => browser.script(`return document.querySelector('#comments-container .comment .comment-score')?.textContent.startsWith('1 ')`), 'the comment upvoted');
  await clickOnScreen('#close-modal');
  await clickOnScreen('#protocol-view #profile-btn');
  let figures = null;
  await eventually(async () => {
    figures = await karma();
    return figures[2] === '1';
  }, () => `one comment karma on the profile (${JSON.stringify(figures)})`);
});

test('the community fallback layout starts the bundled community page in the program', async () => {
  await browser.settle(`async () => {
    window.__plinkorLog = [];
    const log = console.log;
    console.log = (...args) => { window.__plinkorLog.push(args.map(String).join(' ')); log.apply(console, args); };
    const loader = window.ovexPage.app.protocolLoader;
    await loader.renderFallbackContent('plinkor');
    loader.showProtocolView();
  }`);
  await eventually(
    () => browser.script(`return window.__plinkorLog.includes('[Plinkor] App initialized')`),
    'the community script started by the fallback layout',
  );
  assert.deepEqual(
    await browser.script(`return [...document.querySelectorAll('#protocol-view style[data-href]')].map((s) => s.dataset.href)`),
    [
      './plinkor/styles/main.css',
      './plinkor/styles/components.css',
      './plinkor/styles/neural.css',
      './plinkor/styles/peers.css',
      './plinkor/styles/distributed-network.css',
    ],
  );
  assert.equal(await browser.script(`return getComputedStyle(document.getElementById('oxmir-sidebar')).position`), 'fixed');
});
