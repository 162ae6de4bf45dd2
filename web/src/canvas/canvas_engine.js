// The unbounded plane of cards: its transform, its layers, the mouse, wheel
// and touch input that pan and zoom it, and which of its cards are drawn.
import { CardState } from '../cards/website_card.js';
import { boxInView, cssTransform, momentumStep, zoomAbout } from './canvas_math.js';
import { TouchInput } from './touch_input.js';

const DEFAULT_CONFIG = { minZoom: 0.1, maxZoom: 3, cardWidth: 400, cardHeight: 300, cardSpacing: 40, fps: 60 };

// Cards further than this outside the container are not rendered. The margin
// holds a card's shadow and its lift on hover, and is wider than the card
// observer's, so every card that the observer could count as visible is drawn.
export const VIEW_MARGIN = 100;
// At this zoom and below, cards are drawn without their blurred shadow
// (base.css). Without the compositor every frame of a pan draws every card
// in view again, and the blur of each card's shadow was most of a frame's
// work: zoomed out with 200 cards in view a pan ran at 10 frames a second.
// Scaled this far down the shadow is a few pixels wide and hardly seen.
export const FAR_ZOOM = 0.4;
export const FAR_CLASS = 'zoomed-out';
// At this zoom and below, a card's title, its buttons and its resize handles
// are a few pixels high and can be neither read nor aimed at: cards show
// their ring, their face and their preview only (base.css). Each of those
// parts is drawn again for every card in view on every frame of a pan, the
// handles eight positioned boxes a card, so that a pan over 200 cards cost
// several times one over 20.
export const SKETCH_ZOOM = 0.25;
export const SKETCH_CLASS = 'zoomed-far-out';

export class CanvasEngine {
  constructor(container, config = {}, { logger = console, frames } = {}) {
    this.container = container;
    this.config = { ...DEFAULT_CONFIG, ...config };
    this.logger = logger;
    this.requestFrame = frames?.request ?? ((fn) => requestAnimationFrame(fn));
    this.cancelFrame = frames?.cancel ?? ((id) => cancelAnimationFrame(id));
    this.viewport = { x: 0, y: 0, zoom: 1, width: container.clientWidth, height: container.clientHeight };
    this.transform = { translateX: 0, translateY: 0, scale: 1 };
    this.cards = new Map();
    this.isPanning = false;
    this.lastMousePos = { x: 0, y: 0 };
    this.velocity = { x: 0, y: 0 };
    this.frame = null;
    this.onTransformUpdate = null;
    this.buildLayers();
    this.bindInput();
    this.logger.log('[Wexa Canvas] Engine initialized');
  }

  buildLayers() {
    const doc = this.container.ownerDocument;
    this.canvas = doc.createElement('div');
    this.canvas.className = 'wexa-canvas';
    this.grid = doc.createElement('div');
    this.grid.className = 'canvas-grid';
    this.groupsLayer = doc.createElement('div');
    this.groupsLayer.id = 'wexa-groups';
    this.groupsLayer.className = 'groups-container';
    this.cardsLayer = doc.createElement('div');
    this.cardsLayer.id = 'wexa-cards';
    this.cardsLayer.className = 'cards-container';
    // The cards out of view wait in a part of the card layer that is not
    // rendered (base.css), where they cost nothing: every frame the page
    // draws, a step of the window edges or a frame of a pan, goes over the
    // boxes of every rendered card, seen or not, and every change of the
    // layer's transform styles anew each of the layer's own children that
    // is not rendered, which the cards in this part are not.
    this.outOfView = doc.createElement('div');
    this.outOfView.className = 'cards-out-of-view';
    this.cardsLayer.append(this.outOfView);
    this.canvas.append(this.grid, this.groupsLayer, this.cardsLayer);
    this.container.append(this.canvas);
    // A card that slid or shrank out of view is left out once it has got there.
    this.cardsLayer.addEventListener('transitionend', (e) => {
      const card = this.cards.get(e.target.dataset?.cardId);
      if (card && e.target === card.getElement() && this.isDrawn(card) && !this.mustDraw(card)) this.leaveOut(card);
    });
  }

  bindInput() {
    const win = this.container.ownerDocument.defaultView;
    this.canvas.addEventListener('mousedown', (e) => {
      if (e.button !== 0) return;
      this.isPanning = true;
      this.velocity = { x: 0, y: 0 };
      this.lastMousePos = { x: e.clientX, y: e.clientY };
      this.canvas.classList.add('grabbing');
    });
    this.canvas.addEventListener('mousemove', (e) => {
      if (!this.isPanning) return;
      const dx = e.clientX - this.lastMousePos.x;
      const dy = e.clientY - this.lastMousePos.y;
      this.lastMousePos = { x: e.clientX, y: e.clientY };
      this.velocity = { x: dx, y: dy };
      this.pan(dx, dy);
    });
    const end = () => {
      if (!this.isPanning) return;
      this.isPanning = false;
      this.canvas.classList.remove('grabbing');
      this.startMomentum();
    };
    this.canvas.addEventListener('mouseup', end);
    this.canvas.addEventListener('mouseleave', end);
    this.canvas.addEventListener(
      'wheel',
      (e) => {
        e.preventDefault();
        const box = this.container.getBoundingClientRect();
        this.zoom(-e.deltaY * 0.001, { x: e.clientX - box.left, y: e.clientY - box.top });
      },
      { passive: false },
    );
    win.addEventListener('resize', () => {
      this.viewport.width = this.container.clientWidth;
      this.viewport.height = this.container.clientHeight;
      this.updateCardsInView();
    });
    this.touchHandler = new TouchInput(
      this.canvas,
      {
        onPan: (dx, dy) => this.pan(dx, dy),
        onZoom: (delta, x, y) => {
          const box = this.container.getBoundingClientRect();
          this.zoom(delta, { x: x - box.left, y: y - box.top });
        },
        onTap: (x, y) => this.logger.log('[Touch] Tap at:', x, y),
        onDoubleTap: (x, y) => this.logger.log('[Touch] Double-tap at:', x, y),
        onLongPress: (x, y) => this.logger.log('[Touch] Long-press at:', x, y),
      },
      { logger: this.logger },
    );
  }

