// The intelligence panel of the sidebar: the engine's counters and activity
// graph, the recent patterns, the selected card's node view and the flow
// builder that runs glyph-language flows.
import { watchShown } from '../../shared/shown.js';
import { megabytesPerSecond } from '../panels/status_manager.js';
import { el } from '../ui/dom.js';
import { scopeInterfaceStyleText } from '../navigation/scoped_styles.js';
import { GENERAL_CATEGORY } from './pattern_extractor.js';

export const HEARTBEAT_MS = 2000;
export const STYLE_ELEMENT_ID = 'oxmir-premium-styles';
const GRAPH_WIDTH = 240;
const GRAPH_HEIGHT = 100;
const RECENT_PATTERNS = 8;
const EMPTY_PATTERNS = 'Awaiting resonance...';
const SVG_NS = 'http://www.w3.org/2000/svg';
const RELAY_ACTIVE = 'ENCRYPTED P2P RELAY ACTIVE';
const RELAY_OFFLINE = 'P2P RELAY OFFLINE';
// The flow the editor offers as its example; it runs as it stands.
export const EXAMPLE_FLOW = '⬡⬢ brain 3';

// A flow's value as the panel shows it: records as JSON, a run that gives
// nothing as such.
export function flowResultText(value) {
  if (value === undefined) return 'No value';
  if (typeof value === 'string') return value;
  try {
    return JSON.stringify(value) ?? String(value);
  } catch {
    return String(value);
  }
}

// The animations that the panel's script restarts and the graph's dots run.
const PANEL_ANIMATIONS = `
@keyframes oxmir-node-pulse {
  0% { box-shadow: 0 0 0 0 rgba(0, 242, 254, 0.55); }
  70% { box-shadow: 0 0 0 10px rgba(0, 242, 254, 0); }
  100% { box-shadow: 0 0 0 0 rgba(0, 242, 254, 0); }
}
.oxmir-module.oxmir-pulse { animation: oxmir-node-pulse 1.2s ease-out 2; }
@keyframes oxmir-status-glow { 50% { opacity: 0.45; } }
.oxmir-relay-line { animation: oxmir-status-glow 2.4s ease-in-out infinite; }
.oxmir-relay-line.offline { animation: none; color: var(--wexa-text-muted); }
`;

export class OxmirUI {
  // `meshFigures` answers the mesh's last measured figures ({peers,
  // bytesPerSecond, listening}), or nothing while there are none.
  constructor({
    engine,
    extractor,
    compiler,
    interpreter,
    doc = document,
    logger = console,
    random = Math.random,
    meshFigures = () => null,
  } = {}) {
    this.engine = engine;
    this.meshFigures = meshFigures;
    this.extractor = extractor;
    this.compiler = compiler;
    this.interpreter = interpreter;
    this.doc = doc;
    this.win = doc.defaultView;
    this.logger = logger;
    this.random = random;
    this.container = null;
    this.updateInterval = null;
    this.shownWatcher = null;
    this.elements = {};
    // Direct patterns already handed to the categoriser, so evolving twice
    // does not count a pattern twice.
    this.categorised = new Set();
    this.lastRun = null;
    this.drawnPatterns = -1;
  }

  init() {
    this.logger.log('🔮 Oxmir Intelligence Suite Initializing...');
    this.container = this.doc.getElementById('panel-oxmir');
    if (!this.container) {
      this.logger.error('❌ Oxmir UI Container [panel-oxmir] not found!');
      return;
    }
    this.injectStyles();
    this.renderBase();
    this.setupEventListeners();
    this.startHeartbeat();
    // The figures, the graph and its blinking dots change only while the
    // panel can be seen: the collapsed sidebar keeps it out of the window.
    this.shownWatcher = watchShown(this.container, (shown) => this.setShown(shown));
    this.logger.log('✅ Oxmir UI Suite Ready.');
  }

  injectStyles() {
    if (this.doc.getElementById(STYLE_ELEMENT_ID)) return;
    const style = el('style', { id: STYLE_ELEMENT_ID, text: scopeInterfaceStyleText(PANEL_ANIMATIONS) });
    this.doc.head.append(style);
  }

