// Sorts stored patterns into keyword categories and breeds new ones from
// pairs inside a category.

export const GENERAL_CATEGORY = 'General Intelligence';

// First match wins, so a record about both prices and genes is finance.
const CATEGORY_RULES = [
  ['Lattice Physics', ['lattice', 'particle']],
  ['Neuroscience', ['neural', 'synapse']],
  ['Finance', ['market', 'price']],
  ['Genetics', ['dna', 'gene']],
];

const isRecord = (value) => typeof value === 'object' && value !== null;

export class PatternExtractor {
  constructor({ logger = console, random = Math.random, now = Date.now } = {}) {
    this.logger = logger;
    this.random = random;
    this.now = now;
    this.categories = new Map();
    this.logger.log('🔍 Pattern Extractor Initialized');
  }

  detectCategory(data) {
    const text = (JSON.stringify(data) ?? '').toLowerCase();
    for (const [name, words] of CATEGORY_RULES) {
      if (words.some((word) => text.includes(word))) return name;
    }
    return GENERAL_CATEGORY;
  }

  categoryOf(name) {
    if (!this.categories.has(name)) {
      this.categories.set(name, { name, patterns: [], reconstructions: [], fitness: 0 });
    }
    return this.categories.get(name);
  }

  extractCategoryPatterns(patterns) {
    for (const pattern of patterns) this.categoryOf(this.detectCategory(pattern.data)).patterns.push(pattern);
    this.logger.log(`📊 Extracted patterns into ${this.categories.size} categories`);
    return this.categories;
  }

  synthesizeNewPatterns(name) {
    const category = this.categories.get(name);
    if (!category || category.patterns.length < 2) return [];
    this.logger.log(`🧬 Synthesizing new patterns for ${name}...`);
    const list = category.patterns;
    const created = [];
    const timestamp = this.now();
    for (let i = 0; i < list.length - 1; i += 2) {
      const a = list[i];
      const b = list[i + 1];
      created.push({
        id: `synth_${timestamp}_${i}`,
        data: this.crossOver(a.data, b.data),
        activation: (a.activation + b.activation) / 2,
        timestamp,
        parentCategory: name,
        synthetic: true,
      });
    }
    return created;
  }

  crossOver(a, b) {
    if (!isRecord(a) || !isRecord(b)) return b;
    const child = { ...a };
    // Defined rather than assigned, so a key such as "__proto__" stays a plain field.
    for (const key of Object.keys(b)) {
      if (this.random() < 0.5) Object.defineProperty(child, key, { value: b[key], enumerable: true, writable: true, configurable: true });
    }
    return child;
  }

  updateFitness(name, value) {
    const category = this.categories.get(name);
    if (category) category.fitness = (category.fitness + value) / 2;
  }
}
