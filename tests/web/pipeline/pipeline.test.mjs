// The front-end pipeline: what the bundler writes, what the asset packer makes
// of it, and how the built global script behaves. The page itself is tested
// in a real engine (tests/web/main_page).
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import test from 'node:test';
import { fileURLToPath, pathToFileURL } from 'node:url';
import vm from 'node:vm';
import { brotliDecompressSync } from 'node:zlib';

import { build } from '../../../web/build.mjs';
import { pack } from '../../../web/pack-assets.mjs';
import { FIXED_KEYS, fakePage, listKeys, parseGeneratedTable, temporaryDir } from './support.mjs';

const webDir = resolve(dirname(fileURLToPath(import.meta.url)), '../../../web');

async function buildInto(t, options = {}) {
  const root = temporaryDir(t);
  const out = join(root, 'dist');
  const globalApi = join(root, 'global_api.js');
  await build({ out, globalApi, ...options });
  return { root, out, globalApi };
}

test('the build writes exactly the fixed asset keys plus the community page', async (t) => {
  const { out, globalApi } = await buildInto(t);
  const plinkor = join(webDir, 'plinkor');
  const community = existsSync(plinkor)
    ? [...listKeys(plinkor, '/plinkor'), ...listKeys(join(webDir, 'shared'), '/shared')]
    : [];
  assert.deepEqual(listKeys(out), [...FIXED_KEYS, ...community].sort());
  assert.ok(existsSync(globalApi), 'the global script is written outside the table');
});

test('the community folder is copied byte for byte', async (t) => {
  const fixture = join(temporaryDir(t), 'plinkor');
  const files = {
    'index.html': '<!doctype html><title>x</title>\n',
    'components/Card.js': 'export const a = 1;  // not minified\n',
    'styles/deep/nested.css': Buffer.from([0xef, 0xbb, 0xbf, 0x2e, 0x61, 0x7b, 0x7d, 0x00, 0xff]),
  };
  for (const [name, content] of Object.entries(files)) {
    mkdirSync(dirname(join(fixture, name)), { recursive: true });
    writeFileSync(join(fixture, name), content);
  }
  const { out } = await buildInto(t, { plinkor: fixture });
  assert.deepEqual(listKeys(out), [...FIXED_KEYS, ...Object.keys(files).map((n) => `/plinkor/${n}`)].sort());
  for (const [name, content] of Object.entries(files)) {
    assert.deepEqual(readFileSync(join(out, 'plinkor', name)), Buffer.from(content), name);
  }
});

test('a rebuild drops files of the previous build', async (t) => {
  const none = join(temporaryDir(t), 'none');
  const { out, globalApi } = await buildInto(t, { plinkor: none });
  writeFileSync(join(out, 'assets', 'stale-chunk.js'), 'old');
  mkdirSync(join(out, 'plinkor'));
  writeFileSync(join(out, 'plinkor', 'removed.js'), 'old');
  await build({ out, globalApi, plinkor: none });
  assert.deepEqual(listKeys(out), FIXED_KEYS);
});

test('the build refuses to clear a directory it did not write', async (t) => {
  const root = temporaryDir(t);
  const out = join(root, 'somewhere');
  mkdirSync(out);
  writeFileSync(join(out, 'notes.txt'), 'keep me');
  await assert.rejects(build({ out, globalApi: join(root, 'g.js') }), /refusing to clear/);
  assert.equal(readFileSync(join(out, 'notes.txt'), 'utf8'), 'keep me');
  await assert.rejects(build({ out: join(root, 'd'), globalApi: join(root, 'd', 'g.js') }), /outside the output/);
});

