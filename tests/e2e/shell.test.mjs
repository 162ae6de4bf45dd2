// The real program under a display, driven through WebKitWebDriver: IPC from
// the main page, the origin and key checks, the embedded front end and the
// window operations the main page is granted.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import http from 'node:http';
import { test } from 'node:test';

import { programForTests } from '../support/webdriver_session.mjs';
import { eventually } from '../support/eventually.mjs';

const POLICY =
  "default-src 'self' 'unsafe-inline' 'unsafe-eval' data: https: http: blob: plinkor: plinkor-asset: oxmir: synaptra: dunmarsh:; frame-src 'self' https: http:; img-src 'self' data: https: http:; media-src 'self' https: http: atom: stream:; style-src 'self' 'unsafe-inline' https: http: plinkor-asset:; script-src 'self' 'unsafe-inline' 'unsafe-eval' https: http: plinkor-asset:; font-src 'self' data: https: http: plinkor-asset:;";

const browser = programForTests();

test('a registered command resolves with its JSON result', async () => {
  const reply = await browser.invoke('get_bookmark_folders');
  assert.deepEqual(reply, { ok: [] });
});

test('an unknown name is refused, naming it', async () => {
  assert.deepEqual(await browser.invoke('Vote'), { err: 'command Vote not found' });
});

test('a request without the right invoke key is refused in the page, and runs nothing', async () => {
  const DROPPED = '[IPC] dropped `close_window`: missing or wrong invoke key';
  for (const key of ['wrong-key', undefined]) {
    const outcome = await browser.settle(`async () => {
      const answer = new Promise((resolve) => window.addEventListener('ovex-ipc-reply', (event) => {
        const { id, reply } = JSON.parse(event.detail);
        if (id === 'keyless') resolve(JSON.parse(reply));
      }));
      window.dispatchEvent(new CustomEvent('ovex-ipc-request', { cancelable: true, detail: JSON.stringify({
        id: 'keyless', message: JSON.stringify({ kind: 'invoke', cmd: 'close_window', args: {}, key: ${JSON.stringify(key)} }),
      }) }));
      return answer;
    }`);
    assert.deepEqual(outcome, { ok: { ok: false, error: 'IPC call dropped: missing or wrong invoke key' } });
  }
  await eventually(() => browser.stderr.includes(DROPPED), 'the drop on standard error');
  assert.deepEqual(await browser.invoke('get_bookmark_folders'), { ok: [] }, 'the main window is still open');
});

test('the embedded front end is served with the policy on every file', async () => {
  const reply = await browser.settle(`async () => {
    const index = await (await fetch('ovex://localhost/index.html')).text();
    const out = {};
    for (const url of ['ovex://localhost', 'ovex://localhost/', 'ovex://localhost/assets/missing.js',
                       'ovex://localhost/assets/index-6YrpF7RA.js', 'ovex://localhost/assets/index-Ch2zjdke.css']) {
      const response = await fetch(url);
      const body = await response.text();
      out[url] = { status: response.status, type: response.headers.get('content-type'),
                   policy: response.headers.get('content-security-policy'), isIndex: body === index };
    }
    return out;
  }`);
  assert.ok(reply.ok, reply.err);
  for (const url of ['ovex://localhost', 'ovex://localhost/', 'ovex://localhost/assets/missing.js']) {
    assert.equal(reply.ok[url].status, 200, url);
    assert.match(reply.ok[url].type, /^text\/html/, url);
    assert.equal(reply.ok[url].isIndex, true, `${url} serves index.html`);
  }
  assert.match(reply.ok['ovex://localhost/assets/index-6YrpF7RA.js'].type, /^text\/javascript/);
  assert.match(reply.ok['ovex://localhost/assets/index-Ch2zjdke.css'].type, /^text\/css/);
  for (const [url, r] of Object.entries(reply.ok)) assert.equal(r.policy, POLICY, url);
});