  renderBase() {
    const counter = (id, value, label) =>
      el('div', { className: 'oxmir-counter' }, [
        el('span', { id, className: 'oxmir-counter-value', text: value }),
        el('span', { className: 'oxmir-counter-label', text: label }),
      ]);
    const module = (icon, heading, children, extra = {}) =>
      el('div', { className: 'oxmir-module glass-card', ...extra }, [
        el('div', { className: 'oxmir-module-header' }, [
          el('span', { className: 'oxmir-module-icon', text: icon }),
          el('span', { className: 'oxmir-module-title', text: heading }),
        ]),
        ...children,
      ]);
    const row = (label, value) =>
      el('div', { className: 'oxmir-row' }, [
        el('span', { className: 'oxmir-row-label', text: label }),
        el('span', { className: 'oxmir-row-value', text: value }),
      ]);

    const graph = this.doc.createElementNS(SVG_NS, 'svg');
    graph.id = 'stdp-graph';
    graph.setAttribute('class', 'oxmir-graph');
    graph.setAttribute('viewBox', `0 0 ${GRAPH_WIDTH} ${GRAPH_HEIGHT}`);
    graph.setAttribute('width', String(GRAPH_WIDTH));
    graph.setAttribute('height', String(GRAPH_HEIGHT));

    const synthesize = el('button', { id: 'synthesize-btn', className: 'oxmir-button', text: 'EVOLVE SYNAPSES' });
    synthesize.type = 'button';
    const forge = el('button', { className: 'oxmir-button', text: 'OPEN FORGE STUDIO' });
    forge.type = 'button';
    forge.disabled = true;
    const run = el('button', { id: 'run-acl-btn', className: 'oxmir-button oxmir-button-primary', text: 'EXECUTE LOGIC' });
    run.type = 'button';
    const input = el('textarea', {
      id: 'acl-input',
      className: 'oxmir-acl-input',
      attrs: { placeholder: EXAMPLE_FLOW, spellcheck: 'false', rows: '5' },
    });
    // Each run's outcome, as text: its value, or what stopped it.
    const output = el('div', { id: 'acl-output', className: 'oxmir-acl-output', attrs: { role: 'status' } });
    output.hidden = true;
    const patterns = el('div', { id: 'pattern-items', className: 'oxmir-pattern-items' }, [
      el('div', { className: 'oxmir-empty', text: EMPTY_PATTERNS }),
    ]);
    const nodeModule = module(
      '🎯',
      'NODE INTELLIGENCE',
      [
        el('div', { id: 'ctx-node-title', className: 'oxmir-node-title' }),
        el('div', { id: 'ctx-node-url', className: 'oxmir-node-url' }),
        el('div', { id: 'ctx-node-status', className: 'oxmir-node-status', text: 'Analyzing Resonance...' }),
      ],
      { id: 'node-context-module' },
    );
    nodeModule.hidden = true;
    // Nothing allocates or counts compute for a model here: the bar stays
    // empty and the row says so, rather than show a share never measured.
    const allocation = el('div', { className: 'oxmir-bar' }, [el('div', { className: 'oxmir-bar-fill' })]);
    allocation.firstChild.style.width = '0%';

    const suite = el('div', { className: 'oxmir-suite' }, [
      module('🧬', 'GENETIC NEURAL SYSTEM', [
        el('div', { className: 'oxmir-counters' }, [
          counter('oxmir-neuron-count', '1000', 'NEURONS'),
          counter('oxmir-active-count', '0', 'ACTIVE'),
          counter('oxmir-synapse-count', '0', 'SYNAPSES'),
          counter('oxmir-patterns-count', '0', 'PATTERNS'),
        ]),
        graph,
        synthesize,
      ]),
      module('🛰️', 'GLOBAL NEURAL MESH', [
        el('div', { className: 'oxmir-counters oxmir-counters-two' }, [
          counter('oxmir-peer-count', '0', 'PEERS'),
          counter('oxmir-throughput', '0.0', 'MB/S'),
        ]),
        el('div', { id: 'oxmir-relay-line', className: 'oxmir-relay-line offline', text: RELAY_OFFLINE }),
      ]),
      module('🎨', 'MODEL FORGE', [
        row('Fusion Mode:', 'DARE / SLERP'),
        row('Architecture:', 'MoE (8x7B)'),
        el('div', { className: 'oxmir-row' }, [
          el('span', { className: 'oxmir-row-label', text: 'Compute Allocation:' }),
          el('span', { className: 'oxmir-row-value', text: 'not measured' }),
        ]),
        allocation,
        forge,
      ]),
      module('🔮', 'PATTERN INTELLIGENCE', [patterns]),
      nodeModule,
      module('⚡', 'FLOW BUILDER (ACL)', [input, run, output]),
      el('div', { className: 'oxmir-footer' }, [
        el('div', { text: 'OXMIR INTELLIGENCE v2.0-BETA' }),
        el('div', { text: 'LATTICE-LINKED • P2P FEDERATED' }),
      ]),
    ]);
    // The page's own heading stays; the modules replace whatever followed it.
    const heading = this.container.querySelector(':scope > h3');
    this.container.replaceChildren(...(heading ? [heading] : []), suite);
    this.elements = { graph, synthesize, run, input, output, patterns, nodeModule };
  }

