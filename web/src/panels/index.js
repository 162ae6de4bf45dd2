// Joins the status bar, stealth mode, privacy dashboard, settings panel and import wizard to the main window page.
import { MigrationWizard } from './migration_wizard.js';
import { PrivacyDashboard } from './privacy_dashboard.js';
import { SettingsUI } from './settings_ui.js';
import { StatusManager } from './status_manager.js';
import { enableStealthMode, toggleStealthMode, wireStealthButton } from './stealth.js';

export function addPanelComponents(components, context) {
  const { invoke, doc, win, logger, repos, cardWindows, app } = context;
  const statusManager = new StatusManager({ invoke, doc, win, logger });
  const privacyDashboard = new PrivacyDashboard({ invoke, statusManager, cardWindows, doc, win, logger });
  const migrationWizard = new MigrationWizard({
    invoke,
    historyRepo: repos.historyRepo,
    bookmarkRepo: repos.bookmarkRepo,
    cardWindows,
    cardBoxes: () => [...(app?.()?.cards.values() ?? [])].map((c) => ({ ...c.position, ...c.size })),
    restingFocus: () => doc.querySelector('.wexa-canvas'),
    doc,
    win,
    logger,
  });
  // The wizard's buttons and the guide reach it under this name.
  win.migrationWizard = migrationWizard;
  const settingsUI = new SettingsUI({
    invoke,
    historyRepo: repos.historyRepo,
    bookmarkRepo: repos.bookmarkRepo,
    migrationWizard,
    cardWindows,
    doc,
    win,
    logger,
    reportUnsaved: context.reportUnsaved,
  });
  wireStealthButton({ doc, app: context.app, statusManager, privacyDashboard });

  components.statusManager = statusManager;
  components.privacyDashboard = privacyDashboard;
  components.migrationWizard = migrationWizard;
  components.settingsUI = settingsUI;
  components.toggleStealthMode = (app) => toggleStealthMode(app, statusManager);
  components.enableStealthMode = (app) => enableStealthMode(app, statusManager);
}
