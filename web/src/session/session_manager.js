// The canvas's cards across restarts, as one record in local storage.
export const STORAGE_KEY = 'ovex_session_v1';
export const AUTO_SAVE_INTERVAL = 30000;
export const MAX_SESSION_AGE_MINUTES = 1440 * 7;
export const SESSION_VERSION = '1.0.0';
// A change is saved this long after the last of a burst of changes (a drag
// ends, a few cards close one after the other), not only by the timer.
export const SAVE_DELAY_MS = 1000;
export const SAVE_FAILED_TEXT = 'Not saved: the canvas could not be recorded for the next start';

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
    setTimeout: startDelay = globalThis.setTimeout.bind(globalThis),
    clearTimeout: stopDelay = globalThis.clearTimeout.bind(globalThis),
    logger = console,
    onSaveFailed = () => {},
  } = {}) {
    this.storage = storage;
    this.now = now;
    this.startTimer = startTimer;
    this.stopTimer = stopTimer;
    this.startDelay = startDelay;
    this.stopDelay = stopDelay;
    this.logger = logger;
    this.onSaveFailed = onSaveFailed;
    this.timer = null;
    this.delayed = null;
    this.getCards = null;
  }

  // True once the record is written.
  saveSession(cards) {
    try {
      const record = { cards, timestamp: this.now(), version: SESSION_VERSION };
      this.storage.setItem(STORAGE_KEY, JSON.stringify(record));
      this.logger.log(`[SessionManager] ✅ Saved ${cards.length} cards`);
      return true;
    } catch (error) {
      this.logger.error('[SessionManager] Failed to save session:', error);
      this.onSaveFailed(`${SAVE_FAILED_TEXT} (${error?.message ?? error})`);
      return false;
    }
  }

  // The cards of the saved session, or an empty list when there is none to
  // restore.
  restoreSession() {
    return this.loadSession().cards;
  }

  // The saved session: `saved` is true when a record of the last seven days
  // was read, also one that holds no card (every card was closed), so that a
  // canvas left empty stays empty.
  loadSession() {
    const none = { cards: [], saved: false };
    try {
      const stored = this.storage.getItem(STORAGE_KEY);
      if (stored === null || stored === undefined) {
        this.logger.log('[SessionManager] No saved session found');
        return none;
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
        return none;
      }
      const cards = record.cards.filter(isSessionCard);
      this.logger.log(
        `[SessionManager] ✅ Restored ${cards.length} cards (${Math.round(ageMinutes)}m old)`,
      );
      return { cards, saved: true };
    } catch (error) {
      this.logger.error('[SessionManager] Failed to restore session:', error);
      return none;
    }
  }

  clearSession() {
    this.cancelDelayedSave();
    this.storage.removeItem(STORAGE_KEY);
    this.logger.log('[SessionManager] Session cleared');
  }

  enableAutoSave(getCards) {
    this.disableAutoSave();
    this.getCards = getCards;
    this.timer = this.startTimer(() => this.saveSession(getCards()), AUTO_SAVE_INTERVAL);
    this.logger.log('[SessionManager] Auto-save enabled (30s interval)');
  }

  disableAutoSave() {
    if (this.timer !== null) this.stopTimer(this.timer);
    this.timer = null;
    this.cancelDelayedSave();
    this.getCards = null;
  }

  // The canvas changed: it is saved once the changes have stopped for a
  // moment. Nothing is saved before auto-save has been given its cards.
  scheduleSave() {
    if (!this.getCards) return;
    this.cancelDelayedSave();
    this.delayed = this.startDelay(() => {
      this.delayed = null;
      this.saveSession(this.getCards());
    }, SAVE_DELAY_MS);
  }

  // Saves at once what a delayed save would have saved (the window closes):
  // true once the record is written, false when it could not be.
  saveNow() {
    if (!this.getCards) return false;
    this.cancelDelayedSave();
    return this.saveSession(this.getCards());
  }

  cancelDelayedSave() {
    if (this.delayed !== null) this.stopDelay(this.delayed);
    this.delayed = null;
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
