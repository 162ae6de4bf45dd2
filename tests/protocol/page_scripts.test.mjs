// The scripts of the built-in pages in headless Chromium, with none of the
// optional bridges present (the state of a plain browser) unless a test adds one.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { dirname, join, resolve } from 'node:path';
import { after, before, test } from 'node:test';
import { fileURLToPath } from 'node:url';

const root = resolve(dirname(fileURLToPath(import.meta.url)), '../..');
const pagesDir = join(root, 'src/protocol/pages');
const { chromium } = createRequire(join(root, 'web/package.json'))('playwright-core');

// The page as the program embeds it: style lines replaced by their family's sheet.
function pageText(name) {
  return readFileSync(join(pagesDir, `${name}.html`), 'utf8').replace(/@@style:([a-z_]+)@@/g, (_, style) =>
    readFileSync(join(pagesDir, 'styles', `${style}.css`), 'utf8').replace(/\n$/, ''),
  );
}

let browser;
before(async () => {
  browser = await chromium.launch({
    executablePath: '/usr/bin/chromium',
    args: ['--no-sandbox', '--disable-gpu', '--disable-background-networking', '--no-first-run'],
  });
});
after(async () => {
  await browser?.close();
});

async function openPage(name, { init, clock = false } = {}) {
  const page = await browser.newPage();
  const messages = [];
  page.on('console', (message) => messages.push({ type: message.type(), text: message.text() }));
  // Nothing outside the page may be reached.
  await page.route('**/*', (route) => route.abort());
  if (clock) await page.clock.install();
  if (init) await page.addInitScript(init);
  await page.setContent(pageText(name), { waitUntil: 'load' });
  return { page, messages };
}

async function typeLine(page, selector, text) {
  await page.fill(selector, text);
  await page.press(selector, 'Enter');
}

test('the vdxlin terminal answers its commands and shows input as text', async () => {
  const { page } = await openPage('vdxlin_terminal');
  const output = () => page.textContent('#output');
  await typeLine(page, '#command', 'foo');
  assert.ok((await output()).endsWith('vdxlin@vendrix:~$ foo\nbash: foo: command not found\n'));
  await typeLine(page, '#command', '  pwd  ');
  assert.ok((await output()).endsWith('vdxlin@vendrix:~$ pwd\n/home/user\n'));
  await typeLine(page, '#command', '');
  assert.ok((await output()).endsWith('/home/user\nvdxlin@vendrix:~$ \n'));
  await typeLine(page, '#command', 'help');
  assert.ok((await output()).endsWith('Available commands: help, ls, pwd, whoami, uname, clear, exit\n'));
  await typeLine(page, '#command', '<b>x</b>');
  assert.ok((await output()).endsWith('bash: <b>x</b>: command not found\n'));
  assert.equal(await page.locator('#output b').count(), 0);
  assert.equal(await page.inputValue('#command'), '');
  await typeLine(page, '#command', 'clear');
  assert.equal(await output(), '');
  await page.close();
});

test('nimbrel echoes after 300 ms and ignores blank input', async () => {
  const { page } = await openPage('nimbrel_chat', { clock: true });
  // Time moves only when the test says so.
  await page.clock.pauseAt(Date.now() + 1000);
  const texts = () => page.$$eval('#messages .msg', (nodes) => nodes.map((n) => n.textContent));
  const before = (await texts()).length;
  await typeLine(page, '#chat-input', '   ');
  assert.equal((await texts()).length, before);
  await typeLine(page, '#chat-input', 'hi <img src=x>');
  assert.deepEqual((await texts()).slice(before), ['hi <img src=x>']);
  await page.clock.runFor(299);
  assert.equal((await texts()).length, before + 1);
  await page.clock.runFor(1);
  assert.deepEqual((await texts()).slice(before), ['hi <img src=x>', 'Processing: hi <img src=x>']);
  assert.equal(await page.locator('#messages img').count(), 0);
  await page.close();
});

