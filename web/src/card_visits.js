// A card window's page followed as it moves on, and each page it loads
// recorded once as a visit.
import { extractDomain } from './cards/card_titles.js';

// An address as the engine writes the page it loads (percent-encoded, with
// the root path), so that one visit is recorded once.
export function visitAddress(url) {
  return URL.canParse(url) ? new URL(url).href : url;
}

export class CardVisits {
  constructor(app) {
    this.app = app;
  }

  // A card window's page moved on (a link, a redirect, a form's answer) or
  // changed its title: the card, the fullscreen header and the stored
  // record follow, and each page, once loaded, is a visit.
  follow(payload) {
    const app = this.app;
    const card = app.cards.get(payload?.card_id);
    if (!card || typeof payload.url !== 'string' || !payload.url) return;
    const title = typeof payload.title === 'string' && payload.title ? payload.title : extractDomain(payload.url);
    const moved = payload.url !== card.url;
    if (moved || title !== card.title) {
      card.setPage(payload.url, title);
      app.cardsRepo.update(card.id, { url: card.url, title: card.title });
      if (moved) app.sessionManager.scheduleSave();
    }
    if (app.fullscreen.card === card && app.fullscreen.overlay) {
      app.fullscreen.overlay.querySelector('.fullscreen-url').textContent = card.url;
      app.fullscreen.overlay.querySelector('.fullscreen-title').textContent = card.title || 'Loading...';
    }
    if (payload.loading) return;
    if (card.visited === payload.url) {
      // Named after it had loaded, or renamed since.
      if (payload.title && payload.title !== card.visitedTitle) {
        card.visitedTitle = payload.title;
        app.historyRepo.retitleLatestVisit(payload.url, payload.title);
      }
      return;
    }
    card.visited = payload.url;
    card.visitedTitle = payload.title;
    this.record(payload.url, payload.title || payload.url);
  }

  // A visit is said to be tracked once its record is stored, and only then:
  // a refused or skipped write has already been told by the repository.
  async record(url, title) {
    const app = this.app;
    if (await app.historyRepo.addVisit(url, title)) app.logger.log('[History] Tracked visit:', url);
  }
}
