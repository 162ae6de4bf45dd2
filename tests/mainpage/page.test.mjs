// The built main page in headless Chromium with a fake of the shell's bridge:
// start-up with the database down and up, card windows following the cards,
// outside texts shown as text, and what animates at rest.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';

import { checkBounds, checkCall, GRANTED_OPERATIONS } from './command_table.mjs';
import { DB_BINARY, TOKEN, startDatabase } from './db_support.mjs';
import { openPage, pageFixture, waitForLog } from './page_support.mjs';
import { existsSync } from 'node:fs';
import { DEADLINE_MS, caughtUp, eventually } from '../support/eventually.mjs';
import { HEARTBEAT_MS } from '../../web/src/intelligence/oxmir_ui.js';
import { VIEW_MARGIN } from '../../web/src/canvas/canvas_engine.js';
import { boxInView, groupFrame } from '../../web/src/canvas/canvas_math.js';

const READY = '[Wexa Canvas] ✓ Initialized - Infinite canvas active';

const REGION_IDS = [
  'titlebar', 'minimize-btn', 'maximize-btn', 'close-btn', 'browser-container', 'oxmir-sidebar',
  'panel-oxmir', 'panel-downloads', 'downloads-list', 'panel-history', 'history-list', 'panel-neural',
  'neural-visualizer', 'neural-stats', 'active-peers-count', 'neural-throughput', 'sidebar-toggle',
  'browser-main', 'tab-bar', 'tabs-container', 'new-tab-btn', 'address-bar', 'back-btn', 'forward-btn',
  'refresh-btn', 'protocol-selector', 'protocol-select', 'url-input', 'oxmir-quick-btn', 'lattice-btn',
  'plinkor-btn', 'ovexadmin-btn', 'stealth-btn', 'wexa-native-btn', 'settings-btn', 'content-area',
  'status-bar', 'page-status', 'mesh-peers', 'zvpn-status', 'lattice-status', 'dunmarsh-balance',
  'context-menu', 'wexa-cards', 'wexa-groups',
];

async function calls(page) {
  return page.evaluate(() => window.__calls);
}

// Every message the page sent fits the command table or the permission list.
async function assertCallsFit(page) {
  for (const message of await calls(page)) {
    assert.equal(message.key, 'test-key');
    if (message.kind === 'shell') {
      assert.ok(GRANTED_OPERATIONS.includes(message.op), `operation ${message.op}`);
      continue;
    }
    assert.equal(checkCall(message.cmd, message.args), null);
    if (message.args?.bounds) assert.equal(checkBounds(message.args.bounds), null, message.cmd);
  }
}

async function cardInfo(page) {
  return page.$$eval('.wexa-card', (cards) =>
    cards.map((c) => ({
      id: c.dataset.cardId,
      title: c.querySelector('.card-title').textContent,
      url: c.querySelector('.card-url').textContent,
      left: c.style.left,
      top: c.style.top,
    })),
  );
}

async function innerBounds(page, cardId) {
  return page.evaluate((id) => {
    const r = document.getElementById(`card-${id}`).getBoundingClientRect();
    const x = window.screenX || 0;
    const y = window.screenY || 0;
    return {
      x: Math.round(r.left + 2 + x),
      y: Math.round(r.top + 48 + y),
      width: Math.round(r.width - 4),
      height: Math.round(r.height - 50),
    };
  }, cardId);
}

// The bounds last sent for a card's window, by its creation or an update.
async function lastWindowBounds(page, cardId) {
  const sent = (await calls(page)).filter(
    (c) => (c.cmd === 'create_card_webview' || c.cmd === 'update_card_webview') && c.args.cardId === cardId,
  );
  return sent.at(-1)?.args.bounds;
}

// The card's window ends over the inner area of the card at its focused size.
async function windowOverFocusedCard(page, cardId) {
  let last = null;
  await eventually(
    async () => {
      last = await lastWindowBounds(page, cardId);
      return last?.width === 796 && JSON.stringify(last) === JSON.stringify(await innerBounds(page, cardId));
    },
    () => `the window over the focused card (last bounds ${JSON.stringify(last)})`,
  );
}

async function waitForCall(page, predicate, what) {
  let seen = [];
  return eventually(async () => {
    seen = await calls(page);
    const found = seen.filter(predicate);
    return found.length ? found : null;
  }, () => `the call ${what}\n${JSON.stringify(seen)}`);
}

