// The real program's main window page through WebKitWebDriver: the interface
// starts with its regions and the two default cards, is drawn styled, leaves
// cards far off screen out and draws them again once panned into view, and a
// focused card's window follows the card as the canvas pans, keeps inside the
// main window and clear of its sidebar, takes the fullscreen frame on a double
// click, and the card follows its window's page.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import http from 'node:http';
import { afterEach, test } from 'node:test';
import { inflateSync } from 'node:zlib';

import { programForTests } from '../support/webdriver_session.mjs';
import { eventually } from '../support/eventually.mjs';
import { cardWindows, windowsTitled } from '../support/x_windows.mjs';

const REGION_IDS = [
  'titlebar', 'minimize-btn', 'maximize-btn', 'close-btn', 'browser-container', 'oxmir-sidebar',
  'panel-oxmir', 'panel-downloads', 'panel-history', 'panel-neural', 'sidebar-toggle', 'browser-main',
  'tab-bar', 'address-bar', 'url-input', 'protocol-select', 'content-area', 'status-bar', 'mesh-peers',
  'zvpn-status', 'lattice-status', 'dunmarsh-balance', 'context-menu', 'wexa-cards', 'wexa-groups',
];

let site;
// What the site was asked for, in order.
const requested = [];

const browser = programForTests({
  async prepare() {
    site = http.createServer((req, res) => {
      requested.push(req.url);
      if (req.url === '/clicked' || req.url === '/opened-from-card') {
        res.writeHead(204);
        return res.end();
      }
      if (req.url === '/clicker') {
        // A page that opens a window for a user's click, as pages with links do.
        res.writeHead(200, { 'Content-Type': 'text/html' });
        return res.end(`<!doctype html><title>Clicker</title><body style="margin:0;height:100vh;background:#2050f0"
          onclick="fetch('/clicked'); window.open('/opened-from-card')">click</body>`);
      }
      if (req.url === '/hop') {
        res.writeHead(302, { Location: '/landed' });
        return res.end();
      }
      res.writeHead(200, { 'Content-Type': 'text/html' });
      if (req.url === '/landed') {
        // Moves on by itself, as a page's link or script would.
        return res.end(`<!doctype html><title>Landed</title><body>landed<script>
          addEventListener('load', () => setTimeout(() => { location.href = '/second'; }, 300))</script>`);
      }
      if (req.url === '/second') return res.end('<!doctype html><title>Second page</title><body>second</body>');
      res.end('<!doctype html><title>Local test page</title><body style="background:#2050f0">card page</body>');
    });
    await new Promise((resolve) => site.listen(0, '127.0.0.1', resolve));
  },
  cleanUp: () => site?.close(),
});

// A test that fails while the main window is minimised leaves it so, and the
// driver's pointer actions in the next one would wait on it for good.
afterEach(() => {
  const main = windowsTitled('Ovex Browser')[0];
  if (main?.hidden) execFileSync('xdotool', ['windowactivate', '--sync', main.id]);
});

// Just enough of PNG to read the 8-bit RGB or RGBA screenshots WebKit takes.
function decodePng(buffer) {
  let offset = 8;
  let width = 0;
  let height = 0;
  let channels = 0;
  const data = [];
  while (offset < buffer.length) {
    const length = buffer.readUInt32BE(offset);
    const type = buffer.toString('latin1', offset + 4, offset + 8);
    const body = buffer.subarray(offset + 8, offset + 8 + length);
    if (type === 'IHDR') {
      width = body.readUInt32BE(0);
      height = body.readUInt32BE(4);
      assert.equal(body[8], 8, 'bit depth');
      channels = { 2: 3, 6: 4 }[body[9]];
      assert.ok(channels, `colour type ${body[9]}`);
    } else if (type === 'IDAT') {
      data.push(body);
    }
    offset += 12 + length;
  }
  const raw = inflateSync(Buffer.concat(data));
  const stride = width * channels;
  const pixels = Buffer.alloc(height * stride);
  for (let y = 0; y < height; y++) {
    const filter = raw[y * (stride + 1)];
    const line = raw.subarray(y * (stride + 1) + 1, (y + 1) * (stride + 1));
    for (let x = 0; x < stride; x++) {
      const a = x >= channels ? pixels[y * stride + x - channels] : 0;
      const b = y > 0 ? pixels[(y - 1) * stride + x] : 0;
      const c = x >= channels && y > 0 ? pixels[(y - 1) * stride + x - channels] : 0;
      let value = line[x];
      if (filter === 1) value += a;
      else if (filter === 2) value += b;
      else if (filter === 3) value += (a + b) >> 1;
      else if (filter === 4) {
        const p = a + b - c;
        const pa = Math.abs(p - a);
        const pb = Math.abs(p - b);
        const pc = Math.abs(p - c);
        value += pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
      }
      pixels[y * stride + x] = value & 255;
    }
  }
  return {
    width,
    height,
    at(x, y) {
      const i = y * stride + x * channels;
      return [pixels[i], pixels[i + 1], pixels[i + 2]];
    },
  };
}

