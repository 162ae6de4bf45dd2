// The keyboard stays where the main page puts it, with real keys (xdotool) to
// whichever X window has the focus under the window manager: with a card's
// window open, a menu, dialog or suggestion list that closes gives the focus
// back to its opener in the main window, although the card's window comes
// back on screen; the main page opens no menu of WebKit's own (whose Reload
// would load the interface again); and a reload of the main page, however
// it comes, leaves no card window behind.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import http from 'node:http';
import { test } from 'node:test';

import { mainPageReady, programForTests } from '../support/webdriver_session.mjs';
import { eventually } from '../support/eventually.mjs';
import { cardWindows, popupMenus, windowsTitled } from '../support/x_windows.mjs';

let site;
const browser = programForTests({
  async prepare() {
    site = http.createServer((req, res) => {
      res.writeHead(200, { 'Content-Type': 'text/html' });
      res.end('<!doctype html><title>Card page</title><body><input id="card-field"></body>');
    });
    await new Promise((resolve) => site.listen(0, '127.0.0.1', resolve));
  },
  cleanUp: () => site?.close(),
});

const mainWindow = () => windowsTitled('Ovex Browser')[0];
const activeWindow = () => execFileSync('xdotool', ['getwindowfocus'], { encoding: 'utf8' }).trim();
const focusWindow = (id) => execFileSync('xdotool', ['windowfocus', '--sync', id]);
const sameWindow = (a, b) => Number(a) === Number(b);
const keyboardInMain = () => sameWindow(activeWindow(), mainWindow().id);

const FOCUSED = `const e = document.activeElement;
  if (!e || e === document.body) return 'body';
  return e.dataset.cardId ? 'card:' + e.dataset.cardId : e.id || e.getAttribute('aria-label') || e.textContent.trim();`;
const focused = () => browser.script(FOCUSED);

async function countFocusMoves() {
  await browser.script(`if (window.__focusMoves === undefined) {
    window.__focusMoves = 0;
    document.addEventListener('focusin', () => (window.__focusMoves += 1), true);
  }`);
}

// Presses keys as the display's keyboard; with `moves`, waits for the main
// page's focus to have moved, which it does only if the keys reached it.
async function press(keys, { moves = false } = {}) {
  const before = moves ? await browser.script('return window.__focusMoves') : null;
  execFileSync('xdotool', ['key', '--clearmodifiers', ...keys.split(' ')]);
  if (moves) await eventually(async () => (await browser.script('return window.__focusMoves')) !== before, `the main page's focus to move after ${keys}`);
}

const shownCardWindow = (id) => cardWindows(id).find((w) => w.mapped && w.framed);

async function openFocusedCard() {
  const made = await browser.settle(`async (url) => {
    const card = await window.wexa.createCard(url, { x: 120, y: 120 });
    card.setState('focused');
    return card.id;
  }`, [`http://127.0.0.1:${site.address().port}/`]);
  assert.ok(made.ok, made.err);
  await eventually(() => shownCardWindow(made.ok), 'the card window');
  return made.ok;
}

// What opens over the canvas, from which control, by which keys.
const COVERS = [
  ['the card menu', (card) => `document.getElementById('card-${card}').focus()`, 'shift+F10'],
  ['Settings', () => `document.getElementById('settings-btn').focus()`, 'Return'],
  ['the privacy dashboard', () => `document.getElementById('settings-btn').focus()`, 'ctrl+shift+p'],
  ['the address suggestions', () => `document.getElementById('url-input').focus()`, 'o t t e r'],
];

