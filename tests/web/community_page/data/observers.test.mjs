// The community page's scroll and visibility observers in headless Chromium,
// on a real layout that the tests scroll. Time on screen is measured on a
// clock the test sets, so no assertion depends on how fast the machine is.
import { test } from 'node:test';
import assert from 'node:assert/strict';

import { openPage, pageSuite } from '../page/support.mjs';

const FIXTURE = `<!doctype html>
<html><head><meta charset="utf-8"><title>observers</title>
<style>
  body { margin: 0; }
  .item { height: 300px; border-bottom: 1px solid #888; }
  .sentinel { height: 1px; }
  img { display: block; width: 50px; height: 50px; }
</style></head>
<body>
  <div id="top" class="item">top</div>
  <div id="feed"><div id="sentinel">stale</div></div>
  <script type="module">
    import * as observers from './lib/intersectionObserver.js';
    window.observers = observers;
    window.clock = 1000000;
    Date.now = () => window.clock;
    // Resolves once the page has taken in what was changed before the call: a
    // frame has run its scroll events (which the stand-in observer listens
    // to), and the browser's own observers have been told, since a fresh
    // observer's first notice comes in the same delivery as theirs and the
    // task after it runs once that delivery is done.
    const NativeObserver = window.IntersectionObserver;
    const nextTask = () =>
      new Promise((done) => {
        const channel = new MessageChannel();
        channel.port1.onmessage = () => done();
        channel.port2.postMessage(null);
      });
    window.settled = async () => {
      await new Promise((done) => requestAnimationFrame(done));
      if (NativeObserver) {
        await new Promise((done) => {
          const marker = new NativeObserver(() => {
            marker.disconnect();
            done();
          });
          marker.observe(document.body);
        });
      }
      await nextTask();
    };
    window.fill = (count) => {
      const feed = document.getElementById('feed');
      for (let i = 0; i < count; i++) {
        const item = document.createElement('div');
        item.className = 'item';
        item.textContent = 'item ' + i;
        feed.insertBefore(item, feed.lastElementChild);
      }
    };
    window.ready = true;
  </script>
</body></html>`;

const PIXEL = 'data:image/gif;base64,R0lGODlhAQABAAAAACH5BAEKAAEALAAAAAABAAEAAAICTAEAOw==';

const suite = pageSuite({ replace: { 'observers.html': FIXTURE } });

// The fixture in a context of its own, closed when the test ends.
async function openFixture(t, { withoutObserver = false } = {}) {
  const { context, page, logs } = await openPage(suite.browser, `${suite.server.url}/observers.html`, {
    viewport: { width: 800, height: 600 },
    consoleTypes: true,
    prepare: (fresh) =>
      withoutObserver &&
      fresh.addInitScript(() => {
        delete window.IntersectionObserver;
        delete window.IntersectionObserverEntry;
      }),
  });
  t.after(() => context.close());
  await page.waitForFunction(() => window.ready === true);
  return { page, logs };
}

async function scrollTo(page, y) {
  await page.evaluate(async (top) => {
    window.scrollTo(0, top);
    await window.settled();
  }, y);
}

test('endless scrolling asks once per approach, stops at an empty page and starts again after reset', async (t) => {
  const { page, logs } = await openFixture(t);
  await page.evaluate(async () => {
    window.fill(6);
    window.loads = 0;
    window.answers = [true, false, 'boom', true];
    window.scroller = new window.observers.InfiniteScroll(document.getElementById('feed'), async () => {
      window.loads += 1;
      const answer = window.answers.shift();
      if (answer === 'boom') throw new Error('page failed');
      // A page that came in pushes the sentinel out of reach, as a feed page does.
      if (answer === true) window.fill(6);
      return answer;
    });
    await window.settled();
  });
  const shape = await page.evaluate(() => {
    const feed = document.getElementById('feed');
    return {
      stale: feed.querySelectorAll('#sentinel').length,
      last: feed.lastElementChild === window.scroller.sentinel,
      className: window.scroller.sentinel.className,
      id: window.scroller.sentinel.id,
      margin: window.scroller.observer.rootMargin,
      thresholds: window.scroller.observer.thresholds.map((value) => Math.round(value * 1000) / 1000),
    };
  });
  assert.deepEqual(shape, {
    stale: 1,
    last: true,
    className: 'sentinel',
    id: 'sentinel',
    margin: '200px 200px 200px 200px',
    thresholds: [0.1],
  });
  assert.equal(await page.evaluate(() => window.loads), 0, 'far from the sentinel nothing is asked');

  const bottom = () => page.evaluate(() => document.body.scrollHeight);
  await scrollTo(page, await bottom());
  assert.equal(await page.evaluate(() => window.loads), 1);
  await page.evaluate(() => window.settled());
  assert.equal(await page.evaluate(() => window.loads), 1, 'a sentinel pushed out of reach asks nothing more');

  await scrollTo(page, 0);
  await scrollTo(page, await bottom());
  assert.equal(await page.evaluate(() => window.loads), 2, 'the second approach asks again; it answers false');
  assert.equal(await page.evaluate(() => window.scroller.hasMore), false);
  await scrollTo(page, 0);
  await scrollTo(page, await bottom());
  assert.equal(await page.evaluate(() => window.loads), 2, 'nothing more after an empty page');

  await page.evaluate(() => window.scroller.reset());
  await scrollTo(page, 0);
  await scrollTo(page, await bottom());
  assert.equal(await page.evaluate(() => window.loads), 3, 'asked again after reset; this one throws');
  assert.ok(logs.some((line) => line.startsWith('error: Error loading more content:')), logs.join('\n'));
  assert.equal(await page.evaluate(() => [window.scroller.hasMore, window.scroller.loading].join()), 'true,false');
  await scrollTo(page, 0);
  await scrollTo(page, await bottom());
  assert.equal(await page.evaluate(() => window.loads), 4, 'a failed load does not stop the scrolling');

  await page.evaluate(() => window.scroller.destroy());
  assert.equal(await page.evaluate(() => document.querySelectorAll('.sentinel').length), 0);
});

