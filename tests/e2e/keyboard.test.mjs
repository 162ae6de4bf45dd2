// The real program from the keyboard alone: every key goes to the display as
// a person's would (xdotool), nothing is clicked, and WebDriver only reads
// what the main page shows. At the first start the import wizard offers two
// Chrome profiles and imports the second; then an address typed in the
// address bar opens as a card, a card off screen is reached, a card's menu
// enters the fullscreen overlay and Escape in the card's own window leaves
// it, F6 comes back from the card window to the canvas, an address
// suggestion is chosen with the arrow keys, and on the community page a
// community opens and its post gets a comment.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { cpSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { test } from 'node:test';

import { programForTests } from '../support/webdriver_session.mjs';
import { eventually } from '../support/eventually.mjs';
import { cardWindows, windowsTitled } from '../support/x_windows.mjs';

const PROFILE_MAKER = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../browser_data/make_chromium_profile.mjs');

let home;
let site;

const browser = programForTests({
  async prepare() {
    home = mkdtempSync(path.join(os.tmpdir(), 'ovex-keyboard-e2e-'));
    const chromium = path.join(home, '.config', 'chromium');
    const description = path.join(home, 'made.json');
    execFileSync(process.execPath, [PROFILE_MAKER, chromium, description], { stdio: ['ignore', 'ignore', 'inherit'] });
    JSON.parse(readFileSync(description, 'utf8'));
    // A second profile beside the first, as Chrome keeps one per person.
    cpSync(path.join(chromium, 'Default'), path.join(chromium, 'Profile 1'), { recursive: true });
    site = http.createServer((req, res) => {
      res.writeHead(200, { 'Content-Type': 'text/html' });
      res.end('<!doctype html><title>Keyboard page</title><body>typed</body>');
    });
    await new Promise((resolve) => site.listen(0, '127.0.0.1', resolve));
    return { env: { HOME: home } };
  },
  cleanUp() {
    site?.close();
    if (home) rmSync(home, { recursive: true, force: true, maxRetries: 20, retryDelay: 100 });
  },
});

const mainWindow = () => windowsTitled('Ovex Browser')[0];
// The window with the keyboard's focus, and giving it to one, as the window
// manager does (without relying on its support for active windows).
// xdotool goes up from the focused X window to the program's top-level one.
const activeWindow = () => execFileSync('xdotool', ['getwindowfocus'], { encoding: 'utf8' }).trim();
const focusWindow = (id) => execFileSync('xdotool', ['windowfocus', '--sync', id]);
const sameWindow = (a, b) => Number(a) === Number(b);

// What has the page's focus: a card by its id, else the element's id, its
// accessible name or its text.
const FOCUSED = `const e = document.activeElement;
  if (!e || e === document.body) return 'body';
  return e.dataset.cardId ? 'card:' + e.dataset.cardId : e.id || e.getAttribute('aria-label') || e.textContent.trim();`;
const focused = () => browser.script(FOCUSED);

// Presses keys as the display's keyboard, in the window that has the focus,
// and waits for the page to have moved its focus when `moves` says it must.
async function press(keys, { moves = false } = {}) {
  const before = moves ? await browser.script('return window.__focusMoves') : null;
  execFileSync('xdotool', ['key', '--clearmodifiers', ...keys.split(' ')]);
  if (moves) await eventually(async () => (await browser.script('return window.__focusMoves')) !== before, `focus to move after ${keys}`);
}

// Tab (or Shift+Tab) until `wanted` (a focused() answer or a test of it) has the focus.
async function tabTo(wanted, { back = false, most = 80 } = {}) {
  const matches = (at) => (typeof wanted === 'function' ? wanted(at) : at === wanted);
  for (let n = 0; n < most; n += 1) {
    const at = await focused();
    if (matches(at)) return at;
    await press(back ? 'shift+Tab' : 'Tab', { moves: true });
  }
  throw new Error(`Tab never reached ${wanted}; last at ${await focused()}`);
}

// Tab (or Shift+Tab) until `condition`, a script that reads the page's
// focus, holds.
async function tabUntil(condition, what, { back = false, most = 120 } = {}) {
  for (let n = 0; n < most; n += 1) {
    if (await browser.script(`const e = document.activeElement; return !!(${condition});`)) return;
    await press(back ? 'shift+Tab' : 'Tab', { moves: true });
  }
  throw new Error(`Tab never reached ${what}; last at ${await focused()}`);
}

