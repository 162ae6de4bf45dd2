// Runs the community page (web/plinkor) in headless Chromium for the page's
// tests. The folder is served from a local server the way plinkor-asset://
// serves it (the script libraries from node_modules under vendor/), with the
// packaged policy header; every "plinkor-asset://localhost/" in a served page,
// script or sheet points at that server instead, since Chromium knows no such
// scheme. The shell's script API is the real one (web/shared/ovex_api.js)
// over a fake transport: community commands go to a FakeCommunity in node,
// window operations to a small fake window, and every message is recorded.
//
//   const server = await servePlinkor();
//   const browser = await launchBrowser();
//   const community = new FakeCommunity();
//   const { page, logs, dialogs } = await openPlinkor(browser, server, { community });
//   await waitForLog(page, logs, 'Plinkor initialized successfully');
//
// Options of servePlinkor: `replace` maps a path inside the folder (such as
// "components/PostCard.js") to the text served instead of the file, so a test
// can stand in for a module that is not its own.
import { createServer } from 'node:http';
import { readFileSync, statSync } from 'node:fs';
import { extname, join, resolve, dirname, sep } from 'node:path';
import { fileURLToPath } from 'node:url';
import { createRequire } from 'node:module';
import { after, before } from 'node:test';

import { GRANTED_OPERATIONS } from '../../main_page/page/command_table.mjs';
import { FakeCommunity, formatTime, f32 } from './fake_community.mjs';
import { eventually } from '../../../support/eventually.mjs';
import { POLICY, launchBrowser, openPage, waitForLog, withPage } from '../../../support/browser_page.mjs';
import { fakeNativeInNode } from '../../../support/fake_native.mjs';

export { POLICY, launchBrowser, openPage, waitForLog, withPage, FakeCommunity, formatTime, f32 };

const here = dirname(fileURLToPath(import.meta.url));
export const WEB_DIR = resolve(here, '../../../../web');
export const PLINKOR_DIR = join(WEB_DIR, 'plinkor');
export const ASSET_ORIGIN = 'plinkor-asset://localhost/';

const requireFromWeb = createRequire(join(WEB_DIR, 'package.json'));

// vendor/<file> inside the page folder -> the npm package file it is copied from.
export const VENDOR = JSON.parse(readFileSync(join(WEB_DIR, 'plinkor_vendor.json'), 'utf8'));

const TYPES = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'application/javascript',
  '.mjs': 'application/javascript',
  '.css': 'text/css',
  '.json': 'application/json',
  '.svg': 'image/svg+xml',
  '.png': 'image/png',
  '.woff2': 'font/woff2',
};
const TEXT_TYPES = new Set(['.html', '.js', '.mjs', '.css', '.json']);

// The modules the page shares with the main page lie beside its folder, in
// web/shared, as they do beside it in the resource directory.
function readPageFile(dir, path) {
  if (Object.hasOwn(VENDOR, path)) return readFileSync(join(WEB_DIR, 'node_modules', VENDOR[path]));
  const root = path.startsWith('shared/') ? WEB_DIR : dir;
  const file = resolve(root, path);
  if (!file.startsWith(resolve(root) + sep) || !statSync(file).isFile()) throw new Error('not a file');
  return readFileSync(file);
}

// Serves the page folder on 127.0.0.1 (ephemeral port). `missing` lists the
// paths asked for that do not exist, which helps when a module fails to load.
export function servePlinkor({ dir = PLINKOR_DIR, replace = {} } = {}) {
  const missing = [];
  let base = '';
  const server = createServer((req, res) => {
    const path = decodeURIComponent(new URL(req.url, 'http://x').pathname).replace(/^\/+/, '') || 'index.html';
    const type = extname(path);
    let body;
    try {
      body = Object.hasOwn(replace, path) ? Buffer.from(replace[path]) : readPageFile(dir, path);
    } catch {
      missing.push(path);
      res.writeHead(404, { 'Content-Type': 'text/plain' }).end(`Asset not found in resources: ${path}`);
      return;
    }
    if (TEXT_TYPES.has(type)) body = Buffer.from(body.toString('utf8').replaceAll(ASSET_ORIGIN, `${base}/`));
    res.writeHead(200, {
      'Content-Type': TYPES[type] ?? 'application/octet-stream',
      'Access-Control-Allow-Origin': '*',
      'Content-Security-Policy': POLICY,
      'Cache-Control': 'no-store',
    });
    res.end(body);
  });
  return new Promise((resolveServer) => {
    server.listen(0, '127.0.0.1', () => {
      base = `http://127.0.0.1:${server.address().port}`;
      resolveServer({ url: base, missing, close: () => new Promise((done) => server.close(done)) });
    });
  });
}

let globalApiScript;
// The shell's injected global script, bundled once per test process.
async function globalApi() {
  if (!globalApiScript) {
    const esbuild = requireFromWeb('esbuild');
    const result = await esbuild.build({
      entryPoints: [resolve(WEB_DIR, '../src/shell/js/global_api.js')],
      bundle: true,
      write: false,
      format: 'iife',
      logLevel: 'silent',
    });
    globalApiScript = result.outputFiles[0].text;
  }
  return globalApiScript;
}

// What the fake window does with the shell's window operations; the real
// shell grants the community page's window the same set as the main window.
const WINDOW_OPERATIONS = new Set(GRANTED_OPERATIONS);

