// The database panel that slides in from the right: connection state, record
// counts, a record browser, statistics, export and wipe of every record.
import { holdDialog } from '../../shared/dialog_keys.js';
import { LatestCall } from '../../shared/latest_call.js';
import { makeTabList, markSelectedTab } from '../../shared/tab_list.js';
import { databaseDirectoryFromShell } from '../db/ovex_admin.js';
import { el } from '../ui/dom.js';

export const INDICATOR_MS = 1000;
export const RECOUNT_MS = 5000;
export const NOTICE_MS = 3000;
const FADE_MS = 300;
const ALL_PAGES = { batch: 1000 };
const RECORD_PAGE = 100;
const TEXT_LIMIT = 100;
const HIDDEN_FIELDS = new Set(['collectionId', 'collectionName', 'expand']);

export const ADMIN_COLLECTIONS = [
  { name: 'browsing_history', icon: '🌐', description: 'Website visit history' },
  { name: 'bookmarks', icon: '⭐', description: 'Saved bookmarks' },
  { name: 'settings', icon: '⚙️', description: 'Browser settings' },
  { name: 'canvas_cards', icon: '🎴', description: 'Wexa Canvas cards' },
  { name: 'card_groups', icon: '📁', description: 'Card groups' },
  { name: 'sessions', icon: '💾', description: 'Browser sessions' },
  { name: 'downloads', icon: '⬇️', description: 'Download history' },
];

const TABS = [
  { id: 'dashboard', label: '📊 Dashboard' },
  { id: 'collections', label: '📚 Collections' },
  { id: 'stats', label: '📈 Statistics' },
  { id: 'settings', label: '⚙️ Settings' },
];
const VIEWS = ['dashboard-view', 'collections-view', 'stats-view', 'settings-view', 'records-view'];

export function displayName(name) {
  return String(name)
    .split('_')
    .map((word) => (word ? word[0].toUpperCase() + word.slice(1) : word))
    .join(' ');
}

export function formatFieldValue(value) {
  if (value === null || value === undefined) return '—';
  if (typeof value === 'boolean') return value ? '✓' : '✗';
  if (typeof value === 'object') return JSON.stringify(value);
  const text = String(value);
  return text.length > TEXT_LIMIT ? `${text.slice(0, TEXT_LIMIT)}...` : text;
}

export function exportFileName(date = new Date()) {
  return `ovexadmin-export-${date.toISOString().replaceAll(':', '-')}.json`;
}

function button(text, { id, className, onClick, label } = {}) {
  const b = el('button', { id, className, text, attrs: label ? { type: 'button', 'aria-label': label } : { type: 'button' } });
  if (onClick) b.addEventListener('click', onClick);
  return b;
}

export class OvexAdminPanel {
  // `clearCanvas` takes every card off the canvas and answers how many it
  // took; `sessionManager` holds the session record that would bring them
  // back at the next start.
  constructor({
    admin,
    cardWindows = null,
    doc = document,
    logger = console,
    openWindow,
    confirm,
    clearCanvas = async () => 0,
    sessionManager = null,
  } = {}) {
    this.cardWindows = cardWindows;
    this.clearCanvas = clearCanvas;
    this.sessionManager = sessionManager;
    this.admin = admin;
    this.doc = doc;
    this.win = doc.defaultView;
    this.logger = logger;
    this.openWindow = openWindow;
    this.confirm = confirm ?? ((text) => this.win.confirm(text));
    this.isOpen = false;
    this.currentView = 'dashboard';
    // The collection opened last: its records are the ones drawn.
    this.records = new LatestCall();
    this.collections = ADMIN_COLLECTIONS.map((c) => ({ ...c, count: 0 }));
    this.recordObserver = null;
    this.dashboard = null;
    this.build();
    this.renderDashboard();
    this.loadCollections();
    this.indicatorTimer = this.win.setInterval(() => this.updateIndicator(), INDICATOR_MS);
    this.recountTimer = this.win.setInterval(() => {
      if (this.isOpen) this.updateCollectionCounts();
    }, RECOUNT_MS);
  }

  get ready() {
    return this.admin.isReady();
  }

  collection(name) {
    return this.admin.pb.collection(name);
  }

