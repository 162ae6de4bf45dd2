// What the program costs while nobody uses it: CPU of ovex-browser and all its
// child processes (web process, network process, database server), the middle
// of three 10 s windows once it has settled (its page is up and drawn, and its
// cost has stopped falling), for the main page at rest, the community page
// shown in the main window, the main page after the community page was shown
// and left again, and the main page with 1,000 cards, most of them off screen;
// each against a bare WebKitGTK window that shows only the four animated window
// edges of the main page, measured in the same run, and the many cards also
// against the default two, and with the view moved to where none of them lies.
// The same bare window showing only the community page's particle background
// gives the floor under (b): the particles redraw a canvas over the whole
// window every frame, and without a compositor each such frame repaints the
// whole window. Last, how smoothly the canvas moves: the same pan by script, a
// step every frame, over the two default cards, over the 1,000 cards, and over
// only the first rows of them, which are all the pan brings into view, timed
// frame by frame.
import { spawn } from 'node:child_process';
import { readFileSync } from 'node:fs';

import { profileWithoutCommunityStore } from '../../tests/support/sample_data_profile.mjs';
import { BrowserSession } from '../../tests/support/webdriver_session.mjs';
import { coresOver as coresOfTreeOver, processTree, programPid, settles, ticksBetween, TICKS_PER_SECOND } from '../support/process_cpu.mjs';
import { boxInView } from '../../web/src/canvas/canvas_math.js';
import { EDGE_COLOURS, EDGE_SPEEDS, edgeGradient } from '../../web/src/ui/rainbow_edges.js';

const SAMPLE_MS = 10000;
// Settled: two slices in a row cost the same, within a tolerance that is
// mostly the tick's own resolution. The deadline only ends a wait for a page
// that never quietens down; its figure is then marked.
const SLICE_MS = 2000;
const SETTLE_DEADLINE_MS = 60000;
// The canvas with many cards: the default two and as many more made through
// the page's own API, in the grid of new cards, which runs far past the window.
const MANY_CARDS = 1000;
// The pan: a step down and a little to the left every frame, so that rows of
// cards keep coming into view and going out of it.
const PAN_FRAMES = 240;
const PAN_STEP = { dx: -3, dy: -10 };
// The first rows of the grid, every card that the pan brings into view: the
// same pan over them draws what it draws over the 1,000 cards, so that the
// two differ only by the cards that stay off screen.
const SEEN_CARDS = 60;

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// Cores used by the process tree under `root` over one sample window.
const coresOver = (root, ms = SAMPLE_MS) => coresOfTreeOver(root, ms);

// What the tree costs at rest: the middle of a few sample windows, so that a
// window in which something else on the machine held the program up does not
// make the figure.
const REST_WINDOWS = 3;
async function restingCores(root) {
  const windows = [];
  for (let i = 0; i < REST_WINDOWS; i++) windows.push(await coresOver(root));
  return median(windows);
}

// Waits until what the tree costs has stopped changing: what start-up or the
// switch of view set going has ended; one that did not in time is noted.
const unsettled = [];
async function settle(root, what) {
  if (!(await settles(root, { sliceMs: SLICE_MS, deadlineMs: SETTLE_DEADLINE_MS }))) unsettled.push(what);
}

// Waits until the main page is up: its start-up has run and it has drawn since.
async function mainPageUp(session) {
  await until(session, 'return !!window.ovexPage?.started', 'the main page');
  const up = await session.settle(`async () => {
    await window.ovexPage.started;
    await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
  }`);
  if (up.err) throw new Error(`the main page did not come up: ${up.err}`);
}

async function until(session, source, what, timeoutMs = 60000) {
  return session.until(source, what, timeoutMs);
}

// Makes cards through the page's own API until the canvas holds `count`, and
// shows the canvas from its start again.
async function makeCards(session, count) {
  const made = await session.settle(`async () => {
    const { app } = window.ovexPage;
    for (let i = app.cards.size; i < ${count}; i++) await window.wexa.createCard('https://site' + i + '.example/');
    app.canvasEngine.resetZoom();
    return app.cards.size;
  }`);
  if (made.err || made.ok !== count) throw new Error(`the page made ${made.ok} cards, not ${count}: ${made.err}`);
}

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
const percentile = (values, p) => [...values].sort((a, b) => a - b)[Math.ceil((values.length * p) / 100) - 1];

