// The canvas from the keyboard: the arrow keys pan it, plus and minus zoom
// it about the middle of the view, 0 resets the zoom, and Page Down and Page
// Up go to the next and previous card, bringing a card out of view into it.
// Cards out of view are not rendered, so Tab alone cannot reach them. On a
// card's face the arrow keys move the card instead, and with Shift they
// resize it from its lower right corner, a pan step at a time.
import { resizeFrom } from './canvas_math.js';

const PAN_STEP = 100;
const ZOOM_STEP = 0.1;

const PANS = {
  ArrowLeft: [PAN_STEP, 0],
  ArrowRight: [-PAN_STEP, 0],
  ArrowUp: [0, PAN_STEP],
  ArrowDown: [0, -PAN_STEP],
};

export class CanvasKeys {
  // cards: () => the cards in canvas order; reveal: (card) => pans the canvas
  // so that the card is wholly in view.
  constructor(engine, { cards, reveal }) {
    this.engine = engine;
    this.cards = cards;
    this.reveal = reveal;
    const surface = engine.canvas;
    surface.tabIndex = 0;
    surface.setAttribute('role', 'region');
    surface.setAttribute('aria-label', 'Canvas');
    surface.addEventListener('keydown', (event) => this.handleKeydown(event));
  }

  // Keys count on the canvas itself and on a card's face, not inside a
  // card's buttons, which have keys of their own.
  handleKeydown(event) {
    if (event.ctrlKey || event.altKey || event.metaKey) return;
    const target = event.target;
    const card = this.cards().find((c) => c.getElement() === target) ?? null;
    if (target !== this.engine.canvas && !card) return;
    const action = (card && this.cardActionFor(event.key, event.shiftKey, card)) || this.actionFor(event.key, card);
    if (!action) return;
    event.preventDefault();
    action();
  }

  // The arrow keys on a card's face: the card goes the way the arrow points,
  // as far as one pan step, and is kept there as a drag would keep it.
  cardActionFor(key, shift, card) {
    if (!PANS[key]) return null;
    const [dx, dy] = PANS[key].map((step) => -step);
    if (!shift) return () => card.moveTo(card.position.x + dx, card.position.y + dy);
    return () => {
      const next = resizeFrom('se', { ...card.size, left: card.position.x, top: card.position.y }, dx, dy);
      card.setSize(next.width, next.height);
    };
  }

  actionFor(key, card) {
    if (PANS[key]) return () => this.engine.pan(...PANS[key]);
    const middle = () => ({ x: this.engine.viewport.width / 2, y: this.engine.viewport.height / 2 });
    if (key === '+' || key === '=') return () => this.engine.zoom(ZOOM_STEP, middle());
    if (key === '-') return () => this.engine.zoom(-ZOOM_STEP, middle());
    if (key === '0') return () => this.engine.resetZoom();
    if (key === 'PageDown') return () => this.focusCard(this.step(card, 1));
    if (key === 'PageUp') return () => this.focusCard(this.step(card, -1));
    return null;
  }

  // The card `direction` steps from `card` in canvas order, going round;
  // from the canvas itself the first or the last.
  step(card, direction) {
    const cards = this.cards();
    if (cards.length === 0) return null;
    const at = cards.indexOf(card);
    if (at < 0) return direction > 0 ? cards[0] : cards[cards.length - 1];
    return cards[(at + direction + cards.length) % cards.length];
  }

  focusCard(card) {
    if (!card) return;
    this.reveal(card);
    // Revealed, the card is drawn; the view must not scroll to it as well.
    card.getElement().focus({ preventScroll: true });
  }

  // Where the focus goes when the focused card closes: the card after it,
  // else the canvas.
  focusAfter(card) {
    const cards = this.cards().filter((c) => c !== card);
    const at = this.cards().indexOf(card);
    const next = cards[Math.min(Math.max(at, 0), cards.length - 1)];
    if (next) this.focusCard(next);
    else this.engine.canvas.focus({ preventScroll: true });
  }
}