  build() {
    this.statusDot = el('span', { className: 'ovexadmin-dot' });
    this.statusText = el('span', { className: 'ovexadmin-status-text', text: 'Connected' });
    this.tabs = TABS.map(({ id, label }) => {
      // Named by its word, without the glyph before it.
      const tab = button(label, { className: `nav-tab${id === 'dashboard' ? ' active' : ''}`, label: label.replace(/^\S+\s+/, ''), onClick: () => this.switchTab(id) });
      tab.dataset.tab = id;
      return tab;
    });
    this.views = Object.fromEntries(
      VIEWS.map((id) => [id, el('div', { id, className: 'ovexadmin-view', style: { display: id === 'dashboard-view' ? '' : 'none' } })]),
    );
    this.content = el('div', { className: 'ovexadmin-content' }, Object.values(this.views));
    this.panel = el('div', { className: 'ovexadmin-panel', attrs: { role: 'dialog', 'aria-labelledby': 'ovexadmin-heading' } }, [
      el('div', { className: 'ovexadmin-header' }, [
        el('span', { className: 'ovexadmin-logo', text: '🗄️' }),
        el('h2', { id: 'ovexadmin-heading', text: 'OvexAdmin' }),
        button('×', { className: 'ovexadmin-close', label: 'Close', onClick: () => this.close() }),
      ]),
      el('div', { className: 'ovexadmin-status' }, [
        this.statusDot,
        this.statusText,
        el('span', { className: 'ovexadmin-collection-total', text: `${ADMIN_COLLECTIONS.length} Collections` }),
      ]),
      el('div', { className: 'ovexadmin-tabs' }, this.tabs),
      this.content,
    ]);
    makeTabList(this.panel.querySelector('.ovexadmin-tabs'), this.tabs, { label: 'OvexAdmin sections', panelOf: (tab) => this.views[`${tab.dataset.tab}-view`] });
    markSelectedTab(this.tabs, this.tabs[0]);
    this.doc.body.append(this.panel);
  }

  updateIndicator() {
    // Connected only while the server answers: a server that went away after
    // start-up shows as such.
    const ready = this.ready && (this.admin.serverState ?? 'connected') === 'connected';
    this.statusDot.classList.toggle('disconnected', !ready);
    this.statusText.textContent = ready ? 'Connected' : 'Disconnected';
  }

  open() {
    this.panel.classList.add('open');
    this.isOpen = true;
    this.cardWindows?.cover(this);
    this.releaseKeys?.();
    // A side panel: Escape closes it, Tab may leave it. It takes the focus,
    // so that the keyboard starts in it, on its open tab.
    this.releaseKeys = holdDialog(this.panel, { close: () => this.close(), modal: false });
    this.panel.querySelector('.nav-tab.active')?.focus({ preventScroll: true });
    return this.updateCollectionCounts();
  }

  close() {
    this.panel.classList.remove('open');
    this.isOpen = false;
    this.cardWindows?.uncover(this);
    this.releaseKeys?.();
    this.releaseKeys = null;
  }

  toggle() {
    if (this.isOpen) {
      this.close();
      return undefined;
    }
    return this.open();
  }

  loadCollections() {
    for (const collection of this.collections) collection.count = 0;
    if (this.ready) return this.updateCollectionCounts();
    return Promise.resolve();
  }

  async updateCollectionCounts() {
    if (!this.ready) return;
    for (const collection of this.collections) {
      try {
        collection.count = (await this.collection(collection.name).getList(1, 1)).totalItems;
      } catch (error) {
        this.logger.warn(`[OvexAdmin] Failed to get count for ${collection.name}:`, error);
        collection.count = 0;
      }
    }
    this.renderDashboard();
    if (this.currentView === 'stats') this.renderStats();
  }

  total() {
    return this.collections.reduce((sum, c) => sum + c.count, 0);
  }

  showView(id) {
    for (const [viewId, view] of Object.entries(this.views)) view.style.display = viewId === id ? '' : 'none';
  }

  // The dashboard is built once; a recount only changes its figures, so a
  // card under the pointer is not replaced every few seconds.
  renderDashboard() {
    if (!this.dashboard) this.buildDashboard();
    this.dashboard.total.textContent = this.total().toLocaleString();
    for (const collection of this.collections) {
      this.dashboard.counts.get(collection.name).textContent = collection.count.toLocaleString();
    }
  }

  buildDashboard() {
    const counts = new Map();
    const cards = this.collections.map((collection) => {
      const count = el('div', { className: 'collection-count' });
      counts.set(collection.name, count);
      const card = el('div', { className: 'collection-card', attrs: { 'data-collection': collection.name } }, [
        el('span', { className: 'collection-icon', text: collection.icon }),
        el('div', { className: 'collection-name', text: displayName(collection.name) }),
        count,
        el('div', { className: 'collection-description', text: collection.description }),
      ]);
      card.addEventListener('click', () => this.viewCollection(collection.name));
      return card;
    });
    const total = this.statCard('Total Records', '');
    this.dashboard = { total: total.querySelector('.ovexadmin-stat-value'), counts };
    this.views['dashboard-view'].replaceChildren(
      el('div', { className: 'ovexadmin-summary' }, [total, this.statCard('Collections', String(this.collections.length))]),
      el('h3', { text: 'Collections' }),
      el('div', { className: 'collection-grid' }, cards),
      el('div', { className: 'ovexadmin-actions' }, [
        button('📤 Export Data', { id: 'export-data-btn', className: 'ovexadmin-action', onClick: () => this.exportData() }),
        // The address bar already holds an element with the id "refresh-btn".
        button('🔄 Refresh', {
          id: 'ovexadmin-refresh-btn',
          className: 'ovexadmin-action',
          onClick: () => this.updateCollectionCounts(),
        }),
      ]),
    );
  }

