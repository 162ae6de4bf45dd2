// A small animated network drawn on a canvas: drifting nodes that bounce off
// the edges and glow, joined by faint lines when two linked nodes come near
// each other. It is pure decoration and keeps its own random state; nothing
// in it comes from the native side. It draws only while its canvas is shown.
import { ShownFrameLoop } from '../../shared/shown.js';

const LINK_RANGE = 100;
const FALLBACK_BACKGROUND = '#1a1a1a';

const COLOURS = {
  neural: '0, 255, 136',
  resonance: '136, 0, 255',
};

// Opacity values handed to the canvas are clamped here so a negative glow
// (resonance mode, cosine below zero) is simply invisible.
function rgba(rgb, alpha) {
  const clamped = Math.min(1, Math.max(0, alpha));
  return `rgba(${rgb}, ${clamped})`;
}

function drawingSize(canvas) {
  return { width: canvas.width, height: canvas.height };
}

// A canvas whose computed background is fully transparent would otherwise
// keep every earlier frame and show trails; such canvases are painted with
// the panel colour instead.
function backgroundOf(canvas) {
  const view = canvas.ownerDocument && canvas.ownerDocument.defaultView;
  if (!view || typeof view.getComputedStyle !== 'function') return FALLBACK_BACKGROUND;
  const colour = view.getComputedStyle(canvas).backgroundColor;
  if (!colour || colour === 'transparent') return FALLBACK_BACKGROUND;
  const alpha = /^rgba\([^)]*,\s*([0-9.]+)\s*\)$/.exec(colour);
  if (alpha && Number(alpha[1]) === 0) return FALLBACK_BACKGROUND;
  return colour;
}

export class NeuralVisualizer {
  // `random` and `now` exist so that a caller can make the picture
  // reproducible; the page leaves them at the platform's defaults.
  constructor(canvas, options = {}) {
    this.canvas = canvas;
    this.ctx = canvas.getContext('2d');
    this.type = options.type === 'resonance' ? 'resonance' : 'neural';
    this.neuronCount = options.neuronCount ?? 30;
    this.connectionDensity = options.connectionDensity ?? 0.3;
    this.random = options.random ?? Math.random;
    this.now = options.now ?? (() => Date.now());
    this.nodes = [];
    this.links = [];
    this.background = null;
    this.loop = new ShownFrameLoop(canvas, () => {
      this.update();
      this.draw();
    });
    this.build();
  }

  uniform(low, high) { return low + this.random() * (high - low); }

  build() {
    const { width, height } = drawingSize(this.canvas);
    for (let i = 0; i < this.neuronCount; i++) {
      this.nodes.push({
        x: this.uniform(0, width),
        y: this.uniform(0, height),
        vx: this.uniform(-0.25, 0.25),
        vy: this.uniform(-0.25, 0.25),
        radius: this.uniform(2, 4),
        activation: this.uniform(0, 1),
        phase: this.uniform(0, 2 * Math.PI),
      });
    }
    for (let i = 0; i < this.neuronCount; i++) {
      for (let j = i + 1; j < this.neuronCount; j++) {
        if (this.random() < this.connectionDensity) {
          this.links.push({ from: i, to: j, strength: this.uniform(0.5, 1.0) });
        }
      }
    }
  }

  get running() {
    return this.loop.running;
  }

  // The pending frame, if any: none while the canvas is not shown.
  get frame() {
    return this.loop.frame;
  }

  start() {
    if (this.running) return;
    // The colour is read once per run, never per frame.
    this.background = null;
    this.loop.start();
  }

  stop() {
    this.loop.stop();
  }

  destroy() {
    this.stop();
    this.nodes = [];
    this.links = [];
  }

  update() {
    const { width, height } = drawingSize(this.canvas);
    const t = this.now();
    for (const node of this.nodes) {
      node.x += node.vx;
      node.y += node.vy;
      // Only a node heading further out turns: one that is already outside
      // (the canvas shrank, or it overshot by more than a step) and on its way
      // back must not be turned again, or it would be caught at the edge.
      if ((node.x < 0 && node.vx < 0) || (node.x > width && node.vx > 0)) node.vx = -node.vx;
      if ((node.y < 0 && node.vy < 0) || (node.y > height && node.vy > 0)) node.vy = -node.vy;
      if (this.type === 'neural') {
        node.activation = 0.5 + 0.5 * Math.sin(t * 0.001 + node.phase);
      } else {
        node.phase += 0.02;
      }
    }
  }

  draw() {
    const { width, height } = drawingSize(this.canvas);
    const ctx = this.ctx;
    const rgb = COLOURS[this.type];

    this.background ??= backgroundOf(this.canvas);
    ctx.fillStyle = this.background;
    ctx.fillRect(0, 0, width, height);

    ctx.lineWidth = 1;
    for (const link of this.links) {
      const a = this.nodes[link.from];
      const b = this.nodes[link.to];
      const distance = Math.hypot(a.x - b.x, a.y - b.y);
      if (distance >= LINK_RANGE) continue;
      ctx.strokeStyle = rgba(rgb, (1 - distance / LINK_RANGE) * link.strength * 0.3);
      ctx.beginPath();
      ctx.moveTo(a.x, a.y);
      ctx.lineTo(b.x, b.y);
      ctx.stroke();
    }

    for (const node of this.nodes) {
      const body = this.type === 'neural' ? node.activation : 0.5 + 0.5 * Math.cos(node.phase);
      this.circle(node.x, node.y, node.radius, rgba(rgb, body));
      if (this.type === 'neural') {
        if (node.activation > 0.7) {
          this.circle(node.x, node.y, node.radius * 2, rgba(rgb, (node.activation - 0.7) * 0.3));
        }
      } else {
        this.circle(node.x, node.y, node.radius * 2, rgba(rgb, 0.2 * Math.cos(node.phase)));
      }
    }
  }

  circle(x, y, radius, style) {
    const ctx = this.ctx;
    ctx.fillStyle = style;
    ctx.beginPath();
    ctx.arc(x, y, radius, 0, Math.PI * 2);
    ctx.fill();
  }
}

export default NeuralVisualizer;