test('the page loads its one stylesheet and its one script module by their keys', async (t) => {
  const { out } = await buildInto(t);
  const html = readFileSync(join(out, 'index.html'), 'utf8');
  const scripts = [...html.matchAll(/<script\b([^>]*)>/g)].map((m) => m[1]);
  assert.equal(scripts.length, 1);
  assert.match(scripts[0], /type="module"/);
  assert.match(scripts[0], /src="\/assets\/index-6YrpF7RA\.js"/);
  const sheets = [...html.matchAll(/<link\b[^>]*rel="stylesheet"[^>]*>/g)].map((m) => m[0]);
  assert.equal(sheets.length, 1);
  assert.match(sheets[0], /href="\/assets\/index-Ch2zjdke\.css"/);
  for (const id of ['titlebar', 'minimize-btn', 'maximize-btn', 'close-btn', 'content-area', 'status-bar']) {
    assert.match(html, new RegExp(`id="${id}"`), id);
  }
  assert.match(html, /<span class="titlebar-title">Ovex Browser<\/span>/);
});

const CDN_HOST = /(^|\.)(unpkg\.com|jsdelivr\.net|cdnjs\.cloudflare\.com|googleapis\.com|gstatic\.com|esm\.sh|skypack\.dev|jspm\.io|bootstrapcdn\.com|code\.jquery\.com|fontawesome\.com|cdn\.[^/]+)$/i;
// Places where a page would make the web view fetch the address.
const LOADING_POSITIONS = [
  /\b(?:src|href)\s*=\s*["']?(https?:\/\/[^"'\s>]+)/gi,
  /@import\s+(?:url\()?\s*["']?(https?:\/\/[^"')\s]+)/gi,
  /url\(\s*["']?(https?:\/\/[^"')\s]+)/gi,
  /\bimport\s*(?:[\w*{}\s,]+from\s*)?\(?\s*["'](https?:\/\/[^"']+)/gi,
];
const LOOPBACK = /^https?:\/\/(?:127\.\d+\.\d+\.\d+|localhost|\[::1\])(?::\d+)?(?:\/|$)/i;
// Names under .z belong to the browser's own name system, which answers them
// itself; they never go to the internet's DNS.
const LATTICE_NAME = /^https?:\/\/[a-z0-9-]+(?:\.[a-z0-9-]+)*\.z(?::\d+)?(?:\/|$)/i;

test('no built file points at a content delivery network or loads from the internet', async (t) => {
  const { out, globalApi } = await buildInto(t);
  const files = [...listKeys(out).map((key) => join(out, key)), globalApi];
  for (const file of files) {
    const text = readFileSync(file, 'latin1');
    for (const [url] of text.matchAll(/https?:\/\/[^\s"'`)<>]+/gi)) {
      // Text that only looks like an address (a template, say) names no host.
      const host = URL.canParse(url) ? new URL(url).hostname : '';
      assert.doesNotMatch(host, CDN_HOST, `${file} refers to ${url}`);
    }
    for (const pattern of LOADING_POSITIONS) {
      for (const [, url] of text.matchAll(pattern)) {
        assert.ok(LOOPBACK.test(url) || LATTICE_NAME.test(url), `${file} loads ${url}`);
      }
    }
  }
});

test('the packed table round-trips every file', async (t) => {
  const { root, out, globalApi } = await buildInto(t);
  // A binary file exercises every byte value through the literal encoding.
  mkdirSync(join(out, 'plinkor'), { recursive: true });
  writeFileSync(join(out, 'plinkor', 'every-byte.bin'), Buffer.from([...Array(256).keys(), 63, 63, 61, 92, 34]));
  const output = join(root, 'generated', 'embedded_assets.cpp');
  pack({ dist: out, globalApi, output });
  const table = parseGeneratedTable(readFileSync(output, 'utf8'));

  const keys = table.entries.map((entry) => entry.key);
  assert.deepEqual(keys, listKeys(out));
  assert.deepEqual(keys, [...keys].sort((a, b) => Buffer.compare(Buffer.from(a), Buffer.from(b))));
  assert.equal(table.blob.bytes.length + 1, table.blob.declaredSize);
  for (const entry of table.entries) {
    const plain = readFileSync(join(out, entry.key));
    assert.equal(entry.keyLength, Buffer.byteLength(entry.key), entry.key);
    assert.equal(entry.plainSize, plain.length, entry.key);
    assert.deepEqual(brotliDecompressSync(entry.brotli), plain, entry.key);
  }
  const script = readFileSync(globalApi);
  assert.deepEqual(table.globalApi.bytes, script);
  assert.equal(table.globalApiSize, script.length);
  assert.equal(table.globalApi.declaredSize, script.length + 1);
});

test('packing a directory without index.html fails', async (t) => {
  const root = temporaryDir(t);
  mkdirSync(join(root, 'dist'));
  writeFileSync(join(root, 'dist', 'other.html'), 'x');
  writeFileSync(join(root, 'g.js'), '');
  const output = join(root, 'out.cpp');
  assert.throws(() => pack({ dist: join(root, 'dist'), globalApi: join(root, 'g.js'), output }), /no index\.html/);
  assert.ok(!existsSync(output));
});

test('the global script is a self-contained script that installs the API', async (t) => {
  const { globalApi } = await buildInto(t);
  const code = readFileSync(globalApi, 'utf8');
  const { page, posted } = fakePage();
  vm.runInNewContext(code, page);
  assert.deepEqual(Object.keys(page.__OVEX__).sort(), ['core', 'credentials', 'event', 'opener', 'sidecar', 'window']);
  const reply = await page.__OVEX__.core.invoke('get_history', { limit: 5 });
  assert.deepEqual({ ...reply }, { echoed: 'get_history' });
  assert.deepEqual(posted, [{ kind: 'invoke', cmd: 'get_history', args: { limit: 5 }, key: 'run-key' }]);
});

test('every call through the shell bridge settles, whatever its handler does', async (t) => {
  const { globalApi } = await buildInto(t);
  const { page } = fakePage({ bridge: false });
  const events = new EventTarget();
  page.addEventListener = events.addEventListener.bind(events);
  page.dispatchEvent = events.dispatchEvent.bind(events);
  page.CustomEvent = CustomEvent;
  page.location = { href: 'ovex://localhost/index.html' };
  const posted = [];
  // The shell as the bridge meets it: an answer, a refusal at the door, a
  // handler that throws, an answer that is not the shell's JSON text.
  const outcomes = {
    answered: () => Promise.resolve(JSON.stringify({ ok: true, value: 'yes' })),
    refused: () => Promise.reject(new Error('IPC call dropped: missing or wrong invoke key')),
    thrown: () => {
      throw new Error('the handler is gone');
    },
    blank: () => Promise.resolve(undefined),
  };
  page.webkit = {
    messageHandlers: {
      ovexIpc: {
        postMessage(envelope) {
          posted.push(envelope);
          return outcomes[JSON.parse(envelope.message).cmd]();
        },
      },
    },
  };
  vm.runInNewContext(readFileSync(join(webDir, '../src/shell/js/ipc_bridge.js'), 'utf8'), page);
  vm.runInNewContext(readFileSync(globalApi, 'utf8'), page);
  const settle = (promise) => promise.then((value) => ({ value }), (error) => ({ error: String(error) }));
  const invoke = (cmd, args) => settle(page.__OVEX__.core.invoke(cmd, args));

  assert.deepEqual(await invoke('answered'), { value: 'yes' });
  assert.deepEqual(await invoke('refused'), { error: 'IPC call dropped: missing or wrong invoke key' });
  assert.deepEqual(await invoke('thrown'), { error: 'the handler is gone' });
  assert.deepEqual(await invoke('blank'), { error: 'the shell gave no answer' });
  // The message goes to the shell as the page's own text, with the frame's address.
  assert.deepEqual({ ...posted[0] }, {
    frame: 'ovex://localhost/index.html',
    message: JSON.stringify({ kind: 'invoke', cmd: 'answered', args: {}, key: 'run-key' }),
  });

  // Arguments the page cannot write as JSON never leave it, and leave no call behind.
  const cyclic = {};
  cyclic.self = cyclic;
  assert.match((await invoke('answered', cyclic)).error, /circular/i);
  assert.equal(page.__OVEX_CALLS__.pending.size, 0);
  assert.equal(posted.length, 4);
});

test('the window module exports the current window API', async (t) => {
  const { out } = await buildInto(t);
  const module = await import(pathToFileURL(join(out, 'assets', 'window-Df5nU_i-.js')).href);
  assert.deepEqual(Object.keys(module), ['currentWindow']);
  assert.equal(typeof module.currentWindow.startDragging, 'function');
});
