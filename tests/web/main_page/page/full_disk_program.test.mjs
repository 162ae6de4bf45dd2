// The real program with its database on a disk that fills up: the profile's
// database directory is a small tmpfs, mounted in a mount namespace of the
// program's own, and filled while the program runs or before it starts. A
// card made then and a card moved then are refused by the database, and the
// page says they were not saved; a database that cannot start for want of
// room is said to be so.
import assert from 'node:assert/strict';
import { closeSync, mkdirSync, mkdtempSync, openSync, rmSync, unlinkSync, writeFileSync, writeSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, test } from 'node:test';

import { eventually } from '../../../support/eventually.mjs';
import { BrowserSession, mainPageStarted } from '../../../support/webdriver_session.mjs';

// What the user is told: that the disk is full, not that something went wrong.
const REFUSED = 'Not saved: the disk is full, so the database could not store the change.';
const UNAVAILABLE = '⚠️ Database unavailable: the disk is full';
const NOT_STARTED = 'Not saved: the disk is full, so the database could not start. Changes made now are lost.';

const homes = [];
// A profile whose database directory is a 16 MiB tmpfs, mounted in a mount
// namespace of the program's own; with `fullAtStart` it is filled before the
// program starts. The program keeps the launcher's process id. A user other
// than root may mount only inside a user namespace of its own, as that
// namespace's root mapped onto itself, so its files stay its own.
const ownUserNamespace = process.getuid() === 0 ? '' : '--user --map-root-user ';
function smallDiskProfile({ fullAtStart = false } = {}) {
  const home = mkdtempSync(path.join(os.tmpdir(), 'ovex-full-disk-'));
  homes.push(home);
  // The program keeps its database in pb_data of the profile's data folder.
  const databaseDir = path.join(home, 'data', 'com.vendrix.ovex-browser', 'pb_data');
  mkdirSync(databaseDir, { recursive: true });
  const fill = fullAtStart ? 'cat /dev/zero > "$1/filler" 2>/dev/null; ' : '';
  const launcher = path.join(home, 'launch-on-small-disk');
  writeFileSync(
    launcher,
    `#!/bin/sh
exec unshare ${ownUserNamespace}--mount --propagation private -- sh -c 'mount -t tmpfs -o size=16m ovex-full-disk "$1" || exit 101; ${fill}shift; exec "$@"' sh ${JSON.stringify(databaseDir)} ${JSON.stringify(process.env.OVEX_BROWSER ?? '')} "$@"
`,
    { mode: 0o755 },
  );
  return { home, databaseDir, launcher };
}

const browser = new BrowserSession();
after(async () => {
  await browser.stop();
  for (const home of homes) rmSync(home, { recursive: true, force: true, maxRetries: 20, retryDelay: 100 });
});

// Fills the program's view of the database directory (through /proc, since
// the tmpfs exists only in its mount namespace) until nothing more fits.
function fillDisk(pid, databaseDir) {
  const filler = path.join(`/proc/${pid}/root`, databaseDir, 'filler');
  const fd = openSync(filler, 'w');
  try {
    for (const size of [1 << 20, 1 << 16, 1 << 12, 1]) {
      const chunk = Buffer.alloc(size, 1);
      for (;;) {
        try {
          writeSync(fd, chunk);
        } catch (error) {
          if (error.code !== 'ENOSPC') throw error;
          break;
        }
      }
    }
  } finally {
    closeSync(fd);
  }
  return () => unlinkSync(filler);
}

const noticeText = () => browser.script(`return document.querySelector('.database-notice')?.textContent ?? null`);
const dismissNotice = () => browser.script(`document.querySelector('.database-notice')?.click()`);

test('on a full disk a new card and a moved card say they were not saved', { skip: !process.env.OVEX_BROWSER }, async () => {
  const { home, databaseDir, launcher } = smallDiskProfile();
  await browser.open(launcher, { attached: true, home });
  await mainPageStarted(browser);
  await eventually(async () => {
    const stored = await browser.settle(`() => window.ovexPage.cardsRepo.getAll()`);
    return stored.ok?.length === 2;
  }, 'the default cards stored');
  assert.equal(await noticeText(), null);

  const freeDisk = fillDisk(browser.pid, databaseDir);
  try {
    // A card from the address bar.
    await browser.script(`const input = document.getElementById('url-input');
      input.value = 'full.example';
      input.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true }));`);
    assert.equal(await eventually(noticeText, 'the notice of the new card'), REFUSED);
    const created = await browser.settle(`async () => {
      const card = [...window.ovexPage.app.cards.values()].find((c) => c.url.includes('full.example'));
      return card ? window.ovexPage.cardsRepo.getByCardId(card.id) : 'no card';
    }`);
    assert.equal(created.ok, null, 'the new card has no record');

    // A card dragged by its header.
    await dismissNotice();
    assert.equal(await noticeText(), null);
    await browser.script(`const card = [...window.ovexPage.app.cards.values()][0];
      const header = card.getElement().querySelector('.card-header');
      const box = header.getBoundingClientRect();
      const at = (type, target, x, y) =>
        target.dispatchEvent(new MouseEvent(type, { bubbles: true, button: 0, clientX: x, clientY: y }));
      at('mousedown', header, box.left + 50, box.top + 10);
      at('mousemove', document, box.left + 130, box.top + 90);
      at('mouseup', document, box.left + 130, box.top + 90);`);
    assert.equal(await eventually(noticeText, 'the notice of the moved card'), REFUSED);
  } finally {
    freeDisk();
  }
  // With room again, a write is stored and says nothing.
  await dismissNotice();
  const stored = await browser.settle(`async () => {
    const [card] = window.ovexPage.app.cards.values();
    await window.ovexPage.cardsRepo.updatePosition(card.id, 7, 8);
    return (await window.ovexPage.cardsRepo.getByCardId(card.id)).position_x;
  }`);
  assert.equal(stored.ok, 7, JSON.stringify(stored));
  assert.equal(await noticeText(), null);
});

test('with the disk full from the start the page says so, and an address entered meanwhile opens', { skip: !process.env.OVEX_BROWSER }, async () => {
  await browser.stop();
  const { home, launcher } = smallDiskProfile({ fullAtStart: true });
  await browser.open(launcher, { attached: true, home });
  // Entered while the page still waits for its database.
  await eventually(() => browser.script(`return Boolean(window.ovexPage && document.getElementById('url-input'))`), 'the main page shown');
  await browser.script(`const input = document.getElementById('url-input');
    input.value = 'early.example';
    input.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true }));`);
  const statusText = () => browser.script(`return document.getElementById('page-status')?.textContent ?? null`);
  let status = null;
  await eventually(async () => (status = await statusText()) === UNAVAILABLE, () => `the status names the full disk (${status}) ${browser.stderr.split('\n').filter((l) => /OvexAdmin|ovex-db/.test(l)).join('\n')}`);
  await eventually(
    () => browser.script(`return [...window.ovexPage.app.cards.values()].some((c) => c.url.includes('early.example'))`),
    'the card of the address entered during the start',
  );
  // The card could not be stored, and the page says so in view.
  let notice = null;
  await eventually(async () => (notice = await noticeText()) === NOT_STARTED, () => `the notice of the card not saved (${notice})`);

  // A page loaded after the program gave up on its database hears that it
  // has, and why.
  await browser.script(`window.__beforeReload = true; location.reload();`);
  await eventually(() => browser.script(`return !window.__beforeReload && Boolean(window.ovexPage)`), 'the page loaded again');
  await eventually(async () => (status = await statusText()) === UNAVAILABLE, () => `the status of the page loaded again (${status})`);
});
