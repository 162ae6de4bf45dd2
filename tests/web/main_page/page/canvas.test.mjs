// The canvas arithmetic and the touch gestures, from tables of cases.
import assert from 'node:assert/strict';
import test from 'node:test';

import {
  boxInView,
  freeGridSlot,
  gridSlot,
  groupFrame,
  cardInnerBounds,
  layerBoxInWindow,
  momentumStep,
  panToShow,
  placeInside,
  resizeFrom,
  zoomAbout,
} from '../../../../web/src/canvas/canvas_math.js';
import { TouchInput } from '../../../../web/src/canvas/touch_input.js';

const LIMITS = { minZoom: 0.1, maxZoom: 3 };
const quiet = { log() {}, warn() {}, error() {} };

test('zoom about a point keeps that point in place, within the limits', () => {
  const cases = [
    [{ translateX: 0, translateY: 0, scale: 1 }, 0.5, { x: 200, y: 100 }, { translateX: -100, translateY: -50, scale: 1.5 }],
    [{ translateX: 0, translateY: 0, scale: 2.8 }, 0.5, { x: 0, y: 0 }, { translateX: 0, translateY: 0, scale: 3 }],
    [{ translateX: 10, translateY: 20, scale: 1 }, -0.5, { x: 110, y: 220 }, { translateX: 60, translateY: 120, scale: 0.5 }],
    [{ translateX: 5, translateY: 5, scale: 0.1 }, -0.1, { x: 50, y: 50 }, null],
    [{ translateX: 5, translateY: 5, scale: 3 }, 1, { x: 50, y: 50 }, null],
  ];
  for (const [from, delta, point, expected] of cases) {
    assert.deepEqual(zoomAbout(from, delta, point, LIMITS), expected, JSON.stringify({ from, delta }));
  }
});

test('momentum decays by 0.92 a frame and stops below 0.1 px', () => {
  let velocity = { x: 20, y: 0 };
  const steps = [];
  for (let step = momentumStep(velocity); step; step = momentumStep(velocity)) {
    steps.push(step.pan.dx);
    velocity = step.next;
  }
  assert.equal(steps.length, 64);
  assert.ok(steps.at(-1) >= 0.1 && steps.at(-1) < 0.11, `last step ${steps.at(-1)}`);
  assert.ok(Math.abs(steps[1] / steps[0] - 0.92) < 1e-12);
  // Either axis alone keeps it going.
  assert.ok(momentumStep({ x: 0, y: -0.1 }));
  assert.equal(momentumStep({ x: 0.09, y: -0.09 }), null);
});

test('new cards fill a grid of four columns', () => {
  const cases = [
    [0, { x: 100, y: 100 }],
    [1, { x: 540, y: 100 }],
    [3, { x: 1420, y: 100 }],
    [4, { x: 100, y: 440 }],
    [9, { x: 540, y: 780 }],
  ];
  for (const [n, expected] of cases) assert.deepEqual(gridSlot(n), expected, `slot ${n}`);
});

test('a new card takes the first grid slot that no card reaches into', () => {
  const card = (x, y, width = 400, height = 300) => ({ x, y, width, height });
  const cases = [
    ['an empty canvas', [], { x: 100, y: 100 }],
    ['the two default cards, 450 px apart', [card(100, 100), card(550, 100)], { x: 980, y: 100 }],
    ['a gap left by a closed card', [card(100, 100), card(980, 100)], { x: 540, y: 100 }],
    ['a small card a pixel into the first slot', [card(499, 399, 40, 40)], { x: 540, y: 100 }],
    ['cards touching the first slot only at its edges', [card(500, 100), card(100, 400)], { x: 100, y: 100 }],
    ['a focused card over four slots', [card(100, 100, 800, 600)], { x: 980, y: 100 }],
    ['a full first row', [card(100, 100), card(540, 100), card(980, 100), card(1420, 100)], { x: 100, y: 440 }],
  ];
  for (const [what, boxes, expected] of cases) assert.deepEqual(freeGridSlot(boxes), expected, what);
});

