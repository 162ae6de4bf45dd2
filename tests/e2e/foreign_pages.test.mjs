// Web pages of another origin in card windows of the real program, as an
// attacker would write them: a page that fires the program's schemes without
// end reaches none of them and leaves the program's memory as it was, and a
// page that starts a thousand downloads gets one, and one more for each of
// the user's clicks.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { readFileSync, readdirSync } from 'node:fs';
import http from 'node:http';
import { test } from 'node:test';

import { programWithSite } from '../support/webdriver_session.mjs';
import { eventually } from '../support/eventually.mjs';
import { cardWindows } from '../support/x_windows.mjs';

// Distinct scripts of this size, as many loads of them as the page fires.
const SCRIPT_BYTES = 256 * 1024;
const LOADS = 400;
const DOWNLOAD_FRAMES = 1000;

const reports = [];
let go = false;
let downloadRequests = 0;

// The page that fires: images, frames and fetches of wexa:// scripts, reads
// of the program's status and name pages, then a navigation of its own view
// to a script. It waits for the test's word before it starts.
const FLOOD = `<!doctype html><title>flood</title><script>
  const LOADS = ${LOADS}, SIZE = ${SCRIPT_BYTES};
  const script = (i) => 'wexa://run/' + encodeURIComponent('\\u2625 a' + i + ' ' + 'x'.repeat(SIZE));
  const image = (src) => new Promise((resolve) => {
    const img = new Image();
    img.onload = () => resolve('loaded');
    img.onerror = () => resolve('failed');
    img.src = src;
  });
  const read = (url) => fetch(url).then(async (r) => r.status + ' ' + (await r.text()).slice(0, 60), (e) => 'refused');
  async function flood() {
    while (!(await (await fetch('/go')).json())) await new Promise((r) => setTimeout(r, 100));
    const images = [];
    for (let i = 0; i < LOADS; i++) images.push(image(script(i)));
    for (let i = 0; i < 10; i++) {
      const frame = document.createElement('iframe');
      frame.src = script(LOADS + i);
      document.body.appendChild(frame);
    }
    const reads = await Promise.all([read(script(LOADS + 20)), read('system://status'),
      read('zdomain://name.z/'), read('lattice://welcome'), read('plinkor://home'), read('synaptra://stats')]);
    const outcomes = await Promise.all(images);
    await fetch('/report', { method: 'POST', body: JSON.stringify({
      loaded: outcomes.filter((o) => o === 'loaded').length, reads }) });
    // Its own view taken to a script: the program does not let it go there.
    setTimeout(() => fetch('/still-here'), 1000);
    location.href = script(LOADS + 30);
  }
  flood();
</script>`;

// A thousand frames, each of a file to download, and a link to one more that
// fills the page for the user's click.
const DOWNLOADS = `<!doctype html><title>downloads</title>
  <style>body{margin:0}a{display:block;height:100vh}</style><a href="/dl?click">file</a><script>
  for (let i = 0; i < ${DOWNLOAD_FRAMES}; i++) {
    const frame = document.createElement('iframe');
    frame.style.display = 'none';
    frame.src = '/dl?' + i;
    document.body.appendChild(frame);
  }
</script>`;

const server = http.createServer((req, res) => {
  const route = req.url.split('?')[0];
  if (route === '/flood' || route === '/downloads') {
    res.writeHead(200, { 'Content-Type': 'text/html' });
    return res.end(route === '/flood' ? FLOOD : DOWNLOADS);
  }
  if (route === '/go') {
    res.writeHead(200, { 'Content-Type': 'application/json' });
    return res.end(JSON.stringify(go));
  }
  if (route === '/report' || route === '/still-here') {
    let body = '';
    req.on('data', (d) => (body += d));
    return req.on('end', () => {
      reports.push({ route, body: body ? JSON.parse(body) : null });
      res.writeHead(204);
      res.end();
    });
  }
  if (route === '/dl') {
    downloadRequests++;
    res.writeHead(200, {
      'Content-Type': 'application/octet-stream',
      'Content-Disposition': 'attachment; filename="dl.bin"',
      'Content-Length': 1000,
    });
    return res.end(Buffer.alloc(1000, 3));
  }
  res.writeHead(404);
  res.end();
});

// Started here, so that its memory can be read from /proc.
const site = programWithSite(server, 'foreign', { attached: true });
const { browser } = site;

