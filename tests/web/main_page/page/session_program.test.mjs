// The real program ended as a user or the desktop ends it (the window
// manager's close, the page's own close button, SIGTERM) and started again on
// the same profile: the canvas comes back as it was left, however soon after
// the last change it was closed, the default cards are stored only once, and
// the DNS provider chosen in Settings holds.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, test } from 'node:test';

import { eventually, within } from '../../../support/eventually.mjs';
import { BrowserSession, mainPageStarted } from '../../../support/webdriver_session.mjs';
import { windowsTitled } from '../../../support/x_windows.mjs';

const home = mkdtempSync(path.join(os.tmpdir(), 'ovex-session-'));
const settingsFile = path.join(home, 'data', 'com.vendrix.ovex-browser', 'settings.json');
let browser = null;

after(async () => {
  await browser?.stop();
  rmSync(home, { recursive: true, force: true, maxRetries: 20, retryDelay: 100 });
});

// The program on the test's profile, its main page started with its
// database, the first start's import offer put off.
async function start() {
  browser = new BrowserSession();
  try {
    await browser.open(process.env.OVEX_BROWSER, { attached: true, home });
  } catch (error) {
    await browser.stop();
    throw error;
  }
  await mainPageStarted(browser);
}

// Waits for the program to end by itself and answers how it ended.
async function ended() {
  const end = await within(browser.programExited, 'the program to end');
  const { stdout, stderr } = browser;
  await browser.stop();
  browser = null;
  return { ...end, stdout, stderr };
}

const cards = () =>
  browser.script('return [...window.ovexPage.app.cards.values()].map((c) => [c.url, c.position.x, c.position.y])');

const storedCards = async () => {
  const reply = await browser.settle(
    "async () => (await window.ovexPage.admin.pb.collection('canvas_cards').getFullList({ batch: 1000 })).map((r) => [r.url, r.position_x, r.position_y])",
  );
  assert.ok(!reply.err, reply.err);
  return reply.ok.sort();
};

// A drag of the card with that address by the header, as the pointer makes it.
function drag(url, dx, dy) {
  return browser.script(
    `const card = [...window.ovexPage.app.cards.values()].find((c) => c.url === arguments[0]);
    const header = card.getElement().querySelector('.card-header');
    const box = header.getBoundingClientRect();
    const at = (type, target, x, y) =>
      target.dispatchEvent(new MouseEvent(type, { bubbles: true, button: 0, clientX: x, clientY: y }));
    at('mousedown', header, box.left + 50, box.top + 10);
    at('mousemove', document, box.left + 50 + arguments[1], box.top + 10 + arguments[2]);
    at('mouseup', document, box.left + 50 + arguments[1], box.top + 10 + arguments[2]);`,
    [url, dx, dy],
  );
}

function typeAddress(text) {
  return browser.script(
    `document.getElementById('protocol-select').value = 'https';
    const input = document.getElementById('url-input');
    input.value = arguments[0];
    input.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true }));`,
    [text],
  );
}

function closeCard(url) {
  return browser.script(
    `[...window.ovexPage.app.cards.values()].find((c) => c.url === arguments[0]).getElement().querySelector('.card-close').click()`,
    [url],
  );
}

const mainWindow = () => windowsTitled('Ovex Browser').find((w) => w.pid === browser.pid && w.mapped);

test('closed by the window manager at once after changes, the canvas comes back as it was left', async () => {
  await start();
  assert.deepEqual(await cards(), [
    ['zdomain://portal', 100, 100],
    ['http://zsearch.z', 550, 100],
  ]);
  await eventually(async () => (await storedCards()).length === 2, 'the default cards stored');

  // The DNS provider chosen in Settings is kept for the next start.
  await browser.script(`document.getElementById('settings-btn').click()`);
  await browser.until(
    `const tab = [...document.querySelectorAll('.settings-tab-btn')].find((b) => b.textContent.includes('Lattice Mesh'));
    if (!tab) return false;
    tab.click();
    return !!document.getElementById('dns-provider-select')`,
    'the network tab',
  );
  await browser.until(`return document.getElementById('dns-stats-display').textContent !== ''`, 'the DNS figures');
  await browser.script(`const select = document.getElementById('dns-provider-select');
    select.value = 'quad9';
    select.dispatchEvent(new Event('change'));`);
  await eventually(() => {
    try {
      return JSON.parse(readFileSync(settingsFile, 'utf8')).dns_provider === 'quad9';
    } catch {
      return false;
    }
  }, 'the provider kept in the settings file');
  await browser.script(`document.getElementById('settings-overlay').click()`);

  // Changes made the moment before the window is closed.
  await closeCard('zdomain://portal');
  await drag('http://zsearch.z', 150, 350);
  await typeAddress('news.example');
  const left = await browser.until(
    `const now = [...window.ovexPage.app.cards.values()].map((c) => [c.url, c.position.x, c.position.y]);
    return now.length === 2 && now[1][0] === 'https://news.example' && now[0][1] === 700 && now`,
    'the changes on the canvas',
  );
  execFileSync('wmctrl', ['-i', '-c', mainWindow().id]);
  const end = await ended();
  assert.equal(end.code, 0, end.stderr);
  assert.ok(!end.stderr.includes('did not finish saving'), end.stderr);

  await start();
  assert.deepEqual(await cards(), left);
  // The default cards were stored once: the closed one is gone, nothing piled up.
  assert.deepEqual(await storedCards(), left.map(([url, x, y]) => [url, x, y]).sort());
  const stats = await browser.invoke('dns_get_stats');
  assert.equal(stats.ok?.provider, 'quad9', JSON.stringify(stats));
});

