// The community page's feed: its first page in the order chosen, the next
// pages as the reader scrolls (a window of cards kept in the page), posts
// that peers' copies bring, and search results in its place.
import PlinkorAPI, { messageOf } from './lib/api.js';
import { InfiniteScroll, ViewabilityTracker } from './lib/intersectionObserver.js';
import { FeedWindow } from './lib/feed_window.js';
import { commentArrived } from './components/CommentModal.js';
import { createPostCard, showVote } from './components/PostCard.js';
import { el } from './components/view-helpers.js';
import { LatestCall } from '../shared/latest_call.js';

export const FEED_PAGE_SIZE = 20;
export const SCROLL_MARGIN_PX = 300;
// Posts from peers come in bursts; those that arrive this close together are
// drawn with one request for the feed's first page.
export const ARRIVAL_GATHER_MS = 250;

export class PostFeed {
  constructor(app) {
    this.app = app;
    this.container = null;
    this.loadingIndicator = null;
    this.currentAlgorithm = 'hot';
    this.offset = 0;
    this.infiniteScroll = null;
    this.viewabilityTracker = null;
    this.window = null;
    this.votes = new Map();
    // First-page loads under way.
    this.firstPageLoads = 0;
    // What the feed shows: a reload or a search supersedes the one before,
    // and a page asked for a feed that is gone is dropped with it.
    this.calls = new LatestCall();
    // Whether search results stand where the feed was.
    this.showingResults = false;
    this.stopPeerRecords = null;
    this.arrivalTimer = null;
    this.announcer = null;
    app.addController(this);
  }

  hostDisconnected() {
    this.calls.supersede();
    Promise.resolve(this.stopPeerRecords?.()).catch(() => {});
    this.stopPeerRecords = null;
    clearTimeout(this.arrivalTimer);
    this.arrivalTimer = null;
    this.announcer?.remove();
    this.announcer = null;
    this.infiniteScroll?.destroy();
    this.window?.destroy();
    this.viewabilityTracker?.destroy();
  }

  // container: the feed's element; loading: the indicator of a first page.
  attach(container, loading) {
    const app = this.app;
    this.container = container;
    this.loadingIndicator = loading;
    this.infiniteScroll = new InfiniteScroll(this.container, () => this.loadMore(), {
      rootMargin: `${SCROLL_MARGIN_PX}px`,
    });
    this.viewabilityTracker = new ViewabilityTracker(
      (itemId, duration) => app.neural.recordInteraction(itemId, 'view', Math.round(duration)),
      { threshold: 0.5 },
    );
    this.window = new FeedWindow(this.container, {
      build: (post) => this.build(post),
      drop: (card) => {
        this.viewabilityTracker?.untrack(card);
        app.visibilityAnimator?.unobserve(card);
        app.lazyMedia?.unobserveAll(card);
      },
      before: () => {
        const sentinel = this.infiniteScroll?.sentinel;
        return sentinel && sentinel.parentNode === this.container ? sentinel : null;
      },
    });
  }

  cardCallbacks() {
    const app = this.app;
    return {
      onVote: (postId, value) => app.handleVote(postId, 'post', value),
      onComment: (postId) => app.handleComment(postId),
    };
  }

  // One card of the feed, tracked, revealed and with its images lazy. The
  // feed's window (lib/feed_window.js) decides whether it is in the page.
  add(post) {
    if (this.window) return this.window.append(post);
    const card = this.build(post);
    const sentinel = this.infiniteScroll?.sentinel;
    if (sentinel && sentinel.parentNode === this.container) this.container.insertBefore(card, sentinel);
    else this.container.append(card);
    return card;
  }

  // A card built again after it was left out shows the reader's vote as the
  // one left out did.
  build(post) {
    const app = this.app;
    const card = createPostCard(post, app.userId, {
      ...this.cardCallbacks(),
      onVote: (postId, value) => {
        this.votes?.set(postId, value);
        app.handleVote(postId, 'post', value);
      },
    });
    const vote = this.votes?.get(String(post.id));
    if (vote) showVote(card, vote);
    this.viewabilityTracker?.track(card, post.id, { type: 'post' });
    app.visibilityAnimator?.observe(card);
    app.lazyMedia?.observeAll(card);
    return card;
  }

