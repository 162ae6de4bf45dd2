// Saving and restoring the canvas's cards in local storage.
import assert from 'node:assert/strict';
import test from 'node:test';

import { MAX_SESSION_AGE_MINUTES, SAVE_DELAY_MS, STORAGE_KEY, SessionManager } from '../../../../web/src/session/session_manager.js';

class FakeStorage {
  constructor(entries = {}) {
    this.map = new Map(Object.entries(entries));
    this.full = false;
  }
  getItem(key) {
    return this.map.has(key) ? this.map.get(key) : null;
  }
  setItem(key, value) {
    if (this.full) throw new Error('QuotaExceededError');
    this.map.set(key, String(value));
  }
  removeItem(key) {
    this.map.delete(key);
  }
}

function capture() {
  const lines = [];
  const push = (...args) => lines.push(args.map(String).join(' '));
  return { lines, logger: { log: push, warn: push, error: push } };
}

const NOW = Date.UTC(2026, 0, 10, 12, 0, 0);
const CARD = { id: 'c-1', url: 'https://example.org/', position_x: 0, position_y: 440, width: 400, height: 300, state: 'focused' };

function manager(storage, now = () => NOW) {
  const { lines, logger } = capture();
  return { lines, sessions: new SessionManager({ storage, now, logger, setInterval: () => 1, clearInterval: () => {} }) };
}

test('a saved session comes back with its cards, position 0 included', () => {
  const storage = new FakeStorage();
  const { sessions, lines } = manager(storage);
  sessions.saveSession([CARD]);
  const record = JSON.parse(storage.getItem(STORAGE_KEY));
  assert.deepEqual(record, { cards: [CARD], timestamp: NOW, version: '1.0.0' });
  assert.deepEqual(sessions.restoreSession(), [CARD]);
  assert.deepEqual(lines, ['[SessionManager] ✅ Saved 1 cards', '[SessionManager] ✅ Restored 1 cards (0m old)']);
});

test('sessions older than seven days are ignored and kept', () => {
  assert.equal(MAX_SESSION_AGE_MINUTES, 10080);
  const cases = [
    [10079, [CARD], '[SessionManager] ✅ Restored 1 cards (10079m old)'],
    [10080, [CARD], '[SessionManager] ✅ Restored 1 cards (10080m old)'],
    [10081, [], '[SessionManager] Session too old, ignoring'],
  ];
  for (const [minutes, expected, line] of cases) {
    const stored = JSON.stringify({ cards: [CARD], timestamp: NOW - minutes * 60000, version: '1.0.0' });
    const storage = new FakeStorage({ [STORAGE_KEY]: stored });
    const { sessions, lines } = manager(storage);
    assert.deepEqual(sessions.restoreSession(), expected, `${minutes} minutes`);
    assert.deepEqual(lines, [line]);
    assert.equal(storage.getItem(STORAGE_KEY), stored);
  }
});

test('a missing or corrupt record gives an empty session', () => {
  const cases = [
    [undefined, '[SessionManager] No saved session found'],
    ['{not json', '[SessionManager] Failed to restore session:'],
    ['null', '[SessionManager] Failed to restore session:'],
    ['{"cards":"x","timestamp":1}', '[SessionManager] Failed to restore session:'],
    ['{"cards":[]}', '[SessionManager] Failed to restore session:'],
  ];
  for (const [value, line] of cases) {
    const storage = new FakeStorage(value === undefined ? {} : { [STORAGE_KEY]: value });
    const { sessions, lines } = manager(storage);
    assert.deepEqual(sessions.restoreSession(), [], String(value));
    assert.ok(lines[0].startsWith(line), lines[0]);
  }
});

test('cards without an address or a position are left out of a restore', () => {
  const cards = [CARD, { id: 'x', url: 5, position_x: 1, position_y: 1 }, { url: 'a', position_x: 'x', position_y: 1 }, null];
  const storage = new FakeStorage({ [STORAGE_KEY]: JSON.stringify({ cards, timestamp: NOW, version: '1.0.0' }) });
  assert.deepEqual(manager(storage).sessions.restoreSession(), [CARD]);
});

test('a full storage is logged, said to the page and does not throw; clear removes the record', () => {
  const storage = new FakeStorage();
  storage.full = true;
  const { lines, logger } = capture();
  const told = [];
  const sessions = new SessionManager({ storage, now: () => NOW, logger, onSaveFailed: (text) => told.push(text) });
  assert.equal(sessions.saveSession([CARD]), false);
  assert.ok(lines[0].startsWith('[SessionManager] Failed to save session:'));
  assert.deepEqual(told, ['Not saved: the canvas could not be recorded for the next start (QuotaExceededError)']);
  storage.full = false;
  sessions.saveSession([]);
  sessions.clearSession();
  assert.equal(storage.getItem(STORAGE_KEY), null);
  assert.equal(lines.at(-1), '[SessionManager] Session cleared');
});