// A top-level window of the display by its title: its content area and the
// whole window with the window manager's frame, in screen pixels; null when
// it is not shown.
const framedWindow = (title) => windowsTitled(title).find((w) => w.mapped) ?? null;
// The same for a card's window, found by its role, as its title follows its page.
const framedCard = (id) => cardWindows(id).find((w) => w.mapped) ?? null;

// The page's box of an element, in screen pixels (the main window's content
// area is the page).
async function screenBox(selector) {
  const main = framedWindow('Ovex Browser');
  const box = await browser.script(`return document.querySelector(arguments[0]).getBoundingClientRect().toJSON()`, [selector]);
  return {
    left: main.content.left + box.left,
    top: main.content.top + box.top,
    right: main.content.left + box.right,
    bottom: main.content.top + box.bottom,
  };
}

const within = (inner, outer) =>
  inner.left >= outer.left && inner.top >= outer.top && inner.right <= outer.right && inner.bottom <= outer.bottom;

// The card window's client position, and whether the window manager has
// framed it yet (framing moves the client by the frame's edge).
const cardWindow = (id) => cardWindows(id)[0];

test('the interface starts with every region and the two default cards', async () => {
  const cards = await eventually(
    () =>
      browser.script(`return window.ovexPage && document.querySelectorAll('.wexa-card').length === 2
        ? [...document.querySelectorAll('.wexa-card')].map((c) => [c.querySelector('.card-title').textContent,
            c.querySelector('.card-url').textContent])
        : null`),
    'two cards on the canvas',
  );
  assert.deepEqual(cards, [
    ['Portal', 'zdomain://portal'],
    ['Z: zsearch.z', 'http://zsearch.z'],
  ]);
  const missing = await browser.script(
    `return arguments[0].filter((id) => !document.getElementById(id))`,
    [REGION_IDS],
  );
  assert.deepEqual(missing, []);
  assert.equal(await browser.script(`return document.querySelectorAll('.window-edge').length`), 4);
});

test('the page reaches the database server the program started and stores its cards', async () => {
  const stored = await eventually(async () => {
    const reply = await browser.settle(`async () => {
      const { admin, cardsRepo, app } = window.ovexPage;
      if (!admin.isReady()) return null;
      const records = await Promise.all([...app.cards.keys()].map((id) => cardsRepo.getByCardId(id)));
      return records.every(Boolean) ? records.map((r) => [r.url, r.position_x, r.position_y]) : null;
    }`);
    return reply.ok;
  }, 'the default cards in canvas_cards');
  assert.deepEqual(stored, [
    ['zdomain://portal', 100, 100],
    ['http://zsearch.z', 550, 100],
  ]);
});

test('a screenshot of the main window shows the styled title bar, canvas and both cards', async () => {
  // A first start offers the profile import over the canvas; the user puts it off.
  await browser.script(`const later = [...document.querySelectorAll('button')]
      .find((b) => b.textContent.trim() === 'Maybe Later' && b.getClientRects().length > 0);
    if (later) later.click();`);
  await eventually(
    () => browser.script(`return ![...document.querySelectorAll('button')]
      .some((b) => b.textContent.trim() === 'Maybe Later' && b.getClientRects().length > 0)`),
    'the import offer to go',
  );
  // Whatever the first start shows over the canvas has gone once each card is
  // what lies on top at its own left edge.
  await eventually(
    () => browser.script(`const later = [...document.querySelectorAll('button')]
        .find((b) => b.textContent.trim() === 'Maybe Later' && b.getClientRects().length > 0);
      if (later) later.click();
      return [...document.querySelectorAll('.wexa-card')].every((card) => {
        const box = card.getBoundingClientRect();
        return card.contains(document.elementFromPoint(box.left + 1, box.top + box.height / 2));
      });`),
    'the cards uncovered',
  );
  // The picture follows the page a frame or more later, so the screenshot is
  // taken again until it shows the styled page.
  let problems = [];
  await eventually(async () => {
    problems = await styledScreenshotProblems();
    return problems.length === 0;
  }, () => `a styled screenshot: ${problems.join('; ')}`);
});

