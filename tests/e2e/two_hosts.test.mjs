// Two copies of the real program, each on a host of its own (a network
// namespace) with its own profile, the hosts joined by a veth pair, driven
// through their community pages as two users would: A adds B in its peer
// panel; a post made on A reaches B's page; B is killed and comes back on
// the same profile with what it had.
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, test } from 'node:test';

import { eventually, within } from '../support/eventually.mjs';
import { namespacesRefused, twoHosts } from '../support/network_namespaces.mjs';
import { BrowserSession } from '../support/webdriver_session.mjs';

// What the page promises: a post reaches a connected copy within 15 s. This
// is the state's deadline, so the check polls against it.
const SYNC_MS = 15000;
const P2P_PORT = 7432;

const refused = namespacesRefused();
const SKIP = refused ? `cannot make network namespaces here (needs root with CAP_NET_ADMIN): ${refused}` : false;

const profiles = [];
function profile() {
  const dir = mkdtempSync(path.join(os.tmpdir(), 'ovex-host-profile-'));
  profiles.push(dir);
  return dir;
}

let hosts = null;
const sessions = new Set();
after(async () => {
  for (const session of sessions) await session.stop();
  await hosts?.remove();
  for (const dir of profiles) rmSync(dir, { recursive: true, force: true, maxRetries: 20, retryDelay: 100 });
});

// One copy of the program on `host` with the profile in `dataHome`, its
// community page open and loaded.
async function startCopy(host, dataHome, env) {
  const session = await BrowserSession.start(process.env.OVEX_BROWSER, {
    attached: true,
    host,
    env: { ...env, XDG_DATA_HOME: dataHome },
  });
  sessions.add(session);
  await session.navigate('plinkor://localhost/feed');
  await session.until(
    'return !!window.plinkor && !!document.querySelector(".peer-manager") && !!document.querySelector("#feed-container .post-card, #feed-container .feed-empty")',
    `the community page on ${host.address}`,
  );
  return session;
}

async function killCopy(session) {
  process.kill(session.pid, 'SIGKILL');
  await within(session.programExited, 'the program to end');
  await session.stop();
  sessions.delete(session);
}

// The peers A's panel lists, with the state each row shows, and its count.
const PANEL = `const panel = document.querySelector('.peer-manager');
  return {
    count: panel.querySelector('.pm-peer-count').textContent,
    rows: [...panel.querySelectorAll('.pm-peer-item')].map((row) => ({
      address: row.querySelector('.pm-peer-address').textContent,
      status: row.querySelector('.pm-peer-status').textContent.trim(),
    })),
  };`;

// Runs `source` in the page until `check` holds for its answer; a failure
// says what the page showed last.
async function shownUntil(session, source, check, what, timeoutMs) {
  let last;
  try {
    return await eventually(async () => {
      last = await session.script(source);
      return check(last) ? last : null;
    }, what, timeoutMs);
  } catch (error) {
    assert.fail(`${error.message}; the page showed ${JSON.stringify(last)}`);
  }
}

const panelUntil = (session, check, what, timeoutMs) => shownUntil(session, PANEL, check, what, timeoutMs);

const connectedTo = (address) => (panel) =>
  panel.rows.some((row) => row.address === address && row.status === 'Connected');

// The titles of the feed's cards as B's page draws them after a refresh, and
// the comment count each card shows.
const FEED = `async () => {
  await window.plinkor.refreshFeed();
  return [...document.querySelectorAll('#feed-container .post-card')].map((card) => ({
    id: card.dataset.postId,
    title: card.querySelector('.post-title').textContent,
    comments: card.querySelector('.comment-count').textContent,
  }));
}`;

async function feedUntil(session, check, what, timeoutMs) {
  let last;
  try {
    return await eventually(async () => {
      const answer = await session.settle(FEED);
      if ('err' in answer) throw new Error(answer.err);
      last = answer.ok;
      return check(last) ? last : null;
    }, what, timeoutMs, 500);
  } catch (error) {
    assert.fail(`${error.message}; the feed showed ${JSON.stringify(last)}`);
  }
}

