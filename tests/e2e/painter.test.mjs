// The GPU painter window of the real program: spawn_wexa_window opens
// "wexa-native-surface" at 1280 x 720 and the GPU drawing covers its web view.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { test } from 'node:test';

import { BrowserSession, mainPageStarted, programForTests } from '../support/webdriver_session.mjs';
import { eventually } from '../support/eventually.mjs';

const binary = process.env.OVEX_BROWSER;
const TITLE = 'Wexa Native Engine - GPU Surface';

const browser = programForTests();

// The X windows whose name is the painter window's title, with their sizes.
function painterWindows() {
  const tree = execFileSync('xwininfo', ['-root', '-tree'], { encoding: 'utf8' });
  const found = [];
  for (const line of tree.split('\n')) {
    const m = line.match(/^\s*(0x[0-9a-f]+) "([^"]*)": \(.*\)\s+(\d+)x(\d+)\+/);
    if (m && m[2] === TITLE) found.push({ id: m[1], width: Number(m[3]), height: Number(m[4]) });
  }
  return found;
}

// The windows inside a window that fill it: the painter draws into one of its
// own (the toolkit's own children are a pixel wide).
function fillingChildren({ id, width, height }) {
  const info = execFileSync('xwininfo', ['-children', '-id', id], { encoding: 'utf8' });
  return [...info.matchAll(/^\s+(0x[0-9a-f]+) .*\)\s+(\d+)x(\d+)\+/gm)]
    .filter((m) => Number(m[2]) === width && Number(m[3]) === height)
    .map((m) => m[1]);
}

// The window's picture as raw RGB bytes.
function screenshot(id, width, height) {
  const rgb = execFileSync('import', ['-window', id, '-depth', '8', 'rgb:-'], {
    maxBuffer: 64 * 1024 * 1024,
  });
  assert.equal(rgb.length, width * height * 3);
  return { at: (x, y) => [...rgb.subarray((y * width + x) * 3, (y * width + x) * 3 + 3)] };
}

// The grid: dark grey, darker towards the corners, and not the web view's page.
function showsGrid(shot, width, height) {
  const centre = shot.at(width >> 1, (height >> 1) + 3);
  const corner = shot.at(2, 2);
  const grey = (p) => Math.max(...p) - Math.min(...p) <= 3;
  return grey(centre) && centre[0] > 0 && centre[0] < 80 && corner[0] < centre[0];
}

