// A hostile site on loopback in card windows of the real program: whatever
// way it tries to take a window to one of the program's own pages (its own
// view, a frame, a sandboxed frame, a form, a redirect, its popup), the
// window stays on the site's page; the web processes that run it hold none
// of the program's sockets; and the files it sends under awkward names are
// all saved, each with its extension.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { readFileSync, readdirSync, readlinkSync, statSync } from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { test } from 'node:test';

import { programWithSite } from '../support/webdriver_session.mjs';
import { eventually } from '../support/eventually.mjs';
import { freePort } from '../support/free_port.mjs';
import { descendantsNamed } from '../support/processes.mjs';
import { cardWindows } from '../support/x_windows.mjs';

const P2P_PORT = 7432;

// Each way a page may try to reach one of the program's pages, by the case's
// name; `target` is where it tries to go, different for every case so that
// the program's word on each can be told apart.
const ATTEMPTS = [
  { name: 'href', target: 'ovex://localhost/?c=href', body: "<script>location.href = 'ovex://localhost/?c=href'</script>" },
  // Many times over, then a frame of its own that says when all were asked.
  {
    name: 'frame',
    target: 'internal://builder?c=frame',
    body: `<script>
      for (let i = 0; i < 20; i++) document.write('<iframe src="internal://builder?c=frame"></iframe>');
      document.write('<iframe src="/frames-asked"></iframe>');
    </script>`,
  },
  {
    name: 'sandbox',
    target: 'zapp://store?c=sandbox',
    body: `<iframe sandbox="allow-scripts" srcdoc="<script>location.href = 'zapp://store?c=sandbox'</script>"></iframe>`,
  },
  {
    name: 'form',
    target: 'ovex://localhost/?c=form',
    body: `<form action="ovex://localhost/?c=form" method="post"><input name="a" value="b"></form>
      <script>document.forms[0].submit()</script>`,
  },
  { name: 'redirect', target: 'ovex://localhost/?c=redirect', body: "<script>location.href = '/redirect'</script>" },
];

// The page opens its popup at the user's click, then sends it on.
const POPUP_OPENER = `<body style="margin:0;height:100vh" onclick="
  const w = window.open('/popup');
  w.addEventListener('load', () => { w.location.href = 'ovex://localhost/?c=popup'; });">click</body>`;

// Names a server may send, and what each is saved as: the name with room for
// every suffix written beside it (at most 232 bytes of a 255-byte limit),
// cut between whole characters, a line feed made visible.
const LONG = 'a'.repeat(246) + '.txt';
const CJK = '字'.repeat(80) + '.txt';
const NAMES = [
  { name: LONG, saved: 'a'.repeat(228) + '.txt' },
  { name: CJK, saved: '字'.repeat(76) + '.txt' },
  { name: 'line1\nline2.txt', saved: 'line1_line2.txt' },
];

const page = (title, body) => `<!doctype html><title>${title}</title>${body}`;

const requested = [];
const server = http.createServer((req, res) => {
  const url = new URL(req.url, 'http://site');
  requested.push(url.pathname);
  const html = (text) => {
    res.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8' });
    res.end(text);
  };
  if (url.pathname === '/attempt') {
    const attempt = ATTEMPTS.find((a) => a.name === url.searchParams.get('c'));
    return html(page(`Site ${attempt.name}`, attempt.body));
  }
  if (url.pathname === '/opener') return html(page('Site popup', POPUP_OPENER));
  if (url.pathname === '/popup') return html(page('Popup', 'the popup'));
  if (url.pathname === '/redirect') {
    res.writeHead(302, { Location: 'ovex://localhost/?c=redirect' });
    return res.end();
  }
  if (url.pathname === '/file') {
    const name = NAMES[Number(url.searchParams.get('n'))].name;
    res.writeHead(200, {
      'Content-Type': 'application/octet-stream',
      'Content-Disposition': `attachment; filename*=UTF-8''${encodeURIComponent(name)}`,
      'Content-Length': 100,
    });
    return res.end(Buffer.alloc(100, 7));
  }
  if (url.pathname === '/download') {
    // A page that starts its one download by itself.
    return html(page('Site download', `<iframe src="/file?n=${url.searchParams.get('n')}"></iframe>`));
  }
  return html(page('Site', 'site'));
});

