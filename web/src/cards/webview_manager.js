// Issues the card window commands; closing a card's window also removes the
// card's stored record.
//
// Each card's window is driven towards the last place asked for: the
// commands for one card go out one at a time, in order, and a burst of
// requests while one is under way collapses into the newest. So a drag sends
// at most one move per frame however fast the pointer goes, an older place
// never lands after a newer one, and a window asked for twice (the clicks of
// a double click) is created once.

const sameBounds = (a, b) =>
  !!a && !!b && a.x === b.x && a.y === b.y && a.width === b.width && a.height === b.height;

const failureText = (error) => (typeof error === 'string' ? error : String(error?.message ?? error));

export class WebviewManager {
  // `onCreated(cardId, failure)` hears how each try to open a card's window
  // ended: null once it is open, or the reason it could not be.
  constructor({ invoke, cardsRepo, logger = console, onCreated = () => {} }) {
    this.invoke = invoke;
    this.cardsRepo = cardsRepo;
    this.logger = logger;
    this.onCreated = onCreated;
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
  // stands as last asked. With `focus` (the card itself was focused), a
  // hidden window shown again takes the keyboard; shown for any other
  // reason (what covered it has gone) it leaves the keyboard with the page.
  place(cardId, bounds, { url, stealth = false, focus = false } = {}) {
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
    if (focus) entry.focusAsked = true;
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
        // A window that needed no showing keeps the keyboard where it is, and
        // the ask is not left for a later showing to act on.
        entry.focusAsked = false;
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
      this.onCreated(cardId, failureText(error));
      return;
    }
    this.onCreated(cardId, null);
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
    const focus = visible && !!entry.focusAsked;
    entry.focusAsked = false;
    try {
      await this.invoke('set_card_webview_visibility', { cardId, visible, focus });
    } catch (error) {
      this.logger.error('[Webview Manager] Failed to set visibility:', error);
    }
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

  hasWebview(cardId) {
    return this.activeWebviews.has(cardId);
  }

  // Whether the card has a window or one has been asked for.
  isKnown(cardId) {
    return this.windows.has(cardId);
  }
}
