// The settings dialog. Every opening starts from the same defaults: nothing
// chosen here is stored but the DNS provider, which the program keeps. The
// live tabs are the network tab, the history purge, the import tab and the
// guide button.
import { holdDialog } from '../../shared/dialog_keys.js';
import { makeTabList, markSelectedTab } from '../../shared/tab_list.js';
import { el } from '../ui/dom.js';
import { actionButton, field, inertButton, note, select, tile } from './controls.js';
import { renderImportTab, wireImportTab } from './import_tab.js';
import { fmtBytes, renderLatticeTab, wireLatticeTab } from './network_tab.js';

export const TABS = [
  ['general', 'General', '⚙️'],
  ['import', 'Import Data', '📥'],
  ['oxmir', 'Oxmir Intel', '🧠'],
  ['lattice', 'Lattice Mesh', '⚛️'],
  ['z3storage', 'Z3 Storage', '🗄️'],
  ['zapps', 'ZApps', '📦'],
  ['history', 'History', '🕐'],
  ['privacy', 'Privacy', '🔒'],
  ['about', 'About', '✨'],
];

export const PURGE_FAILED = 'Metadata purge failed: some history entries remain.';
export const PURGE_UNREACHABLE = 'Metadata purge failed: the history database did not answer.';
export const PURGE_NATIVE_FAILED = "Metadata purge failed: the browser's own history store did not answer.";
export const PURGE_RUNNING = 'Purging browsing metadata…';
export const VERSION_TEXT = 'v1.0.0-beta.7';
const BUILD_LABEL = 'Lattice build';
// The Z3 tab is descriptive; its orbital field shows where the primary
// orbital would be.
const PRIMARY_ORBITAL = 'https://archive2.orbital.example';

export function defaultSettings() {
  return {
    general: { theme: 'dark', defaultSearchEngine: 'ovex' },
    history: { enabled: true },
    bookmarks: { showBookmarkBar: true },
    privacy: { trackingProtection: true },
    canvas: { gridSize: 50, clusteringEnabled: true },
  };
}

function checkbox(label, checked, description) {
  const box = el('input', { attrs: { type: 'checkbox' } });
  box.checked = checked;
  return el('div', { className: 'settings-toggle' }, [
    el('label', { className: 'settings-toggle-label' }, [box, el('span', { text: label })]),
    description ? note(description) : null,
  ]);
}

function slider(label, shown, position) {
  const range = el('input', { className: 'settings-range', attrs: { type: 'range', min: '0', max: '100' } });
  range.value = String(position);
  return field(label, el('div', { className: 'settings-inline' }, [range, el('span', { className: 'settings-value', text: shown })]));
}

export class SettingsUI {
  constructor({
    invoke,
    historyRepo,
    bookmarkRepo,
    migrationWizard,
    cardWindows = null,
    doc = document,
    win = doc.defaultView,
    logger = console,
    listen,
    reportUnsaved = () => {},
  }) {
    this.listen = listen;
    this.cardWindows = cardWindows;
    this.reportUnsaved = reportUnsaved;
    this.invoke = invoke;
    this.historyRepo = historyRepo;
    this.bookmarkRepo = bookmarkRepo;
    this.migrationWizard = migrationWizard;
    this.doc = doc;
    this.win = win;
    this.logger = logger;
    this.overlay = null;
    this.settings = defaultSettings();
    this.currentTab = 'general';
  }

  isOpen() {
    return !!this.overlay && this.overlay.isConnected;
  }

  close() {
    this.releaseKeys?.();
    this.releaseKeys = null;
    this.overlay?.remove();
    this.overlay = null;
    this.cardWindows?.uncover(this);
  }

  open() {
    this.releaseKeys?.();
    this.overlay?.remove();
    this.settings = defaultSettings();
    const tabs = el('nav', { className: 'settings-tabs' });
    const content = el('div', { id: 'settings-content', className: 'settings-content' });
    // Modal to assistive technology as it is to the keyboard; the close
    // button is there for those who do not know that Escape closes it.
    const close = el('button', { className: 'settings-close', text: '×', title: 'Close', attrs: { type: 'button', 'aria-label': 'Close' } });
    close.addEventListener('click', () => this.close());
    const panel = el('div', { className: 'settings-panel', attrs: { role: 'dialog', 'aria-modal': 'true', 'aria-label': 'Settings' } }, [tabs, content, close]);
    const overlay = el('div', { id: 'settings-overlay' }, [panel]);
    overlay.addEventListener('click', (event) => {
      if (event.target === overlay) this.close();
    });
    for (const [id, label, icon] of TABS) {
      const button = el('button', { id: `settings-tab-${id}`, className: 'settings-tab-btn', attrs: { type: 'button', 'data-tab': id } }, [
        el('span', { className: 'settings-tab-icon', text: icon, attrs: { 'aria-hidden': 'true' } }),
        el('span', { className: 'settings-tab-label', text: label }),
      ]);
      button.addEventListener('click', () => this.showTab(id));
      tabs.append(button);
    }
    this.overlay = overlay;
    this.tabsElement = tabs;
    this.contentElement = content;
    this.doc.body.append(overlay);
    makeTabList(tabs, [...tabs.children], { label: 'Settings sections', panelOf: () => content, vertical: true });
    this.cardWindows?.cover(this);
    this.showTab('general');
    this.releaseKeys = holdDialog(overlay, { close: () => this.close() });
  }

