// The sidebar's resonance card: a moving network drawn on its canvas, and
// the network's coherence and cluster count read from the store every few
// seconds while the view is shown.
import PlinkorAPI from '../lib/api.js';
import { NeuralVisualizer } from './NeuralVisualizer.js';
import { el } from './view-helpers.js';

const COHERENCE_POLL_MS = 5000;

export class ResonanceCard {
  constructor(view) {
    this.view = view;
    this.slot = null;
    this.timer = null;
    this.visualizer = null;
    view.addController(this);
  }

  // The card's place in the sidebar; it is filled once the view is drawn,
  // when the canvas has its size.
  render() {
    this.slot = el('div', { className: 'cv-resonance-slot' });
    return this.slot;
  }

  hostUpdate() {
    this.stop();
  }

  hostUpdated() {
    if (this.slot) this.start(this.slot);
  }

  hostDisconnected() {
    this.stop();
  }

  start(slot) {
    this.stop();
    const canvas = el('canvas', { className: 'cv-resonance-canvas', attrs: { width: '280', height: '200' } });
    const coherence = el('div', { className: 'cv-resonance-value', text: '0.00' });
    const clusters = el('div', { className: 'cv-resonance-value', text: '0' });
    slot.replaceChildren(
      el('div', { className: 'cv-card cv-resonance' }, [
        el('h3', { text: 'NeuroResonance' }),
        el('div', { className: 'cv-resonance-box' }, [canvas]),
        el('div', { className: 'cv-resonance-figures' }, [
          el('div', {}, [el('div', { className: 'cv-resonance-label', text: 'Coherence' }), coherence]),
          el('div', {}, [el('div', { className: 'cv-resonance-label', text: 'Clusters' }), clusters]),
        ]),
        el('p', {
          className: 'cv-resonance-line',
          text: 'Real-time community synchronization via lattice neural mesh.',
        }),
      ]),
    );
    this.visualizer = new NeuralVisualizer(canvas, { type: 'resonance', neuronCount: 20 });
    this.visualizer.start();
    this.timer = setInterval(async () => {
      if (!this.view.stillShown()) return;
      try {
        const value = Number(await PlinkorAPI.getNetworkCoherence());
        if (Number.isFinite(value)) coherence.textContent = value.toFixed(3);
        const groups = await PlinkorAPI.getOscillatorCommunities(5);
        if (Array.isArray(groups)) clusters.textContent = String(groups.length);
      } catch {
        // The figures are decoration; a failed refresh keeps the last values
        // (in sample mode these calls always fail).
      }
    }, COHERENCE_POLL_MS);
  }

  stop() {
    if (this.timer !== null) clearInterval(this.timer);
    this.timer = null;
    this.visualizer?.destroy();
    this.visualizer = null;
  }
}