  byId(id) {
    return this.doc.getElementById(id);
  }

  showNodeContext(record) {
    const module = this.byId('node-context-module');
    if (!module) return;
    module.hidden = false;
    const title = this.byId('ctx-node-title');
    const url = this.byId('ctx-node-url');
    const status = this.byId('ctx-node-status');
    if (title) title.textContent = record?.title || 'Unknown Node';
    if (url) url.textContent = record?.url ?? '';
    if (status) status.textContent = `Pattern [${String(record?.id ?? '').slice(0, 8)}] Active`;
    // Removing the class and forcing a layout lets the same animation run again.
    module.classList.remove('oxmir-pulse');
    void module.offsetWidth;
    module.classList.add('oxmir-pulse');
  }

  setupEventListeners() {
    this.elements.run?.addEventListener('click', () => {
      this.logger.log('🔘 [OxmirUI] Run ACL button clicked');
      this.lastRun = this.runFlow(this.elements.input.value);
    });
    this.elements.synthesize?.addEventListener('click', () => {
      this.logger.log('🔘 [OxmirUI] Evolve Synapses button clicked');
      this.evolve();
    });
  }

  // Resolves with the flow's value; a failing flow resolves with nothing,
  // so the panel carries on. Either way the panel shows the outcome.
  async runFlow(text) {
    const source = String(text ?? '').trim();
    if (!source) return undefined;
    this.logger.log('⚡ Executing ACL Flow...');
    this.showOutcome('Running…', 'running');
    try {
      const result = await this.interpreter.execute(this.compiler.compile(source));
      this.logger.log('🏁 Flow Complete:', result);
      this.showOutcome(`🏁 Result: ${flowResultText(result)}`, 'result');
      return result;
    } catch (error) {
      this.logger.error('❌ ACL Error:', error);
      this.showOutcome(`❌ Error: ${error?.message ?? String(error)}`, 'error');
      return undefined;
    }
  }

  // The flow builder sits low in the panel: at the main window's own size
  // the line under its button is past the panel's edge, and a run would
  // seem to do nothing. The outcome is brought into view as it is shown.
  showOutcome(text, kind) {
    const output = this.elements.output;
    if (!output) return;
    output.hidden = false;
    output.textContent = text;
    output.dataset.outcome = kind;
    output.scrollIntoView?.({ block: 'nearest' });
  }

  // Breeds patterns from the stored direct patterns of the general category;
  // the new ones join the engine's store so the list shows them.
  evolve() {
    this.logger.log('🧬 Triggering Neural Evolution...');
    const fresh = [...this.engine.patterns.values()].filter((p) => !p.synthetic && !this.categorised.has(p.id));
    for (const pattern of fresh) this.categorised.add(pattern.id);
    if (fresh.length > 0) this.extractor.extractCategoryPatterns(fresh);
    const created = this.extractor.synthesizeNewPatterns(GENERAL_CATEGORY);
    if (created.length === 0) return created;
    for (const pattern of created) this.engine.patterns.set(pattern.id, pattern);
    this.refreshPatterns();
    return created;
  }

  startHeartbeat() {
    if (this.updateInterval) return;
    this.updateStats();
    this.updateInterval = this.win.setInterval(() => this.updateStats(), HEARTBEAT_MS);
  }

  stopHeartbeat() {
    if (this.updateInterval) this.win.clearInterval(this.updateInterval);
    this.updateInterval = null;
  }

  // Shown again, the panel catches up at once and goes on beating.
  setShown(shown) {
    const graph = this.byId('stdp-graph');
    if (shown) {
      graph?.unpauseAnimations?.();
      this.startHeartbeat();
    } else {
      graph?.pauseAnimations?.();
      this.stopHeartbeat();
    }
  }

  updateStats() {
    const stats = this.engine.getStats();
    const write = (id, text) => {
      const node = this.byId(id);
      if (node) node.textContent = text;
    };
    write('oxmir-active-count', stats.activeNeurons.toLocaleString());
    write('oxmir-synapse-count', stats.activeSynapses.toLocaleString());
    write('oxmir-patterns-count', stats.patternsLearned.toLocaleString());
    // Cards store patterns in the engine directly; the list catches up here.
    if (stats.patternsLearned !== this.drawnPatterns) this.refreshPatterns();
    this.updateMeshModule(write);
    this.updateSTDPGraph(stats.activeNeurons);
  }

