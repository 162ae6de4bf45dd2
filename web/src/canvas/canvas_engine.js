// The unbounded plane of cards: its transform, its layers, and the mouse,
// wheel and touch input that pan and zoom it.
import { cssTransform, momentumStep, zoomAbout } from './canvas_math.js';
import { TouchInput } from './touch_input.js';

const DEFAULT_CONFIG = { minZoom: 0.1, maxZoom: 3, cardWidth: 400, cardHeight: 300, cardSpacing: 40, fps: 60 };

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
    this.canvas.append(this.grid, this.groupsLayer, this.cardsLayer);
    this.container.append(this.canvas);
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
    this.viewport.zoom = this.transform.scale;
    this.onTransformUpdate?.({ ...this.transform });
  }

  setOnTransformUpdate(callback) {
    this.onTransformUpdate = callback;
  }

  addCard(card) {
    this.cards.set(card.id, card);
    this.cardsLayer.append(card.getElement());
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