test('a card is brought into view by the shortest pan that leaves it 40 px inside the edges', () => {
  const view = { width: 1200, height: 700 };
  const cases = [
    // [card rectangle, pan]
    [{ x: 100, y: 100, width: 400, height: 300 }, { dx: 0, dy: 0 }],
    [{ x: 980, y: 100, width: 400, height: 300 }, { dx: -220, dy: 0 }],
    [{ x: -500, y: 600, width: 400, height: 300 }, { dx: 540, dy: -240 }],
    [{ x: 20, y: 40, width: 400, height: 300 }, { dx: 20, dy: 0 }],
    [{ x: 760, y: 360, width: 400, height: 300 }, { dx: 0, dy: 0 }],
    // Wider than the view: its left edge comes to the margin.
    [{ x: 300, y: 100, width: 1600, height: 300 }, { dx: -260, dy: 0 }],
  ];
  for (const [rect, pan] of cases) assert.deepEqual(panToShow(rect, view), pan, JSON.stringify(rect));
});

test('a card is in view when its box, through the transform, reaches the view or its margin', () => {
  const view = { width: 1200, height: 700 };
  const card = { x: 100, y: 100, width: 400, height: 300 };
  const at = (translateX, translateY, scale = 1) => ({ translateX, translateY, scale });
  const cases = [
    [card, at(0, 0), 0, true],
    // Off to the right, below, left and above, with and without the margin.
    [{ ...card, x: 1299 }, at(0, 0), 100, true],
    [{ ...card, x: 1299 }, at(0, 0), 99, false],
    [{ ...card, y: 799 }, at(0, 0), 100, true],
    [{ ...card, y: 800 }, at(0, 0), 100, false],
    [card, at(-600, 0), 100, false],
    [card, at(-599, 0), 100, true],
    [card, at(0, -500), 100, false],
    // Panned into view from far below.
    [{ ...card, y: 30000 }, at(0, -29900), 0, true],
    // Zoomed out, a far card comes into view; zoomed in, a near one leaves it.
    [{ ...card, x: 5000 }, at(0, 0, 0.2), 0, true],
    [{ ...card, x: 5000 }, at(0, 0, 0.25), 0, false],
    [{ ...card, x: 700 }, at(0, 0, 3), 0, false],
  ];
  for (const [box, transform, margin, expected] of cases) {
    assert.equal(boxInView(box, transform, view, margin), expected, JSON.stringify({ box, transform, margin }));
  }
});

test('group frames enclose their members with room for the label', () => {
  assert.deepEqual(groupFrame([{ x: 100, y: 100, width: 400, height: 300 }]), { x: 70, y: 50, width: 460, height: 380 });
  assert.deepEqual(
    groupFrame([
      { x: 100, y: 100, width: 400, height: 300 },
      { x: 600, y: 0, width: 800, height: 600 },
    ]),
    { x: 70, y: -50, width: 1360, height: 680 },
  );
  assert.equal(groupFrame([]), null);
});

test('a card window covers the card below its header, in whole pixels', () => {
  const rect = { left: 100.4, top: 80.6, width: 800.2, height: 600.5 };
  assert.deepEqual(cardInnerBounds(rect), { x: 102, y: 129, width: 796, height: 551 });
  assert.deepEqual(cardInnerBounds(rect, { x: 10, y: 20 }), { x: 112, y: 149, width: 796, height: 551 });
});

test('a card-layer box is drawn in the window through the pan and the zoom, from the canvas origin', () => {
  const box = { x: 100, y: 50, width: 800, height: 600 };
  const cases = [
    [{ translateX: 0, translateY: 0, scale: 1 }, { left: 0, top: 0 }, { left: 100, top: 50, right: 900, bottom: 650 }],
    [{ translateX: -40, translateY: 30, scale: 1 }, { left: 0, top: 64 }, { left: 60, top: 144, right: 860, bottom: 744 }],
    [{ translateX: 10, translateY: 0, scale: 0.5 }, { left: 5, top: 64 }, { left: 65, top: 89, right: 465, bottom: 389 }],
  ];
  for (const [transform, origin, expected] of cases) {
    const drawn = layerBoxInWindow(box, transform, origin);
    const { left, top, right, bottom } = drawn;
    assert.deepEqual({ left, top, right, bottom }, expected, JSON.stringify(transform));
    assert.deepEqual([drawn.width, drawn.height], [right - left, bottom - top]);
  }
});

test('resize handles move the edges they name, down to the minimum size', () => {
  const start = { width: 400, height: 300, left: 100, top: 100 };
  const cases = [
    ['w', 300, 0, { width: 200, height: 300, left: 400, top: 100 }],
    ['e', -500, 0, { width: 200, height: 300, left: 100, top: 100 }],
    ['se', 50, 60, { width: 450, height: 360, left: 100, top: 100 }],
    ['n', 0, 200, { width: 400, height: 150, left: 100, top: 300 }],
    ['nw', -10, -20, { width: 410, height: 320, left: 90, top: 80 }],
  ];
  for (const [name, dx, dy, expected] of cases) assert.deepEqual(resizeFrom(name, start, dx, dy), expected, name);
});

