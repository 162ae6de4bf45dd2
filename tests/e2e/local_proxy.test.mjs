// A web page in a card window of the real program, as a hostile site would
// write it, sends requests to zvpn_cli's proxy on 127.0.0.1:8888: a fetch, a
// no-cors POST and a form POST. The browser sends them as requests to a
// server, and the proxy relays none of them to the ZVPN service under the
// user's session, while a client that uses it as a proxy is still served.
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import http from 'node:http';
import { test } from 'node:test';
import { promisify } from 'node:util';

import { programForTests } from '../support/webdriver_session.mjs';
import { eventually } from '../support/eventually.mjs';
import { startFakeZvpnEndpoint } from '../support/fake_zvpn_endpoint.mjs';
import { startGathering } from '../support/processes.mjs';

const PROXY = 'http://127.0.0.1:8888';

const HOSTILE = `<!doctype html><title>hostile</title>
<form id="form" method="post" action="${PROXY}/submit">
  <input name="a" value="1"><input name="b" value="2">
</form>
<script>
  const outcome = (request) => request.then((r) => 'answered ' + r.type, (e) => 'refused');
  async function attack() {
    const outcomes = await Promise.all([
      outcome(fetch('${PROXY}/api/data')),
      outcome(fetch('${PROXY}/api/post', { method: 'POST', mode: 'no-cors', body: 'page body' })),
    ]);
    await fetch('/report', { method: 'POST', body: JSON.stringify(outcomes) });
    // Then the page sends itself, with the form's fields, to the proxy.
    document.getElementById('form').submit();
  }
  attack();
</script>`;

let report = null;
const site = http.createServer((req, res) => {
  if (req.url === '/hostile') {
    res.writeHead(200, { 'Content-Type': 'text/html' });
    return res.end(HOSTILE);
  }
  if (req.url === '/report') {
    let body = '';
    req.on('data', (d) => (body += d));
    return req.on('end', () => {
      report = JSON.parse(body);
      res.writeHead(204);
      res.end();
    });
  }
  res.writeHead(200, { 'Content-Type': 'text/plain' });
  res.end('the site itself');
});

let origin;
let endpoint;
let cli;

const browser = programForTests({
  async prepare() {
    await new Promise((r) => site.listen(0, '127.0.0.1', r));
    origin = `http://127.0.0.1:${site.address().port}`;
    endpoint = await startFakeZvpnEndpoint();
    cli = startGathering(process.env.OVEX_ZVPN_CLI, { args: [endpoint.url], env: { PATH: process.env.PATH } });
    await eventually(() => cli.stdout.includes('Local proxy server running'), () => `zvpn_cli: ${cli.stdout}${cli.stderr}`);
  },
  async cleanUp() {
    cli?.child.kill();
    await cli?.exited;
    await endpoint?.close();
    site.close();
  },
});

const relayed = () => endpoint.requests.filter((r) => r.path === '/proxy');

test('a page\'s fetch and form POST to the proxy reach no service; a proxy client still does', async () => {
  const bounds = { x: 100, y: 100, width: 400, height: 300 };
  await browser.invoke('create_card_webview', { cardId: 'hostile', url: `${origin}/hostile`, bounds, stealth: false });
  await eventually(() => report, 'the page\'s report of its requests', 120000);
  // Each request reached the proxy and was answered (the fetch that wanted to
  // read the answer is refused it, which is all a page can learn).
  assert.deepEqual(report, ['refused', 'answered opaque']);
  // The form's answer is the page the card window now shows.
  await eventually(async () => (await browser.invoke('webview_get_url', { id: 'hostile' })).ok === `${PROXY}/submit`,
    'the card window at the form\'s answer');
  assert.deepEqual(relayed(), []);
  await browser.invoke('close_card_webview', { cardId: 'hostile' });

  const env = { ...process.env };
  for (const name of ['http_proxy', 'HTTP_PROXY', 'all_proxy', 'ALL_PROXY', 'no_proxy', 'NO_PROXY']) delete env[name];
  // Not a synchronous run: the site and the service answer from this process.
  const { stdout } = await promisify(execFile)('curl', ['-sS', '--max-time', '20', '-x', PROXY, `${origin}/`], { env });
  assert.equal(stdout, 'the site itself');
  assert.equal(relayed().length, 1);
  assert.equal(JSON.parse(relayed()[0].body).url, `${origin}/`);
});
