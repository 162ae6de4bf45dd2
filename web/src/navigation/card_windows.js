// Card windows are windows of their own above the main window: whatever the
// page shows over the canvas (a built-in page, the suggestions list) would be
// hidden behind them. While it is shown they are put away, and come back with
// the canvas.
const SHOWN_STATES = new Set(['focused', 'fullscreen']);

export class CardWindowCover {
  constructor(app) {
    this.app = app;
    this.covered = new Set();
  }

  cover() {
    const app = this.app();
    if (!app?.cards) return;
    for (const card of app.cards.values()) {
      if (!SHOWN_STATES.has(card.state) || !app.webviewManager.hasWebview(card.id)) continue;
      if (this.covered.has(card.id)) continue;
      this.covered.add(card.id);
      app.webviewManager.setWebviewVisibility(card.id, false);
    }
  }

  uncover() {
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
