// The Chrome import wizard: pick a profile and the kinds of data, import it in
// one native call, then store history and bookmarks where the History panel
// and the database admin panel read them (the database server's collections)
// and open the former tabs as cards. The completion counts what was stored.
import { holdDialog } from '../../shared/dialog_keys.js';
import { freeGridSlot } from '../canvas/canvas_math.js';
import { el } from '../ui/dom.js';
import { radioItems } from '../ui/radio_items.js';

export const HISTORY_LIMIT = 500;

// A session file can hold any number of addresses; only this many become
// cards, and the completion says how many more there were.
export const TAB_CARD_LIMIT = 100;
// Cards are created one after another, each in its slot, and their records
// are waited for this many at a time, so that the wizard only says it is done
// once they are saved.
const CARDS_AT_ONCE = 10;

export const IMPORT_OPTIONS = [
  ['mig-history', 'History', 'Recent visits', '📜', 'history'],
  ['mig-bookmarks', 'Bookmarks', 'Saved pages', '🔖', 'bookmarks'],
  ['mig-tabs', 'Open Tabs', 'Convert to Cards', '🃏', 'tabs'],
  ['mig-passwords', 'Passwords', 'Login credentials', '🔑', 'passwords'],
  ['mig-extensions', 'Extensions', 'Check compatibility', '🧩', 'extensions'],
];

// Passwords and extensions are counted in the profile, not brought over:
// their tiles say so, since the others count what the user now finds here.
const RESULT_TILES = [
  ['history_count', 'History Entries'],
  ['bookmarks_count', 'Bookmarks'],
  ['passwords_count', 'Passwords found, not imported'],
  ['extensions_count', 'Extensions found'],
  ['tabs_count', 'Open Tabs'],
];

// Chrome counts visit times in microseconds since 1601; the history store
// keeps milliseconds since 1970. A time that does not convert becomes now.
const CHROME_EPOCH_OFFSET_MS = 11644473600000;
export function chromeTimeToUnixMs(value, now = Date.now()) {
  const micros = Number(value);
  if (!Number.isFinite(micros) || micros <= 0) return now;
  const ms = Math.floor(micros / 1000) - CHROME_EPOCH_OFFSET_MS;
  return ms > 0 ? ms : now;
}

// Where the i-th imported tab goes: rows of four, 450 px apart across and
// 350 px down, from `origin`.
export function tabSlot(i, origin = TAB_ORIGIN) {
  return { x: origin.x + (i % 4) * 450, y: origin.y + Math.floor(i / 4) * 350 };
}

const TAB_ORIGIN = Object.freeze({ x: 100, y: 100 });

// What the completion says of the tabs that were not opened as cards.
export function tabsLeftText(left) {
  if (left <= 0) return '';
  const count = left.toLocaleString('en-US');
  return `${count} more ${left === 1 ? 'tab was' : 'tabs were'} not opened as cards (at most ${TAB_CARD_LIMIT} are).`;
}

// The native side names each file or record it left out; those texts are shown
// as they are.
export const skippedTexts = (value) => (Array.isArray(value) ? value.filter((t) => typeof t === 'string') : []);

// Writes a few records at a time, as many as the page keeps connections to
// the database server, and counts those stored (`store` answers a truthy
// value for a record stored and catches its own failures).
const WRITES_AT_ONCE = 6;
async function storeEach(items, store) {
  let stored = 0;
  for (let i = 0; i < items.length; i += WRITES_AT_ONCE) {
    const done = await Promise.all(items.slice(i, i + WRITES_AT_ONCE).map(store));
    stored += done.filter(Boolean).length;
  }
  return stored;
}

export class MigrationWizard {
  constructor({
    invoke,
    historyRepo,
    bookmarkRepo,
    cardWindows = null,
    cardBoxes = () => [],
    // Where the keyboard goes when the wizard closes and nothing opened it
    // (it opens by itself at the first start).
    restingFocus = () => null,
    doc = document,
    win = doc.defaultView,
    logger = console,
  }) {
    this.cardWindows = cardWindows;
    // The canvas boxes ({x, y, width, height}) of the cards already there.
    this.cardBoxes = cardBoxes;
    this.restingFocus = restingFocus;
    this.invoke = invoke;
    this.historyRepo = historyRepo;
    this.bookmarkRepo = bookmarkRepo;
    this.doc = doc;
    this.win = win;
    this.logger = logger;
    this.overlay = null;
    this.profiles = [];
    this.selectedProfile = null;
    this.step = 'select';
    this.importResult = null;
    this.importNotes = { skipped: [], tabsLeft: 0 };
    this.errorMessage = '';
    // Until the profiles have been looked for, none found would be a guess.
    this.discovery = 'scanning';
    this.discoveryError = '';
    this.importedListeners = new Set();
    this.ready = this.init();
  }