  startMomentum() {
    if (this.frame !== null) this.cancelFrame(this.frame);
    const tick = () => {
      this.frame = null;
      const step = momentumStep(this.velocity);
      if (!step) return;
      this.pan(step.pan.dx, step.pan.dy);
      this.velocity = step.next;
      this.frame = this.requestFrame(tick);
    };
    this.frame = this.requestFrame(tick);
  }

  pan(dx, dy) {
    this.transform.translateX += dx;
    this.transform.translateY += dy;
    this.updateTransform();
  }

  zoom(delta, point) {
    const next = zoomAbout(this.transform, delta, point, this.config);
    if (!next) return;
    this.transform = next;
    this.updateTransform();
  }

  resetZoom() {
    this.transform = { translateX: 0, translateY: 0, scale: 1 };
    this.updateTransform();
  }

  updateTransform() {
    const css = cssTransform(this.transform);
    this.cardsLayer.style.transform = css;
    this.groupsLayer.style.transform = css;
    this.canvas.classList.toggle(FAR_CLASS, this.transform.scale <= FAR_ZOOM);
    this.canvas.classList.toggle(SKETCH_CLASS, this.transform.scale <= SKETCH_ZOOM);
    this.viewport.zoom = this.transform.scale;
    this.updateCardsInView();
    this.onTransformUpdate?.({ ...this.transform });
  }

  // ----- which cards are drawn ---------------------------------------------

  // Whether the card has to be drawn with the given box (its own by default).
  // Cards that are not thumbnails have a window over them or fill the window,
  // and the card being dragged follows the pointer: they are always drawn.
  mustDraw(card, box = { ...card.position, ...card.size }) {
    if (card.state !== CardState.THUMBNAIL || card.dragging) return true;
    return boxInView(box, this.transform, this.viewport, VIEW_MARGIN);
  }

  isDrawn(card) {
    return card.getElement().parentNode === this.cardsLayer;
  }

  leaveOut(card) {
    this.outOfView.append(card.getElement());
  }

  // Draws the cards that are to be seen and leaves the others out. The drawn
  // cards stay in the order they were added, which is the order they are
  // stacked in, ahead of the part left out, so that they are the layer's
  // first children as they were before any card was left out.
  updateCardsInView() {
    let previous = null;
    for (const card of this.cards.values()) {
      const element = card.getElement();
      if (this.mustDraw(card)) {
        if (element.parentNode !== this.cardsLayer || element.previousElementSibling !== previous) {
          this.cardsLayer.insertBefore(element, previous ? previous.nextSibling : this.cardsLayer.firstChild);
        }
        previous = element;
      } else if (element.parentNode !== this.outOfView) {
        this.leaveOut(card);
      }
    }
  }

  // Draws one card, in its place among the drawn cards.
  draw(card) {
    let next = this.outOfView;
    let following = false;
    for (const other of this.cards.values()) {
      if (following && this.isDrawn(other)) {
        next = other.getElement();
        break;
      }
      following ||= other === card;
    }
    this.cardsLayer.insertBefore(card.getElement(), next);
  }

  // Before a card left out is moved, resized or changes state: when it is
  // to be seen afterwards it is drawn first where it is, so that it slides or
  // grows into view as the cards in view do instead of appearing at its new
  // place. A card in view that leaves it is left out once it has got there
  // (above), so that it slides out of view.
  beforeCardChange(card, next) {
    if (this.isDrawn(card) || !this.mustDraw(card, { ...next.position, ...next.size })) return;
    this.draw(card);
    const element = card.getElement();
    // Styles the card as drawn at its present box, the start of its transitions.
    element.ownerDocument.defaultView.getComputedStyle(element).left;
  }

  setOnTransformUpdate(callback) {
    this.onTransformUpdate = callback;
  }

  addCard(card) {
    this.cards.set(card.id, card);
    card.setOnBeforeGeometryChange((next) => this.beforeCardChange(card, next));
    if (this.mustDraw(card)) this.cardsLayer.insertBefore(card.getElement(), this.outOfView);
    else this.leaveOut(card);
  }

  removeCard(id) {
    const card = this.cards.get(id);
    if (!card) return;
    card.destroy();
    this.cards.delete(id);
  }

  getCards() {
    return [...this.cards.values()];
  }

  destroy() {
    if (this.frame !== null) this.cancelFrame(this.frame);
    this.frame = null;
    this.touchHandler?.destroy();
    for (const card of this.cards.values()) card.destroy();
    this.cards.clear();
    this.canvas.remove();
  }
}
