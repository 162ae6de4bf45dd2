// The real program through WebKitWebDriver: a download started from the
// downloads panel follows the native task's events to its end and lands in
// the user's download directory; downloads the web views start (a link in a
// card window, the admin panel's export) land there too and are listed; each
// row's "Open" shows its file in the file manager; the admin interface opens
// in a tab window.
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import { mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import { test } from 'node:test';

import { programForTests } from '../../../support/webdriver_session.mjs';
import { eventually } from '../../../support/eventually.mjs';
import { cardWindows } from '../../../support/x_windows.mjs';

const BODY = Buffer.alloc(1000, 7);
const PDF = Buffer.from('%PDF-1.4 hub\n');

let site;
let home;
let downloads;
let fileManager;
// What the file manager was asked to show, one call per entry.
const shown = [];

// Stands in for the desktop's file manager on the session bus.
async function startFileManager() {
  fileManager = spawn(process.env.OVEX_FAKE_FILE_MANAGER, [], { stdio: ['pipe', 'pipe', 'inherit'] });
  let ready = false;
  let buffered = '';
  fileManager.stdout.on('data', (chunk) => {
    buffered += chunk;
    const lines = buffered.split('\n');
    buffered = lines.pop();
    for (const line of lines) {
      if (line === 'ready') ready = true;
      else if (line) shown.push(JSON.parse(line));
    }
  });
  await eventually(() => ready, 'the file manager on the session bus');
}

const browser = programForTests({
  async prepare() {
    site = http.createServer((req, res) => {
      if (req.url === '/card') {
        // A page whose link to a file fills it: followed once by the page
        // itself, then by the user's click.
        res.writeHead(200, { 'Content-Type': 'text/html' });
        return res.end(`<!doctype html><title>files</title><style>body{margin:0}a{display:block;height:100vh}</style>
          <a id="hub" href="/hub.pdf">hub</a><script>document.getElementById('hub').click();</script>`);
      }
      if (req.url === '/plain') {
        // A link to a file, and a frame that loads one, both sent below as
        // application/octet-stream without an attachment header.
        res.writeHead(200, { 'Content-Type': 'text/html' });
        return res.end(`<!doctype html><title>plain</title><style>body{margin:0}a{display:block;height:100vh}</style>
          <a href="/files/plain.bin">plain</a><iframe src="/files/framed.bin" style="display:none"></iframe>`);
      }
      if (req.url === '/hub.pdf') {
        res.writeHead(200, {
          'Content-Type': 'application/pdf',
          'Content-Disposition': 'attachment; filename="hub.pdf"',
          'Content-Length': PDF.length,
        });
        return res.end(PDF);
      }
      res.writeHead(200, { 'Content-Type': 'application/octet-stream', 'Content-Length': BODY.length });
      res.end(BODY);
    });
    await new Promise((resolve) => site.listen(0, '127.0.0.1', resolve));
    await startFileManager();
    // The user's download directory comes from the desktop's user-dirs file.
    home = mkdtempSync(path.join(os.tmpdir(), 'ovex-sidebar-e2e-'));
    downloads = path.join(home, 'Downloads');
    mkdirSync(downloads);
    mkdirSync(path.join(home, 'config'));
    writeFileSync(path.join(home, 'config', 'user-dirs.dirs'), `XDG_DOWNLOAD_DIR="${downloads}"\n`);
    return { env: { XDG_CONFIG_HOME: path.join(home, 'config') } };
  },
  cleanUp() {
    site?.close();
    fileManager?.stdin.end();
    if (home) rmSync(home, { recursive: true, force: true, maxRetries: 20, retryDelay: 100 });
  },
});

async function page(body) {
  const result = await browser.settle(body);
  if ('err' in result) throw new Error(result.err);
  return result.ok;
}

test('a download runs to its end in the panel and on disk; export and admin interface', async () => {
  await eventually(
    () => browser.script('return !!(window.ovexPage && window.ovexPage.admin.isReady() && window.wexa)'),
    'the page connected to its database',
  );
  // The server on the fixed port must be this run's, which answers the page's token.
  await page('() => window.ovexPage.admin.pb.collection("downloads").getList(1, 1)').catch((error) => {
    assert.fail(`the database server on 127.0.0.1:8090 is not this program's: ${error.message}`);
  });
  const url = `http://127.0.0.1:${site.address().port}/files/payload.bin`;
  const id = await page(`() => window.ovexPage.app.downloadHub.startDownload(${JSON.stringify(url)}, 'payload.bin')`);
  assert.match(id, /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
  const row = await eventually(
    () =>
      browser.script(`const item = document.querySelector('#downloads-list .download-item');
        return item && item.querySelector('.download-status').textContent === 'COMPLETED'
          ? [item.querySelector('.download-name').textContent, item.querySelector('.download-progress-bar').style.width,
             item.querySelector('.download-path')?.textContent,
             // The toast comes with the same event and lasts a few seconds.
             document.querySelector('.download-toast')?.textContent]
          : null`),
    'the completed download in the panel',
  );
  assert.deepEqual(row, ['payload.bin', '100%', path.join(downloads, 'payload.bin'), '✅ Downloaded: payload.bin']);
  assert.deepEqual(
    await browser.script(`return [document.querySelector('.sidebar-panel.active').id,
      document.getElementById('oxmir-sidebar').classList.contains('visible')]`),
    ['panel-downloads', true],
  );
  const record = await page(`() => window.ovexPage.downloadsRepo.getByDownloadId(${JSON.stringify(id)})`);
  assert.equal(record.status, 'completed');
  assert.equal(record.progress, 100);
  assert.equal(record.filesize, 1000);
  assert.deepEqual(readFileSync(path.join(downloads, 'payload.bin')), BODY);
  assert.equal(record.filepath, path.join(downloads, 'payload.bin'));
  // "Open" shows the file in the file manager.
  await browser.script(`document.querySelector('#downloads-list .download-open').click()`);
  await eventually(() => shown.length === 1, 'the file manager asked to show the file');
  assert.deepEqual(shown[0], { method: 'ShowItems', items: [`file://${path.join(downloads, 'payload.bin')}`] });

  // The export is offered as a file download, which the web view saves.
  await page('() => window.ovexPage.app.ovexAdminPanel.exportData()');
  // Read until the whole document is there; the web view writes it as it goes.
  const data = await eventually(() => {
    const name = readdirSync(downloads).find((n) => /^ovexadmin-export-.*\.json$/.test(n));
    return name ? JSON.parse(readFileSync(path.join(downloads, name), 'utf8')) : null;
  }, 'the exported file');
  assert.deepEqual(Object.keys(data), [
    'browsing_history', 'bookmarks', 'settings', 'canvas_cards', 'card_groups', 'sessions', 'downloads',
  ]);
  assert.deepEqual(data.downloads.map((d) => [d.download_id, d.status]), [[id, 'completed']]);
  const exportName = readdirSync(downloads).find((n) => /^ovexadmin-export-.*\.json$/.test(n));
  await eventually(
    () => browser.script(`return [...document.querySelectorAll('#downloads-list .download-item')].some((item) =>
      item.querySelector('.download-name').textContent === arguments[0] &&
      item.querySelector('.download-status').textContent === 'COMPLETED')`, [exportName]),
    'the export listed in the downloads panel',
  );

  // A link to a file in a card window, followed twice: two files, two rows,
  // each under the name its file has, and "Open" shows each file.
  const card = await browser.invoke('create_card_webview', {
    cardId: 'files',
    url: `http://127.0.0.1:${site.address().port}/card`,
    bounds: { x: 600, y: 200, width: 400, height: 300 },
    stealth: false,
  });
  assert.deepEqual(card, { ok: 'card-webview-files' });
  const [win] = await eventually(() => {
    const found = cardWindows('files');
    return found.length === 1 && found[0].mapped && found;
  }, 'the card window');
  await eventually(() => readdirSync(downloads).includes('hub.pdf'), 'the download the page started');
  execFileSync('xdotool', ['windowactivate', '--sync', win.id]);
  execFileSync('xdotool', ['mousemove', String(win.x + 50), String(win.y + 50), 'click', '1']);
  const rows = await eventually(
    () =>
      browser.script(`const items = [...document.querySelectorAll('#downloads-list .download-item')]
          .filter((item) => item.querySelector('.download-url').textContent.endsWith('/hub.pdf'));
        return items.length === 2 && items.every((i) => i.querySelector('.download-status').textContent === 'COMPLETED')
          ? items.map((i) => [i.querySelector('.download-name').textContent, i.querySelector('.download-path')?.textContent])
          : null`),
    'both downloads of the card window listed as completed',
  );
  assert.deepEqual(rows.map(([name]) => name).sort(), ['hub (1).pdf', 'hub.pdf']);
  for (const [name, where] of rows) {
    assert.equal(where, path.join(downloads, name));
    assert.deepEqual(readFileSync(where), PDF);
  }
  assert.deepEqual(readdirSync(downloads).filter((n) => n.endsWith('.part')), []);
  await browser.script(`for (const item of document.querySelectorAll('#downloads-list .download-item')) {
      if (item.querySelector('.download-url').textContent.endsWith('/hub.pdf')) item.querySelector('.download-open').click();
    }`);
  await eventually(() => shown.length === 3, 'the file manager asked to show both files');
  assert.deepEqual(
    shown.slice(1).map((call) => call.items[0]).sort(),
    rows.map(([, where]) => `file://${encodeURI(where)}`).sort(),
  );
  await browser.invoke('close_card_webview', { cardId: 'files' });

  // Files the view cannot show are downloads, as attachments are: the one a
  // frame loads, and the one a link leads to, at the user's click; the card
  // stays on its page.
  const origin = `http://127.0.0.1:${site.address().port}`;
  assert.deepEqual(
    await browser.invoke('create_card_webview', {
      cardId: 'plain',
      url: `${origin}/plain`,
      bounds: { x: 600, y: 200, width: 400, height: 300 },
      stealth: false,
    }),
    { ok: 'card-webview-plain' },
  );
  const [plainWin] = await eventually(() => {
    const found = cardWindows('plain');
    return found.length === 1 && found[0].mapped && found;
  }, 'the second card window');
  await eventually(() => readdirSync(downloads).includes('framed.bin'), 'the file the frame loaded');
  execFileSync('xdotool', ['windowactivate', '--sync', plainWin.id]);
  execFileSync('xdotool', ['mousemove', String(plainWin.x + 50), String(plainWin.y + 50), 'click', '1']);
  const plainRows = await eventually(
    () =>
      browser.script(`const items = [...document.querySelectorAll('#downloads-list .download-item')]
          .filter((item) => ['/files/plain.bin', '/files/framed.bin'].some((end) =>
            item.querySelector('.download-url').textContent.endsWith(end)));
        return items.length === 2 && items.every((i) => i.querySelector('.download-status').textContent === 'COMPLETED')
          ? items.map((i) => [i.querySelector('.download-name').textContent, i.querySelector('.download-path')?.textContent]).sort()
          : null`),
    'both files listed as completed',
  );
  assert.deepEqual(plainRows, [
    ['framed.bin', path.join(downloads, 'framed.bin')],
    ['plain.bin', path.join(downloads, 'plain.bin')],
  ]);
  for (const [, where] of plainRows) assert.deepEqual(readFileSync(where), BODY);
  assert.deepEqual(await browser.invoke('webview_get_url', { id: 'plain' }), { ok: `${origin}/plain` });
  await browser.invoke('close_card_webview', { cardId: 'plain' });

  await page('() => window.ovexPage.app.ovexAdminPanel.openAdminUI()');
  const tabs = await eventually(async () => {
    const result = await browser.invoke('get_all_tabs');
    return result.ok?.length ? result.ok : null;
  }, 'the admin interface tab');
  assert.deepEqual(tabs.map((t) => t.url), ['http://127.0.0.1:8090/_/']);
});
