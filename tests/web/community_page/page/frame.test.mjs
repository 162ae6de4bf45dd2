// The community page's frame in headless Chromium: the files it loads and its
// document, the title bar, the community cards, the width rules, and the
// layout at window sizes where its parts used to leave the window (the
// sidebars at a large window, the navigation bar between the width rules).
import assert from 'node:assert/strict';
import { test } from 'node:test';

import { FakeCommunity, pageSuite, seedCommunity, waitUntil } from './support.mjs';

const suite = pageSuite();
const { start } = suite;

test('the page loads only local files: its sheets, its modules, the three libraries and its two faces', async (t) => {
  const { page, requests } = await start(t);
  const outside = requests.filter((url) => {
    const { protocol, hostname } = new URL(url);
    return !(protocol === 'data:' || hostname === '127.0.0.1' || hostname === 'localhost');
  });
  assert.deepEqual(outside, []);
  assert.deepEqual(suite.server.missing, []);
  assert.deepEqual(
    await page.evaluate(() => [typeof particlesJS, typeof Zdog, typeof gsap, typeof Zdog.Illustration, typeof gsap.to]),
    ['function', 'object', 'object', 'function', 'function'],
  );
  assert.equal(await page.locator('#particles-js canvas.particles-js-canvas-el').count(), 1);
  const sheets = await page.evaluate(() =>
    [...document.styleSheets].map((sheet) => [new URL(sheet.href).pathname, sheet.cssRules.length > 0]),
  );
  const faces = ['inter/300', 'inter/400', 'inter/500', 'inter/600', 'inter/700', 'fira-code/400', 'fira-code/500'];
  assert.deepEqual(sheets, [
    ...faces.map((face) => [`/vendor/fonts/${face}.css`, true]),
    ['/styles/main.css', true],
    ['/styles/components.css', true],
    ['/styles/neural.css', true],
    ['/styles/wexa-titlebar.css', true],
    ['/styles/peers.css', true],
    ['/styles/distributed-network.css', true],
  ]);
  // The page's two faces are the bundled ones, not the system's.
  const loaded = await page.evaluate(async () => {
    await Promise.all([document.fonts.load('400 16px Inter'), document.fonts.load('700 16px Inter'), document.fonts.load('400 16px "Fira Code"')]);
    return [...document.fonts].filter((f) => f.status === 'loaded').map((f) => `${f.family.replaceAll('"', '')} ${f.weight}`);
  });
  for (const face of ['Inter 400', 'Inter 700', 'Fira Code 400']) assert.ok(loaded.includes(face), `${face} in ${loaded}`);
  assert.ok(requests.some((url) => url.endsWith('/vendor/fonts/inter/files/inter-latin-400-normal.woff2')));
  assert.equal(await page.evaluate(() => getComputedStyle(document.body).lineHeight), `${16 * 1.6}px`);
  assert.equal(await page.title(), 'Plinkor - Decentralized Social Network');
});

test('the title bar: built only at its own schemes, drives the window, drags from its left and middle', async (t) => {
  const { page, shellCalls, windowState } = await start(t);
  assert.equal(await page.locator('#wexa-titlebar').count(), 0, 'no bar at an http: address');
  assert.deepEqual(
    await page.evaluate(async () => {
      const { shouldCreateTitleBar } = await import('./components/WexaTitleBar.js');
      return ['plinkor:', 'plinkor-asset:', 'ovex:', 'http:'].map((protocol) => shouldCreateTitleBar({ protocol }));
    }),
    [true, true, false, false],
  );
  await page.evaluate(async () => {
    const { WexaTitleBar } = await import('./components/WexaTitleBar.js');
    new WexaTitleBar();
  });
  assert.equal(await page.evaluate(() => document.body.firstElementChild.id), 'wexa-titlebar');
  assert.equal(await page.evaluate(() => document.body.style.paddingTop), '40px');
  assert.equal(await page.textContent('.wexa-title'), 'Plinkor');
  assert.equal(await page.textContent('.wexa-neural-text'), 'Neural Active');
  const box = await page.locator('#wexa-titlebar').boundingBox();
  assert.deepEqual([box.y, box.height, box.width], [0, 40, 1400]);

  const ops = () => shellCalls.map((call) => call.op).filter((op) => op.startsWith('window.'));
  shellCalls.length = 0;
  await page.click('#wexa-maximize-btn');
  await waitUntil(page, () => windowState.maximized, 'maximised');
  await page.click('#wexa-maximize-btn');
  await waitUntil(page, () => !windowState.maximized, 'restored');
  await page.click('#wexa-maximize-btn');
  await waitUntil(page, () => windowState.maximized, 'maximised again');
  assert.deepEqual(ops(), [
    'window.is_maximized',
    'window.maximize',
    'window.is_maximized',
    'window.unmaximize',
    'window.is_maximized',
    'window.maximize',
  ]);

  shellCalls.length = 0;
  await page.hover('#wexa-minimize-btn');
  await page.mouse.down();
  await page.mouse.up();
  await page.hover('.wexa-neural-text');
  await page.mouse.down();
  await page.mouse.up();
  await page.hover('.wexa-title');
  await page.mouse.down();
  await page.mouse.up();
  await page.click('#wexa-close-btn');
  await waitUntil(page, () => windowState.closed, 'closed');
  assert.deepEqual(ops(), ['window.minimize', 'window.start_dragging', 'window.start_dragging', 'window.close']);
});