// What a screenshot of the main window shows that a styled page would not.
async function styledScreenshotProblems() {
  const boxes = await browser.script(`return {
    title: document.getElementById('titlebar').getBoundingClientRect().toJSON(),
    cards: [...document.querySelectorAll('.wexa-card')].map((c) => c.getBoundingClientRect().toJSON()),
    dpr: window.devicePixelRatio }`);
  const { px, dark } = await screenshot(boxes.dpr);
  const problems = [];
  if (Math.round(boxes.title.height) !== 32) problems.push(`title bar height ${boxes.title.height}`);
  if (!dark(px(600, 16))) problems.push(`title bar ${px(600, 16)}`);
  // Empty canvas below the cards: dark, not an unstyled white page.
  if (!dark(px(1100, 700))) problems.push(`canvas ${px(1100, 700)}`);
  for (const box of boxes.cards) problems.push(...cardPictureProblems(px, dark, box));
  return problems;
}

// The test display draws with software GL, where the program turns WebKit's
// compositor off and backdrop blur is not drawn: an open panel must still
// hide what lies behind it, so its own background reads the same over a
// bright patch of the canvas as over the dark canvas.
test('without compositing the open sidebar, admin panel and settings dialog hide what lies behind them', async () => {
  const cases = [
    // [panel, the button that opens and closes it, a point of the panel's own background]
    ['sidebar', 'oxmir-quick-btn', 'sidebar-toggle', `const r = document.querySelector('.sidebar-footer').getBoundingClientRect();
      return { x: r.left + 4, y: r.bottom - 4 };`],
    ['admin panel', 'ovexadmin-btn', 'ovexadmin-btn', `const r = document.querySelector('.ovexadmin-panel').getBoundingClientRect();
      return { x: r.right - 4, y: r.bottom - 4 };`],
    // Below its tabs, clear of its rounded corner.
    ['settings dialog', 'settings-btn', 'settings-overlay', `const r = document.querySelector('.settings-tabs').getBoundingClientRect();
      return { x: r.left + r.width / 2, y: r.bottom - 40 };`],
  ];
  for (const [panel, opener, closer, point] of cases) {
    await browser.script(`document.getElementById(arguments[0]).click()`, [opener]);
    // Open once nothing of it moves any more.
    await eventually(
      () => browser.script(`return document.getAnimations().every((a) => a.playState !== 'running' || a.effect?.getComputedTiming().iterations === Infinity)`),
      `the ${panel} in place`,
    );
    const { x, y } = await browser.script(point);
    const sample = async () => {
      const dpr = await browser.script('return window.devicePixelRatio || 1');
      const image = decodePng(Buffer.from(await browser.cmd('GET', '/screenshot'), 'base64'));
      return image.at(Math.round(x * dpr), Math.round(y * dpr));
    };
    const over = async (colour) => {
      await browser.script(`let patch = document.getElementById('behind-probe');
        if (!patch) {
          patch = document.createElement('div');
          patch.id = 'behind-probe';
          // Above the canvas, under the panels (the sidebar's layer is the browser area's).
          patch.style.cssText = 'position:fixed;inset:0;z-index:800';
          document.getElementById('browser-container').append(patch);
        }
        patch.style.background = arguments[0];`, [colour]);
      // The picture follows the page a frame or more later.
      let last = null;
      return eventually(async () => {
        const now = await sample();
        const steady = last && now.every((v, i) => v === last[i]);
        last = now;
        return steady && now;
      }, `a steady picture of the ${panel}`);
    };
    const onDark = await over('#000000');
    const onBright = await over('#ffffff');
    await browser.script(`document.getElementById('behind-probe').remove()`);
    assert.deepEqual(onBright, onDark, `the ${panel} over a bright canvas`);
    await browser.script(`document.getElementById(arguments[0]).click()`, [closer]);
  }
});