test('the keyboard alone: import the second profile, open, reach, fullscreen, come back, menus and suggestions, a community and a comment', async () => {
  await eventually(() => browser.script('return window.ovexPage?.app?.statusManager?.updateInterval != null'), 'the main page started');
  await browser.script(`window.__focusMoves = 0;
    document.addEventListener('focusin', () => (window.__focusMoves += 1), true);`);
  focusWindow(mainWindow().id);

  // The wizard opens by itself at the first start and holds the focus.
  await eventually(() => browser.script(`return document.querySelectorAll('.migration-profile').length === 2`), 'two profiles in the wizard');
  await eventually(() => browser.script(`return document.querySelector('.migration-overlay').contains(document.activeElement)`), 'the wizard has the focus');
  await tabTo((at) => at === 'Default' || /^👤Default/.test(at) || at.includes('Default'));
  await press('Down', { moves: true });
  const chosen = await browser.script(`return document.querySelector('.migration-profile[aria-checked="true"]')?.dataset.path`);
  assert.equal(path.basename(chosen ?? ''), 'Profile 1');
  await tabTo('mig-start-btn');
  await press('Return');
  await eventually(() => browser.script(`return document.querySelector('.migration-title')?.textContent === 'Lattice Migration Complete'`), 'the import of the second profile');
  // Each step drawn anew keeps the focus in the wizard, on its heading.
  await eventually(async () => (await focused()) === 'migration-title', () => 'the focus on the completed step\'s heading');
  await press('Escape');
  await eventually(() => browser.script(`return document.querySelector('.migration-overlay').style.display === 'none'`), 'the wizard closed');
  // Nothing opened it: the canvas takes the keyboard rather than the body.
  assert.equal(await focused(), 'Canvas', 'the focus after the wizard closed');

  // An address typed into the address bar opens as a card.
  const address = `http://127.0.0.1:${site.address().port}/`;
  await tabTo('url-input', { back: true });
  execFileSync('xdotool', ['type', '--delay', '20', address]);
  await eventually(async () => (await browser.script(`return document.getElementById('url-input').value`)) === address, 'the address typed');
  await press('Return');
  await eventually(() => browser.script(`return [...window.ovexPage.app.cards.values()].some((c) => c.url === arguments[0])`, [address]), 'the typed address as a card');
  await press('Escape');

  // A card far off screen, reached with Page Down from the canvas.
  const far = await browser.settle(`async () => (await window.ovexPage.app.deck.create('about:blank', { x: 9000, y: 7000 })).id`);
  assert.ok(far.ok, far.err);
  await tabTo((at) => at === 'Canvas' || at.startsWith('card:'));
  for (let n = 0; n < 60 && (await focused()) !== `card:${far.ok}`; n += 1) await press('Next', { moves: true });
  assert.equal(await focused(), `card:${far.ok}`);
  const drawn = await browser.script(`const r = document.getElementById('card-' + arguments[0]).getBoundingClientRect();
    const a = document.getElementById('content-area').getBoundingClientRect();
    return r.width > 0 && r.left >= a.left && r.right <= a.right && r.top >= a.top && r.bottom <= a.bottom;`, [far.ok]);
  assert.equal(drawn, true, 'the far card in view');

  // Go back to the typed card, and into fullscreen by its menu.
  const typed = await browser.script(`return [...window.ovexPage.app.cards.values()].find((c) => c.url === arguments[0]).id`, [address]);
  for (let n = 0; n < 60 && (await focused()) !== `card:${typed}`; n += 1) await press('Prior', { moves: true });
  await press('shift+F10', { moves: true });
  assert.equal(await focused(), '↻Reload Card');
  for (let n = 0; n < 3; n += 1) await press('Down', { moves: true });
  assert.equal(await focused(), '⛶Enter Fullscreen');
  await press('Return');
  await eventually(() => browser.script(`return !!document.getElementById('fullscreen-overlay')`), 'the fullscreen overlay');
  // The card's window comes over the overlay; with the keyboard in it, as
  // once the user has typed into its page, Escape goes to that window.
  const cardWindow = await eventually(() => cardWindows(typed).find((w) => w.mapped), 'the card window');
  focusWindow(cardWindow.id);
  await eventually(() => sameWindow(activeWindow(), cardWindow.id), 'the card window with the keyboard');
  await press('Escape');
  await eventually(() => browser.script(`return !document.getElementById('fullscreen-overlay')`), 'fullscreen left by Escape in the card window');

  // F6 in the card window: back to the main window, on the card.
  focusWindow(cardWindow.id);
  await eventually(() => sameWindow(activeWindow(), cardWindow.id), 'the card window with the keyboard again');
  await press('F6');
  await eventually(async () => (await focused()) === `card:${typed}`, 'the focus on the card');
  await eventually(() => sameWindow(activeWindow(), mainWindow().id), 'the main window with the keyboard again');

  // A suggestion chosen with the arrow keys.
  await tabTo('url-input', { back: true });
  execFileSync('xdotool', ['key', 'ctrl+a', 'BackSpace']);
  execFileSync('xdotool', ['type', '--delay', '20', 'p/otters']);
  // Each typed letter draws the list anew: the arrow keys come once all are in.
  await eventually(() => browser.script(`return document.getElementById('url-input').value === 'p/otters' &&
    document.querySelectorAll('#omnibox-suggestions [role=option]').length >= 2`), 'the suggestions for the typed text');
  const second = await browser.script(`return document.querySelectorAll('#omnibox-suggestions [role=option]')[1].querySelector('.suggestion-title').textContent`);
  const before = await browser.script('return window.ovexPage.app.cards.size');
  execFileSync('xdotool', ['key', 'Down', 'Down']);
  await eventually(async () => (await browser.script(`const input = document.getElementById('url-input');
    return document.getElementById(input.getAttribute('aria-activedescendant'))?.querySelector('.suggestion-title').textContent`)) === second, 'the second suggestion active');
  await press('Return');
  await eventually(async () => (await browser.script('return window.ovexPage.app.cards.size')) === before + 1, 'a card from the chosen suggestion');

  // Ctrl with plus, minus and 0 zoom the main page: its own pixels grow, so
  // fewer of them fit across the window.
  const width = () => browser.script('return window.innerWidth');
  const full = await width();
  focusWindow(mainWindow().id);
  await eventually(() => sameWindow(activeWindow(), mainWindow().id), 'the main window with the keyboard');
  await press('ctrl+plus');
  await eventually(async () => (await width()) < full, 'the page zoomed in');
  await press('ctrl+0');
  await eventually(async () => (await width()) === full, 'the page at its own size');
  await press('ctrl+minus');
  await eventually(async () => (await width()) > full, 'the page zoomed out');
  await press('ctrl+0');
  await eventually(async () => (await width()) === full, 'the page at its own size again');

  // A community opened from the community page, and a comment on its post.
  const community = await browser.invoke('create_community', { req: { name: 'otters', description: 'Rivers and otters' } });
  assert.ok(community.ok, community.err);
  const post = await browser.invoke('create_post', {
    req: { community_id: community.ok.id, post_type: 'text', title: 'Otters hold hands', content: 'While they sleep', url: null },
    authorId: '0b9e4c4d-8c52-4f3c-a3cf-4b3a1f8d2e22',
  });
  assert.ok(post.ok, post.err);
  await tabTo('plinkor-btn');
  await press('Return');
  const otters = `e.closest('.community-card') && e.textContent.includes('otters')`;
  await eventually(() => browser.script(`return [...document.querySelectorAll('#protocol-view .community-card')].some((e) => ${otters})`), 'the community in the lists');
  await tabUntil(otters, 'the community card');
  await browser.script('window.__opener = document.activeElement');
  let at = null;
  await press('Return');
  await eventually(() => browser.script(`return document.querySelector('#community-view-container .post-card')?.textContent.includes('Otters hold hands')`), 'the community view with its post');
  // The view's heading has the focus, as a screen reader then says where the user is.
  await eventually(async () => {
    at = await focused();
    return browser.script(`return document.activeElement.matches('#community-view-container h1, #community-view-container h2')`);
  }, () => `the focus on the community view's heading (at ${at})`);
  await tabUntil(`e.matches('#community-view-container .comment-btn')`, "the post's comment button");
  await press('Return');
  await eventually(async () => {
    at = await focused();
    return browser.script(`return !!document.getElementById('comment-modal')?.contains(document.activeElement)`);
  }, () => `the comment dialog with the focus (at ${at})`);
  await tabUntil(`e.id === 'comment-input'`, "the dialog's comment box");
  execFileSync('xdotool', ['type', '--delay', '20', 'Paws first']);
  await eventually(() => browser.script(`return document.getElementById('comment-input').value === 'Paws first'`), 'the comment typed');
  await tabUntil(`e.id === 'submit-comment'`, 'the comment button of the dialog');
  await press('Return');
  await eventually(async () => (await browser.invoke('get_comments', { postId: post.ok.id })).ok?.some((c) => c.content === 'Paws first'), 'the comment stored');
  await eventually(() => browser.script(`return [...document.querySelectorAll('#comment-modal .comment-content')].some((e) => e.textContent.includes('Paws first'))`), 'the comment shown');
  await press('Escape');
  await eventually(() => browser.script(`return !document.getElementById('comment-modal')`), 'the dialog closed');
  assert.equal(await browser.script(`return document.activeElement.matches('#community-view-container .comment-btn')`), true, 'the focus back on the comment button');

  // Back to the feed: the focus returns to the community card that opened the view.
  await tabUntil(`e.matches('.back-to-feed-btn')`, 'Back to Feed', { back: true });
  await press('Return');
  await eventually(() => browser.script('return document.activeElement === window.__opener'), 'the focus back on the community card');
});
