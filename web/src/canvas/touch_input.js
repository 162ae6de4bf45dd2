// Raw touch events turned into pan, pinch, tap, double tap and long press. The
// clock and timers are injectable so that the gestures can be checked without
// waiting.
export const LONG_PRESS_DURATION = 500;
export const DOUBLE_TAP_THRESHOLD = 300;
export const DOUBLE_TAP_DISTANCE = 30;
export const MIN_PINCH_DISTANCE = 10;
const PAN_THRESHOLD = 2;

const defaultClock = {
  now: () => Date.now(),
  setTimeout: (fn, ms) => setTimeout(fn, ms),
  clearTimeout: (id) => clearTimeout(id),
};

export class TouchInput {
  constructor(element, callbacks = {}, { clock = defaultClock, logger = console } = {}) {
    this.element = element;
    this.clock = clock;
    this.onPan = callbacks.onPan ?? (() => {});
    this.onZoom = callbacks.onZoom ?? (() => {});
    this.onTap = callbacks.onTap ?? (() => {});
    this.onDoubleTap = callbacks.onDoubleTap ?? (() => {});
    this.onLongPress = callbacks.onLongPress ?? (() => {});
    this.touches = new Map();
    this.lastTouchDistance = 0;
    this.lastTouchCenter = null;
    this.longPressTimer = null;
    this.lastTapTime = 0;
    this.lastTapPosition = null;
    this.handlers = {
      touchstart: (e) => this.prevent(e, () => this.handleStart([...e.changedTouches])),
      touchmove: (e) => this.prevent(e, () => this.handleMove([...e.changedTouches])),
      touchend: (e) => this.prevent(e, () => this.handleEnd([...e.changedTouches])),
      touchcancel: (e) => this.prevent(e, () => this.handleCancel()),
    };
    if (element) {
      for (const [name, fn] of Object.entries(this.handlers)) element.addEventListener(name, fn, { passive: false });
    }
    logger.log('[Touch Input] Touch handlers initialized');
  }

  prevent(event, body) {
    event.preventDefault();
    body();
  }

  cancelLongPress() {
    if (this.longPressTimer !== null) this.clock.clearTimeout(this.longPressTimer);
    this.longPressTimer = null;
  }

  pinchOf() {
    const [a, b] = [...this.touches.values()];
    return {
      distance: Math.hypot(b.x - a.x, b.y - a.y),
      center: { x: (a.x + b.x) / 2, y: (a.y + b.y) / 2 },
    };
  }

  handleStart(changed) {
    for (const t of changed) this.touches.set(t.identifier, { x: t.clientX, y: t.clientY });
    if (this.touches.size === 1) {
      this.cancelLongPress();
      const start = [...this.touches.values()][0];
      this.longPressTimer = this.clock.setTimeout(() => {
        this.longPressTimer = null;
        this.onLongPress(start.x, start.y);
      }, LONG_PRESS_DURATION);
    } else if (this.touches.size === 2) {
      this.cancelLongPress();
      const { distance, center } = this.pinchOf();
      this.lastTouchDistance = distance;
      this.lastTouchCenter = center;
    } else {
      this.cancelLongPress();
    }
  }

  handleMove(changed) {
    this.cancelLongPress();
    const moved = changed.filter((t) => this.touches.has(t.identifier));
    if (this.touches.size === 1 && moved.length > 0) {
      const t = moved[0];
      const last = this.touches.get(t.identifier);
      const dx = t.clientX - last.x;
      const dy = t.clientY - last.y;
      if (Math.abs(dx) > PAN_THRESHOLD || Math.abs(dy) > PAN_THRESHOLD) this.onPan(dx, dy);
    }
    for (const t of moved) this.touches.set(t.identifier, { x: t.clientX, y: t.clientY });
    if (this.touches.size === 2) {
      const { distance, center } = this.pinchOf();
      if (this.lastTouchDistance > 0 && distance > MIN_PINCH_DISTANCE) {
        this.onZoom((distance - this.lastTouchDistance) * 0.01, center.x, center.y);
      }
      this.lastTouchDistance = distance;
      this.lastTouchCenter = center;
    }
  }

  handleEnd(changed) {
    this.cancelLongPress();
    const before = this.touches.size;
    let last = null;
    for (const t of changed) {
      if (this.touches.delete(t.identifier)) last = { x: t.clientX, y: t.clientY };
    }
    if (before === 1 && this.touches.size === 0 && last) this.tapAt(last.x, last.y);
    if (this.touches.size === 0) this.lastTouchDistance = 0;
  }

  tapAt(x, y) {
    const now = this.clock.now();
    const near =
      this.lastTapPosition && Math.hypot(x - this.lastTapPosition.x, y - this.lastTapPosition.y) < DOUBLE_TAP_DISTANCE;
    if (this.lastTapTime > 0 && now - this.lastTapTime < DOUBLE_TAP_THRESHOLD && near) {
      this.onDoubleTap(x, y);
      this.lastTapTime = 0;
      return;
    }
    this.onTap(x, y);
    this.lastTapTime = now;
    this.lastTapPosition = { x, y };
  }

  handleCancel() {
    this.cancelLongPress();
    this.touches.clear();
    this.lastTouchDistance = 0;
  }

  destroy() {
    this.cancelLongPress();
    if (this.element) {
      for (const [name, fn] of Object.entries(this.handlers)) this.element.removeEventListener(name, fn);
    }
  }
}