async function screenshot(dpr) {
  const image = decodePng(Buffer.from(await browser.cmd('GET', '/screenshot'), 'base64'));
  const scale = dpr || 1;
  return {
    px: (x, y) => image.at(Math.round(x * scale), Math.round(y * scale)),
    dark: ([r, g, b]) => r < 60 && g < 60 && b < 60,
  };
}

// What the screenshot shows at a card's box that a drawn card would not.
function cardPictureProblems(px, dark, box) {
  const problems = [];
  // The gradient ring on the card's left edge is bright and coloured.
  const ring = px(box.left + 1, box.top + box.height / 2);
  if (Math.max(...ring) <= 120) problems.push(`card ring at ${box.left},${box.top}: ${ring}`);
  // Inside, the card's content is dark.
  const inside = px(box.left + box.width / 2, box.top + box.height / 2);
  if (!dark(inside)) problems.push(`card content at ${box.left},${box.top}: ${inside}`);
  return problems;
}

test('cards far off screen are left out and come back drawn when the canvas is panned to them', async () => {
  // Rows of cards far below the window, made as the page makes them.
  const ids = await browser.settle(`async () => {
    const { app } = window.ovexPage;
    for (let i = app.cards.size; i < 40; i++) await window.wexa.createCard('https://site' + i + '.example/');
    app.canvasEngine.resetZoom();
    return [...app.cards.keys()];
  }`);
  assert.ok(ids.ok, ids.err);
  const [near, far] = [ids.ok[0], ids.ok.at(-1)];
  const rendered = (id) =>
    browser.script(`const r = document.getElementById('card-' + arguments[0]).getClientRects();
      return r.length ? { ...r[0].toJSON(), dpr: window.devicePixelRatio } : null`, [id]);
  assert.equal(await rendered(far), null, 'a card far off screen is rendered');
  const drawnAt = async (id) => {
    let problems = [];
    await eventually(async () => {
      const box = await rendered(id);
      if (!box) {
        problems = ['not rendered'];
        return false;
      }
      const { px, dark } = await screenshot(box.dpr);
      problems = cardPictureProblems(px, dark, box);
      return problems.length === 0;
    }, () => `card ${id} drawn: ${problems.join('; ')}`);
  };
  await drawnAt(near);

  // Its top-left corner to 200, 150 of the canvas.
  await browser.script(`const { app } = window.ovexPage;
    const engine = app.canvasEngine;
    const { x, y } = app.cards.get(arguments[0]).position;
    engine.pan(200 - (engine.transform.translateX + x), 150 - (engine.transform.translateY + y));`, [far]);
  await drawnAt(far);
  assert.equal(await rendered(near), null, 'a card panned off screen is rendered');

  await browser.script('window.ovexPage.app.canvasEngine.resetZoom()');
  await drawnAt(near);
  assert.equal(await rendered(far), null, 'a card panned back off screen is rendered');
});

