// The real program through WebKitWebDriver: a download started from the
// downloads panel follows the native task's events to its end and lands in
// the user's download directory; the admin panel's export is saved there by
// the web view, and its admin interface opens in a tab window.
import assert from 'node:assert/strict';
import { mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import { test } from 'node:test';

import { programForTests } from '../support/webdriver_session.mjs';
import { eventually } from '../support/eventually.mjs';

const BODY = Buffer.alloc(1000, 7);

let site;
let home;
let downloads;

const browser = programForTests({
  async prepare() {
    site = http.createServer((req, res) => {
      res.writeHead(200, { 'Content-Type': 'application/octet-stream', 'Content-Length': BODY.length });
      res.end(BODY);
    });
    await new Promise((resolve) => site.listen(0, '127.0.0.1', resolve));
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
  const shown = await eventually(
    () =>
      browser.script(`const item = document.querySelector('#downloads-list .download-item');
        return item && item.querySelector('.download-status').textContent === 'COMPLETED'
          ? [item.querySelector('.download-name').textContent, item.querySelector('.download-progress-bar').style.width]
          : null`),
    'the completed download in the panel',
  );
  assert.deepEqual(shown, ['payload.bin', '100%']);
  assert.deepEqual(
    await browser.script(`return [document.querySelector('.sidebar-panel.active').id,
      document.getElementById('oxmir-sidebar').classList.contains('visible')]`),
    ['panel-downloads', true],
  );
  assert.equal(await browser.script(`return document.querySelector('.download-toast')?.textContent`), '✅ Downloaded: payload.bin');
  const record = await page(`() => window.ovexPage.downloadsRepo.getByDownloadId(${JSON.stringify(id)})`);
  assert.equal(record.status, 'completed');
  assert.equal(record.progress, 100);
  assert.equal(record.filesize, 1000);
  assert.deepEqual(readFileSync(path.join(downloads, 'payload.bin')), BODY);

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

  await page('() => window.ovexPage.app.ovexAdminPanel.openAdminUI()');
  const tabs = await eventually(async () => {
    const result = await browser.invoke('get_all_tabs');
    return result.ok?.length ? result.ok : null;
  }, 'the admin interface tab');
  assert.deepEqual(tabs.map((t) => t.url), ['http://127.0.0.1:8090/_/']);
});