  async init() {
    this.overlay = el('div', { className: 'migration-overlay', attrs: { role: 'dialog', 'aria-modal': 'true', 'aria-labelledby': 'migration-title' } });
    this.overlay.style.display = 'none';
    this.render();
    this.doc.body.append(this.overlay);
    try {
      const found = await this.invoke('discover_chrome_profiles');
      this.profiles = Array.isArray(found) ? found : [];
      this.discovery = 'done';
      // The only profile there is needs no choosing.
      if (this.profiles.length === 1 && !this.selectedProfile) this.selectedProfile = this.profiles[0];
    } catch (error) {
      this.logger.error('[Migration] Failed to discover Chrome profiles:', error);
      this.discovery = 'failed';
      this.discoveryError = String(error?.message ?? error);
    }
    this.render();
  }

  show() {
    this.step = 'select';
    if (this.overlay) this.overlay.style.display = '';
    this.cardWindows?.cover(this);
    this.render();
    this.releaseKeys?.();
    if (this.overlay) this.releaseKeys = holdDialog(this.overlay, { close: () => this.hide() });
  }

  hide() {
    const held = !!this.overlay?.contains(this.doc.activeElement);
    this.releaseKeys?.();
    this.releaseKeys = null;
    if (this.overlay) this.overlay.style.display = 'none';
    this.cardWindows?.uncover(this);
    // Given back to the opener by the dialog's keys; with none to go back to
    // the keyboard would start again from the top of the page.
    const at = this.doc.activeElement;
    if (held && (!at || at === this.doc.body || this.overlay.contains(at))) this.restingFocus()?.focus({ preventScroll: true });
  }

  // Told once an import has run to its end, from whichever way the wizard
  // was opened.
  onImported(listener) {
    this.importedListeners.add(listener);
    return () => this.importedListeners.delete(listener);
  }

  isVisible() {
    return !!this.overlay && this.overlay.style.display !== 'none';
  }

  retry() {
    this.step = 'select';
    this.render();
  }

  // The wizard is drawn anew; a choice made from the keyboard keeps the
  // focus on the chosen profile.
  selectProfile(path) {
    const fromList = !!this.overlay?.querySelector('.migration-profiles')?.contains(this.overlay.ownerDocument.activeElement);
    this.selectedProfile = this.profiles.find((p) => p.path === path) ?? null;
    this.render();
    if (fromList) this.overlay.querySelector('.migration-profile[aria-checked="true"]')?.focus();
  }

  button(text, action, { id, className = 'migration-btn' } = {}) {
    const node = el('button', { id, className, text, attrs: { type: 'button' } });
    node.addEventListener('click', action);
    return node;
  }

  render() {
    if (!this.overlay) return;
    const steps = {
      select: () => this.renderSelect(),
      importing: () => this.renderImporting(),
      complete: () => this.renderComplete(),
      error: () => this.renderError(),
    };
    const card = el('div', { className: 'migration-card' }, steps[this.step]());
    const was = this.doc.activeElement;
    const held = this.overlay.contains(was);
    const stepChanged = this.drawnStep !== this.step;
    this.drawnStep = this.step;
    this.overlay.replaceChildren(card);
    if (held) this.keepFocus(was, stepChanged);
  }

  // The control that had the focus has been drawn anew: the same control of
  // the new drawing takes it, or, on a new step, its heading, which a screen
  // reader then reads out.
  keepFocus(was, stepChanged) {
    const title = this.overlay.querySelector('#migration-title');
    const same = was.id
      ? this.overlay.querySelector(`#${was.id}`)
      : [...this.overlay.querySelectorAll('button')].find((b) => b.textContent === was.textContent);
    const next = (!stepChanged && same) || title;
    if (next === title) title.tabIndex = -1;
    next?.focus({ preventScroll: true });
  }