test('a focused card gets a window titled after it that follows the canvas', async (t) => {
  const probe = await browser.invoke('update_card_webview', { cardId: 'probe', bounds: { x: 0, y: 0, width: 1, height: 1 } });
  if (probe.err && probe.err.includes('not found') && !probe.err.startsWith('Webview not found')) {
    t.skip(`card window commands not available: ${probe.err}`);
    return;
  }
  // The page's requests for the card window, in order.
  await browser.script(`const manager = window.ovexPage.app.webviewManager;
    const invoke = manager.invoke;
    window.__cardBounds = [];
    manager.invoke = (command, args) => {
      if (args && args.bounds) window.__cardBounds.push(args.bounds);
      return invoke(command, args);
    };`);
  const url = `http://127.0.0.1:${site.address().port}/`;
  const created = await browser.settle(`async () => {
    const card = await window.wexa.createCard(${JSON.stringify(url)}, { x: 100, y: 100 });
    card.setState('focused');
    return card.id;
  }`);
  assert.ok(created.ok, created.err);
  const id = created.ok;
  const requested = async () => {
    const bounds = await browser.script('return window.__cardBounds.at(-1) ?? null');
    return bounds && { x: Math.round(bounds.x), y: Math.round(bounds.y) };
  };
  const cardBounds = () =>
    browser.script(`const app = window.ovexPage.app;
      const { x, y } = app.windowBounds.innerBoundsOf(app.cards.get(arguments[0]));
      return { x: Math.round(x), y: Math.round(y) };`, [id]);
  // Where the framed window stands against the place the page asked for: the
  // frame's edge, the same for every place.
  let seen = null;
  const offset = await eventually(async () => {
    const known = await browser.script('return window.ovexPage.app.webviewManager.hasWebview(arguments[0])', [id]);
    const place = await requested();
    const window = cardWindow(id);
    const now = known && place && window.framed ? { x: window.x - place.x, y: window.y - place.y } : null;
    const steady = now && seen && now.x === seen.x && now.y === seen.y;
    seen = now;
    return steady && now;
  }, `the window of card ${id} framed where the page put it`);

  const before = await cardBounds();
  await browser.script(`window.ovexPage.app.canvasEngine.pan(120, 60)`);
  const moved = await cardBounds();
  assert.deepEqual(moved, { x: before.x + 120, y: before.y + 60 }, 'the card moves with the pan');
  await eventually(async () => {
    const place = await requested();
    const window = cardWindow(id);
    return place.x === moved.x && place.y === moved.y && window.x === moved.x + offset.x && window.y === moved.y + offset.y;
  }, 'the card window to move with the pan');
});

// Makes a card at a canvas place and focuses it; answers its id.
async function focusedCard(url, at) {
  const made = await browser.settle(`async () => {
    const card = await window.wexa.createCard(${JSON.stringify(url)}, ${JSON.stringify(at)});
    card.setState('focused');
    return card.id;
  }`);
  assert.ok(made.ok, made.err);
  return made.ok;
}

test('a card window stands inside the main window and clear of its sidebar', async () => {
  const id = await focusedCard(`http://127.0.0.1:${site.address().port}/`, { x: 150, y: 20 });
  const pan = (dx, dy) => browser.script(`window.ovexPage.app.canvasEngine.pan(${dx}, ${dy})`);
  const canvas = async () => screenBox('#content-area');
  const placed = async (check, what) => {
    let last = null;
    await eventually(async () => {
      last = framedCard(id);
      return await check(last);
    }, () => `${what} (window ${JSON.stringify(last)})`);
  };
  await placed(async (w) => w?.framed && within(w.frame, await canvas()), 'the framed card window inside the canvas');

  await browser.script(`document.getElementById('sidebar-toggle').click()`);
  await placed(async (w) => {
    const sidebar = await screenBox('#oxmir-sidebar');
    return w && within(w.frame, await canvas()) && w.frame.left >= sidebar.right;
  }, 'the card window beside the open sidebar');
  await browser.script(`document.getElementById('sidebar-toggle').click()`);

  // The guide in its corner: the window stays shown and makes room for it.
  await browser.script(`window.wexa.startGuide()`);
  await placed(async (w) => {
    const guide = await screenBox('.wexabot-overlay');
    const apart = w && (w.frame.right <= guide.left || w.frame.left >= guide.right || w.frame.bottom <= guide.top || w.frame.top >= guide.bottom);
    return apart && within(w.frame, await canvas());
  }, 'the card window beside the open guide');
  await browser.script(`document.getElementById('close-wexabot').click()`);
  await placed(async (w) => w && within(w.frame, await canvas()) && w.frame.right > (await screenBox('#content-area')).right - 400, 'the card window whole again once the guide closed');

  // Partly past the canvas's left and bottom edges: it shrinks to what the
  // canvas shows, and never stands outside.
  await pan(-300, 250);
  await placed(async (w) => w && within(w.frame, await canvas()), 'the card window cut to the canvas');
  await pan(0, 800);
  await placed(async (w) => w === null, 'the card window hidden with its card out of sight');
  await pan(300, -1050);
  await placed(async (w) => w && within(w.frame, await canvas()), 'the card window back over its card');

  // The main window moved: the card window goes along.
  const main = framedWindow('Ovex Browser');
  const before = framedCard(id);
  await browser.settle(`() => window.__OVEX__.window.setPosition(${main.frame.left + 40}, ${main.frame.top + 30})`);
  await placed(async (w) => {
    const moved = framedWindow('Ovex Browser');
    return moved.content.left === main.content.left + 40 && w && w.frame.left === before.frame.left + 40 &&
      w.frame.top === before.frame.top + 30 && within(w.frame, await canvas());
  }, 'the card window moved with the main window');
  // Minimised: out of sight with it, and back with it.
  await browser.settle(`() => window.__OVEX__.window.minimize()`);
  await placed(async (w) => w === null, 'the card window out of sight with the minimised main window');
  execFileSync('xdotool', ['windowactivate', '--sync', windowsTitled('Ovex Browser')[0].id]);
  await placed(async (w) => w && within(w.frame, await canvas()), 'the card window back with the main window');
  await browser.settle(`() => window.ovexPage.app.deck.remove(${JSON.stringify(id)})`);
});

