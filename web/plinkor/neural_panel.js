// The sidebar's neural part of the community page: the reader's
// interactions, batched for training the reader's neural profile, the
// profile's figures, the two network pictures, and the resonance network
// stepped while the page is shown.
import PlinkorAPI from './lib/api.js';
import { NeuralVisualizer } from './components/NeuralVisualizer.js';

export const TRAINING_BATCH = 10;
export const NEURAL_STATS_PERIOD_MS = 10000;
export const RESONANCE_PERIOD_MS = 2000;

// Figures as the sidebar shows them.
export function formatCount(value) {
  return Number(value).toLocaleString();
}
export function formatPercent(fraction) {
  return `${(Number(fraction) * 100).toFixed(1)}%`;
}

export class NeuralPanel {
  constructor(app) {
    this.app = app;
    this.interactions = [];
    // At most one training call runs at a time.
    this.training = false;
    this.neuralViz = null;
    this.resonanceViz = null;
    this.neuralStatsInterval = null;
    this.resonanceInterval = null;
    // What the timers were doing when the page was put aside, for its return.
    this.statsWanted = false;
    this.resonanceWanted = false;
    app.addController(this);
  }

  hostPaused() {
    this.stopTimers();
  }

  hostResumed() {
    if (this.statsWanted) this.startNeuralStatsUpdates();
    if (this.resonanceWanted) this.startResonanceLoop();
  }

  hostDisconnected() {
    this.stopTimers();
    this.neuralViz?.destroy();
    this.resonanceViz?.destroy();
  }

  stopTimers() {
    clearInterval(this.neuralStatsInterval);
    clearInterval(this.resonanceInterval);
    this.neuralStatsInterval = null;
    this.resonanceInterval = null;
  }

  recordInteraction(targetId, interactionType, durationMs = null) {
    this.interactions.push({
      target_id: targetId,
      interaction_type: interactionType,
      duration_ms: durationMs,
      timestamp: new Date().toISOString(),
    });
    if (this.interactions.length >= TRAINING_BATCH && !this.training) this.trainNeuralProfile();
  }

  async trainNeuralProfile() {
    if (this.interactions.length === 0 || this.training) return;
    this.training = true;
    const batch = this.interactions.slice();
    try {
      await PlinkorAPI.trainNeuralProfile(this.app.userId, batch);
      // Interactions recorded while the call ran stay for the next batch.
      this.interactions.splice(0, batch.length);
      this.training = false;
      await this.updateNeuralStats();
    } catch (error) {
      console.error('Failed to train neural profile:', error);
    } finally {
      this.training = false;
    }
  }

  async updateNeuralStats() {
    try {
      const stats = await PlinkorAPI.getNeuralStats(this.app.userId);
      if (!stats) return;
      const write = (id, text) => {
        const element = this.app.byId(id);
        if (element) element.textContent = text;
      };
      write('stat-neurons', formatCount(stats.total_neurons));
      write('stat-synapses', formatCount(stats.total_synapses));
      write('stat-generation', String(stats.generation));
      write('stat-fitness', formatPercent(stats.fitness));
    } catch (error) {
      console.error('Failed to update neural stats:', error);
    }
  }

  startNeuralStatsUpdates() {
    const app = this.app;
    if (this.neuralStatsInterval) clearInterval(this.neuralStatsInterval);
    this.neuralStatsInterval = null;
    this.statsWanted = true;
    if (app.paused || app.destroyed) return;
    this.neuralStatsInterval = setInterval(async () => {
      if (!app.currentUser) return;
      try {
        const stats = await PlinkorAPI.getNeuralStats(app.userId);
        this.updateNeuralStatsUI(stats);
      } catch (error) {
        console.warn('[Neural] Failed to fetch stats:', error);
      }
    }, NEURAL_STATS_PERIOD_MS);
  }

  updateNeuralStatsUI(stats) {
    if (!stats) return;
    const coherence = this.app.byId('neural-coherence');
    if (coherence) coherence.textContent = formatPercent(stats.avg_firing_rate);
    const fitness = this.app.byId('neural-fitness');
    if (fitness) fitness.textContent = Number(stats.fitness).toFixed(2);
  }

  startResonanceLoop() {
    const app = this.app;
    if (this.resonanceInterval) clearInterval(this.resonanceInterval);
    this.resonanceInterval = null;
    this.resonanceWanted = true;
    if (app.paused || app.destroyed) return;
    this.resonanceInterval = setInterval(() => {
      PlinkorAPI.stepNeuroresonanceNetwork(0.1).catch(() => {});
    }, RESONANCE_PERIOD_MS);
  }

  startPictures() {
    const neuralCanvas = this.app.byId('neural-viz');
    if (neuralCanvas) {
      this.neuralViz = new NeuralVisualizer(neuralCanvas);
      this.neuralViz.start();
    }
    const resonanceCanvas = this.app.byId('resonance-viz');
    if (resonanceCanvas) {
      this.resonanceViz = new NeuralVisualizer(resonanceCanvas, { type: 'resonance' });
      this.resonanceViz.start();
    }
  }
}
