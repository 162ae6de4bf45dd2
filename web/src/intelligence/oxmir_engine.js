// The page's pattern engine: a synthetic network of neurons in which every
// stored record lights a window of neurons chosen by the hash of its text.
import { hashString } from '../cards/gradient_generator.js';

export const NEURON_COUNT = 1000;
const LAYER_SIZE = 333;
const FORWARD_LINKS = 5;
const RANDOM_LINK_CHANCE = 0.1;
export const PATTERN_WINDOW = 50;
const RECALL_LIMIT = 5;
// How many documents the recall asks the native search for.
export const RECALL_TOP_K = 5;

const BASE36 = '0123456789abcdefghijklmnopqrstuvwxyz';

export function randomBase36(count, random = Math.random) {
  let text = '';
  for (let i = 0; i < count; i++) text += BASE36[Math.floor(random() * 36)];
  return text;
}

export class OxmirEngine {
  // `broadcast` takes a pattern's JSON text and resolves once peers have it;
  // without one the native side has nowhere to send patterns to.
  constructor({ invoke = null, broadcast = null, logger = console, random = Math.random, now = Date.now } = {}) {
    this.invoke = invoke;
    this.broadcast = broadcast;
    this.logger = logger;
    this.random = random;
    this.now = now;
    this.neurons = new Map();
    this.synapses = new Map();
    this.patterns = new Map();
    this.knowledge = new Map();
    this.initialized = false;
    this.state = 'offline';
    this.logger.log('🔮 Oxmir Engine Created');
  }

  async initialize() {
    if (this.initialized) return;
    this.logger.log('🚀 Initializing Oxmir Engine...');
    try {
      this.buildNetwork();
      this.initialized = true;
      this.state = 'online';
      this.logger.log('✅ Oxmir Engine Online');
    } catch (error) {
      this.logger.error('❌ Oxmir Initialization Failed:', error);
      throw error;
    }
  }

  buildNetwork() {
    this.logger.log(`🧬 Creating ${NEURON_COUNT} neurons...`);
    for (let i = 0; i < NEURON_COUNT; i++) {
      const id = `neuron_${i}`;
      this.neurons.set(id, {
        id,
        activation: 0,
        bias: this.random() * 0.2 - 0.1,
        layer: Math.floor(i / LAYER_SIZE),
        connections: [],
        state: 'dormant',
      });
    }
    for (let i = 0; i < NEURON_COUNT; i++) {
      for (let j = i + 1; j <= i + FORWARD_LINKS && j < NEURON_COUNT; j++) {
        this.createSynapse(`neuron_${i}`, `neuron_${j}`);
      }
      if (this.random() < RANDOM_LINK_CHANCE) {
        const j = Math.floor(this.random() * NEURON_COUNT);
        if (j !== i) this.createSynapse(`neuron_${i}`, `neuron_${j}`);
      }
    }
    this.logger.log(`🧠 Synaptra topology established: ${this.synapses.size} synapses`);
  }

  createSynapse(from, to) {
    const id = `synapse_${from}_${to}`;
    const synapse = { id, from, to, weight: this.random() * 0.5, strength: 0, active: false };
    this.synapses.set(id, synapse);
    this.neurons.get(from)?.connections.push(id);
    return synapse;
  }

  simpleHash(text) {
    return hashString(String(text));
  }

  encodePattern(data) {
    const timestamp = this.now();
    const pattern = {
      id: `pattern_${timestamp}_${randomBase36(9, this.random)}`,
      data,
      activation: this.random(),
      timestamp,
    };
    // JSON.stringify gives no text at all for undefined; that record hashes like "".
    const h = this.simpleHash(JSON.stringify(data) ?? '');
    const count = this.neurons.size;
    if (count > 0) {
      for (let n = 0; n < PATTERN_WINDOW; n++) {
        const neuron = this.neurons.get(`neuron_${(h + n) % count}`);
        neuron.activation = pattern.activation;
        neuron.state = 'active';
      }
    }
    this.patterns.set(pattern.id, pattern);
    this.lastBroadcast = this.broadcastPattern(pattern);
    return pattern;
  }

  async broadcastPattern(pattern) {
    if (this.state !== 'online') return;
    this.logger.log(`📡 P2P: Broadcasting pattern ${pattern.id} to OxmIP mesh...`);
    try {
      if (!this.broadcast) throw new Error('no native destination for patterns');
      await this.broadcast(JSON.stringify(pattern));
    } catch {
      this.logger.warn('P2P Broadcast deferred: Mesh initializing');
    }
  }

  getStats() {
    let activeNeurons = 0;
    for (const neuron of this.neurons.values()) if (neuron.state === 'active') activeNeurons += 1;
    let activeSynapses = 0;
    for (const synapse of this.synapses.values()) if (synapse.active) activeSynapses += 1;
    return {
      totalNeurons: this.neurons.size,
      activeNeurons,
      activeSynapses,
      patternsLearned: this.patterns.size,
      state: this.state,
    };
  }

  async retrieve(query) {
    const text = String(query ?? '');
    this.logger.log(`🔍 Oxmir RAG: ${text}`);
    try {
      if (!this.invoke) throw new Error('no native search');
      return await this.invoke('semantic_search', { query: text, topK: RECALL_TOP_K });
    } catch {
      this.logger.warn('Falling back to local fuzzy recall');
      const needle = text.toLowerCase();
      const found = [];
      for (const pattern of this.patterns.values()) {
        if ((JSON.stringify(pattern.data) ?? '').toLowerCase().includes(needle)) found.push(pattern);
        if (found.length === RECALL_LIMIT) break;
      }
      return found;
    }
  }
}