// The fake window's answer to one window operation.
function windowOperation(windowState) {
  return (op) => {
    if (!WINDOW_OPERATIONS.has(op)) throw `${op} not allowed`;
    if (op === 'window.is_maximized') return windowState.maximized;
    if (op === 'window.maximize') windowState.maximized = true;
    if (op === 'window.unmaximize') windowState.maximized = false;
    if (op === 'window.minimize') windowState.minimized = true;
    if (op === 'window.close') windowState.closed = true;
    if (op === 'window.start_dragging') windowState.dragging += 1;
    return null;
  };
}

// Opens the page in a fresh browser context.
//   community: the FakeCommunity that answers the commands (a new one by default)
//   shell: false opens the page as in a plain browser, without the script API
//   storage: local-storage entries present before the page's first load
//   prompts: answers for window.prompt, in order (null dismisses)
//   path: the page inside the folder (default index.html)
//   clock: true (or install options) puts the page's timers and time under
//     the test's control from the start (context.clock: fastForward, runFor ...)
// Returns { context, page, logs, dialogs, calls, shellCalls, windowState, requests }.
export async function openPlinkor(
  browser,
  server,
  { community = new FakeCommunity(), shell = true, storage = {}, prompts = [], path = 'index.html', viewport, clock } = {},
) {
  const calls = [];
  const shellCalls = [];
  const windowState = { maximized: false, minimized: false, closed: false, dragging: 0 };
  const dialogs = [];
  const requests = [];
  const answers = [...prompts];
  const native = async (context) => {
    await fakeNativeInNode(context, {
      key: 'plinkor-test-key',
      commands: (cmd) => (args) => community.invoke(cmd, args),
      shell: windowOperation(windowState),
      record: (message) =>
        message.kind === 'shell'
          ? shellCalls.push({ op: message.op, args: message.args })
          : calls.push({ cmd: message.cmd, args: message.args }),
    });
    await context.addInitScript({ content: await globalApi() });
  };
  const opened = await openPage(browser, `${server.url}/${path}`, {
    viewport: viewport ?? { width: 1400, height: 900 },
    clock,
    prepare: shell ? native : undefined,
    storage,
    consoleTypes: true,
    onPage(page) {
      page.on('request', (request) => requests.push(request.url()));
      page.on('dialog', async (dialog) => {
        dialogs.push({ type: dialog.type(), message: dialog.message(), defaultValue: dialog.defaultValue() });
        if (dialog.type() === 'prompt') {
          const answer = answers.length ? answers.shift() : null;
          if (answer === null) await dialog.dismiss();
          else await dialog.accept(answer);
        } else {
          await dialog.accept();
        }
      });
    },
  });
  return { ...opened, dialogs, calls, shellCalls, windowState, requests, community };
}

// Waits until check() (run in node) gives a truthy value, and returns it.
export function waitUntil(page, check, what = 'condition') {
  return eventually(check, what);
}

// A small community in native form: `users` users, `communities` communities
// and `posts` posts spread over them, newest first by index.
export function seedCommunity(community, { users = 2, communities = 3, posts = 5 } = {}) {
  const now = Date.now();
  const people = Array.from({ length: users }, (_, i) =>
    community.seedUser({ username: `member${i + 1}`, created_at: formatTime(now - 86400000 * (i + 1)) }),
  );
  const groups = Array.from({ length: communities }, (_, i) =>
    community.seedCommunity({
      name: ['cryptography', 'networking', 'science', 'art', 'privacy'][i % 5] + (i >= 5 ? `-${i}` : ''),
      description: `Community number ${i + 1}`,
      member_count: [1240, 640, 2100000, 999, 1000][i % 5],
    }),
  );
  const list = Array.from({ length: posts }, (_, i) => {
    const author = people[i % people.length];
    const group = groups[i % groups.length];
    return community.seedPost({
      community_id: group.id,
      author_id: author.id,
      title: `Post ${i + 1} about ${group.name}`,
      content: `Body of post ${i + 1}`,
      vote_score: posts - i,
      created_at: formatTime(now - 60000 * (i + 1)),
      author_username: author.username,
      community_name: group.name,
    });
  });
  return { users: people, communities: groups, posts: list };
}

export const READY = 'Plinkor initialized successfully';

// One browser and one page server (servePlinkor's options) for a test file,
// opened before its first test and closed after its last. start(t, options, server) opens the page
// (openPlinkor's options) in a fresh context that is closed when the test
// ends, and waits until the page says it is ready.
export function pageSuite(serveOptions) {
  const suite = { browser: null, server: null };
  before(async () => {
    suite.browser = await launchBrowser();
    suite.server = await servePlinkor(serveOptions);
  });
  after(async () => {
    await suite.browser?.close();
    await suite.server?.close();
  });
  suite.start = async (t, options = {}, where = suite.server) => {
    const opened = await openPlinkor(suite.browser, where, options);
    t.after(() => opened.context.close());
    await waitForLog(opened.page, opened.logs, READY);
    return opened;
  };
  return suite;
}

// How many post cards the feed shows.
export const cardCount = (page) => page.locator('#feed-container .post-card').count();

// The feed's own page requests (search and other lists ask for other sizes).
export const feedCalls = (community) => community.callsOf('get_feed').filter((args) => args.limit === 20);
