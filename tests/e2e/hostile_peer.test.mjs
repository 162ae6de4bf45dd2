// The real program on a host of its own (a network namespace) with peers on a
// second host, built from the project's own node and sync engine: a hostile
// one that writes in the local user's name, sends figures and dates of its
// choosing and floods for a minute, an honest one that posts meanwhile, and a
// third that falls silent and sends a frame of its own session again from a
// forged source. The hosts' addresses are in the loopback range, so nothing
// leaves the machine.
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync, statSync } from 'node:fs';
import { spawnSync } from 'node:child_process';
import os from 'node:os';
import path from 'node:path';
import { after, test } from 'node:test';

import { CommunityPeer } from '../support/community_peer.mjs';
import { eventually } from '../support/eventually.mjs';
import { skipWithoutNamespaces, twoHosts } from '../support/network_namespaces.mjs';
import { BrowserSession } from '../support/webdriver_session.mjs';

const P2P_PORT = 7432;
const FLOOD_SECONDS = 60;
// What docs/bounds.md states one peer can add to the store: 1,000,000 bytes of
// records a minute, so at most twice that over any 60 s (a window may turn
// within them), and the file's own structure on top (about a tenth here).
const PEER_BYTES_PER_MINUTE = 1_000_000;
const FILE_GROWTH_BOUND = 2 * PEER_BYTES_PER_MINUTE * 1.25;
// Records near the largest a peer may send; the bound lets in about 2 *
// 1,000,000 / 60,000 = 33 of them in the flood's minute, so far more refusals
// than that show the flood met the bound.
const FLOOD_RECORD_BYTES = 60_000;
const FLOOD_REFUSED_AT_LEAST = 100;
// A sealed frame: what one frame sent again may get back, at most once.
const SEALED_FRAME = 584;

const SKIP = skipWithoutNamespaces();

let hosts = null;
const cleanups = [];
after(async () => {
  for (const cleanup of cleanups.reverse()) await cleanup();
  await hosts?.remove();
});

function ip(...args) {
  const run = spawnSync('ip', args, { encoding: 'utf8' });
  if (run.status !== 0) throw new Error(`ip ${args.join(' ')}: ${run.stderr}`);
}

async function answer(session, command, args) {
  const reply = await session.invoke(command, args);
  if ('err' in reply) throw new Error(`${command}: ${reply.err}`);
  return reply.ok;
}

function postMessage(post) {
  return JSON.stringify({ PostCreated: { post, author_id: post.author_id } });
}

function commentMessage(comment) {
  return JSON.stringify({ CommentCreated: { comment, author_id: comment.author_id } });
}

function newPost(fields) {
  return {
    id: crypto.randomUUID(),
    community_id: crypto.randomUUID(),
    author_id: crypto.randomUUID(),
    post_type: 'text',
    title: 'a post',
    content: 'body',
    url: null,
    vote_score: 0,
    comment_count: 0,
    neural_embedding: null,
    created_at: new Date().toISOString(),
    author_username: 'mallory',
    community_name: 'elsewhere',
    ...fields,
  };
}

