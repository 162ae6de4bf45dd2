// The real program living through the end of its own processes, each killed
// with SIGKILL as the kernel's out-of-memory killer would: a page's web
// process, WebKit's network process and the database server; and a second
// start of the program on the same profile. After each, the main page answers
// a command, a card created then is stored and read back, and a card window
// loads its page.
import assert from 'node:assert/strict';
import { renameSync, writeFileSync } from 'node:fs';
import http from 'node:http';
import net from 'node:net';
import path from 'node:path';
import { test } from 'node:test';

import { eventually, within } from '../support/eventually.mjs';
import { childrenNamed, isAlive, startGathering } from '../support/processes.mjs';
import { mainPageReady, programForTests } from '../support/webdriver_session.mjs';
import { windowsTitled } from '../support/x_windows.mjs';

// Card pages, each path counted as it is asked for; none is cached, so each
// load of one reaches the server. A page asks for its picture, /shown/<path>,
// from the web process that draws it: the request for the page itself may go
// out before the window has that process.
const visits = new Map();
const site = http.createServer((req, res) => {
  visits.set(req.url, (visits.get(req.url) ?? 0) + 1);
  if (req.url.startsWith('/shown/')) {
    res.writeHead(204, { 'Cache-Control': 'no-store' });
    res.end();
    return;
  }
  res.writeHead(200, { 'Content-Type': 'text/html', 'Cache-Control': 'no-store' });
  res.end(`<!doctype html><title>card ${req.url}</title><p>card page ${req.url}</p><img alt="" src="/shown${req.url}">`);
});
let origin;

const browser = programForTests({
  async prepare() {
    await new Promise((resolve) => site.listen(0, '127.0.0.1', resolve));
    origin = `http://127.0.0.1:${site.address().port}`;
    return { attached: true };
  },
  cleanUp: () => site.close(),
});

const visitsOf = (route) => visits.get(route) ?? 0;

const pageReady = () => mainPageReady(browser);

// The one web process of the program while only the main window shows a page.
function onlyWebProcess() {
  return eventually(() => {
    const pids = childrenNamed(browser.pid, 'WebKitWebProcess');
    return pids.length === 1 && pids[0];
  }, 'a single web process');
}

function databaseServer() {
  return eventually(() => {
    const pids = childrenNamed(browser.pid, 'ovex-db');
    assert.ok(pids.length <= 1, `one database server at a time, not ${pids}`);
    return pids[0];
  }, 'the database server');
}

// Creates a card for `route` on the site, focuses it and waits until its
// window has asked for the page; answers the card id.
async function openCard(route, { x = 150, y = 450 } = {}) {
  const before = visitsOf(route);
  const created = await browser.settle(`async () => {
    const card = await window.wexa.createCard(${JSON.stringify(origin + route)}, { x: ${x}, y: ${y} });
    card.setState('focused');
    return card.id;
  }`);
  assert.ok(created.ok, created.err);
  await eventually(() => visitsOf(route) > before, `the card window to load ${route}`);
  return created.ok;
}

async function deleteCard(id) {
  const deleted = await browser.settle(`() => window.ovexPage.app.deck.remove(${JSON.stringify(id)})`);
  assert.ok(!deleted.err, deleted.err);
}

// The card's record once the database has it.
function storedCard(id) {
  return eventually(async () => {
    const reply = await browser.settle(`() => window.ovexPage.cardsRepo.getByCardId(${JSON.stringify(id)})`);
    return reply.ok;
  }, `card ${id} in the database`);
}

// What every case checks once the program has lived through something: the
// main page answers a command, a card created now is stored and read back,
// and that card's window loads.
async function pageStillWorks(route) {
  const tabs = await browser.invoke('get_all_tabs');
  assert.ok(Array.isArray(tabs.ok), `get_all_tabs answered ${JSON.stringify(tabs)}`);
  const id = await openCard(route);
  const stored = await storedCard(id);
  assert.equal(stored.url, origin + route);
  await deleteCard(id);
}

