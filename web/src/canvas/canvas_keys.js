// The canvas from the keyboard: the arrow keys pan it, plus and minus zoom
// it about the middle of the view, 0 resets the zoom, and Page Down and Page
// Up go to the next and previous card, bringing a card out of view into it.
// Cards out of view are not rendered, so Tab alone cannot reach them.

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
    const action = this.actionFor(event.key, card);
    if (!action) return;
    event.preventDefault();
    action();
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
