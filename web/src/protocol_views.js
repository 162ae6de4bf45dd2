// Which view the main window shows: a protocol's own view, or the card
// canvas (Vivi).

export class ProtocolViews {
  constructor(app) {
    this.app = app;
    this.currentView = 'browser';
    app.addController(this);
  }

  show(key) {
    const app = this.app;
    app.logger.log(`[Wexa Canvas] Loading protocol: ${key}`);
    app.protocolLoader?.loadProtocol(key);
    this.currentView = key;
    app.bottomNav?.updateView(key);
  }

  showCanvas() {
    const app = this.app;
    app.logger.log('[Wexa Canvas] Returning to browser (Vivi)');
    app.protocolLoader?.showBrowserView();
    this.currentView = 'browser';
    app.bottomNav?.updateView('browser');
  }
}