// Looks often: the test has half a second between the server's end and the
// program starting the next one.
const soon = (check, what, timeoutMs = 5000) => eventually(check, what, timeoutMs, 2);

// Whether another program could listen on the database server's address
// now: never while the program runs, since it holds the address itself.
function addressFree(port) {
  return new Promise((resolve) => {
    const other = net.createServer();
    other.once('error', () => resolve(false));
    other.listen(port, '127.0.0.1', () => other.close(() => resolve(true)));
  });
}

const databasePort = async () => Number(new URL(await browser.script('return window.__OVEX_INTERNALS__.dbUrl')).port);

// The process ids that the program said of its database server: that it
// started (`started`), or that it exited before it was ready (`failed`).
function serverReports() {
  const pids = (text, pattern) => [...text.matchAll(pattern)].map((m) => Number(m[1]));
  return {
    started: pids(browser.stdout, /\[OvexAdmin\] ✅ Backend started \(PID: (\d+)\)\n/g),
    failed: pids(browser.stderr, /\[OvexAdmin\] ❌ Backend exited at start \(PID: (\d+),/g),
  };
}

// The program's main window as the window manager sees it.
const mainWindowState = () => windowsTitled('Ovex Browser').find((w) => w.pid === browser.pid) ?? null;

// Starts the program once more on the same profile, as a user would.
function startAgain(env = {}) {
  return startGathering(process.env.OVEX_BROWSER, { cwd: browser.work, env: { ...browser.env, ...env } });
}

// The exit status of a start that should end by itself.
async function endOf(run) {
  const ended = await eventually(
    () => run.child.exitCode !== null && { code: run.child.exitCode },
    () => `the start to end by itself\n${run.stdout}\n${run.stderr}`,
  );
  return ended.code;
}

async function stopCopy(run) {
  if (run.child.exitCode === null && run.child.signalCode === null) run.child.kill('SIGKILL');
  await within(run.exited, 'the second start to end');
}

let mainProcess;

test('the main page whose web process is killed comes back as at start-up', async () => {
  await pageReady();
  const killed = await onlyWebProcess();
  // A card with its window open, kept in the session record.
  const kept = await openCard('/kept');
  await browser.script('window.ovexPage.sessionManager.saveSession(window.ovexPage.app.sessionCards.list())');
  // Local storage is kept by the network process, which the page tells of the
  // record without waiting. A database read after it goes to the network
  // process over the same connection, so once its answer is back the record
  // has arrived there and outlives the page's process.
  await storedCard(kept);

  process.kill(killed, 'SIGKILL');
  await browser.reconnect();
  await pageReady();
  assert.match(browser.stderr, /\[Wexa Engine\] The web process of window "main" ended \(\w[^)]*\); loading its page again\n/);
  assert.equal(await browser.script('return window.ovexPage.app.cards.has(arguments[0])', [kept]), true, 'the card of the session record is back');
  // The page starts over with no card window open: the old one was closed.
  const stale = await browser.invoke('webview_get_url', { id: kept });
  assert.equal(stale.err, `Webview not found for card: ${kept}`);
  mainProcess = await onlyWebProcess();
  assert.notEqual(mainProcess, killed);

  const before = visitsOf('/kept');
  await browser.script(`window.ovexPage.app.cards.get(arguments[0]).setState('focused')`, [kept]);
  await eventually(() => visitsOf('/kept') > before, 'the restored card to open its window again');
  await deleteCard(kept);
  await pageStillWorks('/after-main-page');
});