  showTab(id) {
    const entry = TABS.find(([tabId]) => tabId === id);
    if (!entry || !this.overlay) return;
    this.currentTab = id;
    const buttons = [...this.tabsElement.querySelectorAll('.settings-tab-btn')];
    for (const button of buttons) button.classList.toggle('active', button.dataset.tab === id);
    markSelectedTab(buttons, buttons.find((button) => button.dataset.tab === id));
    const title = el('h2', { className: 'settings-title', text: entry[1] });
    if (id === 'about') title.append(el('span', { className: 'settings-badge', text: 'BETA' }));
    const body = this.renderTab(id);
    this.contentElement.replaceChildren(title, body);
    if (id === 'lattice') this.wireLatticeTab(body);
    if (id === 'import') this.wireImportTab(body);
  }

  renderTab(id) {
    const renderers = {
      general: () => this.renderGeneralTab(),
      import: () => this.renderImportTab(),
      oxmir: () => this.renderOxmirTab(),
      lattice: () => this.renderLatticeTab(),
      z3storage: () => this.renderZ3StorageTab(),
      zapps: () => this.renderZAppsTab(),
      history: () => this.renderHistoryTab(),
      privacy: () => this.renderPrivacyTab(),
      about: () => this.renderAboutTab(),
    };
    return renderers[id]();
  }

  renderGeneralTab() {
    const { theme, defaultSearchEngine } = this.settings.general;
    return el('div', { className: 'settings-tab-body' }, [
      tile('Visual Theme', [
        select('theme-select', [['dark', 'Wexa Midnight (Default)'], ['light', 'Wexa Day'], ['lattice', 'Lattice Void']], theme, { label: 'Visual Theme' }),
        note('Themes utilize high-pass shaders for adaptive blur effects.'),
      ]),
      tile('Intelligence Source', [
        select('search-select', [
          ['ovex', 'Ovex Search (Weighted Pattern Ranking)'],
          ['google', 'Google (Classic Search)'],
          ['duckduckgo', 'DuckDuckGo (Privacy Focused)'],
        ], defaultSearchEngine, { label: 'Intelligence Source' }),
      ]),
    ]);
  }

  renderImportTab() {
    return renderImportTab();
  }

  wireImportTab(element) {
    return wireImportTab(element, {
      invoke: this.invoke,
      logger: this.logger,
      closeSettings: () => this.close(),
      migrationWizard: this.migrationWizard,
    });
  }

  renderOxmirTab() {
    return el('div', { className: 'settings-tab-body' }, [
      tile('Neural Orchestration', [slider('STDP Learning Rate', '0.045', 45), slider('Synaptic Pruning Threshold', '0.12', 12)]),
      tile(null, [
        checkbox('Federated Pattern Learning', true, 'Allow P2P broadcasting of synthesized intelligence ripples across orbitals.'),
      ]),
      tile(null, [checkbox('Autonomous Browsing (A-Sync)', false, 'Enable back-propagation for proactive tab pre-fetching.')]),
    ]);
  }

  renderLatticeTab() {
    return renderLatticeTab();
  }

  wireLatticeTab(element) {
    return wireLatticeTab(element, {
      invoke: this.invoke,
      listen: this.listen,
      logger: this.logger,
      win: this.win,
      reportUnsaved: this.reportUnsaved,
    });
  }

