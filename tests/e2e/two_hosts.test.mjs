// Two copies of the real program, each on a host of its own (a network
// namespace) with its own profile, the hosts joined by a veth pair, driven
// through their community pages as two users would: A adds B in its peer
// panel; a post and a comment made on A are drawn on B's page without anyone
// touching it, under A's names; B makes two communities of its own and posts
// in them; B is killed and A
// shows it gone; B comes back on the same profile with what it had, the two
// are connected again and what A posts from then on reaches B: 1,500 posts
// made at once all arrive, and B's page fetches the picture of A's image
// post only when asked (and never from an address of its own networks).
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { after, test } from 'node:test';

import { CommunityCopies, answer } from '../support/community_copies.mjs';
import { eventually } from '../support/eventually.mjs';
import { skipWithoutNamespaces } from '../support/network_namespaces.mjs';

// What the page promises: a post or a comment reaches a connected copy within
// 15 s, and a peer that stopped answering is shown gone within 30 s. These
// are the states' deadlines, so the checks poll against them.
const SYNC_MS = 15000;
const GONE_MS = 30000;
const P2P_PORT = 7432;
const BURST = 1500;

const SKIP = skipWithoutNamespaces();

const programs = new CommunityCopies();
after(() => programs.removeAll());
let hosts = null;

// A copy with its community page loaded to its feed.
const startCopy = (host, dataHome, env) =>
  programs.start(
    host,
    dataHome,
    env,
    'return !!window.plinkor && !!document.querySelector(".peer-manager") && !!document.querySelector("#feed-container .post-card, #feed-container .feed-empty")',
  );

// The peers a panel lists, with the state each row shows, and its count.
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

// The feed's cards as the page draws them, read without touching the page:
// what arrives must be drawn by the page on its own.
const FEED = `return [...document.querySelectorAll('#feed-container .post-card')].map((card) => ({
    id: card.dataset.postId,
    title: card.querySelector('.post-title').textContent,
    community: card.querySelector('.post-community').textContent,
    author: card.querySelector('.post-author').textContent,
    comments: card.querySelector('.comment-count').textContent,
  }));`;

async function feedUntil(session, check, what, timeoutMs) {
  let last;
  try {
    return await eventually(async () => {
      last = await session.script(FEED);
      return check(last) ? last : null;
    }, what, timeoutMs, 100);
  } catch (error) {
    assert.fail(`${error.message}; the feed showed ${JSON.stringify(last)}`);
  }
}

// A post made through the page's "Create Post" dialog, in the first
// community of the list, or in a new one named `newCommunity` (the dialog
// asks for a name when the store has no community yet); answers when the
// page says it was made.
async function postThroughDialog(session, title, content, newCommunity = null) {
  // Toasts are noted as they come: one lives 3 s, less than a script's round
  // trip can take on a busy machine.
  await session.script(`document.querySelectorAll('.create-post-toast').forEach((t) => t.remove());
    window.__postToasts = [];
    if (!window.__postToastWatch) {
      window.__postToastWatch = new MutationObserver((changes) => {
        for (const change of changes)
          for (const node of change.addedNodes)
            if (node.classList?.contains('create-post-toast')) window.__postToasts.push(node.textContent);
      });
      window.__postToastWatch.observe(document.body, { childList: true });
    }
    document.getElementById('create-post-btn').click()`);
  await session.until(
    `return !!document.querySelector('#create-post-modal.active #post-community option[value="new-community"]')`,
    'the post dialog',
  );
  // The fields of the dialog shown: the one before may still be fading out,
  // and its fields carry the same ids.
  await session.script(
    `const dialog = document.querySelector('#create-post-modal.active');
     const select = dialog.querySelector('#post-community');
     const naming = dialog.querySelector('#post-new-community');
     if (arguments[2] !== null && !naming.required) {
       select.value = 'new-community';
       select.dispatchEvent(new Event('change'));
     }
     if (naming.required) naming.value = arguments[2] ?? 'hosts';
     dialog.querySelector('#post-title').value = arguments[0];
     dialog.querySelector('#post-content').value = arguments[1];
     dialog.querySelector('#create-post-form').requestSubmit();`,
    [title, content, newCommunity],
  );
  // What the dialog shows goes into a failure's report: its error line and
  // its button say whether the post is still on its way or was refused.
  await shownUntil(
    session,
    `const dialog = document.querySelector('#create-post-modal.active');
     return {
       toasts: window.__postToasts,
       dialog: dialog ? { active: dialog.classList.contains('active'),
                          error: dialog.querySelector('.create-post-error')?.textContent ?? null,
                          button: dialog.querySelector('.submit-btn')?.textContent ?? null,
                          community: dialog.querySelector('#post-community')?.value ?? null,
                          naming: dialog.querySelector('#post-new-community')?.required ?? null,
                          named: dialog.querySelector('#post-new-community')?.value ?? null,
                          invalid: [...dialog.querySelectorAll(':invalid')].map((e) => e.id),
                          dialogs: document.querySelectorAll('#create-post-modal').length } : null,
     };`,
    (shown) => shown.toasts.includes('Post created successfully!'),
    'the page to say the post was made',
  );
}