  renderSelect() {
    const list = el('div', { className: 'migration-profiles' });
    if (this.profiles.length === 0) {
      const text = {
        scanning: 'Scanning for Chrome profiles...',
        failed: `Could not look for Chrome profiles: ${this.discoveryError}`,
        done: 'No Chrome profiles detected on this system.',
      }[this.discovery];
      list.append(el('p', { className: 'migration-empty', text }));
    }
    for (const profile of this.profiles) {
      const selected = this.selectedProfile?.path === profile.path;
      const item = el('div', { className: `migration-profile${selected ? ' selected' : ''}` }, [
        el('span', { className: 'migration-profile-icon', text: '👤' }),
        el('div', { className: 'migration-profile-info' }, [
          el('div', { className: 'migration-profile-name', text: profile.name }),
          el('div', { className: 'migration-profile-path', text: profile.path }),
          el('div', {
            className: 'migration-profile-counts',
            text: `${profile.bookmarks_count} bookmarks · ${profile.passwords_count} passwords · ${profile.extensions_count} extensions`,
          }),
          ...skippedTexts(profile.skipped).map((text) => el('div', { className: 'migration-profile-skipped', text })),
        ]),
      ]);
      // The path stays a value held by the handler, never text run as code.
      item.dataset.path = profile.path;
      list.append(item);
    }
    const chosen = this.profiles.findIndex((p) => p.path === this.selectedProfile?.path);
    radioItems(list, [...list.querySelectorAll('.migration-profile')], chosen, (index) => this.selectProfile(this.profiles[index].path));
    list.setAttribute('aria-labelledby', 'migration-profile-heading');
    const options = el(
      'div',
      { className: 'migration-options' },
      IMPORT_OPTIONS.map(([id, label, hint, icon]) => {
        const box = el('input', { id, attrs: { type: 'checkbox' } });
        box.checked = true;
        return el('label', { className: 'migration-option', attrs: { for: id } }, [
          box,
          el('span', { className: 'migration-option-icon', text: icon }),
          el('span', { className: 'migration-option-label', text: label }),
          el('span', { className: 'migration-option-hint', text: hint }),
        ]);
      }),
    );
    const start = this.button('Initialize Lattice Migration', () => this.startMigration(), {
      id: 'mig-start-btn',
      className: 'migration-btn primary',
    });
    start.disabled = !this.selectedProfile;
    return [
      el('h2', { id: 'migration-title', className: 'migration-title', text: 'Welcome to Vendrix' }),
      el('p', { className: 'migration-subtitle', text: 'Experience the Lattice Web. Import your Chrome data to get started.' }),
      el('h3', { id: 'migration-profile-heading', className: 'migration-section', text: 'Chrome Profile' }),
      list,
      el('h3', { className: 'migration-section', text: 'Data to Import' }),
      options,
      el('div', { className: 'migration-actions' }, [this.button('Maybe Later', () => this.hide()), start]),
    ];
  }

  renderImporting() {
    return [
      el('div', { className: 'migration-spinner' }),
      el('h2', { id: 'migration-title', className: 'migration-title', text: 'Synchronizing Data Stream...' }),
      el('p', { className: 'migration-subtitle', text: `Extracting from ${this.selectedProfile?.name || 'Chrome'}` }),
    ];
  }

  renderComplete() {
    const counts = this.importResult ?? {};
    const tiles = RESULT_TILES.filter(([key]) => counts[key] !== undefined && counts[key] !== null).map(([key, label]) =>
      el('div', { className: 'migration-result' }, [
        el('div', { className: 'migration-result-count', text: counts[key] }),
        el('div', { className: 'migration-result-label', text: label }),
      ]),
    );
    const { skipped, tabsLeft } = this.importNotes;
    const notes = [];
    if (tabsLeft > 0) notes.push(el('p', { className: 'migration-note', text: tabsLeftText(tabsLeft) }));
    if (skipped.length > 0) {
      notes.push(
        el('div', { className: 'migration-skipped' }, [
          el('h3', { className: 'migration-section', text: 'Not imported' }),
          el('ul', {}, skipped.map((text) => el('li', { text }))),
        ]),
      );
    }
    return [
      el('h2', { id: 'migration-title', className: 'migration-title', text: 'Lattice Migration Complete' }),
      el('div', { className: 'migration-results' }, tiles),
      ...notes,
      el('div', { className: 'migration-actions' }, [
        this.button('Enter the Lattice Web', () => this.hide(), { className: 'migration-btn primary' }),
      ]),
    ];
  }

