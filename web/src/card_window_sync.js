// The card windows kept in step with their cards: shown once a card has
// grown, hidden when it shrinks, and placed again as the canvas moves.
import { CardState } from './cards/website_card.js';
import { visitAddress } from './card_visits.js';

// How long a card's size animates after a state change (the stylesheet's
// transition), plus a frame for the last step to land.
export const CARD_ANIMATION_MS = 300;
const SETTLE_MS = CARD_ANIMATION_MS + 20;
// How long a card window waits for its card to stop growing before it is
// shown anyway.
const SETTLE_LIMIT_MS = 1000;
// How long a card's new size is waited for at all; a card taken off the page
// as it grows hears no end of its transition.
const SETTLE_GIVE_UP_MS = 10000;
// Card windows are placed again at the next frame; a page that draws no
// frames (its window minimised) still gets them placed this long after.
const PLACE_FALLBACK_MS = 100;

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

export class CardWindowSync {
  constructor(app) {
    this.app = app;
    // The placing of every card window asked for the next frame, while one is.
    this.placing = null;
  }

  async load(card) {
    const app = this.app;
    try {
      // The card grows over its animation; the window goes over the card's
      // inner area once it has its final size, not over the header.
      const settled = this.settled(card);
      const inTime = await Promise.race([settled.then(() => true), sleep(SETTLE_LIMIT_MS).then(() => false)]);
      if (card.state !== CardState.FOCUSED || !app.cards.has(card.id)) return;
      const created = app.webviewManager.hasWebview(card.id);
      await app.webviewManager.place(card.id, app.windowBounds.of(card), { url: card.url, stealth: app.stealthMode, focus: true });
      if (!created && app.webviewManager.hasWebview(card.id)) app.logger.log('[Wexa Canvas] Loaded webview for:', card.id);
      if (created) app.cardsRepo.update(card.id, { is_minimized: false });
      // Still growing when the window was placed (a busy machine): it is put
      // over the card again once the card has its size.
      if (!inTime) settled.then(() => this.sync());
      // Only a window that shows the page makes a visit (one covered by a
      // dialog is made later, and its page's load is the visit). The visit
      // is of the address the window loads, written as the engine writes it,
      // so that the load reported next is known as this same visit.
      if (app.webviewManager.hasWebview(card.id)) {
        const url = visitAddress(card.url);
        app.visits.record(url, card.title || card.url);
        card.visited = url;
        card.visitedTitle = card.title;
      }
    } catch (error) {
      app.logger.error('[Wexa Canvas] Failed to load webview:', error);
    }
  }

  // Resolves when the card has its new size; on a busy machine its
  // transition takes longer than its nominal time. Told by the card's own
  // transition events and laid-out size, for the reason given at
  // boxAtRest (card_window_bounds.js).
  settled(card) {
    const app = this.app;
    const element = card.getElement();
    const sized = () =>
      Math.abs(element.offsetWidth - card.size.width) < 1 && Math.abs(element.offsetHeight - card.size.height) < 1;
    if (sized()) return sleep(SETTLE_MS);
    return new Promise((resolve) => {
      const check = (event) => {
        if (event.target === element && (event.type === 'transitioncancel' || sized())) done();
      };
      const done = () => {
        element.removeEventListener('transitionend', check);
        element.removeEventListener('transitioncancel', check);
        app.win.clearTimeout(timer);
        resolve();
      };
      element.addEventListener('transitionend', check);
      element.addEventListener('transitioncancel', check);
      const timer = app.win.setTimeout(done, SETTLE_GIVE_UP_MS);
    });
  }

  // The card went back to a thumbnail: its window goes, unless the card is
  // shown in fullscreen meanwhile (the clicks before a double click).
  async hide(card) {
    const app = this.app;
    try {
      await app.webviewManager.place(card.id, app.windowBounds.of(card));
      if (app.webviewManager.hasWebview(card.id)) app.cardsRepo.update(card.id, { is_minimized: true });
    } catch (error) {
      app.logger.error('[Wexa Canvas] Failed to hide webview:', error);
    }
  }

  // Places every card window again at the next frame. However often it is
  // asked within a frame (each pointer move of a drag, each step of a pan),
  // each window moves at most once per frame.
  sync() {
    const app = this.app;
    if (this.placing) return;
    let timer = null;
    let frame = null;
    const run = () => {
      if (this.placing !== run) return;
      this.placing = null;
      app.win.clearTimeout(timer);
      app.win.cancelAnimationFrame(frame);
      for (const card of app.cards.values()) {
        if (app.webviewManager.isKnown(card.id)) app.webviewManager.place(card.id, app.windowBounds.of(card));
      }
    };
    this.placing = run;
    frame = app.win.requestAnimationFrame(run);
    timer = app.win.setTimeout(run, PLACE_FALLBACK_MS);
  }
}