async function cardId(session, title) {
  const feed = await feedUntil(session, (cards) => cards.some((card) => card.title === title), `"${title}" in the feed`);
  return feed.find((card) => card.title === title).id;
}

// A comment made in the post's comment dialog; answers when the dialog shows it.
async function commentThroughDialog(session, postId, text) {
  await session.script(
    `document.querySelector('#feed-container .post-card[data-post-id="' + arguments[0] + '"] .comment-btn').click()`,
    [postId],
  );
  await session.until(`return !!document.querySelector('#comment-input')`, 'the comment dialog');
  await session.script(
    `document.getElementById('comment-input').value = arguments[0];
     document.getElementById('submit-comment').click();`,
    [text],
  );
  await shownUntil(
    session,
    `const dialog = document.querySelector('.comment-modal-content');
     return {
       comments: [...dialog.querySelectorAll('#comments-container .comment-content')].map((c) => c.textContent),
       error: dialog.querySelector('.comment-modal-error')?.textContent ?? null,
     };`,
    (shown) => shown.comments.includes(text),
    'the comment in the dialog',
  );
  await session.script(`document.getElementById('close-modal').click()`);
}

// Opens the post's comment dialog and leaves it open.
async function openComments(session, postId) {
  await session.script(
    `document.querySelector('#feed-container .post-card[data-post-id="' + arguments[0] + '"] .comment-btn').click()`,
    [postId],
  );
  await session.until(`return !!document.querySelector('.comment-modal-post')`, 'the comment dialog');
}

const OPEN_COMMENTS = `return [...document.querySelectorAll('#comment-modal #comments-container .comment')].map((c) => ({
    author: c.querySelector('.comment-author')?.textContent ?? null,
    text: c.querySelector('.comment-content').textContent,
  }));`;