  statCard(label, value) {
    return el('div', { className: 'ovexadmin-stat' }, [
      el('div', { className: 'ovexadmin-stat-value', text: value }),
      el('div', { className: 'ovexadmin-stat-label', text: label }),
    ]);
  }

  async viewCollection(name) {
    this.showView('records-view');
    const view = this.views['records-view'];
    const back = button('← Back', {
      className: 'ovexadmin-back',
      onClick: () => {
        this.showView('dashboard-view');
        this.currentView = 'dashboard';
      },
    });
    const title = el('h3', { text: displayName(name) });
    const count = el('span', { className: 'records-total' });
    const list = el('div', { className: 'records-list' });
    view.replaceChildren(el('div', { className: 'records-header' }, [back, title, count]), list);
    this.recordObserver?.disconnect();
    try {
      const { superseded, value: page } = await this.records.run((signal) =>
        this.collection(name).getList(1, RECORD_PAGE, { sort: '-created', signal }),
      );
      if (superseded) return;
      count.textContent = `(${page.totalItems} records)`;
      if (page.items.length === 0) {
        list.replaceChildren(this.emptyState('📭', 'No records found'));
        return;
      }
      this.fillWhenVisible(list, page.items);
    } catch (error) {
      this.logger.error('[OvexAdmin] Failed to load records:', error);
      list.replaceChildren(this.emptyState('⚠️', 'Failed to load records'));
    }
  }

  emptyState(icon, text) {
    return el('div', { className: 'records-empty' }, [el('div', { text: icon }), el('div', { text })]);
  }

  // A record's lines are only built once its placeholder nears the visible
  // part of the panel, so a page of large records opens at once.
  fillWhenVisible(list, records) {
    const observer = new this.win.IntersectionObserver(
      (entries) => {
        for (const entry of entries) {
          if (!entry.isIntersecting) continue;
          observer.unobserve(entry.target);
          this.fillRecord(entry.target, entry.target.record);
        }
      },
      { root: this.content, rootMargin: '100px', threshold: 0.01 },
    );
    this.recordObserver = observer;
    const items = records.map((record) => {
      const item = el('div', { className: 'record-item' });
      item.record = record;
      return item;
    });
    list.replaceChildren(...items);
    for (const item of items) observer.observe(item);
  }

  fillRecord(item, record) {
    const lines = Object.entries(record)
      .filter(([field]) => !HIDDEN_FIELDS.has(field))
      .map(([field, value]) =>
        el('div', { className: 'record-field' }, [
          el('span', { className: 'record-key', text: `${field}:` }),
          el('span', { className: 'record-value', text: formatFieldValue(value) }),
        ]),
      );
    item.replaceChildren(...lines);
    item.classList.add('filled');
  }

  switchTab(tab) {
    for (const t of this.tabs) t.classList.toggle('active', t.dataset.tab === tab);
    markSelectedTab(this.tabs, this.tabs.find((t) => t.dataset.tab === tab));
    this.currentView = tab;
    this.showView(`${tab}-view`);
    if (tab === 'stats') this.renderStats();
    if (tab === 'settings') this.renderSettings();
  }

  renderStats() {
    const total = this.total();
    const count = this.collections.length || 1;
    this.views['stats-view'].replaceChildren(
      el('h3', { text: 'Database Statistics' }),
      el('div', { className: 'ovexadmin-summary' }, [
        this.statCard('Total Records', total.toLocaleString()),
        this.statCard('Avg Per Collection', Math.round(total / count).toLocaleString()),
      ]),
      el('h3', { text: 'Records by Collection' }),
      el(
        'div',
        { className: 'collection-grid' },
        this.collections.map((c) =>
          el('div', { className: 'collection-card ovexadmin-count-card', attrs: { 'data-collection': c.name } }, [
            el('span', { className: 'collection-icon', text: c.icon }),
            el('div', { className: 'collection-name', text: displayName(c.name) }),
            el('div', { className: 'collection-count', text: c.count.toLocaleString() }),
          ]),
        ),
      ),
    );
  }

