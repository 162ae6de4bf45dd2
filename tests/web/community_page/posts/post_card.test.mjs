// Post cards built in a real page: what they show, how their texts stay text,
// the media of each post type and the callbacks of their buttons.
import test, { before, after } from 'node:test';
import assert from 'node:assert/strict';

import { launchBrowser, openFixture, servePosts, nativePost } from './posts_support.mjs';

let server;
let browser;
let page;
let context;

before(async () => {
  server = await servePosts();
  browser = await launchBrowser();
  ({ page, context } = await openFixture(browser, server));
});

after(async () => {
  await context?.close();
  await browser?.close();
  await server?.close();
});

// Builds a card in the page and answers what the test wants to read of it.
function buildCard(post, { withCallbacks = true, reader = 'reader-id' } = {}) {
  return page.evaluate(
    ({ post, withCallbacks, reader }) => {
      window.__events = [];
      const callbacks = withCallbacks
        ? {
            onVote: (id, value) => window.__events.push(['vote', id, value]),
            onComment: (id) => window.__events.push(['comment', id]),
            onClick: (id) => window.__events.push(['click', id]),
          }
        : {};
      const card = window.__mods.postCard.createPostCard(post, reader, callbacks);
      const host = document.getElementById('host');
      host.replaceChildren(card);
      const text = (selector) => card.querySelector(selector)?.textContent ?? null;
      return {
        tag: card.tagName,
        className: card.className,
        postId: card.dataset.postId,
        community: text('.post-community'),
        author: text('.post-author'),
        mark: card.querySelector('.author-mark')?.className ?? null,
        markText: card.querySelector('.author-mark')?.textContent ?? null,
        time: text('.post-time'),
        title: text('.post-title'),
        titleHtml: card.querySelector('.post-title').innerHTML,
        content: text('.post-content'),
        score: text('.vote-score'),
        comments: text('.comment-btn'),
        share: text('.share-btn'),
        sparkTitle: card.querySelector('.neural-sparkline').title,
        sparkPath: card.querySelector('.neural-sparkline path').getAttribute('d'),
        hasMedia: card.querySelector('.post-media') !== null,
        elementCount: card.querySelectorAll('*').length,
      };
    },
    { post, withCallbacks, reader },
  );
}

test('a native text post shows its header, title, body and figures', async () => {
  const post = nativePost({ vote_score: 4523, comment_count: 1, created_at: new Date(Date.now() - 7200 * 1000).toISOString() });
  const card = await buildCard(post);
  assert.equal(card.tag, 'ARTICLE');
  assert.equal(card.className, 'post-card');
  assert.equal(card.postId, post.id);
  assert.equal(card.community, 'p/cryptography');
  assert.equal(card.author, 'u/ada');
  assert.equal(card.time, '2 hours ago');
  assert.equal(card.title, 'A post');
  assert.equal(card.content, 'Some body');
  assert.equal(card.score, '4.5k');
  assert.equal(card.comments.trim(), '1 comment');
  assert.equal(card.share.trim(), 'Share');
  assert.equal(card.sparkTitle, 'Neural Resonance Activity');
  assert.equal(card.hasMedia, false);
});

test('missing names fall back and record texts stay text', async () => {
  const card = await buildCard(
    nativePost({
      community_name: null,
      author_username: null,
      title: '<img src=x onerror="window.__pwned=1"> & <b>bold</b>',
      content: 'line one\nline <i>two</i>',
      comment_count: 0,
    }),
  );
  assert.equal(card.community, 'p/unknown');
  assert.equal(card.author, 'u/anonymous');
  assert.equal(card.title, '<img src=x onerror="window.__pwned=1"> & <b>bold</b>');
  assert.match(card.titleHtml, /^&lt;img/);
  assert.equal(card.content, 'line one line <i>two</i>');
  assert.equal(card.comments.trim(), '0 comments');
  assert.equal(await page.evaluate(() => window.__pwned ?? null), null);
  assert.equal(await page.evaluate(() => document.querySelectorAll('#host img, #host b, #host i').length), 0);
});

