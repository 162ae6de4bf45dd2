// The cards of a session: what is saved, what is restored at start, and
// what is kept before the window closes.
import { DEFAULT_CARDS } from './session/session_manager.js';

// How long a closing window waits for the database writes still under way;
// the shell gives the page a few seconds in all.
const CLOSE_WRITES_WAIT_MS = 2000;

export class SessionCards {
  constructor(app) {
    this.app = app;
  }

  list() {
    const app = this.app;
    return [...app.cards.values()].map((card) => ({
      id: card.id,
      url: card.url,
      title: card.title,
      position_x: card.position.x,
      position_y: card.position.y,
      width: 400,
      height: 300,
      state: card.state,
    }));
  }

  // The session record when there is one, also one that holds no card (the
  // user closed them all). Without one, the cards the database keeps are the
  // last ones saved; only a profile that has neither gets the default cards.
  async restoreFromManager() {
    const app = this.app;
    app.logger.log('[Wexa Canvas] Restoring session from SessionManager...');
    const { cards, saved } = app.sessionManager.loadSession();
    if (!saved) {
      await this.restore();
      return;
    }
    for (const card of cards) {
      await app.deck.create(card.url, { x: card.position_x, y: card.position_y, id: card.id, title: card.title }, true);
    }
  }

  async createDefault() {
    const app = this.app;
    if (app.cards.size > 0) return;
    for (const card of DEFAULT_CARDS) await app.deck.create(card.url, { ...card.position, pageOwn: true });
  }

  async restore() {
    const app = this.app;
    app.logger.log('[Wexa Canvas] Restoring session...');
    const stored = await app.cardsRepo.getAll();
    if (stored.length === 0) {
      await this.createDefault();
      return;
    }
    for (const card of stored) {
      await app.deck.create(card.url, { x: card.position_x, y: card.position_y, id: card.card_id, title: card.title }, true);
    }
  }

  createDemo() {
    const app = this.app;
    const urls = [
      'https://duckduckgo.com',
      'https://codeberg.org',
      'https://stackoverflow.com',
      'https://news.ycombinator.com',
      'neural://welcome',
      'oxmir://patterns',
      'lattice://welcome',
      'plinkor://feed',
      'marsh://wallet',
    ];
    urls.forEach((url, i) => setTimeout(() => app.deck.create(url), i * 100));
  }

  // Before the window closes: the session as the canvas shows it now, and
  // the database writes still under way, for a moment at most.
  async saveBeforeClose() {
    const app = this.app;
    app.sessionManager.saveNow();
    await app.admin.writesSettled(CLOSE_WRITES_WAIT_MS);
  }
}
