// The sidebar's toggle and tabs, and the toolbar buttons that open the
// panels and views beside it.
import { makeTabList, markSelectedTab } from '../shared/tab_list.js';

const sidebarTabs = (doc) => [...doc.querySelectorAll('.sidebar-tab')];

export class SidebarControls {
  constructor(app) {
    this.app = app;
    app.addController(this);
  }

  hostConnected() {
    const app = this.app;
    const sidebar = app.doc.getElementById('oxmir-sidebar');
    // Opened by the user, the sidebar takes the keyboard on its chosen tab;
    // closed, it gives it back to where it was.
    let opener = null;
    const toggle = () => {
      sidebar.classList.toggle('collapsed');
      sidebar.classList.toggle('visible');
      if (sidebar.classList.contains('visible')) {
        opener = sidebar.contains(app.doc.activeElement) ? null : app.doc.activeElement;
        sidebar.querySelector('.sidebar-tab[aria-selected="true"]')?.focus({ preventScroll: true });
      } else if (sidebar.contains(app.doc.activeElement)) {
        const back = opener?.isConnected && opener !== app.doc.body ? opener : app.doc.getElementById('sidebar-toggle');
        back?.focus({ preventScroll: true });
        opener = null;
      }
    };
    sidebar?.addEventListener('keydown', (event) => {
      if (event.key !== 'Escape' || !sidebar.classList.contains('visible')) return;
      event.preventDefault();
      toggle();
    });
    const showIntelligence = () => {
      if (sidebar.classList.contains('collapsed')) {
        app.logger.log('🔘 [Wexa Canvas] Forcing sidebar visible');
        toggle();
      }
      this.switchTab('oxmir');
      const focused = app.deck.focused();
      if (focused && app.oxmirUI) app.oxmirUI.showNodeContext(focused.toJSON());
    };
    app.doc.getElementById('oxmir-quick-btn')?.addEventListener('click', () => {
      app.logger.log('🔘 [Wexa Canvas] Oxmir Quick Action clicked');
      showIntelligence();
    });
    app.win.addEventListener('oxmir-show-sidebar', () => {
      app.logger.log('🔘 [Wexa Canvas] Global sidebar trigger received');
      showIntelligence();
    });
    app.doc.getElementById('sidebar-toggle')?.addEventListener('click', () => {
      app.logger.log('🔘 [Wexa Canvas] Toggling sidebar classes');
      toggle();
    });
    for (const tab of sidebarTabs(app.doc)) {
      tab.addEventListener('click', () => this.switchTab(tab.dataset.tab));
    }
    const tabList = app.doc.querySelector('.sidebar-tabs');
    if (tabList) {
      makeTabList(tabList, sidebarTabs(app.doc), { label: 'Sidebar panels', panelOf: (tab) => app.doc.getElementById(`panel-${tab.dataset.tab}`) });
      markSelectedTab(sidebarTabs(app.doc), tabList.querySelector('.sidebar-tab.active'));
    }
    const bind = (id, component, action) => {
      if (component) app.doc.getElementById(id)?.addEventListener('click', action);
    };
    bind('settings-btn', app.settingsUI, () => app.settingsUI.open());
    bind('ovexadmin-btn', app.ovexAdminPanel, () => app.ovexAdminPanel.toggle());
    bind('plinkor-btn', app.protocolLoader, () => app.views.show('plinkor'));
    bind('lattice-btn', app.protocolLoader, () => app.views.show('lattice'));
    if (app.privacyDashboard) {
      app.doc.addEventListener('keydown', (event) => {
        if (event.ctrlKey && event.shiftKey && event.key === 'P') {
          event.preventDefault();
          app.privacyDashboard.open();
        }
      });
    }
  }

  switchTab(name) {
    const app = this.app;
    for (const tab of sidebarTabs(app.doc)) {
      tab.classList.toggle('active', tab.dataset.tab === name);
    }
    markSelectedTab(sidebarTabs(app.doc), sidebarTabs(app.doc).find((tab) => tab.dataset.tab === name));
    for (const panel of app.doc.querySelectorAll('.sidebar-panel')) {
      panel.classList.toggle('active', panel.id === `panel-${name}`);
    }
    app.logger.log(`[Ovex Browser] Switched sidebar tab to: ${name}`);
    if (name === 'history') app.historyHub?.refreshList();
    if (name === 'downloads') app.downloadHub?.refreshList();
    if (name === 'neural') app.neuralVisualizer?.start();
    else app.neuralVisualizer?.stop();
  }
}