test('a sentinel still in reach after a page asks for the next one at once, until an empty page', async (t) => {
  const { page } = await openFixture(t);
  // Pages far shorter than the viewport, as after a jump to the end: the
  // sentinel never leaves the view, so no new intersection change comes.
  const loads = await page.evaluate(async () => {
    window.fill(3);
    window.scrollTo(0, document.body.scrollHeight);
    let loads = 0;
    const feed = document.getElementById('feed');
    await new Promise((done) => {
      window.scroller = new window.observers.InfiniteScroll(feed, async () => {
        loads += 1;
        if (loads > 5) {
          done();
          return false;
        }
        const item = document.createElement('div');
        item.textContent = 'short page ' + loads;
        feed.insertBefore(item, window.scroller.sentinel);
        return true;
      });
    });
    await window.settled();
    return { loads, hasMore: window.scroller.hasMore };
  });
  assert.deepEqual(loads, { loads: 6, hasMore: false });
  await page.evaluate(() => window.settled());
  assert.equal(await page.evaluate(() => document.querySelectorAll('#feed > div').length), 3 + 5 + 1);
});

test('of a batch of sightings the newest counts: in reach it asks for a page, out of reach it does not', async (t) => {
  const { page } = await openFixture(t);
  // A busy page can have its observer measure twice before it delivers, so
  // one batch carries an earlier state and the present one. The scroller is
  // handed such batches itself.
  const loads = await page.evaluate(async () => {
    const feed = document.getElementById('feed');
    let loads = 0;
    const scroller = new window.observers.InfiniteScroll(feed, async () => {
      loads += 1;
      return false;
    });
    scroller.observer.disconnect();
    await scroller.handle([{ isIntersecting: true }, { isIntersecting: false }]);
    const afterLeaving = loads;
    await scroller.handle([{ isIntersecting: false }, { isIntersecting: true }]);
    return { afterLeaving, afterComing: loads };
  });
  assert.deepEqual(loads, { afterLeaving: 0, afterComing: 1 });
});

test('the root margin option widens how early the next page is asked for', async (t) => {
  const { page } = await openFixture(t);
  // The sentinel ends up 250px below the viewport's bottom edge.
  const loads = await page.evaluate(async () => {
    const place = (id) => {
      const feed = document.createElement('div');
      feed.id = id;
      feed.style.cssText = 'position:absolute;left:0;top:850px;width:10px;';
      document.body.appendChild(feed);
      return feed;
    };
    const counts = { narrow: 0, wide: 0 };
    // Each answers that nothing more is to come, since a sentinel left in
    // reach by a page would be asked again at once.
    const count = (name) => async () => {
      counts[name] += 1;
      return false;
    };
    new window.observers.InfiniteScroll(place('narrow'), count('narrow'), { threshold: 0 });
    new window.observers.InfiniteScroll(place('wide'), count('wide'), { rootMargin: '300px' });
    await window.settled();
    return counts;
  });
  assert.deepEqual(loads, { narrow: 0, wide: 1 });
});

test('time on screen: 999 ms is no view, 1000 ms is one, with its metadata', async (t) => {
  const { page } = await openFixture(t);
  await page.evaluate(async () => {
    window.fill(6);
    window.views = [];
    window.tracker = new window.observers.ViewabilityTracker((id, duration, metadata) =>
      window.views.push({ id, duration, metadata }),
    );
    const first = document.getElementById('top');
    const second = document.querySelector('#feed .item');
    window.tracker.track(first, 'post-1', { type: 'post' });
    window.tracker.track(second, 'post-2');
    await window.settled();
  });
  const attributes = await page.evaluate(() => {
    const first = document.getElementById('top');
    return [first.getAttribute('data-item-id'), first.getAttribute('data-metadata')];
  });
  assert.deepEqual(attributes, ['post-1', '{"type":"post"}']);

  await page.evaluate(() => (window.clock += 999));
  await scrollTo(page, 3000);
  assert.deepEqual(await page.evaluate(() => window.views), []);

  await scrollTo(page, 0);
  await page.evaluate(() => (window.clock += 1000));
  await scrollTo(page, 3000);
  const views = await page.evaluate(() => window.views);
  assert.deepEqual(views, [
    { id: 'post-1', duration: 1000, metadata: { type: 'post' } },
    { id: 'post-2', duration: 1000, metadata: {} },
  ]);

  await scrollTo(page, 0);
  await page.evaluate(async () => {
    window.clock += 5000;
    window.tracker.untrack(document.querySelector('#feed .item'));
    window.tracker.destroy();
    window.scrollTo(0, 3000);
    await window.settled();
  });
  assert.equal((await page.evaluate(() => window.views)).length, 2, 'an item still on screen when tracking ends is no view');
});