test('asked to end with SIGTERM, the program saves the canvas first', async () => {
  assert.ok(browser, 'the program runs from the test before');
  await drag('http://zsearch.z', -300, -200);
  const left = await browser.until(
    `const now = [...window.ovexPage.app.cards.values()].map((c) => [c.url, c.position.x, c.position.y]);
    return now[0][1] === 400 && now`,
    'the card moved',
  );
  process.kill(browser.pid, 'SIGTERM');
  const end = await ended();
  assert.equal(end.code, 0, end.stderr);

  await start();
  assert.deepEqual(await cards(), left);
});

test("closed by the page's own close button, the program keeps a closed card closed and one visit per page", async () => {
  assert.ok(browser, 'the program runs from the test before');
  // A card of the script runtime, opened: one visit, though the engine
  // writes the address it loads percent-encoded.
  await typeAddress('wexa:///◬<2> r ⟓ r');
  const encoded = 'wexa:///%E2%97%AC%3C2%3E%20r%20%E2%9F%93%20r';
  await browser.until(
    `const card = [...window.ovexPage.app.cards.values()].find((c) => c.url.startsWith('wexa:'));
    if (card && card.state === 'thumbnail') card.setState('focused');
    return card && card.url === ${JSON.stringify(encoded)}`,
    'the script card loaded',
  );
  // The load has been reported; every write it caused has settled.
  await browser.settle('() => window.ovexPage.admin.writesSettled(30000)');
  const visits = await browser.settle(
    `async () => (await window.ovexPage.admin.pb.collection('browsing_history').getFullList({ batch: 1000 })).map((r) => r.url)`,
  );
  assert.deepEqual(visits.ok?.filter((url) => url.startsWith('wexa:')), [encoded], JSON.stringify(visits));

  await closeCard('https://news.example');
  const left = await browser.until(
    `const now = [...window.ovexPage.app.cards.values()].map((c) => [c.url, c.position.x, c.position.y]);
    return now.length === 2 && now`,
    'the card closed',
  );
  await browser.script(`document.getElementById('close-btn').click()`);
  const end = await ended();
  assert.equal(end.code, 0, end.stderr);

  await start();
  assert.deepEqual(await cards(), left);
  assert.deepEqual(await storedCards(), left.sort());
});

test('a card moved and resized with the arrow keys keeps its place after a restart', async () => {
  assert.ok(browser, 'the program runs from the test before');
  execFileSync('xdotool', ['windowfocus', '--sync', mainWindow().id]);
  const before = await browser.script(`const card = [...window.ovexPage.app.cards.values()][0];
    card.getElement().focus();
    return { url: card.url, ...card.position, ...card.size, pan: JSON.stringify(window.ovexPage.app.canvasEngine.transform) };`);
  // Real keys, to the window with the keyboard, as a person presses them.
  execFileSync('xdotool', ['key', '--clearmodifiers', 'Right', 'Right', 'Down', 'shift+Right', 'shift+Down']);
  const left = await browser.until(
    `const card = [...window.ovexPage.app.cards.values()].find((c) => c.url === arguments[0]);
    const b = arguments[1];
    const done = card.position.x === b.x + 200 && card.position.y === b.y + 100 &&
      card.size.width === b.width + 100 && card.size.height === b.height + 100;
    return done && [...window.ovexPage.app.cards.values()].map((c) => [c.url, c.position.x, c.position.y]);`,
    'the card moved and resized by the keys',
    undefined,
    [before.url, before],
  );
  assert.equal(await browser.script('return JSON.stringify(window.ovexPage.app.canvasEngine.transform)'), before.pan, 'the canvas itself did not pan');
  process.kill(browser.pid, 'SIGTERM');
  const end = await ended();
  assert.equal(end.code, 0, end.stderr);

  await start();
  assert.deepEqual(await cards(), left);
  assert.deepEqual(await storedCards(), left.sort());
});