// The window manager moves the main window (a drag of its title bar, or
// xdotool), maximises and restores it: the window of a card just focused
// (which the page has not moved since it made it) stands over its card the
// same way each time, within the time a user would notice.
test('a card window follows its card when the window manager moves, maximises and restores the main window', async () => {
  const id = await focusedCard(`http://127.0.0.1:${site.address().port}/`, { x: 150, y: 20 });
  const canvas = async () => screenBox('#content-area');
  await eventually(async () => {
    const w = framedCard(id);
    return w?.framed && within(w.frame, await canvas());
  }, 'the framed card window over its card');
  const overCard = async (w) => {
    const card = await screenBox(`#card-${id}`);
    return w && { x: w.content.left - card.left, y: w.content.top - card.top };
  };
  let seen = null;
  const standing = await eventually(async () => {
    const now = await overCard(framedCard(id));
    const steady = now && seen && now.x === seen.x && now.y === seen.y;
    seen = now;
    return steady && now;
  }, 'the card window standing still over its card');
  const stands = async (what) => {
    let last = null;
    await eventually(async () => {
      last = await overCard(framedCard(id));
      return last && last.x === standing.x && last.y === standing.y && within(framedCard(id).frame, await canvas());
    }, () => `the card window over its card ${what} (at ${JSON.stringify(last)}, over it at ${JSON.stringify(standing)})`, 1000, 50);
  };
  for (const [dx, dy] of [[20, 55], [-35, -20]]) {
    const from = framedWindow('Ovex Browser');
    execFileSync('xdotool', ['windowmove', '--sync', from.id, String(from.frame.left + dx), String(from.frame.top + dy)]);
    await eventually(() => framedWindow('Ovex Browser').content.left !== from.content.left, 'the main window moved by the window manager');
    await stands(`after the window manager moved the main window by ${dx}, ${dy}`);
  }
  const maximised = () => framedWindow('Ovex Browser').props.includes('_NET_WM_STATE_MAXIMIZED');
  const pressMaximise = async () => {
    const button = await screenBox('#maximize-btn');
    execFileSync('xdotool', ['mousemove', String(Math.round((button.left + button.right) / 2)), String(Math.round((button.top + button.bottom) / 2)), 'click', '1']);
  };
  await pressMaximise();
  await eventually(maximised, 'the main window maximised');
  await stands('in the maximised main window');
  await pressMaximise();
  await eventually(() => !maximised(), 'the main window restored');
  await stands('in the restored main window');
  await browser.settle(`() => window.ovexPage.app.deck.remove(${JSON.stringify(id)})`);
});

