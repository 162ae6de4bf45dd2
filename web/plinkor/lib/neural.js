// The sidebar's "Neural Stats" figures. They drift a little every five
// seconds so the panel looks alive even before the reader's own profile has
// been trained; figures that a training call writes stand until the next drift.
export const UPDATE_PERIOD_MS = 5000;

export class NeuralEngine {
  constructor({ random = Math.random, doc = globalThis.document } = {}) {
    this.neurons = 124500;
    this.synapses = 843210;
    this.generation = 42;
    this.fitness = 0.88;
    this.running = false;
    this.random = random;
    this.doc = doc;
    this.timer = null;
  }

  start() {
    if (this.running) return;
    this.running = true;
    this.tick();
  }

  stop() {
    this.running = false;
    clearTimeout(this.timer);
    this.timer = null;
  }

  // One update, then the next one 5 s after this one ended.
  tick() {
    if (!this.running) return;
    this.update();
    this.timer = setTimeout(() => this.tick(), UPDATE_PERIOD_MS);
  }

  update() {
    this.neurons += Math.floor(this.random() * 10);
    this.synapses += Math.floor(this.random() * 50);
    this.fitness = Math.min(0.99, this.fitness + (this.random() - 0.49) * 0.001);
    this.render();
  }

  render() {
    const write = (id, text) => {
      const element = this.doc && this.doc.getElementById(id);
      if (element) element.textContent = text;
    };
    write('stat-neurons', this.neurons.toLocaleString());
    write('stat-synapses', this.synapses.toLocaleString());
    write('stat-generation', String(this.generation));
    write('stat-fitness', `${(this.fitness * 100).toFixed(1)}%`);
  }
}

const neuralEngine = new NeuralEngine();

if (typeof document !== 'undefined') {
  if (document.readyState === 'loading') {
    document.addEventListener('DOMContentLoaded', () => neuralEngine.start(), { once: true });
  } else {
    neuralEngine.start();
  }
}

export default neuralEngine;