test('a main page that loses its web process again within a minute shows an error page with Reload', async () => {
  assert.ok(mainProcess, 'the main page came back before');
  // What the main window shows once its page has loaded again: the error
  // page's text, or "page" for the main page itself.
  const showing = () =>
    eventually(
      () => browser.script(`const button = [...document.querySelectorAll('button')].find((b) => b.textContent.trim() === 'Reload');
        if (button && !window.ovexPage) return document.body.innerText;
        return window.ovexPage && window.wexa ? 'page' : null`),
      'the error page or the main page',
    );
  process.kill(mainProcess, 'SIGKILL');
  await browser.reconnect();
  let shown = await showing();
  if (shown === 'page') {
    // A machine slow enough that a minute had passed since the last end:
    // the page came back, and ending its new process now is within one.
    process.kill(await onlyWebProcess(), 'SIGKILL');
    await browser.reconnect();
    shown = await showing();
  }
  assert.match(shown, /stopped/i);
  assert.match(browser.stderr, /\[Wexa Engine\] The web process of window "main" ended again within a minute \(\w[^)]*\); showing an error page\n/);
  await browser.script(`[...document.querySelectorAll('button')].find((b) => b.textContent.trim() === 'Reload').click()`);
  await pageReady();
  await pageStillWorks('/after-reload-button');
});

test('a card window whose web process is killed loads its page again', async () => {
  await pageReady();
  const main = await onlyWebProcess();
  const id = await openCard('/card-page');
  // Only the process that drew the page is the window's own.
  await eventually(() => visitsOf('/shown/card-page') > 0, 'the card page drawn in its window');
  const card = await eventually(() => {
    const others = childrenNamed(browser.pid, 'WebKitWebProcess').filter((pid) => pid !== main);
    return others.length === 1 && others[0];
  }, 'the card window’s web process');
  process.kill(card, 'SIGKILL');
  const said = () => browser.stderr.split('\n').filter((line) => line.includes('[Wexa Engine]')).join('\n');
  await eventually(
    () => browser.stderr.includes(`[Wexa Engine] The web process of window "card-webview-${id}" ended (`),
    () => `the card window to see its web process ${card} end; the program said:\n${said()}`,
  );
  await eventually(() => visitsOf('/card-page') >= 2, () => `the card window to load its page again; the program said:\n${said()}`);
  const url = await browser.invoke('webview_get_url', { id });
  assert.equal(url.ok, `${origin}/card-page`);
  await deleteCard(id);
  await pageStillWorks('/after-card-window');
});

test('after the network process is killed the page, its database and card windows work', async () => {
  await pageReady();
  const [network] = await eventually(() => {
    const pids = childrenNamed(browser.pid, 'WebKitNetworkProcess');
    return pids.length === 1 && pids;
  }, 'the network process');
  process.kill(network, 'SIGKILL');
  await eventually(() => !isAlive(network), 'the network process to end');
  // The driver takes the network process's end for the page's and drops its
  // session; the page itself runs on.
  await browser.reconnect();
  await pageReady();
  await pageStillWorks('/after-network');
  const now = childrenNamed(browser.pid, 'WebKitNetworkProcess');
  assert.equal(now.length, 1, `one new network process, not ${now}`);
  assert.notEqual(now[0], network);
});

test('the database server killed is started again on the address the program kept, and a write made meanwhile is stored', async () => {
  await pageReady();
  const port = await databasePort();
  assert.equal(port, 8090, 'the usual port, which nothing else held');
  const pid = await databaseServer();
  process.kill(pid, 'SIGKILL');
  await soon(() => !isAlive(pid), `database server ${pid} to end`);
  // No server runs, and still nobody else can have the address.
  assert.equal(await addressFree(port), false, 'another program could take the address while the server was down');
  await browser.script(`window.__whileDown = window.ovexPage.cardsRepo.create({
      card_id: 'while-down', url: ${JSON.stringify(origin + '/while-down')},
      position_x: 1, position_y: 2, width: 400, height: 300, z_index: 1 });`);
  const restarted = await eventually(async () => {
    const now = await databaseServer();
    return now !== pid && serverReports().started.includes(now) && now;
  }, 'the database server started again');
  assert.equal(serverReports().started.filter((p) => p === restarted).length, 1, 'the restarted server said started once');
  assert.match(browser.stderr, new RegExp(`\\[OvexAdmin\\] ⚠️ Backend stopped \\(PID: ${pid}, [^)]+\\); starting it again in`));
  const written = await browser.settle('() => window.__whileDown');
  assert.equal(written.ok?.card_id, 'while-down', `the write made while the server was down: ${JSON.stringify(written)}`);
  const read = await browser.settle(`() => window.ovexPage.cardsRepo.getByCardId('while-down')`);
  assert.equal(read.ok?.url, `${origin}/while-down`);
  assert.equal(await databaseServer(), restarted);
  await pageStillWorks('/after-database');
});

