// The pattern engine and the categoriser without a page: the network they
// build, the neurons a record lights, recall and breeding.
import assert from 'node:assert/strict';
import test from 'node:test';

import { hashString } from '../../../../web/src/cards/gradient_generator.js';
import { NEURON_COUNT, OxmirEngine, PATTERN_WINDOW, RECALL_TOP_K } from '../../../../web/src/intelligence/oxmir_engine.js';
import { PatternExtractor } from '../../../../web/src/intelligence/pattern_extractor.js';

function captureLogger() {
  const lines = { log: [], warn: [], error: [] };
  const keep = (kind) => (...args) => lines[kind].push(args.map(String).join(' '));
  return { lines, log: keep('log'), warn: keep('warn'), error: keep('error') };
}

// A seeded generator, so the random links of the network are the same each run.
function seeded(seed) {
  let s = seed >>> 0;
  return () => {
    s = (s * 1664525 + 1013904223) >>> 0;
    return s / 2 ** 32;
  };
}

function activeIds(engine) {
  return [...engine.neurons.values()].filter((n) => n.state === 'active').map((n) => n.id);
}

test('the network has its neurons, layers and forward links', async () => {
  const logger = captureLogger();
  const engine = new OxmirEngine({ logger, random: seeded(7) });
  assert.equal(engine.state, 'offline');
  await engine.initialize();
  assert.deepEqual(engine.getStats(), {
    totalNeurons: 1000,
    activeNeurons: 0,
    activeSynapses: 0,
    patternsLearned: 0,
    state: 'online',
  });
  const layers = new Map();
  for (const n of engine.neurons.values()) {
    assert.ok(n.bias >= -0.1 && n.bias < 0.1);
    layers.set(n.layer, (layers.get(n.layer) ?? 0) + 1);
  }
  assert.deepEqual([...layers], [[0, 333], [1, 333], [2, 333], [3, 1]]);
  // Every neuron links to the next five that exist: 995 * 5 + 4 + 3 + 2 + 1.
  let forward = 0;
  for (let i = 0; i < NEURON_COUNT; i++) {
    for (let j = i + 1; j <= i + 5 && j < NEURON_COUNT; j++) {
      const s = engine.synapses.get(`synapse_neuron_${i}_neuron_${j}`);
      assert.ok(s, `${i}->${j}`);
      assert.ok(s.weight >= 0 && s.weight < 0.5 && s.strength === 0 && s.active === false);
      forward += 1;
    }
  }
  assert.equal(forward, 4985);
  const extra = engine.synapses.size - forward;
  assert.ok(extra >= 40 && extra <= 160, `random links: ${extra}`);
  for (const s of engine.synapses.values()) assert.notEqual(s.from, s.to);
  assert.deepEqual(engine.neurons.get('neuron_999').connections, []);
  assert.ok(logger.lines.log.includes(`🧠 Synaptra topology established: ${engine.synapses.size} synapses`));
  assert.deepEqual(logger.lines.log.slice(0, 3), ['🔮 Oxmir Engine Created', '🚀 Initializing Oxmir Engine...', '🧬 Creating 1000 neurons...']);
  assert.equal(logger.lines.log.at(-1), '✅ Oxmir Engine Online');

  // A second start changes nothing.
  const size = engine.synapses.size;
  await engine.initialize();
  assert.equal(engine.synapses.size, size);
  assert.equal(logger.lines.log.filter((l) => l === '🚀 Initializing Oxmir Engine...').length, 1);
});

