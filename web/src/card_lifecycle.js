// A card's life on the canvas: made (with its record and its callbacks),
// given its preview, found as the focused one, and taken off again.
import { freeGridSlot } from './canvas/canvas_math.js';
import { extractDomain } from './cards/card_titles.js';
import { showPreview } from './cards/preview_image.js';
import { CardState, WebsiteCard } from './cards/website_card.js';

export class CardLifecycle {
  constructor(app) {
    this.app = app;
  }

  async create(url, position, restoring = false) {
    const app = this.app;
    // Asked for before the canvas stands (an address entered while the
    // database starts), the card is made once it does, after the last
    // session's cards.
    if (!app.canvasEngine) return app.canvasReady?.then(() => this.create(url, position, restoring));
    const at = position ?? freeGridSlot([...app.cards.values()].map((c) => ({ ...c.position, ...c.size })));
    // A card made from a page known by name (an imported tab, a card of the
    // last session) carries that name until its window names its page.
    const title = (typeof position?.title === 'string' && position.title) || extractDomain(url);
    const card = new WebsiteCard(
      { id: position?.id, url, title, position: { x: at.x, y: at.y }, state: CardState.THUMBNAIL },
      {
        contextMenu: app.contextMenu,
        patternEngine: app.oxmir,
        nodeView: app.oxmirUI ? (record) => app.oxmirUI.showNodeContext(record) : null,
        gradients: app.gradientGen,
      },
    );
    card.setOnClose((id) => this.remove(id));
    card.setOnFullscreen((c) => app.fullscreen.enter(c));
    card.setOnGeometryChange(() => app.windowSync.sync());
    card.setOnPositionChange((x, y) => {
      app.cardsRepo.updatePosition(card.id, x, y);
      app.groupManager.updateGroupVisuals();
      app.sessionManager.scheduleSave();
    });
    card.setOnStateChange(async (state) => {
      app.layout.restack(card);
      if (state === CardState.FOCUSED) {
        await app.windowSync.load(card);
      } else if (state === CardState.THUMBNAIL && app.webviewManager.isKnown(card.id)) {
        // The preview is asked for first, and the window goes without
        // waiting for it: the card shrinks at once, and the window must not
        // stand over the canvas it leaves bare.
        const captured = app.thumbnailManager.captureCardThumbnail(card.id, card.url);
        const hidden = app.windowSync.hide(card);
        const dataUrl = await captured;
        if (dataUrl) this.showThumbnail(card, dataUrl);
        await hidden;
      }
    });
    app.cards.set(card.id, card);
    app.canvasEngine.addCard(card);
    app.resizeHandler.addResizeHandles(card);
    app.cardObserver.observe(card, async () => {
      if (!app.thumbnailManager.shouldRefresh(card.id)) return;
      const dataUrl = await app.thumbnailManager.captureCardThumbnail(card.id, card.url);
      if (dataUrl) this.showThumbnail(card, dataUrl);
    });
    if (!restoring) {
      // Kept on the card so that whoever opens many cards can wait for them.
      card.saved = app.cardsRepo.create(
        {
          card_id: card.id,
          url,
          title,
          position_x: at.x,
          position_y: at.y,
          width: 400,
          height: 300,
          z_index: app.cards.size,
          is_minimized: false,
          is_pinned: false,
        },
        { pageOwn: position?.pageOwn === true },
      );
      app.sessionManager.scheduleSave();
    }
    app.logger.log('[Wexa Canvas] Created card:', card.id, url);
    // A card given the next free slot may lie beyond the part of the canvas
    // in view; the user who asked for it is shown it.
    if (!position && !restoring) app.layout.reveal(card);
    return card;
  }

  showThumbnail(card, dataUrl) {
    card.thumbnail = dataUrl;
    const viewport = card.getElement().querySelector('.card-viewport');
    if (!viewport) return;
    viewport.classList.add('has-thumbnail');
    showPreview(viewport, dataUrl, `card-${card.id}`);
  }

  async remove(id) {
    const app = this.app;
    const card = app.cards.get(id);
    if (!card) return;
    // The focus on a closing card goes to its neighbour rather than to the
    // page's body, where the keyboard would have to start again.
    if (card.getElement().contains(app.doc.activeElement)) app.canvasKeys?.focusAfter(card);
    // Off the map before its window closes: a state change of the card still
    // under way (its window coming back after fullscreen, a reload) asks for
    // the window only while the card is there, and a window asked for after
    // the close would stand where no card is drawn, with nothing to close it.
    app.cards.delete(id);
    if (app.webviewManager.isKnown(id)) await app.webviewManager.closeWebview(id);
    app.cardObserver.unobserve(card);
    app.thumbnailManager.deleteThumbnail(id);
    app.canvasEngine.removeCard(id);
    // The windows of the cards it was drawn over take its place again.
    app.windowSync.sync();
    await app.groupManager.removeCardFromGroup(id);
    app.groupManager.updateGroupVisuals();
    app.sessionManager.scheduleSave();
    // Closing the card's window has deleted its record already.
    if (await app.cardsRepo.getByCardId(id)) await app.cardsRepo.delete(id);
    app.logger.log('[Wexa Canvas] Deleted card:', id);
  }

  // Takes every card off the canvas, their windows closed and their groups
  // forgotten, without writing anything: the records are gone already (the
  // admin panel cleared the database). Answers how many cards it took.
  async clear() {
    const app = this.app;
    app.fullscreen.forget();
    const cards = [...app.cards.values()];
    for (const card of cards) {
      app.cards.delete(card.id);
      if (app.webviewManager.isKnown(card.id)) await app.webviewManager.closeWebview(card.id);
      app.cardObserver.unobserve(card);
      app.thumbnailManager.deleteThumbnail(card.id);
      app.canvasEngine?.removeCard(card.id);
    }
    app.groupManager.forgetAll();
    return cards.length;
  }

  focused() {
    const app = this.app;
    for (const card of app.cards.values()) {
      if (card.state === CardState.FOCUSED || card.state === CardState.FULLSCREEN) return card;
    }
    return null;
  }
}
