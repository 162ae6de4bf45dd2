// Names of the branded name system (".z"): recognising them, and resolving
// one to the address it stands for through a built-in table, a cache and the
// name service's orbitals.
import { isZDomain } from '../cards/card_titles.js';
import { escapeHtml } from './html.js';

// Reserved names: until a deployment sets its own orbitals and cloud service,
// a lookup fails at once instead of reaching a stranger's server.
export const DEFAULT_ORBITALS = Object.freeze([
  'https://primary.orbital.invalid',
  'https://secondary.orbital.invalid',
  'https://relay1.orbital.invalid',
  'https://relay2.orbital.invalid',
]);
export const DEFAULT_CLOUD_ADDRESS = 'https://cloud.lattice.invalid';

export const CACHE_TTL_MS = 300000;
export const QUERY_COOLDOWN_MS = 1000;

const RESOLVE_PATH = '/wp-json/zns/v1/resolve/';
const CHECK_PATH = '/wp-json/zns/v1/check/';
const STATS_PATH = '/wp-json/zns/v1/stats';
const RESOLVE_HEADERS = Object.freeze({ Accept: 'application/json', 'X-ZNS-Client': 'Ovex-Browser/1.0' });

export { isZDomain };

// The host of a name-system address in lower case, or the whole text in lower
// case when it is no address.
export function extractZDomain(text) {
  const value = String(text ?? '');
  if (URL.canParse(value)) {
    const host = new URL(value).hostname;
    if (host) return host.toLowerCase();
  }
  return value.toLowerCase();
}

// The cache and table key: scheme and path dropped, a port kept, so that
// "shop.z:8443" and "shop.z" stay apart.
export function resolutionKey(text) {
  let key = String(text ?? '').toLowerCase();
  for (const prefix of ['http://', 'https://']) {
    if (key.startsWith(prefix)) {
      key = key.slice(prefix.length);
      break;
    }
  }
  for (const prefix of ['httz://', 'httzs://']) {
    if (key.startsWith(prefix)) {
      key = key.slice(prefix.length);
      break;
    }
  }
  return key.split('/')[0];
}

function isWebAddress(text) {
  if (!URL.canParse(text)) return false;
  const { protocol } = new URL(text);
  return protocol === 'http:' || protocol === 'https:';
}

function staticTable(orbitals, cloud) {
  const entry = (target, type, name) => Object.freeze({ target, type, name });
  return new Map([
    ['zsearch.z', entry('http://127.0.0.1:8800', 'local', 'ZSearch Engine')],
    ['search.z', entry('http://127.0.0.1:8800', 'local', 'ZSearch Engine')],
    ['cloud.z', entry(cloud, 'remote', 'Lattice Cloud')],
    ['lattice.z', entry(cloud, 'remote', 'Lattice Cloud')],
    ['storage.z', entry(orbitals[0], 'remote', 'Z3 Storage')],
    ['store.z', entry('zapp://store', 'local', 'ZApp Store')],
    ['native.z', entry('zapp://builder', 'local', 'ZApp Builder')],
    ['ovex.z', entry('zapp://ovex', 'local', 'Ovex Browser')],
  ]);
}

export class ZResolver {
  constructor({
    orbitals = DEFAULT_ORBITALS,
    cloudAddress = DEFAULT_CLOUD_ADDRESS,
    fetch: fetchImpl,
    now = () => Date.now(),
    logger = console,
  } = {}) {
    this.orbitals = [...orbitals];
    this.cloudAddress = cloudAddress;
    this.staticDomains = staticTable(this.orbitals, cloudAddress);
    this.cache = new Map();
    this.cacheTTL = CACHE_TTL_MS;
    this.lastQueryTime = null;
    this.QUERY_COOLDOWN = QUERY_COOLDOWN_MS;
    this.fetch = fetchImpl ?? ((...args) => globalThis.fetch(...args));
    this.now = now;
    this.logger = logger;
  }

  isZDomain(text) {
    return isZDomain(text);
  }

