// Loads the community page's data modules in node as a page would see them:
// with a local storage, a location, and optionally the shell's script API
// whose invoke goes to a FakeCommunity. Every load gets fresh module copies
// (see fresh_hooks.mjs), so module state from one scenario never leaks into
// the next, and a second load over the same storage is a restart of the page.
import { register } from 'node:module';
import { join, resolve, dirname } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';

import { FakeCommunity } from '../page/fake_community.mjs';
import { checkCall } from '../../main_page/page/command_table.mjs';

export { FakeCommunity, checkCall };

register('./fresh_hooks.mjs', import.meta.url);

const here = dirname(fileURLToPath(import.meta.url));
export const PLINKOR_DIR = resolve(here, '../../../../web/plinkor');

// The Storage interface over a Map; `failWrites` makes setItem throw like a
// full or forbidden storage.
export class MemoryStorage {
  constructor(entries = {}) {
    this.map = new Map(Object.entries(entries));
    this.failWrites = false;
  }
  get length() {
    return this.map.size;
  }
  key(index) {
    return [...this.map.keys()][index] ?? null;
  }
  getItem(key) {
    return this.map.has(key) ? this.map.get(key) : null;
  }
  setItem(key, value) {
    if (this.failWrites) throw new Error('QuotaExceededError');
    this.map.set(key, String(value));
  }
  removeItem(key) {
    this.map.delete(key);
  }
  clear() {
    this.map.clear();
  }
  toObject() {
    return Object.fromEntries(this.map);
  }
}

let generation = 0;
const logs = [];
for (const level of ['log', 'info', 'warn', 'error']) {
  console[level] = (...args) => {
    logs.push({ level, text: args.map((a) => (typeof a === 'string' ? a : a?.message ?? JSON.stringify(a))).join(' ') });
  };
}

// shell: a FakeCommunity (its invoke answers the commands), or null for a
// page without the desktop shell. legacy: offer invoke where the shell's
// older interface had it instead of under core.
export async function loadPage({
  shell = null,
  legacy = false,
  storage = new MemoryStorage(),
  location = 'ovex://localhost/index.html',
} = {}) {
  globalThis.window = globalThis;
  globalThis.localStorage = storage;
  globalThis.location = new URL(location);
  const invoke = shell ? (cmd, args) => shell.invoke(cmd, args) : null;
  if (!invoke) delete globalThis.__OVEX__;
  else globalThis.__OVEX__ = legacy ? { invoke } : { core: { invoke } };
  logs.length = 0;
  const fresh = ++generation;
  const load = (path) => import(`${pathToFileURL(join(PLINKOR_DIR, path)).href}?fresh=${fresh}`);
  const api = await load('lib/api.js');
  return {
    PlinkorAPI: api.PlinkorAPI,
    api,
    load,
    storage,
    logs,
    lines: (level) => logs.filter((line) => !level || line.level === level).map((line) => line.text),
    mock: (await load('lib/mock-api.js')).mockAPI,
    manager: (await load('data/sample-data-manager.js')).SampleDataManager,
    data: await load('data/sample-data.js'),
  };
}

// The reason a failed promise gave, as text.
export async function failure(promise) {
  try {
    await promise;
  } catch (error) {
    return error?.message ?? String(error);
  }
  throw new Error('expected the call to fail');
}
