// The sidebar's mesh picture: drifting nodes joined when near, with the
// mesh's peer and throughput figures beside it. It draws only while its
// canvas is shown: the sidebar is collapsed, or another panel chosen, most of
// the time.
import { ShownFrameLoop } from '../../shared/shown.js';
import { megabytesPerSecond } from '../panels/status_manager.js';

export const NODE_COUNT = 15;
export const LINK_DISTANCE = 100;
const FALLBACK_HEIGHT = 250;
const TEAL = '0, 212, 170';

export class NeuralMeshVisualizer {
  // `meshFigures` answers the mesh's last measured figures ({peers,
  // bytesPerSecond}), or nothing while there are none.
  constructor(container, { doc = document, random = Math.random, meshFigures = () => null } = {}) {
    this.doc = doc;
    this.meshFigures = meshFigures;
    this.win = doc.defaultView;
    this.random = random;
    this.container = typeof container === 'string' ? doc.getElementById(container) : container;
    this.canvas = doc.createElement('canvas');
    this.canvas.className = 'neural-mesh-canvas';
    this.container?.append(this.canvas);
    this.ctx = this.canvas.getContext('2d');
    this.peersElement = doc.getElementById('active-peers-count');
    this.throughputElement = doc.getElementById('neural-throughput');
    this.loop = new ShownFrameLoop(this.canvas, () => this.drawFrame());
    this.nodes = [];
    this.resize();
    for (let i = 0; i < NODE_COUNT; i++) {
      this.nodes.push({
        x: this.random() * this.canvas.width,
        y: this.random() * this.canvas.height,
        vx: (this.random() - 0.5) * 0.5,
        vy: (this.random() - 0.5) * 0.5,
        radius: 2 + this.random() * 2,
      });
    }
    this.win.addEventListener('resize', () => this.resize());
    // Showing the panel changes no window size; the container's own size
    // changes tell it.
    if (this.container && this.win.ResizeObserver) {
      new this.win.ResizeObserver(() => this.resize()).observe(this.container);
    }
    this.start();
  }

  // The panel is hidden until its tab is chosen, so the nodes are first
  // placed on a canvas without width; they are spread again once it has one.
  // A hidden panel keeps the last size, and so the picture. Nodes left
  // outside a smaller size are placed again inside it.
  resize() {
    const width = this.container?.clientWidth ?? 0;
    const height = this.container?.clientHeight || FALLBACK_HEIGHT;
    if (width === 0 && this.canvas.width > 0) return;
    const spread = this.canvas.width === 0 && width > 0;
    // Setting a canvas's size clears it, so only a real change does.
    if (this.canvas.width !== width) this.canvas.width = width;
    if (this.canvas.height !== height) this.canvas.height = height;
    for (const node of this.nodes) {
      if (spread || node.x < 0 || node.x > width) node.x = this.random() * width;
      if (node.y < 0 || node.y > height) node.y = this.random() * height;
    }
  }

  isRunning() {
    return this.loop.running;
  }

  start() {
    if (this.isRunning()) return;
    this.resize();
    this.loop.start();
  }

  stop() {
    this.loop.stop();
  }

  drawFrame() {
    const { ctx, canvas, nodes } = this;
    ctx.clearRect(0, 0, canvas.width, canvas.height);
    for (const node of nodes) {
      node.x += node.vx;
      node.y += node.vy;
      if (node.x < 0 || node.x > canvas.width) node.vx = -node.vx;
      if (node.y < 0 || node.y > canvas.height) node.vy = -node.vy;
      const glow = ctx.createRadialGradient(node.x, node.y, 0, node.x, node.y, node.radius * 4);
      glow.addColorStop(0, `rgba(${TEAL}, 0.2)`);
      glow.addColorStop(1, `rgba(${TEAL}, 0)`);
      ctx.fillStyle = glow;
      ctx.beginPath();
      ctx.arc(node.x, node.y, node.radius * 4, 0, Math.PI * 2);
      ctx.fill();
      ctx.fillStyle = `rgba(${TEAL}, 0.6)`;
      ctx.beginPath();
      ctx.arc(node.x, node.y, node.radius, 0, Math.PI * 2);
      ctx.fill();
    }
    for (let i = 0; i < nodes.length; i++) {
      for (let j = i + 1; j < nodes.length; j++) {
        const a = nodes[i];
        const b = nodes[j];
        if (Math.hypot(a.x - b.x, a.y - b.y) >= LINK_DISTANCE) continue;
        this.line(a, b, `rgba(${TEAL}, 0.15)`, 1);
        if (this.random() < 0.01) {
          const pulse = ctx.createLinearGradient(a.x, a.y, b.x, b.y);
          pulse.addColorStop(0, `rgba(${TEAL}, 0)`);
          pulse.addColorStop(0.5, `rgba(${TEAL}, 0.8)`);
          pulse.addColorStop(1, `rgba(${TEAL}, 0)`);
          this.line(a, b, pulse, 2);
        }
      }
    }
    if (this.random() < 0.05) this.updateStats();
  }

  line(a, b, style, width) {
    const { ctx } = this;
    ctx.strokeStyle = style;
    ctx.lineWidth = width;
    ctx.beginPath();
    ctx.moveTo(a.x, a.y);
    ctx.lineTo(b.x, b.y);
    ctx.stroke();
  }

  // The picture is a drawing; the figures are measured, and a figure that
  // is not known is not made up.
  updateStats() {
    const figures = this.meshFigures();
    if (!figures) return;
    const peers = figures.peers;
    const throughput = `${megabytesPerSecond(figures.bytesPerSecond, 2)} MB/s`;
    if (this.peersElement) this.peersElement.textContent = String(peers);
    if (this.throughputElement) this.throughputElement.textContent = throughput;
    const web = this.doc.getElementById('neural-web-peers');
    if (web) web.textContent = `🧠 Peers: ${peers}`;
  }
}