// Pans the canvas by script, one step an animation frame, from the start
// transform and back to it: the time between frames as the page saw them, and
// what the process tree spent a frame. The pan runs in the page on its own
// and is waited for, since it outlasts a script call on a busy machine.
async function panFrames(session, root) {
  await session.script(`const engine = window.ovexPage.app.canvasEngine;
    const frame = () => new Promise((r) => requestAnimationFrame(r));
    window.__panFrames = (async () => {
      engine.resetZoom();
      await frame();
      await frame();
      const gaps = [];
      const transforms = [];
      let last = await frame();
      for (let i = 0; i < ${PAN_FRAMES}; i++) {
        engine.pan(${PAN_STEP.dx}, ${PAN_STEP.dy});
        const now = await frame();
        gaps.push(now - last);
        last = now;
        transforms.push({ ...engine.transform });
      }
      const boxes = [...engine.cards.values()].map((card) => ({ ...card.position, ...card.size }));
      const view = { width: engine.viewport.width, height: engine.viewport.height };
      engine.resetZoom();
      return { gaps, transforms, boxes, view };
    })().then((pan) => (window.__pan = pan));`);
  const before = processTree(root);
  const { gaps, transforms, boxes, view } = await until(session, 'return window.__pan ?? null', 'the pan', 300000);
  const after = processTree(root);
  // The highest card in the grid that the view has shown, whether or not
  // cards off screen are drawn.
  const lastSeen = boxes.findLastIndex((box) => transforms.some((transform) => boxInView(box, transform, view)));
  await session.script('delete window.__pan; delete window.__panFrames;');
  const ticks = ticksBetween(before, after);
  return {
    median: median(gaps),
    p90: percentile(gaps, 90),
    cpuPerFrame: (ticks / TICKS_PER_SECOND / PAN_FRAMES) * 1000,
    lastSeen,
  };
}

async function measureProgram() {
  // The community page is measured with a feed of posts to draw: its sample
  // data, which a profile without a readable community store gets.
  const profile = profileWithoutCommunityStore();
  const session = await BrowserSession.start(process.env.OVEX_BROWSER, profile.options);
  try {
    const pid = programPid(session.driver.pid);
    await mainPageUp(session);
    await settle(pid, '(a)');
    const rest = await restingCores(pid);
    const pan = await panFrames(session, pid);

    await session.script('window.ovexPage.app.handleProtocolClick("plinkor")');
    await until(
      session,
      'return !!window.plinkor && document.querySelectorAll("#protocol-view .feed .post-card").length > 0',
      'the community page in the main window',
    );
    await settle(pid, '(b)');
    const community = await restingCores(pid);

    await session.script('window.ovexPage.app.handleViviClick()');
    await until(
      session,
      `return document.getElementById('browser-view').classList.contains('active')`,
      'the main page again',
    );
    await settle(pid, '(c)');
    const left = await restingCores(pid);

    await makeCards(session, SEEN_CARDS);
    await settle(pid, '(g)');
    const seenPan = await panFrames(session, pid);

    await makeCards(session, MANY_CARDS);
    await settle(pid, '(d)');
    const many = await restingCores(pid);
    // Far up and to the left of the first card, where no card lies.
    await session.script('window.ovexPage.app.canvasEngine.pan(20000, 20000)');
    await settle(pid, '(d) with no card in view');
    const manyAway = await restingCores(pid);
    const manyPan = await panFrames(session, pid);
    return { rest, community, left, many, manyAway, pan, manyPan, seenPan };
  } finally {
    await session.stop();
    profile.cleanUp();
  }
}

// The four strips as the main page has them at rest.
function anchorPage() {
  const edges = ['top', 'right', 'bottom', 'left']
    .map((side, index) => {
      const style = `--edge-gradient: ${edgeGradient(index, EDGE_COLOURS.idle)}; --edge-speed: ${EDGE_SPEEDS.slow}`;
      return `<div class="window-edge window-edge-${side}" style="${style}"></div>`;
    })
    .join('\n');
  const stylesheet = readFileSync(new URL('../../web/index.html', import.meta.url), 'utf8').match(
    /<link rel="stylesheet" href="([^"]+)"/,
  )[1];
  return `<!doctype html><html class="theme-dark"><head><link rel="stylesheet" href="${stylesheet}"></head><body>${edges}</body></html>`;
}