test('the granted window operations work and a refused one names itself', async () => {
  const rect = () => browser.cmd('GET', '/window/rect');
  const maximized = async () => (await browser.settle('() => window.__OVEX__.window.isMaximized()')).ok;

  assert.equal(await maximized(), false);
  assert.deepEqual(await browser.invoke('maximize_window'), { ok: null });
  await eventually(maximized, 'maximize_window maximizes');
  await browser.invoke('maximize_window');
  await eventually(async () => (await maximized()) === false, 'a second maximize_window restores');

  assert.deepEqual(await browser.settle('() => window.__OVEX__.window.setSize(900, 700)'), { ok: null });
  await eventually(async () => {
    const r = await rect();
    return r.width === 900 && r.height === 700;
  }, 'setSize resizes the window');

  assert.deepEqual(
    await browser.settle('() => window.__OVEX__.event.listen("download-progress", () => {}).then(() => "listening")'),
    { ok: 'listening' },
  );

  const refused = [
    ['() => window.__OVEX__.window.setTitle("x")', 'window.set_title'],
    ['() => window.__OVEX__.window.setFullscreen(true)', 'window.set_fullscreen'],
    ['() => window.__OVEX__.opener.openUrl("https://example.org")', 'opener.open_url'],
    ['() => window.__OVEX__.sidecar.spawn("pocketbase")', 'sidecar.spawn'],
  ];
  for (const [call, name] of refused) {
    const reply = await browser.settle(call);
    assert.ok(reply.err, `${name} must be refused`);
    assert.ok(reply.err.includes(name), `${reply.err} names ${name}`);
  }
  // The opener shows downloaded files only: nothing outside the download
  // folder, and no link out of it.
  for (const target of ['/etc/passwd', '/', '', 'relative.txt']) {
    const reply = await browser.settle(`() => window.__OVEX__.opener.openPath(${JSON.stringify(target)})`);
    assert.match(reply.err ?? '', /^cannot show /, `${target}: ${JSON.stringify(reply)}`);
  }
  assert.equal((await browser.script('return document.title')).length > 0, true);
});

