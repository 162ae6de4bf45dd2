// The community page in headless Chromium as the main window hosts it: put
// aside and put back, the post cards' reveal, and the page's timers under a
// clock of the test's own.
import assert from 'node:assert/strict';
import { test } from 'node:test';

import { FakeCommunity, feedCalls, pageSuite, seedCommunity, waitUntil } from './support.mjs';

const { start } = pageSuite();

// The main window puts a page aside when another one takes its view, and puts
// the same nodes back when it is shown again.
async function putAside(page) {
  await page.evaluate(() => {
    window.__first = plinkor;
    window.__app = document.getElementById('app');
    window.__app.remove();
  });
  await page.waitForFunction(() => window.__first.neural.resonanceInterval === null && window.__first.neural.neuralStatsInterval === null);
}

test('a page put aside rests; new markup put in (the page shown anew) replaces it with a new running instance', async (t) => {
  const community = new FakeCommunity();
  seedCommunity(community, { posts: 3 });
  const { page } = await start(t, { community });
  await putAside(page);
  assert.deepEqual(
    await page.evaluate(() => [__first.neural.neuralStatsInterval, __first.neural.resonanceInterval, __first.destroyed, plinkor === __first]),
    [null, null, false, true],
  );
  await page.evaluate(async () => {
    const markup = new DOMParser().parseFromString(await (await fetch('/index.html')).text(), 'text/html');
    document.body.prepend(document.adoptNode(markup.getElementById('app')));
  });
  await page.waitForFunction(() => plinkor !== window.__first && plinkor.feedContainer?.isConnected);
  assert.equal(await page.evaluate(() => window.__first.destroyed), true);
  await page.waitForFunction(() => document.querySelectorAll('#feed-container .post-card').length === 3);
  const firstPages = () => feedCalls(community).filter((args) => args.offset === 0);
  assert.equal(firstPages().length, 2);
  assert.equal(await page.evaluate(() => plinkor.destroyed), false);
  await page.click('.algo-btn[data-algo="new"]');
  await waitUntil(page, () => firstPages().at(-1).algorithm === 'new', 'the new instance answering its buttons');
  assert.equal(firstPages().length, 3, 'one handler per control');
});

test('the same page put back comes alive again: timers, peer refresh, visualizers and endless scrolling', async (t) => {
  const community = new FakeCommunity();
  seedCommunity(community, { posts: 45 });
  const { page } = await start(t, { community });
  await putAside(page);
  const steps = () => community.callsOf('step_neuroresonance_network').length;
  const running = () =>
    page.evaluate(() => ({
      stats: plinkor.neural.neuralStatsInterval !== null,
      resonance: plinkor.neural.resonanceInterval !== null,
      peers: !!plinkor.peerManager?.refreshTimer,
      neural: plinkor.neural.neuralViz.frame !== null,
      network: plinkor.neural.resonanceViz.frame !== null,
    }));
  assert.deepEqual(await running(), { stats: false, resonance: false, peers: false, neural: false, network: false });

  await page.evaluate(() => document.body.prepend(window.__app));
  await waitUntil(page, async () => Object.values(await running()).every(Boolean), 'the timers and pictures running');
  assert.equal(await page.evaluate(() => plinkor === window.__first && !plinkor.destroyed), true);
  const before = steps();
  await waitUntil(page, () => steps() > before, 'a resonance step after coming back', 10000);

  // Scrolling to the end of the feed asks for the next page.
  const nextPages = () => feedCalls(community).filter((args) => args.offset > 0).length;
  const pagesBefore = nextPages();
  await page.evaluate(() => document.querySelector('#feed-container .post-card:last-of-type').scrollIntoView());
  await waitUntil(page, () => nextPages() > pagesBefore, 'the next feed page after coming back');
  await page.waitForFunction(() => document.querySelectorAll('#feed-container .post-card').length > 20);
});

