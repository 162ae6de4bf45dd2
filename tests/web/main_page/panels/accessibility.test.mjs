// The main window page as assistive technology sees it: axe-core, the
// accessibility checker, on the page at rest and with each dialog, panel and
// pop-up open, finds nothing critical or serious.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';

import { axeFindings } from '../../../support/axe_page.mjs';
import { eventually } from '../../../support/eventually.mjs';
import { pageFixture, withPanelsPage } from './panels_support.mjs';
import { TABS } from '../../../../web/src/panels/settings_ui.js';

const PROFILES = [
  { name: 'Default', path: '/home/ann/.config/google-chrome/Default', bookmarks_count: 12, passwords_count: 4, extensions_count: 2 },
  { name: 'Work', path: '/home/ann/.config/google-chrome/Profile 1', bookmarks_count: 3, passwords_count: 0, extensions_count: 1 },
];

const SETTINGS_TABS = TABS.map(([id]) => id);

// Whether the element a selector names is laid out and nothing of the page
// still moves (a fading dialog is measured half transparent otherwise).
const settled = (page, selector) =>
  page.evaluate(
    (s) =>
      document.querySelector(s)?.getClientRects().length > 0 &&
      document.getAnimations().every((a) => a.playState !== 'running' || a.effect?.getComputedTiming().iterations === Infinity),
    selector,
  );

// [state, how it opens, what shows once it is open, how it closes]
const STATES = [
  ['the canvas at rest', async () => {}, '#wexa-cards', async () => {}],
  ...SETTINGS_TABS.map((tab) => [
    `settings, the ${tab} tab`,
    async (p) => {
      await p.click('#settings-btn');
      await p.click(`.settings-tab-btn[data-tab="${tab}"]`);
    },
    `.settings-tab-btn.active[data-tab="${tab}"]`,
    (p) => p.keyboard.press('Escape'),
  ]),
  ['the privacy dashboard', (p) => p.keyboard.press('Control+Shift+P'), '.privacy-dashboard-overlay', (p) => p.keyboard.press('Escape')],
  ['the import wizard with two profiles', (p) => p.evaluate(() => window.migrationWizard.show()), '.migration-profile', (p) => p.keyboard.press('Escape')],
  [
    'the import wizard with a profile chosen',
    async (p) => {
      await p.evaluate(() => window.migrationWizard.show());
      await p.click('.migration-profile >> nth=1');
    },
    '.migration-profile.selected',
    (p) => p.keyboard.press('Escape'),
  ],
  ['the database admin panel', (p) => p.click('#ovexadmin-btn'), '.ovexadmin-panel.open', (p) => p.keyboard.press('Escape')],
  ['the intelligence sidebar', (p) => p.click('#oxmir-quick-btn'), '#oxmir-sidebar.visible', (p) => p.click('#sidebar-toggle')],
  [
    'the address suggestions',
    async (p) => {
      await p.focus('#url-input');
      await p.keyboard.type('wexa');
    },
    '#omnibox-suggestions:not([hidden])',
    (p) => p.keyboard.press('Escape'),
  ],
  ['the canvas menu', (p) => p.click('#content-area', { button: 'right', position: { x: 600, y: 500 } }), '#context-menu[style*="block"]', (p) => p.keyboard.press('Escape')],
  [
    'a fullscreen card',
    (p) => p.evaluate(() => window.ovexPage.app.fullscreen.enter([...window.ovexPage.app.cards.values()][0])),
    '#fullscreen-overlay',
    (p) => p.keyboard.press('Escape'),
  ],
];

