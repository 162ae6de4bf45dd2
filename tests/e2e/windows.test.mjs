// Tab windows, card windows, card thumbnails, downloads and the status
// commands of the real program, through WebKitWebDriver, with the pages and
// files served by a local server started here.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { readFileSync, readdirSync, statSync } from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { test } from 'node:test';
import { isDeepStrictEqual } from 'node:util';

import { programWithSite } from '../support/webdriver_session.mjs';
import { eventually } from '../support/eventually.mjs';
import { cardWindows, windowsTitled } from '../support/x_windows.mjs';

const NORMAL_UA =
  'Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/121.0.0.0 Safari/537.36';
const STEALTH_UA = 'Mozilla/5.0 (X11; Linux x86_64; rv:121.0) Gecko/20100101 Firefox/121.0';

const requests = [];
const server = http.createServer((req, res) => {
  requests.push({ path: req.url, ua: req.headers['user-agent'], method: req.method });
  const page = (title, extra = '') => {
    res.writeHead(200, { 'Content-Type': 'text/html' });
    res.end(`<!doctype html><title>${title}</title><p>${title}</p>${extra}`);
  };
  switch (req.url.split('?')[0]) {
    case '/page':
      return page('page');
    case '/hop':
      // The first visit moves on to /page2, so the card has a page to go back to.
      return page('hop', "<script>addEventListener('load',()=>setTimeout(()=>{if(!sessionStorage.hop){sessionStorage.hop=1;location.href='/page2'}},300))</script>");
    case '/page2':
      return page('page2');
    case '/redirect':
      res.writeHead(302, { Location: '/titled' });
      return res.end();
    case '/titled':
      // Renames itself, then sends a form whose answer moves on by a link.
      return page(
        'First title',
        `<form method="post" action="/thanks"><input name="q" value="1"></form><script>
          addEventListener('load', () => setTimeout(() => { document.title = 'Second title';
            setTimeout(() => document.forms[0].submit(), 400); }, 400));</script>`,
      );
    case '/thanks':
      return page('Thanks', `<a href="/page2">on</a><script>addEventListener('load', () =>
          setTimeout(() => document.querySelector('a').click(), 400))</script>`);
    case '/opener':
      // Three thirds, for a user's clicks: a link with a target, a button that
      // opens a page, and one that asks for one of the program's own pages.
      return page(
        'opener',
        `<style>body{margin:0;display:flex;height:100vh}a,button{flex:1;display:block}</style>
        <a href="/opened-by-link" target="_blank">link</a>
        <button onclick="fetch('/report?script=' + (window.open('/opened-by-script') !== null))">open</button>
        <button onclick="fetch('/report?own=' + (window.open('ovex://localhost/index.html') !== null))">own</button>`,
      );
    case '/opened-by-link':
    case '/opened-by-script':
      return page(req.url.slice(1));
    case '/report':
      res.writeHead(204);
      return res.end();
    case '/file':
      res.writeHead(200, { 'Content-Type': 'application/octet-stream', 'Content-Length': 1000 });
      return res.end(Buffer.alloc(1000, 7));
    case '/chunked':
      res.writeHead(200, { 'Content-Type': 'text/plain' });
      // Two writes, the second once the first has gone out.
      return res.write('hello ', () => res.end('world'));
    case '/refused':
      // An error answer of a type no view shows, as a proxy's refusal reaches
      // WebKit for an https site it could not open.
      res.writeHead(403, { 'Content-Type': 'application/octet-stream' });
      return res.end(Buffer.alloc(100, 1));
    case '/cut':
      res.writeHead(200, { 'Content-Type': 'application/octet-stream', 'Content-Length': 1000 });
      // Half the body, then the connection ends once that half has gone out.
      return res.write(Buffer.alloc(500, 1), () => res.socket.destroy());
    default:
      res.writeHead(404, { 'Content-Type': 'text/html' });
      return res.end('<h1>missing</h1>');
  }
});

// The first download makes the Downloads folder. (The sidebar suite runs
// with a download folder named by the XDG user directories.)
const site = programWithSite(server, 'windows', { downloadsMade: false });
const { browser } = site;