test('without the shell the title bar is drawn and its buttons do nothing', async (t) => {
  const { page, logs, shellCalls } = await start(t, { shell: false });
  await page.evaluate(async () => {
    const { WexaTitleBar } = await import('./components/WexaTitleBar.js');
    new WexaTitleBar('Plain');
  });
  assert.ok(logs.some((line) => line.startsWith('warning:') && line.includes('title bar buttons are disabled')));
  for (const id of ['wexa-minimize-btn', 'wexa-maximize-btn', 'wexa-close-btn']) await page.click(`#${id}`);
  assert.equal(await page.textContent('.wexa-title'), 'Plain');
  assert.deepEqual(shellCalls, []);
  assert.ok(!logs.some((line) => line.startsWith('pageerror')), logs.join('\n'));
});

test('community cards: letter, name as text, member counts, and the record handed to the click', async (t) => {
  const { page } = await start(t);
  const cards = await page.evaluate(async () => {
    const { createCommunityCard } = await import('./components/CommunityCard.js');
    const rows = [
      ['engineering', 999],
      ['<b>bold</b>', 1000],
      ['ÉCOLE', 1240],
      ['z', 640],
      ['huge', 2100000],
    ];
    return rows.map(([name, member_count]) => {
      const record = { id: `id-${name}`, name, member_count };
      let got = null;
      const card = createCommunityCard(record, (value) => (got = value));
      card.click();
      const bare = createCommunityCard(record);
      bare.click();
      return {
        className: card.className,
        id: card.dataset.communityId,
        letter: card.querySelector('.community-icon').textContent,
        name: card.querySelector('.community-name').textContent,
        markup: card.querySelector('.community-name').innerHTML,
        members: card.querySelector('.community-members').textContent,
        sameRecord: got === record,
        attached: card.isConnected,
      };
    });
  });
  assert.deepEqual(
    cards.map((c) => [c.letter, c.name, c.members]),
    [
      ['E', 'engineering', '999 members'],
      ['<', '<b>bold</b>', '1.0k members'],
      ['É', 'ÉCOLE', '1.2k members'],
      ['Z', 'z', '640 members'],
      ['H', 'huge', '2.1M members'],
    ],
  );
  assert.equal(cards[1].markup, '&lt;b&gt;bold&lt;/b&gt;');
  assert.ok(cards.every((c) => c.className === 'community-card' && c.sameRecord && !c.attached));
  assert.equal(cards[0].id, 'id-engineering');
});

test('width rules: three columns up to the window\'s own 1200 px, no right sidebar at 1000, no left one at 768', async (t) => {
  const { page } = await start(t, { viewport: { width: 1201, height: 800 } });
  const layout = () =>
    page.evaluate(() => ({
      columns: getComputedStyle(document.getElementById('app')).gridTemplateColumns.split(' ').length,
      left: getComputedStyle(document.querySelector('.sidebar')).display,
      right: getComputedStyle(document.querySelector('.right-sidebar')).display,
      heading: getComputedStyle(document.querySelector('.nav-brand h1')).fontSize,
    }));
  assert.deepEqual(await layout(), { columns: 3, left: 'block', right: 'block', heading: '24px' });
  await page.setViewportSize({ width: 1200, height: 800 });
  assert.deepEqual(await layout(), { columns: 3, left: 'block', right: 'block', heading: '24px' });
  await page.setViewportSize({ width: 1000, height: 800 });
  assert.deepEqual(await layout(), { columns: 2, left: 'block', right: 'none', heading: '24px' });
  await page.setViewportSize({ width: 768, height: 800 });
  assert.deepEqual(await layout(), { columns: 1, left: 'none', right: 'none', heading: '19.2px' });
});