test('auto-save writes what the source gives every 30 s and stops when disabled', () => {
  const storage = new FakeStorage();
  const timers = new Map();
  let next = 1;
  const { logger, lines } = capture();
  const sessions = new SessionManager({
    storage,
    now: () => NOW,
    logger,
    setInterval: (fn, ms) => {
      timers.set(next, { fn, ms });
      return next++;
    },
    clearInterval: (id) => timers.delete(id),
  });
  let cards = [CARD];
  sessions.enableAutoSave(() => cards);
  sessions.enableAutoSave(() => cards);
  assert.equal(timers.size, 1, 'a second enable replaces the first timer');
  const [{ fn, ms }] = timers.values();
  assert.equal(ms, 30000);
  fn();
  assert.deepEqual(JSON.parse(storage.getItem(STORAGE_KEY)).cards, [CARD]);
  cards = [];
  fn();
  assert.deepEqual(JSON.parse(storage.getItem(STORAGE_KEY)).cards, []);
  sessions.disableAutoSave();
  assert.equal(timers.size, 0);
  assert.ok(lines.includes('[SessionManager] Auto-save enabled (30s interval)'));
});

test('a record read back tells whether there was a session, also one without cards', () => {
  const record = (cards, minutes = 0) => JSON.stringify({ cards, timestamp: NOW - minutes * 60000, version: '1.0.0' });
  const cases = [
    [{}, { cards: [], saved: false }],
    [{ [STORAGE_KEY]: record([]) }, { cards: [], saved: true }],
    [{ [STORAGE_KEY]: record([CARD]) }, { cards: [CARD], saved: true }],
    [{ [STORAGE_KEY]: record([CARD], 10081) }, { cards: [], saved: false }],
    [{ [STORAGE_KEY]: '{not json' }, { cards: [], saved: false }],
  ];
  for (const [entries, expected] of cases) {
    assert.deepEqual(manager(new FakeStorage(entries)).sessions.loadSession(), expected, JSON.stringify(entries));
  }
});

// Timers by hand: each pending delay keeps its function until it is run.
function delays() {
  const pending = new Map();
  let next = 1;
  return {
    pending,
    setTimeout: (fn, ms) => {
      pending.set(next, { fn, ms });
      return next++;
    },
    clearTimeout: (id) => pending.delete(id),
    runAll() {
      const due = [...pending.values()];
      pending.clear();
      for (const { fn } of due) fn();
    },
  };
}

test('changes are saved once, a moment after the last of a burst; saving now saves at once', () => {
  const storage = new FakeStorage();
  const timers = delays();
  const { logger, lines } = capture();
  const sessions = new SessionManager({
    storage,
    now: () => NOW,
    logger,
    setInterval: () => 1,
    clearInterval: () => {},
    setTimeout: timers.setTimeout,
    clearTimeout: timers.clearTimeout,
  });
  let cards = [CARD];
  // Before auto-save knows its cards there is nothing to save.
  sessions.scheduleSave();
  assert.equal(timers.pending.size, 0);
  assert.equal(sessions.saveNow(), false);

  sessions.enableAutoSave(() => cards);
  sessions.scheduleSave();
  sessions.scheduleSave();
  sessions.scheduleSave();
  assert.deepEqual([...timers.pending.values()].map((t) => t.ms), [SAVE_DELAY_MS]);
  assert.equal(storage.getItem(STORAGE_KEY), null);
  timers.runAll();
  assert.deepEqual(JSON.parse(storage.getItem(STORAGE_KEY)).cards, [CARD]);
  assert.equal(lines.filter((l) => l === '[SessionManager] ✅ Saved 1 cards').length, 1);

  // The window closes with a save still to come: it is made at once, and
  // not again afterwards.
  cards = [];
  sessions.scheduleSave();
  assert.equal(sessions.saveNow(), true);
  assert.deepEqual(JSON.parse(storage.getItem(STORAGE_KEY)).cards, []);
  assert.equal(timers.pending.size, 0);

  // Clearing drops a save still to come, so it cannot write the record again.
  sessions.scheduleSave();
  sessions.clearSession();
  assert.equal(timers.pending.size, 0);
  assert.equal(storage.getItem(STORAGE_KEY), null);
});
