// Where a card's window stands on the screen: over its card's inner area,
// clear of the page's panels and of the cards drawn above it.
import { CARD_INSET, cardInnerBounds, layerBoxInWindow, windowPlacement } from './canvas/canvas_math.js';
import { CardState } from './cards/website_card.js';
import { panelBoxes, settledBox } from './navigation/card_windows.js';

const NO_INSET = { top: 0, left: 0, right: 0, bottom: 0 };

export class CardWindowBounds {
  constructor(app) {
    this.app = app;
  }

  // Page coordinates become screen coordinates for the card windows, which
  // are top-level windows of their own.
  screenOffset() {
    const app = this.app;
    return { x: app.win.screenX || 0, y: app.win.screenY || 0 };
  }

  innerBoundsOf(card) {
    return cardInnerBounds(card.getElement().getBoundingClientRect(), this.screenOffset());
  }

  // Where the card's window is to stand now, or null while it is to be
  // hidden: over the card's inner area (or the fullscreen window's content),
  // cut to the part of it that the canvas shows clear of the page's panels,
  // and hidden while something covers the canvas. A card on its way
  // somewhere (its size or place animates) is taken where it is going, since
  // nothing asks again once it is there.
  of(card) {
    const app = this.app;
    if (app.cardWindows?.covered) return null;
    if (app.fullscreen.overlay) {
      if (app.fullscreen.card !== card) return null;
      const content = settledBox(app.fullscreen.overlay.querySelector('#fullscreen-content'));
      const view = { left: 0, top: 0, right: app.win.innerWidth, bottom: app.win.innerHeight };
      const above = Number(app.win.getComputedStyle(app.fullscreen.overlay).zIndex) || 0;
      return windowPlacement(content, view, panelBoxes(app.doc, { above }), NO_INSET, this.screenOffset());
    }
    if (card.state !== CardState.FOCUSED && card.state !== CardState.FULLSCREEN) return null;
    const area = app.doc.getElementById('content-area').getBoundingClientRect();
    const covering = [...panelBoxes(app.doc), ...this.cardsAbove(card).map((c) => this.boxAtRest(c))];
    return windowPlacement(this.boxAtRest(card), area, covering, CARD_INSET, this.screenOffset());
  }

  // The cards drawn over this one where they meet it. A card window stands
  // above the whole main window, so one left over such a card would take the
  // presses on it, and on its own window, for the card below.
  cardsAbove(card) {
    const app = this.app;
    const above = [];
    for (const other of app.cards.values()) {
      if (other === card || other.layer === null) continue;
      if (card.layer === null || other.layer > card.layer) above.push(other);
    }
    return above;
  }

  // Where the card's box is once its size and place have stopped changing:
  // its own geometry through the canvas transform. It is not read from the
  // card's running transitions: the engine keeps, for the life of the page,
  // what it made for each transition the page took hold of, long after its
  // card has gone.
  boxAtRest(card) {
    const app = this.app;
    const origin = app.canvasEngine.container.getBoundingClientRect();
    return layerBoxInWindow({ ...card.position, ...card.size }, app.canvasEngine.transform, origin);
  }
}