  async load() {
    const app = this.app;
    // A sentinel sighting during a first-page load must not fetch a page at
    // an offset that this load is about to reset.
    this.firstPageLoads += 1;
    if (this.infiniteScroll) this.infiniteScroll.loading = true;
    this.loadingIndicator?.classList.add('visible');
    try {
      const { superseded, value: posts } = await this.calls.run(() =>
        PlinkorAPI.getFeed(this.currentAlgorithm, FEED_PAGE_SIZE, 0),
      );
      if (!superseded) this.drawFirstPage(posts);
    } catch (error) {
      console.error('Failed to load feed:', error);
      app.showError(`Failed to load feed: ${messageOf(error)}`);
    } finally {
      this.loadingIndicator?.classList.remove('visible');
      this.firstPageLoads -= 1;
      if (this.infiniteScroll && this.firstPageLoads === 0) this.infiniteScroll.loading = false;
    }
    this.continueIfSentinelNear();
  }

  drawFirstPage(posts) {
    this.offset = FEED_PAGE_SIZE;
    this.clear();
    for (const post of posts ?? []) this.add(post);
    this.window?.update();
    if (!posts || posts.length === 0) this.showEmpty();
  }

  // A first page too short to push the sentinel out of reach gives the
  // observer no new sighting, so the next page is asked for here; an empty
  // answer stops the endless scrolling as usual.
  async continueIfSentinelNear() {
    const scroll = this.infiniteScroll;
    if (!scroll || scroll.loading || !scroll.hasMore || this.firstPageLoads > 0) return;
    if (!this.sentinelNearViewport()) return;
    scroll.loading = true;
    let loaded = false;
    try {
      if ((await this.loadMore()) === false) scroll.hasMore = false;
      else loaded = true;
    } finally {
      scroll.loading = false;
    }
    // A sighting the observer made while this page was loading was dropped,
    // and a sentinel still in reach makes no new one.
    if (loaded) scroll.lookAgain();
  }

  // A feed with nothing in it, as on a new profile, leads to the first post.
  showEmpty() {
    const app = this.app;
    const empty = app.doc.createElement('div');
    empty.className = 'feed-empty';
    const heading = app.doc.createElement('h2');
    heading.textContent = 'No posts yet';
    const words = app.doc.createElement('p');
    words.textContent = 'Nothing has been posted here yet. Start the conversation with a post of your own.';
    const create = app.doc.createElement('button');
    create.type = 'button';
    create.className = 'feed-empty-create';
    create.textContent = 'Create a post';
    create.addEventListener('click', () => app.openCreatePost());
    empty.append(heading, words, create);
    const sentinel = this.infiniteScroll?.sentinel;
    if (sentinel && sentinel.parentNode === this.container) this.container.insertBefore(empty, sentinel);
    else this.container.append(empty);
  }

  // Empties the feed but keeps the endless-scrolling sentinel as its last
  // element, putting it back when a search took it out.
  clear() {
    this.window?.reset();
    const sentinel = this.infiniteScroll?.sentinel;
    for (const child of [...this.container.children]) {
      if (child !== sentinel) child.remove();
    }
    if (sentinel && sentinel.parentNode !== this.container) this.container.append(sentinel);
  }

  async loadMore() {
    // The scroller's own flag can be cleared under a first-page load by a
    // next-page load that was already running when the first page was asked for.
    if (this.firstPageLoads > 0) return true;
    // The observer can deliver a sighting that it measured before the first
    // page filled the feed; a sentinel that is no longer near the viewport
    // asks for nothing.
    if (!this.sentinelNearViewport()) return true;
    try {
      // A page asked for before a reload or a search belongs to a feed that is gone.
      const { superseded, value: posts } = await this.calls.join(() =>
        PlinkorAPI.getFeed(this.currentAlgorithm, FEED_PAGE_SIZE, this.offset),
      );
      if (superseded) return true;
      if (!posts || posts.length === 0) return false;
      this.offset += posts.length;
      for (const post of posts) this.add(post);
      this.window?.update();
      return true;
    } catch (error) {
      console.error('Failed to load more posts:', error);
      return false;
    }
  }

  sentinelNearViewport() {
    const app = this.app;
    const sentinel = this.infiniteScroll?.sentinel;
    if (!sentinel || !sentinel.isConnected) return false;
    const box = sentinel.getBoundingClientRect();
    const height = app.doc.defaultView?.innerHeight ?? app.doc.documentElement.clientHeight;
    return box.top <= height + SCROLL_MARGIN_PX && box.bottom >= -SCROLL_MARGIN_PX;
  }

  // Posts and comments from peers' copies are drawn when this copy stores
  // them: nobody has to reload or change the order to see them.
  async listenForPeerRecords() {
    const app = this.app;
    try {
      const stop = await PlinkorAPI.onPeerRecord((record) => this.peerRecordArrived(record));
      if (app.destroyed) Promise.resolve(stop?.()).catch(() => {});
      else this.stopPeerRecords = stop;
    } catch (error) {
      console.error('[Plinkor] Failed to listen for records from peers:', error);
    }
  }