// Top-level windows of the display with the given title: id, client geometry
// and frame origin as the window manager placed them.
// Clicks into a window as a user does: the window comes to the front, then
// real pointer events on the display.
function clickInto(win, x, y) {
  execFileSync('xdotool', ['windowactivate', '--sync', win.id]);
  execFileSync('xdotool', ['mousemove', String(win.x + x), String(win.y + y), 'click', '1']);
}

// Closes a window as its frame's close button does, through the window manager.
function closeByFrame(id) {
  execFileSync('wmctrl', ['-i', '-c', id]);
}

const seen = (pathname) => requests.filter((r) => r.path === pathname);

test('tab URLs are checked before anything is built', async () => {
  assert.deepEqual(await browser.invoke('get_all_tabs'), { ok: [] });
  const cases = [
    ['example.com', 'relative URL without a base'],
    ['http://', 'empty host'],
    ['http://host:65536/', 'invalid port number'],
    ['http://1.2.3.256/', 'invalid IPv4 address'],
    ['http://[::1/', 'invalid IPv6 address'],
    ['http://exa mple.com/', 'invalid domain character'],
    ['http://xn--a/', 'invalid international domain name'],
  ];
  for (const [url, cause] of cases) {
    assert.deepEqual(await browser.invoke('create_tab_window', { url }), { err: `Invalid URL: ${cause}` }, url);
  }
  assert.deepEqual(await browser.invoke('get_all_tabs'), { ok: [] });
  assert.deepEqual(await browser.invoke('create_tab_window', {}), {
    err: 'invalid args `url` for command `create_tab_window`: missing required key `url`',
  });
});