test('the document: its libraries with the nonce attribute, its modules in order and the regions the scripts use', async (t) => {
  const { page } = await start(t);
  const doc = await page.evaluate(async () => {
    const html = new DOMParser().parseFromString(await (await fetch('/index.html')).text(), 'text/html');
    const path = (url) => new URL(url).pathname;
    const text = (selector) => [...html.querySelectorAll(selector)].map((e) => e.textContent.trim().replace(/\s+/g, ' '));
    return {
      lang: html.documentElement.lang,
      viewport: html.querySelector('meta[name="viewport"]').content,
      libraries: [...html.querySelectorAll('head script[src]')].map((s) => [path(s.src), s.hasAttribute('nonce'), s.type]),
      modules: [...html.querySelectorAll('script[type="module"]')].map((s) => path(s.src)),
      inline: html.querySelectorAll('script:not([src])').length,
      algorithms: [...html.querySelectorAll('.algo-btn')].map((b) => [b.dataset.algo, b.textContent, b.classList.contains('active')]),
      stats: text('#neural-stats-display .stat-label'),
      about: text('.about li'),
      canvases: [...html.querySelectorAll('canvas')].map((c) => [c.id, c.getAttribute('width'), c.getAttribute('height')]),
      main: [...html.querySelector('main.main-content').children].map((e) => `${e.id}.${e.className}`),
      placeholder: html.getElementById('search-input').placeholder,
      modal: html.getElementById('modal-container').children.length,
    };
  });
  assert.deepEqual(doc, {
    lang: 'en',
    viewport: 'width=device-width, initial-scale=1.0',
    libraries: [
      ['/vendor/zdog.dist.min.js', true, ''],
      ['/vendor/particles.js', true, ''],
      ['/vendor/gsap.min.js', true, ''],
    ],
    modules: [
      '/components/WexaTitleBar.js',
      '/lib/api.js',
      '/lib/neural.js',
      '/lib/intersectionObserver.js',
      '/components/PeerManager.js',
      '/components/PostCard.js',
      '/components/CreatePost.js',
      '/components/CommunityCard.js',
      '/components/NeuralVisualizer.js',
      '/main.js',
    ],
    inline: 1,
    algorithms: [
      ['hot', '🔥 Hot', true],
      ['new', '🆕 New', false],
      ['top', '⭐ Top', false],
      ['neural', '🧠 Neural', false],
      ['resonance', '🌊 Resonance', false],
    ],
    stats: ['Neurons:', 'Synapses:', 'Generation:', 'Fitness:'],
    about: ['🔐 Local-first data', '🧠 AI-powered feeds', '🌐 Zero central servers', '🔬 Neurosymbolic AI'],
    canvases: [
      ['logo-zdog', '60', '60'],
      ['neural-viz', '200', '150'],
      ['resonance-viz', '250', '200'],
      ['character-zdog', null, null],
    ],
    main: ['feed-container.feed', 'sentinel.sentinel', 'loading.loading'],
    placeholder: 'Search Plinkor...',
    modal: 0,
  });
  // The peer panel appends itself to the right sidebar during start-up.
  const tail = await page.evaluate(() =>
    [...document.querySelector('.right-sidebar').children].slice(-2).map((e) => e.classList.contains('about')),
  );
  assert.deepEqual(tail, [true, false]);
});

test('the sidebars fit the window and scroll their own content, sticking below the title bar while the feed scrolls', async (t) => {
  // At a plinkor: address the page has its own 40 px title bar; at others none.
  for (const [bar, top] of [[true, 56], [false, 16]]) {
    const community = new FakeCommunity();
    seedCommunity(community, { communities: 10, posts: 30 });
    const { page, context } = await start(t, { community, viewport: { width: 1900, height: 1050 } });
    await page.waitForSelector('.right-sidebar .peer-manager');
    if (bar) {
      await page.evaluate(async () => {
        const { WexaTitleBar } = await import('./components/WexaTitleBar.js');
        new WexaTitleBar();
      });
    }
    const boxes = () =>
      page.evaluate(() =>
        ['.sidebar', '.right-sidebar'].map((selector) => {
          const bar = document.querySelector(selector);
          const box = bar.getBoundingClientRect();
          return { top: Math.round(box.top), bottom: Math.round(box.bottom), scrolls: bar.scrollHeight > bar.clientHeight };
        }),
      );
    await page.evaluate(() => window.scrollTo(0, 2000));
    await waitUntil(page, () => page.evaluate(() => window.scrollY === 2000), 'the feed scrolled');
    // The sidebars' changes are animated for 0.3 s.
    await waitUntil(page, async () => (await boxes()).every((box) => box.top === top), `the sidebars ${top} px from the top`);
    for (const box of await boxes()) {
      assert.equal(box.top, top, `title bar ${bar}`);
      assert.ok(box.bottom <= 1050 - 16, `title bar ${bar}: ${JSON.stringify(box)}`);
    }
    // The right one holds more than the window, the peer panel last: it
    // scrolls, and the panel's end comes into the window.
    assert.equal((await boxes())[1].scrolls, true);
    const panelEnd = await page.evaluate(() => {
      const bar = document.querySelector('.right-sidebar');
      bar.scrollTop = bar.scrollHeight;
      return Math.round(document.querySelector('.peer-manager').getBoundingClientRect().bottom);
    });
    assert.ok(panelEnd <= 1050 - 16, `title bar ${bar}: the panel ends at ${panelEnd}`);
    await context.close();
  }
});

