// A long session in the real program: rounds of what a user does in an
// afternoon, and after each round, with nothing open but the main page, what
// the program holds. A round makes 20 cards from pages of a local site,
// focuses each (its window opens), navigates in a few, puts them back to
// thumbnails, opens and closes a tab window, the side panels and the
// community page, then deletes the 20 cards. Printed per round: the browser
// process's threads, descriptors and eventfds, the resident memory of each
// process of the program, and the CPU of the whole tree at rest; at the end
// the last round against the first. Rounds: the first argument or
// OVEX_SOAK_ROUNDS (default 30).
import http from 'node:http';
import { readFileSync } from 'node:fs';

import { heldBy } from '../../tests/support/processes.mjs';
import { coresOver, processTree, programPid, settles, TICKS_PER_SECOND } from '../support/process_cpu.mjs';
import { BrowserSession, mainPageStarted } from '../../tests/support/webdriver_session.mjs';

const ROUNDS = Number(process.argv[2] ?? process.env.OVEX_SOAK_ROUNDS ?? 30);
const CARDS = 20;
// The cards of a round that navigate (reload, then back).
const NAVIGATED = 3;
// The CPU at rest of a round: the median of five windows of five seconds.
// Over three, about one round in twenty read a quarter or more above the
// rounds beside it, which made the last round against the first a matter
// of chance.
const REST_WINDOW_MS = 5000;
const REST_WINDOWS = 5;

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

// The local site: a few pages with a little script, linked to one another.
const site = http.createServer((req, res) => {
  const n = Number(new URL(req.url, 'http://x').searchParams.get('n') ?? 0);
  res.writeHead(200, { 'Content-Type': 'text/html' });
  res.end(`<!doctype html><title>Page ${n}</title><h1>Page ${n}</h1>
<p>${'Some text of the page. '.repeat(40)}</p><a href="/page?n=${n + 1}">next</a>
<script>let t = 0; setInterval(() => { t++; }, 1000);</script>`);
});
await new Promise((resolve) => site.listen(0, '127.0.0.1', resolve));
const siteUrl = (n) => `http://127.0.0.1:${site.address().port}/page?n=${n}`;

function residentMiB(pid) {
  const line = readFileSync(`/proc/${pid}/status`, 'utf8').match(/^VmRSS:\s+(\d+)/m);
  return line ? Number(line[1]) / 1024 : 0;
}

// Runs `body` with `args` in the page. A round's values go in `args`, so
// every round gives the page the same scripts and what the web process keeps
// for each distinct one (see settle) is not counted as the program's.
async function run(session, body, what, args = []) {
  const answer = await session.settle(body, args);
  if (answer.err) throw new Error(`${what}: ${answer.err}`);
  return answer.ok;
}

async function round(session, number) {
  // The cards, from pages of the local site.
  const urls = Array.from({ length: CARDS }, (_, i) => siteUrl(number * 100 + i));
  const ids = await run(
    session,
    `async (urls) => {
      const ids = [];
      // All at one place in view, where a focused card's window can stand.
      for (const url of urls) ids.push((await window.wexa.createCard(url, { x: 100, y: 100 })).id);
      return ids;
    }`,
    'making the cards',
    [urls],
  );
  for (const [index, id] of ids.entries()) {
    // Focused: its window opens and loads the page.
    await run(
      session,
      `async (id) => {
        const { app } = window.ovexPage;
        const card = app.cards.get(id);
        card.setState('focused');
        const deadline = Date.now() + 25000;
        while (!app.webviewManager.hasWebview(card.id) && Date.now() < deadline) await new Promise((r) => setTimeout(r, 50));
        if (!app.webviewManager.hasWebview(card.id))
          throw new Error('no card window, to stand at ' + JSON.stringify(app.cardWindowBounds(card)) + (app.cardWindows?.covered ? ', covered' : ''));
      }`,
      'focusing a card',
      [id],
    );
    await session.until(
      `return window.__OVEX__.core.invoke('webview_get_url', { id: arguments[0] }).then((u) => u.startsWith('http'), () => false)`,
      'the card page',
      30000,
      [id],
    );
    if (index < NAVIGATED) {
      await session.invoke('webview_reload', { id });
      await sleep(500);
      await session.invoke('webview_go_back', { id });
    }
    await sleep(300);
    // Back to a thumbnail: its picture is taken and its window hidden.
    await run(
      session,
      `async (id) => {
        const { app } = window.ovexPage;
        const card = app.cards.get(id);
        card.setState('thumbnail');
        const deadline = Date.now() + 25000;
        while (app.webviewManager.windows.get(card.id)?.visible && Date.now() < deadline) await new Promise((r) => setTimeout(r, 50));
      }`,
      'putting a card back',
      [id],
    );
  }
  const tab = await session.invoke('create_tab_window', { url: siteUrl(number * 100 + 99) });
  if (tab.err) throw new Error(`the tab window: ${tab.err}`);
  await sleep(1500);
  await session.invoke('close_tab_window', { tabId: tab.ok });
  // The side panels, the settings and the admin panel, open and closed.
  await run(
    session,
    `async () => {
      const { app } = window.ovexPage;
      const pause = () => new Promise((r) => setTimeout(r, 300));
      for (const tab of document.querySelectorAll('.sidebar-tab')) {
        app.switchSidebarTab(tab.dataset.tab);
        await pause();
      }
      app.switchSidebarTab('oxmir');
      app.settingsUI?.open();
      await pause();
      app.settingsUI?.close();
      app.ovexAdminPanel?.open();
      await pause();
      app.ovexAdminPanel?.close();
    }`,
    'the panels',
  );
  // The community page and back to the canvas.
  await session.script(`window.ovexPage.app.protocolLoader.LOAD_COOLDOWN = 0; window.ovexPage.app.handleProtocolClick('plinkor')`);
  await session.until(
    'return !!window.plinkor && !window.plinkor.destroyed && !!document.querySelector("#protocol-view .feed")',
    'the community page',
    60000,
  );
  await sleep(1000);
  await session.script('window.ovexPage.app.handleViviClick()');
  await session.until(`return document.getElementById('browser-view').classList.contains('active')`, 'the canvas', 30000);
  await run(
    session,
    `async (ids) => {
      const { app } = window.ovexPage;
      for (const id of ids) await app.deleteCard(id);
    }`,
    'deleting the cards',
    [ids],
  );
}

