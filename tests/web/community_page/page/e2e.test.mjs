// The community page in the real program: opened at plinkor://, its files
// come from the build tree's resource directory through plinkor-asset://, it
// draws its own title bar that drives the real window, and without a native
// community store (the profile's cannot be read) it runs on sample data.
import assert from 'node:assert/strict';
import { test } from 'node:test';

import { programForTests } from '../../../support/webdriver_session.mjs';
import { eventually } from '../../../support/eventually.mjs';
import { profileWithoutCommunityStore } from '../../../support/sample_data_profile.mjs';

const profile = profileWithoutCommunityStore();
const browser = programForTests({ prepare: () => profile.options, cleanUp: profile.cleanUp });

test('plinkor:// shows the community page from the resource directory, with its title bar, faces and feed', async () => {
  // At a plinkor:// address whose host is a route the sample data is off by
  // default; the program has no native community store here, so the host
  // localhost (a development address) keeps the sample feed on.
  await browser.navigate('plinkor://localhost/feed');
  await eventually(
    () => browser.script('return !!window.plinkor && !!document.querySelector("#feed-container .post-card, #feed-container .feed-empty")'),
    'the feed of the community page',
  );
  const probe = await browser.settle(`() => window.__OVEX__.core.invoke('get_feed', { algorithm: 'hot', limit: 1, offset: 0 })`);
  const native = !('err' in probe);
  assert.equal(
    await browser.script('return document.getElementById("sample-notice")?.textContent ?? null'),
    native ? null : 'Sample data: not connected to the community store',
  );
  const page = await browser.script(`return {
    title: document.title,
    first: document.body.firstElementChild.id,
    padding: document.body.style.paddingTop,
    libraries: [typeof particlesJS, typeof Zdog, typeof gsap],
    particles: document.querySelectorAll('#particles-js canvas').length,
    trending: document.querySelectorAll('#trending-communities .community-card').length,
    yours: document.querySelectorAll('#user-communities .community-card').length,
    avatar: document.getElementById('user-avatar').textContent,
    sheets: [...document.styleSheets].filter((s) => s.href && s.href.startsWith('plinkor-asset://localhost/styles/')).length,
  }`);
  assert.deepEqual(page, {
    title: 'Plinkor - Decentralized Social Network',
    first: 'wexa-titlebar',
    padding: '40px',
    libraries: ['function', 'object', 'object'],
    particles: 1,
    trending: page.yours,
    yours: page.yours,
    avatar: 'U',
    sheets: 6,
  });
  if (!native) assert.ok(page.yours > 0, 'the community lists are filled with sample communities');
  // The two faces come from the resource directory too.
  const faces = await browser.settle(`async () => {
    await Promise.all([document.fonts.load('400 16px Inter'), document.fonts.load('700 16px Inter'), document.fonts.load('400 16px "Fira Code"')]);
    return [...document.fonts].filter((f) => f.status === 'loaded').map((f) => f.family.replaceAll('"', '') + ' ' + f.weight);
  }`);
  for (const face of ['Inter 400', 'Inter 700', 'Fira Code 400']) assert.ok(faces.ok?.includes(face), `${face} in ${JSON.stringify(faces)}`);
  assert.match(browser.stdout, /\[Asset Protocol\] plinkor-asset:\/\/ requested: vendor\/fonts\/inter\/files\/inter-latin-400-normal\.woff2\n/);
  assert.match(browser.stdout, /\[Asset Protocol\] plinkor-asset:\/\/ requested: vendor\/particles\.js\n/);
  assert.match(browser.stdout, /\[Asset Protocol\] plinkor-asset:\/\/ requested: main\.js\n/);
  assert.ok(!/Asset not found in resources: (?!favicon)/.test(browser.stderr), browser.stderr);
});

