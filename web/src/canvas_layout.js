// Where the cards stand on the canvas and which is drawn over which.
import { gridSlot, layerBoxInWindow, panToShow } from './canvas/canvas_math.js';
import { CardState } from './cards/website_card.js';

export class CanvasLayout {
  constructor(app) {
    this.app = app;
  }

  // The card-layer point drawn at a point of the window.
  pointAt({ x, y }) {
    const app = this.app;
    const box = app.canvasEngine.container.getBoundingClientRect();
    const { translateX, translateY, scale } = app.canvasEngine.transform;
    return { x: Math.round((x - box.left - translateX) / scale), y: Math.round((y - box.top - translateY) / scale) };
  }

  // Pans the canvas so that the card is wholly in view.
  reveal(card) {
    const app = this.app;
    const area = app.canvasEngine.container;
    const { left, top, width, height } = layerBoxInWindow({ ...card.position, ...card.size }, app.canvasEngine.transform);
    const { dx, dy } = panToShow({ x: left, y: top, width, height }, { width: area.clientWidth, height: area.clientHeight });
    if (dx !== 0 || dy !== 0) app.canvasEngine.pan(dx, dy);
  }

  // A focused card grows over its neighbours, so the focused cards are drawn
  // above the thumbnails, the one focused last on top; a card back to a
  // thumbnail takes its place among the thumbnails again.
  restack(card) {
    const app = this.app;
    const raised = [...app.cards.values()].filter((c) => c !== card && c.layer !== null);
    raised.sort((a, b) => a.layer - b.layer);
    if (card.state === CardState.THUMBNAIL) card.setLayer(null);
    else raised.push(card);
    raised.forEach((c, i) => c.setLayer(i + 1));
    // The other cards' windows make room for the cards now above them at
    // once; this card's own window follows its state change.
    for (const other of app.cards.values()) {
      if (other !== card && app.webviewManager.isKnown(other.id)) app.webviewManager.place(other.id, app.windowBounds.of(other));
    }
  }

  tidy() {
    const app = this.app;
    app.logger.log('[Wexa Canvas] Cleaning up canvas layout...');
    let n = 0;
    for (const card of app.cards.values()) {
      const slot = gridSlot(n++);
      card.setPosition(slot.x, slot.y);
    }
  }
}