// A post made through the page's "Create Post" dialog; answers when the page
// says it was made.
async function postThroughDialog(session, title, content) {
  await session.script(`document.getElementById('create-post-btn').click()`);
  await session.until(
    `const select = document.querySelector('#create-post-modal.active #post-community');
     const naming = document.querySelector('#create-post-modal.active #post-new-community');
     return !!select && (select.options.length > 1 || (naming && naming.required));`,
    'the post dialog',
  );
  await session.script(
    `const select = document.getElementById('post-community');
     if (select.options.length > 1) select.value = select.options[1].value;
     else document.getElementById('post-new-community').value = 'hosts';
     document.getElementById('post-title').value = arguments[0];
     document.getElementById('post-content').value = arguments[1];
     document.getElementById('create-post-form').requestSubmit();`,
    [title, content],
  );
  await session.until(
    `return [...document.querySelectorAll('.create-post-toast')].some((t) => t.textContent === 'Post created successfully!')`,
    'the page to say the post was made',
  );
}

async function cardId(session, title) {
  const feed = await feedUntil(session, (cards) => cards.some((card) => card.title === title), `"${title}" in the feed`);
  return feed.find((card) => card.title === title).id;
}

// The end of what each copy wrote, for a failure's report.
function logsOf(named) {
  return Object.entries(named)
    .map(([name, session]) => {
      const lines = `${session.stdout}\n${session.stderr}`.split('\n').filter((line) => !line.startsWith('[Asset Protocol]'));
      return `--- ${name}:\n${lines.slice(-60).join('\n')}`;
    })
    .join('\n');
}

test('two copies on two hosts share a post, and B keeps it through a kill', { skip: SKIP }, async () => {
  const copies = {};
  try {
    await shareAndRestart(copies);
  } catch (error) {
    error.message += `\n${logsOf(copies)}`;
    throw error;
  }
});

async function shareAndRestart(copies) {
  hosts = await twoHosts();
  const [dataA, dataB] = [profile(), profile()];
  const addressOfB = `${hosts.b.address}:${P2P_PORT}`;
  const env = await hosts.env();
  const a = (copies.a = await startCopy(hosts.a, dataA, env));
  let b = (copies.b = await startCopy(hosts.b, dataB, env));

  // A adds B in its peer panel, as its user would.
  await a.script(`document.querySelector('.pm-add-peer').click()`);
  await a.script(
    `const input = document.querySelector('.pm-address-input');
     input.value = arguments[0];
     input.dispatchEvent(new Event('input', { bubbles: true }));
     document.querySelector('.pm-connect').click();`,
    [addressOfB],
  );
  const toasts = await shownUntil(
    a,
    `return [...document.querySelectorAll('.pm-toast')].map((t) => t.textContent)`,
    (texts) => texts.length > 0,
    'the panel to say how the connect went',
  );
  assert.deepEqual(toasts, [`Connected to ${addressOfB}`]);
  await panelUntil(a, connectedTo(addressOfB), 'B in the panel as connected');

  // A post made on A reaches B's page, once.
  const first = 'Across the veth';
  await postThroughDialog(a, first, 'Posted on A');
  const seen = await feedUntil(b, (cards) => cards.some((card) => card.title === first), 'A’s post on B', SYNC_MS);
  const firstId = await cardId(a, first);
  assert.deepEqual(seen.map(({ id, title }) => ({ id, title })), [{ id: firstId, title: first }], 'the post, once');

  // B is killed and started again on the same profile: what it had is there.
  await killCopy(b);
  b = copies['b again'] = await startCopy(hosts.b, dataB, env);
  const kept = await feedUntil(b, (cards) => cards.some((card) => card.id === firstId), 'what B had, after the restart');
  assert.deepEqual(kept.map(({ id, title }) => ({ id, title })), [{ id: firstId, title: first }]);
}