describe('main page accessibility', { concurrency: true }, () => {
  const fixture = pageFixture();

  test('axe finds nothing critical or serious at rest, in every settings tab, dialog, panel and pop-up', async (t) => {
    await withPanelsPage(fixture, { scenario: { profiles: PROFILES } }, async ({ page }) => {
      const findings = [];
      const moderate = [];
      for (const [what, open, shown, close] of STATES) {
        await open(page);
        await eventually(() => settled(page, shown), `${what} open`);
        findings.push(...(await axeFindings(page)).map((f) => `${what}: ${f}`));
        moderate.push(...(await axeFindings(page, { impacts: ['moderate'] })).map((f) => `${what}: ${f}`));
        await close(page);
      }
      assert.deepEqual(findings, []);
      // Counted, not refused: the canvas menu lies over everything at the
      // page's top level, outside its landmarks.
      t.diagnostic(`${moderate.length} moderate findings: ${moderate.join('; ')}`);
    });
  });

  test('each dialog is modal and named for assistive technology; Settings closes by a button; the admin panel takes the focus', async () => {
    await withPanelsPage(fixture, { scenario: { profiles: PROFILES } }, async ({ page }) => {
      const cases = [
        // [what, how it opens, the dialog's name]
        ['settings', (p) => p.click('#settings-btn'), 'Settings'],
        ['privacy dashboard', (p) => p.keyboard.press('Control+Shift+P'), 'Privacy Dashboard'],
        ['import wizard', (p) => p.evaluate(() => window.migrationWizard.show()), 'Welcome to Vendrix'],
        ['fullscreen card', (p) => p.evaluate(() => window.ovexPage.app.fullscreen.enter([...window.ovexPage.app.cards.values()][0])), /.+/],
      ];
      for (const [what, open, name] of cases) {
        await open(page);
        const dialog = page.getByRole('dialog', { name });
        await dialog.waitFor();
        assert.equal(await dialog.getAttribute('aria-modal'), 'true', `${what} is modal`);
        assert.equal(await dialog.evaluate((d) => d.contains(document.activeElement)), true, `${what} has the focus`);
        if (what === 'settings') {
          await dialog.getByRole('button', { name: 'Close', exact: true }).click();
        } else {
          await page.keyboard.press('Escape');
        }
        await dialog.waitFor({ state: 'detached' }).catch(() => dialog.waitFor({ state: 'hidden' }));
      }
      await page.focus('#ovexadmin-btn');
      await page.keyboard.press('Enter');
      const admin = page.getByRole('dialog', { name: 'OvexAdmin' });
      await admin.waitFor();
      assert.equal(await admin.evaluate((d) => d.contains(document.activeElement)), true, 'the admin panel has the focus');
    });
  });

  test('names are read without their glyphs; the sidebar opens onto its tab and Escape closes it; the Settings heading stands clear', async () => {
    await withPanelsPage(fixture, { scenario: { profiles: PROFILES } }, async ({ page }) => {
      // A card's menu: its entries are named by their labels alone.
      await page.focus('.wexa-card >> nth=0');
      await page.keyboard.press('Shift+F10');
      await page.getByRole('menuitem', { name: 'Reload Card', exact: true }).waitFor();
      await page.keyboard.press('Escape');

      await page.click('#settings-btn');
      await page.getByRole('tab', { name: 'General', exact: true, selected: true }).waitFor();
      const overlap = await page.evaluate(() => {
        const a = document.querySelector('.settings-title').getBoundingClientRect();
        const b = document.querySelector('.settings-close').getBoundingClientRect();
        return Math.max(0, Math.min(a.right, b.right) - Math.max(a.left, b.left)) * Math.max(0, Math.min(a.bottom, b.bottom) - Math.max(a.top, b.top));
      });
      assert.equal(overlap, 0, 'the Settings heading under its close button');
      await page.keyboard.press('Escape');

      await page.focus('#sidebar-toggle');
      await page.keyboard.press('Enter');
      await eventually(() => page.evaluate(() => document.activeElement.matches('#oxmir-sidebar.visible [role=tab][aria-selected=true]')), 'the focus on the sidebar\'s tab');
      await page.keyboard.press('Escape');
      await eventually(() => page.evaluate(() => document.getElementById('oxmir-sidebar').classList.contains('collapsed')), 'the sidebar closed by Escape');
      assert.equal(await page.evaluate(() => document.activeElement.id), 'sidebar-toggle', 'the focus back on the toggle');
    });
  });

  // The engine draws form controls in a fixed font of its own, which does
  // not grow with the system's text size; the page's font does.
  test('form controls take the page font and the address input grows with it', async () => {
    await withPanelsPage(fixture, {}, async ({ page }) => {
      await page.click('#settings-btn');
      await page.click('.settings-tab-btn[data-tab="lattice"]');
      const fonts = await page.evaluate(() => {
        document.body.style.fontSize = '28px';
        const font = (e) => getComputedStyle(e).fontFamily;
        return [...document.querySelectorAll('input:not([type=checkbox]):not([type=range]):not([type=file]), select, button')]
          .map((e) => [e.id || e.className, font(e), font(e.parentElement)])
          .filter(([, own, parent]) => own !== parent);
      });
      assert.deepEqual(fonts, [], 'controls in a font other than their surroundings');
      const input = await page.evaluate(() => {
        const e = document.getElementById('url-input');
        return getComputedStyle(e).fontSize === '28px' && e.getBoundingClientRect().height >= 28;
      });
      assert.equal(input, true, 'the address input holds its text');
    });
  });
});