// Each test has a page of its own, so they run side by side.
describe('the main page', { concurrency: true }, () => {
  const fixture = pageFixture();

  test('with the database down the page starts, warns, and shows the two default cards', async () => {
    const { context, page, logs } = await openPage(fixture.browser, fixture.server.url);
    try {
      await waitForLog(page, logs, READY);
      assert.ok(logs.includes('[Wexa Canvas] Continuing without OvexAdmin - features limited'));
      assert.ok(logs.some((l) => l.startsWith('[Wexa Canvas] ❌ OvexAdmin failed:')));
      assert.ok(!logs.some((l) => l.startsWith('pageerror')), logs.join('\n'));
      for (const id of REGION_IDS) assert.ok(await page.$(`#${id}`), `#${id}`);
      assert.equal(await page.$$eval('.window-edge', (e) => e.length), 4);
      assert.equal(await page.textContent('.titlebar-title'), 'Ovex Browser');
      assert.deepEqual(
        (await cardInfo(page)).map((c) => [c.title, c.url, c.left, c.top]),
        [
          ['Portal', 'zdomain://portal', '100px', '100px'],
          ['Z: zsearch.z', 'http://zsearch.z', '550px', '100px'],
        ],
      );
      // The styles are applied: the title bar is 32 px high and the canvas fills the content area.
      assert.equal(await page.$eval('#titlebar', (e) => e.getBoundingClientRect().height), 32);
      assert.equal(await page.$eval('.wexa-canvas', (e) => getComputedStyle(e).position), 'absolute');
      assert.deepEqual(await page.evaluate(() => Object.keys(window.wexa).sort()), [
        'createCard',
        'openOvexAdmin',
        'openPlinkor',
        'openSettings',
        'startGuide',
        'toggleStealthMode',
      ]);
      // The auto-save holds the default cards.
      const saved = await page.evaluate(() => {
        const { app, sessionManager } = window.ovexPage;
        sessionManager.saveSession(app.getSessionCards());
        return JSON.parse(localStorage.getItem('ovex_session_v1')).cards.map((c) => c.url);
      });
      assert.deepEqual(saved, ['zdomain://portal', 'http://zsearch.z']);
      await assertCallsFit(page);
    } finally {
      await context.close();
    }
  });

  test('card windows follow their cards: create, every pan and zoom, hide, close', async () => {
    const { context, page, logs } = await openPage(fixture.browser, fixture.server.url);
    try {
      await waitForLog(page, logs, READY);
      const [first] = await cardInfo(page);
      const card = page.locator(`#card-${first.id}`);
      // A click on the card's viewport focuses it.
      const box = await card.boundingBox();
      await page.mouse.click(box.x + 100, box.y + 150);
      const [created] = await waitForCall(page, (c) => c.cmd === 'create_card_webview', 'create');
      assert.equal(created.args.cardId, first.id);
      assert.equal(created.args.url, 'zdomain://portal');
      assert.equal(created.args.stealth, false);
      await windowOverFocusedCard(page, first.id);

      // A pan by mouse on the empty canvas.
      await page.evaluate(() => (window.__calls.length = 0));
      await page.mouse.move(1100, 700);
      await page.mouse.down();
      await page.mouse.move(1140, 690, { steps: 4 });
      await page.mouse.up();
      // One update for each step of the drag at least.
      let updates = await eventually(async () => {
        const sent = (await calls(page)).filter((c) => c.cmd === 'update_card_webview');
        return sent.length >= 4 && sent;
      }, 'an update for each step of the pan');
      assert.ok(updates.every((u) => u.args.cardId === first.id));
      // Once momentum has stopped, the last update is where the card is now.
      await page.waitForFunction(() => window.ovexPage.app.canvasEngine.frame === null, null, { timeout: DEADLINE_MS });
      await eventually(async () => {
        updates = (await calls(page)).filter((c) => c.cmd === 'update_card_webview');
        return JSON.stringify(updates.at(-1).args.bounds) === JSON.stringify(await innerBounds(page, first.id));
      }, 'the last update where the card stopped');

      // A wheel zoom.
      await page.evaluate(() => (window.__calls.length = 0));
      await page.mouse.move(1100, 650);
      await page.mouse.wheel(0, -200);
      const [zoomed] = await waitForCall(page, (c) => c.cmd === 'update_card_webview', 'zoom update');
      assert.equal(zoomed.args.cardId, first.id);
      const scale = await page.evaluate(() => window.ovexPage.app.canvasEngine.transform.scale);
      assert.ok(Math.abs(scale - 1.2) < 1e-9, `scale ${scale}`);

      // Back to thumbnail: a preview is captured and the window hidden.
      await page.evaluate(() => (window.__calls.length = 0));
      await card.locator('button[title="Focus Node"]').click();
      await waitForCall(page, (c) => c.cmd === 'set_card_webview_visibility' && c.args.visible === false, 'hide');
      const names = (await calls(page)).map((c) => c.cmd);
      assert.ok(names.indexOf('capture_webview_screenshot') < names.indexOf('set_card_webview_visibility'));
      assert.match(await card.locator('.card-viewport').evaluate((e) => e.style.backgroundImage), /data:image\/svg\+xml/);

      // Deleting the card closes its window.
      await card.locator('.card-close').click();
      await waitForCall(page, (c) => c.cmd === 'close_card_webview' && c.args.cardId === first.id, 'close');
      assert.equal(await page.$(`#card-${first.id}`), null);
      assert.equal(await page.evaluate((id) => window.__windows.has(id), first.id), false);
      await assertCallsFit(page);
    } finally {
      await context.close();
    }
  });

  // Focuses the first default card by a click on its viewport and waits for its window.
  async function focusFirstCard(page) {
    const [first] = await cardInfo(page);
    const card = page.locator(`#card-${first.id}`);
    const box = await card.boundingBox();
    await page.mouse.click(box.x + 100, box.y + 150);
    const [created] = await waitForCall(page, (c) => c.cmd === 'create_card_webview', 'create');
    return { id: first.id, card, created };
  }

  async function lastUpdate(page, id) {
    const updates = await waitForCall(page, (c) => c.cmd === 'update_card_webview' && c.args.cardId === id, 'update');
    return updates.at(-1).args.bounds;
  }

  test('a card window placed while its card still grows follows the card once it has grown', async () => {
    const { context, page, logs } = await openPage(fixture.browser, fixture.server.url);
    try {
      await waitForLog(page, logs, READY);
      // As on a busy machine: the card grows for longer than its window waits.
      await page.addStyleTag({ content: '.wexa-card { transition-duration: 2.5s !important; }' });
      const [first] = await cardInfo(page);
      const box = await page.locator(`#card-${first.id}`).boundingBox();
      await page.mouse.click(box.x + 100, box.y + 150);
      const [created] = await waitForCall(page, (c) => c.cmd === 'create_card_webview', 'create');
      assert.ok(created.args.bounds.width < 796, `created at ${created.args.bounds.width} px, before the card had grown`);
      await windowOverFocusedCard(page, first.id);
    } finally {
      await context.close();
    }
  });

  test('a focused card window follows its card when the card is dragged and when it is resized', async () => {
    const { context, page, logs } = await openPage(fixture.browser, fixture.server.url);
    try {
      await waitForLog(page, logs, READY);
      const { id, card, created } = await focusFirstCard(page);

      await page.evaluate(() => (window.__calls.length = 0));
      const title = await card.locator('.card-title').boundingBox();
      await page.mouse.move(title.x + 10, title.y + 5);
      await page.mouse.down();
      await page.mouse.move(title.x + 110, title.y + 5, { steps: 5 });
      await page.mouse.up();
      let bounds = await lastUpdate(page, id);
      assert.deepEqual(bounds, await innerBounds(page, id));
      assert.equal(bounds.x - created.args.bounds.x, 100, 'the window moved with the card');
      assert.equal(bounds.y, created.args.bounds.y);

      await page.evaluate(() => (window.__calls.length = 0));
      // The card clips its handles to its own box: press the inner half.
      const handle = await card.locator('.resize-e').boundingBox();
      await page.mouse.move(handle.x + 1, handle.y + handle.height / 2);
      await page.mouse.down();
      await page.mouse.move(handle.x + 61, handle.y + handle.height / 2 + 40, { steps: 5 });
      await page.mouse.up();
      bounds = await lastUpdate(page, id);
      assert.deepEqual(bounds, await innerBounds(page, id));
      assert.deepEqual([bounds.width, bounds.height], [created.args.bounds.width + 60, created.args.bounds.height]);
      assert.equal(await card.getAttribute('data-state'), 'focused');
      await assertCallsFit(page);
    } finally {
      await context.close();
    }
  });

  // Fills the grid with cards from slot 2 on, down to 3,460 px, far below the
  // window, and shows the canvas from its start.
  async function manyCards(page, count = 40) {
    return page.evaluate(async (n) => {
      const { app } = window.ovexPage;
      for (let i = 2; i < n; i++) await window.wexa.createCard(`https://site${i}.example/`);
      app.canvasEngine.resetZoom();
      return [...app.cards.keys()];
    }, count);
  }

  // Each card with its box on the canvas, the transform and the canvas's
  // size, and whether it is rendered and where.
  function canvasCards(page) {
    return page.evaluate(() => {
      const { app } = window.ovexPage;
      const engine = app.canvasEngine;
      const area = engine.container.getBoundingClientRect();
      return {
        transform: { ...engine.transform },
        view: { width: area.width, height: area.height },
        cards: [...app.cards.values()].map((card) => {
          const rects = card.getElement().getClientRects();
          return {
            id: card.id,
            box: { ...card.position, ...card.size },
            drawn: rects.length > 0 ? { left: rects[0].left - area.left, top: rects[0].top - area.top } : null,
          };
        }),
      };
    });
  }

  // Every card in the canvas's view is drawn where the transform puts it;
  // every card further than the margin outside it is not rendered.
  function drawnAsInView({ transform, view, cards }) {
    const problems = [];
    for (const { id, box, drawn } of cards) {
      if (boxInView(box, transform, view, 0)) {
        const left = transform.translateX + box.x * transform.scale;
        const top = transform.translateY + box.y * transform.scale;
        if (!drawn) problems.push(`${id} in view is not drawn`);
        else if (Math.abs(drawn.left - left) > 1 || Math.abs(drawn.top - top) > 1) {
          problems.push(`${id} drawn at ${drawn.left},${drawn.top}, not ${left},${top}`);
        }
      } else if (!boxInView(box, transform, view, VIEW_MARGIN) && drawn) {
        problems.push(`${id} out of view is drawn`);
      }
    }
    return problems;
  }

  test('cards far out of view are not rendered; a pan, a zoom or a larger window draws those it brings into view', async () => {
    const { context, page, logs } = await openPage(fixture.browser, fixture.server.url);
    try {
      await waitForLog(page, logs, READY);
      await manyCards(page);
      let seen = await canvasCards(page);
      assert.deepEqual(drawnAsInView(seen), []);
      const undrawn = seen.cards.filter((c) => !c.drawn).length;
      assert.ok(undrawn >= 20, `${undrawn} of ${seen.cards.length} cards left out`);

      const steps = [
        ['a pan down the grid', () => page.evaluate(() => window.ovexPage.app.canvasEngine.pan(-250, -1900))],
        ['a zoom out', () => page.evaluate(() => window.ovexPage.app.canvasEngine.zoom(-0.6, { x: 100, y: 100 }))],
        ['a zoom in', () => page.evaluate(() => window.ovexPage.app.canvasEngine.zoom(1.2, { x: 600, y: 300 }))],
        ['a larger window', () => page.setViewportSize({ width: 1600, height: 1100 })],
        ['a smaller window', () => page.setViewportSize({ width: 800, height: 600 })],
        ['back to the start', () => page.evaluate(() => window.ovexPage.app.canvasEngine.resetZoom())],
      ];
      for (const [what, step] of steps) {
        await step();
        let problems = [];
        await eventually(async () => {
          seen = await canvasCards(page);
          problems = drawnAsInView(seen);
          return problems.length === 0;
        }, () => `after ${what}: ${problems.join('; ')}`);
      }
    } finally {
      await context.close();
    }
  });

  test('a card out of view slides in when moved into view and one in view slides out; focused cards and group frames keep their sizes', async () => {
    const { context, page, logs } = await openPage(fixture.browser, fixture.server.url);
    try {
      await waitForLog(page, logs, READY);
      const ids = await manyCards(page);
      const card = (id) => page.locator(`#card-${id}`);
      const drawn = (id) => card(id).evaluate((e) => e.getClientRects().length > 0);
      const sliding = (id) =>
        card(id).evaluate((e) => e.getAnimations().some((a) => ['left', 'top'].includes(a.transitionProperty)));
      const near = ids[0];
      const [farIn, farFocused, farGrouped] = [ids[39], ids[38], ids[37]];
      for (const id of [farIn, farFocused, farGrouped]) assert.equal(await drawn(id), false, id);

      // As the tidying of the canvas moves cards: into view, the card slides in.
      await page.evaluate((id) => window.ovexPage.app.cards.get(id).setPosition(620, 150), farIn);
      assert.equal(await drawn(farIn), true);
      assert.equal(await sliding(farIn), true, 'the card slides into view');
      // Out of view, a card slides away and is left out once it has got there.
      await page.evaluate((id) => window.ovexPage.app.cards.get(id).setPosition(100, 5000), near);
      assert.equal(await drawn(near), true);
      assert.equal(await sliding(near), true, 'the card slides out of view');
      await eventually(async () => !(await drawn(near)), 'the card that slid away to be left out');

      // A card focused far out of view is drawn: its window goes over it.
      await page.evaluate((id) => window.ovexPage.app.cards.get(id).setState('focused'), farFocused);
      assert.equal(await drawn(farFocused), true);
      await waitForCall(page, (c) => c.cmd === 'create_card_webview' && c.args.cardId === farFocused, 'the card window');

      // A group frame takes the size of a member out of view as it is drawn in view.
      const frame = await page.evaluate(async ([inView, outOfView]) => {
        const { app } = window.ovexPage;
        app.cards.get(outOfView).setSize(520, 360);
        const group = await app.groupManager.createGroup('pair', [inView, outOfView], '#10b981');
        const element = document.querySelector(`.orbital-frame[data-group-id="${group.id}"]`);
        return ['left', 'top', 'width', 'height'].map((k) => parseFloat(element.style[k]));
      }, [ids[1], farGrouped]);
      assert.equal(await drawn(farGrouped), false);
      const member = (id, size) =>
        page.evaluate(([i, s]) => ({ ...window.ovexPage.app.cards.get(i).position, ...s }), [id, size]);
      const expected = groupFrame([
        await member(ids[1], { width: 400, height: 300 }),
        await member(farGrouped, { width: 520, height: 360 }),
      ]);
      assert.deepEqual(frame, [expected.x, expected.y, expected.width, expected.height]);
    } finally {
      await context.close();
    }
  });

  // What opens over the canvas, and how the user opens and closes it.
  const OVER_THE_CANVAS = [
    ['settings panel', (p) => p.click('#settings-btn'), (p) => p.mouse.click(20, 400)],
    ['privacy dashboard', (p) => p.keyboard.press('Control+Shift+P'), (p) => p.click('.dashboard-close')],
    ['admin panel', (p) => p.click('#ovexadmin-btn'), (p) => p.click('.ovexadmin-close')],
    [
      'import wizard',
      (p) => p.evaluate(() => window.migrationWizard.show()),
      (p) => p.click('.migration-overlay button:has-text("Maybe Later")'),
    ],
    ['guide', (p) => p.evaluate(() => window.wexa.startGuide()), (p) => p.click('#close-wexabot')],
    [
      'canvas menu',
      // A dialog that has just closed may still be fading out over the canvas
      // and take the press; press again until the menu is there.
      (p) =>
        eventually(async () => {
          await p.mouse.click(1150, 760, { button: 'right' });
          return p.evaluate(() => document.getElementById('context-menu')?.style.display === 'block');
        }, 'the canvas menu open'),
      (p) => p.keyboard.press('Escape'),
    ],
  ];

  test('whatever opens over the canvas puts the focused card window aside until the last of them closes', async () => {
    const { context, page, logs } = await openPage(fixture.browser, fixture.server.url);
    try {
      await waitForLog(page, logs, READY);
      const { id } = await focusFirstCard(page);
      const visible = () => page.evaluate((card) => window.__windows.get(card).visible, id);
      const waitVisible = (wanted, what) =>
        page.waitForFunction(([card, v]) => window.__windows.get(card).visible === v, [id, wanted], { timeout: DEADLINE_MS })
          .catch(() => assert.fail(`${what}: the card window is not ${wanted ? 'shown' : 'hidden'}`));
      await waitVisible(true, 'focused');
      for (const [name, open, close] of OVER_THE_CANVAS) {
        await open(page);
        await waitVisible(false, `${name} open`);
        await close(page);
        await waitVisible(true, `${name} closed`);
      }
      // The menu's Settings entry hands the window straight from the menu to the panel.
      await page.evaluate(() => (window.__calls.length = 0));
      await page.mouse.click(1150, 760, { button: 'right' });
      await page.click('.context-menu-item:has-text("Settings")');
      await page.waitForSelector('#settings-overlay');
      await waitVisible(false, 'settings from the menu');
      const shown = (await calls(page)).filter((c) => c.cmd === 'set_card_webview_visibility' && c.args.visible);
      assert.deepEqual(shown, [], 'not shown between the menu and the panel');
      await page.mouse.click(20, 400);
      await waitVisible(true, 'settings from the menu closed');
      // Two at once: closing the first keeps the window away from the second.
      await page.click('#ovexadmin-btn');
      await page.keyboard.press('Control+Shift+P');
      await waitVisible(false, 'admin panel and dashboard open');
      await page.evaluate(() => (window.__calls.length = 0));
      await page.click('.dashboard-close');
      await caughtUp(page, logs);
      assert.equal(await visible(), false, 'the admin panel is still open');
      const asked = (await calls(page)).filter((c) => c.cmd === 'set_card_webview_visibility');
      assert.deepEqual(asked, [], 'the card window is left as it is');
      await page.click('.ovexadmin-close');
      await waitVisible(true, 'both closed');
      await assertCallsFit(page);
    } finally {
      await context.close();
    }
  });

  test('the canvas menu closes on a press on a card or a resize handle', async () => {
    const { context, page, logs } = await openPage(fixture.browser, fixture.server.url);
    try {
      await waitForLog(page, logs, READY);
      const [first] = await cardInfo(page);
      const card = page.locator(`#card-${first.id}`);
      const menu = page.locator('#context-menu');
      for (const target of ['.card-title', '.resize-e']) {
        await page.mouse.click(1150, 760, { button: 'right' });
        assert.equal(await menu.isVisible(), true);
        const box = await card.locator(target).boundingBox();
        await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
        await page.mouse.down();
        await page.mouse.up();
        assert.equal(await menu.isVisible(), false, `a press on ${target}`);
      }
    } finally {
      await context.close();
    }
  });

  test('deleted cards leave no listeners on the document', async () => {
    const { context, page, logs } = await openPage(fixture.browser, fixture.server.url);
    try {
      await waitForLog(page, logs, READY);
      const session = await context.newCDPSession(page);
      const count = async () => {
        const { result } = await session.send('Runtime.evaluate', {
          expression: 'Object.values(getEventListeners(document)).reduce((n, list) => n + list.length, 0)',
          includeCommandLineAPI: true,
          returnByValue: true,
        });
        return result.value;
      };
      const before = await count();
      const ids = await page.evaluate(async () => {
        const made = [];
        for (let i = 0; i < 5; i++) made.push((await window.wexa.createCard(`https://leak${i}.example/`)).id);
        return made;
      });
      // A drag of one of them adds its page-wide listeners only while it runs.
      const box = await page.locator(`#card-${ids[0]} .card-title`).boundingBox();
      await page.mouse.move(box.x + 5, box.y + 5);
      await page.mouse.down();
      await page.mouse.move(box.x + 40, box.y + 30, { steps: 3 });
      await page.mouse.up();
      await page.evaluate(async (list) => {
        for (const id of list) await window.ovexPage.app.deleteCard(id);
      }, ids);
      assert.equal(await page.locator('.wexa-card').count(), 2);
      assert.equal(await count(), before);
    } finally {
      await context.close();
    }
  });

  // An emoji without a font for it is drawn as an empty box in the text colour;
  // with the colour emoji font it has colours of its own.
  test('the icons of the status bar and the card buttons are drawn in colour, the symbols as themselves', async () => {
    const { context, page, logs } = await openPage(fixture.browser, fixture.server.url);
    try {
      await waitForLog(page, logs, READY);
      const drawn = await page.evaluate(() => {
        const icons = [
          ...['mesh-peers', 'zvpn-status', 'lattice-status', 'dunmarsh-balance'].map((id) => document.getElementById(id)),
          document.querySelector('.card-action[title="Extract Oxmir Pattern"]'),
        ];
        const first = (element) => [...new Intl.Segmenter().segment(element.textContent.trim())][0]?.segment ?? '';
        return icons.filter((element) => /\p{Extended_Pictographic}/u.test(first(element))).map((element) => {
          const icon = first(element);
          const canvas = document.createElement('canvas');
          canvas.width = 64;
          canvas.height = 64;
          const g = canvas.getContext('2d');
          g.font = `40px ${getComputedStyle(element).fontFamily}`;
          g.fillStyle = '#000';
          g.textBaseline = 'top';
          g.fillText(icon, 8, 8);
          const pixels = g.getImageData(0, 0, 64, 64).data;
          let coloured = 0;
          for (let i = 0; i < pixels.length; i += 4) {
            const [r, gr, b, a] = pixels.slice(i, i + 4);
            if (a > 128 && Math.max(r, gr, b) - Math.min(r, gr, b) > 40) coloured += 1;
          }
          return [icon, coloured];
        });
      });
      assert.ok(drawn.length >= 2, JSON.stringify(drawn));
      for (const [icon, coloured] of drawn) assert.ok(coloured > 50, `${icon}: ${coloured} coloured pixels`);
      // The symbols of the card buttons are not drawn as the box of a
      // character that no font has.
      const boxes = await page.evaluate(() => {
        const picture = (text, family) => {
          const canvas = document.createElement('canvas');
          canvas.width = 64;
          canvas.height = 64;
          const g = canvas.getContext('2d');
          g.font = `40px ${family}`;
          g.textBaseline = 'top';
          g.fillText(text, 8, 8);
          return canvas.toDataURL();
        };
        return [...document.querySelectorAll('.wexa-card:first-child button')].map((button) => {
          const family = getComputedStyle(button).fontFamily;
          return [button.textContent, picture(button.textContent, family) === picture('\u0378', family)];
        });
      });
      assert.deepEqual(boxes, [['×', false], ['🧠', false], ['⛶', false]]);
    } finally {
      await context.close();
    }
  });

  test('outside texts show as text: addresses, titles and group names holding markup', async () => {
    const { context, page, logs } = await openPage(fixture.browser, fixture.server.url);
    try {
      await waitForLog(page, logs, READY);
      const markup = '<img src=x onerror="window.__injected=1">';
      const url = `https://example.org/${markup}`;
      const id = await page.evaluate(async ([u, m]) => {
        const card = await window.wexa.createCard(u);
        await window.ovexPage.app.groupManager.createGroup(m, [card.id]);
        window.ovexPage.app.enterFullscreen(card);
        return card.id;
      }, [url, markup]);
      const card = page.locator(`#card-${id}`);
      assert.equal(await card.locator('.card-url').textContent(), url);
      assert.equal(await card.locator('.card-title').textContent(), 'Example.org');
      assert.equal(await page.locator('.orbital-label').textContent(), markup);
      assert.equal(await page.locator('#fullscreen-overlay .fullscreen-url').textContent(), url);
      assert.equal(await page.$$eval('img', (i) => i.length), 0);
      assert.equal(await page.evaluate(() => window.__injected), undefined);
      // The group frame around one card at the grid's third slot.
      const frame = await page.$eval('.orbital-frame', (f) => [f.style.left, f.style.top, f.style.width, f.style.height]);
      assert.deepEqual(frame, ['950px', '50px', '460px', '380px']);
      // Escape leaves fullscreen with the card focused and its window over the card.
      await page.keyboard.press('Escape');
      assert.equal(await page.$('#fullscreen-overlay'), null);
      assert.equal(await card.getAttribute('data-state'), 'focused');
    } finally {
      await context.close();
    }
  });

  test('the content area menu replaces the engine menu and stays inside the window', async () => {
    const { context, page, logs } = await openPage(fixture.browser, fixture.server.url);
    try {
      await waitForLog(page, logs, READY);
      await page.mouse.click(1190, 760, { button: 'right' });
      const menu = page.locator('#context-menu');
      assert.equal(await menu.isVisible(), true);
      assert.deepEqual(await menu.locator('.context-menu-label').allTextContents(), [
        'New Card',
        'New Z-Web Card',
        'Clean Canvas',
        'Reset Zoom',
        'Settings',
      ]);
      const box = await menu.boundingBox();
      assert.ok(box.x + box.width <= 1200 && box.y + box.height <= 800, JSON.stringify(box));
      await page.mouse.click(300, 700, { button: 'right' });
      await menu.locator('.context-menu-item', { hasText: 'New Card' }).first().click();
      const cards = await cardInfo(page);
      assert.equal(cards.length, 3);
      assert.deepEqual([cards[2].title, cards[2].url], ['New Tab', 'about:blank']);
      assert.equal(await menu.isVisible(), false);

      // A press on a title-bar button starts no window drag; one on the title
      // does. The status bar's refresh may send its own calls meanwhile.
      await page.evaluate(() => (window.__calls.length = 0));
      await page.click('#minimize-btn');
      await page.mouse.click(200, 15);
      const windowCalls = async () =>
        (await calls(page)).map((c) => c.cmd ?? c.op).filter((name) => name === 'minimize_window' || name.startsWith('window.'));
      await eventually(async () => (await windowCalls()).includes('window.start_dragging'), 'the drag from the title');
      assert.deepEqual(await windowCalls(), ['minimize_window', 'window.start_dragging']);
      // A link to an outside address opens as a card; the page stays where it is.
      const before = (await cardInfo(page)).length;
      await page.evaluate(() => {
        const a = document.createElement('a');
        a.id = 'outside-link';
        a.href = 'https://outside.example/path';
        a.textContent = 'outside';
        document.getElementById('page-status').append(a);
      });
      await page.click('#outside-link');
      const after = await eventually(async () => {
        const now = await cardInfo(page);
        return now.length > before && now;
      }, 'a card for the link');
      assert.equal(new URL(page.url()).pathname, '/index.html');
      assert.equal(after.length, before + 1);
      assert.equal(after.at(-1).url, 'https://outside.example/path');
      // Sidebar toggle and tabs.
      await page.evaluate(() => document.getElementById('oxmir-sidebar').classList.remove('collapsed'));
      await page.evaluate(() => document.getElementById('oxmir-sidebar').classList.add('collapsed'));
      await page.click('#sidebar-toggle');
      assert.equal(await page.$eval('#oxmir-sidebar', (s) => s.className), 'sidebar visible');
      await page.click('.sidebar-tab[data-tab="history"]');
      assert.equal(await page.$eval('#panel-history', (p) => p.classList.contains('active')), true);
      assert.equal(await page.$eval('#panel-oxmir', (p) => p.classList.contains('active')), false);
      await assertCallsFit(page);
    } finally {
      await context.close();
    }
  });

  test('with the database up the saved session comes back and cards are stored', { skip: !existsSync(DB_BINARY) }, async () => {
    const database = await startDatabase({ origins: fixture.server.url });
    const savedAt = Date.now() - 60000;
    const saved = JSON.stringify({
      cards: [
        { id: 'kept-1', url: 'https://one.example/', position_x: 0, position_y: 440, width: 400, height: 300, state: 'focused' },
        { id: 'kept-2', url: 'plinkor://feed', position_x: 900, position_y: 100, width: 400, height: 300, state: 'thumbnail' },
      ],
      timestamp: savedAt,
      version: '1.0.0',
    });
    // The age the page tells is that of the moment it read the session, some
    // time between opening the page and its start-up.
    const minutesOld = () => Math.round((Date.now() - savedAt) / 60000);
    const youngest = minutesOld();
    const { context, page, logs } = await openPage(fixture.browser, fixture.server.url, {
      database: database.url,
      dbToken: TOKEN,
      storage: { ovex_session_v1: saved },
    });
    try {
      await waitForLog(page, logs, READY);
      const oldest = minutesOld();
      assert.ok(logs.includes('[Wexa Canvas] ✅ OvexAdmin backend ready'), logs.join('\n'));
      const restored = logs.map((l) => l.match(/^\[SessionManager\] ✅ Restored 2 cards \((\d+)m old\)$/)).find(Boolean);
      assert.ok(restored && restored[1] >= youngest && restored[1] <= oldest, logs.join('\n'));
      assert.deepEqual(
        (await cardInfo(page)).map((c) => [c.id, c.title, c.left, c.top]),
        [
          ['kept-1', 'One.example', '0px', '440px'],
          ['kept-2', 'Plinkor', '900px', '100px'],
        ],
      );
      const id = await page.evaluate(async () => (await window.wexa.createCard('https://two.example/')).id);
      const created = await eventually(
        () => page.evaluate((cardId) => window.ovexPage.cardsRepo.getByCardId(cardId), id),
        'the new card stored',
      );
      assert.equal(created.url, 'https://two.example/');
      assert.equal(created.z_index, 3);
    } finally {
      await context.close();
      await database.remove();
    }
  });

  test('with the database up a corrupt session gives the default cards, stored', { skip: !existsSync(DB_BINARY) }, async () => {
    const database = await startDatabase({ origins: fixture.server.url });
    const { context, page, logs } = await openPage(fixture.browser, fixture.server.url, {
      database: database.url,
      dbToken: TOKEN,
      storage: { ovex_session_v1: '{"cards": [' },
    });
    try {
      await waitForLog(page, logs, READY);
      assert.equal(logs.filter((l) => l.startsWith('[OvexAdmin] ✅ Created collection: ')).length, 8);
      assert.ok(logs.some((l) => l.startsWith('[SessionManager] Failed to restore session:')));
      assert.deepEqual(
        (await cardInfo(page)).map((c) => [c.url, c.left, c.top]),
        [
          ['zdomain://portal', '100px', '100px'],
          ['http://zsearch.z', '550px', '100px'],
        ],
      );
      const stored = await eventually(
        () =>
          page.evaluate(async () => {
            const { app, cardsRepo } = window.ovexPage;
            const records = await cardsRepo.getAll();
            return records.length === app.cards.size && records.map((r) => r.url).sort();
          }),
        'every card stored',
      );
      assert.deepEqual(stored, ['http://zsearch.z', 'zdomain://portal']);
    } finally {
      await context.close();
      await database.remove();
    }
  });
});