test('a second start on the same profile hands over to the running program', async () => {
  await pageReady();
  await browser.invoke('minimize_window');
  await eventually(() => mainWindowState()?.hidden, 'the main window minimized');
  const database = await databaseServer();
  const second = startAgain();
  try {
    assert.equal(await endOf(second), 0, `the second start ended\n${second.stdout}\n${second.stderr}`);
    assert.match(second.stdout, /Ovex Browser is already running/);
    assert.ok(!second.stdout.includes('Starting backend server'), 'the second start started no database server');
    await eventually(() => browser.stdout.includes('[Wexa Engine] A second start handed over to this program'), 'the hand-over');
    await eventually(() => mainWindowState()?.hidden === false, 'the main window raised');
  } finally {
    await stopCopy(second);
  }
  // Where the second start cannot reach the first (no session bus), it says
  // why it cannot start.
  const unreachable = startAgain({ DBUS_SESSION_BUS_ADDRESS: 'unix:path=/nonexistent/bus' });
  try {
    assert.equal(await endOf(unreachable), 101, unreachable.stderr);
    assert.match(unreachable.stderr, /already running with this profile/);
    assert.ok(!unreachable.stdout.includes('Starting backend server'));
  } finally {
    await stopCopy(unreachable);
  }
  assert.equal(await databaseServer(), database, 'the first program’s server runs on');
  await pageStillWorks('/after-second-start');
});

// Last: the program gives up on the server for the rest of its run.
test('a database server that keeps failing is given up, the page says so, and the address stays the program’s', async () => {
  await pageReady();
  const port = await databasePort();
  // Its folder made unusable, each new server ends at start.
  const folder = path.join(browser.env.XDG_DATA_HOME, 'com.vendrix.ovex-browser', 'pb_data');
  renameSync(folder, `${folder}.away`);
  writeFileSync(folder, 'in the way');
  process.kill(await databaseServer(), 'SIGKILL');
  await browser.script(`window.__lost = window.ovexPage.cardsRepo.create({
      card_id: 'lost', url: ${JSON.stringify(origin + '/lost')},
      position_x: 1, position_y: 2, width: 400, height: 300, z_index: 1 });`);
  await eventually(() => browser.stderr.includes('[OvexAdmin] ❌ Backend exited at start'), 'a start that fails');
  await eventually(
    () => browser.stderr.includes('[OvexAdmin] ❌ Backend failed 5 times within a minute; giving up\n'),
    'the program to give up',
    120000,
  );
  // A server that exits at start is never said to have started.
  const { started, failed } = serverReports();
  assert.ok(failed.length > 0);
  assert.deepEqual(failed.filter((p) => started.includes(p)), [], 'servers that exited at start said started');
  assert.deepEqual(childrenNamed(browser.pid, 'ovex-db'), []);
  await eventually(
    () => browser.script(`const text = document.getElementById('page-status').textContent;
      return text.includes('Database unavailable') && text`),
    'the status bar to say the database is unavailable',
  );
  const lost = await browser.settle('() => window.__lost');
  assert.equal(lost.ok, null, 'the write is not reported stored');
  const notice = await browser.script(`return [...document.querySelectorAll('.database-notice')].map((n) => n.textContent).join(' ')`);
  assert.match(notice, /not saved/i);
  // Given up, the program still holds the address: what is sent there is
  // refused at once, and no other program can listen there.
  await assert.rejects(within(fetch(`http://127.0.0.1:${port}/api/health`), 'a refusal'), /fetch failed/);
  assert.equal(await addressFree(port), false, 'another program could take the given-up address');
  const tabs = await browser.invoke('get_all_tabs');
  assert.ok(Array.isArray(tabs.ok));
});