// A stranger may take the reader's name; the reader's own posts carry a mark
// no other author's can, and every other author shows the start of its id.
test("a stranger under the reader's name is drawn apart from the reader's own posts", async () => {
  const reader = '11111111-2222-4333-8444-555555555555';
  const stranger = 'aaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee';
  const other = 'aaaaaaa1-bbbb-4ccc-8ddd-eeeeeeeeeeee';
  const own = await buildCard(nativePost({ author_id: reader, author_username: 'ada', created_at: new Date().toISOString() }), { reader });
  const taken = await buildCard(nativePost({ author_id: stranger, author_username: 'ada', created_at: new Date().toISOString() }), { reader });
  const third = await buildCard(nativePost({ author_id: other, author_username: 'ada', created_at: new Date().toISOString() }), { reader });
  assert.equal(own.author, 'u/ada');
  assert.equal(taken.author, 'u/ada');
  assert.equal(own.mark, 'author-mark author-you');
  assert.equal(taken.mark, 'author-mark author-id');
  assert.equal(own.markText, 'you');
  assert.equal(taken.markText, '#aaaaaaaa');
  assert.notEqual(taken.markText, third.markText, 'two strangers of one name are told apart too');
});

test('an empty body draws no paragraph', async () => {
  const card = await buildCard(nativePost({ content: '' }));
  assert.equal(card.content, null);
});

test("each post type draws its own media on the reader's own posts, and only with a url", async () => {
  const own = { reader: nativePost().author_id };
  await buildCard(nativePost({ post_type: 'link', url: 'https://news.example.org/story/1?x=2' }), own);
  const link = await page.evaluate(() => {
    const a = document.querySelector('#host .post-link');
    return { tag: a.tagName, text: a.textContent, href: a.href, target: a.target, rel: a.rel };
  });
  assert.deepEqual(link, {
    tag: 'A',
    text: 'news.example.org',
    href: 'https://news.example.org/story/1?x=2',
    target: '_blank',
    rel: 'noopener noreferrer',
  });

  await buildCard(nativePost({ post_type: 'link', url: 'javascript:window.__pwned=2' }), own);
  const unsafe = await page.evaluate(() => {
    const link = document.querySelector('#host .post-link');
    link.click();
    return { tag: link.tagName, text: link.textContent, pwned: window.__pwned ?? null };
  });
  assert.deepEqual(unsafe, { tag: 'SPAN', text: 'javascript:window.__pwned=2', pwned: null });

  await buildCard(nativePost({ post_type: 'image', title: 'A picture', url: 'http://127.0.0.1:9/picture.png' }), own);
  const image = await page.evaluate(() => {
    const img = document.querySelector('#host img.post-image');
    return { src: img.getAttribute('src'), deferred: img.dataset.src, alt: img.alt };
  });
  assert.deepEqual(image, { src: null, deferred: 'http://127.0.0.1:9/picture.png', alt: 'A picture' });

  await buildCard(nativePost({ post_type: 'video', url: 'http://127.0.0.1:9/clip' }), own);
  const video = await page.evaluate(() => {
    const v = document.querySelector('#host video');
    return {
      controls: v.controls,
      preload: v.preload,
      inline: v.hasAttribute('playsinline'),
      sources: [...v.querySelectorAll('source')].map((s) => [s.getAttribute('src'), s.type]),
      fallback: v.textContent.trim(),
      boxed: v.parentElement.classList.contains('video-container'),
    };
  });
  assert.deepEqual(video, {
    controls: true,
    preload: 'metadata',
    inline: true,
    sources: [
      ['http://127.0.0.1:9/clip', 'video/mp4'],
      ['http://127.0.0.1:9/clip', 'video/webm'],
    ],
    fallback: 'Your browser does not support the video tag.',
    boxed: true,
  });

  for (const post of [
    nativePost({ post_type: 'text', url: 'https://example.org/' }),
    nativePost({ post_type: 'link', url: null }),
    nativePost({ post_type: 'image' }),
  ]) {
    assert.equal((await buildCard(post, own)).hasMedia, false, `${post.post_type} with url ${post.url}`);
  }
});