test('the shared look stays the same after a community view and a profile view came and went', async (t) => {
  const community = new FakeCommunity();
  seedCommunity(community, { posts: 3 });
  const { page } = await start(t, { community });
  const look = () =>
    page.evaluate(() => {
      const pick = (element, keys) => {
        const style = getComputedStyle(element);
        return Object.fromEntries(keys.map((key) => [key, style[key]]));
      };
      const probe = document.createElement('div');
      probe.innerHTML =
        '<div class="modal-overlay active"><div class="modal"><button class="btn btn-primary">a</button>' +
        '<button class="btn btn-secondary">b</button><div class="form-group"><input></div></div></div>';
      probe.style.display = 'none';
      document.body.append(probe);
      const out = {
        card: pick(document.querySelector('#user-communities .community-card'), ['backgroundColor', 'borderTopColor', 'padding', 'borderRadius', 'display', 'gap']),
        icon: pick(document.querySelector('#user-communities .community-icon'), ['width', 'height', 'backgroundImage', 'fontSize']),
        name: pick(document.querySelector('#user-communities .community-name'), ['fontSize', 'fontWeight', 'color']),
        stat: pick(document.querySelector('#stat-neurons'), ['color', 'fontFamily', 'fontWeight']),
        algo: pick(document.querySelector('.algo-btn.active'), ['backgroundImage', 'color', 'fontWeight']),
        navButton: pick(document.querySelector('#create-post-btn'), ['backgroundColor', 'borderRadius', 'fontSize']),
        primary: pick(probe.querySelector('.btn-primary'), ['backgroundImage', 'padding', 'borderRadius', 'fontWeight']),
        secondary: pick(probe.querySelector('.btn-secondary'), ['backgroundColor', 'borderTopWidth']),
        overlay: pick(probe.querySelector('.modal-overlay'), ['position', 'zIndex', 'backgroundColor']),
        dialog: pick(probe.querySelector('.modal'), ['backgroundColor', 'padding', 'maxWidth', 'borderRadius']),
        field: pick(probe.querySelector('.form-group input'), ['backgroundColor', 'padding', 'borderRadius', 'fontSize']),
      };
      probe.remove();
      return out;
    });
  // Hover looks animate; read the look with the pointer away from everything
  // once every transition has run (only endless animations are left).
  const rest = async () => {
    await page.mouse.move(2, 2);
    await page.waitForFunction(() =>
      document.getAnimations().every((animation) => animation.effect?.getComputedTiming().iterations === Infinity),
    );
  };
  await rest();
  const before = await look();
  assert.equal(before.card.backgroundColor, 'rgb(42, 42, 42)');
  assert.equal(before.stat.color, 'rgb(0, 255, 136)');
  assert.match(before.primary.backgroundImage, /linear-gradient\(135deg, rgb\(0, 255, 255\), rgb\(255, 0, 255\)\)/);
  await page.click('#user-communities .community-card >> nth=0');
  await page.waitForSelector('#community-view-container');
  await page.click('#profile-btn');
  await page.waitForSelector('#profile-view-container');
  await rest();
  assert.deepEqual(await look(), before, 'while a view is shown');
  await page.click('.back-to-feed-btn');
  await rest();
  assert.deepEqual(await look(), before, 'after going back');
});

test('a post card stays invisible until it is revealed, then fades and rises into place', async (t) => {
  const community = new FakeCommunity();
  seedCommunity(community, { posts: 25 });
  const { page } = await start(t, { community });
  const last = page.locator('#feed-container .post-card').nth(19);
  const style = () =>
    last.evaluate((card) => ({
      visible: card.classList.contains('visible'),
      opacity: getComputedStyle(card).opacity,
      transform: getComputedStyle(card).transform,
      transition: getComputedStyle(card).transitionDuration.split(', ')[0],
      timing: getComputedStyle(card).transitionTimingFunction.match(/^[a-z-]+(\([^)]*\))?/)[0],
    }));
  assert.deepEqual(await style(), {
    visible: false,
    opacity: '0',
    transform: 'matrix(1, 0, 0, 1, 0, 20)',
    transition: '0.4s',
    timing: 'cubic-bezier(0.4, 0, 0.2, 1)',
  });
  await last.scrollIntoViewIfNeeded();
  await page.waitForFunction((card) => card.classList.contains('visible'), await last.elementHandle());
  await page.waitForFunction((card) => getComputedStyle(card).opacity === '1', await last.elementHandle());
});