// The comments B's dialog shows for the post.
async function shownComments(session, postId) {
  await session.script(
    `document.querySelector('#feed-container .post-card[data-post-id="' + arguments[0] + '"] .comment-btn').click()`,
    [postId],
  );
  const texts = await session.until(
    `const shown = document.querySelectorAll('#comments-container .comment-content');
     return document.querySelector('.comment-modal-post') ? [...shown].map((c) => c.textContent) : null;`,
    'the comment dialog',
  );
  await session.script(`document.getElementById('close-modal').click()`);
  return texts;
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

test('two copies on two hosts share posts and comments, and meet again after a kill', { skip: SKIP }, async (t) => {
  const copies = {};
  try {
    await shareAndMeetAgain(copies, t);
  } catch (error) {
    error.message += `\n${logsOf(copies)}`;
    throw error;
  }
});

async function shareAndMeetAgain(copies, t) {
  hosts = await programs.twoHosts();
  const [dataA, dataB] = [programs.profile(), programs.profile()];
  const addressOfA = `${hosts.a.address}:${P2P_PORT}`;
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
  await panelUntil(b, connectedTo(addressOfA), 'A on B’s panel, which B dialled back');

  // A post, then a comment on it, made on A, are drawn on B's page by the
  // page itself: nothing here touches B until they are shown.
  const nameOfA = await a.script('return window.plinkor.currentUser.username');
  const first = 'Across the veth';
  await postThroughDialog(a, first, 'Posted on A');
  const madeAt = Date.now();
  const seen = await feedUntil(b, (cards) => cards.some((card) => card.title === first), 'A’s post on B', SYNC_MS);
  t.diagnostic(`A's post was drawn on B ${Date.now() - madeAt} ms after A's page said it was made`);
  const firstId = await cardId(a, first);
  assert.deepEqual(
    seen.map(({ id, title, community, author }) => ({ id, title, community, author })),
    [{ id: firstId, title: first, community: 'p/hosts', author: `u/${nameOfA}` }],
    'the post, once, under A’s names',
  );
  await openComments(b, firstId);
  await commentThroughDialog(a, firstId, 'A comment from A');
  const inDialog = await shownUntil(b, OPEN_COMMENTS, (shown) => shown.length > 0, 'A’s comment in B’s open dialog', SYNC_MS);
  assert.deepEqual(inDialog, [{ author: `u/${nameOfA}`, text: 'A comment from A' }]);
  await b.script(`document.getElementById('close-modal').click()`);
  // The dialog fades out before it goes; the next one must not be taken for it.
  await b.until(`return !document.getElementById('comment-modal')`, 'B’s comment dialog closed');
  const synced = await feedUntil(
    b,
    (cards) => cards.find((card) => card.id === firstId)?.comments === '1 comment',
    'A’s comment counted on B',
    SYNC_MS,
  );
  assert.equal(synced.length, 1, 'the post, once');
  assert.deepEqual(await shownComments(b, firstId), ['A comment from A']);

  // B makes a community of its own and then a second one, posting in each;
  // both are in its list, and A draws the posts under B's names.
  const nameOfB = await b.script('return window.plinkor.currentUser.username');
  await postThroughDialog(b, 'First on B', 'In the first', 'b-first');
  await postThroughDialog(b, 'Second on B', 'In the second', 'b-second');
  const onB = await feedUntil(b, (cards) => cards.some((card) => card.title === 'Second on B'), 'B’s second post on B');
  assert.deepEqual(
    onB.filter((card) => card.title.endsWith(' on B')).map(({ title, community }) => [title, community]).sort(),
    [['First on B', 'p/b-first'], ['Second on B', 'p/b-second']],
  );
  await b.until(
    `const names = [...document.querySelectorAll('#user-communities .community-name')].map((n) => n.textContent);
     return names.includes('b-first') && names.includes('b-second');`,
    'both of B’s communities in its list',
  );
  const onA = await feedUntil(a, (cards) => cards.some((card) => card.title === 'Second on B'), 'B’s post on A', SYNC_MS);
  assert.equal(onA.find((card) => card.title === 'Second on B').author, `u/${nameOfB}`);
  assert.equal(onA.find((card) => card.title === 'Second on B').community, 'p/b-second');

  // B is killed: A shows it gone, in its list and its count, within 30 s
  // of the kill.
  const killedAt = Date.now();
  await programs.kill(b);
  await panelUntil(
    a,
    (panel) => !connectedTo(addressOfB)(panel) && panel.count === '0',
    'B shown gone on A',
    GONE_MS - (Date.now() - killedAt),
  );

  // B again, on the same profile: what it had is there, the two are
  // connected again, and a new post from A reaches it, once.
  b = copies['b again'] = await startCopy(hosts.b, dataB, env);
  const kept = await feedUntil(b, (cards) => cards.some((card) => card.id === firstId), 'what B had, after the restart');
  assert.deepEqual(
    kept.filter((card) => card.id === firstId).map(({ id, comments }) => ({ id, comments })),
    [{ id: firstId, comments: '1 comment' }],
  );
  assert.deepEqual(await shownComments(b, firstId), ['A comment from A']);
  await panelUntil(a, connectedTo(addressOfB), 'B connected again on A');
  await panelUntil(b, connectedTo(addressOfA), 'A connected on B again');

  const second = 'After the restart';
  await postThroughDialog(a, second, 'Posted on A again');
  const later = await feedUntil(b, (cards) => cards.some((card) => card.title === second), 'A’s new post on B', SYNC_MS);
  assert.deepEqual(
    later.map((card) => card.title).sort(),
    [second, first, 'First on B', 'Second on B'].sort(),
    'each post once',
  );

  await burstArrivesWhole(a, b);
  await pictureWaitsForTheReader(a, b);
}

async function postOn(session, fields) {
  const [community] = await answer(session, 'list_communities', { limit: 1, offset: 0 });
  const user = await session.script('return window.plinkor.currentUser.id');
  return answer(session, 'create_post', {
    req: { community_id: community.id, post_type: 'text', content: null, url: null, ...fields },
    authorId: user,
  });
}

// A user's 1,500 posts made at once on A (every create at the same moment,
// as a script or an import would make them) all reach B.
async function burstArrivesWhole(a, b) {
  // Made in the page without the driver waiting on the script: on a busy
  // machine the creates take longer than a driver's script may run.
  await a.script(
    `window.__burst = null;
     (async (count) => {
       const invoke = window.__OVEX__.core.invoke;
       const [community] = await invoke('list_communities', { limit: 1, offset: 0 });
       const author = window.plinkor.currentUser.id;
       const results = await Promise.allSettled(Array.from({ length: count }, (_, i) =>
         invoke('create_post', { req: { community_id: community.id, post_type: 'text', title: 'burst ' + i, content: null, url: null }, authorId: author })));
       window.__burst = { made: results.filter((r) => r.status === 'fulfilled').length };
     })(arguments[0]).catch((error) => { window.__burst = { error: String(error) }; });`,
    [BURST],
  );
  const made = await a.until('return window.__burst', 'the burst made on A', 300000);
  assert.deepEqual(made, { made: BURST }, 'every post made on A');
  const arrived = async () => {
    const feed = await answer(b, 'get_feed', { algorithm: 'new', limit: BURST + 100, offset: 0 });
    return feed.filter((post) => post.title.startsWith('burst ')).length;
  };
  let count = 0;
  try {
    await eventually(async () => (count = await arrived()) === BURST, 'the burst on B', 180000, 1000);
  } catch (error) {
    const refusals = await b.script(`return [...document.querySelectorAll('.pm-peer-refused')].map((e) => e.textContent)`);
    assert.fail(`${count} of ${BURST} posts arrived on B; B's panel says ${JSON.stringify(refusals)}`);
  }
}

// A server on A's host that notes every request it gets.
async function pictureServer(host) {
  const script = `const http = require('node:http');
    const server = http.createServer((req, res) => { console.log('GET ' + req.url); res.end(); });
    server.listen(0, process.argv[1], () => console.log('PORT ' + server.address().port));`;
  const child = spawn(...host.command(process.execPath, ['-e', script, host.address]), { stdio: ['ignore', 'pipe', 'inherit'] });
  let said = '';
  child.stdout.on('data', (d) => (said += d));
  const port = await eventually(() => /PORT (\d+)/.exec(said)?.[1], 'the picture server');
  return { port, requests: () => said.split('\n').filter((line) => line.startsWith('GET ')), stop: () => child.kill('SIGKILL') };
}

// A's image post is drawn on B with its picture asked for, not fetched; a
// click on an address of the reader's own networks is refused, and nothing
// reaches the picture's server.
async function pictureWaitsForTheReader(a, b) {
  const server = await pictureServer(hosts.a);
  try {
    const url = `http://${hosts.a.address}:${server.port}/picture.png`;
    const post = await postOn(a, { post_type: 'image', title: 'A picture from A', url });
    await eventually(async () => answer(b, 'get_post', { id: post.id }), 'the image post on B', SYNC_MS * 4);
    const drawn = await b.until(
      `const card = document.querySelector('#feed-container .post-card[data-post-id="' + arguments[0] + '"]');
       if (!card) return null;
       card.scrollIntoView();
       if (!card.classList.contains('visible')) return null;
       return {
         visible: true,
         reveal: card.querySelector('.post-media-reveal')?.textContent ?? null,
         refused: card.querySelector('.post-media-refused')?.textContent ?? null,
         fetching: card.querySelectorAll('.post-media img, .post-media video, .post-media source').length,
       };`,
      'the image card drawn on B',
      SYNC_MS,
      [post.id],
    );
    assert.deepEqual(drawn, { visible: true, reveal: `Show image from ${hosts.a.address}`, refused: null, fetching: 0 });
    assert.deepEqual(server.requests(), [], 'nothing fetched before the click');
    await b.script(
      `document.querySelector('#feed-container .post-card[data-post-id="' + arguments[0] + '"] .post-media-reveal').click()`,
      [post.id],
    );
    const clicked = await b.until(
      `const card = document.querySelector('#feed-container .post-card[data-post-id="' + arguments[0] + '"]');
       return card.querySelector('.post-media-refused')?.textContent ?? null;`,
      'the refusal on B’s card',
      SYNC_MS,
      [post.id],
    );
    assert.equal(clicked, `Not shown: ${hosts.a.address} is an address of this computer or its local network`);
    assert.equal(await b.script(`return document.querySelectorAll('#feed-container .post-media img, #feed-container .post-media video').length`), 0);
    assert.deepEqual(server.requests(), [], 'nothing fetched after the click either');
  } finally {
    server.stop();
  }
}