  extractDomain(text) {
    return extractZDomain(text);
  }

  async resolve(text) {
    const key = resolutionKey(text);
    const known = this.staticDomains.get(key);
    if (known) {
      this.logger.log(`[Z Resolver] Static: ${key}`);
      return { ...known };
    }
    const cached = this.cache.get(key);
    if (cached && this.now() - cached.timestamp < this.cacheTTL) {
      this.logger.log(`[Z Resolver] Cache hit: ${key}`);
      return { ...cached.data };
    }
    this.logger.log(`[Z Resolver] Querying orbital for: ${key}`);
    const answer = await this.queryOrbital(key);
    if (answer) this.cache.set(key, { data: answer, timestamp: this.now() });
    return answer ?? null;
  }

  async queryOrbital(name) {
    const now = this.now();
    if (this.lastQueryTime !== null && now - this.lastQueryTime < this.QUERY_COOLDOWN) {
      this.logger.warn(`[Z Resolver] Orbital query rate limited for: ${name}`);
      return null;
    }
    this.lastQueryTime = now;
    for (const base of this.orbitals) {
      try {
        const response = await this.fetch(base + RESOLVE_PATH + encodeURIComponent(name), {
          headers: RESOLVE_HEADERS,
        });
        if (!response.ok) continue;
        const data = await response.json();
        if (data?.success !== true || typeof data.cip !== 'string' || data.cip === '') continue;
        const target = data.cip.startsWith('http') ? data.cip : `https://${data.cip}`;
        // The answer becomes an address to open: only a web address will do.
        if (!isWebAddress(target)) continue;
        const resolution = { target, type: 'remote', name: data.name || name, owner: data.owner };
        this.logger.log(`[Z Resolver] Resolved ${name} → ${target}`);
        return resolution;
      } catch (error) {
        this.logger.warn(`[Z Resolver] Orbital ${base} failed:`, error);
      }
    }
    this.logger.log(`[Z Resolver] No resolution found for: ${name}`);
    return null;
  }

  // When no orbital answers, the name is not offered as available; the
  // answer says so apart, so that nobody is told a name is taken because the
  // service could not be reached.
  async checkAvailability(name) {
    for (const base of this.orbitals) {
      try {
        const response = await this.fetch(base + CHECK_PATH + encodeURIComponent(name));
        if (response.ok) return await response.json();
      } catch {
        // The next orbital may answer.
      }
    }
    return { available: false, unreachable: true };
  }

  async getStats() {
    for (const base of this.orbitals) {
      try {
        const response = await this.fetch(base + STATS_PATH);
        if (response.ok) return await response.json();
      } catch {
        // The next orbital may answer.
      }
    }
    return null;
  }

  generateWelcomePage(domain) {
    const name = escapeHtml(domain);
    return `<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<title>${name} - Lattice Web</title>
<style>
body{margin:0;min-height:100vh;display:flex;align-items:center;justify-content:center;background:#050508;color:#e8e8f0;font-family:system-ui,sans-serif;text-align:center}
.logo{font-size:96px;font-weight:800;background:linear-gradient(135deg,#ff6b9d,#00d4aa,#4ade80);-webkit-background-clip:text;background-clip:text;color:transparent}
.domain{display:inline-block;margin:16px 0;padding:8px 16px;border-radius:8px;background:rgba(255,255,255,.06);font-family:ui-monospace,monospace}
a{display:inline-block;margin:8px;padding:10px 18px;border-radius:10px;border:1px solid rgba(0,212,170,.4);color:#00d4aa;text-decoration:none}
</style>
</head>
<body>
<main>
<div class="logo">Z</div>
<h1>Domain Not Found</h1>
<div class="domain">${name}</div>
<p>This .z domain is not registered in the Lattice Name System.</p>
<p><a href="http://zsearch.z">🔍 ZSearch</a><a href="http://cloud.z">☁️ Lattice Cloud</a></p>
</main>
</body>
</html>`;
  }
}
