// Two copies of the real program on hosts of their own (network namespaces),
// A and D, who have not met, and a hostile peer C built from the project's
// own node, which has seen A's posts and reaches D first. C passes on A's
// posts exactly as A signed them, then a post and a comment in A's name and
// an edit of A's post, signed by its own key: D keeps A's posts, refuses the
// rest, and when A meets D, A's next post is stored and drawn on D's page.
// D's peer panel names C for the forgeries, never A. The hosts' addresses are
// in the loopback range, so nothing leaves the machine.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { after, test } from 'node:test';

import { CommunityCopies, answer } from '../support/community_copies.mjs';
import { CommunityPeer } from '../support/community_peer.mjs';
import { eventually } from '../support/eventually.mjs';
import { skipWithoutNamespaces } from '../support/network_namespaces.mjs';

const P2P_PORT = 7432;
// A post or comment reaches a connected copy within 15 s.
const SYNC_MS = 15000;
const SKIP = skipWithoutNamespaces();

const programs = new CommunityCopies();
let hostile = null;
after(async () => {
  await hostile?.stop();
  await programs.removeAll();
});

function ip(...args) {
  const run = spawnSync('ip', args, { encoding: 'utf8' });
  if (run.status !== 0) throw new Error(`ip ${args.join(' ')}: ${run.stderr}`);
}

const message = (tag, body) => JSON.stringify({ [tag]: body });

// What D's panel shows on the rows of the given addresses.
const PANEL_ROWS = `return arguments[0].map((address) => {
    const row = [...document.querySelectorAll('.pm-peer-item')].find((r) => r.dataset.address === address);
    return row ? [address, [...row.querySelectorAll('.pm-peer-refused')].map((line) => line.textContent)] : null;
  });`;

test('a relay passes on an author’s signed posts but cannot write in the author’s name', { skip: SKIP }, async () => {
  const hosts = await programs.twoHosts();
  const env = await hosts.env();
  const a = await programs.start(hosts.a, programs.profile(), env);
  const d = await programs.start(hosts.b, programs.profile(), env);
  const addressOfA = `${hosts.a.address}:${P2P_PORT}`;
  const addressOfD = `${hosts.b.address}:${P2P_PORT}`;
  try {
    const userA = await a.until('return window.plinkor?.currentUser ?? null', 'A’s user');
    const community = await answer(a, 'create_community', { req: { name: 'hikers', description: null } });

    // C, on D's host under an address of its own, meets A first and is sent A's posts.
    const addressOfC = '127.0.1.3';
    ip('-n', hosts.b.name, 'addr', 'add', `${addressOfC}/24`, 'dev', hosts.b.device);
    hostile = await CommunityPeer.start(hosts.b, addressOfC, 'collect');
    assert.match(await hostile.ask(`connect ${addressOfA}`), /^OK /);
    await eventually(
      async () => (await answer(a, 'get_connected_peers', {})).includes(hostile.address),
      'A to dial C back',
      SYNC_MS,
    );
    const genuine = await answer(a, 'create_post', {
      req: { community_id: community.id, post_type: 'text', title: 'Meet-up on Saturday', content: 'at ten', url: null },
      authorId: userA.id,
    });
    await eventually(async () => (await hostile.ask('collected')) !== 'OK 0', 'C to have A’s post', SYNC_MS);

    // Then it reaches D, before A does, and sends A's post as A signed it,
    // and its own words in A's name.
    assert.match(await hostile.ask(`connect ${addressOfD}`), /^OK /);
    assert.match(await hostile.ask('relay'), /^OK [1-9]/);
    const forged = {
      ...genuine,
      id: crypto.randomUUID(),
      title: 'Meet-up cancelled',
      content: 'pay the deposit to account 12345 instead',
      created_at: new Date().toISOString(),
    };
    const forgedComment = {
      id: crypto.randomUUID(),
      post_id: genuine.id,
      parent_id: null,
      author_id: userA.id,
      content: 'the deposit goes to account 12345',
      vote_score: 0,
      depth: 0,
      created_at: new Date().toISOString(),
      author_username: userA.username,
    };
    const edit = {
      post_id: genuine.id,
      changes: { title: 'Meet-up cancelled', content: 'pay to account 12345', edited_at: new Date(Date.now() + 1000).toISOString() },
    };
    for (const line of [
      message('PostCreated', { post: forged, author_id: userA.id }),
      message('CommentCreated', { comment: forgedComment, author_id: userA.id }),
      message('PostUpdated', edit),
    ]) {
      assert.equal(await hostile.ask(`sign ${line}`), 'OK');
    }

    const kept = await eventually(async () => answer(d, 'get_post', { id: genuine.id }), 'A’s post on D', SYNC_MS);
    assert.equal(kept.author_id, userA.id);
    await eventually(
      () => d.stderr.includes(forged.id) && d.stderr.includes(forgedComment.id) && d.stderr.includes(`an edit of post ${genuine.id}`),
      'the three forgeries refused on D',
      SYNC_MS,
    );
    assert.equal(await answer(d, 'get_post', { id: forged.id }), null);
    assert.deepEqual(await answer(d, 'get_comments', { postId: genuine.id }), []);
    assert.equal((await answer(d, 'get_post', { id: genuine.id })).title, 'Meet-up on Saturday');

    // A meets D: its next post is stored and drawn.
    await answer(a, 'connect_to_peer', { peerAddress: addressOfD });
    const next = await answer(a, 'create_post', {
      req: { community_id: community.id, post_type: 'text', title: 'See you there', content: 'bring water', url: null },
      authorId: userA.id,
    });
    await eventually(async () => answer(d, 'get_post', { id: next.id }), 'A’s next post on D', SYNC_MS);
    await d.until(
      `return [...document.querySelectorAll('#feed-container .post-card')].some((card) => card.dataset.postId === arguments[0])`,
      'A’s next post drawn on D',
      SYNC_MS,
      [next.id],
    );

    // D's panel blames C for the three, and A for nothing.
    let shown = null;
    await eventually(async () => {
      shown = await d.script(PANEL_ROWS, [[hostile.address, addressOfA]]);
      return shown[0]?.[1].includes('3 records refused: in a name it does not own') && shown[1]?.[1].length === 0;
    }, 'the panel to name C and not A', 30000).catch((error) => {
      throw new Error(`${error.message}; the panel showed ${JSON.stringify(shown)}`);
    });
  } catch (error) {
    error.message += `\n--- D:\n${d.stderr.split('\n').filter((l) => l.includes('SyncEngine')).slice(-30).join('\n')}`;
    throw error;
  }
});