// Started here, so that its standard error and its processes can be read.
const site = programWithSite(server, 'hostile', { attached: true });
const { browser } = site;

const bounds = { x: 100, y: 100, width: 400, height: 300 };

// Every event of the card windows, kept by the main page.
async function listenToCards() {
  const listening = await browser.settle(`async () => {
    if (window.__cards) return 'listening';
    window.__cards = [];
    await window.__OVEX__.event.listen('card-webview-changed', (e) => window.__cards.push(e.payload));
    return 'listening';
  }`);
  assert.deepEqual(listening, { ok: 'listening' });
}
const cardEvents = async (id) => (await browser.script('return window.__cards')).filter((e) => e.card_id === id);

// The program's word that it did not take a window to `target`.
const refused = (target) => browser.stderr.split('\n').some((line) => line.includes('was not taken') && line.includes(target));

test('a site cannot take its card window, a frame or its popup to one of the program\'s pages', async () => {
  await listenToCards();
  for (const attempt of ATTEMPTS) {
    const id = `nav-${attempt.name}`;
    const url = `${site.origin}/attempt?c=${attempt.name}`;
    await browser.invoke('create_card_webview', { cardId: id, url, bounds, stealth: false });
    // Until the program has said no, or the window has gone elsewhere.
    await eventually(async () => refused(attempt.target) || (await browser.invoke('webview_get_url', { id })).ok !== url,
      `the program's word on ${attempt.target}`);
    // While WebKit weighs a redirect, the view names the address it is being
    // sent to; once that navigation is refused it names the site's page again.
    await eventually(
      async () => (await browser.invoke('webview_get_url', { id })).ok === url,
      `${attempt.name}: the window back on ${url}`,
    );
    const events = await eventually(async () => {
      const seen = await cardEvents(id);
      return seen.some((e) => e.title === `Site ${attempt.name}` && !e.loading) && seen;
    }, `the card's events of ${attempt.name}`);
    // WebKit names a redirect's target while it asks whether to follow it;
    // no page but the site's is ever shown (a title comes with the page).
    for (const event of events) {
      assert.ok(['', `Site ${attempt.name}`].includes(event.title), JSON.stringify(event));
      if (!event.loading) assert.ok(event.url.startsWith(site.origin), `${attempt.name}: ${JSON.stringify(event)}`);
    }
    assert.equal(cardWindows(id).find((w) => w.mapped)?.title, `Site ${attempt.name}`);
    if (attempt.name === 'frame') {
      // However often a page tries, the program says so once.
      await eventually(() => requested.includes('/frames-asked'), 'the frame after the others');
      const said = browser.stderr.split('\n').filter((line) => line.includes(`"card-webview-${id}"`));
      assert.equal(said.length, 1, said.join('\n'));
    }
    await browser.invoke('close_card_webview', { cardId: id });
  }

  // The popup is opened for the user's click, as pages open them.
  await browser.invoke('create_card_webview', { cardId: 'nav-popup', url: `${site.origin}/opener`, bounds, stealth: false });
  const [win] = await eventually(() => {
    const found = cardWindows('nav-popup');
    return found.length === 1 && found[0].mapped && found[0].title === 'Site popup' && found;
  }, 'the opener\'s card window');
  execFileSync('xdotool', ['windowactivate', '--sync', win.id]);
  execFileSync('xdotool', ['mousemove', String(win.x + 50), String(win.y + 50), 'click', '1']);
  await eventually(async () => refused('ovex://localhost/?c=popup') ||
    (await browser.invoke('get_all_tabs')).ok.some((t) => !t.url.startsWith(site.origin)), 'the program\'s word on the popup');
  const tabs = (await browser.invoke('get_all_tabs')).ok;
  assert.equal(tabs.length, 1, JSON.stringify(tabs));
  assert.equal(tabs[0].url, `${site.origin}/popup`);
  await browser.invoke('close_card_webview', { cardId: 'nav-popup' });
  await browser.invoke('close_tab_window', { tabId: tabs[0].id });
});

