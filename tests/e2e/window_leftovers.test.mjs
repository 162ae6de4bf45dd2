// Card and tab windows of the real program give back what they took when they
// close, whatever state they were in: the browser process's threads and
// eventfds after rounds of windows are where they were before them.
import assert from 'node:assert/strict';
import http from 'node:http';
import { test } from 'node:test';

import { childrenNamed, heldBy } from '../support/processes.mjs';
import { eventually } from '../support/eventually.mjs';
import { programForTests } from '../support/webdriver_session.mjs';

const server = http.createServer((req, res) => {
  res.writeHead(200, { 'Content-Type': 'text/html' });
  const extra =
    req.url === '/busy' ? '<script>setInterval(() => (document.title = String(Date.now())), 100)</script>' : '';
  res.end(`<!doctype html><title>${req.url}</title><p>${req.url}</p>${extra}`);
});

const browser = programForTests({
  prepare: () => new Promise((resolve) => server.listen(0, '127.0.0.1', resolve)),
  cleanUp: () => new Promise((resolve) => server.close(resolve)),
});
const origin = () => `http://127.0.0.1:${server.address().port}`;
const bounds = { x: 60, y: 60, width: 420, height: 320 };

function programPid() {
  const [pid] = childrenNamed(browser.driver.pid, 'ovex-browser');
  assert.ok(pid, 'the browser process under WebKitWebDriver');
  return pid;
}

async function invoke(command, args) {
  const answer = await browser.invoke(command, args);
  assert.ok(!('err' in answer), `${command}: ${answer.err}`);
  return answer.ok;
}

const loaded = (id) =>
  eventually(async () => (await browser.invoke('webview_get_url', { id })).ok?.startsWith(origin()), `card ${id} loaded`);
const moment = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// What each state does to a card window before it is closed. The moments
// are the time the window lives, not a wait for a state.
const STATES = [
  ['closed right after loading', async () => {}],
  ['lived a moment', async () => moment(1500)],
  ['hidden', async (id) => {
    await moment(500);
    await invoke('set_card_webview_visibility', { cardId: id, visible: false });
    await moment(500);
  }],
  ['navigated, reloaded and back', async (id) => {
    await invoke('webview_reload', { id });
    await moment(700);
    await browser.invoke('webview_go_back', { id });
    await moment(700);
  }],
];
const WINDOWS_PER_STATE = 3;
// Threads and eventfds that come and go on their own (a pool's worker, a
// timer's thread) may differ by a few at any moment; a window that leaves
// WebKit's receive thread behind leaves one of each, and the three states
// that did so left one for about every other window.
const SLACK = 3;

test('card and tab windows in every state leave no thread or eventfd behind when closed', { timeout: 600000 }, async () => {
  const pid = programPid();
  // The first windows start what the program keeps for all later ones (the
  // web process pool, the network process's connection).
  const warm = async () => {
    await invoke('create_card_webview', { cardId: 'warm', url: `${origin()}/busy`, bounds, stealth: false });
    await loaded('warm');
    await moment(1000);
    await invoke('close_card_webview', { cardId: 'warm' });
  };
  await warm();
  await warm();
  const settled = async () => {
    let last = null;
    return eventually(async () => {
      const now = heldBy(pid);
      const same =
        last && now.threads === last.threads && now.receiveQueues === last.receiveQueues && now.eventfds === last.eventfds;
      last = now;
      await moment(1000);
      return same ? now : null;
    }, 'the program to settle', 60000);
  };
  const before = await settled();
  // Which web processes live, so that a failure names what stayed: a closed
  // window's process still running, or one the engine keeps for later.
  const webBefore = childrenNamed(pid, 'WebKitWebProcess');
  for (const [state, act] of STATES) {
    for (let i = 0; i < WINDOWS_PER_STATE; i++) {
      const id = `leftover-${STATES.findIndex(([s]) => s === state)}-${i}`;
      await invoke('create_card_webview', { cardId: id, url: `${origin()}/busy?${i}`, bounds, stealth: false });
      await loaded(id);
      await act(id);
      await invoke('close_card_webview', { cardId: id });
    }
  }
  for (let i = 0; i < WINDOWS_PER_STATE; i++) {
    const tab = await invoke('create_tab_window', { url: `${origin()}/busy?tab${i}` });
    await moment(1500);
    await invoke('close_tab_window', { tabId: tab });
  }
  await eventually(async () => (await invoke('get_all_tabs', {})).length === 0, 'the tab windows to close');
  // What a closed window gave back may take a moment to go.
  // Each window's web process ends with it, and its connection's thread with
  // that; nothing else should be left of a closed window.
  const back = (now) =>
    now.receiveQueues <= before.receiveQueues &&
    now.threads <= before.threads + SLACK &&
    now.eventfds <= before.eventfds + SLACK;
  let after = heldBy(pid);
  try {
    await eventually(async () => back((after = heldBy(pid))), 'threads and eventfds back where they were', 30000);
  } catch {
    // reported below with the figures
  }
  assert.ok(
    back(after),
    `before ${JSON.stringify(before)} with web processes ${webBefore}, after ${WINDOWS_PER_STATE * (STATES.length + 1)} windows ${JSON.stringify(after)} with ${childrenNamed(pid, 'WebKitWebProcess')}`,
  );
});
