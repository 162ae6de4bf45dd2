// Makes a real Chromium profile for the import tests: Debian's chromium browses
// pages served on 127.0.0.1, adds bookmarks through an extension (the bookmark
// manager has no headless form), leaves some tabs open and shuts down cleanly,
// which is when it writes its session, history and bookmark files.
//
//   node make_chromium_profile.mjs <user data dir> <description file>
//
// The description file gets what was done, as JSON, for the test to compare:
// {"profile", "visited": [{url, title}], "open": [url], "bookmarks": [{name, url, folder}]}.
import { createServer } from 'node:http';
import { createRequire } from 'node:module';
import { existsSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

import { CHROMIUM_FLAGS } from '../support/browser_page.mjs';

const webDir = resolve(dirname(fileURLToPath(import.meta.url)), '../../web');
const { chromium } = createRequire(join(webDir, 'package.json'))('playwright-core');

const [userDataDir, descriptionFile] = process.argv.slice(2);
if (!userDataDir || !descriptionFile) {
  console.error('usage: make_chromium_profile.mjs <user data dir> <description file>');
  process.exit(2);
}

const title = (name) => `Title of ${name}`;
const server = createServer((req, res) => {
  const name = new URL(req.url, 'http://x').pathname.replace(/^\/+/, '') || 'index';
  res.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8' });
  res.end(`<!doctype html><title>${title(name)}</title><p>${name}</p>`);
});
await new Promise((done) => server.listen(0, '127.0.0.1', done));
const base = `http://127.0.0.1:${server.address().port}`;

// An extension whose service worker the test drives to call the bookmarks API.
const extensionDir = mkdtempSync(join(tmpdir(), 'ovex-bookmark-extension-'));
writeFileSync(
  join(extensionDir, 'manifest.json'),
  JSON.stringify({
    manifest_version: 3,
    name: 'Bookmark maker',
    version: '1.0',
    permissions: ['bookmarks'],
    background: { service_worker: 'worker.js' },
  }),
);
writeFileSync(join(extensionDir, 'worker.js'), '// driven from the test\n');

const context = await chromium.launchPersistentContext(userDataDir, {
  executablePath: '/usr/bin/chromium',
  headless: true,
  ignoreDefaultArgs: ['--disable-extensions'],
  args: [
    ...CHROMIUM_FLAGS,
    `--disable-extensions-except=${extensionDir}`,
    `--load-extension=${extensionDir}`,
  ],
});

const visited = [];
const visit = async (page, name) => {
  const url = `${base}/${name}`;
  await page.goto(url);
  await page.waitForFunction((expected) => document.title === expected, title(name));
  visited.push({ url, title: title(name) });
  return url;
};

// Three tabs stay open; the first also went through an earlier page.
const first = context.pages()[0] ?? (await context.newPage());
await visit(first, 'first-before');
const open = [await visit(first, 'first-now')];
for (const name of ['second', 'third']) open.push(await visit(await context.newPage(), name));

const worker = context.serviceWorkers()[0] ?? (await context.waitForEvent('serviceworker'));
const bookmarks = [
  { name: 'On the bar', url: `${base}/bar-mark`, folder: 'Bookmarks bar' },
  { name: 'In a folder', url: `${base}/folder-mark`, folder: 'Bookmarks bar/Reading' },
];
await worker.evaluate(async (marks) => {
  // Folder "1" is the bookmark bar in every profile.
  await chrome.bookmarks.create({ parentId: '1', title: marks[0].name, url: marks[0].url });
  const folder = await chrome.bookmarks.create({ parentId: '1', title: 'Reading' });
  await chrome.bookmarks.create({ parentId: folder.id, title: marks[1].name, url: marks[1].url });
}, bookmarks);

// Closing the context shuts the browser down the way a user's quit does and
// resolves once the process has gone, with its files written.
await context.close();
server.close();
rmSync(extensionDir, { recursive: true, force: true });

const profile = join(userDataDir, 'Default');
for (const file of ['History', 'Bookmarks', 'Sessions']) {
  if (!existsSync(join(profile, file))) {
    console.error(`chromium left no ${file} in ${profile}`);
    process.exit(1);
  }
}
writeFileSync(descriptionFile, JSON.stringify({ profile, visited, open, bookmarks }));