test('a hostile peer speaks only for itself, is bounded, and cannot aim the program elsewhere', { skip: SKIP }, async (t) => {
  hosts = await twoHosts();
  const { a, b } = hosts;
  // More addresses of the peers' host: the honest peer's, the forger's, and
  // the one the forger gives as the source of its frame.
  const honestAddress = '127.0.1.3';
  const forgedAddress = '127.0.1.4';
  const forgerAddress = '127.0.1.5';
  for (const address of [honestAddress, forgedAddress, forgerAddress]) {
    ip('-n', b.name, 'addr', 'add', `${address}/24`, 'dev', b.device);
  }

  const dataHome = mkdtempSync(path.join(os.tmpdir(), 'ovex-hostile-profile-'));
  cleanups.push(() => rmSync(dataHome, { recursive: true, force: true, maxRetries: 20, retryDelay: 100 }));
  const store = path.join(dataHome, 'com.vendrix.ovex-browser', 'community.sqlite3');
  const session = await BrowserSession.start(process.env.OVEX_BROWSER, {
    attached: true,
    host: a,
    env: { ...(await hosts.env()), XDG_DATA_HOME: dataHome },
  });
  cleanups.push(() => session.stop());
  let honest = null;
  try {
    await session.navigate('plinkor://localhost/feed');
    const user = await session.until(
      'return window.plinkor?.currentUser?.id ? window.plinkor.currentUser : null',
      'the page and its user',
    );
    const community = await answer(session, 'create_community', { req: { name: 'home', description: null } });
    const own = await answer(session, 'create_post', {
      req: { community_id: community.id, post_type: 'text', title: 'My own post', content: 'mine', url: null },
      authorId: user.id,
    });

    const hostile = await CommunityPeer.start(b, b.address);
    honest = await CommunityPeer.start(b, honestAddress);
    const forger = await CommunityPeer.start(b, forgerAddress);
    cleanups.push(() => hostile.stop(), () => honest.stop(), () => forger.stop());
    for (const peer of [hostile, honest, forger]) {
      const connected = await peer.ask(`connect ${a.address}:${P2P_PORT}`);
      assert.match(connected, /^OK /, `${peer.address}: ${connected}`);
    }

    // In the local user's name: a post that would top their profile, and a
    // comment that would sort first under their own post.
    const forged = newPost({ author_id: user.id, author_username: user.username, title: 'I endorse this scam' });
    const forgedComment = {
      id: crypto.randomUUID(),
      post_id: own.id,
      parent_id: null,
      author_id: user.id,
      content: 'I endorse this scam too',
      vote_score: 999,
      depth: 0,
      created_at: new Date().toISOString(),
      author_username: user.username,
    };
    // Its own post, with figures and a date of its choosing.
    const boosted = newPost({
      title: 'Dated ahead',
      vote_score: 2147483647,
      comment_count: -2147483648,
      created_at: '2261-01-01T00:00:00Z',
    });
    // Its own post is signed by its own key, under the id that key names.
    boosted.author_id = (await hostile.ask('author')).slice('OK '.length);
    for (const message of [postMessage(forged), commentMessage(forgedComment)]) {
      assert.equal(await hostile.ask(`sign ${message}`), 'OK');
    }
    assert.equal(await hostile.ask(`sign ${postMessage(boosted)}`), 'OK');
    const sentAt = Date.now();
    const kept = await eventually(async () => answer(session, 'get_post', { id: boosted.id }), 'the dated post on the program');
    assert.equal(kept.vote_score, 0, 'the score is this copy’s own');
    assert.equal(kept.comment_count, 0, 'the count is this copy’s own');
    assert.ok(Date.parse(kept.created_at) <= Date.now() && Date.parse(kept.created_at) >= sentAt - 60000, `dated at its receipt: ${kept.created_at}`);
    assert.equal(kept.author_username, 'mallory', 'named as its author’s copy named it');
    await eventually(
      () => session.stderr.includes(`is a user of this copy`) && session.stderr.includes(forgedComment.id),
      'both refusals said',
    );
    assert.equal(await answer(session, 'get_post', { id: forged.id }), null);
    assert.deepEqual(await answer(session, 'get_comments', { postId: own.id }), []);
    // What the page draws: the user's post under their name, the dated one
    // as new and without its figures, no scam.
    const cards = await session.settle(`async () => {
      await window.plinkor.feed.refresh();
      return [...document.querySelectorAll('#feed-container .post-card')].map((card) => ({
        title: card.querySelector('.post-title').textContent,
        author: card.querySelector('.post-author').textContent,
        time: card.querySelector('.post-time').textContent,
        score: card.querySelector('.vote-score').textContent,
        comments: card.querySelector('.comment-count').textContent,
      }));
    }`);
    assert.ok('ok' in cards, cards.err);
    assert.ok(!cards.ok.some((card) => card.title.includes('scam')), JSON.stringify(cards.ok));
    assert.deepEqual(
      cards.ok.find((card) => card.title === 'My own post'),
      { title: 'My own post', author: `u/${user.username}`, time: 'just now', score: '0', comments: '0 comments' },
    );
    assert.deepEqual(
      cards.ok.find((card) => card.title === 'Dated ahead'),
      { title: 'Dated ahead', author: 'u/mallory', time: 'just now', score: '0', comments: '0 comments' },
    );

    // A minute of flooding, twenty times a second with records near the
    // largest a peer may send; meanwhile the honest peer posts twenty times,
    // and the forger falls silent, sends a frame of its own session again
    // from another address and counts what comes back there.
    const before = statSync(store).size;
    assert.equal(await hostile.ask(`flood ${FLOOD_SECONDS} ${FLOOD_RECORD_BYTES} 20`), 'OK');
    const honestPosts = [];
    const honestAuthor = (await honest.ask('author')).slice('OK '.length);
    const honestPosting = (async () => {
      for (let i = 0; i < 20; i += 1) {
        const post = newPost({ title: `honest ${i}`, author_username: 'hal', author_id: honestAuthor });
        honestPosts.push(post);
        assert.equal(await honest.ask(`sign ${postMessage(post)}`), 'OK');
        await new Promise((resolve) => setTimeout(resolve, (FLOOD_SECONDS * 1000) / 25));
      }
    })();
    const forgedAnswer = await forger.ask(`forge ${forgedAddress} ${FLOOD_SECONDS}`, (FLOOD_SECONDS + 60) * 1000);
    await honestPosting;
    const flooded = await hostile.ask('wait', 120000);
    assert.match(flooded, /^FLOODED \d+$/);
    // The flood is far more than the bound lets in, or the bound would not
    // have been tried.
    const floodedPosts = Number(flooded.slice('FLOODED '.length));
    assert.ok(floodedPosts * FLOOD_RECORD_BYTES >= 4 * FILE_GROWTH_BOUND, `the flood was too small to try the bound: ${flooded}`);

    const [, count, largest, frame] = /^FORGED (\d+) (\d+) (\d+)$/.exec(forgedAnswer) ?? [];
    assert.ok(count !== undefined, forgedAnswer);
    assert.equal(Number(frame), SEALED_FRAME);
    assert.ok(Number(count) <= 1, `at most one packet back to the forged source: ${forgedAnswer}`);
    assert.ok(Number(largest) <= Number(frame), `no larger than the frame: ${forgedAnswer}`);

    // Each honest post is stored, or its sender says it could not deliver
    // it. On a busy machine the flood can keep the program from answering the
    // honest peer's probes until its liveness rule ends the session; what was
    // in flight on it is then given up and said, never lost in silence. The
    // sender goes on for two minutes before it gives up on a peer still there.
    const saidUndelivered = (post) =>
      [...honest.lines, honest.stderr].some((text) => text.includes(`Could not deliver post ${post.id}`));
    const undelivered = [];
    for (const post of honestPosts) {
      const stored = await eventually(
        async () => (saidUndelivered(post) ? 'undelivered' : answer(session, 'get_post', { id: post.id })),
        `the honest post ${post.title}, or its sender's word that it was not delivered`,
        180000,
      );
      if (stored === 'undelivered') undelivered.push(post.title);
    }
    if (undelivered.length > 0) t.diagnostic(`the honest peer said it could not deliver ${undelivered.join(', ')}`);
    const grown = statSync(store).size - before;
    assert.ok(grown <= FILE_GROWTH_BOUND, `the store grew by ${grown} bytes in the minute (${flooded})`);

    // The user sees that the hostile peer's records were refused: past the
    // few the bound lets in, the flood is refused where the user sees it, not
    // only the two records in the user's name. The panel refreshes on its own
    // pace, so its row is read until it has caught up.
    const refusedRow = await session.until(
      `const row = [...document.querySelectorAll('.pm-peer-item')].find((r) => r.dataset.address === arguments[0]);
       const text = row?.querySelector('.pm-peer-past-bounds')?.textContent ?? '';
       const count = /^(\\d+) records? refused: past its bounds$/.exec(text)?.[1];
       return count !== undefined && Number(count) >= arguments[1] ? text : null;`,
      `at least ${FLOOD_REFUSED_AT_LEAST} refusals on the hostile peer’s row (${flooded})`,
      30000,
      [hostile.address, FLOOD_REFUSED_AT_LEAST],
    );
    console.log(`store growth ${grown} bytes; ${flooded}; ${forgedAnswer}; ${refusedRow}`);
  } catch (error) {
    error.message += `\n--- program:\n${session.stderr.split('\n').filter((l) => !l.startsWith('[Asset')).slice(-40).join('\n')}`;
    if (honest) error.message += `\n--- honest peer:\n${[...honest.lines, ...honest.stderr.split('\n')].slice(-20).join('\n')}`;
    throw error;
  }
});