// What the page asks of a card window while the main window is minimised
// holds when it comes back: one shown then stays off the desktop until the
// main window is restored, one hidden then stays hidden after.
test('a card window is on screen only while the page wants it and the main window is not minimised', async () => {
  const origin = `http://127.0.0.1:${site.address().port}/`;
  const hidden = await focusedCard(origin, { x: 150, y: 20 });
  await eventually(() => framedCard(hidden), 'the first card window');
  await browser.settle(`() => window.__OVEX__.window.minimize()`);
  await eventually(() => framedCard(hidden) === null, 'the card window out of sight with the main window');

  await browser.script(`window.ovexPage.app.cards.get(arguments[0]).setState('thumbnail')`, [hidden]);
  const shown = await focusedCard(origin, { x: 600, y: 20 });
  await eventually(
    () => browser.stdout.includes(`[Embedded Webview] Created fully fledged window for card: ${shown}\n`),
    'the second card window made',
  );
  // A window opened after it is mapped after it would have been.
  const tab = await browser.invoke('create_tab_window', { url: origin });
  assert.ok(tab.ok, tab.err);
  await eventually(() => windowsTitled('Ovex Browser - Tab').some((w) => w.mapped), 'the tab window');
  assert.equal(framedCard(shown), null, 'a card window on the desktop while the main window is minimised');
  await browser.invoke('close_tab_window', { tabId: tab.ok });

  execFileSync('xdotool', ['windowactivate', '--sync', windowsTitled('Ovex Browser')[0].id]);
  await eventually(() => framedCard(shown), 'the second card window with the restored main window');
  assert.equal(framedCard(hidden), null, 'the card window the page hid is shown again');
  for (const id of [hidden, shown]) await browser.settle(`() => window.ovexPage.app.deck.remove(${JSON.stringify(id)})`);
});

test('a double click on a card shows its page in the fullscreen frame, with one window', async () => {
  const made = await browser.settle(`async () => (await window.wexa.createCard(${JSON.stringify(
    `http://127.0.0.1:${site.address().port}/?fullscreen`,
  )}, { x: 500, y: 40 })).id`);
  const id = made.ok;
  const at = await browser.script(`const box = document.querySelector('#card-' + arguments[0] + ' .card-viewport').getBoundingClientRect();
    return { x: Math.round(box.left + box.width / 2), y: Math.round(box.top + box.height / 3) };`, [id]);
  const click = [
    { type: 'pointerDown', button: 0 },
    { type: 'pointerUp', button: 0 },
  ];
  // The desktop's pointer stands where the clicks are made, as a user's
  // does. Left elsewhere, a card window that makes room for the card as it
  // grows uncovers it, and the main window hears it move there between the
  // two clicks: the card is dragged away and the double click lands beside it.
  const main = framedWindow('Ovex Browser');
  execFileSync('xdotool', ['mousemove', String(main.content.left + at.x), String(main.content.top + at.y)]);
  await browser.cmd('POST', '/actions', {
    actions: [
      {
        type: 'pointer',
        id: 'mouse',
        parameters: { pointerType: 'mouse' },
        actions: [{ type: 'pointerMove', duration: 0, origin: 'viewport', x: at.x, y: at.y }, ...click, ...click],
      },
    ],
  });
  await browser.until(`return !!document.getElementById('fullscreen-overlay')`, 'the fullscreen overlay');
  let last = null;
  await eventually(async () => {
    last = framedCard(id);
    const content = await screenBox('#fullscreen-content');
    const near = (side) => Math.abs(last.frame[side] - content[side]) <= 1;
    return last?.framed && near('left') && near('top') && near('right') && near('bottom');
  }, () => `the framed card window over the fullscreen frame's content (${JSON.stringify(last)})`);
  const created = browser.stdout.split('\n').filter((l) => l === `[Embedded Webview] Created fully fledged window for card: ${id}`);
  assert.equal(created.length, 1);
  assert.ok(!`${browser.stdout}${browser.stderr}`.includes('already exists'));
  await browser.script(`document.querySelector('.fullscreen-back').click()`);
  await browser.until(`return !document.getElementById('fullscreen-overlay')`, 'fullscreen left');
  await browser.settle(`() => window.ovexPage.app.deck.remove(${JSON.stringify(id)})`);
});

