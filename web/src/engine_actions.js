// The Wexa engine's actions: the button that starts the native engine's
// window, and the actions other scripts reach on window.wexa.

export class EngineActions {
  constructor(app) {
    this.app = app;
    app.addController(this);
  }

  // The button that starts the native engine's window.
  hostConnected() {
    const app = this.app;
    app.doc.getElementById('wexa-native-btn')?.addEventListener('click', async () => {
      app.logger.log('[Wexa Canvas] Launching Wexa Native engine...');
      try {
        await app.invoke('spawn_wexa_window');
        app.rainbowEdges.startProcessing('normal');
        setTimeout(() => app.rainbowEdges.stopProcessing(), 2000);
      } catch (error) {
        app.logger.error('[Wexa Canvas] Failed to launch Wexa Native:', error);
        // The console is not where a user looks: the page's notice says why.
        const reason = typeof error === 'string' ? error : String(error?.message ?? error);
        app.downloadHub?.showToast(`⚠️ The Wexa native surface could not start: ${reason}`, 'error');
      }
    });
  }

  // Once the canvas stands, other scripts may reach its actions.
  expose() {
    const app = this.app;
    const wexa = {
      openOvexAdmin: () => {
        if (!app.ovexAdminPanel) {
          app.logger.warn('[Wexa Canvas] OvexAdmin panel not initialized yet');
          return;
        }
        app.ovexAdminPanel.toggle();
      },
      createCard: (url, position) => app.deck.create(url, position),
    };
    if (app.settingsUI) wexa.openSettings = () => app.settingsUI.open();
    if (app.protocolLoader) wexa.openPlinkor = () => app.views.show('plinkor');
    if (app.components.toggleStealthMode) wexa.toggleStealthMode = () => app.components.toggleStealthMode(app);
    if (app.components.enableStealthMode) wexa.enableStealthMode = () => app.components.enableStealthMode(app);
    if (app.components.guide) wexa.startGuide = () => app.components.guide.startFlow('onboarding');
    app.win.wexa = wexa;
    app.logger.log('[Wexa Canvas] 🧠 Engine actions exposed to window.wexa');
  }
}