  renderSettings() {
    const setting = (label, value) =>
      el('div', { className: 'ovexadmin-setting' }, [
        el('div', { className: 'setting-label', text: label }),
        el('div', { className: 'setting-value', text: value }),
      ]);
    this.views['settings-view'].replaceChildren(
      el('h3', { text: 'OvexAdmin Settings' }),
      setting('Database URL', this.admin.baseUrl),
      setting('Data Directory', databaseDirectoryFromShell()),
      el('div', { className: 'ovexadmin-actions' }, [
        button('🌐 Open Admin UI', { id: 'open-admin-ui-btn', className: 'ovexadmin-action', onClick: () => this.openAdminUI() }),
        button('🗑️ Clear All Data', {
          id: 'clear-all-btn',
          className: 'ovexadmin-action danger',
          onClick: () => this.confirmClear(),
        }),
      ]),
    );
  }

  async openAdminUI() {
    if (!this.ready) {
      this.showNotification('OvexAdmin is not connected. Please wait...', 'warning');
      return;
    }
    try {
      // The admin page of the program's own server, wherever it listens.
      await this.openWindow(`${this.admin.baseUrl}/_/`);
      this.showNotification('Opening OvexAdmin UI in browser...', 'success');
    } catch (error) {
      this.logger.error('[OvexAdmin] Failed to open admin UI:', error);
      this.showNotification('Failed to open OvexAdmin UI.', 'error');
    }
  }

  async confirmClear() {
    if (!this.ready) {
      this.showNotification('OvexAdmin is not connected. Cannot clear data.', 'error');
      return;
    }
    if (this.confirm('Are you sure you want to clear ALL data? This cannot be undone!')) await this.clearAllData();
  }

  async exportData() {
    if (!this.ready) {
      this.showNotification('OvexAdmin is not connected. Cannot export data.', 'error');
      return;
    }
    try {
      this.showNotification('Exporting data...', 'info');
      const document = {};
      for (const { name } of ADMIN_COLLECTIONS) {
        try {
          document[name] = await this.collection(name).getFullList(ALL_PAGES);
          this.logger.log(`[OvexAdmin] Exported ${document[name].length} records from ${name}`);
        } catch (error) {
          this.logger.warn(`[OvexAdmin] Failed to export ${name}:`, error);
          document[name] = [];
        }
      }
      this.offerDownload(JSON.stringify(document, null, 2), exportFileName());
      this.showNotification('Data exported successfully!', 'success');
    } catch (error) {
      this.logger.error('[OvexAdmin] Export failed:', error);
      this.showNotification('Failed to export data. Check console for details.', 'error');
    }
  }

  offerDownload(text, filename) {
    const blob = new this.win.Blob([text], { type: 'application/json' });
    const url = this.win.URL.createObjectURL(blob);
    const link = el('a', { attrs: { href: url, download: filename } });
    link.click();
    this.win.setTimeout(() => this.win.URL.revokeObjectURL(url), 1000);
  }

  async clearAllData() {
    if (!this.ready) {
      this.showNotification('OvexAdmin is not connected. Cannot clear data.', 'error');
      return;
    }
    try {
      this.showNotification('Clearing all data...', 'info');
      let total = 0;
      const failed = [];
      for (const { name } of ADMIN_COLLECTIONS) {
        let cleared = 0;
        try {
          await this.admin.deleteRecords(name, '', (deleted) => (cleared = deleted));
          this.logger.log(`[OvexAdmin] Cleared ${cleared} records from ${name}`);
        } catch (error) {
          this.logger.warn(`[OvexAdmin] Failed to clear ${name}:`, error);
          failed.push(name);
        }
        total += cleared;
      }
      // The canvas and the session record would bring the cards back; they
      // go with the cards' records, and only then.
      const cleared = [`${total} records`];
      if (!failed.includes('canvas_cards')) {
        const cards = await this.clearCanvas();
        this.sessionManager?.clearSession();
        cleared.push(`${cards} ${cards === 1 ? 'card' : 'cards'} from the canvas`, 'the saved session');
      }
      await this.updateCollectionCounts();
      const what = cleared.length === 1 ? cleared[0] : `${cleared.slice(0, -1).join(', ')} and ${cleared.at(-1)}`;
      if (failed.length === 0) this.showNotification(`Successfully deleted ${what}!`, 'success');
      else this.showNotification(`Deleted ${what}; could not clear ${failed.map(displayName).join(', ')}.`, 'error');
    } catch (error) {
      this.logger.error('[OvexAdmin] Clear failed:', error);
      this.showNotification('Failed to clear data. Check console for details.', 'error');
    }
  }

  showNotification(text, type = 'info') {
    const notice = el('div', { className: `ovexadmin-notification ${type}`, text });
    this.doc.body.append(notice);
    this.win.setTimeout(() => {
      notice.classList.add('leaving');
      this.win.setTimeout(() => notice.remove(), FADE_MS);
    }, NOTICE_MS);
    return notice;
  }
}