test('what covered a card window closes with Escape: the keyboard stays in the main window, on the opener', async () => {
  await mainPageReady(browser);
  await countFocusMoves();
  const card = await openFocusedCard();
  focusWindow(mainWindow().id);
  await eventually(keyboardInMain, 'the main window with the keyboard');

  for (const [what, focusOpener, keys] of COVERS) {
    await browser.script(focusOpener(card));
    const opener = await focused();
    await press(keys);
    await eventually(() => !cardWindows(card).some((w) => w.mapped), `${what} puts the card window away`);
    await press('Escape');
    await eventually(() => shownCardWindow(card), `the card window back after ${what}`);
    await eventually(async () => (await focused()) === opener, `the focus back on ${opener} after ${what}`);
    assert.ok(keyboardInMain(), `the keyboard in the main window after ${what}, not in the card window`);
    // The next key is the main page's.
    await press('Tab', { moves: true });
    assert.ok(keyboardInMain(), `the keyboard still in the main window after Tab (${what})`);
    if (what === 'the address suggestions') execFileSync('xdotool', ['key', 'shift+Tab', 'ctrl+a', 'BackSpace']);
  }
});

// Where the main page has no menu of its own: a right click there, or the
// Menu key with the focus on the page's body.
const NO_MENU_PLACES = [
  ['the title', '.titlebar-title'],
  ['the status bar', '#status-bar .status-left'],
];

test('the main page opens no menu of WebKit\'s own, and a reload leaves no card window behind', async () => {
  await mainPageReady(browser);
  await countFocusMoves();
  const app = 'window.ovexPage.app';
  const card = (await browser.script(`return [...${app}.cards.keys()].find((id) => ${app}.webviewManager.hasWebview(id)) ?? null`)) ?? (await openFocusedCard());
  focusWindow(mainWindow().id);
  await eventually(keyboardInMain, 'the main window with the keyboard');

  // A menu that opened would hold the keyboard: the Tab after it would not
  // reach the page.
  const noMenuThenTab = async (what) => {
    await press('Tab', { moves: true });
    assert.deepEqual(popupMenus().map((w) => w.id), [], `no pop-up menu after ${what}`);
  };
  await browser.script('document.activeElement?.blur()');
  await press('Menu');
  await noMenuThenTab('the Menu key on the body');
  for (const [what, selector] of NO_MENU_PLACES) {
    const box = await browser.script(`const r = document.querySelector(arguments[0]).getBoundingClientRect();
      return { x: Math.round(r.left + 4), y: Math.round(r.top + r.height / 2) };`, [selector]);
    const main = mainWindow();
    execFileSync('xdotool', ['mousemove', String(main.x + box.x), String(main.y + box.y), 'click', '3']);
    await noMenuThenTab(`a right click on ${what}`);
  }

  // The page loads again: the windows it had opened go with it, and its
  // card, focused again, opens one window.
  await eventually(() => browser.script(`return !!JSON.parse(localStorage.getItem('ovex_session_v1'))?.cards.some((c) => c.id === arguments[0])`, [card]), 'the card in the saved session');
  assert.ok(shownCardWindow(card), 'the card window before the reload');
  await browser.script('location.reload()');
  await mainPageReady(browser);
  await eventually(() => cardWindows(card).length === 0, 'no card window left after the reload');
  await eventually(() => browser.script(`return window.ovexPage.app.cards.has(arguments[0])`, [card]), 'the card restored');
  await browser.script(`window.ovexPage.app.cards.get(arguments[0]).setState('focused')`, [card]);
  // The new page may offer the import again a moment later, over the
  // canvas, which keeps card windows away; it is put off as at the start.
  let covered = null;
  await eventually(async () => {
    covered = await browser.script(`if (window.migrationWizard?.isVisible()) window.migrationWizard.hide();
      return window.ovexPage.app.cardWindows?.covered ?? null`);
    return shownCardWindow(card);
  }, () => `the card window opened again (canvas covered: ${covered})`);
  assert.equal(cardWindows(card).length, 1, 'one window for the card');
  const failed = await browser.script(`return document.getElementById('card-' + arguments[0]).textContent`, [card]);
  assert.doesNotMatch(failed, /Not loaded/, 'the card window opened without an error');
});