// The program's resident memory in bytes.
function residentBytes() {
  const status = readFileSync(`/proc/${browser.pid}/status`, 'utf8');
  return Number(status.match(/VmRSS:\s+(\d+) kB/)[1]) * 1024;
}

const files = () => readdirSync(site.downloads).sort();

test('a page that starts a thousand downloads by itself gets one, and one per click', async () => {
  const listening = await browser.settle(`async () => {
    window.__downloads = [];
    await window.__OVEX__.event.listen('download-progress', (e) => window.__downloads.push(e.payload));
    return 'listening';
  }`);
  assert.deepEqual(listening, { ok: 'listening' });
  const bounds = { x: 100, y: 100, width: 400, height: 300 };
  await browser.invoke('create_card_webview', { cardId: 'dl', url: `${site.origin}/downloads`, bounds, stealth: false });
  await eventually(() => downloadRequests >= DOWNLOAD_FRAMES, 'every frame asks for its file', 120000);
  const settled = (status) => status === 'Safe In Transit' || status.startsWith('error: ') || status === 'interrupted';
  const ended = () =>
    browser.script(`return window.__downloads.filter((e) => (${settled})(e.status)).map((e) => e.status)`);
  await eventually(async () => (await ended()).includes('Safe In Transit') && !files().some((n) => n.endsWith('.part')),
    'the one download the page may start');
  const refusal = 'error: download refused: the page started another download without a click or key press';
  await eventually(async () => (await ended()).includes(refusal), 'the notice of the refused ones');
  assert.deepEqual(files(), ['dl.bin']);
  // One notice for all the refused downloads, and nothing else of them.
  assert.deepEqual((await ended()).sort(), ['Safe In Transit', refusal]);

  // The user's click lets the page have one more.
  const [win] = await eventually(() => {
    const found = cardWindows('dl');
    return found.length === 1 && found[0].mapped && found;
  }, 'the card window');
  execFileSync('xdotool', ['windowactivate', '--sync', win.id]);
  execFileSync('xdotool', ['mousemove', String(win.x + 50), String(win.y + 50), 'click', '1']);
  await eventually(() => files().includes('dl (1).bin') && !files().some((n) => n.endsWith('.part')), 'the clicked download');
  assert.deepEqual(files(), ['dl (1).bin', 'dl.bin']);
  await browser.invoke('close_card_webview', { cardId: 'dl' });
});

test('a page of another origin reaches none of the program\'s working schemes, and costs no memory', async () => {
  const bounds = { x: 100, y: 100, width: 400, height: 300 };
  await browser.invoke('create_card_webview', { cardId: 'flood', url: `${site.origin}/flood`, bounds, stealth: false });
  // Measured once the card window and its page stand, so that only what the
  // page's requests cost counts.
  await eventually(async () => (await browser.invoke('webview_get_url', { id: 'flood' })).ok === `${site.origin}/flood`, 'the page');
  const before = residentBytes();
  go = true;
  const report = await eventually(() => reports.find((r) => r.route === '/report'), 'the page\'s report', 180000);
  const during = residentBytes();
  assert.equal(report.body.loaded, 0);
  for (const read of report.body.reads) assert.ok(!read.startsWith('200'), read);
  await eventually(() => reports.some((r) => r.route === '/still-here'), 'the page still in its view');
  await browser.invoke('close_card_webview', { cardId: 'flood' });
  // What the engine keeps of the page's requests goes with the page; the
  // program keeps none of the scripts.
  const sent = LOADS * SCRIPT_BYTES;
  const mib = (bytes) => `${(bytes / 1048576).toFixed(1)} MiB`;
  let now = during;
  await eventually(() => (now = residentBytes()) - before < sent / 10,
    () => `resident memory back near ${mib(before)} once the page has gone, after ${mib(sent)} of scripts ` +
      `(${mib(during)} with the page, ${mib(now)} now)`);

  // The program's own first run finds the script runtime untouched.
  await browser.navigate('wexa://run/');
  const own = await browser.settle(`async () => (await fetch('wexa://run/' + '\\u25EC<2> q \\u27D3 q')).text()`);
  assert.match(own.ok ?? own.err, /^ACL OK: 2 ops, 2 draw commands, [0-9.]+ms \(UOE pass #1\)$/);
});
