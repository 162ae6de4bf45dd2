// The page's one client of the database server: it waits for the server to
// answer, makes sure the page's collections exist and tells the repositories
// whether the database can be used.
import PocketBase, { BaseAuthStore } from 'pocketbase';

import { COLLECTIONS, collectionForServer } from './collections.js';

export const CONNECT_ATTEMPTS = 20;
export const CONNECT_PAUSE_MS = 500;
// The program tells the page how its database server is doing: "running",
// "restarting" or "unavailable" (it has given up on it), and, when it knows
// it, why the server ended ("disk-full").
export const SERVER_EVENT = 'database-status';
export const DISK_FULL_REASON = 'disk-full';
// While the server is away a write waits for it, asking this often, and fails
// after this long (the program gives up on a failing server sooner).
export const RECONNECT_PAUSE_MS = 500;
export const RECONNECT_LIMIT_MS = 90000;

// The page's view of its server: `connecting` until start-up has reached it,
// then `connected`; `reconnecting` while it is away, `unavailable` when start-up
// could not reach it or the program gave up on it.
export const ServerState = Object.freeze({
  CONNECTING: 'connecting',
  CONNECTED: 'connected',
  RECONNECTING: 'reconnecting',
  UNAVAILABLE: 'unavailable',
});

export class DatabaseUnavailableError extends Error {
  constructor() {
    super('the database is unavailable');
    this.name = 'DatabaseUnavailableError';
  }
}

// A request that never reached the server or whose answer never came back
// (the client reports status 0), as opposed to one the server refused.
export function isConnectionFailure(error) {
  return Boolean(error) && error.status === 0 && !error.isAbort;
}

// A write that failed for want of the server, which may not have stored it.
export function isUnsavedForWantOfServer(error) {
  return error instanceof DatabaseUnavailableError || isConnectionFailure(error);
}

// The server refused a record because one like it is stored: its id or
// another of its unique fields is taken.
export function isRefusedAsStored(error) {
  const fields = error?.status === 400 ? Object.values(error?.response?.data ?? {}) : [];
  return fields.some((field) => field?.code === 'validation_not_unique');
}

// The server has no record of that id (or no record of that key).
export function isNotFound(error) {
  return error?.status === 404;
}

const RECORD_ID_ALPHABET = 'abcdefghijklmnopqrstuvwxyz0123456789';
export const RECORD_ID_LENGTH = 15;

// A record id of the server's form, chosen by the page so that a write made
// again after a lost answer names the record the first try may have stored.
export function newRecordId(random = (bytes) => globalThis.crypto.getRandomValues(bytes)) {
  // 252 is the largest multiple of 36 below 256: taking only bytes under it
  // keeps every character equally likely.
  let id = '';
  while (id.length < RECORD_ID_LENGTH) {
    for (const byte of random(new Uint8Array(RECORD_ID_LENGTH))) {
      if (byte < 252 && id.length < RECORD_ID_LENGTH) id += RECORD_ID_ALPHABET[byte % 36];
    }
  }
  return id;
}

const shellInternals = () => (typeof window !== 'undefined' ? window.__OVEX_INTERNALS__ : undefined);

// The shell hands the page the server's per-run token next to its invoke key;
// it is kept in memory only, never in local storage.
function tokenFromShell() {
  const internals = shellInternals();
  return internals && typeof internals.dbToken === 'string' ? internals.dbToken : '';
}

// Where the program's own database server listens. The program holds that
// address itself and tells the page; it is usually port 8090, but another
// port when some other program had that one first. Without it the page has
// no server, and sends nothing anywhere.
export function databaseUrlFromShell() {
  const url = shellInternals()?.dbUrl;
  return typeof url === 'string' && /^http:\/\/127\.0\.0\.1:\d{1,5}$/.test(url) ? url : '';
}

// The folder the server keeps its files in, as the program names it.
export function databaseDirectoryFromShell() {
  const dir = shellInternals()?.dbDir;
  return typeof dir === 'string' ? dir : '';
}

const pause = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// Deletions sent in one batch request: the most the server takes in one.
const DELETE_BATCH = 1000;

export class OvexAdmin {
  static #instance = null;

