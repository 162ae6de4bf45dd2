// Preview images of cards whose window is hidden, and the observer that
// refreshes them when a card scrolls into view.
export const THUMBNAIL_MAX_AGE_MS = 300 * 1000;

export class ThumbnailManager {
  constructor({ invoke, now = Date.now, logger = console }) {
    this.invoke = invoke;
    this.now = now;
    this.logger = logger;
    this.thumbnails = new Map();
    this.captureQueue = new Set();
  }

  async captureCardThumbnail(cardId, url) {
    if (this.captureQueue.has(cardId)) {
      this.logger.log('[ThumbnailManager] Capture already queued for:', cardId);
      return undefined;
    }
    this.captureQueue.add(cardId);
    try {
      const dataUrl = await this.invoke('capture_webview_screenshot', { id: cardId });
      this.thumbnails.set(cardId, { cardId, dataUrl, timestamp: this.now(), url });
      this.logger.log('[ThumbnailManager] ✅ Captured thumbnail for:', cardId);
      return dataUrl;
    } catch (error) {
      this.logger.warn('[ThumbnailManager] Failed to capture thumbnail:', error);
      return undefined;
    } finally {
      this.captureQueue.delete(cardId);
    }
  }

  getThumbnail(cardId) {
    return this.thumbnails.get(cardId) ?? null;
  }

  shouldRefresh(cardId) {
    const thumbnail = this.thumbnails.get(cardId);
    return !thumbnail || this.now() - thumbnail.timestamp > THUMBNAIL_MAX_AGE_MS;
  }

  deleteThumbnail(cardId) {
    this.thumbnails.delete(cardId);
  }

  clearAll() {
    this.thumbnails.clear();
  }
}

export class CardObserver {
  constructor({ logger = console, Observer = globalThis.IntersectionObserver } = {}) {
    this.logger = logger;
    this.observedCards = new Map();
    this.refreshCallbacks = new Map();
    this.observer = Observer
      ? new Observer((entries) => this.report(entries), { rootMargin: '50px', threshold: [0, 0.1, 0.5, 1] })
      : null;
  }

  report(entries) {
    for (const entry of entries) {
      const id = entry.target.id.replace(/^card-/, '');
      if (!this.observedCards.has(id)) continue;
      if (!entry.isIntersecting || entry.intersectionRatio <= 0.5) continue;
      this.logger.log('[CardObserver] Card visible, refreshing:', id);
      this.refreshCallbacks.get(id)?.();
    }
  }

  observe(card, refresh) {
    this.observedCards.set(card.id, card);
    this.refreshCallbacks.set(card.id, refresh);
    this.observer?.observe(card.getElement());
  }

  unobserve(card) {
    this.observedCards.delete(card.id);
    this.refreshCallbacks.delete(card.id);
    this.observer?.unobserve(card.getElement());
  }

  clear() {
    this.observedCards.clear();
    this.refreshCallbacks.clear();
    this.observer?.disconnect();
  }
}
