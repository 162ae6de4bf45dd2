// Card windows are windows of their own above the main window: whatever the
// page shows over the canvas (a built-in page, the suggestions list, a dialog,
// a panel, a menu) would be hidden behind them. While anything is shown they
// are put away, and they come back once the last of those has gone.
//
// The page has one cover, shared by everything that opens over the canvas, so
// that one of them closing does not bring the windows back over another that
// is still open.
const SHOWN_STATES = new Set(['focused', 'fullscreen']);

export class CardWindowCover {
  constructor(app) {
    this.app = app;
    this.holders = new Set();
    this.covered = new Set();
  }

  // `holder` is whatever opened: each one is counted once however often it
  // asks.
  cover(holder = this) {
    this.holders.add(holder);
    const app = this.app();
    if (!app?.cards) return;
    for (const card of app.cards.values()) {
      if (!SHOWN_STATES.has(card.state) || !app.webviewManager.hasWebview(card.id)) continue;
      if (this.covered.has(card.id)) continue;
      this.covered.add(card.id);
      app.webviewManager.setWebviewVisibility(card.id, false);
    }
  }

  uncover(holder = this) {
    if (!this.holders.delete(holder) || this.holders.size > 0) return;
    const app = this.app();
    const covered = [...this.covered];
    this.covered.clear();
    if (!app?.cards) return;
    for (const id of covered) {
      const card = app.cards.get(id);
      if (!card || !SHOWN_STATES.has(card.state)) continue;
      app.webviewManager.setWebviewVisibility(id, true);
    }
  }
}
