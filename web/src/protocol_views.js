// Which view the main window shows: a protocol's own view, or the card
// canvas (Vivi).

export function handleProtocolClick(app, key) {
  app.logger.log(`[Wexa Canvas] Loading protocol: ${key}`);
  app.protocolLoader?.loadProtocol(key);
  app.currentView = key;
  app.bottomNav?.updateView(key);
}

export function handleViviClick(app) {
  app.logger.log('[Wexa Canvas] Returning to browser (Vivi)');
  app.protocolLoader?.showBrowserView();
  app.currentView = 'browser';
  app.bottomNav?.updateView('browser');
}