// The community page's particle background alone: the library and its start
// script's settings as the page has them, over the whole window at its opacity.
function particlesPage() {
  const library = readFileSync(new URL('../../web/node_modules/particles.js/particles.js', import.meta.url), 'utf8');
  const page = readFileSync(new URL('../../web/plinkor/index.html', import.meta.url), 'utf8');
  const settings = page.match(/var config = (\{[\s\S]*?\n {12}\});/)[1];
  return `<!doctype html><html><head><style>
html, body { margin: 0; height: 100%; background: #0a0e27; }
#particles-js { position: fixed; inset: 0; width: 100%; height: 100%; opacity: 0.3; }
</style></head><body><div id="particles-js"></div>
<script>${library}</script><script>window.particlesJS('particles-js', ${settings});</script></body></html>`;
}

// CPU of a bare WebKitGTK window (and its web process) showing `page`, once
// the page has loaded and drawn.
async function measureBareWindow(page, what) {
  const window = spawn(process.env.OVEX_EDGE_ANCHOR, [], { stdio: ['pipe', 'pipe', 'inherit'] });
  try {
    const ready = new Promise((resolve, reject) => {
      window.stdout.on('data', (data) => data.toString().includes('ready') && resolve());
      window.once('exit', (code) => reject(new Error(`the bare window ended with ${code}`)));
    });
    window.stdin.end(page);
    await ready;
    await settle(window.pid, what);
    return await restingCores(window.pid);
  } finally {
    window.kill();
  }
}

const program = await measureProgram();
const anchor = await measureBareWindow(anchorPage(), 'the anchor');
const particles = await measureBareWindow(particlesPage(), 'the particle background');
// A floor of one tick per sample window keeps the ratios finite when the
// reference costs nothing measurable.
const ONE_TICK = 1 / TICKS_PER_SECOND / (SAMPLE_MS / 1000);
const reference = Math.max(anchor, ONE_TICK);
const line = (what, cores, goal) =>
  console.log(`${what}: ${cores.toFixed(3)} cores, ratio ${(cores / reference).toFixed(2)} (goal <= ${goal})`);
console.log(
  `Idle cost once settled, CPU of the process tree, the middle of ${REST_WINDOWS} windows of ${SAMPLE_MS / 1000} s:`,
);
console.log(`bare WebKitGTK window with the four window edges (anchor): ${anchor.toFixed(3)} cores`);
line('(a) main page at rest', program.rest, 1.5);
line('(b) community page in the main window', program.community, 4);
console.log(
  `    the same bare window with only the community page's particle background: ${particles.toFixed(3)} cores, ` +
    `ratio ${(particles / reference).toFixed(2)} (the floor under (b))`,
);
line('(c) main page after the community page was shown and left', program.left, 1.5);
console.log(
  `(d) main page with ${MANY_CARDS} cards, most of them off screen: ${program.many.toFixed(3)} cores, ` +
    `ratio ${(program.many / Math.max(program.rest, ONE_TICK)).toFixed(2)} to (a) with the default two (goal <= 1.5), ` +
    `${(program.many / reference).toFixed(2)} to the anchor`,
);
console.log(
  `    the same cards with the view moved to where none lies: ${program.manyAway.toFixed(3)} cores, ` +
    `ratio ${(program.manyAway / Math.max(program.rest, ONE_TICK)).toFixed(2)} to (a)`,
);
const frames = (what, pan) =>
  console.log(
    `${what}: median frame ${pan.median.toFixed(1)} ms, 90th percentile ${pan.p90.toFixed(1)} ms, ` +
      `CPU ${pan.cpuPerFrame.toFixed(1)} ms a frame`,
  );
console.log(`Pan of the canvas by script, ${PAN_FRAMES} frames of ${PAN_STEP.dx}, ${PAN_STEP.dy} px:`);
frames('(e) over the default two cards', program.pan);
frames(`(f) over ${MANY_CARDS} cards`, program.manyPan);
console.log(`    median frame against (e): ratio ${(program.manyPan.median / program.pan.median).toFixed(2)} (goal <= 1.5)`);
frames(`(g) over the first ${SEEN_CARDS} cards, all that the pan brings into view`, program.seenPan);
console.log(
  `    (f) against (g), the cost of the cards that stay off screen: median frame ratio ` +
    `${(program.manyPan.median / program.seenPan.median).toFixed(2)}, ` +
    `CPU a frame ratio ${(program.manyPan.cpuPerFrame / program.seenPan.cpuPerFrame).toFixed(2)}`,
);
if (program.manyPan.lastSeen >= SEEN_CARDS) {
  console.log(`    (g) is no reference: the pan of (f) showed card ${program.manyPan.lastSeen + 1}`);
}
if (unsettled.length > 0) {
  console.log(`Not settled within ${SETTLE_DEADLINE_MS / 1000} s, measured anyway: ${unsettled.join(', ')}`);
}