  renderError() {
    return [
      el('div', { className: 'migration-error-icon', text: '⚠️' }),
      el('h2', { id: 'migration-title', className: 'migration-title', text: 'Migration Interrupted' }),
      el('p', { className: 'migration-error', text: this.errorMessage }),
      el('div', { className: 'migration-actions' }, [
        this.button('Close', () => this.hide()),
        this.button('Retry', () => this.retry(), { className: 'migration-btn primary' }),
      ]),
    ];
  }

  chosenOptions() {
    const chosen = {};
    for (const [id, , , , kind] of IMPORT_OPTIONS) {
      const box = this.overlay?.querySelector(`#${id}`);
      chosen[kind] = box ? box.checked : true;
    }
    return chosen;
  }

  async startMigration() {
    const profile = this.selectedProfile;
    if (!profile) return;
    const chosen = this.chosenOptions();
    this.step = 'importing';
    this.render();
    try {
      const result = await this.invoke('import_chrome_full', { profilePath: profile.path });
      this.logger.log('[Migration] Full import result:', result);
      const stored = async (kind, store) => (chosen[kind] && Array.isArray(result[kind]) ? store(result[kind]) : 0);
      // Passwords and extensions are only counted, as found in the profile.
      const found = (kind) => (chosen[kind] ? Number(result[`${kind}_count`]) || 0 : 0);
      this.importNotes = { skipped: skippedTexts(result.skipped), tabsLeft: 0 };
      this.importResult = {
        history_count: await stored('history', (entries) => this.storeHistory(entries)),
        bookmarks_count: await stored('bookmarks', (bookmarks) => this.storeBookmarks(bookmarks)),
        passwords_count: found('passwords'),
        extensions_count: found('extensions'),
        tabs_count: await stored('tabs', (tabs) => this.openTabs(tabs)),
      };
      this.step = 'complete';
      for (const listener of this.importedListeners) listener();
    } catch (error) {
      this.logger.error('[Migration] Import failed:', error);
      this.errorMessage = String(error?.message ?? error);
      this.step = 'error';
    }
    this.render();
  }

  // Each visit keeps its own time; an entry the store refuses is skipped.
  // Answers how many were stored (none while the database is not there).
  async storeHistory(entries) {
    if (!this.historyRepo?.ready) return 0;
    const now = Date.now();
    return storeEach(entries.slice(0, HISTORY_LIMIT), (entry) =>
      this.historyRepo.addVisit(entry.url, entry.title ?? '', new Date(chromeTimeToUnixMs(entry.last_visit_time, now)).toISOString()),
    );
  }

  async storeBookmarks(bookmarks) {
    if (!this.bookmarkRepo?.ready) return 0;
    return storeEach(bookmarks, (bookmark) =>
      this.bookmarkRepo.addBookmark({ url: bookmark.url, title: bookmark.name ?? '', folder: bookmark.folder }),
    );
  }

  // Answers how many tabs became cards, at most TAB_CARD_LIMIT; the number of
  // tabs not tried goes to the completion's notes.
  async openTabs(tabs) {
    const createCard = this.win.wexa?.createCard;
    // On the canvas each tab takes the next grid slot no card covers, the
    // same slot an address typed in the bar would take, so that the cards
    // made after the import find the room between them too; bare card
    // windows (no canvas in this page) go to the places the screen gives them.
    let placed = 0;
    let tried = 0;
    let saving = [];
    for (const tab of tabs) {
      if (placed >= TAB_CARD_LIMIT) break;
      tried += 1;
      const at = createCard ? freeGridSlot(this.cardBoxes()) : tabSlot(placed);
      try {
        if (createCard) {
          // The profile's session files hold a tab's address but no title the
          // reader can trust (it names every tab "Recovered Tab"), so the
          // card is named by its address until its page names it.
          const card = await createCard(tab.url, at);
          if (!card) continue;
          if (card.saved) saving.push(card.saved);
        } else {
          await this.invoke('create_card_webview', {
            cardId: `mig-${Date.now()}-${placed}`,
            url: tab.url,
            bounds: { x: at.x, y: at.y, width: 400, height: 300 },
            stealth: false,
          });
        }
        placed += 1;
      } catch {
        // The next tab takes this slot.
      }
      if (saving.length >= CARDS_AT_ONCE) {
        await Promise.allSettled(saving);
        saving = [];
      }
    }
    await Promise.allSettled(saving);
    this.importNotes.tabsLeft = tabs.length - tried;
    return placed;
  }
}
