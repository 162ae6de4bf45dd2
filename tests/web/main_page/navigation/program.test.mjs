// The path a user walks in the real program: the address bar opens a card,
// the header button shows the community page that the native side serves,
// the bottom bar goes back to the canvas and on to the lattice page, whose
// own styles stay inside the protocol view.
import assert from 'node:assert/strict';
import { test } from 'node:test';

import { programForTests } from '../../../support/webdriver_session.mjs';
import { eventually } from '../../../support/eventually.mjs';

const browser = programForTests();

const views = () =>
  browser.script(`return [document.getElementById('browser-view')?.className, document.getElementById('protocol-view')?.className]`);

test('address bar, community page, bottom bar and lattice page in the program', async () => {
  await eventually(
    () => browser.script(`return window.ovexPage && document.querySelectorAll('.wexa-card').length === 2 && !!document.getElementById('bottom-nav')`),
    'the main page with its two cards and the bottom bar',
  );

  // Typed name-system names take the secure scheme when https is selected.
  await browser.script(`
    document.getElementById('protocol-select').value = 'https';
    const input = document.getElementById('url-input');
    input.value = 'example.z';
    input.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true }));`);
  await eventually(
    () => browser.script(`return [...window.ovexPage.app.cards.values()].some((c) => c.url === 'httzs://example.z')`),
    'a card for httzs://example.z',
  );
  // The scheme chosen for the name is not the selector's: it stays as the user set it.
  assert.equal(await browser.script(`return document.getElementById('protocol-select').value`), 'https');

  const bodyFont = await browser.script(`return getComputedStyle(document.body).fontFamily`);
  const frameLook = () =>
    browser.script(`return [getComputedStyle(document.getElementById('oxmir-sidebar')).position,
      getComputedStyle(document.getElementById('back-btn')).backgroundColor, getComputedStyle(document.body).fontFamily]`);
  const frameBefore = await frameLook();
  await browser.script(`document.getElementById('plinkor-btn').click()`);
  await eventually(async () => (await views())[1] === 'view-container active', 'the protocol view');
  assert.deepEqual(await views(), ['view-container hidden', 'view-container active']);
  assert.equal(await browser.script(`return document.querySelector('.titlebar-title').textContent`), 'Plinkor - Decentralized Social Network');
  // The native side delivered the page: our own fallback layout is not shown.
  assert.equal(await browser.script(`return document.querySelector('#protocol-view .protocol-plinkor') === null`), true);
  assert.ok(browser.stdout.includes('[Protocol] Fetching content for: plinkor'), browser.stdout.slice(-2000));
  // The community page's style sheets style the page, not the browser's frame around it.
  await eventually(
    () => browser.script(`return document.querySelectorAll('#protocol-view style[data-href]').length > 0`),
    'the community page style sheets, scoped',
  );
  assert.deepEqual(await frameLook(), frameBefore);

  // The bottom bar appears at the bottom edge; Vivi goes back to the canvas.
  await browser.script(`document.dispatchEvent(new MouseEvent('mousemove', { clientX: 300, clientY: window.innerHeight - 10, bubbles: true }))`);
  assert.equal(await browser.script(`return document.getElementById('bottom-nav').className`), 'bottom-nav visible');
  await browser.script(`document.getElementById('bottom-nav-vivi').click()`);
  await eventually(async () => (await views())[0] === 'view-container active', 'the browser view');
  assert.equal(await browser.script(`return window.ovexPage.app.currentView`), 'browser');

  // The lattice page comes from the native page builder and keeps its styles to itself.
  await browser.script(`document.getElementById('bottom-nav-lattice').click()`);
  await eventually(
    () => browser.script(`return document.querySelector('#protocol-view h1')?.textContent === 'Lattice Web 2.0'`),
    'the lattice page',
  );
  await eventually(async () => (await views())[1] === 'view-container active', 'the protocol view again');
  assert.equal(await browser.script(`return document.querySelector('.titlebar-title').textContent`), 'Lattice Web - Lattice Computing & Security');
  // Without a network nothing of the name service or a fidelity was measured.
  const strip = await browser.script(`return document.querySelector('#protocol-view .strip').textContent`);
  assert.match(strip, /ZNS: not checked/);
  assert.match(strip, /Fidelity: not measured/);
  assert.equal(await browser.script(`return getComputedStyle(document.body).fontFamily`), bodyFont);
  assert.equal(await browser.script(`return getComputedStyle(document.getElementById('protocol-view')).backgroundColor`), 'rgb(3, 3, 5)');

  // Back to the community page: it is there as it was left, its feed filled.
  await browser.script(`window.ovexPage.app.handleProtocolClick('plinkor')`);
  await eventually(
    () => browser.script(`return document.querySelector('#protocol-view #feed-container')?.children.length > 0`),
    'the community feed on the second visit',
  );
});

test('the community fallback layout starts the bundled community page in the program', async () => {
  await browser.settle(`async () => {
    window.__plinkorLog = [];
    const log = console.log;
    console.log = (...args) => { window.__plinkorLog.push(args.map(String).join(' ')); log.apply(console, args); };
    const loader = window.ovexPage.app.protocolLoader;
    await loader.renderFallbackContent('plinkor');
    loader.showProtocolView();
  }`);
  await eventually(
    () => browser.script(`return window.__plinkorLog.includes('[Plinkor] App initialized')`),
    'the community script started by the fallback layout',
  );
  assert.deepEqual(
    await browser.script(`return [...document.querySelectorAll('#protocol-view style[data-href]')].map((s) => s.dataset.href)`),
    [
      './plinkor/styles/main.css',
      './plinkor/styles/components.css',
      './plinkor/styles/neural.css',
      './plinkor/styles/peers.css',
      './plinkor/styles/distributed-network.css',
    ],
  );
  assert.equal(await browser.script(`return getComputedStyle(document.getElementById('oxmir-sidebar')).position`), 'fixed');
});