test('the oxmir dashboard keeps its values without the bridge, silently, and refreshes', async () => {
  const { page, messages } = await openPage('oxmir_dashboard', { clock: true });
  await page.clock.pauseAt(Date.now() + 1000);
  const stats = () =>
    page.$$eval(['#stat-agents', '#stat-models', '#stat-generation', '#stat-fitness'].join(','), (nodes) =>
      nodes.map((n) => n.textContent),
    );
  await page.clock.runFor(5000);
  // Nothing counts the models without the bridge, so no figure is shown for them.
  assert.deepEqual(await stats(), ['0', 'not measured', '0', '0%']);
  assert.deepEqual(messages.filter((m) => m.type === 'warning'), []);

  await page.evaluate(() => {
    window.OXMGSystem = { getStats: () => ({ agents: 5, generation: 2, fitness: 0.25 }) };
    window.OXMModelForge = { listModels: async () => ['a', 'b', 'c'] };
  });
  await page.clock.runFor(5000);
  assert.deepEqual(await stats(), ['5', '3', '2', '25.0%']);
  await page.close();
});

test('the genetic page evolves and resets its counters', async () => {
  const { page } = await openPage('oxmir_genetic');
  for (let i = 0; i < 3; i++) await page.click('#evolve');
  assert.equal(await page.textContent('#generation'), '3');
  const fitness = parseFloat(await page.textContent('#fitness'));
  assert.ok(fitness >= 0 && fitness <= 15, String(fitness));
  await page.click('#reset');
  assert.equal(await page.textContent('#generation'), '0');
  assert.equal(await page.textContent('#fitness'), '0.0%');
  await page.close();
});

// "Create Lattice Tunnel" says on the page what it did, or why it did not,
// whatever the local tunnel service answers.
test('the tunnels page says whether the tunnel was created, and why not', async () => {
  const cases = [
    [null, 'Tunnel not created: the tunnel service at http://localhost:9005 did not answer.'],
    [[500, { error: 'no capacity' }], 'Tunnel not created: the tunnel service answered 500: no capacity.'],
    [[404, 'Not found'], 'Tunnel not created: the tunnel service answered 404.'],
    [[200, { success: false, message: 'unknown node' }], 'Tunnel not created: the tunnel service refused it: unknown node.'],
    [[200, 'not json'], 'Tunnel not created: the tunnel service gave no readable answer.'],
    [[200, { success: true, tunnelId: 't-<1>' }], 'Tunnel created: t-<1>'],
  ];
  for (const [answer, shown] of cases) {
    const { page } = await openPage('lattice_tunnels');
    // Nothing listens on the service's port here: the list says it could
    // not be read rather than that there are no tunnels.
    await page.waitForFunction(
      () => document.getElementById('tunnels-container').textContent ===
        'Could not load tunnels: the tunnel service at http://localhost:9005 did not answer.',
    );
    const sent = [];
    await page.route('http://localhost:9005/api/tunnel/create', (route) => {
      sent.push(route.request().postDataJSON());
      if (!answer) return route.abort('connectionrefused');
      const [status, body] = answer;
      return route.fulfill({ status, contentType: 'application/json', body: typeof body === 'string' ? body : JSON.stringify(body) });
    });
    const alerts = [];
    page.on('dialog', (dialog) => {
      alerts.push(dialog.message());
      dialog.dismiss();
    });
    await page.fill('#remote-node', 'node-7');
    await page.selectOption('#fidelity', '0.95');
    await page.click('#create-tunnel');
    await page.waitForFunction(
      (text) => document.getElementById('tunnel-status').textContent === text,
      shown,
    );
    assert.deepEqual(sent, [{ localNode: 'ovex-browser', remoteNode: 'node-7', fidelity: 0.95, bandwidth: 100000 }]);
    assert.deepEqual(alerts, answer?.[1]?.success ? [shown] : [], JSON.stringify(answer));
    await page.close();
  }
});

test('the vdxpress playground says when the bridge is missing', async () => {
  const { page } = await openPage('vdxpress_php');
  await page.click('#run-php');
  assert.equal(await page.textContent('#php-output'), 'PHP runtime not available. Bridge not loaded.');
  await page.close();
});
