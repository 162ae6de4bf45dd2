// Where the real program keeps its user's data: the database folder in the
// profile whatever the working directory, a folder that an earlier version
// left in ../pb_data copied there once, and every folder and file of the
// profile closed to other users under the usual umask 022.
import assert from 'node:assert/strict';
import { chmodSync, existsSync, lstatSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, test } from 'node:test';

import { OvexAdmin } from '../../web/src/db/ovex_admin.js';
import { CanvasCardsRepo, HistoryRepo } from '../../web/src/db/repositories.js';
import { eventually } from '../support/eventually.mjs';
import { BrowserSession, mainPageReady } from '../support/webdriver_session.mjs';
import { TOKEN, captureLog, startDatabase } from '../web/main_page/page/db_support.mjs';

// What desktops start programs with: files 0644 and folders 0755 unless the
// program chooses otherwise.
process.umask(0o022);

let home;
let session = null;
const profile = () => path.join(home, 'data', 'com.vendrix.ovex-browser');

before(() => {
  home = mkdtempSync(path.join(os.tmpdir(), 'ovex-profile-'));
});
after(async () => {
  await session?.stop();
  rmSync(home, { recursive: true, force: true, maxRetries: 20, retryDelay: 100 });
});

// Every entry under `dir` (itself included), with its mode bits.
function tree(dir) {
  const out = [[dir, lstatSync(dir).mode & 0o7777]];
  for (const name of readdirSync(dir)) {
    const entry = path.join(dir, name);
    if (lstatSync(entry).isDirectory()) out.push(...tree(entry));
    else out.push([entry, lstatSync(entry).mode & 0o7777]);
  }
  return out;
}

// A database folder as an earlier version of the browser left it beside the
// folder it was started in: made by the real server and the page's own code,
// readable by anyone as the umask of the time left it.
async function legacyFolder(folder, card, visit) {
  const server = await startDatabase({ dir: folder });
  try {
    const log = captureLog();
    const admin = new OvexAdmin({ baseUrl: server.url, token: TOKEN, logger: log.logger, sleep: async () => {} });
    await admin.init();
    const stored = await new CanvasCardsRepo(admin, log.logger).create({
      card_id: card,
      url: `https://${card}.example/`,
      position_x: 120,
      position_y: 140,
      width: 400,
      height: 300,
      z_index: 1,
    });
    assert.equal(stored?.card_id, card);
    assert.equal(await new HistoryRepo(admin, log.logger).addVisit(visit, 'From before'), true);
  } finally {
    await server.stop();
  }
  for (const [entry] of tree(folder)) chmodSync(entry, lstatSync(entry).isDirectory() ? 0o755 : 0o644);
}

async function startIn(work) {
  mkdirSync(work, { recursive: true });
  session = await BrowserSession.start(undefined, { home, work, env: { XDG_CACHE_HOME: path.join(home, 'cache') } });
  await mainPageReady(session);
}

const cardsShown = () => session.script('return [...window.ovexPage.app.cards.values()].map((c) => c.url)');
const visitsShown = async () => (await session.settle('() => window.ovexPage.app.historyRepo.getHistory()')).ok.map((v) => v.url);

test('the profile keeps the database wherever the program starts; a legacy ../pb_data of the user is copied once', async () => {
  const legacy = path.join(home, 'one', 'pb_data');
  await legacyFolder(legacy, 'from-before', 'https://before.example/visit');

  await startIn(path.join(home, 'one', 'work'));
  const target = path.join(profile(), 'pb_data');
  // Said on standard error; the folder made by ovex-db (it holds the
  // server's lock file) is copied, and left as it was.
  assert.ok(session.stderr.includes(`[OvexAdmin] Copied the database folder ${legacy} to ${target}; ${legacy} is left as it was\n`),
    session.stderr);
  assert.ok(session.stdout.includes(`[OvexAdmin] Data directory: ${target}\n`));
  assert.ok(existsSync(path.join(legacy, 'data.db')));
  assert.ok((await cardsShown()).includes('https://from-before.example/'));
  assert.ok((await visitsShown()).includes('https://before.example/visit'));
  const made = await session.settle(`async () => (await window.wexa.createCard('https://made-in-one.example/', { x: 600, y: 450 })).id`);
  await eventually(async () => (await session.settle('(id) => window.ovexPage.cardsRepo.getByCardId(id)', [made.ok])).ok, 'the new card stored');
  assert.equal((await session.settle('() => window.ovexPage.app.historyRepo.addVisit("https://one.example/", "One")')).ok, true);
  // The native stores of the profile, each written once.
  for (const [command, args] of [
    ['save_settings', { settings: '{"theme":"dark"}' }],
    ['add_history_entry', { url: 'https://native.example/', title: 'Native', visitTime: 1700000000000 }],
    ['add_bookmark', { url: 'https://native.example/', title: 'Native', folder: 'Default', tags: '[]', createdAt: 1700000000000 }],
  ]) {
    const done = await session.invoke(command, args);
    assert.ok(!done.err, `${command}: ${done.err}`);
  }
  await session.stop();

  // Started from another folder, with a folder of the old kind beside it too:
  // the same cards and history, and that folder left as it is.
  const other = path.join(home, 'two', 'pb_data');
  await legacyFolder(other, 'elsewhere', 'https://elsewhere.example/');
  await startIn(path.join(home, 'two', 'work'));
  const cards = await cardsShown();
  for (const url of ['https://from-before.example/', 'https://made-in-one.example/']) assert.ok(cards.includes(url), `${url} in ${cards}`);
  assert.ok(!cards.includes('https://elsewhere.example/'));
  const visits = await visitsShown();
  for (const url of ['https://before.example/visit', 'https://one.example/']) assert.ok(visits.includes(url), `${url} in ${visits}`);
  assert.ok(existsSync(path.join(other, 'data.db')), 'the second folder is left where it was');
  assert.match(session.stderr, new RegExp(`\\[OvexAdmin\\] ⚠️ The database folder ${other} is left as it is`));
});

test('under umask 022 the profile folder and every folder and file the program writes there are its user’s alone', async () => {
  if (!session) await startIn(path.join(home, 'work'));
  await eventually(() => existsSync(path.join(profile(), 'pb_data', 'data.db-wal')), 'the database files');
  const open = tree(profile()).filter(([, mode]) => mode & 0o077);
  assert.deepEqual(open, [], 'open to other users');
  assert.equal(lstatSync(profile()).mode & 0o777, 0o700);
  const names = tree(profile()).map(([entry]) => path.relative(profile(), entry));
  for (const expected of ['community.sqlite3', 'community_peers.sqlite3', 'history.db', 'bookmarks.db', 'settings.json', 'pb_data/data.db', 'latticefs/chunks']) {
    assert.ok(names.includes(expected), `${expected} among ${names}`);
  }
  // WebKit's own folders of the program (local storage, caches) are closed too.
  for (const dir of [path.join(home, 'data', 'ovex-browser'), path.join(home, 'cache', 'ovex-browser')]) {
    assert.equal(lstatSync(dir).mode & 0o777, 0o700, dir);
  }
  assert.equal(readFileSync(path.join(profile(), 'settings.json'), 'utf8'), '{"theme":"dark"}');
});