test('the title bar maximises and restores the real window', async () => {
  const maximized = () => browser.settle('() => window.__OVEX__.window.getCurrent().isMaximized()');
  assert.deepEqual(await maximized(), { ok: false });
  await browser.script('document.getElementById("wexa-maximize-btn").click()');
  await eventually(async () => (await maximized()).ok === true, 'a maximised window');
  await browser.script('document.getElementById("wexa-maximize-btn").click()');
  await eventually(async () => (await maximized()).ok === false, 'a restored window');
});

test('the main window gets the same page from get_protocol_content', async () => {
  const reply = await browser.invoke('get_protocol_content', { protocol: 'plinkor' });
  assert.ok(reply.ok, reply.err);
  assert.match(reply.ok, /<title>Plinkor - Decentralized Social Network<\/title>/);
  assert.match(reply.ok, /src="plinkor-asset:\/\/localhost\/main\.js"/);
});

// What the page's root rules could change in the main window.
const MAIN_BODY = `const s = getComputedStyle(document.body);
  return [s.width, s.height, s.overflowX, s.lineHeight, s.fontFamily, s.backgroundColor, s.color].join(' | ');`;

test('inside the main window the page runs in the protocol view, without a title bar of its own', async () => {
  await browser.navigate('ovex://localhost/index.html');
  await eventually(() => browser.script('return !!(window.ovexPage && window.ovexPage.app)'), 'the main page');
  const body = await browser.script(MAIN_BODY);
  await browser.script('window.ovexPage.app.views.show("plinkor")');
  await eventually(
    () => browser.script('return document.querySelectorAll("#protocol-view .feed .post-card").length > 0'),
    'the community feed inside the main window',
  );
  const state = await browser.script(`return {
    bar: !!document.getElementById('wexa-titlebar'),
    app: !!window.plinkor && window.plinkor.feedContainer.isConnected,
    lists: document.querySelectorAll('#protocol-view #trending-communities .community-card').length > 0,
  }`);
  assert.deepEqual(state, { bar: false, app: true, lists: true });
  assert.equal(await browser.script(MAIN_BODY), body, "the page's root rules leave the main window alone");

  // The page scrolls in the view below the window's title bar; its sidebar
  // sticks in that view and ends inside the window.
  await browser.script(`document.getElementById('protocol-view').scrollTop = 1500`);
  const stuck = await eventually(() => browser.script(`
    const view = document.getElementById('protocol-view').getBoundingClientRect();
    const bar = document.querySelector('#protocol-view .sidebar').getBoundingClientRect();
    return Math.round(bar.top - view.top) === 16 ? { bottom: Math.round(innerHeight - bar.bottom) } : null;`), 'the sidebar stuck in the view');
  assert.ok(stuck.bottom >= 16, JSON.stringify(stuck));
  await browser.script(`document.getElementById('protocol-view').scrollTop = 0`);

  // The page's notices go into the main window's body, out of the protocol
  // view: each is a box at the window's edge, as on a page of its own.
  const box = (selector) => `const t = [...document.querySelectorAll('${selector}')].at(-1);
    if (!t || !t.textContent) return null;
    const r = t.getBoundingClientRect();
    return { right: Math.round(innerWidth - r.right), top: Math.round(r.top), bottom: Math.round(innerHeight - r.bottom),
      small: r.left > 0 && r.height < innerHeight / 4 };`;
  await browser.script(`document.getElementById('create-post-btn').click();`);
  await eventually(() => browser.script(`return document.querySelectorAll('#create-post-modal.active #post-community option').length > 1`), 'the post dialog');
  await browser.script(`
    document.getElementById('post-title').value = 'Posted inside the main window';
    document.getElementById('post-content').value = 'Body';
    document.getElementById('create-post-form').requestSubmit();`);
  const posted = await eventually(() => browser.script(box('.create-post-toast')), 'the post toast');
  assert.deepEqual([posted.right, posted.top, posted.small], [20, 20, true], JSON.stringify(posted));

  await browser.script(`document.querySelector('#protocol-view .pm-add-peer').click();`);
  await browser.script(`
    const input = document.querySelector('.pm-address-input');
    input.value = 'peer-2.local:7432';
    input.dispatchEvent(new Event('input', { bubbles: true }));
    document.querySelector('.pm-connect').click();`);
  const told = await eventually(async () => {
    const shown = await browser.script(box('.pm-toast.show'));
    // Read once it has come in: faded in and done sliding.
    const settled = await browser.script(`const t = document.querySelector('.pm-toast.show');
      return getComputedStyle(t).opacity === '1' && t.getAnimations().every((a) => a.playState !== 'running')`);
    return shown && settled ? (await browser.script(box('.pm-toast.show'))) : null;
  }, 'the peer panel toast');
  assert.deepEqual([told.right, told.bottom, told.small], [24, 24, true], JSON.stringify(told));
});

