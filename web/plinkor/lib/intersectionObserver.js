// Scroll behaviour of the community page without scroll handlers: endless
// loading, lazy images, time-on-screen measurement and reveal animations, each
// on one intersection observer whose root is the viewport.

function observer(callback, options, defaults) {
  return new IntersectionObserver(callback, {
    root: null,
    // An empty, zero or missing option takes the default.
    rootMargin: options.rootMargin || defaults.rootMargin,
    threshold: options.threshold || defaults.threshold,
  });
}

export class InfiniteScroll {
  constructor(container, loadMoreCallback, options = {}) {
    this.container = container;
    this.loadMoreCallback = loadMoreCallback;
    this.loading = false;
    this.hasMore = true;

    for (const old of container.querySelectorAll('#sentinel')) old.remove();
    this.sentinel = document.createElement('div');
    this.sentinel.className = 'sentinel';
    this.sentinel.id = 'sentinel';
    container.appendChild(this.sentinel);

    this.observer = observer((entries) => this.handle(entries), options, {
      rootMargin: '200px',
      threshold: 0.1,
    });
    this.observer.observe(this.sentinel);
  }

  // The observer watches the sentinel alone, so a batch holds its states
  // in the order they came, and only the newest says where it stands now: a
  // batch made over two frames of a busy page can start with the sentinel
  // out of reach and end with it in reach, and no later change would come.
  async handle(entries) {
    const entry = entries.at(-1);
    if (!entry || !entry.isIntersecting || this.loading || !this.hasMore) return;
    this.loading = true;
    let loaded = false;
    try {
      const result = await this.loadMoreCallback();
      if (result === false) this.hasMore = false;
      else loaded = true;
    } catch (error) {
      console.error('Error loading more content:', error);
    } finally {
      this.loading = false;
    }
    if (loaded) this.lookAgain();
  }

  // A sentinel that is still in reach after a page came in (the reader
  // jumped to the end, or the page was too short to push it away) makes no
  // new intersection change, and the feed would stop with more to come.
  // Observing it afresh makes the observer report where it stands now, after
  // the new page has been laid out: in reach, the next page is asked for.
  lookAgain() {
    if (!this.sentinel.isConnected) return;
    this.observer.unobserve(this.sentinel);
    this.observer.observe(this.sentinel);
  }

  reset() {
    this.hasMore = true;
    this.loading = false;
  }

  destroy() {
    this.observer.disconnect();
    if (this.sentinel.isConnected) this.sentinel.remove();
  }
}

export class LazyMedia {
  constructor(options = {}) {
    this.observer = observer((entries) => this.handle(entries), options, {
      rootMargin: '50px',
      threshold: 0.01,
    });
  }

  handle(entries) {
    for (const entry of entries) {
      const image = entry.target;
      if (!entry.isIntersecting || !image.hasAttribute('data-src')) continue;
      image.src = image.getAttribute('data-src');
      image.removeAttribute('data-src');
      this.observer.unobserve(image);
    }
  }

  observe(element) {
    if (!element || element.tagName !== 'IMG') return;
    if (element.getAttribute('src') || !element.hasAttribute('data-src')) return;
    this.observer.observe(element);
  }

  observeAll(container) {
    for (const image of container.querySelectorAll('img[data-src]')) this.observe(image);
  }

  // For the images of an element that leaves the page for good.
  unobserveAll(container) {
    for (const image of container.querySelectorAll('img[data-src]')) this.observer.unobserve(image);
  }

  destroy() {
    this.observer.disconnect();
  }
}

export class ViewabilityTracker {
  constructor(onViewCallback, options = {}) {
    this.onViewCallback = onViewCallback;
    this.viewing = new Map();
    this.observer = observer((entries) => this.handle(entries), options, {
      rootMargin: '0px',
      threshold: 0.5,
    });
  }

  handle(entries) {
    for (const entry of entries) {
      const element = entry.target;
      const itemId = element.getAttribute('data-item-id');
      if (itemId === null) continue;
      if (entry.isIntersecting) {
        this.viewing.set(itemId, { startTime: Date.now(), metadata: readMetadata(element) });
        continue;
      }
      const record = this.viewing.get(itemId);
      if (!record) continue;
      this.viewing.delete(itemId);
      const duration = Date.now() - record.startTime;
      // A glance is not a view.
      if (duration >= 1000) this.onViewCallback(itemId, duration, record.metadata);
    }
  }

  track(element, itemId, metadata = {}) {
    element.setAttribute('data-item-id', String(itemId));
    element.setAttribute('data-metadata', JSON.stringify(metadata ?? {}));
    this.observer.observe(element);
  }

  untrack(element) {
    const itemId = element.getAttribute('data-item-id');
    if (itemId !== null) this.viewing.delete(itemId);
    this.observer.unobserve(element);
  }

  destroy() {
    this.observer.disconnect();
    this.viewing.clear();
  }
}

function readMetadata(element) {
  const text = element.getAttribute('data-metadata');
  if (!text) return {};
  try {
    const value = JSON.parse(text);
    return value && typeof value === 'object' ? value : {};
  } catch {
    return {};
  }
}

export class VisibilityAnimator {
  constructor(options = {}) {
    this.animationClass = options.animationClass || 'visible';
    this.observer = observer((entries) => this.handle(entries), options, {
      rootMargin: '0px',
      threshold: 0.1,
    });
  }

  handle(entries) {
    for (const entry of entries) {
      const element = entry.target;
      if (entry.isIntersecting) {
        element.classList.add(this.animationClass);
        if (element.hasAttribute('data-animate-once')) this.observer.unobserve(element);
      } else if (element.hasAttribute('data-animate-repeat')) {
        element.classList.remove(this.animationClass);
      }
    }
  }

  observe(element) {
    if (element) this.observer.observe(element);
  }

  // For an element that leaves the page for good.
  unobserve(element) {
    if (element) this.observer.unobserve(element);
  }

  observeAll(container, selector = '[data-animate]') {
    for (const element of container.querySelectorAll(selector)) this.observe(element);
  }

  destroy() {
    this.observer.disconnect();
  }
}

export function isIntersectionObserverSupported() {
  return (
    typeof window !== 'undefined' &&
    'IntersectionObserver' in window &&
    'IntersectionObserverEntry' in window &&
    'isIntersecting' in window.IntersectionObserverEntry.prototype
  );
}

export async function ensureIntersectionObserver() {
  if (isIntersectionObserverSupported()) return;
  console.warn('IntersectionObserver not supported, loading polyfill...');
  await import('./intersection-observer-polyfill.js');
}

export default {
  InfiniteScroll,
  LazyMedia,
  ViewabilityTracker,
  VisibilityAnimator,
  isIntersectionObserverSupported,
  ensureIntersectionObserver,
};
