// The real program as a screen reader finds it: its accessibility tree
// (AT-SPI), read by atspi_tree.py, names every button of the title bar, the
// address bar and the cards for what it does, and names the windows for
// what they show.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import http from 'node:http';
import { createRequire } from 'node:module';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { test } from 'node:test';

import { programForTests } from '../support/webdriver_session.mjs';
import { eventually } from '../support/eventually.mjs';

const HERE = path.dirname(fileURLToPath(import.meta.url));
const READER = path.join(HERE, 'atspi_tree.py');
const PROFILE_MAKER = path.resolve(HERE, '../browser_data/make_chromium_profile.mjs');
const AXE_SOURCE = readFileSync(createRequire(path.resolve(HERE, '../../web/package.json')).resolve('axe-core/axe.min.js'), 'utf8');

let site;
let home;
const browser = programForTests({
  async prepare() {
    // A Chrome profile for the import wizard and the import tab to show.
    home = mkdtempSync(path.join(os.tmpdir(), 'ovex-tree-e2e-'));
    execFileSync(process.execPath, [PROFILE_MAKER, path.join(home, '.config', 'chromium'), path.join(home, 'made.json')], { stdio: ['ignore', 'ignore', 'inherit'] });
    site = http.createServer((req, res) => {
      res.writeHead(200, { 'Content-Type': 'text/html' });
      res.end('<!doctype html><title>Tree page</title><body><button type="button">Page button</button></body>');
    });
    await new Promise((resolve) => site.listen(0, '127.0.0.1', resolve));
    return { attached: true, env: { HOME: home } };
  },
  cleanUp() {
    site?.close();
    if (home) rmSync(home, { recursive: true, force: true, maxRetries: 20, retryDelay: 100 });
  },
});

// The windows of the program with their controls, as the tree has them.
function tree() {
  const env = { PATH: '/usr/bin:/bin', DISPLAY: process.env.DISPLAY ?? '', DBUS_SESSION_BUS_ADDRESS: process.env.DBUS_SESSION_BUS_ADDRESS ?? '', HOME: process.env.HOME ?? '/' };
  return JSON.parse(execFileSync('/usr/bin/python3', [READER, String(browser.pid)], { env, encoding: 'utf8', timeout: 120000 }));
}

const BY_PURPOSE = [
  // the title bar
  'Minimize', 'Maximize', 'Close',
  // the address bar
  'Go Back', 'Go Forward', 'Refresh Page', 'Open New Tab', 'OXMIR Quick Actions', 'OvexAdmin Database', 'Settings',
  // a card
  'Close Card', 'Extract Oxmir Pattern', 'Focus Node',
];

// A name that is only symbols (a glyph such as ×, ↻ or 🧠) names no purpose.
const glyphOnly = (name) => !/[\p{L}\p{N}]/u.test(name);

test('the accessibility tree names the buttons of the title bar, the address bar and the cards, and the windows', async () => {
  // Start-up has finished once the status poll runs; the import wizard a
  // first start shows is modal, and would hide the rest from the tree.
  await eventually(() => browser.script('return window.ovexPage?.app?.statusManager?.updateInterval != null'), 'the main page started');
  await browser.script(`window.migrationWizard?.hide()`);
  const url = `http://127.0.0.1:${site.address().port}/`;
  const made = await browser.settle(`async (url) => {
    const card = await window.wexa.createCard(url, { x: 100, y: 100 });
    card.setState('focused');
    return card.id;
  }`, [url]);
  assert.ok(made.ok, made.err);

  let windows = [];
  await eventually(() => {
    windows = tree();
    const names = windows.flatMap((w) => w.controls.filter(([role]) => role === 'push button').map(([, name]) => name));
    // The window takes its page's title once the page has given one.
    const card = windows.find((w) => w.controls.some(([, name]) => name === 'Page button'));
    return BY_PURPOSE.every((n) => names.includes(n)) && card?.name === 'Tree page';
  }, 'the main page and the card window in the tree').catch((error) => {
    throw new Error(`${error.message}\n${JSON.stringify(windows, null, 1).slice(0, 4000)}`);
  });

  const main = windows.find((w) => w.name === 'Ovex Browser');
  assert.ok(main, `the main window by its name: ${windows.map((w) => w.name)}`);
  const buttons = main.controls.filter(([role]) => role === 'push button').map(([, name]) => name);
  assert.deepEqual(buttons.filter((name) => !name || glyphOnly(name)), [], 'buttons with no name or a glyph for one');
  const entries = main.controls.filter(([role]) => role === 'entry' || role === 'combo box').map(([, name]) => name);
  assert.deepEqual(entries.filter((name) => !name), [], 'the address bar fields named');

  // The card window is a window of its own, named for what it shows: the
  // title of its page, as a screen reader and the window switcher say it.
  const card = windows.find((w) => w !== main && w.controls.some(([, name]) => name === 'Page button'));
  assert.equal(card?.name, 'Tree page', 'the card window named by its page');
});