// Animation-frame requests per frame, in total and of the particle
// background: each running loop asks for one frame per frame. The counting
// wrapper goes in before the community page's libraries first load, so they
// take it for the page's own.
const COUNT_FRAMES = `
  if (!window.__frames) {
    const real = window.requestAnimationFrame.bind(window);
    window.__frames = { real, requests: 0, particles: 0 };
    window.requestAnimationFrame = (callback) => {
      window.__frames.requests += 1;
      if (String(callback).includes('particlesDraw')) window.__frames.particles += 1;
      return real(callback);
    };
  }`;
const FRAME_RATE = `async () => {
  const counts = window.__frames;
  const start = { requests: counts.requests, particles: counts.particles };
  let frames = 0;
  const began = performance.now();
  await new Promise((done) => {
    const tick = () => {
      frames += 1;
      if (performance.now() - began > 1500 && frames >= 20) done();
      else counts.real(tick);
    };
    counts.real(tick);
  });
  return {
    loops: Math.round((counts.requests - start.requests) / frames),
    particles: Math.round((counts.particles - start.particles) / frames),
  };
}`;

test('shown, left and shown again five times, the page runs one particle background, and no loop while it is not shown', async () => {
  await browser.navigate('ovex://localhost/index.html');
  await eventually(() => browser.script('return !!(window.ovexPage && window.ovexPage.app)'), 'the main page');
  await browser.script(COUNT_FRAMES);
  const rate = async () => (await browser.settle(FRAME_RATE)).ok;
  const settledAt = async (want, what) => {
    let last;
    try {
      return await eventually(async () => {
        last = await rate();
        return want(last) ? last : null;
      }, what, 60000);
    } catch {
      assert.fail(`${what}; last measured ${JSON.stringify(last)}`);
    }
  };
  const atRest = await settledAt(() => true, 'the main page at rest');

  const show = async () => {
    await browser.script('window.ovexPage.app.views.show("plinkor")');
    await eventually(
      () => browser.script(`return document.getElementById('protocol-view').classList.contains('active')
        && !!window.plinkor && window.plinkor.feedContainer.isConnected
        && document.querySelectorAll('#protocol-view .feed .post-card').length > 0`),
      'the community page in the main window',
    );
  };
  const leave = async () => {
    await browser.script('window.ovexPage.app.views.showCanvas()');
    await eventually(
      () => browser.script(`return document.getElementById('browser-view').classList.contains('active')`),
      'the main page again',
    );
  };

  await show();
  const first = await settledAt((now) => now.particles === 1 && now.loops > atRest.loops, 'the page drawing');
  for (let round = 1; round <= 5; round++) {
    await leave();
    await settledAt((now) => now.loops === atRest.loops && now.particles === 0, `no loop of the page after leaving (${round})`);
    await show();
    // The same page comes back: its particle background and no loop more than
    // at its first show, which also ran what a page starting up runs once.
    await settledAt(
      (now) => now.loops > atRest.loops && now.loops <= first.loops && now.particles === 1,
      `no more loops than at the first show, one particle background (${round}): ${JSON.stringify(first)}`,
    );
  }
});