test('a menu near the bottom-right corner is moved inside the window', () => {
  assert.deepEqual(placeInside(1150, 780, 200, 150, 1200, 800), { x: 990, y: 640 });
  assert.deepEqual(placeInside(100, 100, 200, 150, 1200, 800), { x: 100, y: 100 });
});

// A clock whose time and timers move only when the test says so.
function fakeClock() {
  let now = 1000;
  let nextId = 1;
  const timers = new Map();
  return {
    now: () => now,
    setTimeout: (fn, ms) => {
      timers.set(nextId, { fn, at: now + ms });
      return nextId++;
    },
    clearTimeout: (id) => timers.delete(id),
    advance(ms) {
      now += ms;
      for (const [id, timer] of [...timers]) {
        if (timer.at <= now) {
          timers.delete(id);
          timer.fn();
        }
      }
    },
  };
}

function recorder() {
  const events = [];
  const callbacks = {};
  for (const name of ['onPan', 'onZoom', 'onTap', 'onDoubleTap', 'onLongPress']) {
    callbacks[name] = (...args) => events.push([name, ...args]);
  }
  return { events, callbacks };
}

const touch = (identifier, clientX, clientY) => ({ identifier, clientX, clientY });

function tap(input, clock, x, y) {
  input.handleStart([touch(1, x, y)]);
  input.handleEnd([touch(1, x, y)]);
}

test('taps: a second tap within 300 ms and 30 px is a double tap; a third starts afresh', () => {
  const clock = fakeClock();
  const { events, callbacks } = recorder();
  const input = new TouchInput(null, callbacks, { clock, logger: quiet });
  tap(input, clock, 100, 100);
  clock.advance(250);
  tap(input, clock, 120, 100);
  clock.advance(200);
  tap(input, clock, 120, 100);
  assert.deepEqual(events, [
    ['onTap', 100, 100],
    ['onDoubleTap', 120, 100],
    ['onTap', 120, 100],
  ]);
});

test('taps too far apart in time or space stay single taps', () => {
  const cases = [
    [300, 0],
    [100, 30],
    [299, 29],
  ];
  for (const [wait, distance] of cases) {
    const clock = fakeClock();
    const { events, callbacks } = recorder();
    const input = new TouchInput(null, callbacks, { clock, logger: quiet });
    tap(input, clock, 0, 0);
    clock.advance(wait);
    tap(input, clock, distance, 0);
    const double = wait < 300 && distance < 30;
    assert.equal(events[1][0], double ? 'onDoubleTap' : 'onTap', `${wait} ms, ${distance} px`);
  }
});

test('a finger held 500 ms is a long press; moving it first cancels the press', () => {
  const clock = fakeClock();
  const { events, callbacks } = recorder();
  const input = new TouchInput(null, callbacks, { clock, logger: quiet });
  input.handleStart([touch(1, 40, 50)]);
  clock.advance(499);
  assert.deepEqual(events, []);
  clock.advance(1);
  assert.deepEqual(events, [['onLongPress', 40, 50]]);

  const second = recorder();
  const other = new TouchInput(null, second.callbacks, { clock, logger: quiet });
  other.handleStart([touch(1, 40, 50)]);
  clock.advance(200);
  other.handleMove([touch(1, 41, 50)]);
  clock.advance(1000);
  assert.deepEqual(second.events, []);
});

test('one finger pans only past 2 px a move; two fingers pinch about their midpoint', () => {
  const clock = fakeClock();
  const { events, callbacks } = recorder();
  const input = new TouchInput(null, callbacks, { clock, logger: quiet });
  input.handleStart([touch(1, 0, 0)]);
  input.handleMove([touch(1, 2, 2)]);
  input.handleMove([touch(1, 5, 2)]);
  assert.deepEqual(events, [['onPan', 3, 0]]);
  input.handleEnd([touch(1, 5, 2)]);

  events.length = 0;
  input.handleStart([touch(1, 0, 0), touch(2, 100, 0)]);
  input.handleMove([touch(2, 150, 0)]);
  assert.equal(events.length, 1);
  const [name, delta, x, y] = events[0];
  assert.equal(name, 'onZoom');
  assert.ok(Math.abs(delta - 0.5) < 1e-12);
  assert.deepEqual([x, y], [75, 0]);
});