// Someone else's picture or video is fetched only once the reader asks, and
// never from this computer's own networks; media inside the post needs no
// fetch and is drawn as before.
test("others' media waits for a click and is never fetched from local addresses", async () => {
  const requested = [];
  const note = (request) => requested.push(request.url());
  page.on('request', note);
  try {
    const state = () =>
      page.evaluate(() => {
        const media = document.querySelector('#host .post-media');
        return {
          reveal: media.querySelector('.post-media-reveal')?.textContent ?? null,
          refused: media.querySelector('.post-media-refused')?.textContent ?? null,
          image: media.querySelector('img')?.getAttribute('src') ?? null,
          deferred: media.querySelector('img')?.dataset.src ?? null,
          sources: [...media.querySelectorAll('video source')].map((s) => s.getAttribute('src')),
        };
      });
    const reveal = () => page.click('#host .post-media-reveal');
    const shown = { reveal: null, refused: null, image: null, deferred: null, sources: [] };

    await buildCard(nativePost({ post_type: 'image', url: 'https://pictures.example/p.png?who=me' }));
    assert.deepEqual(await state(), { ...shown, reveal: 'Show image from pictures.example' });
    assert.deepEqual(requested.filter((url) => url.includes('pictures.example')), [], 'nothing before the click');
    await reveal();
    assert.deepEqual(await state(), { ...shown, image: 'https://pictures.example/p.png?who=me' });

    for (const [post_type, url, host] of [
      ['image', 'http://127.0.0.1:9/picture.png', '127.0.0.1'],
      ['image', 'http://[::1]:8080/', '[::1]'],
      ['video', 'http://192.168.1.1/admin', '192.168.1.1'],
      ['image', 'http://169.254.169.254/latest/meta-data', '169.254.169.254'],
    ]) {
      await buildCard(nativePost({ post_type, url }));
      assert.equal((await state()).reveal, `Show ${post_type} from ${host}`);
      await reveal();
      assert.deepEqual(
        await state(),
        { ...shown, refused: `Not shown: ${host} is an address of this computer or its local network` },
        url,
      );
    }

    await buildCard(nativePost({ post_type: 'video', url: 'https://clips.example/c.mp4' }));
    await reveal();
    assert.deepEqual(await state(), { ...shown, sources: ['https://clips.example/c.mp4', 'https://clips.example/c.mp4'] });

    const inline = 'data:image/gif;base64,R0lGODlhAQABAAAAACw=';
    await buildCard(nativePost({ post_type: 'image', url: inline }));
    assert.deepEqual(await state(), { ...shown, deferred: inline });
    assert.deepEqual(
      requested.filter((url) => /127\.0\.0\.1:9\/picture|\[::1\]|192\.168|169\.254/.test(url)),
      [],
      'no local address was asked',
    );
  } finally {
    page.off('request', note);
  }
});

test('votes mark one button and report each click; the score stays', async () => {
  const post = nativePost({ vote_score: 12 });
  await buildCard(post);
  const marks = () =>
    page.evaluate(() => ({
      up: document.querySelector('#host .upvote').classList.contains('upvoted'),
      down: document.querySelector('#host .downvote').classList.contains('downvoted'),
      score: document.querySelector('#host .vote-score').textContent,
    }));
  await page.click('#host .upvote');
  assert.deepEqual(await marks(), { up: true, down: false, score: '12' });
  await page.click('#host .downvote');
  assert.deepEqual(await marks(), { up: false, down: true, score: '12' });
  await page.click('#host .downvote');
  await page.click('#host .comment-btn');
  await page.click('#host .post-title');
  await page.click('#host .share-btn');
  assert.deepEqual(await page.evaluate(() => window.__events), [
    ['vote', post.id, 1],
    ['vote', post.id, -1],
    ['vote', post.id, -1],
    ['comment', post.id],
    ['click', post.id],
  ]);
});

test('a card without callbacks ignores its buttons', async () => {
  await buildCard(nativePost(), { withCallbacks: false });
  await page.click('#host .upvote');
  await page.click('#host .downvote');
  await page.click('#host .comment-btn');
  const state = await page.evaluate(() => ({
    marked: document.querySelectorAll('#host .upvoted, #host .downvoted').length,
    events: window.__events.length,
  }));
  assert.deepEqual(state, { marked: 0, events: 0 });
});

test('two cards of one post draw the same sparkline', async () => {
  const first = await buildCard(nativePost());
  const second = await buildCard(nativePost({ title: 'other title', vote_score: -3 }));
  const other = await buildCard(nativePost({ id: '11111111-2222-4333-8444-555555555555' }));
  assert.equal(first.sparkPath, second.sparkPath);
  assert.notEqual(first.sparkPath, other.sparkPath);
});
