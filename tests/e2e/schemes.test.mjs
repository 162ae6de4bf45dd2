// The built-in schemes through real WebKit requests in the main web view of
// the real program: what reaches the handlers, statuses, headers and pages.
import assert from 'node:assert/strict';
import { mkdirSync, rmSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';

import { programForTests } from '../support/webdriver_session.mjs';
import { eventually } from '../support/eventually.mjs';

const binary = process.env.OVEX_BROWSER;
// The program reads the community page's files from share/ovex-browser beside
// its own folder; the test puts uniquely named files there and removes them.
const resources = path.join(path.dirname(path.dirname(binary)), 'share', 'ovex-browser', 'plinkor');
const stem = `e2e-${process.pid}`;
const written = [];

const browser = programForTests({
  prepare() {
    mkdirSync(resources, { recursive: true });
    for (const [name, text] of [[`${stem}.js`, 'export const a = 1;'], [`${stem}.JS`, 'x'], [`${stem}.html`, '<p>x</p>']]) {
      writeFileSync(path.join(resources, name), text);
      written.push(path.join(resources, name));
    }
  },
  cleanUp() {
    for (const file of written) rmSync(file, { force: true });
  },
});

async function open(url) {
  await browser.navigate(url);
  return browser.script('return { title: document.title, text: document.body ? document.body.innerText : "" }');
}

// Fetches from the page that is open, which shares the scheme's origin.
async function fetchHere(url) {
  const reply = await browser.settle(`async () => {
    const response = await fetch(${JSON.stringify(url)});
    return { status: response.status, type: response.headers.get('content-type'),
             cors: response.headers.get('access-control-allow-origin'), body: await response.text() };
  }`);
  assert.ok(reply.ok, reply.err);
  return reply.ok;
}

// WebKit asks for such an address with the path "/"; the host names the page.
test('a URL that ends after its host names the page of that name', async () => {
  const page = await open('oxmir://dashboard');
  assert.equal(page.title, 'OXMIR AI Engine - Dashboard');
  await eventually(() => browser.stdout.includes('[Protocol Handler] oxmir:// called with path: dashboard\n'), 'the oxmir line');
  // The page is the application's own, so it gets the invoke key like any other.
  assert.equal(await browser.script('return location.href'), 'oxmir://dashboard/');
  assert.deepEqual(await browser.settle('() => window.__OVEX__.core.invoke("get_all_tabs")'), { ok: [] });
});

test('the query never reaches a handler and escapes arrive undecoded', async () => {
  const page = await open('vdxlin://x/a%20b?q=1');
  assert.equal(page.title, 'vdxlin - Linux Compatibility Layer');
  await eventually(() => browser.stdout.includes('[Protocol Handler] vdxlin:// called with path: /a%20b\n'), 'the vdxlin line');
  assert.ok(!browser.stdout.includes('called with path: /a%20b?'));
  assert.match(browser.stdout, /\[Protocol Handler\] vdxlin:\/\/ returning \d+ bytes\n/);
});

test('system status answers 200 with both headers; an unmatched route 500 with the text', async () => {
  const page = await open('system://x/status');
  assert.equal(page.title, 'Ovex System Status');
  assert.match(page.text, /0 Connected/);
  const ok = await fetchHere('system://x/status');
  assert.equal(ok.status, 200);
  assert.equal(ok.type, 'text/html; charset=utf-8');
  assert.equal(ok.cors, '*');
  const missing = await fetchHere('system://x/nowhere');
  assert.equal(missing.status, 500);
  assert.equal(missing.type, 'text/html; charset=utf-8');
  assert.match(missing.body, /<pre>System path not found: nowhere<\/pre>/);
  assert.equal(missing.cors, null);
  // The address the suggestions offer, in its host form.
  // A page that does not answer leaves the last one in the view, so the check
  // is on a page whose title differs from the one before.
  assert.equal((await open('zmail://x/')).title, 'Zmail | Lattice Native Messaging');
  assert.equal((await open('system://status')).title, 'Ovex System Status');
  await open('zmail://x/');
  const builder = await open('internal://builder');
  // The program runs in a folder of its own, with no main.html there or
  // above: the builder page is the one installed with the program.
  assert.equal(builder.title, 'Ovex ZApp Builder - SDK Next');
  assert.equal(await browser.script('return location.href'), 'internal://builder/');
});

test('zmail answers its portal for any path, the lattice pages their fallbacks', async () => {
  assert.equal((await open('zmail://x/some/where')).title, 'Zmail | Lattice Native Messaging');
  const welcome = await open('lattice://x/welcome');
  assert.match(welcome.text, /Nodes: 0\b/);
  // With no network nothing was checked or measured, and the page says so.
  assert.match(welcome.text, /ZNS: not checked/);
  assert.match(welcome.text, /Fidelity: not measured/);
  const wallet = await open('dunmarsh://wallet');
  assert.match(wallet.text, /Reputation Score: 0/);
});

test('plinkor-asset serves by extension and answers 404 for the bare host', async () => {
  // A script opened as the document gives a page of the scheme's own origin.
  const opened = await open(`plinkor-asset://app/${stem}.js`);
  assert.equal(opened.text.trim(), 'export const a = 1;');
  const bare = await fetchHere('plinkor-asset://app/');
  assert.equal(bare.status, 404);
  assert.match(bare.body, /<pre>Asset not found in resources: <\/pre>/);
  const script = await fetchHere(`plinkor-asset://app/${stem}.js`);
  assert.equal(script.status, 200);
  assert.equal(script.type, 'application/javascript');
  assert.equal(script.cors, '*');
  assert.equal(script.body, 'export const a = 1;');
  for (const name of [`${stem}.JS`, `${stem}.html`]) {
    const other = await fetchHere(`plinkor-asset://app/${name}`);
    assert.equal(other.status, 200, name);
    assert.equal(other.type, 'application/octet-stream', name);
  }
  const missing = await fetchHere('plinkor-asset://app/nothing-here.js');
  assert.equal(missing.status, 404);
  assert.match(missing.body, /<pre>Asset not found in resources: nothing-here.js<\/pre>/);
});

// A failing script or an unknown page shows why, where a bare error text
// would leave the view blank (or keep the page before it).
test('every scheme error is a page that shows its text', async () => {
  const cases = [
    ['wexa:///fn f() { f() } f()', 'ACL execution error: Call depth limit exceeded: more than 1024 nested evaluations'],
    ['wexa:///\u25EC<59> q', 'ACL execution error: Register too large: 59 qubits, at most 24'],
    ['oxmir:///nothing', 'Oxmir path not found: nothing'],
    ['internal:///', 'Internal path not found:'],
  ];
  for (const [url, text] of cases) {
    // Each page is told from the one before by its text.
    await open('zmail://x/');
    const page = await eventually(async () => {
      const shown = await open(url);
      return shown.title === 'Error 500' && shown;
    }, `the error page of ${url}`);
    assert.ok(page.text.includes(text), `${url}: ${page.text}`);
    assert.equal(await browser.script('return document.contentType'), 'text/html');
  }
});

test('zdomain with the name service unreachable falls back to the route', async () => {
  assert.equal((await open('zdomain://ovex/x')).title, 'Ovex Portal - The Lattice-Native Browser');
  assert.equal((await open('zdomain://nosuchname/store.z')).title, 'ZApp Store - Decentralized Ecosystem');
});
