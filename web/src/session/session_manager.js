// The canvas's cards across restarts, as one record in local storage.
export const STORAGE_KEY = 'ovex_session_v1';
export const AUTO_SAVE_INTERVAL = 30000;
export const MAX_SESSION_AGE_MINUTES = 1440 * 7;
export const SESSION_VERSION = '1.0.0';

export const DEFAULT_CARDS = [
  { url: 'zdomain://portal', position: { x: 100, y: 100 } },
  { url: 'http://zsearch.z', position: { x: 550, y: 100 } },
];

export class SessionManager {
  constructor({
    storage = globalThis.localStorage,
    now = Date.now,
    setInterval: startTimer = globalThis.setInterval.bind(globalThis),
    clearInterval: stopTimer = globalThis.clearInterval.bind(globalThis),
    logger = console,
  } = {}) {
    this.storage = storage;
    this.now = now;
    this.startTimer = startTimer;
    this.stopTimer = stopTimer;
    this.logger = logger;
    this.timer = null;
  }

  saveSession(cards) {
    try {
      const record = { cards, timestamp: this.now(), version: SESSION_VERSION };
      this.storage.setItem(STORAGE_KEY, JSON.stringify(record));
      this.logger.log(`[SessionManager] ✅ Saved ${cards.length} cards`);
    } catch (error) {
      this.logger.error('[SessionManager] Failed to save session:', error);
    }
  }

  restoreSession() {
    try {
      const stored = this.storage.getItem(STORAGE_KEY);
      if (stored === null || stored === undefined) {
        this.logger.log('[SessionManager] No saved session found');
        return [];
      }
      const record = JSON.parse(stored);
      if (!record || typeof record !== 'object' || !Array.isArray(record.cards)) {
        throw new Error('the saved session holds no card list');
      }
      if (typeof record.timestamp !== 'number' || !Number.isFinite(record.timestamp)) {
        throw new Error('the saved session has no time');
      }
      const ageMinutes = (this.now() - record.timestamp) / 60000;
      if (ageMinutes > MAX_SESSION_AGE_MINUTES) {
        this.logger.log('[SessionManager] Session too old, ignoring');
        return [];
      }
      const cards = record.cards.filter(isSessionCard);
      this.logger.log(
        `[SessionManager] ✅ Restored ${cards.length} cards (${Math.round(ageMinutes)}m old)`,
      );
      return cards;
    } catch (error) {
      this.logger.error('[SessionManager] Failed to restore session:', error);
      return [];
    }
  }

  clearSession() {
    this.storage.removeItem(STORAGE_KEY);
    this.logger.log('[SessionManager] Session cleared');
  }

  enableAutoSave(getCards) {
    this.disableAutoSave();
    this.timer = this.startTimer(() => this.saveSession(getCards()), AUTO_SAVE_INTERVAL);
    this.logger.log('[SessionManager] Auto-save enabled (30s interval)');
  }

  disableAutoSave() {
    if (this.timer !== null) this.stopTimer(this.timer);
    this.timer = null;
  }
}

// A stored card is used only when it has an address and a finite position;
// anything else in the record came from somewhere other than this page.
function isSessionCard(card) {
  return (
    card !== null &&
    typeof card === 'object' &&
    typeof card.url === 'string' &&
    Number.isFinite(card.position_x) &&
    Number.isFinite(card.position_y) &&
    (card.id === undefined || typeof card.id === 'string')
  );
}