  renderZ3StorageTab() {
    const orbital = el('input', { className: 'settings-input', attrs: { type: 'text', placeholder: 'https://orbital-address' } });
    orbital.value = PRIMARY_ORBITAL;
    // A fixed mask: the field never holds a key.
    const key = el('input', { className: 'settings-input', attrs: { type: 'password', readonly: '' } });
    key.value = '•'.repeat(16);
    return el('div', { className: 'settings-tab-body' }, [
      tile('Z3 DataVault (Web5)', [
        field('Primary Orbital Point', orbital),
        field('Z3 API Key', key),
        field('Replication Factor', el('span', { className: 'settings-value', text: '3' })),
        field('Compression Level', el('span', { className: 'settings-value', text: '9' })),
      ]),
      tile(null, [checkbox('Auto-Pin to IPFS', true, 'Automatically pin uploaded media to local IPFS node for redundancy.')]),
      inertButton('Sync with Lattice Grid'),
    ]);
  }

  renderZAppsTab() {
    const app = (icon, title, text, label) =>
      tile(null, [
        el('div', { className: 'settings-tile-icon', text: icon }),
        el('h3', { className: 'settings-tile-title', text: title }),
        note(text),
        inertButton(label),
      ]);
    return el('div', { className: 'settings-tab-body settings-grid' }, [
      app('🛠️', 'App Builder', 'SDK native development environment.', 'Launch native.z'),
      app('📦', 'App Store', 'Browse decentralized ZApps.', 'Open store.z'),
    ]);
  }

  renderHistoryTab() {
    const label = 'Purge All Browsing Metadata';
    const purge = actionButton(label, { id: 'clear-history-btn', className: 'settings-action-btn danger' });
    purge.addEventListener('click', async () => {
      // A purge under way keeps the button disabled; a click that still
      // reaches it (one queued before) starts nothing.
      if (purge.disabled) return;
      if (!this.win.confirm('Verify data purge? This action is irreversible on the local mesh.')) return;
      purge.disabled = true;
      purge.setAttribute('aria-busy', 'true');
      purge.textContent = PURGE_RUNNING;
      try {
        this.win.alert(await this.purgeHistory((deleted, total) => {
          purge.textContent = `${PURGE_RUNNING} ${deleted} of ${total}`;
        }));
      } finally {
        purge.disabled = false;
        purge.removeAttribute('aria-busy');
        purge.textContent = label;
      }
    });
    return el('div', { className: 'settings-tab-body' }, [
      tile(null, [checkbox('Omnibox Persistence', this.settings.history.enabled, 'Store local search history for pattern weighting.')]),
      tile(null, [purge], 'settings-tile danger-zone'),
    ]);
  }

  // Clears both histories, the database server's and the program's own, and
  // answers what to tell the user. Without a database the history reads as
  // empty, so only a purge that ran, and left nothing behind, is reported as
  // done.
  async purgeHistory(onProgress) {
    const [served, native] = await Promise.all([
      this.historyRepo.clearHistory(onProgress),
      Promise.resolve()
        .then(() => this.invoke('clear_history', { olderThan: 0 }))
        .then(
          () => true,
          (error) => {
            this.logger.error('[Settings] Failed to clear the native history:', error);
            return false;
          },
        ),
    ]);
    if (!served) return PURGE_UNREACHABLE;
    if (!native) return PURGE_NATIVE_FAILED;
    const left = await this.historyRepo.getHistory(1);
    return left.length === 0 ? 'Metadata purged successfully.' : PURGE_FAILED;
  }

  renderPrivacyTab() {
    return el('div', { className: 'settings-tab-body' }, [
      tile('Local Cache Shield', [
        note('Encrypts all temporary session data using the Vendrix secure enclave.'),
        // Nothing in the program encrypts the session cache, so the tile
        // does not call the shield active.
        el('div', { className: 'settings-shield unavailable', text: '○ SHIELD NOT AVAILABLE' }),
      ]),
    ]);
  }

  renderAboutTab() {
    const guide = actionButton('✨ Interactive Guide', { id: 'start-guide-btn' });
    guide.addEventListener('click', () => {
      this.close();
      this.win.wexa?.startGuide?.();
    });
    return el('div', { className: 'settings-tab-body settings-about' }, [
      el('div', { className: 'settings-about-logo', text: '🔮' }),
      el('h3', { className: 'settings-about-name', text: 'Ovex Browser' }),
      el('div', { className: 'settings-about-version', text: `${VERSION_TEXT} · ${BUILD_LABEL}` }),
      note(
        'An infinite-canvas browser on the Wexa Engine: Oxmir pattern intelligence, the Lattice mesh, ZVPN and secure DNS, and the Plinkor community.',
      ),
      el('div', { className: 'settings-inline' }, [guide, inertButton('Update Ovex')]),
    ]);
  }

  fmtBytes(n) {
    return fmtBytes(n);
  }
}
