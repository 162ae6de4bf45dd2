// Web-search settings: the engine whose query address a search opens, and an
// optional remote AI search whose results are shown as a page of their own.
import { escapeHtml } from './html.js';

export const ENGINE_KEY = 'ovex-search-engine';
export const AI_SEARCH_KEY = 'ovex-use-ai-search';

export const DEFAULT_ENGINES = Object.freeze({
  google: 'https://www.google.com/search?q=',
  duckduckgo: 'https://duckduckgo.com/?q=',
  brave: 'https://search.brave.com/search?q=',
});

// A reserved name: the AI search stays off the network until a deployment
// names its own service.
export const DEFAULT_SEARCH_ENDPOINT = 'https://search.ovex.invalid/api/search';

export function googleQueryUrl(query, engines = DEFAULT_ENGINES) {
  return engines.google + encodeURIComponent(query);
}

// The search that typed words go to, named as the suggestion names it.
export const WEB_SEARCH = Object.freeze({ name: 'Google', url: (query) => googleQueryUrl(query) });

export class SearchEngine {
  constructor({
    storage,
    fetch: fetchImpl,
    logger = console,
    engines = DEFAULT_ENGINES,
    searchEndpoint = DEFAULT_SEARCH_ENDPOINT,
  } = {}) {
    this.storage = storage ?? globalThis.localStorage;
    this.fetch = fetchImpl ?? ((...args) => globalThis.fetch(...args));
    this.logger = logger;
    this.fallbackEngines = { ...engines };
    this.currentEngine = 'google';
    this.useAISearch = false;
    this.searchEndpoint = searchEndpoint;
  }

  async init() {
    this.logger.log('[Ovex Browser] Search engine initializing...');
    const engine = this.storage.getItem(ENGINE_KEY);
    if (engine !== null && Object.hasOwn(this.fallbackEngines, engine)) this.currentEngine = engine;
    if (this.storage.getItem(AI_SEARCH_KEY) === 'true') this.useAISearch = true;
    this.logger.log('[Ovex Browser] ✓ Search engine initialized');
  }

  async search(query) {
    return this.useAISearch ? this.aiSearch(query) : this.fallbackSearch(query);
  }

  fallbackSearch(query) {
    return this.fallbackEngines[this.currentEngine] + encodeURIComponent(query);
  }

  async aiSearch(query) {
    try {
      const response = await this.fetch(this.searchEndpoint, {
        method: 'POST',
        headers: { 'Content-Type': 'application/json' },
        body: JSON.stringify({ query }),
      });
      if (!response.ok) throw new Error('AI search failed');
      const results = await response.json();
      if (!Array.isArray(results)) throw new Error('AI search failed');
      return this.formatAIResults(results);
    } catch (error) {
      this.logger.error('[Ovex Browser] AI search error:', error);
      return this.fallbackSearch(query);
    }
  }

  formatAIResults(results) {
    return `data:text/html;charset=utf-8,${encodeURIComponent(this.generateResultsPage(results))}`;
  }

  generateResultsPage(results) {
    const blocks = results
      .map(
        (result) => `<div class="result">
<div class="title">${escapeHtml(result?.title)}</div>
<div class="url">${escapeHtml(result?.url)}</div>
<div class="description">${escapeHtml(result?.description)}</div>
</div>`,
      )
      .join('\n');
    return `<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<title>Ovex Search Results</title>
<style>
body{margin:0;padding:32px;background:#0a0a0a;color:#e8e8e8;font-family:system-ui,sans-serif}
h1{margin:0 0 4px}
.powered{color:#808080;margin-bottom:24px}
.result{margin-bottom:20px;padding:16px;border-radius:12px;background:rgba(255,255,255,.04)}
.title{color:#00d4aa;font-size:18px}
.url{color:#4ade80;font-size:12px;margin:4px 0}
.description{color:#b0b0b0;font-size:14px}
</style>
</head>
<body>
<h1>🔍 Ovex AI Search</h1>
<div class="powered">Powered by OXMIR Pattern Recognition</div>
${blocks}
</body>
</html>`;
  }

  setEngine(key) {
    if (!Object.hasOwn(this.fallbackEngines, key)) return;
    this.currentEngine = key;
    this.storage.setItem(ENGINE_KEY, key);
  }

  toggleAISearch(flag) {
    this.useAISearch = Boolean(flag);
    this.storage.setItem(AI_SEARCH_KEY, this.useAISearch ? 'true' : 'false');
  }
}
