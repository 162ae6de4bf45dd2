// The built main page in headless Chromium with a fake of the shell's bridge:
// start-up with the database down and up, card windows following the cards,
// outside texts shown as text, and what animates at rest.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';

import { checkBounds, checkCall, GRANTED_OPERATIONS } from './command_table.mjs';
import { DB_BINARY } from './db_support.mjs';
import { pageFixture, READY, waitForLog } from './page_support.mjs';
import { existsSync } from 'node:fs';
import { isDeepStrictEqual } from 'node:util';
import { DEADLINE_MS, caughtUp, eventually } from '../../../support/eventually.mjs';
import { HEARTBEAT_MS } from '../../../../web/src/intelligence/oxmir_ui.js';
import { VIEW_MARGIN } from '../../../../web/src/canvas/canvas_engine.js';
import { boxInView, groupFrame } from '../../../../web/src/canvas/canvas_math.js';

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

// Where the card's window belongs while nothing covers the canvas and no
// panel is shown: over the card's inner area (below the header, inside the
// ring), cut to the part of the card that the canvas shows.
async function shownInnerBounds(page, cardId) {
  return page.evaluate((id) => {
    const card = document.getElementById(`card-${id}`).getBoundingClientRect();
    const area = document.getElementById('content-area').getBoundingClientRect();
    // Along an edge of the card that the canvas cuts, the window goes to the cut.
    const left = card.left < area.left ? area.left : card.left + 2;
    const right = card.right > area.right ? area.right : card.right - 2;
    const top = card.top < area.top ? area.top : card.top + 48;
    const bottom = card.bottom > area.bottom ? area.bottom : card.bottom - 2;
    return {
      x: Math.round(left + (window.screenX || 0)),
      y: Math.round(top + (window.screenY || 0)),
      width: Math.round(right - left),
      height: Math.round(bottom - top),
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

// The card's window ends over the inner area of the card at its focused size,
// as far as the canvas shows the card.
async function windowOverFocusedCard(page, cardId) {
  let last = null;
  await eventually(
    async () => {
      last = await lastWindowBounds(page, cardId);
      // Grown to its focused size; the window covers what the canvas shows of it.
      const grown = await page.$eval(`#card-${cardId}`, (c) => c.getBoundingClientRect().width === 800);
      return grown && JSON.stringify(last) === JSON.stringify(await shownInnerBounds(page, cardId));
    },
    () => `the window over the focused card (last bounds ${JSON.stringify(last)})`,
  );
}

// As on a busy machine: the shell has done what `command` asks at once, and
// its answers wait in window.__held until the test lets them go
// (releaseAnswers).
async function holdAnswers(page, command) {
  await page.evaluate((cmd) => {
    const handler = window.webkit.messageHandlers.ovexIpc;
    const answer = handler.postMessage;
    window.__held = [];
    handler.postMessage = async (message) => {
      const reply = await answer(message);
      if (message.cmd === cmd) await new Promise((resolve) => window.__held.push(resolve));
      return reply;
    };
  }, command);
}

const releaseAnswers = (page) => page.evaluate(() => window.__held.splice(0).forEach((release) => release()));

async function waitForCall(page, predicate, what) {
  let seen = [];
  return eventually(async () => {
    seen = await calls(page);
    const found = seen.filter(predicate);
    return found.length ? found : null;
  }, () => `the call ${what}\n${JSON.stringify(seen)}`);
}

// Each test has a page of its own, so they run side by side; a few at a time,
// as more pages starting at once than a loaded two-core machine can start
// keep each of them waiting for longer than its deadline.
describe('the main page', { concurrency: 4 }, () => {
  const fixture = pageFixture();

  test('with the database down the page starts, warns, and shows the two default cards', async () => {
    await fixture.withPage({}, async ({ page, logs }) => {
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
        'enableStealthMode',
        'openOvexAdmin',
        'openPlinkor',
        'openSettings',
        'startGuide',
        'toggleStealthMode',
      ]);
      // The auto-save holds the default cards.
      const saved = await page.evaluate(() => {
        const { app, sessionManager } = window.ovexPage;
        sessionManager.saveSession(app.sessionCards.list());
        return JSON.parse(localStorage.getItem('ovex_session_v1')).cards.map((c) => c.url);
      });
      assert.deepEqual(saved, ['zdomain://portal', 'http://zsearch.z']);
      await assertCallsFit(page);
    });
  });

  test('card windows follow their cards: create, every pan and zoom, hide, close', async () => {
    await fixture.withPage({}, async ({ page }) => {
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
      // The focused card reaches below the canvas at 1200 x 800: its window
      // stops at the canvas's edge, above the status bar.
      const [sx, sy] = await page.evaluate(() => [window.screenX || 0, window.screenY || 0]);
      assert.deepEqual(await lastWindowBounds(page, first.id), { x: 102 + sx, y: 258 + sy, width: 796, height: 518 });

      // A pan by mouse on the empty canvas.
      await page.evaluate(() => (window.__calls.length = 0));
      await page.mouse.move(1100, 700);
      await page.mouse.down();
      await page.mouse.move(1140, 690, { steps: 4 });
      await page.mouse.up();
      let updates = await eventually(async () => {
        const sent = (await calls(page)).filter((c) => c.cmd === 'update_card_webview');
        return sent.length >= 1 && sent;
      }, 'the window moving with the pan');
      assert.ok(updates.every((u) => u.args.cardId === first.id));
      // Once momentum has stopped, the last update is where the card is now.
      await page.waitForFunction(() => window.ovexPage.app.canvasEngine.frame === null, null, { timeout: DEADLINE_MS });
      await eventually(async () => {
        updates = (await calls(page)).filter((c) => c.cmd === 'update_card_webview');
        return JSON.stringify(updates.at(-1).args.bounds) === JSON.stringify(await shownInnerBounds(page, first.id));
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
      // The preview is drawn as the page's own SVG, not decoded as an image.
      assert.equal(await card.locator('.card-viewport > svg.card-preview').count(), 1);
      assert.equal(await card.locator('.card-viewport').evaluate((e) => e.style.backgroundImage), '');

      // Deleting the card closes its window.
      await card.locator('.card-close').click();
      await waitForCall(page, (c) => c.cmd === 'close_card_webview' && c.args.cardId === first.id, 'close');
      assert.equal(await page.$(`#card-${first.id}`), null);
      assert.equal(await page.evaluate((id) => window.__windows.has(id), first.id), false);
      await assertCallsFit(page);
    });
  });

  // Focuses the first default card by a click on its viewport and waits for its window.
  async function focusFirstCard(page) {
    const [first] = await cardInfo(page);
    const card = page.locator(`#card-${first.id}`);
    const box = await card.boundingBox();
    await page.mouse.click(box.x + 100, box.y + 150);
    const [created] = await waitForCall(page, (c) => c.cmd === 'create_card_webview', 'create');
    // On a busy machine the window is made before the card has grown and is
    // put over it again once it has.
    await windowOverFocusedCard(page, first.id);
    return { id: first.id, card, created, placed: await lastWindowBounds(page, first.id) };
  }

  async function lastUpdate(page, id) {
    const updates = await waitForCall(page, (c) => c.cmd === 'update_card_webview' && c.args.cardId === id, 'update');
    return updates.at(-1).args.bounds;
  }

  // The card window is placed at a frame after the card moved, so the
  // update that follows the pointer's last move may still be to come when
  // an earlier one has been sent: the last update once it puts the window
  // where the card is shown.
  async function settledUpdate(page, id) {
    return eventually(async () => {
      const bounds = await lastUpdate(page, id);
      const shown = await shownInnerBounds(page, id);
      return isDeepStrictEqual(bounds, shown) && bounds;
    }, `the window of card ${id} over its card`);
  }

  test('a card whose window is refused says why where its page would be, until its window opens', async () => {
    const refusal = 'The ZVPN proxy is not running: the program listening on 127.0.0.1:8888 belongs to another user';
    await fixture.withPage({ scenario: { fail: { create_card_webview: refusal } } }, async ({ page }) => {
      const [first] = await cardInfo(page);
      const card = page.locator(`#card-${first.id}`);
      const box = await card.boundingBox();
      await page.mouse.click(box.x + 100, box.y + 150);
      await waitForCall(page, (c) => c.cmd === 'create_card_webview', 'create');
      const reason = card.locator('.card-load-failure');
      assert.equal(await eventually(() => reason.textContent().catch(() => null), 'the reason on the card'), `Not loaded: ${refusal}`);
      assert.equal(await reason.getAttribute('role'), 'alert');

      // Once the window may open, the next focus opens it and the reason goes.
      await page.evaluate(() => {
        delete window.__scenario.fail.create_card_webview;
        window.__calls.length = 0;
      });
      await card.locator('button[title="Focus Node"]').click();
      await card.locator('button[title="Focus Node"]').click();
      await waitForCall(page, (c) => c.cmd === 'create_card_webview', 'the second create');
      await eventually(async () => (await reason.count()) === 0, 'the reason gone');
    });
  });

  test('card previews are drawn as SVG of the page, each with its own ids, and nothing of them runs', async () => {
    await fixture.withPage({}, async ({ page }) => {
      const svgAddress = (svg) => `data:image/svg+xml;base64,${Buffer.from(svg).toString('base64')}`;
      const gradient = (colour) =>
        `<svg xmlns="http://www.w3.org/2000/svg" width="400" height="300"><defs><linearGradient id="g"><stop offset="0" stop-color="${colour}"/></linearGradient></defs><rect width="400" height="300" fill="url(#g)"/></svg>`;
      const hostile =
        '<svg xmlns="http://www.w3.org/2000/svg" xmlns:xlink="http://www.w3.org/1999/xlink" onload="window.__ran = 1">' +
        '<script>window.__ran = 2</script><style>body { display: none }</style>' +
        '<foreignObject><iframe xmlns="http://www.w3.org/1999/xhtml" src="javascript:parent.__ran = 3"></iframe></foreignObject>' +
        '<set attributeName="fill" to="red"/><image href="http://127.0.0.1:9/far.png"/><a xlink:href="javascript:window.__ran = 4"><text>x</text></a>' +
        '<rect id="r" width="10" height="10" onclick="window.__ran = 5" style="fill: URL(http://127.0.0.1:9/p#a)"/><use href="#r"/></svg>';
      const shown = await page.evaluate(
        async ({ addresses }) => {
          const { app } = window.ovexPage;
          const [first, second] = [...app.cards.values()];
          const describe = (card) => {
            const viewport = card.getElement().querySelector('.card-viewport');
            const previews = viewport.querySelectorAll(':scope > svg.card-preview');
            const rect = previews[0]?.querySelector('rect');
            const caption = previews[0]?.querySelector('text');
            return {
              previews: previews.length,
              background: viewport.style.backgroundImage,
              ids: [...(previews[0]?.querySelectorAll('[id]') ?? [])].map((e) => e.id),
              fill: rect && getComputedStyle(rect).fill,
              box: previews[0] && JSON.stringify(previews[0].getBoundingClientRect()) === JSON.stringify(viewport.getBoundingClientRect()),
              markup: previews[0]?.outerHTML ?? '',
              // Drawn at its own size and scaled with the picture, not set
              // anew in a font of each size the card passes through.
              caption: caption && getComputedStyle(caption).textRendering,
            };
          };
          app.deck.showThumbnail(first, addresses.violet);
          app.deck.showThumbnail(second, addresses.orange);
          // A newer preview of a card takes the place of the one it showed.
          app.deck.showThumbnail(second, addresses.orange);
          const two = [describe(first), describe(second)];
          app.deck.showThumbnail(first, addresses.hostile);
          // Read once the preview has been drawn in full, its fade-in done,
          // when anything of it that could run would have run.
          const drawn = first.getElement().querySelector('.card-viewport > svg.card-preview');
          await Promise.all(drawn.getAnimations().map((a) => a.finished));
          await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
          const hostile = { ...describe(first), ran: window.__ran ?? null, body: getComputedStyle(document.body).display };
          // Another kind of picture is a background image, as before.
          app.deck.showThumbnail(second, addresses.png);
          return { two, hostile, png: describe(second), ids: [first.id, second.id] };
        },
        { addresses: { violet: svgAddress(gradient('#8000ff')), orange: svgAddress(gradient('#ff8000')), hostile: svgAddress(hostile), png: 'data:image/png;base64,iVBORw0KGgo=' } },
      );
      const [a, b] = shown.ids;
      assert.deepEqual(
        shown.two.map(({ previews, background, ids, fill, box }) => ({ previews, background, ids, fill, box })),
        [
          { previews: 1, background: '', ids: [`card-${a}-g`], fill: `url("#card-${a}-g")`, box: true },
          { previews: 1, background: '', ids: [`card-${b}-g`], fill: `url("#card-${b}-g")`, box: true },
        ],
      );
      assert.equal(shown.hostile.ran, null);
      assert.equal(shown.hostile.body, 'block');
      assert.equal(shown.hostile.previews, 1);
      assert.equal(shown.hostile.caption, 'geometricprecision');
      assert.doesNotMatch(shown.hostile.markup, /script|style>|foreignObject|iframe|<set|onload|onclick|href="(?!#card-)|127\.0\.0\.1/i);
      assert.match(shown.hostile.markup, new RegExp(`<use href="#card-${a}-r"`));
      assert.deepEqual({ previews: shown.png.previews, background: shown.png.background }, { previews: 0, background: 'url("data:image/png;base64,iVBORw0KGgo=")' });
    });
  });

  test('a card window made while its card still grows stands where the card grows to', async () => {
    await fixture.withPage({}, async ({ page }) => {
      // As on a busy machine: the card grows for longer than its window waits.
      await page.addStyleTag({ content: '.wexa-card { transition-duration: 10s !important; }' });
      const [first] = await cardInfo(page);
      // The card's width as the page asks for its window, read at that moment.
      await page.evaluate((id) => {
        const handler = window.webkit.messageHandlers.ovexIpc;
        const answer = handler.postMessage;
        handler.postMessage = (message) => {
          if (message.cmd === 'create_card_webview')
            window.__widthAtCreate = document.getElementById(`card-${id}`).getBoundingClientRect().width;
          return answer(message);
        };
      }, first.id);
      const box = await page.locator(`#card-${first.id}`).boundingBox();
      await page.mouse.click(box.x + 100, box.y + 150);
      const [created] = await waitForCall(page, (c) => c.cmd === 'create_card_webview', 'create');
      const growing = await page.evaluate(() => window.__widthAtCreate);
      assert.ok(growing < 800, `the card is still growing (${growing} px) when its window is made`);
      assert.equal(created.args.bounds.width, 796, 'made at the width the card grows to');
      await windowOverFocusedCard(page, first.id);
    });
  });

  test('a focused card window follows its card when the card is dragged and when it is resized', async () => {
    await fixture.withPage({}, async ({ page }) => {
      const { id, card, placed } = await focusFirstCard(page);

      await page.evaluate(() => (window.__calls.length = 0));
      const title = await card.locator('.card-title').boundingBox();
      await page.mouse.move(title.x + 10, title.y + 5);
      await page.mouse.down();
      await page.mouse.move(title.x + 110, title.y + 5, { steps: 5 });
      await page.mouse.up();
      let bounds = await settledUpdate(page, id);
      assert.deepEqual(bounds, await shownInnerBounds(page, id));
      assert.equal(bounds.x - placed.x, 100, 'the window moved with the card');
      assert.equal(bounds.y, placed.y);

      await page.evaluate(() => (window.__calls.length = 0));
      const dragged = bounds;
      const handle = await card.locator('.resize-e').boundingBox();
      await page.mouse.move(handle.x + 1, handle.y + handle.height / 2);
      await page.mouse.down();
      await page.mouse.move(handle.x + 61, handle.y + handle.height / 2 + 40, { steps: 5 });
      await page.mouse.up();
      bounds = await settledUpdate(page, id);
      assert.deepEqual(bounds, await shownInnerBounds(page, id));
      assert.deepEqual([bounds.width, bounds.height], [dragged.width + 60, dragged.height]);
      assert.equal(await card.getAttribute('data-state'), 'focused');
      await assertCallsFit(page);
    });
  });

  // A focused card grows over the cards around it; what the user sees of it,
  // its buttons included, must be the card and not a neighbour drawn on top.
  // Its window stands above the whole page: the window of a card below it
  // keeps off it, or a press on it would reach the card below.
  test('a focused card is drawn above its neighbours, the one focused last on top, also after a drag, and the window below keeps off it', async () => {
    // Room for both cards at their focused size.
    await fixture.withPage({ viewport: { width: 1400, height: 1100 } }, async ({ page }) => {
      const [first, later] = await page.evaluate(async () => [
        (await window.wexa.createCard('https://first.example/', { x: 40, y: 20 })).id,
        (await window.wexa.createCard('https://later.example/', { x: 480, y: 360 })).id,
      ]);
      const grown = (id) =>
        eventually(() => page.$eval(`#card-${id}`, (c) => c.getBoundingClientRect().width === 800), `card ${id} grown`);
      // The card drawn at the middle of an element of the given card.
      const cardAt = (id, selector) =>
        page.$eval(`#card-${id} ${selector}`, (e) => {
          const r = e.getBoundingClientRect();
          return document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2)?.closest('.wexa-card')?.dataset.cardId;
        });
      await page.click(`#card-${first} .card-title`);
      await grown(first);
      // Its focus button lies where the later card is.
      assert.equal(await cardAt(first, '.card-action[title="Focus Node"]'), first);
      assert.equal(await cardAt(later, '.card-title'), first);

      // A drag lifts it and puts it back where it was in the stack.
      const title = await page.locator(`#card-${first} .card-title`).boundingBox();
      await page.mouse.move(title.x + 10, title.y + 5);
      await page.mouse.down();
      await page.mouse.move(title.x + 30, title.y + 5, { steps: 4 });
      await page.mouse.up();
      assert.equal(await cardAt(first, '.card-action[title="Focus Node"]'), first);

      await windowOverFocusedCard(page, first);
      await page.evaluate((id) => window.ovexPage.app.cards.get(id).setState('focused'), later);
      await grown(later);
      assert.equal(await cardAt(later, '.card-title'), later);
      assert.equal(await cardAt(later, '.card-action[title="Focus Node"]'), later);
      // The first card's window, on the screen, against the later card's box.
      let last = null;
      await eventually(async () => {
        last = await page.evaluate(([below, above]) => {
          const shown = window.__windows.get(below);
          const box = document.getElementById(`card-${above}`).getBoundingClientRect();
          const [sx, sy] = [window.screenX || 0, window.screenY || 0];
          if (!shown?.visible) return 'hidden';
          const { x, y, width, height } = shown.bounds;
          const apart = x + width <= box.left + sx || x >= box.right + sx || y + height <= box.top + sy || y >= box.bottom + sy;
          return apart ? 'apart' : 'over';
        }, [first, later]);
        return last === 'apart';
      }, () => `the first card's window clear of the card drawn over it (${last})`);
      // Its focus button answers a click: the card goes back to a thumbnail,
      // and the first card's window over all of the first card again.
      await page.click(`#card-${later} .card-action[title="Focus Node"]`);
      await eventually(() => page.$eval(`#card-${later}`, (c) => c.dataset.state === 'thumbnail'), 'the later card back');
      assert.equal(await cardAt(first, '.card-action[title="Focus Node"]'), first);
      await windowOverFocusedCard(page, first);
    });
  });

  // The window's own buttons and the address bar stay the user's whatever
  // opens: side panels lie below the address bar, dialogs below the title bar.
  test('side panels leave the window buttons and the address bar reachable, dialogs the window buttons', async () => {
    const TITLE_BAR = ['#minimize-btn', '#maximize-btn', '#close-btn'];
    const ADDRESS_BAR = ['#back-btn', '#forward-btn', '#refresh-btn', '#protocol-select', '#url-input', '#oxmir-quick-btn', '#ovexadmin-btn', '#settings-btn', '#new-tab-btn'];
    const cases = [
      // [what, open, the element that comes in, close, what stays reachable]
      ['admin panel', (p) => p.click('#ovexadmin-btn'), '.ovexadmin-panel.open', (p) => p.click('#ovexadmin-btn'), [...TITLE_BAR, ...ADDRESS_BAR]],
      ['intelligence sidebar', (p) => p.click('#oxmir-quick-btn'), '#oxmir-sidebar.visible', (p) => p.click('#sidebar-toggle'), [...TITLE_BAR, ...ADDRESS_BAR]],
      ['settings', (p) => p.click('#settings-btn'), '#settings-overlay', (p) => p.mouse.click(20, 400), TITLE_BAR],
      ['privacy dashboard', (p) => p.keyboard.press('Control+Shift+P'), '.privacy-dashboard-overlay', (p) => p.click('.dashboard-close'), TITLE_BAR],
      ['import wizard', (p) => p.evaluate(() => window.migrationWizard.show()), '.migration-overlay', (p) => p.click('.migration-overlay button:has-text("Maybe Later")'), TITLE_BAR],
      [
        'fullscreen card',
        (p) => p.evaluate(() => window.ovexPage.app.fullscreen.enter([...window.ovexPage.app.cards.values()][0])),
        '#fullscreen-overlay',
        (p) => p.click('.fullscreen-back'),
        TITLE_BAR,
      ],
    ];
    await fixture.withPage({}, async ({ page }) => {
      for (const [what, open, shown, close, reachable] of cases) {
        await open(page);
        // Settled: the element is in and nothing of the page moves any more.
        await eventually(
          () =>
            page.evaluate(
              (selector) =>
                document.querySelector(selector)?.getClientRects().length > 0 &&
                document.getAnimations().every((a) => a.playState !== 'running' || a.effect?.getComputedTiming().iterations === Infinity),
              shown,
            ),
          `${what} open`,
        );
        const covered = await page.evaluate((selectors) =>
          selectors.filter((selector) => {
            const control = document.querySelector(selector);
            const r = control.getBoundingClientRect();
            const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
            return !control.contains(hit);
          }), reachable);
        assert.deepEqual(covered, [], `covered by the ${what}`);
        if (what === 'admin panel') {
          await page.evaluate(() => (window.__calls.length = 0));
          await page.click('#minimize-btn');
          assert.deepEqual((await calls(page)).map((c) => c.cmd).filter((c) => c === 'minimize_window'), ['minimize_window']);
        }
        await close(page);
        await eventually(() => page.evaluate((selector) => !(document.querySelector(selector)?.getClientRects().length > 0), shown), `${what} closed`);
      }
    });
  });

  // The keyboard alone: every Tab stop is a control the user can see, with a
  // visible ring, the toolbar's and the cards' buttons among them.
  test('Tab walks the controls on screen, each showing the focus ring', async () => {
    await fixture.withPage({}, async ({ page }) => {
      const stops = [];
      for (let n = 0; n < 80; n += 1) {
        await page.keyboard.press('Tab');
        const stop = await page.evaluate(async () => {
          // Where it comes to rest: a control may slide in when it takes the focus.
          const moving = document.getAnimations().filter((a) => a.effect?.getComputedTiming().iterations !== Infinity);
          await Promise.all(moving.map((a) => a.finished.catch(() => {})));
          const e = document.activeElement;
          if (!e || e === document.body) return null;
          const r = e.getBoundingClientRect();
          const s = getComputedStyle(e);
          return {
            name: e.id || e.title || e.className,
            onScreen: r.width > 0 && r.right > 0 && r.bottom > 0 && r.left < innerWidth && r.top < innerHeight && s.visibility === 'visible',
            ring: `${s.outlineStyle} ${s.outlineWidth} ${s.outlineColor}`,
          };
        });
        if (!stop) continue;
        if (stops.length && stop.name === stops[0].name && stops.length > 3) break;
        stops.push(stop);
      }
      const names = stops.map((s) => s.name);
      for (const control of ['minimize-btn', 'back-btn', 'refresh-btn', 'settings-btn', 'Close Card', 'Focus Node', 'Extract Oxmir Pattern']) {
        assert.ok(names.includes(control), `${control} among the Tab stops: ${names.join(', ')}`);
      }
      assert.deepEqual(stops.filter((s) => !s.onScreen).map((s) => s.name), [], 'Tab stops off screen or hidden');
      // The address input shows its focus by its border instead.
      const unringed = stops.filter((s) => s.name !== 'url-input' && s.ring !== 'solid 2px rgb(0, 212, 170)');
      assert.deepEqual(unringed, []);
    });
  });

  // The keyboard alone on the canvas: it pans and zooms, reaches a card out
  // of view, opens the menus of a card and of the canvas and runs their
  // entries, and closing the focused card leaves the focus on a card.
  test('the keyboard pans, zooms, reaches a card out of view and works the card and canvas menus', async () => {
    await fixture.withPage({}, async ({ page }) => {
      const far = await page.evaluate(async () => (await window.ovexPage.app.deck.create('https://far.example/', { x: 6000, y: 4000 })).id);
      const transform = () => page.evaluate(() => ({ ...window.ovexPage.app.canvasEngine.transform }));
      const focused = () =>
        page.evaluate(() => {
          const e = document.activeElement;
          return e?.dataset.cardId ?? e?.getAttribute('aria-label') ?? e?.textContent ?? e?.tagName;
        });
      const menu = () => page.evaluate(() => (document.getElementById('context-menu').style.display === 'block' ? document.activeElement.textContent : null));

      await page.focus('.wexa-canvas');
      assert.equal(await focused(), 'Canvas');
      await page.keyboard.press('ArrowRight');
      await page.keyboard.press('ArrowDown');
      assert.deepEqual(await transform(), { translateX: -100, translateY: -100, scale: 1 });
      await page.keyboard.press('+');
      assert.ok((await transform()).scale > 1, 'plus zooms in');
      await page.keyboard.press('0');
      assert.deepEqual(await transform(), { translateX: 0, translateY: 0, scale: 1 });

      // Page Down walks the cards round to the far one, and brings it in.
      for (let n = 0; n < 5 && (await focused()) !== far; n += 1) await page.keyboard.press('PageDown');
      assert.equal(await focused(), far);
      const inView = await page.evaluate((id) => {
        const r = document.getElementById(`card-${id}`).getBoundingClientRect();
        const a = document.getElementById('content-area').getBoundingClientRect();
        return r.width > 0 && r.left >= a.left && r.right <= a.right && r.top >= a.top && r.bottom <= a.bottom;
      }, far);
      assert.equal(inView, true, 'the far card drawn in view');

      // Its menu from the keyboard: Enter Fullscreen, then out with Escape.
      await page.keyboard.press('Shift+F10');
      assert.equal(await menu(), '↻Reload Card');
      for (let n = 0; n < 3; n += 1) await page.keyboard.press('ArrowDown');
      assert.equal(await menu(), '⛶Enter Fullscreen');
      await page.keyboard.press('Enter');
      await eventually(() => page.evaluate(() => document.getElementById('fullscreen-overlay')?.getClientRects().length > 0), 'fullscreen');
      await page.keyboard.press('Escape');
      await eventually(() => page.evaluate(() => !document.getElementById('fullscreen-overlay')), 'fullscreen left');
      assert.equal(await focused(), far, 'the focus back on the card');

      // The canvas menu from the Menu key: Reset Zoom undoes a zoom.
      await page.focus('.wexa-canvas');
      await page.keyboard.press('-');
      assert.ok((await transform()).scale < 1, 'minus zooms out');
      await page.keyboard.press('ContextMenu');
      assert.equal(await menu(), 'New Card');
      await page.keyboard.press('End');
      assert.equal(await menu(), 'Settings');
      await page.keyboard.press('ArrowUp');
      assert.equal(await menu(), 'Reset Zoom');
      await page.keyboard.press('Enter');
      assert.equal((await transform()).scale, 1);
      assert.equal(await menu(), null);
      assert.equal(await focused(), 'Canvas', 'the focus back on the canvas');

      // Closing the focused card from its Close Card button.
      await page.focus(`#card-${far} .card-close`);
      await page.keyboard.press('Enter');
      await eventually(() => page.evaluate((id) => !document.getElementById(`card-${id}`), far), 'the far card closed');
      const after = await page.evaluate(() => document.activeElement?.classList.contains('wexa-card'));
      assert.equal(after, true, 'the focus on a card, not the body');
    });
  });

  // A card window has the keyboard while it shows; the keys it hands back
  // (the shell tells them as events) leave the fullscreen overlay and put
  // the focus back on the canvas.
  test('Escape and F6 handed back from a card window leave fullscreen and focus the card on the canvas', async () => {
    await fixture.withPage({}, async ({ page }) => {
      const id = await page.evaluate(() => [...window.ovexPage.app.cards.keys()][0]);
      const key = (name) => page.evaluate(([cardId, k]) => window.__OVEX_DELIVER__('card-webview-key', { card_id: cardId, key: k }), [id, name]);
      const overlay = () => page.evaluate(() => !!document.getElementById('fullscreen-overlay'));
      await page.evaluate((cardId) => window.ovexPage.app.fullscreen.enter(window.ovexPage.app.cards.get(cardId)), id);
      await eventually(overlay, 'fullscreen');
      await key('F6');
      assert.equal(await page.evaluate(() => document.activeElement?.classList.contains('fullscreen-back')), true, 'F6 in fullscreen');
      await key('Escape');
      await eventually(async () => !(await overlay()), 'fullscreen left by Escape from the card window');
      await page.focus('#url-input');
      await key('F6');
      assert.equal(await page.evaluate(() => document.activeElement?.dataset.cardId), id, 'F6 on the canvas');
      // Escape in a card window that is not in fullscreen is the card page's alone.
      await key('Escape');
      assert.equal(await page.evaluate(() => document.activeElement?.dataset.cardId), id);
    });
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
    await fixture.withPage({}, async ({ page }) => {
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
    });
  });

  // What of a card is drawn at a zoom: its ring, face and preview always;
  // its title, close button, buttons and handles only while they can be
  // read and aimed at.
  test('zoomed far out a card shows its ring, face and preview; its title, buttons and handles come back zoomed in', async () => {
    await fixture.withPage({}, async ({ page }) => {
      const drawnAt = (scale) =>
        page.evaluate(async (scale) => {
          const { app } = window.ovexPage;
          const engine = app.canvasEngine;
          engine.transform = { translateX: 0, translateY: 0, scale };
          engine.updateTransform();
          await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
          const card = [...app.cards.values()][0];
          const element = card.getElement();
          const drawn = (selector) =>
            [...element.querySelectorAll(selector)].filter((e) => e.getClientRects().length > 0 && getComputedStyle(e).visibility === 'visible').length;
          return {
            card: element.getClientRects().length > 0,
            ring: drawn('.card-border'),
            face: drawn('.card-content'),
            preview: drawn('.card-viewport'),
            title: drawn('.card-title'),
            close: drawn('.card-close'),
            buttons: drawn('.card-action'),
            handles: drawn('.resize-handle'),
            name: element.getAttribute('aria-labelledby') === card.titleElement.id && card.titleElement.textContent === card.title,
          };
        }, scale);
      const whole = { card: true, ring: 1, face: 1, preview: 1, title: 1, close: 1, buttons: 2, handles: 8, name: true };
      assert.deepEqual(await drawnAt(1), whole);
      assert.deepEqual(await drawnAt(0.3), whole);
      assert.deepEqual(await drawnAt(0.1), { ...whole, title: 0, close: 0, buttons: 0, handles: 0 });
      assert.deepEqual(await drawnAt(0.25), { ...whole, title: 0, close: 0, buttons: 0, handles: 0 });
      assert.deepEqual(await drawnAt(1), whole);
    });
  });

  // Dialogs over the page keep the keyboard to themselves until Escape.
  // The side panels that put the card windows aside close on Escape too,
  // though Tab may leave them.
  test('Escape closes the database admin panel and the guide', async () => {
    const cases = [
      // [what, how it opens, shown while open]
      ['admin panel', (p) => p.click('#ovexadmin-btn'), '.ovexadmin-panel.open'],
      ['guide', (p) => p.evaluate(() => window.wexa.startGuide()), '.wexabot-overlay'],
    ];
    await fixture.withPage({}, async ({ page }) => {
      for (const [what, open, shown] of cases) {
        await open(page);
        await eventually(() => page.$(shown), `${what} open`);
        await page.keyboard.press('Escape');
        await eventually(async () => !(await page.$(shown)), `${what} closed by Escape`);
      }
    });
  });

  test('Escape closes each dialog, Tab stays inside it, and the focus goes back to where it was', async () => {
    const cases = [
      // [what, the control focused when it opens, how it opens, its element]
      ['settings', '#settings-btn', (p) => p.keyboard.press('Enter'), '#settings-overlay'],
      ['privacy dashboard', '#stealth-btn', (p) => p.keyboard.press('Control+Shift+P'), '.privacy-dashboard-overlay'],
      ['import wizard', '#new-tab-btn', (p) => p.evaluate(() => window.migrationWizard.show()), '.migration-overlay'],
      [
        'fullscreen card',
        '#back-btn',
        (p) => p.evaluate(() => window.ovexPage.app.fullscreen.enter([...window.ovexPage.app.cards.values()][0])),
        '#fullscreen-overlay',
      ],
    ];
    await fixture.withPage({}, async ({ page }) => {
      const shown = (selector) => page.evaluate((s) => document.querySelector(s)?.getClientRects().length > 0, selector);
      const focusInside = (selector) => page.evaluate((s) => document.querySelector(s).contains(document.activeElement), selector);
      for (const [what, opener, open, dialog] of cases) {
        await page.focus(opener);
        await open(page);
        await eventually(() => shown(dialog), `${what} open`);
        assert.equal(await focusInside(dialog), true, `${what} takes the focus`);
        for (const key of [...Array(25).fill('Tab'), ...Array(25).fill('Shift+Tab')]) {
          await page.keyboard.press(key);
          assert.equal(await focusInside(dialog), true, `${what}: ${key} stays inside`);
        }
        await page.keyboard.press('Escape');
        await eventually(async () => !(await shown(dialog)), `${what} closed by Escape`);
        assert.equal(await page.evaluate(() => `#${document.activeElement?.id}`), opener, `${what}: the focus back`);
      }
    });
  });

  test('a card out of view slides in when moved into view and one in view slides out; focused cards and group frames keep their sizes', async () => {
    await fixture.withPage({}, async ({ page }) => {
      const ids = await manyCards(page);
      const card = (id) => page.locator(`#card-${id}`);
      const drawn = (id) => card(id).evaluate((e) => e.getClientRects().length > 0);
      // Whether the card is drawn and slides, read as it is moved: on a busy
      // machine its 0.3 s slide may be over by the next call into the page.
      const move = (id, x, y) =>
        page.evaluate(
          ([id, x, y]) => {
            window.ovexPage.app.cards.get(id).setPosition(x, y);
            const e = document.getElementById(`card-${id}`);
            return {
              drawn: e.getClientRects().length > 0,
              sliding: e.getAnimations().some((a) => ['left', 'top'].includes(a.transitionProperty)),
            };
          },
          [id, x, y],
        );
      const near = ids[0];
      const [farIn, farFocused, farGrouped] = [ids[39], ids[38], ids[37]];
      for (const id of [farIn, farFocused, farGrouped]) assert.equal(await drawn(id), false, id);

      // As the tidying of the canvas moves cards: into view, the card slides in.
      const movedIn = await move(farIn, 620, 150);
      assert.equal(movedIn.drawn, true);
      assert.equal(movedIn.sliding, true, 'the card slides into view');
      // Out of view, a card slides away and is left out once it has got there.
      const movedOut = await move(near, 100, 5000);
      assert.equal(movedOut.drawn, true);
      assert.equal(movedOut.sliding, true, 'the card slides out of view');
      await eventually(async () => !(await drawn(near)), 'the card that slid away to be left out');

      // A card focused far out of view is drawn, and gets its window once
      // the canvas shows it.
      await page.evaluate((id) => window.ovexPage.app.cards.get(id).setState('focused'), farFocused);
      assert.equal(await drawn(farFocused), true);
      await page.evaluate((id) => window.ovexPage.app.layout.reveal(window.ovexPage.app.cards.get(id)), farFocused);
      await waitForCall(page, (c) => c.cmd === 'create_card_webview' && c.args.cardId === farFocused, 'the card window');
      // Back to the start, where the cards that pan showed are out of view again.
      await page.evaluate(() => window.ovexPage.app.canvasEngine.resetZoom());
      await eventually(async () => !(await drawn(farGrouped)), 'the cards near the focused one left out again');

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
    });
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

  test('every resize handle of a card can be grabbed over nearly all of its box', async () => {
    await fixture.withPage({}, async ({ page }) => {
      const [first] = await cardInfo(page);
      const grabbable = await page.evaluate((id) => {
        const card = document.getElementById(`card-${id}`);
        return [...card.querySelectorAll('.resize-handle')].map((handle) => {
          const box = handle.getBoundingClientRect();
          let hits = 0;
          let points = 0;
          for (let x = box.left + 0.5; x < box.right; x += 1) {
            for (let y = box.top + 0.5; y < box.bottom; y += 1) {
              points += 1;
              if (document.elementFromPoint(x, y) === handle) hits += 1;
            }
          }
          return [handle.className.replace('resize-handle ', ''), hits / points >= 0.85];
        });
      }, first.id);
      assert.equal(grabbable.length, 8);
      assert.deepEqual(grabbable.filter(([, most]) => !most), []);
    });
  });

  test('an address entered while the page waits for its database opens as a card once the canvas stands', async () => {
    // No database server: the page tries it for a while before it goes on.
    await fixture.withPage({ ready: false }, async ({ page, logs }) => {
      await page.waitForSelector('#address-error', { state: 'attached' });
      assert.equal(await page.$('.wexa-canvas'), null, 'the canvas is not there yet');
      await page.fill('#url-input', 'waiting.example');
      await page.press('#url-input', 'Enter');
      await waitForLog(page, logs, READY);
      await eventually(
        () => page.evaluate(() => [...window.ovexPage.app.cards.values()].some((c) => c.url.includes('waiting.example'))),
        'the card of the address entered meanwhile',
      );
    });
  });

  test('whatever opens over the canvas puts the focused card window aside until the last of them closes', async () => {
    await fixture.withPage({}, async ({ context, page, logs }) => {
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
      // The guide is a box in a corner: the window stays shown and steps
      // aside from it, and takes its whole place again once it closes.
      await page.evaluate(() => window.wexa.startGuide());
      let apart = null;
      await eventually(async () => {
        apart = await page.evaluate((card) => {
          const shown = window.__windows.get(card);
          const guide = document.querySelector('.wexabot-overlay')?.getBoundingClientRect();
          if (!shown?.visible || !guide) return 'hidden';
          const [sx, sy] = [window.screenX || 0, window.screenY || 0];
          const { x, y, width, height } = shown.bounds;
          const clear = x + width <= guide.left + sx || x >= guide.right + sx || y + height <= guide.top + sy || y >= guide.bottom + sy;
          return clear ? 'apart' : 'over';
        }, id);
        return apart === 'apart';
      }, () => `the card window shown beside the guide (${apart})`);
      await page.click('#close-wexabot');
      await windowOverFocusedCard(page, id);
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
    });
  });

  test('the canvas menu closes on a press on a card or a resize handle', async () => {
    await fixture.withPage({}, async ({ context, page }) => {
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
    });
  });

  test('deleted cards leave no listeners on the document', async () => {
    await fixture.withPage({}, async ({ context, page }) => {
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
        for (const id of list) await window.ovexPage.app.deck.remove(id);
      }, ids);
      assert.equal(await page.locator('.wexa-card').count(), 2);
      assert.equal(await count(), before);
    });
  });

  // An emoji without a font for it is drawn as an empty box in the text colour;
  // with the colour emoji font it has colours of its own.
  test('the icons of the status bar and the card buttons are drawn in colour, the symbols as themselves', async () => {
    await fixture.withPage({}, async ({ page }) => {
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
    });
  });

  test('outside texts show as text: addresses, titles and group names holding markup', async () => {
    await fixture.withPage({}, async ({ page }) => {
      const markup = '<img src=x onerror="window.__injected=1">';
      const url = `https://example.org/${markup}`;
      const id = await page.evaluate(async ([u, m]) => {
        const card = await window.wexa.createCard(u);
        await window.ovexPage.app.groupManager.createGroup(m, [card.id]);
        window.ovexPage.app.fullscreen.enter(card);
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
    });
  });

  // Where the shell has the card's window, in page pixels: "hidden", or
  // "inside" when it lies within the canvas and clear of every shown panel
  // (else what is wrong).
  const windowStanding = (page, id) =>
    page.evaluate((card) => {
      const shown = window.__windows.get(card);
      if (!shown?.visible) return 'hidden';
      const { x, y, width, height } = shown.bounds;
      const box = { left: x - (window.screenX || 0), top: y - (window.screenY || 0) };
      box.right = box.left + width;
      box.bottom = box.top + height;
      const area = document.getElementById('content-area').getBoundingClientRect();
      const panels = [...document.querySelectorAll('#oxmir-sidebar.visible, #bottom-nav.visible, .download-toast')].map(
        (e) => e.getBoundingClientRect(),
      );
      const within = box.left >= area.left && box.right <= area.right && box.top >= area.top && box.bottom <= area.bottom;
      const over = panels.filter((p) => p.left < box.right && p.right > box.left && p.top < box.bottom && p.bottom > box.top);
      return within && over.length === 0 ? 'inside' : JSON.stringify({ box, area, over });
    }, id);

  test('a card window stands only where the canvas shows its card, clear of the page\'s panels', async () => {
    await fixture.withPage({}, async ({ page }) => {
      const { id } = await focusFirstCard(page);
      await windowOverFocusedCard(page, id);
      const pan = (dx, dy) => (p) => p.evaluate(([x, y]) => window.ovexPage.app.canvasEngine.pan(x, y), [dx, dy]);
      const sidebar = (p) => p.click('#sidebar-toggle');
      // Each case goes on from where the one before left the page.
      const cases = [
        ['wholly shown', pan(0, -60), 'whole'],
        ['beside the open sidebar', sidebar, 'inside'],
        ['above the bottom bar', (p) => p.evaluate(() => window.ovexPage.app.bottomNav.showNavigation()), 'inside'],
        ['past the right edge, under a toast', async (p) => {
          await sidebar(p);
          await p.evaluate(() => window.ovexPage.app.bottomNav.hideNavigation());
          await pan(350, 0)(p);
          await p.evaluate(() => window.ovexPage.app.downloadHub.showToast('✅ Downloaded: hub.pdf', 'success'));
        }, 'inside'],
        ['past the left edge', pan(-700, 0), 'inside'],
        ['past the bottom edge', pan(0, 300), 'inside'],
        ['all but a strip past the bottom edge', pan(0, 300), 'hidden'],
        ['wholly shown again', pan(350, -600), 'whole'],
      ];
      for (const [name, act, expected] of cases) {
        await act(page);
        let last = null;
        await eventually(async () => {
          last = await windowStanding(page, id);
          if (expected !== 'whole' || last !== 'inside') return last === expected;
          const inner = await shownInnerBounds(page, id);
          const bounds = await page.evaluate((card) => window.__windows.get(card).bounds, id);
          return inner.width === 796 && inner.height === 550 && JSON.stringify(bounds) === JSON.stringify(inner);
        }, () => `${name}: the window ${expected}, not ${last}`);
      }
      await assertCallsFit(page);
    });
  });

  test('a drag moves the card window at most once a frame, in order, and stores only the card\'s place on the canvas', async () => {
    await fixture.withPage({}, async ({ page }) => {
      // The focused card is to be wholly shown, before and after the drag.
      await page.evaluate(() => window.ovexPage.app.canvasEngine.pan(0, -100));
      const { id } = await focusFirstCard(page);
      await windowOverFocusedCard(page, id);
      await page.evaluate(() => {
        // The shell answers moves slowly, a later one sooner than an earlier
        // one, and applies each as it answers.
        const handler = window.webkit.messageHandlers.ovexIpc;
        const answer = handler.postMessage;
        let delay = 400;
        handler.postMessage = async (message) => {
          if (message.cmd === 'update_card_webview') {
            const wait = delay;
            delay = Math.max(0, delay - 10);
            await new Promise((resolve) => setTimeout(resolve, wait));
          }
          return answer(message);
        };
        const repo = window.ovexPage.cardsRepo;
        window.__writes = [];
        for (const name of ['create', 'updatePosition', 'updateSize']) {
          const write = repo[name].bind(repo);
          repo[name] = (...args) => {
            window.__writes.push([name, ...args]);
            return write(...args);
          };
        }
        window.__calls.length = 0;
      });
      // Forty pointer moves within one frame, as a fast drag delivers them.
      await page.evaluate((card) => {
        const title = document.querySelector(`#card-${card} .card-title`);
        const { left, top } = title.getBoundingClientRect();
        const at = (dx, dy) => ({ clientX: left + 10 + dx, clientY: top + 5 + dy, bubbles: true, button: 0 });
        title.dispatchEvent(new MouseEvent('mousedown', at(0, 0)));
        for (let i = 1; i <= 40; i++) document.dispatchEvent(new MouseEvent('mousemove', at(2 * i, i)));
        document.dispatchEvent(new MouseEvent('mouseup', at(80, 40)));
      }, id);
      let last = null;
      await eventually(async () => {
        last = await page.evaluate((card) => window.__windows.get(card).bounds, id);
        // The card slides to where it was let go; the window is to be there.
        const settled = await page.evaluate((card) => {
          const { app } = window.ovexPage;
          const moving = document.getElementById(`card-${card}`).getAnimations().length > 0;
          return !moving && !app.windowSync.placing && !app.webviewManager.windows?.get(card)?.run;
        }, id);
        return settled && JSON.stringify(last) === JSON.stringify(await shownInnerBounds(page, id));
      }, () => `the window where the card ended (last ${JSON.stringify(last)})`);
      const moves = (await calls(page)).filter((c) => c.cmd === 'update_card_webview');
      assert.ok(moves.length >= 1 && moves.length <= 2, `${moves.length} moves for one frame of pointer moves`);
      const writes = await page.evaluate(() => window.__writes);
      const place = await page.evaluate((card) => window.ovexPage.app.cards.get(card).position, id);
      assert.deepEqual(place, { x: 180, y: 140 });
      assert.deepEqual(writes, [['updatePosition', id, 180, 140]], 'one write, of the card\'s place on the canvas');
      assert.equal(last.height, 550, 'the card wholly shown');
      await assertCallsFit(page);
    });
  });

  test('a double click enters fullscreen once, with the one window over the fullscreen frame', async () => {
    await fixture.withPage({}, async ({ page, logs }) => {
      // As the program does: the shell builds the window at once and its
      // answer reaches the page a while later.
      await page.evaluate(() => {
        const handler = window.webkit.messageHandlers.ovexIpc;
        const answer = handler.postMessage;
        handler.postMessage = async (message) => {
          const reply = await answer(message);
          if (message.cmd === 'create_card_webview') await new Promise((resolve) => setTimeout(resolve, 800));
          return reply;
        };
      });
      const [first] = await cardInfo(page);
      const box = await page.locator(`#card-${first.id}`).boundingBox();
      await page.mouse.move(box.x + 100, box.y + 150);
      await page.mouse.down();
      await page.mouse.up();
      // The first click's window is under way when the second click comes.
      await waitForCall(page, (c) => c.cmd === 'create_card_webview', 'the first click\'s window');
      await page.mouse.down({ clickCount: 2 });
      await page.mouse.up({ clickCount: 2 });
      await page.waitForSelector('#fullscreen-overlay');
      let last = null;
      await eventually(async () => {
        last = await page.evaluate((card) => {
          const content = document.getElementById('fullscreen-content').getBoundingClientRect();
          const want = {
            x: Math.round(content.left + (window.screenX || 0)),
            y: Math.round(content.top + (window.screenY || 0)),
            width: Math.round(content.width),
            height: Math.round(content.height),
          };
          const shown = window.__windows.get(card);
          return shown?.visible && JSON.stringify(shown.bounds) === JSON.stringify(want) ? true : JSON.stringify({ shown, want });
        }, first.id);
        return last === true;
      }, () => `the window shown over the fullscreen frame (${last})`);
      const creates = (await calls(page)).filter((c) => c.cmd === 'create_card_webview');
      assert.equal(creates.length, 1);
      assert.ok(!logs.some((l) => l.includes('Failed to create webview') || l.includes('Failed to load webview')), logs.join('\n'));
      await assertCallsFit(page);
    });
  });

  // A card window stands above the whole main window: wherever the page
  // stops drawing its card there (the card shrinks, goes, or another card is
  // drawn over it), the window must go too, or it takes the presses meant for
  // what the page draws in its place.
  test('a card shrunk to a thumbnail loses its window at once, not once its preview is back', async () => {
    await fixture.withPage({}, async ({ page }) => {
      const { id, card } = await focusFirstCard(page);
      await holdAnswers(page, 'capture_webview_screenshot');
      await page.evaluate((cardId) => window.ovexPage.app.cards.get(cardId).setState('thumbnail'), id);
      await eventually(
        () => page.evaluate((cardId) => window.__held.length === 1 && window.__windows.get(cardId).visible === false, id),
        'the window hidden while its preview is still on its way',
      );
      await releaseAnswers(page);
      await eventually(() => card.locator('.card-viewport > svg.card-preview').count(), 'the preview on the card');
      const names = (await calls(page)).map((c) => c.cmd);
      assert.ok(names.lastIndexOf('capture_webview_screenshot') < names.lastIndexOf('set_card_webview_visibility'));
      await assertCallsFit(page);
    });
  });

  test('a card deleted as its window comes back, after fullscreen or a reload, leaves no window behind', async () => {
    await fixture.withPage({}, async ({ page, logs }) => {
      await holdAnswers(page, 'close_card_webview');
      // Each time a card has its size again (and its window may come back).
      await page.evaluate(() => {
        const app = window.ovexPage.app;
        const settled = app.windowSync.settled.bind(app.windowSync);
        window.__settled = [];
        app.windowSync.settled = (card) => settled(card).then(() => window.__settled.push(card.id));
      });
      const [first, second] = await cardInfo(page);
      // How each card comes back: from the fullscreen frame, or by a reload.
      const ways = [
        [first.id, 'fullscreen left'],
        [second.id, 'reloaded'],
      ];
      const shown = (cardId, inFullscreen) =>
        page.evaluate(([id, fullscreen]) => {
          const now = window.__windows.get(id);
          if (!now?.visible) return false;
          const content = document.getElementById('fullscreen-content')?.getBoundingClientRect();
          return !fullscreen || (!!content && Math.round(content.left + (window.screenX || 0)) === now.bounds.x);
        }, [cardId, inFullscreen]);
      for (const [id, how] of ways) {
        await page.evaluate((cardId) => window.ovexPage.app.cards.get(cardId).setState('focused'), id);
        await eventually(() => shown(id, false), `the window of the card to be ${how}`);
        if (how === 'fullscreen left') {
          await page.evaluate((cardId) => window.ovexPage.app.fullscreen.enter(window.ovexPage.app.cards.get(cardId)), id);
          await eventually(() => shown(id, true), `the window over the fullscreen frame of the card to be ${how}`);
        }
        const settledBefore = await page.evaluate((cardId) => window.__settled.filter((c) => c === cardId).length, id);
        // Deleted as it comes back, before it has its size again.
        await page.evaluate(([cardId, fullscreen]) => {
          const app = window.ovexPage.app;
          if (fullscreen) app.fullscreen.leave();
          else app.cards.get(cardId).reload();
          window.__deleting = app.deck.remove(cardId);
        }, [id, how === 'fullscreen left']);
        await eventually(
          () => page.evaluate(([cardId, count]) => window.__held.length === 1 && window.__settled.filter((c) => c === cardId).length > count, [id, settledBefore]),
          `the card ${how} at its size while its window closes`,
        );
        await releaseAnswers(page);
        await page.evaluate(() => window.__deleting);
        await waitForLog(page, logs, `[Wexa Canvas] Deleted card: ${id}`);
        assert.equal(await page.evaluate((cardId) => window.__windows.has(cardId), id), false, `a window of the card ${how} and deleted`);
        const creates = (await calls(page)).filter((c) => c.cmd === 'create_card_webview' && c.args.cardId === id);
        assert.equal(creates.length, 1, `windows made for the card ${how}`);
      }
      await assertCallsFit(page);
    });
  });

  test('a card follows its window\'s page: address, title, the fullscreen header, the record, a visit per page', async () => {
    await fixture.withPage({}, async ({ page, logs }) => {
      const { id, card } = await focusFirstCard(page);
      await page.evaluate(() => {
        window.__visits = [];
        window.__retitled = [];
        window.__records = [];
        const { app, cardsRepo } = window.ovexPage;
        // Answers whether the visit was stored, as the repository does.
        window.__stored = true;
        app.historyRepo.addVisit = async (url, title) => {
          window.__visits.push([url, title]);
          return window.__stored;
        };
        app.historyRepo.retitleLatestVisit = async (url, title) => window.__retitled.push([url, title]);
        const update = cardsRepo.update.bind(cardsRepo);
        cardsRepo.update = (cardId, fields) => {
          window.__records.push([cardId, fields]);
          return update(cardId, fields);
        };
      });
      const send = (payload) =>
        page.evaluate((p) => window.__OVEX_DELIVER__('card-webview-changed', p), { card_id: id, ...payload });
      const shown = () =>
        page.evaluate(() => ({
          header: document.querySelector('#fullscreen-overlay .fullscreen-url')
            ? [document.querySelector('.fullscreen-url').textContent, document.querySelector('.fullscreen-title').textContent]
            : null,
          visits: window.__visits.filter(([url]) => url.startsWith('https://example.org/')),
          retitled: window.__retitled,
        }));
      const texts = async () => [await card.locator('.card-title').textContent(), await card.locator('.card-url').textContent()];

      // A redirect: the new address while it loads, its title once loaded, one visit.
      await send({ url: 'https://example.org/next', title: '', loading: true });
      assert.deepEqual(await texts(), ['Example.org', 'https://example.org/next']);
      await send({ url: 'https://example.org/next', title: 'Next page', loading: false });
      assert.deepEqual(await texts(), ['Next page', 'https://example.org/next']);
      // A later title change is no new visit: the visit takes the new title.
      await send({ url: 'https://example.org/next', title: 'Next page (2)', loading: false });
      assert.equal((await texts())[0], 'Next page (2)');
      assert.deepEqual((await shown()).retitled, [['https://example.org/next', 'Next page (2)']]);

      await page.evaluate((cardId) => window.ovexPage.app.fullscreen.enter(window.ovexPage.app.cards.get(cardId)), id);
      assert.deepEqual((await shown()).header, ['https://example.org/next', 'Next page (2)']);
      await send({ url: 'https://example.org/form?sent=1', title: 'Thanks', loading: false });
      const now = await shown();
      assert.deepEqual(now.header, ['https://example.org/form?sent=1', 'Thanks']);
      assert.deepEqual(now.visits, [
        ['https://example.org/next', 'Next page'],
        ['https://example.org/form?sent=1', 'Thanks'],
      ]);
      const records = await page.evaluate(() => window.__records.filter(([, fields]) => 'url' in fields));
      assert.deepEqual(records.at(-1), [id, { url: 'https://example.org/form?sent=1', title: 'Thanks' }]);
      // What the session keeps is where the card is now.
      const saved = await page.evaluate((cardId) => window.ovexPage.app.sessionCards.list().find((c) => c.id === cardId).url, id);
      assert.equal(saved, 'https://example.org/form?sent=1');
      // Events of other cards, or without an address, change nothing.
      await page.evaluate(() => window.__OVEX_DELIVER__('card-webview-changed', { card_id: 'nobody', url: 'https://x.example/', title: 'x' }));
      await send({ url: '', title: 'blank' });
      assert.equal((await texts())[1], 'https://example.org/form?sent=1');
      // A visit is told as tracked once it is stored, and a refused one never.
      await page.evaluate(() => (window.__stored = false));
      await send({ url: 'https://example.org/refused', title: 'Refused', loading: false });
      await page.evaluate(() => (window.__stored = true));
      await send({ url: 'https://example.org/after', title: 'After', loading: false });
      await waitForLog(page, logs, '[History] Tracked visit: https://example.org/after');
      assert.deepEqual(
        logs.filter((l) => l.startsWith('[History] Tracked visit: https://example.org/')),
        ['next', 'form?sent=1', 'after'].map((p) => `[History] Tracked visit: https://example.org/${p}`),
      );
    });
  });

  test('the content area menu replaces the engine menu and stays inside the window', async () => {
    await fixture.withPage({}, async ({ context, page }) => {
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
      // The new card starts under the pointer, on a panned and zoomed canvas
      // too, and is moved wholly into view.
      await page.evaluate(() => {
        const engine = window.ovexPage.app.canvasEngine;
        engine.pan(-250, 35);
        engine.zoom(-0.5, { x: 0, y: 0 });
      });
      await page.mouse.click(300, 700, { button: 'right' });
      await menu.locator('.context-menu-item', { hasText: 'New Card' }).first().click();
      const cards = await cardInfo(page);
      assert.equal(cards.length, 3);
      assert.deepEqual([cards[2].title, cards[2].url], ['New Tab', 'about:blank']);
      assert.equal(await menu.isVisible(), false);
      const placed = await page.evaluate((id) => {
        const area = document.getElementById('content-area').getBoundingClientRect();
        const card = document.getElementById(`card-${id}`).getBoundingClientRect();
        return {
          inView: card.left >= area.left && card.top >= area.top && card.right <= area.right && card.bottom <= area.bottom,
          left: card.left,
          width: card.width,
        };
      }, cards[2].id);
      assert.equal(placed.inView, true);
      // Only the part below the window's edge was moved up: across, it is at the pointer.
      assert.ok(Math.abs(placed.left - 300) <= 1 && placed.width === 200, JSON.stringify(placed));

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
      // This page has no database: the cards made here say they were not
      // kept, and the notice goes when clicked.
      assert.equal(await page.textContent('.database-notice'), 'Not saved: the database is unavailable. Changes made now are lost.');
      await page.click('.database-notice');
      assert.equal(await page.locator('.database-notice').count(), 0);
      // Sidebar toggle and tabs.
      await page.evaluate(() => document.getElementById('oxmir-sidebar').classList.remove('collapsed'));
      await page.evaluate(() => document.getElementById('oxmir-sidebar').classList.add('collapsed'));
      await page.click('#sidebar-toggle');
      assert.equal(await page.$eval('#oxmir-sidebar', (s) => s.className), 'sidebar visible');
      await page.click('.sidebar-tab[data-tab="history"]');
      assert.equal(await page.$eval('#panel-history', (p) => p.classList.contains('active')), true);
      assert.equal(await page.$eval('#panel-oxmir', (p) => p.classList.contains('active')), false);
      await assertCallsFit(page);
    });
  });

  test('with the database up the saved session comes back and cards are stored', { skip: !existsSync(DB_BINARY) }, async () => {
    const savedAt = Date.now() - 60000;
    const saved = JSON.stringify({
      cards: [
        { id: 'kept-1', url: 'https://one.example/', position_x: 0, position_y: 440, width: 400, height: 300, state: 'focused' },
        { id: 'kept-2', url: 'plinkor://feed', position_x: 900, position_y: 100, width: 400, height: 300, state: 'thumbnail' },
        // A card keeps the name it had (an imported tab's title); a name that
        // is not a text is not taken.
        { id: 'kept-3', url: 'https://three.example/', title: 'Three, as named', position_x: 0, position_y: 800, state: 'thumbnail' },
        { id: 'kept-4', url: 'https://four.example/', title: { html: '<b>' }, position_x: 450, position_y: 800, state: 'thumbnail' },
      ],
      timestamp: savedAt,
      version: '1.0.0',
    });
    // The age the page tells is that of the moment it read the session, some
    // time between opening the page and its start-up.
    const minutesOld = () => Math.round((Date.now() - savedAt) / 60000);
    const youngest = minutesOld();
    await fixture.withPage({ database: true, storage: { ovex_session_v1: saved } }, async ({ page, logs }) => {
      const oldest = minutesOld();
      assert.ok(logs.includes('[Wexa Canvas] ✅ OvexAdmin backend ready'), logs.join('\n'));
      const restored = logs.map((l) => l.match(/^\[SessionManager\] ✅ Restored 4 cards \((\d+)m old\)$/)).find(Boolean);
      assert.ok(restored && restored[1] >= youngest && restored[1] <= oldest, logs.join('\n'));
      assert.deepEqual(
        (await cardInfo(page)).map((c) => [c.id, c.title, c.left, c.top]),
        [
          ['kept-1', 'One.example', '0px', '440px'],
          ['kept-2', 'Plinkor', '900px', '100px'],
          ['kept-3', 'Three, as named', '0px', '800px'],
          ['kept-4', 'Four.example', '450px', '800px'],
        ],
      );
      const id = await page.evaluate(async () => (await window.wexa.createCard('https://two.example/')).id);
      const created = await eventually(
        () => page.evaluate((cardId) => window.ovexPage.cardsRepo.getByCardId(cardId), id),
        'the new card stored',
      );
      assert.equal(created.url, 'https://two.example/');
      assert.equal(created.z_index, 5);
    });
  });

  test('with the database up a corrupt session gives the default cards, stored', { skip: !existsSync(DB_BINARY) }, async () => {
    await fixture.withPage({ database: true, storage: { ovex_session_v1: '{"cards": [' } }, async ({ page, logs }) => {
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
    });
  });

  // Focusing a card and closing a focused one are ordinary: each finds the
  // card's record first instead of trying a write the database refuses.
  test('focusing stored cards and closing a focused one log no database failure', { skip: !existsSync(DB_BINARY) }, async () => {
    await fixture.withPage({ database: true, storage: { ovex_migrated: 'true' } }, async ({ page, logs }) => {
      const record = (id) => page.evaluate((cardId) => window.ovexPage.cardsRepo.getByCardId(cardId), id);
      const [closed, kept] = (await cardInfo(page)).map((c) => c.id);
      await eventually(async () => (await record(closed)) && (await record(kept)), 'both default cards stored');
      for (const id of [closed, kept]) {
        const visits = logs.filter((l) => l.startsWith('[History] Tracked visit:')).length;
        await page.evaluate((cardId) => window.ovexPage.app.cards.get(cardId).setState('focused'), id);
        // The visit is recorded once the window and its record are settled.
        await eventually(() => logs.filter((l) => l.startsWith('[History] Tracked visit:')).length === visits + 1, `the visit of ${id}`);
        // On a busy machine the window is put over the grown card later.
        await windowOverFocusedCard(page, id);
      }
      assert.equal((await record(kept))?.url, 'http://zsearch.z');
      await page.evaluate((id) => window.ovexPage.app.deck.remove(id), closed);
      await waitForLog(page, logs, `[Wexa Canvas] Deleted card: ${closed}`);
      assert.equal(await record(closed), null);
      const failures = logs.filter((l) => l.startsWith('[CanvasCardsRepo] Failed'));
      assert.deepEqual(failures, []);
    });
  });
});

// Alone, after the others: with the sidebar opened it draws more, which would
// weigh on the timing of the tests running beside it.
describe('the main page at rest', () => {
  const fixture = pageFixture();

  test('at rest only the window edges animate; the sidebar animates while it is open', async () => {
    await fixture.withPage({}, async ({ page }) => {
      const running = () =>
        page.evaluate(() =>
          document
            .getAnimations()
            .filter((a) => a.playState === 'running' && a.animationName)
            .map((a) => a.animationName),
        );
      // The intelligence panel is built in the collapsed sidebar; its relay line glows while the mesh is joined.
      await eventually(() => page.$('#oxmir-sidebar.collapsed .oxmir-relay-line'), 'the relay line');
      await page.evaluate(async () => {
        const handler = window.webkit.messageHandlers.ovexIpc;
        const fallback = handler.postMessage;
        const joined = { listening: true, peer_count: 1, bytes_sent: 0, bytes_received: 0 };
        handler.postMessage = (message) =>
          message.kind === 'invoke' && message.cmd === 'mesh_get_stats'
            ? { ok: true, value: joined }
            : fallback.call(handler, message);
        await window.ovexPage.app.statusManager.updateMeshStats();
        window.ovexPage.app.components.oxmirUI.updateStats();
      });
      await eventually(() => page.$('#oxmir-relay-line:not(.offline)'), 'the relay line of a joined mesh');
      // A preview that has just been drawn fades in for a moment first.
      let atRest = [];
      await eventually(async () => {
        atRest = await running();
        return !atRest.includes('card-preview-in');
      }, 'the previews to have faded in');
      assert.deepEqual([...new Set(atRest)].sort(), ['edge-flow-x', 'edge-flow-y'], atRest.join(', '));
      await page.click('#oxmir-quick-btn');
      await eventually(async () => (await running()).includes('oxmir-status-glow'), 'the glow to run');
      await page.click('#sidebar-toggle');
      await eventually(async () => !(await running()).includes('oxmir-status-glow'), 'the glow to pause');
    });
  });

  test("the intelligence panel's figures and graph stand still while the sidebar is collapsed", async () => {
    await fixture.withPage({ fakeClock: true }, async ({ page }) => {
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
    });
  });
});
