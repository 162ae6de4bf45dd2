// The real program with its database on a disk that fills up: the profile's
// database directory is a small tmpfs, mounted in a mount namespace of the
// program's own, and filled while the program runs. A card made then and a
// card moved then are refused by the database, and the page says they were
// not saved.
import assert from 'node:assert/strict';
import { closeSync, mkdirSync, mkdtempSync, openSync, rmSync, unlinkSync, writeFileSync, writeSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, test } from 'node:test';

import { eventually } from '../../../support/eventually.mjs';
import { BrowserSession, mainPageStarted } from '../../../support/webdriver_session.mjs';

// What the user is told: that the disk is full, not that something went wrong.
const REFUSED = 'Not saved: the disk is full, so the database could not store the change.';

const home = mkdtempSync(path.join(os.tmpdir(), 'ovex-full-disk-'));
// The program keeps its database in pb_data of the profile's data folder.
const databaseDir = path.join(home, 'data', 'com.vendrix.ovex-browser', 'pb_data');
mkdirSync(databaseDir, { recursive: true });
// Starts the program in a mount namespace of its own with a 16 MiB tmpfs
// over the database directory; the program keeps this process id.
const launcher = path.join(home, 'launch-on-small-disk');
writeFileSync(
  launcher,
  `#!/bin/sh
exec unshare --mount --propagation private -- sh -c 'mount -t tmpfs -o size=16m ovex-full-disk "$1" || exit 101; shift; exec "$@"' sh ${JSON.stringify(databaseDir)} ${JSON.stringify(process.env.OVEX_BROWSER ?? '')} "$@"
`,
  { mode: 0o755 },
);

const browser = new BrowserSession();
after(async () => {
  await browser.stop();
  rmSync(home, { recursive: true, force: true, maxRetries: 20, retryDelay: 100 });
});

// Fills the program's view of the database directory (through /proc, since
// the tmpfs exists only in its mount namespace) until nothing more fits.
function fillDisk(pid) {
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
  await browser.open(launcher, { attached: true, home });
  await mainPageStarted(browser);
  await eventually(async () => {
    const stored = await browser.settle(`() => window.ovexPage.cardsRepo.getAll()`);
    return stored.ok?.length === 2;
  }, 'the default cards stored');
  assert.equal(await noticeText(), null);

  const freeDisk = fillDisk(browser.pid);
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