test('a page of another origin gets neither the script API nor a way to the shell', async () => {
  const server = http.createServer((req, res) => {
    res.writeHead(200, { 'Content-Type': 'text/html' });
    res.end('<!doctype html><title>foreign</title><p>foreign page</p>');
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  const url = `http://127.0.0.1:${server.address().port}/`;
  try {
    await browser.navigate(url);
    const seen = await browser.script(`return {
      api: typeof window.__OVEX__,
      internals: typeof window.__OVEX_INTERNALS__,
      handler: typeof (window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.ovexIpc),
    }`);
    assert.deepEqual(seen, { api: 'undefined', internals: 'undefined', handler: 'undefined' });
    // Nothing in the page takes a request the way application pages send it.
    const taken = await browser.script(`return !window.dispatchEvent(new CustomEvent('ovex-ipc-request', {
      cancelable: true,
      detail: JSON.stringify({ id: 1, message: JSON.stringify({ kind: 'invoke', cmd: 'close_window', args: {} }) }),
    }))`);
    assert.equal(taken, false);
  } finally {
    await browser.navigate('ovex://localhost/index.html');
    server.close();
  }
  assert.deepEqual(await browser.invoke('get_bookmark_folders'), { ok: [] });
});

test('the services made at start answer their commands', async () => {
  const dns = await browser.invoke('dns_get_config');
  assert.ok(dns.ok, dns.err);
  assert.equal(dns.ok.provider, 'cloudflare');
  const zvpn = await browser.invoke('zvpn_get_state');
  assert.ok('ok' in zvpn, zvpn.err);
  assert.deepEqual(await browser.invoke('get_user', { id: 'abc' }), {
    err: 'invalid length: expected length 32 for simple format, found 3',
  });
  assert.deepEqual(await browser.invoke('zulip_is_connected'), { ok: false });
});

test('the database server started beside the program answers only this run', { skip: !process.env.OVEX_DB }, async () => {
  // The address the program holds for its server: usually 127.0.0.1:8090,
  // another port when something else had that one first.
  const status = (path, withToken) =>
    browser.settle(`async () => {
      const { dbUrl, dbToken } = window.__OVEX_INTERNALS__;
      const headers = ${withToken} ? { Authorization: dbToken } : {};
      return (await fetch(dbUrl + ${JSON.stringify(path)}, { headers })).status;
    }`);
  await eventually(async () => (await status('/api/health', false)).ok === 200, 'the database server');
  await eventually(async () => (await status('/api/collections', true)).ok === 200, 'the token to be taken');
  assert.deepEqual(await status('/api/collections', false), { ok: 401 });
});

test('pages keep secrets in the desktop credential store, never in the page', async () => {
  const name = `e2e-secret-${process.pid}`;
  const run = (body) => browser.settle(`async () => { const c = window.__OVEX__.credentials; ${body} }`);
  assert.deepEqual(await run(`return await c.get(${JSON.stringify(name)});`), { ok: null });
  assert.deepEqual(await run(`return await c.set(${JSON.stringify(name)}, 's3cret value');`), { ok: null });
  assert.deepEqual(await run(`return await c.get(${JSON.stringify(name)});`), { ok: 's3cret value' });
  // The desktop's own tool sees the same item.
  const stored = execFileSync('secret-tool', ['lookup', 'application', 'ovex-browser', 'name', name], { encoding: 'utf8' });
  assert.equal(stored, 's3cret value');
  assert.deepEqual(await run(`return await c.delete(${JSON.stringify(name)});`), { ok: null });
  assert.deepEqual(await run(`return await c.get(${JSON.stringify(name)});`), { ok: null });
  const refused = await run(`return await c.get('../other');`);
  assert.match(refused.err ?? '', /needs a name of letters, digits/);
  const empty = await run(`return await c.set(${JSON.stringify(name)}, '');`);
  assert.match(empty.err ?? '', /needs a secret text/);
  assert.ok(!browser.stdout.includes('s3cret value') && !browser.stderr.includes('s3cret value'));
});

test('wexa:// answers the script its address carries', async () => {
  try {
    await browser.navigate('wexa://run/');
    const text = await browser.script('return document.body ? document.body.innerText : ""');
    assert.match(text, /ACL: Empty program/);
  } finally {
    await browser.navigate('ovex://localhost/index.html');
  }
});

// WebKit percent-encodes the glyphs, blanks and braces of a script in the
// address; the scheme decodes them before the script runs.
test('wexa:// runs glyph scripts: 200 text/plain, 500 for a failed run, arrival order kept', async () => {
  try {
    await browser.navigate('wexa://run/');
    const reply = await browser.settle(`async () => {
      const ask = async (script) => {
        const response = await fetch('wexa://run/' + script);
        return { status: response.status, type: response.headers.get('content-type'),
                 body: await response.text() };
      };
      const ok = await ask('\u25EC<2> q \u27D3 q');
      const failed = await ask('fn deep() { deep() } deep()');
      const order = [];
      await Promise.all(['a', 'b', 'c', 'd'].map((s, i) => ask(s).then(() => order.push(i))));
      return { ok, failed, order };
    }`);
    assert.ok(reply.ok, reply.err);
    assert.equal(reply.ok.ok.status, 200);
    assert.match(reply.ok.ok.type, /^text\/plain/);
    assert.match(reply.ok.ok.body, /^ACL OK: 2 ops, 2 draw commands/);
    assert.equal(reply.ok.failed.status, 500);
    assert.equal(reply.ok.failed.type, 'text/html; charset=utf-8');
    assert.match(reply.ok.failed.body, /<pre>ACL execution error: /);
    assert.deepEqual(reply.ok.order, [0, 1, 2, 3]);
  } finally {
    await browser.navigate('ovex://localhost/index.html');
  }
});
