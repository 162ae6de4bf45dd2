// Issues the card window commands and mirrors their effect in the card's
// stored record.
export class WebviewManager {
  constructor({ invoke, cardsRepo, logger = console }) {
    this.invoke = invoke;
    this.cardsRepo = cardsRepo;
    this.logger = logger;
    this.activeWebviews = new Set();
  }

  async createWebview(cardId, url, bounds, stealth) {
    try {
      await this.invoke('create_card_webview', { cardId, url, bounds, stealth });
    } catch (error) {
      this.logger.error('[Webview Manager] Failed to create webview:', error);
      throw error;
    }
    this.activeWebviews.add(cardId);
    this.logger.log('[Webview Manager] Created webview for card:', cardId);
    // A card stored before keeps its record; creating it again would only be
    // refused by the unique key, logged as a failure on every focus.
    if (await this.cardsRepo.getByCardId(cardId)) return;
    await this.cardsRepo.create({
      card_id: cardId,
      url,
      position_x: bounds.x,
      position_y: bounds.y,
      width: bounds.width,
      height: bounds.height,
      z_index: this.activeWebviews.size,
      is_minimized: false,
      is_pinned: false,
    });
  }

  async updateWebview(cardId, bounds) {
    if (!this.activeWebviews.has(cardId)) return;
    try {
      await this.invoke('update_card_webview', { cardId, bounds });
      await this.cardsRepo.updatePosition(cardId, bounds.x, bounds.y);
      await this.cardsRepo.updateSize(cardId, bounds.width, bounds.height);
    } catch (error) {
      this.logger.error('[Webview Manager] Failed to update webview:', error);
    }
  }

  async setWebviewVisibility(cardId, visible) {
    if (!this.activeWebviews.has(cardId)) return;
    try {
      await this.invoke('set_card_webview_visibility', { cardId, visible });
      await this.cardsRepo.update(cardId, { is_minimized: !visible });
    } catch (error) {
      this.logger.error('[Webview Manager] Failed to set visibility:', error);
    }
  }

  async closeWebview(cardId) {
    if (!this.activeWebviews.has(cardId)) return;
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

  getActiveWebviews() {
    return [...this.activeWebviews];
  }

  async closeAll() {
    await Promise.all([...this.activeWebviews].map((id) => this.closeWebview(id)));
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
