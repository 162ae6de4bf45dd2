// The built main page in headless Chromium against the real ovex-db: the
// downloads panel following progress events, the history list, and the mesh
// visualizer started and stopped by the sidebar tabs.
import assert from 'node:assert/strict';
import { existsSync } from 'node:fs';
import { describe, test } from 'node:test';

import { DB_BINARY, startDatabase } from '../page/db_support.mjs';
import { assertCallsFit, deliver, pageSuite, serverRecords } from './sidebar_support.mjs';

const noDatabase = !existsSync(DB_BINARY);

describe('the sidebar panels', { concurrency: true }, () => {
  const withPage = pageSuite();
  const opened = (body) => withPage({}, body);

  const downloadItems = (page) =>
    page.$$eval('#downloads-list .download-item', (items) =>
      items.map((item) => ({
        icon: item.querySelector('.download-icon').textContent,
        name: item.querySelector('.download-name').textContent,
        url: item.querySelector('.download-url').textContent,
        path: item.querySelector('.download-path')?.textContent ?? null,
        status: item.querySelector('.download-status').textContent,
        color: getComputedStyle(item.querySelector('.download-status')).color,
        bar: item.querySelector('.download-progress-bar').style.width,
        scan: item.querySelector('.download-scan').textContent,
        open: !!item.querySelector('.download-open'),
      })),
    );

  test('a download is recorded and follows its events to the end, with the panel and a toast', { skip: noDatabase }, async () => {
    await opened(async (page, logs) => {
      assert.equal(await page.textContent('#downloads-list'), 'No active downloads');
      const id = await page.evaluate(() =>
        window.ovexPage.app.downloadHub.startDownload('https://example.org/files/archive.TAR', 'archive.TAR'),
      );
      assert.match(id, /^[0-9a-f-]{36}$/);
      // The first event came before the id: it opened the panel, and it is
      // stored once the record exists.
      assert.ok(await page.$eval('#oxmir-sidebar', (s) => s.classList.contains('visible') && !s.classList.contains('collapsed')));
      assert.equal(await page.$eval('.sidebar-tab.active', (t) => t.dataset.tab), 'downloads');
      assert.equal(await page.$eval('.sidebar-panel.active', (p) => p.id), 'panel-downloads');
      let [record] = await serverRecords(page, 'downloads');
      assert.equal(record.download_id, id);
      assert.equal(record.url, 'https://example.org/files/archive.TAR');
      assert.equal(record.status, 'pending');
      assert.equal(record.progress, 3);

      const event = (progress, status, total = 2000) => ({
        id,
        filename: 'archive.TAR',
        progress,
        status,
        total_size: total,
        url: 'https://example.org/files/archive.TAR',
        stored_name: 'archive.TAR',
        path: '/home/u/Downloads/archive.TAR',
      });
      // A burst of chunk events ends in the state of the last one.
      await page.evaluate(
        (events) => Promise.all(events.map((e) => window.ovexPage.app.downloadHub.onProgress(e))),
        [10, 20, 30, 40, 50].map((p) => event(p, 'Decrypting Stream')),
      );
      [record] = await serverRecords(page, 'downloads');
      assert.equal(record.status, 'downloading');
      assert.equal(record.progress, 50);
      assert.equal(record.filesize, 2000);
      assert.deepEqual(await downloadItems(page), [
        {
          icon: '📦',
          name: 'archive.TAR',
          url: 'https://example.org/files/archive.TAR',
          path: null,
          status: 'DOWNLOADING',
          color: 'rgb(255, 107, 157)',
          bar: '50%',
          scan: '🛡️ Vendrix: not scanned',
          open: false,
        },
      ]);

      // The toast shows as the last event arrives (and goes 4 s later).
      const toasts = await page.evaluate((p) => {
        window.__OVEX_DELIVER__('download-progress', p);
        return [...document.querySelectorAll('.download-toast')].map((e) => [e.textContent, e.className]);
      }, event(100, 'Safe In Transit'));
      assert.deepEqual(toasts, [['✅ Downloaded: archive.TAR', 'download-toast success']]);
      await page.waitForFunction(() => document.querySelector('#downloads-list .download-status')?.textContent === 'COMPLETED');
      [record] = await serverRecords(page, 'downloads');
      assert.equal(record.status, 'completed');
      assert.equal(record.progress, 100);
      assert.ok(record.completed_at, 'completion time stored');
      const [item] = await downloadItems(page);
      assert.equal(item.color, 'rgb(0, 212, 170)');
      assert.equal(item.bar, '100%');
      assert.equal(record.filepath, '/home/u/Downloads/archive.TAR');
      assert.equal(item.path, '/home/u/Downloads/archive.TAR');
      assert.equal(item.open, true);
      assert.ok(logs.includes('[DownloadHub] Download event: Safe In Transit 100.0%'), logs.join('\n'));
      assert.ok(logs.includes('[DownloadHub] Requesting download: archive.TAR'));
      assert.deepEqual(await page.evaluate(() => window.__downloads.map((d) => [d.url, d.filename])), [
        ['https://example.org/files/archive.TAR', 'archive.TAR'],
      ]);
      assert.ok(!logs.some((l) => l.startsWith('[DownloadsRepo] Failed')), logs.join('\n'));
      await assertCallsFit(page);
    });
  });

  test('failed downloads, the scanning line, the newest first, and one toast at a time', { skip: noDatabase }, async () => {
    await opened(async (page) => {
      const hub = 'window.ovexPage.app.downloadHub';
      const first = await page.evaluate(`${hub}.startDownload('https://example.org/a.mp3', 'a.mp3')`);
      const second = await page.evaluate(`${hub}.startDownload('not a url', 'photo')`);
      await page.evaluate(
        ([a, b]) =>
          Promise.all([
            window.ovexPage.app.downloadHub.onProgress({ id: a, filename: 'a.mp3', progress: 2, status: 'Decrypting Stream', total_size: 900 }),
            window.ovexPage.app.downloadHub.onProgress({ id: b, filename: 'photo', progress: 0, status: 'error: URL rejected: Malformed input to a URL function', total_size: 0 }),
          ]),
        [first, second],
      );
      const records = await serverRecords(page, 'downloads');
      const byId = Object.fromEntries(records.map((r) => [r.download_id, r]));
      assert.equal(byId[second].status, 'failed');
      assert.equal(byId[second].error_message, 'error: URL rejected: Malformed input to a URL function');
      assert.equal(byId[first].status, 'downloading');
      const items = await downloadItems(page);
      assert.deepEqual(
        items.map((i) => [i.name, i.icon, i.status, i.color, i.scan]),
        [
          ['photo', '📁', 'FAILED', 'rgb(239, 68, 68)', '🛡️ Vendrix: not scanned'],
          ['a.mp3', '🎵', 'DOWNLOADING', 'rgb(255, 107, 157)', '🛡️ Vendrix: not scanned'],
        ],
      );
      // A download the page did not start (a web page's link, a blob the
      // page offers) is recorded from its events and listed all the same.
      const stranger = 'ffffffff-0000-4000-8000-000000000000';
      await deliver(page, {
        id: stranger,
        filename: 'x.zip',
        progress: 50,
        status: 'Decrypting Stream',
        total_size: 2,
        url: 'http://127.0.0.1:9/x.zip',
        stored_name: 'x (2).zip',
        path: '/d/x (2).zip',
      });
      await page.waitForFunction(
        () => document.querySelector('#downloads-list .download-name')?.textContent === 'x (2).zip',
      );
      const made = (await serverRecords(page, 'downloads')).find((r) => r.download_id === stranger);
      assert.deepEqual([made.url, made.filename, made.status, made.progress], ['http://127.0.0.1:9/x.zip', 'x (2).zip', 'downloading', 50]);
      assert.equal((await serverRecords(page, 'downloads')).length, 3);

      const [left, look] = await page.evaluate(() => {
        window.ovexPage.app.downloadHub.showToast('first', 'error');
        const toast = window.ovexPage.app.downloadHub.showToast('second', 'info');
        const s = getComputedStyle(toast);
        return [
          [...document.querySelectorAll('.download-toast')].map((e) => e.textContent),
          [s.position, s.right, s.bottom, s.zIndex, s.color, s.fontSize],
        ];
      });
      assert.deepEqual(left, ['second']);
      assert.deepEqual(look, ['fixed', '20px', '60px', '10000', 'rgb(255, 255, 255)', '13px']);
      // It goes after 4 s and a fade.
      await page.waitForSelector('.download-toast', { state: 'detached' });
    });
  });

  test('two downloads of one name show the names they are stored under, and Open shows each file', { skip: noDatabase }, async () => {
    await opened(async (page) => {
      const hub = 'window.ovexPage.app.downloadHub';
      const url = 'https://example.org/hub.pdf';
      const ids = [
        await page.evaluate(`${hub}.startDownload(${JSON.stringify(url)}, 'hub.pdf')`),
        await page.evaluate(`${hub}.startDownload(${JSON.stringify(url)}, 'hub.pdf')`),
      ];
      const stored = ['hub.pdf', 'hub (1).pdf'];
      let toast;
      for (const [i, id] of ids.entries()) {
        // The toast is shown as the event arrives (and gone 4 s later).
        toast = await page.evaluate((p) => {
          window.__OVEX_DELIVER__('download-progress', p);
          return document.querySelector('.download-toast')?.textContent;
        }, {
          id,
          filename: 'hub.pdf',
          progress: 100,
          status: 'Safe In Transit',
          total_size: 5,
          url,
          stored_name: stored[i],
          path: `/home/u/Downloads/${stored[i]}`,
        });
      }
      assert.equal(toast, '✅ Downloaded: hub (1).pdf');
      await page.waitForFunction(() => document.querySelectorAll('#downloads-list .download-open').length === 2);
      const items = await downloadItems(page);
      assert.deepEqual(
        items.map((i) => [i.name, i.path, i.status, i.open]),
        [
          ['hub (1).pdf', '/home/u/Downloads/hub (1).pdf', 'COMPLETED', true],
          ['hub.pdf', '/home/u/Downloads/hub.pdf', 'COMPLETED', true],
        ],
      );
      await page.click('#downloads-list .download-item:nth-child(2) .download-open');
      await page.click('#downloads-list .download-item:nth-child(1) .download-open');
      const opened = await page.waitForFunction(() => {
        const calls = window.__calls.filter((c) => c.kind === 'shell' && c.op === 'opener.open_path');
        return calls.length === 2 && calls.map((c) => c.args.path);
      });
      assert.deepEqual(await opened.jsonValue(), ['/home/u/Downloads/hub.pdf', '/home/u/Downloads/hub (1).pdf']);
    });
  });

  // Quitting the program ends its downloads; the next start must not show
  // one as still under way.
  test('a download the last run left unfinished shows as interrupted at the next start', { skip: noDatabase }, async () => {
    const database = await startDatabase({ origins: withPage.origin() });
    try {
      const url = 'https://example.org/big.iso';
      let id;
      await withPage({ database }, async (page) => {
        id = await page.evaluate((u) => window.ovexPage.app.downloadHub.startDownload(u, 'big.iso'), url);
        await deliver(page, { id, filename: 'big.iso', progress: 68, status: 'Decrypting Stream', total_size: 100, url, stored_name: 'big.iso', path: '' });
        await page.waitForFunction(() => document.querySelector('#downloads-list .download-status')?.textContent === 'DOWNLOADING');
      });
      await withPage({ database }, async (page) => {
        await page.waitForFunction(() => document.querySelector('#downloads-list .download-status')?.textContent === 'INTERRUPTED');
        const [record] = await serverRecords(page, 'downloads');
        assert.deepEqual(
          [record.download_id, record.status, record.progress, record.error_message],
          [id, 'failed', 68, 'interrupted: the browser closed before the download finished'],
        );
        const [item] = await downloadItems(page);
        assert.deepEqual([item.name, item.status, item.open], ['big.iso', 'INTERRUPTED', false]);
        assert.equal(await page.textContent('#downloads-list .download-error'), 'interrupted: the browser closed before the download finished');
      });
    } finally {
      await database.remove();
    }
  });

  test('Open says so when the desktop cannot show the file', { skip: noDatabase }, async () => {
    await opened(async (page) => {
      const id = await page.evaluate(() => window.ovexPage.app.downloadHub.startDownload('https://example.org/r.pdf', 'r.pdf'));
      await deliver(page, { id, filename: 'r.pdf', progress: 100, status: 'Safe In Transit', total_size: 5, url: 'https://example.org/r.pdf', stored_name: 'r.pdf', path: '/home/u/Downloads/r.pdf' });
      await page.waitForSelector('#downloads-list .download-open');
      // The desktop has no file manager and no program for folders.
      await page.evaluate(() => {
        const handler = window.webkit.messageHandlers.ovexIpc;
        const fake = handler.postMessage.bind(handler);
        window.webkit.messageHandlers.ovexIpc = {
          postMessage: async (message) =>
            message.kind === 'shell' && message.op === 'opener.open_path'
              ? { ok: false, error: 'cannot show the file: No application is registered as handling this file' }
              : fake(message),
        };
      });
      await page.waitForSelector('.download-toast', { state: 'detached' });
      await page.click('#downloads-list .download-open');
      // The toast lasts a few seconds: its text is read as it shows.
      const shown = await page.waitForFunction(() => document.querySelector('.download-toast.error')?.textContent);
      assert.equal(
        await shown.jsonValue(),
        '⚠️ Could not show r.pdf: cannot show the file: No application is registered as handling this file',
      );
    });
  });

  test('with the database down a download still runs: panel, toast, nothing stored', async () => {
    await withPage({ database: false }, async (page, logs) => {
      const id = await page.evaluate(() => window.ovexPage.app.downloadHub.startDownload('https://example.org/a.deb', 'a.deb'));
      assert.match(id, /^[0-9a-f-]{36}$/);
      assert.ok(logs.includes('[DownloadsRepo] OvexAdmin not ready, download not persisted'), logs.join('\n'));
      assert.equal(await page.$eval('.sidebar-panel.active', (p) => p.id), 'panel-downloads');
      const toast = await page.evaluate((p) => {
        window.__OVEX_DELIVER__('download-progress', p);
        return document.querySelector('.download-toast')?.textContent;
      }, { id, filename: 'a.deb', progress: 100, status: 'Safe In Transit', total_size: 10 });
      assert.equal(toast, '✅ Downloaded: a.deb');
      assert.equal(await page.textContent('#downloads-list'), 'No active downloads');
      await assertCallsFit(page);
    });
  });

  test('the history list: newest 100 visits, titles or addresses as text, a click opens a card', { skip: noDatabase }, async () => {
    await opened(async (page) => {
      assert.equal(await page.textContent('#history-list'), 'No history recorded');
      const markup = '<img src=x onerror="window.__injected=1">';
      // Visits a second apart, so their order is the order of visiting.
      await page.evaluate(async (m) => {
        const visits = window.ovexPage.admin.pb.collection('browsing_history');
        const at = (i) => new Date(Date.UTC(2026, 0, 1) + i * 1000).toISOString();
        const visit = (i, url, title) => visits.create({ url, title, visit_time: at(i), visit_count: 1 });
        for (let i = 0; i < 103; i++) await visit(i, `https://site${i}.example/`, `Site ${i}`);
        await visit(103, 'https://untitled.example/path', '');
        await visit(104, `https://example.org/${m}`, m);
      }, markup);
      await page.click('#sidebar-toggle');
      await page.click('.sidebar-tab[data-tab="history"]');
      await page.waitForFunction(() => document.querySelectorAll('#history-list .history-item').length === 100);
      const items = await page.$$eval('#history-list .history-item', (list) =>
        list.map((i) => [i.querySelector('.history-title').textContent, i.querySelector('.history-url').textContent]),
      );
      assert.deepEqual(items[0], [markup, `https://example.org/${markup}`]);
      assert.deepEqual(items[1], ['https://untitled.example/path', 'https://untitled.example/path']);
      assert.deepEqual(items[2], ['Site 102', 'https://site102.example/']);
      assert.deepEqual(items.at(-1), ['Site 5', 'https://site5.example/']);
      assert.equal(await page.evaluate(() => window.__injected), undefined);
      assert.equal(await page.$$eval('#history-list img', (i) => i.length), 0);
      const title = await page.$eval('#history-list .history-title', (e) => [getComputedStyle(e).fontWeight, getComputedStyle(e).fontSize]);
      assert.deepEqual(title, ['700', '13px']);

      const before = await page.evaluate(() => window.ovexPage.app.cards.size);
      const opened = page.evaluate(
        () => new Promise((resolve) => window.addEventListener('open-history-url', (e) => resolve(e.detail.url), { once: true })),
      );
      // From the keyboard, as a keyboard user opens it.
      await page.focus('#history-list .history-item:nth-child(2)');
      await page.keyboard.press('Enter');
      assert.equal(await opened, 'https://untitled.example/path');
      await page.waitForFunction((n) => window.ovexPage.app.cards.size === n + 1, before);
      const urls = await page.evaluate(() => [...window.ovexPage.app.cards.values()].map((c) => c.url));
      assert.ok(urls.includes('https://untitled.example/path'), urls.join(' '));
    });
  });

  test('the mesh figures of the sidebar are the ones the status bar measured', { skip: noDatabase }, async () => {
    await opened(async (page) => {
      const MiB = 1024 * 1024;
      const joined = (bytes) => ({ listening: true, peer_count: 2, bytes_sent: bytes, bytes_received: 1000 });
      // Each case: the native answers and the clock (s) at a poll, then the
      // status bar, the picture's two figures and the intelligence panel's three.
      const cases = [
        { count: 0, stats: { listening: false, peer_count: 0 }, at: 0, want: ['Mesh: Offline', '0', '0.00 MB/s', '0', '0.0', 'P2P RELAY OFFLINE'] },
        { count: 3, stats: { listening: false, peer_count: 0 }, at: 5, want: ['Mesh: 3', '3', '0.00 MB/s', '3', '0.0', 'P2P RELAY OFFLINE'] },
        // Joined: the first poll has nothing to measure a rate against.
        { count: 0, stats: joined(0), at: 10, want: ['Mesh: 2 peers', '2', '-- MB/s', '2', '--', 'ENCRYPTED P2P RELAY ACTIVE'] },
        { count: 0, stats: joined(3 * MiB), at: 12, want: ['Mesh: 2 peers', '2', '1.50 MB/s', '2', '1.5', 'ENCRYPTED P2P RELAY ACTIVE'] },
        { count: 0, stats: joined(3 * MiB), at: 17, want: ['Mesh: 2 peers', '2', '0.00 MB/s', '2', '0.0', 'ENCRYPTED P2P RELAY ACTIVE'] },
      ];
      for (const c of cases) {
        const seen = await page.evaluate(async ({ count, stats, at }) => {
          const app = window.ovexPage.app;
          window.__mesh = { count, stats: { bytes_sent: 0, bytes_received: 0, ...stats } };
          app.statusManager.now = () => at * 1000;
          // Both mesh answers are in before the poll: the one written last is the statistics'.
          await app.statusManager.updateMeshStatus();
          await app.statusManager.updateMeshStats();
          app.neuralVisualizer.updateStats();
          app.components.oxmirUI.updateStats();
          const text = (id) => document.getElementById(id).textContent;
          return [
            text('mesh-peers'),
            text('active-peers-count'),
            text('neural-throughput'),
            text('oxmir-peer-count'),
            text('oxmir-throughput'),
            text('oxmir-relay-line'),
          ];
        }, c);
        assert.deepEqual(seen, c.want, JSON.stringify(c));
      }
    });
  });

  test('the mesh visualizer draws only while its tab is shown', { skip: noDatabase }, async () => {
    await opened(async (page) => {
      const state = () =>
        page.evaluate(() => {
          const v = window.ovexPage.app.neuralVisualizer;
          return {
            running: v.isRunning(),
            nodes: v.nodes.map((n) => [n.x, n.y]),
            width: v.canvas.width,
            height: v.canvas.height,
            inContainer: v.canvas.parentElement?.id,
          };
        });
      let now = await state();
      assert.equal(now.inContainer, 'neural-visualizer');
      assert.equal(now.nodes.length, 15);
      const speeds = await page.evaluate(() =>
        window.ovexPage.app.neuralVisualizer.nodes.map((n) => [Math.abs(n.vx), Math.abs(n.vy), n.radius]),
      );
      assert.ok(speeds.every(([vx, vy, r]) => vx <= 0.25 && vy <= 0.25 && r >= 2 && r <= 4), JSON.stringify(speeds));

      await page.click('#sidebar-toggle');
      await page.click('.sidebar-tab[data-tab="neural"]');
      // Once the panel is shown the canvas takes the container's size.
      await page.waitForFunction(() => {
        const c = document.getElementById('neural-visualizer');
        const canvas = c.querySelector('canvas');
        return c.clientWidth > 0 && canvas.width === c.clientWidth && canvas.height === c.clientHeight;
      });
      now = await state();
      assert.equal(now.running, true);
      // Nodes drift and stay in reach of the canvas; the figures are those of a mesh not joined.
      await page.waitForFunction(() => document.getElementById('neural-throughput').textContent === '0.00 MB/s');
      assert.equal(await page.textContent('#active-peers-count'), '0');
      const moved = JSON.stringify(now.nodes);
      await page.waitForFunction((before) => {
        const nodes = window.ovexPage.app.neuralVisualizer.nodes.map((n) => [n.x, n.y]);
        return JSON.stringify(nodes) !== before;
      }, moved);
      const later = await state();
      assert.ok(later.nodes.every(([x, y]) => x >= -1 && x <= later.width + 1 && y >= -1 && y <= later.height + 1));
      // Spread over the canvas once it has a width, not left in a heap at its edge.
      const xs = later.nodes.map(([x]) => x);
      assert.ok(Math.max(...xs) - Math.min(...xs) > later.width / 4, JSON.stringify(xs));
      const painted = await page.$eval('#neural-visualizer canvas', (c) => {
        const data = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
        for (let i = 3; i < data.length; i += 4) if (data[i] > 0) return true;
        return false;
      });
      assert.ok(painted, 'the canvas shows something');

      await page.click('.sidebar-tab[data-tab="history"]');
      now = await state();
      assert.equal(now.running, false);
      // Two frames of the page go by: a running picture would have drawn one.
      await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
      assert.deepEqual((await state()).nodes, now.nodes, 'stopped means no frames');
    });
  });
});