test('spawn_wexa_window opens the GPU-drawn window once at a time', async () => {
  assert.deepEqual(await browser.invoke('spawn_wexa_window'), { ok: null });
  const [window] = await eventually(() => {
    const list = painterWindows();
    return list.length ? list : undefined;
  }, 'the painter window');
  assert.equal(window.width, 1280);
  assert.equal(window.height, 720);
  await eventually(() => showsGrid(screenshot(window.id, 1280, 720), 1280, 720), 'the grid on the window');
  assert.equal(fillingChildren(window).length, 1, 'the painter draws into a window of its own');

  // A second window with the label is refused; the first goes on drawing.
  const second = await browser.invoke('spawn_wexa_window');
  assert.match(second.err ?? '', /wexa-native-surface/);
  await eventually(() => {
    execFileSync('wmctrl', ['-i', '-a', window.id]);
    return showsGrid(screenshot(window.id, 1280, 720), 1280, 720);
  }, 'the first window still drawing');

  // A resize keeps drawing: the new area shows the grid too.
  execFileSync('wmctrl', ['-i', '-r', window.id, '-e', '0,-1,-1,900,500']);
  await eventually(() => {
    const [now] = painterWindows();
    return now && now.width === 900 && now.height === 500 && showsGrid(screenshot(now.id, 900, 500), 900, 500);
  }, 'the grid after a resize');

  // Closing ends that painter; a new spawn then opens a fresh window.
  execFileSync('wmctrl', ['-i', '-c', window.id]);
  await eventually(() => painterWindows().length === 0, 'the window to close');
  assert.deepEqual(await browser.invoke('spawn_wexa_window'), { ok: null });
  const [fresh] = await eventually(() => {
    const list = painterWindows();
    return list.length ? list : undefined;
  }, 'the new painter window');
  await eventually(() => showsGrid(screenshot(fresh.id, fresh.width, fresh.height), fresh.width, fresh.height),
    'the grid on the new window');

  // A glyph script run through wexa:// puts its cards on the surface: a
  // superposed register (cyan, upper row) and its measurement (amber, lower row).
  await browser.navigate('wexa://run/');
  try {
    const ran = await browser.settle(`async () => {
      const response = await fetch('wexa://run/' + '\u25EC<2> q \u27D3 q');
      return { status: response.status, body: await response.text() };
    }`);
    assert.ok(ran.ok, ran.err);
    assert.equal(ran.ok.status, 200);
    assert.match(ran.ok.body, /^ACL OK: 2 ops, 2 draw commands/);
  } finally {
    await browser.navigate('ovex://localhost/index.html');
  }
  // The main page starts over after the navigation; its API exists only then.
  await mainPageStarted(browser);
  // Driving the main page may have raised the main window over the painter's.
  const raise = () => execFileSync('wmctrl', ['-i', '-a', fresh.id]);
  const { width, height } = fresh;
  // Both cards come with the same frame.
  let cards = {};
  await eventually(() => {
    raise();
    const shot = screenshot(fresh.id, width, height);
    const at = (x, y) => shot.at(Math.round(((x + 1) / 2) * width), Math.round(((1 - y) / 2) * height));
    cards = { superposition: at(-0.6, 0.3), measurement: at(-0.25, -0.3) };
    const [r, g, b] = cards.superposition;
    const [mr, mg, mb] = cards.measurement;
    return b > 200 && g > 150 && r < 100 && mr > 200 && mg > 150 && mb < 100;
  }, () => `the cyan superposition and amber measurement cards: ${JSON.stringify(cards)}`);

  // The program is still there to answer.
  assert.deepEqual(await browser.invoke('get_all_tabs'), { ok: [] });

  // The settings' Launch button says the surface is active once the painter
  // draws, and no longer once its window is closed.
  execFileSync('wmctrl', ['-i', '-c', fresh.id]);
  await eventually(() => painterWindows().length === 0, 'the window to close');
  const launch = (check) => `const b = document.getElementById('wexa-launch-btn'); return !!b && ${check};`;
  await browser.script(`window.wexa.openSettings();
    [...document.querySelectorAll('.settings-tab-btn')].find((b) => b.textContent.includes('Lattice Mesh')).click();`);
  await browser.until(launch(`b.textContent === 'Launch Wexa Surface'`), 'the launch button');
  await browser.script(`document.getElementById('wexa-launch-btn').click()`);
  await browser.until(launch(`b.textContent === 'Wexa Surface Active'`), 'the surface active');
  const [launched] = await eventually(() => {
    const list = painterWindows();
    return list.length ? list : undefined;
  }, 'the launched painter window');
  execFileSync('wmctrl', ['-i', '-c', launched.id]);
  await browser.until(launch(`b.textContent === 'Launch Wexa Surface' && !b.disabled`), 'the launch button back with the window closed');
});

test('without a Vulkan driver the painter says why it could not start and its window goes', async () => {
  const bare = await BrowserSession.start(binary, {
    // The loader says on standard error when it has looked for a driver.
    env: { VK_ICD_FILENAMES: '/nonexistent/no-driver.json', VK_DRIVER_FILES: '/nonexistent/no-driver.json', VK_LOADER_DEBUG: 'error' },
  });
  try {
    // The first session's painter window is still open; the new one is the other.
    const earlier = painterWindows().map((w) => w.id);
    const mine = () => painterWindows().filter((w) => !earlier.includes(w.id));
    // The command answers once the painter could not start, and says why.
    const reason = (await bare.invoke('spawn_wexa_window')).err ?? '';
    assert.match(reason, /^Painter init failed: /);
    assert.ok(bare.stderr.includes('Failed to open JSON file /nonexistent/no-driver.json'), bare.stderr.slice(-2000));
    // The window nothing will draw in goes, and a later launch tries again
    // rather than being refused for the label.
    await eventually(() => mine().length === 0, 'the empty painter window to close');
    assert.deepEqual(await bare.invoke('spawn_wexa_window'), { err: reason });
    await eventually(() => mine().length === 0, 'the second empty window to close');
    // Nothing crashed: the program answers.
    assert.deepEqual(await bare.invoke('get_all_tabs'), { ok: [] });

    // The settings' Launch button says why, in view, and can be pressed again.
    await mainPageStarted(bare);
    await bare.script(`window.wexa.openSettings();
      [...document.querySelectorAll('.settings-tab-btn')].find((b) => b.textContent.includes('Lattice Mesh')).click();`);
    await bare.until(`const b = document.getElementById('wexa-launch-btn'); return !!b && !b.disabled`, 'the launch button');
    await bare.script(`document.getElementById('wexa-launch-btn').click()`);
    const said = await bare.until(
      `const s = document.getElementById('wexa-launch-status'); return !!s && s.textContent !== '' && s.textContent`,
      'the reason under the launch button',
    );
    assert.equal(said, `The surface could not start: ${reason}`);
    await bare.until(`const b = document.getElementById('wexa-launch-btn'); return b.textContent === 'Launch Wexa Surface' && !b.disabled`, 'the launch button back');
    await eventually(() => mine().length === 0, 'no painter window left');
  } finally {
    await bare.stop();
  }
});
