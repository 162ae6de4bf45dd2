// The canvas's context menu: new cards under the pointer, and the canvas's
// own actions.
import { svgIcon } from './ui/dom.js';

const ICONS = {
  card: ['M4 5h16v14H4z', 'M4 9h16'],
  zweb: ['M12 3a9 9 0 1 0 0 18a9 9 0 1 0 0-18z', 'M3 12h18M12 3c3 3 3 15 0 18'],
  clean: ['M4 4h7v7H4zM13 4h7v7h-7zM4 13h7v7H4z', 'M13 13h7v7h-7z'],
  zoom: ['M10 4a6 6 0 1 0 0 12a6 6 0 1 0 0-12z', 'M15 15l5 5M7 10h6'],
  settings: ['M12 8a4 4 0 1 0 0 8a4 4 0 1 0 0-8z', 'M12 2v3M12 19v3M2 12h3M19 12h3'],
};

export class CanvasMenu {
  constructor(app) {
    this.app = app;
    app.addController(this);
  }

  hostConnected() {
    const app = this.app;
    const area = app.doc.getElementById('content-area');
    area.addEventListener('contextmenu', (event) => {
      event.preventDefault();
      // The new card goes under the pointer on the canvas as it is panned and
      // zoomed now, and is brought wholly into view.
      const at = app.layout.pointAt({ x: event.clientX, y: event.clientY });
      const add = async (url) => {
        const card = await app.deck.create(url, at);
        if (card) app.layout.reveal(card);
      };
      const items = [
        { label: 'New Card', icon: svgIcon(ICONS.card), action: () => add('about:blank') },
        { label: 'New Z-Web Card', icon: svgIcon(ICONS.zweb), action: () => add('zdomain://welcome') },
        { type: 'separator' },
        { label: 'Clean Canvas', icon: svgIcon(ICONS.clean), action: () => app.layout.tidy() },
        { label: 'Reset Zoom', icon: svgIcon(ICONS.zoom), action: () => app.canvasEngine?.resetZoom() },
      ];
      if (app.settingsUI) {
        items.push({ type: 'separator' });
        items.push({ label: 'Settings', icon: svgIcon(ICONS.settings), action: () => app.settingsUI.open() });
      }
      app.contextMenu.show(event.clientX, event.clientY, items);
    });
  }
}