  peerRecordArrived(record) {
    const app = this.app;
    if (app.destroyed) return;
    if (record.kind === 'comment') {
      commentArrived(record.post_id);
      app.updateCardFigures(record.post_id);
      return;
    }
    if (this.arrivalTimer === null) {
      this.arrivalTimer = setTimeout(() => {
        this.arrivalTimer = null;
        this.drawArrivedPosts();
      }, ARRIVAL_GATHER_MS);
    }
  }

  // The posts of the feed's first page (in the current order) that the feed
  // does not show yet go at its head; the reader's place further down, and
  // search results, are left alone.
  async drawArrivedPosts() {
    const app = this.app;
    const sentinel = this.infiniteScroll?.sentinel;
    if (!this.container || !sentinel || sentinel.parentNode !== this.container) return;
    let arrived;
    try {
      arrived = await this.calls.join(() => PlinkorAPI.getFeed(this.currentAlgorithm, FEED_PAGE_SIZE, 0));
    } catch (error) {
      console.error('Failed to draw arrived posts:', error);
      return;
    }
    if (arrived.superseded || this.firstPageLoads > 0 || app.destroyed) return;
    const posts = arrived.value ?? [];
    // The feed's window holds the records of cards it left out of the page too.
    const loaded = this.window
      ? this.window.posts.map((post) => String(post.id))
      : [...this.container.querySelectorAll('.post-card')].map((card) => card.dataset.postId);
    const shown = new Set(loaded);
    const fresh = posts.filter((post) => post && !shown.has(String(post.id)));
    if (fresh.length === 0) return;
    this.container.querySelector('.feed-empty')?.remove();
    if (this.window) {
      this.window.prepend(fresh);
    } else {
      const head = this.container.querySelector('.post-card') ?? sentinel;
      for (const post of fresh) this.container.insertBefore(this.build(post), head);
    }
    this.offset += fresh.length;
    this.announce(`${fresh.length} new ${fresh.length === 1 ? 'post' : 'posts'}`);
  }

  // What the page says without moving the focus (posts that arrived from
  // peers), in a region that is there from the start: a screen reader
  // speaks a change in a live region it knows, when the user pauses.
  makeAnnouncer() {
    const app = this.app;
    if (!app.doc.body) return;
    this.announcer = el('div', {
      id: 'plinkor-announcer',
      attrs: { role: 'status', 'aria-live': 'polite', 'aria-atomic': 'true' },
      style: {
        position: 'absolute',
        width: '1px',
        height: '1px',
        overflow: 'hidden',
        'clip-path': 'inset(50%)',
        'white-space': 'nowrap',
      },
    });
    app.doc.body.append(this.announcer);
  }

  announce(text) {
    if (this.announcer) this.announcer.textContent = text;
  }

  async refresh() {
    this.offset = 0;
    this.infiniteScroll?.reset();
    await this.load();
  }

  // Search results stand in no order, so no order is lit while they are
  // shown, and any order chosen then shows the feed again.
  async changeAlgorithm(algorithm) {
    if (algorithm === this.currentAlgorithm && !this.showingResults) return;
    console.log('Changing algorithm to: ' + algorithm);
    this.currentAlgorithm = algorithm;
    this.markOrder(algorithm);
    await this.refresh();
  }

  markOrder(algorithm) {
    const app = this.app;
    this.showingResults = algorithm === null;
    for (const button of app.doc.querySelectorAll('.algo-btn')) {
      button.classList.toggle('active', button.dataset.algo === algorithm);
    }
  }

  async search() {
    const app = this.app;
    const input = app.byId('search-input');
    const query = (input?.value ?? '').trim();
    if (!query) return;
    try {
      const { superseded, value } = await this.calls.run(() => PlinkorAPI.searchPosts(query, 20));
      if (superseded) return;
      const results = value ?? [];
      // The sentinel goes with the feed, so no feed page lands under results.
      this.container.replaceChildren();
      this.markOrder(null);
      const heading = app.doc.createElement('p');
      heading.className = 'search-results-heading';
      heading.textContent = `${results.length} ${results.length === 1 ? 'result' : 'results'} for "${query}"`;
      this.container.append(heading);
      if (results.length === 0) {
        const empty = app.doc.createElement('p');
        empty.textContent = 'No results found';
        this.container.append(empty);
        return;
      }
      for (const post of results) {
        const card = createPostCard(post, app.userId, this.cardCallbacks());
        this.container.append(card);
        app.visibilityAnimator?.observe(card);
        app.lazyMedia?.observeAll(card);
      }
    } catch (error) {
      console.error('Search failed:', error);
      app.showError(`Search failed: ${messageOf(error)}`);
    }
  }
}