  static getInstance() {
    if (!OvexAdmin.#instance) OvexAdmin.#instance = new OvexAdmin();
    return OvexAdmin.#instance;
  }

  constructor({
    baseUrl = databaseUrlFromShell(),
    token = tokenFromShell(),
    attempts = CONNECT_ATTEMPTS,
    pauseMs = CONNECT_PAUSE_MS,
    sleep = pause,
    logger = console,
    reconnectPauseMs = RECONNECT_PAUSE_MS,
    reconnectLimitMs = RECONNECT_LIMIT_MS,
    now = Date.now,
  } = {}) {
    const store = new BaseAuthStore();
    if (token) store.save(token, null);
    this.baseUrl = baseUrl;
    this.pb = new PocketBase(baseUrl, store);
    // Several components ask for the same list at once; the client must not
    // cancel the earlier requests.
    this.pb.autoCancellation(false);
    this.initialized = false;
    this.attempts = attempts;
    this.pauseMs = pauseMs;
    this.sleep = sleep;
    this.logger = logger;
    this.reconnectPauseMs = reconnectPauseMs;
    this.reconnectLimitMs = reconnectLimitMs;
    this.now = now;
    this.serverState = ServerState.CONNECTING;
    // Why the program's server last ended, when the program could tell.
    this.endReason = null;
    this.stateListeners = new Set();
    this.unsavedListeners = new Set();
    this.reconnecting = null;
    this.pendingWrites = new Set();
  }

  isReady() {
    return this.initialized;
  }

  // Deletes the records of a collection that `filter` selects (all when it is
  // empty), a batch of them per request: the server deletes each batch in one
  // transaction, so a purge of a long history takes a few dozen requests
  // instead of one per record. Each round takes the first page of what is
  // left, so no page is read past an offset, and records added meanwhile go
  // too. `onProgress(deleted, total)` hears after each batch; the answer is
  // the number deleted.
  async deleteRecords(collection, filter = '', onProgress = () => {}) {
    const records = this.pb.collection(collection);
    const total = (await records.getList(1, 1, { filter, fields: 'id' })).totalItems;
    let deleted = 0;
    for (;;) {
      const page = await records.getList(1, DELETE_BATCH, { filter, fields: 'id', skipTotal: true });
      if (page.items.length === 0) return deleted;
      const batch = this.pb.createBatch();
      for (const { id } of page.items) batch.collection(collection).delete(id);
      await batch.send();
      deleted += page.items.length;
      onProgress(deleted, Math.max(total, deleted));
    }
  }

  onServerState(listener) {
    this.stateListeners.add(listener);
    return () => this.stateListeners.delete(listener);
  }

  onUnsaved(listener) {
    this.unsavedListeners.add(listener);
    return () => this.unsavedListeners.delete(listener);
  }

  setServerState(state) {
    if (this.serverState === state) return;
    this.serverState = state;
    this.tellState();
  }

  tellState() {
    for (const listener of this.stateListeners) listener(this.serverState);
  }

  // Follows what the program says of its server.
  async watchServer(listen) {
    try {
      await listen(SERVER_EVENT, ({ payload }) => this.serverReported(payload?.state, payload?.reason));
    } catch (error) {
      this.logger.error('[OvexAdmin] Failed to listen to database server events:', error);
    }
  }

  serverReported(state, reason = null) {
    const endReason = state === 'running' || reason !== DISK_FULL_REASON ? null : reason;
    const newReason = endReason !== this.endReason;
    this.endReason = endReason;
    // A reason told after the page has given up on the server still changes
    // what the page says of it.
    if (newReason && this.serverState === ServerState.UNAVAILABLE) this.tellState();
    if (state === 'unavailable') {
      this.logger.error('[OvexAdmin] ❌ The database server is unavailable');
      this.setServerState(ServerState.UNAVAILABLE);
    } else if (state === 'restarting' && this.initialized) {
      this.setServerState(ServerState.RECONNECTING);
    } else if (state === 'running' && this.initialized) {
      this.setServerState(ServerState.CONNECTED);
    }
  }

  // Runs a write. One that could not reach the server, or whose answer was
  // lost, waits until the server answers again and is made once more, told
  // that it is a second try (the first may have been stored); when the
  // server does not come back it fails with DatabaseUnavailableError. The
  // write counts as under way until it has settled.
  persist(write) {
    const running = this.#persist(write);
    this.pendingWrites.add(running);
    const settle = () => this.pendingWrites.delete(running);
    running.then(settle, settle);
    return running;
  }

  async #persist(write) {
    try {
      return await write(false);
    } catch (error) {
      if (!isConnectionFailure(error)) throw error;
      await this.reconnected();
      return write(true);
    }
  }

  // Resolves once every write under way now has settled, or after `limitMs`.
  async writesSettled(limitMs) {
    if (this.pendingWrites.size === 0) return;
    const all = Promise.allSettled([...this.pendingWrites]);
    let timer;
    const late = new Promise((resolve) => (timer = setTimeout(resolve, limitMs)));
    await Promise.race([all, late]);
    clearTimeout(timer);
  }

  // Resolves once the server answers again; every waiting write shares one wait.
  reconnected() {
    if (this.serverState === ServerState.UNAVAILABLE) return Promise.reject(new DatabaseUnavailableError());
    if (!this.reconnecting) {
      this.setServerState(ServerState.RECONNECTING);
      this.reconnecting = this.waitForServer().finally(() => {
        this.reconnecting = null;
      });
    }
    return this.reconnecting;
  }

  async waitForServer() {
    const deadline = this.now() + this.reconnectLimitMs;
    for (;;) {
      if (this.serverState === ServerState.UNAVAILABLE) throw new DatabaseUnavailableError();
      try {
        await this.pb.health.check();
        this.logger.log('[OvexAdmin] ✅ Reconnected');
        this.setServerState(ServerState.CONNECTED);
        return;
      } catch {
        // still away
      }
      if (this.now() >= deadline) {
        this.setServerState(ServerState.UNAVAILABLE);
        throw new DatabaseUnavailableError();
      }
      await this.sleep(this.reconnectPauseMs);
    }
  }

  // A write that was not stored, for want of the server or refused by it;
  // the page says so.
  reportUnsaved(error) {
    for (const listener of this.unsavedListeners) listener(error);
  }

  async init() {
    if (this.initialized) return;
    this.logger.log('[OvexAdmin] Connecting to backend...');
    if (!this.baseUrl) {
      this.logger.error('[OvexAdmin] ❌ Failed to connect: the program named no database server of its own');
      this.setServerState(ServerState.UNAVAILABLE);
      throw new Error('OvexAdmin backend failed to start');
    }
    for (let attempt = 1; ; attempt++) {
      try {
        await this.pb.health.check();
        this.initialized = true;
        this.setServerState(ServerState.CONNECTED);
        this.logger.log('[OvexAdmin] ✅ Connected successfully');
        await this.ensureCollections();
        return;
      } catch (error) {
        // Once the program has given up on its server, asking it again only
        // keeps the page waiting.
        if (attempt >= this.attempts || this.serverState === ServerState.UNAVAILABLE) {
          this.logger.error('[OvexAdmin] ❌ Failed to connect:', error);
          this.setServerState(ServerState.UNAVAILABLE);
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
