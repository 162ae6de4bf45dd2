// The main window's own frame: the title bar's buttons and drag region, and
// links that would take the whole window away from the interface.

export class WindowFrame {
  constructor(app) {
    this.app = app;
    app.addController(this);
  }

  hostConnected() {
    this.attachControls();
    this.guardPageNavigation();
  }

  attachControls() {
    const app = this.app;
    const commands = [
      ['minimize-btn', 'minimize_window'],
      ['maximize-btn', 'maximize_window'],
      ['close-btn', 'close_window'],
    ];
    for (const [id, command] of commands) {
      app.doc.getElementById(id)?.addEventListener('click', () => {
        app.invoke(command).catch(() => {});
      });
    }
    const region = app.doc.querySelector('.titlebar-drag-region');
    region?.addEventListener('mousedown', async (event) => {
      if (event.button !== 0) return;
      if (event.target.closest('button') || event.target.closest('.wexa-icon-box')) return;
      try {
        const { currentWindow } = await app.loadWindowApi();
        await currentWindow.startDragging();
      } catch (error) {
        app.logger.error('[Window Drag] Failed:', error);
      }
    });
    app.logger.log('[Wexa Canvas] Window drag handler attached');
  }

  // The main window has no frame of its own and no way back: a link to an
  // outside address opens as a card instead of replacing the interface.
  guardPageNavigation() {
    const app = this.app;
    app.doc.addEventListener(
      'click',
      (event) => {
        const link = event.target.closest?.('a[href]');
        if (!link) return;
        const target = new URL(link.getAttribute('href'), app.doc.baseURI);
        if (target.origin === app.win.location.origin) return;
        event.preventDefault();
        app.deck.create(target.href);
      },
      true,
    );
  }
}