  // The mesh module shows the mesh as the status bar's poll measured it, and
  // calls the relay active only while the mesh is joined.
  updateMeshModule(write) {
    const figures = this.meshFigures();
    if (!figures) return;
    write('oxmir-peer-count', String(figures.peers));
    write('active-peers-count', String(figures.peers));
    write('neural-web-peers', `🧠 Peers: ${figures.peers}`);
    write('oxmir-throughput', megabytesPerSecond(figures.bytesPerSecond, 1));
    write('oxmir-relay-line', figures.listening ? RELAY_ACTIVE : RELAY_OFFLINE);
    this.byId('oxmir-relay-line')?.classList.toggle('offline', !figures.listening);
  }

  updateSTDPGraph(active) {
    const graph = this.byId('stdp-graph');
    if (!graph) return;
    const svg = (tag, attrs) => {
      const node = this.doc.createElementNS(SVG_NS, tag);
      for (const [name, value] of Object.entries(attrs)) node.setAttribute(name, String(value));
      return node;
    };
    const count = Math.min(30, Math.ceil(active / 8) + 10);
    const points = [];
    const dots = [];
    for (let i = 0; i < count; i++) {
      const x = this.random() * GRAPH_WIDTH;
      const y = this.random() * GRAPH_HEIGHT;
      const r = 0.5 + this.random() * 2;
      points.push({ x, y });
      const dot = svg('circle', {
        cx: x.toFixed(2),
        cy: y.toFixed(2),
        r: r.toFixed(2),
        fill: this.random() < 0.5 ? '#00f2fe' : '#ff00de',
        opacity: 0.4,
      });
      const blink = 1 + this.random() * 2;
      const swell = 2 + this.random();
      dot.append(
        svg('animate', { attributeName: 'opacity', values: '0.1;0.7;0.1', dur: `${blink.toFixed(2)}s`, repeatCount: 'indefinite' }),
        svg('animate', {
          attributeName: 'r',
          values: `${r.toFixed(2)};${(2 * r).toFixed(2)};${r.toFixed(2)}`,
          dur: `${swell.toFixed(2)}s`,
          repeatCount: 'indefinite',
        }),
      );
      dots.push(dot);
    }
    const lines = [];
    for (let i = 0; i < Math.min(count, 25); i++) {
      const a = points[i];
      const b = points[Math.floor(this.random() * count)];
      if (Math.hypot(a.x - b.x, a.y - b.y) >= 60) continue;
      lines.push(
        svg('line', {
          x1: a.x.toFixed(2),
          y1: a.y.toFixed(2),
          x2: b.x.toFixed(2),
          y2: b.y.toFixed(2),
          stroke: '#ffffff',
          'stroke-width': 0.3,
          opacity: 0.1,
        }),
      );
    }
    graph.replaceChildren(...dots, ...lines);
  }

  addPattern(data) {
    const pattern = this.engine.encodePattern(data);
    this.categorised.add(pattern.id);
    this.extractor.extractCategoryPatterns([pattern]);
    this.refreshPatterns();
    return pattern;
  }

  refreshPatterns() {
    const list = this.byId('pattern-items');
    if (!list) return;
    this.drawnPatterns = this.engine.patterns.size;
    const recent = [...this.engine.patterns.values()].slice(-RECENT_PATTERNS).reverse();
    if (recent.length === 0) {
      list.replaceChildren(el('div', { className: 'oxmir-empty', text: EMPTY_PATTERNS }));
      return;
    }
    list.replaceChildren(
      ...recent.map((pattern) => {
        const item = el('div', { className: 'oxmir-pattern-item' }, [
          el('div', { className: 'oxmir-pattern-meta' }, [
            el('span', { className: 'oxmir-pattern-time', text: new Date(pattern.timestamp).toLocaleTimeString() }),
            el('span', { className: 'oxmir-pattern-kind', text: pattern.synthetic ? 'SYNTHETIC' : 'DIRECT' }),
          ]),
          el('div', { className: 'oxmir-pattern-id', text: `${String(pattern.id).slice(0, 16)}...` }),
        ]);
        item.style.borderLeftColor = pattern.synthetic ? '#ff00de' : '#00f2fe';
        return item;
      }),
    );
  }

  destroy() {
    this.shownWatcher?.stop();
    this.shownWatcher = null;
    this.stopHeartbeat();
  }
}