// The controls of one role in the main window, as [name, states] pairs.
const controlsOf = (windows, role) =>
  (windows.find((w) => w.name === 'Ovex Browser')?.controls ?? []).filter(([r]) => r === role).map(([, name, states]) => [name, states]);
const selectedTab = (windows, names) =>
  controlsOf(windows, 'page tab').find(([name, states]) => names.includes(name) && states.includes('selected'))?.[0] ?? null;
const liveRegions = (windows) => windows.find((w) => w.name === 'Ovex Browser')?.live ?? [];

// Reads the tree until `check` holds of it, and answers that tree.
async function treeWhere(check, what) {
  let windows = [];
  await eventually(() => check((windows = tree())), what).catch((error) => {
    throw new Error(`${error.message}\n${JSON.stringify(windows.map((w) => [w.name, w.controls.filter(([r]) => r.startsWith('page tab') || r === 'toggle button'), w.live]), null, 1).slice(0, 4000)}`);
  });
  return windows;
}

const press = (key) => execFileSync('xdotool', ['key', '--clearmodifiers', key]);
const mainWindowId = () =>
  execFileSync('xdotool', ['search', '--onlyvisible', '--name', '^Ovex Browser$'], { encoding: 'utf8' }).trim().split('\n')[0];

// [tab list, its tabs in order, how it is opened, the arrow key to the next tab]
const TAB_LISTS = [
  ['Settings sections', ['General', 'Import Data'], 'window.wexa.openSettings()', 'Down'],
  ['Sidebar panels', ['OXMIR Intelligence', 'Downloads Hub'], `document.getElementById('oxmir-quick-btn').click()`, 'Right'],
];

test('tabs are tabs with their selected one, arrows move between them; toasts are live regions and votes say whether they are pressed', async () => {
  await eventually(() => browser.script('return window.ovexPage?.app?.statusManager?.updateInterval != null'), 'the main page started');
  await browser.script(`window.migrationWizard?.hide()`);
  execFileSync('xdotool', ['windowfocus', '--sync', mainWindowId()]);

  for (const [list, [first, second], open, next] of TAB_LISTS) {
    await browser.script(open);
    await treeWhere((w) => controlsOf(w, 'page tab list').some(([name]) => name === list) && selectedTab(w, [first, second]) === first, `${list} with ${first} selected`);
    await browser.script(`document.querySelector('[role=tablist][aria-label="${list}"] [aria-selected=true]').focus()`);
    press(next);
    await treeWhere((w) => selectedTab(w, [first, second]) === second, `${second} selected by ${next}`);
    assert.equal(await browser.script('return document.activeElement.getAttribute("aria-selected")'), 'true', `the focus on the tab chosen in ${list}`);
    press('Escape');
  }

  // A download's toast, said as it appears.
  await browser.script(`window.ovexPage.app.downloadHub.showToast('✅ Downloaded: tree.pdf', 'success')`);
  await treeWhere((w) => liveRegions(w).some(([, text, live]) => text.includes('Downloaded: tree.pdf') && live === 'polite'), 'the toast as a polite live region');

  // The community page: the feed's tabs, and a post's votes as toggles.
  const community = await browser.invoke('create_community', { req: { name: 'herons', description: 'Tall birds' } });
  assert.ok(community.ok, community.err);
  const post = await browser.invoke('create_post', {
    req: { community_id: community.ok.id, post_type: 'text', title: 'Herons stand still', content: 'For hours', url: null },
    authorId: '0b9e4c4d-8c52-4f3c-a3cf-4b3a1f8d2e22',
  });
  assert.ok(post.ok, post.err);
  await browser.script('window.wexa.openPlinkor()');
  await eventually(() => browser.script(`return !!document.querySelector('#protocol-view .post-card .vote-btn.upvote')`), 'a post on the community page');
  let windows = await treeWhere(
    (w) => controlsOf(w, 'page tab list').some(([name]) => name === 'Feed and chat') && selectedTab(w, ['Feed', 'Ovex Chat']) === 'Feed',
    'the feed tabs with Feed selected',
  );
  assert.ok(liveRegions(windows).some(([, , live]) => live === 'polite'), 'the page says arrivals in a polite live region');
  await browser.script(`document.querySelector('#protocol-view .post-card .vote-btn.upvote').click()`);
  windows = await treeWhere((w) => controlsOf(w, 'toggle button').some(([name, states]) => name === 'Upvote' && states.includes('pressed')), 'Upvote pressed');
  assert.ok(controlsOf(windows, 'toggle button').some(([name, states]) => name === 'Downvote' && !states.includes('pressed')), 'Downvote not pressed');
});