// The inodes of the sockets `pid` holds; with `own`, only those it opened
// itself, its standard streams (which every child shares) left out.
function socketsOf(pid, { own = false } = {}) {
  const inodes = new Set();
  for (const fd of readdirSync(`/proc/${pid}/fd`)) {
    if (own && Number(fd) <= 2) continue;
    try {
      const link = readlinkSync(`/proc/${pid}/fd/${fd}`);
      const inode = link.match(/^socket:\[(\d+)\]$/)?.[1];
      if (inode) inodes.add(inode);
    } catch {
      // closed while listed
    }
  }
  return inodes;
}

// The inodes of the sockets bound to `port`, of UDP and TCP on both families.
function socketsOnPort(port) {
  const hex = `:${port.toString(16).toUpperCase().padStart(4, '0')}`;
  const inodes = [];
  for (const table of ['udp', 'udp6', 'tcp', 'tcp6']) {
    let text = '';
    try {
      text = readFileSync(`/proc/net/${table}`, 'utf8');
    } catch {
      continue;
    }
    for (const line of text.split('\n').slice(1)) {
      const fields = line.trim().split(/\s+/);
      if (fields.length > 9 && fields[1].endsWith(hex)) inodes.push(fields[9]);
    }
  }
  return inodes;
}

// What the kernel's tables say of the socket `inode`.
function described(inode) {
  for (const table of ['udp', 'udp6', 'tcp', 'tcp6', 'unix', 'netlink']) {
    let text = '';
    try {
      text = readFileSync(`/proc/net/${table}`, 'utf8');
    } catch {
      continue;
    }
    const line = text.split('\n').find((l) => l.trim().split(/\s+/).includes(inode));
    if (line) return `${table}: ${line.trim()}`;
  }
  return `socket ${inode}`;
}

test('the web processes of a card window started after the peer-to-peer node hold none of the program\'s sockets', async () => {
  const held = (port) => socketsOnPort(port).filter((inode) => socketsOf(browser.pid).has(inode));
  // The node starts on its fixed port unless someone else holds it, as
  // another copy of the program may on a shared machine; a node the page
  // starts on a free port then stands in for it.
  await eventually(() => held(P2P_PORT).length >= 2 || browser.stderr.includes('The peer-to-peer node did not start'),
    'the node\'s start');
  let port = P2P_PORT;
  if (held(P2P_PORT).length < 2) {
    port = await freePort();
    const started = await browser.invoke('init_p2p_network', { port });
    assert.ok(started.ok, JSON.stringify(started));
  }
  const node = await eventually(() => held(port).length >= 2 && held(port),
    () => `the node's UDP socket and TCP listener on port ${port} (on the port: ${socketsOnPort(port)}; ` +
      `the program's: ${[...socketsOf(browser.pid)]})`);
  await browser.invoke('create_card_webview', { cardId: 'fds', url: `${site.origin}/site`, bounds, stealth: false });
  await eventually(async () => (await browser.invoke('webview_get_url', { id: 'fds' })).ok === `${site.origin}/site`, 'the card\'s page');
  const program = socketsOf(browser.pid, { own: true });
  const children = ['WebKitWebProcess', 'WebKitNetworkProcess'].flatMap((name) => descendantsNamed(browser.pid, name));
  assert.ok(children.length >= 2, `WebKit's processes: ${children}`);
  for (const child of children) {
    const shared = [...socketsOf(child)].filter((inode) => program.has(inode));
    assert.deepEqual(shared.map(described), [], `process ${child} holds the program's sockets (the node's are ${node})`);
  }
  await browser.invoke('close_card_webview', { cardId: 'fds' });
});

test('files sent under long, wide and line-breaking names are all saved with their extension', async () => {
  for (const [n, { saved }] of NAMES.entries()) {
    const id = `dl-${n}`;
    await browser.invoke('create_card_webview', { cardId: id, url: `${site.origin}/download?n=${n}`, bounds, stealth: false });
    await eventually(() => readdirSync(site.downloads).includes(saved), () => `${JSON.stringify(saved)} in ${JSON.stringify(readdirSync(site.downloads))}`);
    assert.equal(statSync(path.join(site.downloads, saved)).size, 100);
    await browser.invoke('close_card_webview', { cardId: id });
  }
  assert.deepEqual(readdirSync(site.downloads).sort(), NAMES.map((n) => n.saved).sort());
});