test('between 769 and 1200 px the navigation bar wraps: every button and the search stay inside it', async (t) => {
  const { page } = await start(t, { viewport: { width: 1201, height: 800 } });
  const bar = () =>
    page.evaluate(() => {
      const nav = document.querySelector('.nav-container').getBoundingClientRect();
      const inside = ['.nav-brand', '.nav-search', '#create-post-btn', '#communities-btn', '#profile-btn'].filter((selector) => {
        const box = document.querySelector(selector).getBoundingClientRect();
        return box.left >= nav.left && box.right <= nav.right + 0.5 && box.width > 0;
      });
      const search = document.querySelector('#search-input').getBoundingClientRect();
      const below = document.querySelector('.nav-search').getBoundingClientRect().top >= document.querySelector('.nav-brand').getBoundingClientRect().bottom;
      return { inside: inside.length, rows: below ? 2 : 1, search: search.width >= 200, wide: document.documentElement.scrollWidth <= innerWidth };
    });
  assert.deepEqual(await bar(), { inside: 5, rows: 1, search: true, wide: true });
  for (const width of [1200, 1000, 800, 769]) {
    await page.setViewportSize({ width, height: 600 });
    assert.deepEqual(await bar(), { inside: 5, rows: 2, search: true, wide: true }, `${width} px`);
  }
});

test("at the program's own 1200 x 800 the peer panel is shown, and Disconnect there forgets a kept peer", async (t) => {
  const community = new FakeCommunity({ p2p: true });
  seedCommunity(community, { posts: 3 });
  community.peers.push('192.168.100.201:7432', '192.168.100.202:7432');
  const { page } = await start(t, { community, viewport: { width: 1200, height: 800 } });
  await page.waitForSelector('.right-sidebar .peer-manager .pm-peer-item');
  const panel = await page.evaluate(() => {
    const node = document.querySelector('.peer-manager');
    node.scrollIntoView({ block: 'nearest' });
    const box = node.getBoundingClientRect();
    const ends = [...document.querySelectorAll('.pm-peer-item')].map((row) => {
      const end = row.querySelector('.pm-address-end').getBoundingClientRect();
      const info = row.querySelector('.pm-peer-info').getBoundingClientRect();
      return [row.querySelector('.pm-peer-address').getAttribute('aria-label'), row.querySelector('.pm-address-end').textContent, end.right <= info.right + 0.5];
    });
    return {
      display: getComputedStyle(document.querySelector('.right-sidebar')).display,
      inside: box.width > 0 && box.left >= 0 && box.right <= innerWidth && box.top < innerHeight && box.bottom > 0,
      ends,
      scope: document.getElementById('pm-sync-scope')?.textContent ?? '',
    };
  });
  assert.equal(panel.display, 'block');
  assert.equal(panel.inside, true);
  // The rows show the ends that tell the two peers apart.
  assert.deepEqual(panel.ends, [
    ['192.168.100.201:7432', '201:7432', true],
    ['192.168.100.202:7432', '202:7432', true],
  ]);
  assert.match(panel.scope, /Nothing is passed on to a third copy: each copy sends only to the copies it is connected to\./);

  await page.locator('.pm-peer-item[data-address="192.168.100.201:7432"] .pm-disconnect').click();
  await waitUntil(page, () => page.evaluate(() => document.querySelectorAll('.pm-peer-item').length === 1), 'the row gone');
  assert.deepEqual(community.callsOf('disconnect_peer'), [{ peerAddress: '192.168.100.201:7432' }]);
  assert.deepEqual(community.peers, ['192.168.100.202:7432']);
});