test('timers: a resonance step every 2 s, the statistics every 10 s, the sidebar drift every 5 s', async (t) => {
  const community = new FakeCommunity();
  seedCommunity(community, { posts: 1 });
  const { page, context } = await start(t, { community, clock: true });
  // The page's clock has run on its own until now; it stops a little ahead of
  // where the page stands, however long the way here took.
  await context.clock.pauseAt((await page.evaluate(() => Date.now())) + 5000);
  const userId = await page.evaluate(() => plinkor.currentUser.id);
  // A trained profile, so the statistics have figures to show.
  community.run('train_neural_profile', { userId, interactions: [] });
  await page.evaluate(() => {
    for (const id of ['neural-coherence', 'neural-fitness']) {
      const element = document.createElement('span');
      element.id = id;
      document.body.append(element);
    }
  });
  community.calls.length = 0;
  const count = (cmd) => community.callsOf(cmd).length;

  await context.clock.runFor(2000);
  await waitUntil(page, () => count('step_neuroresonance_network') === 1, 'one resonance step');
  assert.deepEqual(community.callsOf('step_neuroresonance_network')[0], { dt: 0.1 });
  await context.clock.runFor(2000);
  await waitUntil(page, () => count('step_neuroresonance_network') === 2, 'a second resonance step');
  await context.clock.runFor(6000);
  await waitUntil(page, () => count('get_neural_stats') === 1, 'the statistics after 10 s');
  assert.deepEqual(community.callsOf('get_neural_stats')[0], { userId });
  await page.waitForFunction(() => document.getElementById('neural-fitness').textContent !== '');
  assert.deepEqual(
    await page.evaluate(() => [document.getElementById('neural-coherence').textContent, document.getElementById('neural-fitness').textContent]),
    ['30.0%', '0.00'],
  );
  assert.equal(count('step_neuroresonance_network'), 5);

  // The sidebar figures drift by themselves; a training call writes the
  // user's own figures, which stand until the next drift.
  const neurons = () => page.textContent('#stat-neurons');
  const drifted = await neurons();
  assert.match(drifted, /^124,5\d\d$/);
  await page.evaluate((id) => {
    for (let i = 0; i < 10; i++) plinkor.neural.recordInteraction(id, 'view', 1500);
  }, community.posts.keys().next().value);
  await waitUntil(page, async () => (await neurons()) === '200', "the user's figures after training");
  assert.equal(await page.textContent('#stat-synapses'), '50');
  assert.equal(await page.textContent('#stat-generation'), '2');
  assert.equal(await page.textContent('#stat-fitness'), '10.0%');
  await context.clock.runFor(5000);
  await waitUntil(page, async () => (await neurons()).startsWith('124,5'), 'the next drift');
});

// The main window shows a page anew by putting a new copy of its markup into
// its document and running its classic scripts again; the instance of the old
// copy goes, and its particle background with everything it gave the window.
test('a page shown anew leaves no listener, frame or list entry of the old particle background', async (t) => {
  const community = new FakeCommunity();
  seedCommunity(community, { posts: 3 });
  const { page } = await start(t, { community });
  await page.evaluate(() => {
    // Every resize listener the window holds, by the function given.
    const live = new Set();
    const add = EventTarget.prototype.addEventListener;
    const remove = EventTarget.prototype.removeEventListener;
    window.__resizeListeners = live;
    window.addEventListener = function (type, listener, options) {
      if (type === 'resize') live.add(listener);
      return add.call(this, type, listener, options);
    };
    window.removeEventListener = function (type, listener, options) {
      if (type === 'resize') live.delete(listener);
      return remove.call(this, type, listener, options);
    };
  });
  const showAnew = () =>
    page.evaluate(async () => {
      const markup = new DOMParser().parseFromString(await (await fetch('/index.html')).text(), 'text/html');
      const old = plinkor;
      // What the main window does: the old copy out, the new one in, its
      // classic inline script run again by a fresh element.
      document.getElementById('app').remove();
      document.getElementById('particles-js').remove();
      document.body.prepend(document.adoptNode(markup.getElementById('app')));
      document.body.prepend(document.adoptNode(markup.getElementById('particles-js')));
      const inline = [...markup.querySelectorAll('script:not([src])')].find((s) => s.textContent.includes('particlesJS'));
      const script = document.createElement('script');
      script.textContent = inline.textContent;
      document.body.append(script);
      return old;
    });
  await page.waitForFunction(() => plinkor.particles.instance());
  // The first copy came before the listeners were counted; the rounds start
  // from one made under the count.
  await showAnew();
  await page.waitForFunction(() => plinkor.particles.instance() && !plinkor.destroyed);
  // Each copy's background draws on its own canvas; a frame of an old one
  // after it went counts here.
  const rounds = 3;
  for (let round = 0; round < rounds; round++) {
    await page.evaluate(() => {
      const old = plinkor.particles.instance();
      window.__oldDraws = 0;
      const draw = old.fn.particlesDraw;
      old.fn.particlesDraw = (...args) => {
        window.__oldDraws += 1;
        return draw(...args);
      };
      window.__listenersBefore = window.__resizeListeners.size;
    });
    await showAnew();
    await page.waitForFunction(() => plinkor.particles.instance() && plinkor.feedContainer?.isConnected && !plinkor.destroyed);
    // Frames drawn before the old copy went are not counted.
    await page.evaluate(() => (window.__oldDraws = 0));
    // A few frames of the new background, none of the old one.
    await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(r, 200)))));
    assert.deepEqual(
      await page.evaluate(() => ({
        draws: window.__oldDraws,
        listeners: window.__resizeListeners.size - window.__listenersBefore,
        instances: window.pJSDom.length,
        canvases: document.querySelectorAll('canvas.particles-js-canvas-el').length,
      })),
      { draws: 0, listeners: 0, instances: 1, canvases: 1 },
      `round ${round}`,
    );
  }
});