test('lazy images load when they come near, and images that have a source are left alone', async (t) => {
  const { page } = await openFixture(t);
  const state = await page.evaluate(
    async ({ pixel }) => {
      window.fill(8);
      const items = document.querySelectorAll('#feed .item');
      const far = document.createElement('img');
      far.setAttribute('data-src', pixel + '#far');
      items[6].appendChild(far);
      const kept = document.createElement('img');
      kept.src = pixel + '#own';
      kept.setAttribute('data-src', pixel + '#other');
      items[0].appendChild(kept);
      const near = document.createElement('img');
      near.setAttribute('data-src', pixel + '#near');
      items[0].appendChild(near);
      window.lazy = new window.observers.LazyMedia({ rootMargin: '', threshold: 0 });
      window.lazy.observeAll(document.getElementById('feed'));
      window.lazy.observe(document.getElementById('top'));
      await window.settled();
      return {
        far: [far.getAttribute('src'), far.getAttribute('data-src')],
        kept: [kept.getAttribute('src'), kept.getAttribute('data-src')],
        near: [near.getAttribute('src'), near.getAttribute('data-src')],
        margin: window.lazy.observer.rootMargin,
      };
    },
    { pixel: PIXEL },
  );
  assert.deepEqual(state, {
    far: [null, `${PIXEL}#far`],
    kept: [`${PIXEL}#own`, `${PIXEL}#other`],
    near: [`${PIXEL}#near`, null],
    margin: '50px 50px 50px 50px',
  });
  await scrollTo(page, 1900);
  const far = await page.evaluate(() => {
    const image = document.querySelectorAll('#feed .item')[6].querySelector('img');
    return [image.getAttribute('src'), image.getAttribute('data-src')];
  });
  assert.deepEqual(far, [`${PIXEL}#far`, null]);
});

test('reveal classes: added on entry, kept unless the element asks to repeat', async (t) => {
  const { page } = await openFixture(t);
  const classes = () =>
    page.evaluate(() => [...document.querySelectorAll('#feed .item')].slice(0, 3).map((e) => e.classList.contains('shown')));
  await page.evaluate(async () => {
    window.fill(6);
    const [plain, once, repeat] = document.querySelectorAll('#feed .item');
    for (const element of [plain, once, repeat]) {
      element.setAttribute('data-animate', '');
      element.style.height = '60px';
    }
    once.setAttribute('data-animate-once', '');
    repeat.setAttribute('data-animate-repeat', '');
    window.animator = new window.observers.VisibilityAnimator({ animationClass: 'shown' });
    window.animator.observeAll(document.getElementById('feed'));
    await window.settled();
  });
  assert.deepEqual(await classes(), [true, true, true]);
  await scrollTo(page, 3000);
  assert.deepEqual(await classes(), [true, true, false]);
  await page.evaluate(() => document.querySelectorAll('#feed .item')[1].classList.remove('shown'));
  await scrollTo(page, 0);
  assert.deepEqual(await classes(), [true, false, true], 'an element revealed once is no longer watched');
});

test('without a native intersection observer the stand-in drives the same classes', async (t) => {
  const { page, logs } = await openFixture(t, { withoutObserver: true });
  assert.equal(await page.evaluate(() => window.observers.isIntersectionObserverSupported()), false);
  await page.evaluate(() => window.observers.ensureIntersectionObserver());
  assert.ok(logs.includes('warning: IntersectionObserver not supported, loading polyfill...'), logs.join('\n'));
  assert.equal(await page.evaluate(() => window.observers.isIntersectionObserverSupported()), true);
  await page.evaluate(async () => {
    window.fill(6);
    window.loads = 0;
    window.scroller = new window.observers.InfiniteScroll(document.getElementById('feed'), async () => {
      window.loads += 1;
      window.fill(6);
      return true;
    });
    window.animator = new window.observers.VisibilityAnimator();
    window.animator.observe(document.querySelectorAll('#feed .item')[5]);
    await window.settled();
  });
  assert.equal(await page.evaluate(() => window.loads), 0);
  const bottom = () => page.evaluate(() => document.body.scrollHeight);
  await scrollTo(page, await bottom());
  await page.waitForFunction(() => window.loads === 1);
  assert.equal(
    await page.evaluate(() => document.querySelectorAll('#feed .item')[5].classList.contains('visible')),
    true,
  );
  await scrollTo(page, 0);
  await scrollTo(page, await bottom());
  await page.waitForFunction(() => window.loads === 2);
});