test('a tab window opens, is listed, updated, focused and closed', async () => {
  const url = `${site.origin.replace('127.0.0.1', '127.0.0.1')}/page?Tab`;
  const created = await browser.invoke('create_tab_window', { url });
  assert.match(created.ok, /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
  const id = created.ok;
  await eventually(() => seen('/page?Tab').length > 0, 'the tab loads its page');
  // The record follows the tab's page: its address, then its title.
  let listed = null;
  await eventually(async () => {
    listed = await browser.invoke('get_all_tabs');
    return isDeepStrictEqual(listed, { ok: [{ id, url, title: 'page', favicon: null }] });
  }, () => `the tab record with the page's title (${JSON.stringify(listed)})`);
  const [win] = await eventually(() => {
    const found = windowsTitled('Ovex Browser - Tab');
    return found.length === 1 && found[0].mapped && found;
  }, 'one tab window on the display');
  assert.equal(win.width, 1400);
  assert.equal(win.height, 900);

  assert.deepEqual(await browser.invoke('update_tab_info', { tabId: id, title: 'Page' }), { ok: null });
  assert.deepEqual(await browser.invoke('update_tab_info', { tabId: id, favicon: 'icon.png', title: null }), {
    ok: null,
  });
  assert.deepEqual(await browser.invoke('update_tab_info', { tabId: 'nobody', title: 'x' }), { ok: null });
  assert.deepEqual(await browser.invoke('get_all_tabs'), {
    ok: [{ id, url, title: 'Page', favicon: 'icon.png' }],
  });

  assert.deepEqual(await browser.invoke('focus_tab_window', { tabId: id }), { ok: null });
  assert.deepEqual(await browser.invoke('focus_tab_window', { tabId: 'main' }), { ok: null });
  assert.deepEqual(await browser.invoke('focus_tab_window', { tabId: 'nobody' }), { err: 'Tab not found: nobody' });

  // Closed by its frame: its record goes with it; close_tab_window for it
  // has nothing left to do.
  closeByFrame(win.id);
  await eventually(() => windowsTitled('Ovex Browser - Tab').length === 0, 'the frame closes the tab');
  assert.deepEqual(await browser.invoke('focus_tab_window', { tabId: id }), { err: `Tab not found: ${id}` });
  assert.deepEqual(await browser.invoke('get_all_tabs'), { ok: [] });
  assert.deepEqual(await browser.invoke('close_tab_window', { tabId: id }), { ok: null });
  assert.deepEqual(await browser.invoke('close_tab_window', { tabId: 'never-was' }), { ok: null });

  // A live tab closed by command goes away with its record.
  const second = (await browser.invoke('create_tab_window', { url: `${site.origin}/page2` })).ok;
  await eventually(() => windowsTitled('Ovex Browser - Tab').length === 1, 'a second tab window');
  assert.deepEqual(await browser.invoke('close_tab_window', { tabId: second }), { ok: null });
  await eventually(() => windowsTitled('Ovex Browser - Tab').length === 0, 'close_tab_window closes it');
  assert.deepEqual(await browser.invoke('get_all_tabs'), { ok: [] });
  for (const line of [`[Wexa Engine] Created tab: ${id}`, `[Wexa Engine] Focused tab: ${id}`, `[Wexa Engine] Closed tab: ${id}`])
    assert.ok(browser.stdout.includes(line), line);
});

test('a card window stands where the page puts it and navigates', async () => {
  const bounds = { x: 100, y: 80, width: 400, height: 300 };
  const created = await browser.invoke('create_card_webview', { cardId: 'c1', url: `${site.origin}/hop`, bounds, stealth: false });
  assert.deepEqual(created, { ok: 'card-webview-c1' });
  // The page gives the place the window takes, frame and all.
  await eventually(() => {
    const [w] = cardWindows('c1');
    return w?.mapped && w.framed && w.frameX === 100 && w.frameY === 80 && w.outerWidth === 400 && w.outerHeight === 300;
  }, 'the framed card window at (100, 80), 400 x 300 in all');
  await eventually(() => seen('/page2').length === 1, 'the card page moves on to /page2');
  assert.equal(seen('/hop')[0].ua, NORMAL_UA);
  // Named for what it shows, as the window switcher and a screen reader
  // announce it: its page's title, which follows the page.
  await eventually(() => cardWindows('c1')[0]?.title === 'page2', 'the card window named by its page');
  assert.deepEqual(await eventually(async () => {
    const url = await browser.invoke('webview_get_url', { id: 'c1' });
    return url.ok === `${site.origin}/page2` && url;
  }, 'webview_get_url follows the page'), { ok: `${site.origin}/page2` });

  assert.deepEqual(await browser.invoke('webview_go_back', { id: 'c1' }), { ok: null });
  await eventually(async () => (await browser.invoke('webview_get_url', { id: 'c1' })).ok === `${site.origin}/hop`, 'back');
  assert.deepEqual(await browser.invoke('webview_go_forward', { id: 'c1' }), { ok: null });
  await eventually(async () => (await browser.invoke('webview_get_url', { id: 'c1' })).ok === `${site.origin}/page2`, 'forward');
  const loads = seen('/page2').length;
  assert.deepEqual(await browser.invoke('webview_reload', { id: 'c1' }), { ok: null });
  await eventually(() => seen('/page2').length > loads, 'reload fetches the page again');

  // Bounds as an array move and resize the same window.
  assert.deepEqual(await browser.invoke('update_card_webview', { cardId: 'c1', bounds: [150, 120, 500, 350] }), { ok: null });
  await eventually(() => {
    const [w] = cardWindows('c1');
    return w && w.frameX === 150 && w.frameY === 120 && w.outerWidth === 500 && w.outerHeight === 350;
  }, 'update_card_webview moves and resizes');

  assert.deepEqual(await browser.invoke('set_card_webview_visibility', { cardId: 'c1', visible: false }), { ok: null });
  await eventually(() => cardWindows('c1')[0]?.mapped === false, 'hidden');
  assert.deepEqual(await browser.invoke('set_card_webview_visibility', { cardId: 'c1', visible: true }), { ok: null });
  await eventually(() => cardWindows('c1')[0]?.mapped === true, 'shown again');

  const again = await browser.invoke('create_card_webview', { cardId: 'c1', url: `${site.origin}/page`, bounds, stealth: false });
  assert.match(again.err, /^Failed to create fully fledged card window: /);
  assert.equal(cardWindows('c1').length, 1, 'the first window stays');
  const spaced = await browser.invoke('create_card_webview', { cardId: 'a b', url: `${site.origin}/page`, bounds, stealth: false });
  assert.match(spaced.err, /^Failed to create fully fledged card window: /);
  // A page without a title: the window is named by its address.
  assert.deepEqual(await browser.invoke('create_card_webview', { cardId: 'c10', url: `${site.origin}/untitled`, bounds, stealth: false }), {
    ok: 'card-webview-c10',
  });
  await eventually(() => seen('/untitled').length === 1 && cardWindows('c10')[0]?.title === `${site.origin}/untitled`, 'the untitled card named by its address');
  assert.deepEqual(await browser.invoke('close_card_webview', { cardId: 'c10' }), { ok: null });
  assert.deepEqual(await browser.invoke('create_card_webview', { cardId: 'c9', url: 'example.com', bounds, stealth: false }), {
    err: 'Invalid URL: relative URL without a base',
  });
  assert.ok(browser.stdout.includes('[Embedded Webview] Created fully fledged window for card: c1'));
});

test('a stealth card sends the stealth user agent and goes direct while ZVPN is off', async () => {
  const bounds = [300, 200, 320, 240];
  assert.deepEqual(
    await browser.invoke('create_card_webview', { cardId: 'c2', url: `${site.origin}/page?stealth`, bounds, stealth: true }),
    { ok: 'card-webview-c2' },
  );
  await eventually(() => seen('/page?stealth').length === 1, 'the stealth card loads directly');
  assert.equal(seen('/page?stealth')[0].ua, STEALTH_UA);
  assert.ok(browser.stdout.includes('[Embedded Webview] 🛡️ Created STEALTH window for card: c2'));
  assert.ok(!browser.stdout.includes('Routing through ZVPN'));
  assert.deepEqual(await browser.invoke('close_card_webview', { cardId: 'c2' }), { ok: null });
  await eventually(() => cardWindows('c2').length === 0, 'close_card_webview closes the window');
  assert.deepEqual(await browser.invoke('update_card_webview', { cardId: 'c2', bounds }), {
    err: 'Webview not found for card: c2',
  });
  assert.deepEqual(await browser.invoke('close_card_webview', { cardId: 'c2' }), { ok: null });
});

test('a card window closed by its frame keeps its entry until created again', async () => {
  const bounds = { x: 50, y: 50, width: 300, height: 200 };
  await browser.invoke('create_card_webview', { cardId: 'c3', url: `${site.origin}/page?c3`, bounds, stealth: false });
  const [win] = await eventually(() => {
    const found = cardWindows('c3');
    return found.length === 1 && found[0].mapped && found;
  }, 'card c3');
  closeByFrame(win.id);
  await eventually(() => cardWindows('c3').length === 0, 'the frame closes the card');
  assert.deepEqual(await browser.invoke('update_card_webview', { cardId: 'c3', bounds }), { ok: null });
  assert.deepEqual(await browser.invoke('set_card_webview_visibility', { cardId: 'c3', visible: true }), { ok: null });
  assert.deepEqual(await browser.invoke('webview_reload', { id: 'c3' }), { ok: null });
  assert.deepEqual(await browser.invoke('webview_get_url', { id: 'c3' }), { err: 'Webview not found' });
  assert.deepEqual(await browser.invoke('webview_get_url', { id: 'zz' }), { err: 'Webview not found for card: zz' });
  assert.deepEqual(await browser.invoke('webview_go_back', { id: 'zz' }), { err: 'Webview not found for card: zz' });
  assert.deepEqual(
    await browser.invoke('create_card_webview', { cardId: 'c3', url: `${site.origin}/page?c3`, bounds, stealth: false }),
    { ok: 'card-webview-c3' },
  );
  await eventually(() => cardWindows('c3').length === 1, 'the same id builds a new window');
  assert.deepEqual(await browser.invoke('close_card_webview', { cardId: 'c3' }), { ok: null });
});

test('a card window tells the pages where its page goes and what it is called', async () => {
  assert.deepEqual(
    await browser.settle(`async () => {
      window.__pages = [];
      await window.__OVEX__.event.listen('card-webview-changed', (e) => window.__pages.push(e.payload));
      return 'listening';
    }`),
    { ok: 'listening' },
  );
  const bounds = { x: 60, y: 60, width: 400, height: 300 };
  await browser.invoke('create_card_webview', { cardId: 'c5', url: `${site.origin}/redirect`, bounds, stealth: false });
  // A redirect, a new title, a form's answer and a link: each page, once it
  // has loaded, with the titles it had (a title may come after the load).
  const loaded = await eventually(async () => {
    const pages = (await browser.script('return window.__pages')).filter((p) => p.card_id === 'c5' && !p.loading);
    const titles = new Map();
    for (const p of pages) {
      const where = new URL(p.url).pathname;
      if (!titles.has(where)) titles.set(where, []);
      if (p.title && !titles.get(where).includes(p.title)) titles.get(where).push(p.title);
    }
    return titles.get('/page2')?.includes('page2') && [...titles];
  }, 'the card window\'s pages up to /page2');
  assert.deepEqual(loaded, [
    ['/titled', ['First title', 'Second title']],
    ['/thanks', ['Thanks']],
    ['/page2', ['page2']],
  ]);
  assert.equal(seen('/thanks').at(-1).method, 'POST');
  assert.deepEqual(await browser.invoke('close_card_webview', { cardId: 'c5' }), { ok: null });
});

test('an error answer that a card cannot show is an error page there, not a download', async () => {
  assert.deepEqual(
    await browser.settle(`async () => {
      window.__refused = { pages: [], downloads: [] };
      await window.__OVEX__.event.listen('card-webview-changed', (e) => window.__refused.pages.push(e.payload));
      await window.__OVEX__.event.listen('download-progress', (e) => window.__refused.downloads.push(e.payload));
      return 'listening';
    }`),
    { ok: 'listening' },
  );
  const url = `${site.origin}/refused`;
  const bounds = { x: 60, y: 60, width: 400, height: 300 };
  await browser.invoke('create_card_webview', { cardId: 'c8', url, bounds, stealth: false });
  await eventually(async () => {
    const { pages } = await browser.script('return window.__refused');
    return pages.some((p) => p.card_id === 'c8' && !p.loading && p.title === '403 Forbidden');
  }, 'the card\'s error page');
  // The page stands at the address asked for, so that reloading asks again.
  assert.deepEqual(await browser.invoke('webview_get_url', { id: 'c8' }), { ok: url });
  assert.deepEqual(await browser.invoke('webview_reload', { id: 'c8' }), { ok: null });
  await eventually(() => seen('/refused').length >= 2, 'the reload asks again');
  const { downloads } = await browser.script('return window.__refused');
  assert.deepEqual(downloads, []);
  assert.deepEqual(await browser.invoke('close_card_webview', { cardId: 'c8' }), { ok: null });
});

test('window.open and links with a target in a card window open tab windows', async () => {
  const before = (await browser.invoke('get_all_tabs')).ok.map((t) => t.id);
  const bounds = { x: 200, y: 150, width: 600, height: 300 };
  await browser.invoke('create_card_webview', { cardId: 'c6', url: `${site.origin}/opener`, bounds, stealth: false });
  const [win] = await eventually(() => {
    const found = cardWindows('c6');
    return found.length === 1 && found[0].mapped && seen('/opener').length === 1 && found;
  }, 'the opener card');
  // Pages open windows only for a user's click, so these are real clicks.
  const inThird = async (n, what, done) => {
    clickInto(win, 100 + 200 * n, 150);
    await eventually(done, what);
  };
  await inThird(0, 'the link with a target followed', () => seen('/opened-by-link').length > 0);
  await inThird(1, 'window.open answered with a window', () => seen('/report?script=true').length > 0);
  await inThird(2, 'the program\'s own page refused', () => seen('/report?own=false').length > 0);
  assert.equal(seen('/opened-by-script')[0].ua, NORMAL_UA, 'the opened page goes out as its opener');
  assert.ok(browser.stderr.includes('No new window for ovex://localhost/index.html'), browser.stderr.slice(-2000));
  let tabs = [];
  const opened = await eventually(async () => {
    tabs = (await browser.invoke('get_all_tabs')).ok.filter((t) => !before.includes(t.id));
    const urls = tabs.map((t) => t.url).sort();
    return JSON.stringify(urls) === JSON.stringify([`${site.origin}/opened-by-link`, `${site.origin}/opened-by-script`]) && tabs;
  }, () => `two tab windows on the opened pages (${JSON.stringify(tabs)})`);
  const windows = windowsTitled('Ovex Browser - Tab');
  assert.equal(windows.length, 2);
  // Closed by their frames, the opened windows leave no record behind.
  for (const w of windows) closeByFrame(w.id);
  await eventually(() => windowsTitled('Ovex Browser - Tab').length === 0, 'the tab windows closed');
  await eventually(async () => {
    tabs = (await browser.invoke('get_all_tabs')).ok.filter((t) => !before.includes(t.id));
    return tabs.length === 0;
  }, () => `no records of the closed windows (${JSON.stringify(tabs)})`);
  assert.deepEqual(opened.length, 2);
  await browser.invoke('close_card_webview', { cardId: 'c6' });
});

// WebKit drops a load on a port that browsers refuse and leaves the window
// blank; the card window says instead that the address is blocked, and keeps
// the address the card asked for.
test('a card window for an address on a blocked port says it is blocked', async () => {
  await browser.settle(`async () => {
    window.__cardPages = [];
    await window.__OVEX__.event.listen('card-webview-changed', (e) => window.__cardPages.push(e.payload));
  }`);
  const bounds = { x: 200, y: 150, width: 500, height: 300 };
  for (const [cardId, url] of [['blocked-1', 'http://127.0.0.1:1/'], ['blocked-9', 'http://127.0.0.1:9/x']]) {
    assert.ok((await browser.invoke('create_card_webview', { cardId, url, bounds, stealth: false })).ok);
    const last = await eventually(async () => {
      const pages = (await browser.script('return window.__cardPages')).filter((p) => p.card_id === cardId);
      const page = pages.at(-1);
      return page && !page.loading && page;
    }, `the page of ${url}`);
    assert.deepEqual([last.url, last.title], [url, 'Address blocked']);
    await browser.invoke('close_card_webview', { cardId });
  }
});

function decodeSvg(url) {
  const prefix = 'data:image/svg+xml;base64,';
  assert.ok(url.startsWith(prefix), url.slice(0, 40));
  return Buffer.from(url.slice(prefix.length), 'base64').toString('utf8');
}

test('card thumbnails are generated images of the card id', async () => {
  const open = await browser.invoke('capture_webview_screenshot', { id: 'c1' });
  const svg = decodeSvg(open.ok);
  // "c1": code points 99 + 49 = 148; hues 148 and 1036 mod 360 = 316.
  assert.ok(svg.includes('<stop offset="0%" stop-color="rgb(30,173,97)"/>'), svg);
  assert.ok(svg.includes('<stop offset="100%" stop-color="rgb(216,38,169)"/>'), svg);
  assert.ok(svg.includes('>Card: c1</text>'));
  assert.deepEqual(await browser.invoke('capture_webview_screenshot', { id: 'c1' }), open);

  const missing = decodeSvg((await browser.invoke('capture_webview_screenshot', { id: 'no-such-card' })).ok);
  assert.equal(Buffer.byteLength(missing), 264);
  assert.ok(missing.includes('No Preview'));
  assert.deepEqual(await browser.invoke('capture_webview_screenshot', { id: 'other' }), {
    ok: (await browser.invoke('capture_webview_screenshot', { id: 'no-such-card' })).ok,
  });
  assert.match((await browser.invoke('capture_webview_screenshot', {})).err, /`id`/);
});

test('downloads report their progress to a listening page', async () => {
  const listening = await browser.settle(`async () => {
    window.__downloads = [];
    await window.__OVEX__.event.listen('download-progress', (e) => window.__downloads.push(e.payload));
    return 'listening';
  }`);
  assert.deepEqual(listening, { ok: 'listening' });
  const start = async (url, filename) => {
    const reply = await browser.invoke('start_download', { url, filename });
    assert.match(reply.ok, /^[0-9a-f-]{36}$/);
    return reply.ok;
  };
  const eventsOf = (id) =>
    eventually(async () => {
      const all = await browser.script('return window.__downloads');
      const mine = all.filter((e) => e.id === id);
      const last = mine[mine.length - 1];
      return last && last.status !== 'Securing Channel' && last.status !== 'Decrypting Stream' && mine;
    }, `the events of download ${id}`);

  let events = await eventsOf(await start(`${site.origin}/file`, 'f.bin'));
  const fields = { url: `${site.origin}/file`, stored_name: 'f.bin', path: path.join(site.downloads, 'f.bin') };
  assert.deepEqual(events[0], {
    id: events[0].id,
    filename: 'f.bin',
    progress: 0,
    status: 'Securing Channel',
    total_size: 0,
    url: fields.url,
    stored_name: '',
    path: '',
  });
  assert.deepEqual(events.at(-1), { id: events[0].id, filename: 'f.bin', progress: 100, status: 'Safe In Transit', total_size: 1000, ...fields });
  assert.ok(events.slice(1, -1).every((e) => e.status === 'Decrypting Stream' && e.total_size === 1000));
  assert.equal(statSync(path.join(site.downloads, 'f.bin')).size, 1000);

  events = await eventsOf(await start(`${site.origin}/chunked`, 'c.txt'));
  assert.deepEqual(events.at(-1).status, 'Safe In Transit');
  assert.ok(events.slice(1, -1).every((e) => e.progress === 0 && e.total_size === 0));
  assert.equal(readFileSync(path.join(site.downloads, 'c.txt'), 'utf8'), 'hello world');

  // Cut off mid-body: half a file under its final name would pass for the
  // whole, so nothing of it stays.
  events = await eventsOf(await start(`${site.origin}/cut`, 'cut.bin'));
  assert.deepEqual(events.at(-1), {
    id: events[0].id,
    filename: 'cut.bin',
    progress: 50,
    status: 'interrupted',
    total_size: 1000,
    url: `${site.origin}/cut`,
    stored_name: 'cut.bin',
    path: path.join(site.downloads, 'cut.bin'),
  });
  assert.ok(!readdirSync(site.downloads).some((n) => n.startsWith('cut.bin')), readdirSync(site.downloads).join(' '));

  events = await eventsOf(await start(`${site.origin}/nothing-here`, 'gone.html'));
  assert.equal(events.at(-1).status, 'error: HTTP status 404');
  assert.ok(!readdirSync(site.downloads).includes('gone.html'));

  events = await eventsOf(await start(`${site.origin}/file`, '../x.bin'));
  assert.ok(events.every((e) => e.filename === '../x.bin'));
  assert.equal(events.at(-1).stored_name, 'x.bin');
  events = await eventsOf(await start(`${site.origin}/file`, 'x.bin'));
  assert.equal(events.at(-1).stored_name, 'x (1).bin', 'an existing file is never replaced');
  assert.equal(events.at(-1).path, path.join(site.downloads, 'x (1).bin'));

  events = await eventsOf(await start('file:///etc/hostname', 'host.txt'));
  assert.match(events.at(-1).status, /^error: ./);
  assert.ok(!readdirSync(site.downloads).includes('host.txt'));
  assert.deepEqual(readdirSync(site.downloads).sort(), ['c.txt', 'f.bin', 'x (1).bin', 'x.bin']);
});

test('status figures come from the empty community state', async () => {
  // No peer is connected, so none is counted and no round trip was measured;
  // nothing measures a fidelity; the time up is the program's.
  const { ok: status } = await browser.invoke('get_system_status');
  assert.ok(Number.isInteger(status.uptime_secs) && status.uptime_secs < 900, JSON.stringify(status));
  assert.deepEqual(status, { mesh_nodes: 0, entanglement_fidelity: null, zns_latency_ms: null, uptime_secs: status.uptime_secs });
  assert.deepEqual(await browser.invoke('get_mesh_peer_count'), { ok: 0 });
  assert.deepEqual(await browser.invoke('get_dunmarsh_balance'), { ok: 0 });
});

test('built-in pages come by protocol key', async () => {
  assert.deepEqual(await browser.invoke('get_protocol_content', { protocol: 'Plinkor' }), {
    err: 'Unknown protocol: Plinkor',
  });
  const marsh = await browser.invoke('get_protocol_content', { protocol: 'marsh' });
  assert.match(marsh.ok, /<html|<!DOCTYPE/i);
  assert.deepEqual(await browser.invoke('get_protocol_content', { protocol: 'dunmarsh' }), marsh);
  assert.ok(browser.stdout.includes('[Protocol] Fetching content for: Plinkor'));
});
