// The animated gradient strips along the window's edges; faster and brighter
// while the browser is busy.
export const EDGE_COLOURS = {
  idle: ['#ff6b9d', '#00d4aa', '#4ade80'],
  normal: ['#ff0080', '#00ffff', '#00ff00'],
  heavy: ['#ff3366', '#33ccff', '#66ff33'],
};
export const EDGE_SPEEDS = { slow: '3s', normal: '2s', fast: '1s' };

export function edgeGradient(index, [a, b, c]) {
  if (index % 2 === 0) {
    return `linear-gradient(90deg, transparent 0%, ${a} 10%, ${b} 30%, ${c} 50%, ${b} 70%, ${a} 90%, transparent 100%)`;
  }
  return `linear-gradient(180deg, transparent 0%, ${c} 10%, ${a} 30%, ${b} 50%, ${a} 70%, ${c} 90%, transparent 100%)`;
}

const EDGE_ORDER = ['top', 'right', 'bottom', 'left'];

export class RainbowEdges {
  constructor({ doc = document, logger = console, setTimer = setTimeout } = {}) {
    this.doc = doc;
    this.logger = logger;
    this.setTimer = setTimer;
    this.edges = [];
    this.colours = EDGE_COLOURS.idle;
    this.speed = EDGE_SPEEDS.slow;
  }

  init() {
    this.logger.log('[Ovex Browser] Rainbow edges initializing...');
    this.edges = EDGE_ORDER.map((side) => this.doc.querySelector(`.window-edge-${side}`)).filter(Boolean);
    this.paint();
    this.logger.log('[Ovex Browser] ✓ Rainbow edges initialized');
  }

  paint() {
    EDGE_ORDER.forEach((side, index) => {
      const edge = this.doc.querySelector(`.window-edge-${side}`);
      if (!edge) return;
      // The strip's sliding band (base.css) paints the gradient at the speed.
      edge.style.setProperty('--edge-gradient', edgeGradient(index, this.colours));
      edge.style.setProperty('--edge-speed', this.speed);
    });
  }

  startProcessing(mode = 'normal') {
    this.colours = mode === 'heavy' ? EDGE_COLOURS.heavy : EDGE_COLOURS.normal;
    this.speed = mode === 'heavy' ? EDGE_SPEEDS.fast : EDGE_SPEEDS.normal;
    this.paint();
  }

  stopProcessing() {
    this.colours = EDGE_COLOURS.idle;
    this.speed = EDGE_SPEEDS.slow;
    this.paint();
  }

  pulse() {
    for (const edge of this.edges) edge.style.opacity = '1';
    this.setTimer(() => {
      for (const edge of this.edges) edge.style.opacity = '0.6';
    }, 300);
  }
}