test('a record lights the window of neurons its hash picks, wrapping at the end', async () => {
  const engine = new OxmirEngine({ logger: captureLogger(), random: seeded(3) });
  await engine.initialize();
  const record = { source: 'https://example.org', title: 'Example' };
  const pattern = engine.encodePattern(record);
  assert.match(pattern.id, /^pattern_\d+_[0-9a-z]{9}$/);
  assert.ok(pattern.activation >= 0 && pattern.activation < 1);
  const h = hashString(JSON.stringify(record));
  const expected = Array.from({ length: PATTERN_WINDOW }, (_, n) => `neuron_${(h + n) % 1000}`);
  assert.deepEqual(activeIds(engine).sort(), [...expected].sort());
  for (const id of expected) assert.equal(engine.neurons.get(id).activation, pattern.activation);
  // The same record again lights the same neurons.
  engine.encodePattern({ ...record });
  assert.equal(activeIds(engine).length, PATTERN_WINDOW);
  assert.equal(engine.getStats().patternsLearned, 2);

  // Find a record whose window runs over the last neuron.
  let wrapping = null;
  for (let i = 0; !wrapping; i++) {
    const text = { n: i };
    if (hashString(JSON.stringify(text)) % 1000 > 960) wrapping = text;
  }
  const fresh = new OxmirEngine({ logger: captureLogger(), random: seeded(4) });
  await fresh.initialize();
  fresh.encodePattern(wrapping);
  const ids = activeIds(fresh);
  assert.equal(ids.length, 50);
  assert.ok(ids.includes('neuron_999') && ids.includes('neuron_0'));
});

test('a stored pattern goes to the broadcaster as JSON text, or the broadcast is deferred', async () => {
  const sent = [];
  const logger = captureLogger();
  const engine = new OxmirEngine({ logger, broadcast: async (text) => sent.push(text) });
  // Offline, nothing is sent.
  engine.encodePattern({ a: 1 });
  await engine.lastBroadcast;
  assert.deepEqual(sent, []);
  await engine.initialize();
  const pattern = engine.encodePattern({ a: 2 });
  await engine.lastBroadcast;
  assert.deepEqual(sent.map((t) => JSON.parse(t)), [JSON.parse(JSON.stringify(pattern))]);
  assert.ok(logger.lines.log.includes(`📡 P2P: Broadcasting pattern ${pattern.id} to OxmIP mesh...`));

  const lonely = new OxmirEngine({ logger });
  await lonely.initialize();
  lonely.encodePattern({ b: 1 });
  await lonely.lastBroadcast;
  const failing = new OxmirEngine({ logger, broadcast: async () => Promise.reject('Unknown command') });
  await failing.initialize();
  failing.encodePattern({ c: 1 });
  await failing.lastBroadcast;
  assert.equal(logger.lines.warn.filter((l) => l === 'P2P Broadcast deferred: Mesh initializing').length, 2);
});

test('recall asks the native search first and falls back to the stored patterns', async () => {
  const calls = [];
  const answer = [['doc-1', 0.9]];
  const engine = new OxmirEngine({
    logger: captureLogger(),
    invoke: async (cmd, args) => {
      calls.push([cmd, args]);
      return answer;
    },
  });
  assert.equal(await engine.retrieve('lattice'), answer);
  assert.deepEqual(calls, [['semantic_search', { query: 'lattice', topK: RECALL_TOP_K }]]);

  const logger = captureLogger();
  const offline = new OxmirEngine({ logger, invoke: async () => Promise.reject('Semantic search not initialized') });
  for (let i = 0; i < 7; i++) offline.encodePattern({ title: `Lattice note ${i}` });
  offline.encodePattern({ title: 'other' });
  const found = await offline.retrieve('LATTICE');
  assert.deepEqual(found.map((p) => p.data.title), [0, 1, 2, 3, 4].map((i) => `Lattice note ${i}`));
  assert.deepEqual(await offline.retrieve('nothing like it'), []);
  assert.ok(logger.lines.warn.includes('Falling back to local fuzzy recall'));
  assert.ok(logger.lines.log.includes('🔍 Oxmir RAG: LATTICE'));
});

test('records fall into the first category whose words they mention', () => {
  const extractor = new PatternExtractor({ logger: captureLogger() });
  const cases = [
    [{ t: 'Particle accelerators' }, 'Lattice Physics'],
    [{ t: 'neural nets', u: 'lattice' }, 'Lattice Physics'],
    [{ t: 'SYNAPSE timing' }, 'Neuroscience'],
    [{ t: 'price of gene therapy' }, 'Finance'],
    [{ t: 'DNA' }, 'Genetics'],
    [{ t: 'weather' }, 'General Intelligence'],
    [undefined, 'General Intelligence'],
  ];
  for (const [data, expected] of cases) assert.equal(extractor.detectCategory(data), expected, JSON.stringify(data));
});

