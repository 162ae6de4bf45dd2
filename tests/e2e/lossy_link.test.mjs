// Two copies of the real program on two hosts whose link loses one datagram
// in five each way (nftables in each host's namespace): what is posted on A
// reaches B whole and once, a burst made as fast as the program takes it
// arrives whole, and what B never took while it was gone is said on A's
// peer panel.
import assert from 'node:assert/strict';
import { after, test } from 'node:test';

import { CommunityCopies, answer } from '../support/community_copies.mjs';
import { eventually, within } from '../support/eventually.mjs';
import { skipWithoutNamespaces } from '../support/network_namespaces.mjs';

const P2P_PORT = 7432;
const LOSS_PERCENT = 20;
// What the program promises once the link is whole again: everything within
// 60 s, which is also how long a check may wait for it.
const DELIVERED_MS = 60000;
const POSTS = 20;
const COMMENTS = 10;
const BURST = 300;
const UNDELIVERED = 5;

const SKIP = skipWithoutNamespaces();

const copies = new CommunityCopies();
after(() => copies.removeAll());

// Every post title on the copy, as its store holds them.
async function titlesOn(session) {
  const feed = await answer(session, 'get_feed', { algorithm: 'new', limit: 1000, offset: 0 });
  return feed.map((post) => post.title);
}

// Makes `count` posts on A at once, as fast as create_post answers, titled
// `${prefix} <n>`; answers the posts.
async function postAtOnce(session, prefix, count) {
  await session.script(
    `window.__made = null;
     (async (prefix, count) => {
       const invoke = window.__OVEX__.core.invoke;
       const [community] = await invoke('list_communities', { limit: 1, offset: 0 });
       const author = window.plinkor.currentUser.id;
       const made = await Promise.all(Array.from({ length: count }, (_, i) =>
         invoke('create_post', { req: { community_id: community.id, post_type: 'text', title: prefix + ' ' + i, content: 'x', url: null }, authorId: author })));
       window.__made = { posts: made };
     })(arguments[0], arguments[1]).catch((error) => { window.__made = { error: String(error) }; });`,
    [prefix, count],
  );
  const made = await session.until('return window.__made', `${count} posts made on A`, 300000);
  assert.equal(made.error, undefined, made.error);
  return made.posts;
}

// Waits until B's store holds every title once; a failure says what is missing or doubled.
async function allOnceOn(session, titles, what) {
  let last = [];
  try {
    await eventually(async () => {
      last = await titlesOn(session);
      return titles.every((title) => last.filter((t) => t === title).length === 1);
    }, what, DELIVERED_MS, 500);
  } catch (error) {
    const missing = titles.filter((title) => !last.includes(title));
    assert.fail(`${error.message}: ${missing.length} missing (${missing.slice(0, 5).join(', ')})`);
  }
  const doubled = last.filter((title, i) => titles.includes(title) && last.indexOf(title) !== i);
  assert.deepEqual(doubled, [], 'none twice');
}

test('over a link that loses a fifth of its datagrams, every post and comment arrives once', { skip: SKIP }, async () => {
  const hosts = await copies.twoHosts();
  const env = await hosts.env();
  const a = await copies.start(hosts.a, copies.profile(), env);
  const b = await copies.start(hosts.b, copies.profile(), env);
  const addressOfB = `${hosts.b.address}:${P2P_PORT}`;
  await answer(a, 'connect_to_peer', { peerAddress: addressOfB });
  await eventually(async () => (await answer(b, 'get_connected_peers', {})).length === 1, 'A dialled back by B');
  // A community to post in, known on both sides before the link turns lossy.
  const [community] = await (async () => {
    const user = await a.script('return window.plinkor.currentUser.id');
    await answer(a, 'create_community', { req: { name: 'lossy', description: 'over a lossy link' }, creatorId: user });
    return answer(a, 'list_communities', { limit: 1, offset: 0 });
  })();
  assert.ok(community);

  // Posts and comments made while the link loses datagrams both ways.
  hosts.a.loseDatagrams(LOSS_PERCENT);
  hosts.b.loseDatagrams(LOSS_PERCENT);
  const posts = await postAtOnce(a, 'lossy', POSTS);
  const user = await a.script('return window.plinkor.currentUser.id');
  const comments = [];
  for (let i = 0; i < COMMENTS; i++) {
    comments.push(
      await answer(a, 'create_comment', {
        req: { post_id: posts[i % posts.length].id, content: `comment ${i}`, parent_id: null },
        authorId: user,
      }),
    );
  }
  hosts.a.loseDatagrams(0);
  hosts.b.loseDatagrams(0);

  await allOnceOn(b, posts.map((post) => post.title), `the ${POSTS} posts on B`);
  let shown = 0;
  await eventually(async () => {
    shown = 0;
    for (const post of posts.slice(0, COMMENTS)) {
      const onB = await answer(b, 'get_comments', { postId: post.id });
      shown += onB.length;
      if (onB.length > 1) throw new Error(`post ${post.title} has ${onB.length} comments on B`);
    }
    return shown === COMMENTS;
  }, () => `the ${COMMENTS} comments on B (${shown} there)`, DELIVERED_MS, 500);

  // A burst made as fast as create_post answers arrives whole.
  const burst = await postAtOnce(a, 'burst', BURST);
  await allOnceOn(b, burst.map((post) => post.title), `the burst of ${BURST} on B`);

  // B is killed; what A posts before it notices is given up, and A's panel
  // says so on B's row.
  process.kill(b.pid, 'SIGKILL');
  await within(b.programExited, 'B to end');
  await postAtOnce(a, 'unheard', UNDELIVERED);
  const said = await a.until(
    `const row = [...document.querySelectorAll('.pm-peer-item')].find((r) => r.dataset.address === arguments[0]);
     const line = row?.querySelector('.pm-peer-undelivered')?.textContent ?? '';
     return line === arguments[1] + ' not delivered to it' ? line : null;`,
    'A’s panel to say what B was not given',
    90000,
    [addressOfB, String(UNDELIVERED)],
  );
  assert.equal(said, `${UNDELIVERED} not delivered to it`);
});