// Alone, after the others: with the sidebar opened it draws more, which would
// weigh on the timing of the tests running beside it.
describe('the main page at rest', () => {
  const fixture = pageFixture();

  test('at rest only the window edges animate; the sidebar animates while it is open', async () => {
    const { context, page, logs } = await openPage(fixture.browser, fixture.server.url);
    try {
      await waitForLog(page, logs, READY);
      const running = () =>
        page.evaluate(() =>
          document
            .getAnimations()
            .filter((a) => a.playState === 'running' && a.animationName)
            .map((a) => a.animationName),
        );
      // The intelligence panel is built in the collapsed sidebar with its glowing relay line.
      await eventually(() => page.$('#oxmir-sidebar.collapsed .oxmir-relay-line'), 'the relay line');
      const atRest = await running();
      assert.deepEqual([...new Set(atRest)].sort(), ['edge-flow-x', 'edge-flow-y'], atRest.join(', '));
      await page.click('#oxmir-quick-btn');
      await eventually(async () => (await running()).includes('oxmir-status-glow'), 'the glow to run');
      await page.click('#sidebar-toggle');
      await eventually(async () => !(await running()).includes('oxmir-status-glow'), 'the glow to pause');
    } finally {
      await context.close();
    }
  });

  test("the intelligence panel's figures and graph stand still while the sidebar is collapsed", async () => {
    const { context, page, logs } = await openPage(fixture.browser, fixture.server.url, { fakeClock: true });
    try {
      await waitForLog(page, logs, READY);
      await eventually(() => page.$('#oxmir-sidebar.collapsed #stdp-graph circle'), 'the graph');
      // Every heartbeat draws the graph anew.
      await page.evaluate(() => {
        window.__graphDrawn = 0;
        new MutationObserver((records) => (window.__graphDrawn += records.length)).observe(
          document.getElementById('stdp-graph'),
          { childList: true },
        );
      });
      const drawn = () => page.evaluate(() => window.__graphDrawn);
      const dotsStill = () => page.$eval('#stdp-graph', (graph) => graph.animationsPaused());
      const heartbeats = (count) => page.clock.runFor(count * HEARTBEAT_MS);

      await eventually(dotsStill, "the graph's dots to stand still");
      await heartbeats(5);
      assert.equal(await drawn(), 0, 'the graph was drawn while nobody could see it');

      await page.click('#oxmir-quick-btn');
      await eventually(async () => !(await dotsStill()), "the graph's dots to blink");
      await heartbeats(3);
      const whileOpen = await drawn();
      assert.ok(whileOpen >= 3, `drawn ${whileOpen} times in three heartbeats`);

      await page.click('#sidebar-toggle');
      await eventually(dotsStill, "the graph's dots to stand still again");
      const closedAt = await drawn();
      await heartbeats(5);
      assert.equal(await drawn(), closedAt, 'the graph was drawn after the sidebar closed');
    } finally {
      await context.close();
    }
  });
});