test('a card follows its window\'s page, and each page it shows is a visit', async () => {
  const origin = `http://127.0.0.1:${site.address().port}`;
  const id = await focusedCard(`${origin}/hop`, { x: 150, y: 20 });
  const shown = await browser.until(
    `const card = document.getElementById('card-' + arguments[0]);
     const title = card.querySelector('.card-title').textContent;
     return title === 'Second page' && [title, card.querySelector('.card-url').textContent];`.replace('arguments[0]', JSON.stringify(id)),
    'the card on the page its window went on to',
  );
  assert.deepEqual(shown, ['Second page', `${origin}/second`]);
  let list = [];
  const visits = await eventually(async () => {
    const reply = await browser.settle(`async () => (await window.ovexPage.app.historyRepo.getHistory(20))
      .filter((v) => v.url.startsWith(${JSON.stringify(origin)})).map((v) => [v.url, v.title])`);
    list = reply.ok ?? reply;
    return Array.isArray(list) && list.some(([url, title]) => url === `${origin}/second` && title === 'Second page') && list;
  }, () => `the visits of the card's pages (${JSON.stringify(list)})`);
  assert.ok(visits.some(([url, title]) => url === `${origin}/landed` && title === 'Landed'), JSON.stringify(visits));
  await browser.settle(`() => window.ovexPage.app.deck.remove(${JSON.stringify(id)})`);
});

// A press on the main window brings it to the front. The card windows stay
// in front of it, over their cards, where the user sees and clicks them.
test('a click where a focused card is drawn reaches its page, after a click on the canvas too', async () => {
  const origin = `http://127.0.0.1:${site.address().port}`;
  // Nothing of the first start's import offer over the canvas.
  await eventually(
    () => browser.script(`if (!window.wexa) return false;
      const later = [...document.querySelectorAll('button')]
        .find((b) => b.textContent.trim() === 'Maybe Later' && b.getClientRects().length > 0);
      if (later) later.click();
      return !later;`),
    'the main page without the import offer',
  );
  const made = await browser.settle(`async () => (await window.wexa.createCard(${JSON.stringify(`${origin}/clicker`)}, { x: 150, y: 20 })).id`);
  const id = made.ok;
  const main = framedWindow('Ovex Browser');
  const clickAt = async (selector, fraction) => {
    const box = await screenBox(selector);
    const x = Math.round((box.left + box.right) / 2);
    const y = Math.round(box.top + (box.bottom - box.top) * fraction);
    execFileSync('xdotool', ['mousemove', String(x), String(y), 'click', '1']);
  };
  // Focused by a user's click on its thumbnail.
  await clickAt(`#card-${id} .card-viewport`, 0.5);
  await eventually(() => framedCard(id) && requested.includes('/clicker'), 'the card window on its page');
  const clicks = () => requested.filter((r) => r === '/clicked').length;
  const tabs = async () => (await browser.invoke('get_all_tabs')).ok.length;
  const tabsBefore = await tabs();
  // A press on an empty part of the canvas, away from the card. Earlier
  // tests leave cards about the canvas, and a press on one of them focuses
  // it and gives its own window the focus, so the place is one where the
  // page draws nothing but the canvas, read once no card is still sliding
  // or growing (the card just focused grows into a larger box).
  const empty = await eventually(
    () => browser.script(`if (document.getAnimations().some((a) => a instanceof CSSTransition &&
        a.playState === 'running' && a.effect?.target?.closest?.('.wexa-card'))) return null;
      const engine = window.ovexPage.app.canvasEngine;
      const bare = [engine.canvas, engine.grid, engine.groupsLayer, engine.cardsLayer];
      const area = document.getElementById('content-area').getBoundingClientRect();
      for (let y = area.bottom - 20; y > area.top + 20; y -= 20)
        for (let x = area.right - 20; x > area.left + 20; x -= 20)
          if (bare.includes(document.elementFromPoint(x, y))) return { x: Math.round(x), y: Math.round(y) };
      return null;`),
    'a place on the canvas with nothing drawn on it',
  );
  execFileSync('xdotool', ['mousemove', String(main.content.left + empty.x), String(main.content.top + empty.y), 'click', '1']);
  await eventually(async () => (await browser.script(`return document.hasFocus()`)) === true, 'the main window focused');
  await clickAt(`#card-${id} .card-viewport`, 0.6);
  await eventually(() => clicks() === 1 && requested.includes('/opened-from-card'), () => `the click in the card's page (${JSON.stringify(requested.slice(-5))})`);
  await eventually(async () => (await tabs()) === tabsBefore + 1, 'the window the page opened');
  for (const tab of (await browser.invoke('get_all_tabs')).ok) await browser.invoke('close_tab_window', { tabId: tab.id });
  await browser.settle(`() => window.ovexPage.app.deck.remove(${JSON.stringify(id)})`);
});