// Resident memory by process of the tree, the browser first.
function memoryOf(pid) {
  const out = [];
  for (const [member, entry] of processTree(pid)) {
    try {
      out.push({ pid: member, name: entry.name, mib: residentMiB(member) });
    } catch {
      // ended while read
    }
  }
  return out;
}

const session = await BrowserSession.start(process.env.OVEX_BROWSER);
const rows = [];
let status = 0;
try {
  const pid = programPid(session.driver.pid);
  await mainPageStarted(session);
  // The web process of the main page: the one there before any card.
  const mainWeb = memoryOf(pid).find((p) => p.name === 'WebKitWebProcess')?.pid;
  console.log(`Soak: ${ROUNDS} rounds of ${CARDS} cards (focused, ${NAVIGATED} navigated), a tab window, the panels and the community page`);
  console.log('round  threads (ReceiveQueue)  fds  eventfds  browser MiB  main web MiB  other processes MiB  CPU at rest (cores)');
  for (let n = 1; n <= ROUNDS; n++) {
    await round(session, n);
    const settled = await settles(pid);
    const windows = [];
    for (let i = 0; i < REST_WINDOWS; i++) windows.push(await coresOver(pid, REST_WINDOW_MS));
    const rest = median(windows);
    const counts = heldBy(pid);
    const memory = memoryOf(pid);
    const web = memory.find((p) => p.pid === mainWeb)?.mib ?? NaN;
    const others = memory
      .filter((p) => p.pid !== pid && p.pid !== mainWeb)
      .map((p) => `${p.name} ${p.mib.toFixed(0)}`)
      .join(', ');
    const row = { n, ...counts, browser: memory.find((p) => p.pid === pid).mib, web, rest };
    rows.push(row);
    console.log(
      `${String(n).padStart(5)}  ${String(counts.threads).padStart(7)} (${String(counts.receiveQueues).padStart(2)})  ${String(counts.fds).padStart(3)}  ` +
        `${String(counts.eventfds).padStart(8)}  ${row.browser.toFixed(1).padStart(11)}  ${web.toFixed(1).padStart(12)}  ` +
        `${others}  ${rest.toFixed(3)}${settled ? '' : ' (not settled)'}`,
    );
  }
  const first = rows[0];
  const last = rows.at(-1);
  console.log(`After ${ROUNDS} rounds against round 1:`);
  console.log(`threads ${last.threads - first.threads >= 0 ? '+' : ''}${last.threads - first.threads} (goal within 5)`);
  console.log(`descriptors ${last.fds - first.fds >= 0 ? '+' : ''}${last.fds - first.fds}, eventfds ${last.eventfds - first.eventfds >= 0 ? '+' : ''}${last.eventfds - first.eventfds} (goal within 5)`);
  console.log(`main page's web process: ratio ${(last.web / first.web).toFixed(2)} (goal <= 1.2)`);
  const floor = 1 / TICKS_PER_SECOND / (REST_WINDOW_MS / 1000);
  console.log(`CPU at rest: ratio ${(Math.max(last.rest, floor) / Math.max(first.rest, floor)).toFixed(2)} (goal <= 1.2)`);
} catch (error) {
  console.error(`the soak could not run: ${error.stack ?? error}`);
  status = 1;
} finally {
  await session.stop();
  site.close();
}
process.exit(status);