// The text under `scope` whose contrast axe, run in the program's own
// engine, finds below WCAG AA, as "target: summary" lines.
async function lowContrast(scope) {
  if (!(await browser.script('return typeof window.axe?.run === "function"'))) await browser.script(AXE_SOURCE);
  const found = await browser.settle(
    `async (scope) => (await window.axe.run(document.querySelector(scope), { runOnly: ['color-contrast'], resultTypes: ['violations'] }))
      .violations.flatMap((v) => v.nodes.map((n) => n.target.join(' ') + ': ' + n.failureSummary.split('\\n')[1]))`,
    [scope],
  );
  assert.ok(!found.err, found.err);
  return found.ok;
}

// Nothing of the page still moves: a fading dialog is measured half transparent otherwise.
const still = () =>
  browser.script(`return document.getAnimations().every((a) => a.playState !== 'running' || a.effect?.getComputedTiming().iterations === Infinity)`);

test("in the program's own engine, the chosen profile, the import counts and a comment's time meet WCAG AA contrast", async () => {
  await eventually(() => browser.script('return window.ovexPage?.app?.statusManager?.updateInterval != null'), 'the main page started');
  const findings = [];

  await browser.script('window.migrationWizard.show()');
  await eventually(() => browser.script(`const p = document.querySelector('.migration-profile'); p?.click(); return !!document.querySelector('.migration-profile.selected')`), 'a profile chosen in the wizard');
  await eventually(still, 'the wizard at rest');
  findings.push(...(await lowContrast('.migration-overlay')).map((f) => `wizard: ${f}`));
  await browser.script('window.migrationWizard.hide()');

  await browser.script('window.wexa.openSettings()');
  await browser.script(`document.querySelector('.settings-tab-btn[data-tab="import"]').click()`);
  await eventually(() => browser.script(`return !!document.querySelector('.import-profile-counts')`), 'the import tab with its profile');
  await eventually(still, 'Settings at rest');
  findings.push(...(await lowContrast('#settings-overlay')).map((f) => `import tab: ${f}`));
  await browser.script(`document.querySelector('.settings-close').click()`);

  const community = await browser.invoke('create_community', { req: { name: 'egrets', description: 'White birds' } });
  assert.ok(community.ok, community.err);
  const author = '0b9e4c4d-8c52-4f3c-a3cf-4b3a1f8d2e22';
  const post = await browser.invoke('create_post', {
    req: { community_id: community.ok.id, post_type: 'text', title: 'Egrets fish', content: 'In the shallows', url: null },
    authorId: author,
  });
  assert.ok(post.ok, post.err);
  const comment = await browser.invoke('create_comment', { req: { post_id: post.ok.id, parent_id: null, content: 'Patiently' }, authorId: author });
  assert.ok(comment.ok, comment.err);
  // The community page (open already, or opened now) shows the newest posts.
  await browser.script(`if (!document.querySelector('#protocol-view .algo-btn')) window.wexa.openPlinkor()`);
  await eventually(() => browser.script(`const newest = document.querySelector('#protocol-view .algo-btn[data-algo="new"]');
    if (newest && !newest.classList.contains('active')) newest.click();
    const b = [...document.querySelectorAll('#protocol-view .post-card')].find((c) => c.textContent.includes('Egrets fish'))?.querySelector('.comment-btn');
    b?.click();
    return !!b`), 'the post on the community page');
  await eventually(() => browser.script(`return !!document.querySelector('#comment-modal .comment-time')`), 'the comment with its time');
  await eventually(still, 'the comment dialog at rest');
  findings.push(...(await lowContrast('#comment-modal')).map((f) => `comment dialog: ${f}`));

  assert.deepEqual(findings, []);
});