test('breeding pairs patterns inside a category', () => {
  const logger = captureLogger();
  const extractor = new PatternExtractor({ logger, random: seeded(11), now: () => 1234 });
  const p = (id, data, activation) => ({ id, data, activation, timestamp: 1 });
  const categories = extractor.extractCategoryPatterns([
    p('a', { title: 'one', x: 1 }, 0.2),
    p('b', { title: 'two', y: 2 }, 0.6),
    p('c', { title: 'three' }, 0.1),
    p('d', { title: 'dna' }, 0.5),
  ]);
  assert.deepEqual([...categories.keys()], ['General Intelligence', 'Genetics']);
  assert.ok(logger.lines.log.includes('📊 Extracted patterns into 2 categories'));
  assert.deepEqual(categories.get('Genetics'), { name: 'Genetics', patterns: [p('d', { title: 'dna' }, 0.5)], reconstructions: [], fitness: 0 });

  const made = extractor.synthesizeNewPatterns('General Intelligence');
  assert.equal(made.length, 1);
  assert.deepEqual({ ...made[0], data: undefined }, {
    id: 'synth_1234_0',
    data: undefined,
    activation: 0.4,
    timestamp: 1234,
    parentCategory: 'General Intelligence',
    synthetic: true,
  });
  assert.equal(made[0].data.x, 1);
  assert.ok(['one', 'two'].includes(made[0].data.title));
  assert.ok(logger.lines.log.includes('🧬 Synthesizing new patterns for General Intelligence...'));
  assert.deepEqual(extractor.synthesizeNewPatterns('Genetics'), []);
  assert.deepEqual(extractor.synthesizeNewPatterns('Nowhere'), []);
  // Bred patterns are not stored in their category.
  assert.equal(extractor.categories.get('General Intelligence').patterns.length, 3);

  extractor.extractCategoryPatterns([p('e', { t: 'x' }, 0.3)]);
  assert.deepEqual(extractor.synthesizeNewPatterns('General Intelligence').map((s) => s.id), ['synth_1234_0', 'synth_1234_2']);
});

test('cross-over keeps the first record and takes about half of the second', () => {
  const always = new PatternExtractor({ logger: captureLogger(), random: () => 0 });
  const never = new PatternExtractor({ logger: captureLogger(), random: () => 0.99 });
  const a = { k: 1, only: 'a' };
  const b = { k: 2, more: 'b' };
  assert.deepEqual(always.crossOver(a, b), { k: 2, only: 'a', more: 'b' });
  assert.deepEqual(never.crossOver(a, b), { k: 1, only: 'a' });
  assert.deepEqual(a, { k: 1, only: 'a' });
  for (const [x, y] of [['text', b], [a, 'text'], [null, b], [a, 3]]) assert.deepEqual(always.crossOver(x, y), y);
  const hostile = JSON.parse('{"__proto__": {"polluted": true}}');
  const child = always.crossOver({}, hostile);
  assert.equal(Object.getPrototypeOf(child), Object.prototype);
  assert.deepEqual(Object.keys(child), ['__proto__']);
  assert.equal({}.polluted, undefined);
});

test('fitness moves halfway to each new value', () => {
  const extractor = new PatternExtractor({ logger: captureLogger() });
  extractor.extractCategoryPatterns([{ id: 'a', data: {}, activation: 0 }]);
  extractor.updateFitness('General Intelligence', 1);
  extractor.updateFitness('General Intelligence', 0.5);
  assert.equal(extractor.categories.get('General Intelligence').fitness, 0.5);
  extractor.updateFitness('Nowhere', 1);
  assert.equal(extractor.categories.has('Nowhere'), false);
});
