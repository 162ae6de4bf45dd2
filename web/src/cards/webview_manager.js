// Issues the card window commands and mirrors their effect in the card's
// stored record.
//
// Each card's window is driven towards the last place asked for: the
// commands for one card go out one at a time, in order, and a burst of
// requests while one is under way collapses into the newest. So a drag sends
// at most one move per frame however fast the pointer goes, an older place
// never lands after a newer one, and a window asked for twice (the clicks of
// a double click) is created once.

const sameBounds = (a, b) =>
  !!a && !!b && a.x === b.x && a.y === b.y && a.width === b.width && a.height === b.height;

export class WebviewManager {
  constructor({ invoke, cardsRepo, logger = console }) {
    this.invoke = invoke;
    this.cardsRepo = cardsRepo;
    this.logger = logger;
    // The cards whose window exists.
    this.activeWebviews = new Set();
    // Per card with a window, or one on its way: what the window shows
    // (`url`, `stealth`), how it is to stand (`wanted`: bounds and whether
    // shown), how it stands (`bounds`, `visible`), and the run that brings
    // the one to the other.
    this.windows = new Map();
  }

  // Asks for the card's window shown at `bounds`, or hidden with null. The
  // window is made the first time it is to be shown. Resolves once it
  // stands as last asked.
  place(cardId, bounds, { url, stealth = false } = {}) {
    let entry = this.windows.get(cardId);
    if (!entry) {
      // Only the card's own state asks for a window; placing the windows
      // again leaves cards without one as they are.
      if (url === undefined) return Promise.resolve();
      entry = {
        url,
        stealth,
        wanted: { bounds, visible: !!bounds },
        bounds: null,
        visible: false,
        created: false,
        failed: null,
        closing: false,
        run: null,
      };
      this.windows.set(cardId, entry);
    }
    if (url !== undefined && !entry.created) Object.assign(entry, { url, stealth, failed: null });
    entry.wanted = { bounds: bounds ?? entry.wanted.bounds, visible: !!bounds };
    return this.drive(cardId, entry);
  }

  // Runs the card's commands until its window stands as wanted. A request
  // made while the run is ending (after its last look, before it is
  // cleared) starts the next run.
  drive(cardId, entry) {
    entry.asked = (entry.asked ?? 0) + 1;
    entry.run ??= this.bringToWanted(cardId, entry).finally(() => {
      entry.run = null;
      if (entry.asked !== entry.seen && this.windows.get(cardId) === entry) this.drive(cardId, entry);
    });
    return entry.run;
  }

  async bringToWanted(cardId, entry) {
    for (;;) {
      entry.seen = entry.asked;
      const { bounds, visible } = entry.wanted;
      if (entry.closing) return this.finishClose(cardId, entry);
      if (!entry.created) {
        if (!visible || entry.failed) return undefined;
        await this.create(cardId, entry, bounds);
      } else if (!sameBounds(bounds, entry.bounds)) {
        await this.move(cardId, entry, bounds);
      } else if (visible !== entry.visible) {
        await this.show(cardId, entry, visible);
      } else {
        return undefined;
      }
    }
  }

  async create(cardId, entry, bounds) {
    try {
      await this.invoke('create_card_webview', { cardId, url: entry.url, bounds, stealth: entry.stealth });
    } catch (error) {
      this.logger.error('[Webview Manager] Failed to create webview:', error);
      // Tried again at the card's next state change, not at every frame.
      entry.failed = error;
      return;
    }
    Object.assign(entry, { created: true, bounds, visible: true });
    this.activeWebviews.add(cardId);
    this.logger.log('[Webview Manager] Created webview for card:', cardId);
  }

  async move(cardId, entry, bounds) {
    entry.bounds = bounds;
    try {
      await this.invoke('update_card_webview', { cardId, bounds });
    } catch (error) {
      this.logger.error('[Webview Manager] Failed to update webview:', error);
    }
  }

  async show(cardId, entry, visible) {
    entry.visible = visible;
    try {
      await this.invoke('set_card_webview_visibility', { cardId, visible });
    } catch (error) {
      this.logger.error('[Webview Manager] Failed to set visibility:', error);
    }
  }

  // Makes the card's window at `bounds`, shown; a window that exists is moved
  // there and shown instead. A failed creation is passed on.
  async createWebview(cardId, url, bounds, stealth) {
    await this.place(cardId, bounds, { url, stealth });
    const failed = this.windows.get(cardId)?.failed;
    if (failed) throw failed;
  }

  // Moves the window, shown or hidden. The stored record is not touched: it
  // holds the card's place on the canvas, which the card stores itself.
  async updateWebview(cardId, bounds) {
    const entry = this.windows.get(cardId);
    if (!entry || !this.activeWebviews.has(cardId)) return;
    entry.wanted = { ...entry.wanted, bounds };
    await this.drive(cardId, entry);
  }

  async setWebviewVisibility(cardId, visible) {
    const entry = this.windows.get(cardId);
    if (!entry || !this.activeWebviews.has(cardId)) return;
    entry.wanted = { ...entry.wanted, visible };
    await this.drive(cardId, entry);
    await this.cardsRepo.update(cardId, { is_minimized: !visible });
  }

  async closeWebview(cardId) {
    const entry = this.windows.get(cardId);
    if (!entry) return;
    entry.closing = true;
    await this.drive(cardId, entry);
  }

  async finishClose(cardId, entry) {
    this.windows.delete(cardId);
    if (!entry.created) return;
    try {
      await this.invoke('close_card_webview', { cardId });
      this.activeWebviews.delete(cardId);
      this.logger.log('[Webview Manager] Closed webview for card:', cardId);
      await this.cardsRepo.delete(cardId);
    } catch (error) {
      this.logger.error('[Webview Manager] Failed to close webview:', error);
    }
  }

  async bringToFront(cardId) {
    if (!this.activeWebviews.has(cardId)) return;
    await this.cardsRepo.updateZIndex(cardId, this.activeWebviews.size + 1);
  }

  hasWebview(cardId) {
    return this.activeWebviews.has(cardId);
  }

  // Whether the card has a window or one has been asked for.
  isKnown(cardId) {
    return this.windows.has(cardId);
  }

  getActiveWebviews() {
    return [...this.activeWebviews];
  }

  async closeAll() {
    await Promise.all([...this.windows.keys()].map((id) => this.closeWebview(id)));
  }

  async cleanup() {
    await this.cardsRepo.unsubscribe();
    await this.closeAll();
  }

  async init() {
    this.logger.log('[Webview Manager] Initializing...');
    await this.cardsRepo.subscribe((event) => this.logger.log('[Webview Manager] Card updated:', event));
    await this.restoreSavedCards();
    this.logger.log('[Webview Manager] Initialized');
  }

  async restoreSavedCards() {
    try {
      const cards = await this.cardsRepo.getAll();
      this.logger.log(`[Webview Manager] Restoring ${cards.length} saved cards`);
      for (const card of cards) {
        if (card.is_minimized) continue;
        await this.createWebview(
          card.card_id,
          card.url,
          { x: card.position_x, y: card.position_y, width: card.width, height: card.height },
          false,
        );
      }
    } catch (error) {
      this.logger.error('[Webview Manager] Failed to restore cards:', error);
    }
  }
}
