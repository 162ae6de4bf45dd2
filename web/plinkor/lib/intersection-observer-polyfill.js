// A small stand-in for the intersection observer, for web views that lack it.
// It handles what the community page asks of it: the viewport as root, a root
// margin in pixels or per cent, and one or more thresholds. Positions are
// measured on scroll and resize and on a slow poll that catches layout changes.

const POLL_MS = 250;

function parseMargin(text) {
  const parts = String(text || '0px').trim().split(/\s+/);
  const values = parts.map((part) => {
    const match = /^(-?\d*\.?\d+)(px|%)?$/.exec(part);
    if (!match) throw new SyntaxError(`rootMargin must be given in pixels or per cent: ${text}`);
    return { value: Number(match[1]), percent: match[2] === '%' };
  });
  const [top, right = top, bottom = top, left = right] = values;
  return { top, right, bottom, left };
}

function resolve(margin, size) {
  return margin.percent ? (margin.value * size) / 100 : margin.value;
}

function rect(top, right, bottom, left) {
  return { top, right, bottom, left, width: right - left, height: bottom - top, x: left, y: top };
}

class IntersectionObserverEntryPolyfill {
  constructor(fields) {
    Object.assign(this, fields);
  }
}

class IntersectionObserverPolyfill {
  constructor(callback, options = {}) {
    if (typeof callback !== 'function') throw new TypeError('callback must be a function');
    this.callback = callback;
    this.root = null;
    this.rootMargin = options.rootMargin || '0px';
    this.margin = parseMargin(this.rootMargin);
    const thresholds = Array.isArray(options.threshold) ? options.threshold : [options.threshold ?? 0];
    this.thresholds = [...thresholds].sort((a, b) => a - b);
    this.targets = new Map();
    this.check = () => this.measure();
  }

  observe(target) {
    if (this.targets.has(target)) return;
    this.targets.set(target, { index: -1, intersecting: null });
    if (this.targets.size === 1) this.start();
    queueMicrotask(this.check);
  }

  unobserve(target) {
    this.targets.delete(target);
    if (this.targets.size === 0) this.stop();
  }

  disconnect() {
    this.targets.clear();
    this.stop();
  }

  takeRecords() {
    return [];
  }

  start() {
    window.addEventListener('scroll', this.check, true);
    window.addEventListener('resize', this.check);
    this.poll = setInterval(this.check, POLL_MS);
  }

  stop() {
    window.removeEventListener('scroll', this.check, true);
    window.removeEventListener('resize', this.check);
    clearInterval(this.poll);
  }

  measure() {
    const width = document.documentElement.clientWidth;
    const height = document.documentElement.clientHeight;
    const root = rect(
      -resolve(this.margin.top, height),
      width + resolve(this.margin.right, width),
      height + resolve(this.margin.bottom, height),
      -resolve(this.margin.left, width),
    );
    const entries = [];
    for (const [target, last] of this.targets) {
      const box = target.isConnected ? target.getBoundingClientRect() : rect(0, 0, 0, 0);
      const top = Math.max(box.top, root.top);
      const bottom = Math.min(box.bottom, root.bottom);
      const left = Math.max(box.left, root.left);
      const right = Math.min(box.right, root.right);
      const overlaps = target.isConnected && bottom >= top && right >= left;
      const area = box.width * box.height;
      const ratio = overlaps ? (area > 0 ? ((right - left) * (bottom - top)) / area : 1) : 0;
      let index = -1;
      this.thresholds.forEach((threshold, i) => {
        if (overlaps && ratio >= threshold) index = i;
      });
      const intersecting = index >= 0;
      if (index === last.index && intersecting === last.intersecting) continue;
      last.index = index;
      last.intersecting = intersecting;
      entries.push(
        new IntersectionObserverEntryPolyfill({
          target,
          time: performance.now(),
          rootBounds: root,
          boundingClientRect: box,
          intersectionRect: overlaps ? rect(top, right, bottom, left) : rect(0, 0, 0, 0),
          intersectionRatio: ratio,
          isIntersecting: intersecting,
        }),
      );
    }
    if (entries.length > 0) this.callback(entries, this);
  }
}

if (!('IntersectionObserver' in window)) {
  window.IntersectionObserver = IntersectionObserverPolyfill;
  window.IntersectionObserverEntry = IntersectionObserverEntryPolyfill;
  IntersectionObserverEntryPolyfill.prototype.isIntersecting = false;
}

export { IntersectionObserverPolyfill, IntersectionObserverEntryPolyfill };
