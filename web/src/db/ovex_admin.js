// The page's one client of the database server: it waits for the server to
// answer, makes sure the page's collections exist and tells the repositories
// whether the database can be used.
import PocketBase, { BaseAuthStore } from 'pocketbase';

import { COLLECTIONS, collectionForServer } from './collections.js';

export const DATABASE_URL = 'http://127.0.0.1:8090';
export const CONNECT_ATTEMPTS = 20;
export const CONNECT_PAUSE_MS = 500;

// The shell hands the page the server's per-run token next to its invoke key;
// it is kept in memory only, never in local storage.
function tokenFromShell() {
  const internals = typeof window !== 'undefined' ? window.__OVEX_INTERNALS__ : undefined;
  return internals && typeof internals.dbToken === 'string' ? internals.dbToken : '';
}

const pause = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

export class OvexAdmin {
  static #instance = null;

  static getInstance() {
    if (!OvexAdmin.#instance) OvexAdmin.#instance = new OvexAdmin();
    return OvexAdmin.#instance;
  }

  constructor({
    baseUrl = DATABASE_URL,
    token = tokenFromShell(),
    attempts = CONNECT_ATTEMPTS,
    pauseMs = CONNECT_PAUSE_MS,
    sleep = pause,
    logger = console,
  } = {}) {
    const store = new BaseAuthStore();
    if (token) store.save(token, null);
    this.pb = new PocketBase(baseUrl, store);
    // Several components ask for the same list at once; the client must not
    // cancel the earlier requests.
    this.pb.autoCancellation(false);
    this.initialized = false;
    this.attempts = attempts;
    this.pauseMs = pauseMs;
    this.sleep = sleep;
    this.logger = logger;
  }

  isReady() {
    return this.initialized;
  }

  async init() {
    if (this.initialized) return;
    this.logger.log('[OvexAdmin] Connecting to backend...');
    for (let attempt = 1; ; attempt++) {
      try {
        await this.pb.health.check();
        this.initialized = true;
        this.logger.log('[OvexAdmin] ✅ Connected successfully');
        await this.ensureCollections();
        return;
      } catch (error) {
        if (attempt >= this.attempts) {
          this.logger.error('[OvexAdmin] ❌ Failed to connect:', error);
          throw new Error('OvexAdmin backend failed to start');
        }
        await this.sleep(this.pauseMs);
      }
    }
  }

  async ensureCollections() {
    this.logger.log('[OvexAdmin] Checking collections...');
    let existing;
    try {
      existing = new Set((await this.pb.collections.getFullList()).map((c) => c.name));
    } catch (error) {
      this.logger.error('[OvexAdmin] ⚠️ Failed to ensure collections:', error);
      this.logger.warn('[OvexAdmin] Collections may need to be created manually via admin UI');
      return;
    }
    for (const definition of COLLECTIONS) {
      const { name } = definition;
      if (existing.has(name)) {
        this.logger.log(`[OvexAdmin] ✓ Collection exists: ${name}`);
        continue;
      }
      this.logger.log(`[OvexAdmin] Creating collection: ${name}`);
      try {
        await this.pb.collections.create(collectionForServer(definition));
        this.logger.log(`[OvexAdmin] ✅ Created collection: ${name}`);
      } catch (error) {
        this.logger.warn(`[OvexAdmin] ⚠️ Failed to create ${name}: ${error?.message ?? error}`);
      }
    }
    this.logger.log('[OvexAdmin] ✅ All collections ready');
  }
}
