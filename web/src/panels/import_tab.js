// The settings dialog's "Import Data" tab: a profile list with a full-import
// report, the password CSV count and the extension compatibility scan.
import { el } from '../ui/dom.js';
import { markChosen, radioItems } from '../ui/radio_items.js';
import { actionButton as button, note, paint, tile as titledTile } from './controls.js';
import { skippedTexts } from './migration_wizard.js';

const ON = '#00d4aa';
const BAD = '#ef4444';

export function profileCountsText(profile) {
  return `${profile.bookmarks_count} bookmarks | ${profile.passwords_count} passwords | ${profile.extensions_count} extensions`;
}

// The full import only reads the profile; saying "imported" would promise
// records that no panel will show.
export function fullImportText(result) {
  return (
    `Found, not yet imported: ${result.history_count} history, ${result.bookmarks_count} bookmarks, ` +
    `${result.passwords_count} passwords, ${result.extensions_count} extensions, ${result.tabs_count} tabs`
  );
}

// The files and records the native side left out, each naming its file.
const skippedLines = (value, className) => skippedTexts(value).map((text) => el('div', { className, text }));

// Data lines of an exported password file: the non-blank lines less the
// header line. Nothing of the file's content is kept or shown.
export function countCsvEntries(text) {
  const lines = String(text)
    .split('\n')
    .filter((line) => line.trim() !== '');
  return Math.max(0, lines.length - 1);
}

const errorText = (error) => String(error?.message ?? error);

function actionButton(id, text) {
  return button(text, { id });
}

function tile(title, text, children) {
  return titledTile(title, [note(text), ...children]);
}

export function renderImportTab() {
  const full = actionButton('import-full-btn', 'Full Import');
  full.disabled = true;
  const csvInput = el('input', { id: 'password-csv-input', attrs: { type: 'file', accept: '.csv' } });
  csvInput.hidden = true;
  return el('div', { className: 'settings-tab-body settings-import' }, [
    tile('Chrome / Chromium Import', 'Import browsing data from Chrome or Chromium-based browsers installed on this system.', [
      el('div', { id: 'import-profiles-list', className: 'import-profiles-list' }, [
        note('Scanning for Chrome profiles...'),
      ]),
      el('div', { className: 'settings-inline' }, [full, actionButton('import-wizard-btn', 'Open Migration Wizard')]),
      el('div', { id: 'import-status', className: 'settings-status' }),
      el('div', { id: 'import-skipped', className: 'import-skipped' }),
    ]),
    tile('Password Import (CSV)', 'Export passwords from Chrome (Settings > Passwords > Export) then import the CSV here.', [
      csvInput,
      actionButton('password-csv-btn', 'Select CSV File'),
      el('div', { id: 'password-import-status', className: 'settings-status' }),
    ]),
    tile('Extensions Compatibility', 'Check which Chrome extensions are available on your system.', [
      actionButton('check-extensions-btn', 'Scan Extensions'),
      el('div', { id: 'extensions-list', className: 'extensions-list' }),
    ]),
  ]);
}

export async function wireImportTab(root, { invoke, logger = console, closeSettings, migrationWizard }) {
  const $ = (id) => root.querySelector(`#${id}`);
  const list = $('import-profiles-list');
  const full = $('import-full-btn');
  const status = $('import-status');
  const skipped = $('import-skipped');
  let chosenPath = null;

  full.addEventListener('click', async () => {
    if (chosenPath === null) return;
    full.textContent = 'Importing...';
    full.disabled = true;
    skipped.replaceChildren();
    try {
      const result = await invoke('import_chrome_full', { profilePath: chosenPath });
      paint(status, fullImportText(result), ON);
      skipped.replaceChildren(...skippedLines(result.skipped, 'import-profile-skipped'));
    } catch (error) {
      paint(status, `Error: ${errorText(error)}`, BAD);
    }
    full.textContent = 'Full Import';
    full.disabled = false;
  });

  $('import-wizard-btn').addEventListener('click', () => {
    closeSettings();
    migrationWizard?.show();
  });

  const csvInput = $('password-csv-input');
  const csvStatus = $('password-import-status');
  $('password-csv-btn').addEventListener('click', () => csvInput.click());
  csvInput.addEventListener('change', async () => {
    const file = csvInput.files?.[0];
    if (!file) return;
    try {
      const count = countCsvEntries(await file.text());
      paint(csvStatus, `✓ Found ${count} password ${count === 1 ? 'entry' : 'entries'} in ${file.name}`, ON);
    } catch (error) {
      paint(csvStatus, `CSV parse error: ${errorText(error)}`, BAD);
    } finally {
      // Lets the same file be chosen again and drops the page's hold on it.
      csvInput.value = '';
    }
  });

  const scan = $('check-extensions-btn');
  const extensions = $('extensions-list');
  scan.addEventListener('click', async () => {
    scan.textContent = 'Scanning...';
    scan.disabled = true;
    try {
      const profiles = await invoke('discover_chrome_profiles');
      if (!Array.isArray(profiles) || profiles.length === 0) {
        extensions.replaceChildren(note('No profile to scan.'));
      } else {
        const found = await invoke('check_chrome_extensions', { profilePath: profiles[0].path });
        if (!Array.isArray(found) || found.length === 0) {
          extensions.replaceChildren(note('No extensions found.'));
        } else {
          extensions.replaceChildren(...found.map((ext) => extensionRow(ext)));
        }
      }
    } catch (error) {
      extensions.replaceChildren(note(`Scan failed: ${errorText(error)}`));
    }
    scan.textContent = 'Scan Extensions';
    scan.disabled = false;
  });

  try {
    const profiles = await invoke('discover_chrome_profiles');
    if (!Array.isArray(profiles) || profiles.length === 0) {
      list.replaceChildren(note('No Chrome profiles detected.'));
      return;
    }
    const items = profiles.map((profile) => {
      const badge = el('span', { className: 'import-selected-badge', text: 'SELECTED' });
      const item = el('div', { className: 'import-profile-item' }, [
        el('span', { className: 'import-profile-icon', text: '👤' }),
        el('div', { className: 'import-profile-info' }, [
          el('div', { className: 'import-profile-name', text: profile.name }),
          el('div', { className: 'import-profile-counts', text: profileCountsText(profile) }),
          ...skippedLines(profile.skipped, 'import-profile-skipped'),
        ]),
        badge,
      ]);
      item.dataset.path = profile.path;
      return item;
    });
    const choose = (index) => {
      chosenPath = profiles[index].path;
      items.forEach((item, i) => item.classList.toggle('selected', i === index));
      markChosen(items, index);
    };
    radioItems(list, items, 0, choose);
    list.replaceChildren(...items);
    choose(0);
    full.disabled = false;
  } catch (error) {
    logger.error('[Settings] Chrome profile scan failed:', error);
    list.replaceChildren(note('Failed to scan profiles.'));
  }
}

function extensionRow(ext) {
  const compatible = !!ext.compatible;
  return el('div', { className: 'extension-row' }, [
    el('span', { className: 'extension-icon', text: '🧩' }),
    el('div', { className: 'extension-info' }, [
      el('div', { className: 'extension-name', text: ext.name }),
      el('div', { className: 'extension-meta', text: `v${ext.version} | ${String(ext.id ?? '').slice(0, 12)}...` }),
    ]),
    el('span', {
      className: 'extension-verdict',
      text: compatible ? 'COMPATIBLE' : 'INCOMPATIBLE',
      style: { color: compatible ? ON : BAD },
    }),
  ]);
}
