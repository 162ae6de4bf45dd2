// The community page's application object: it finds or creates the page's
// user and runs the feed with its five orders and endless scrolling. The
// page's other parts are controllers that own their state and hear the
// page's moments (put aside, shown again, gone): the feed's chat tab
// (feed_tabs.js), the community lists (community_lists.js), the views that
// take the feed's place (page_views.js), the reader's interactions and the
// sidebar's neural figures (neural_panel.js) and the particle background
// (particle_background.js).
//
// All data goes through PlinkorAPI, which serves sample data only when the
// page started without a native community store; the page then says so where
// the feed is. Every call here catches its own failure so one broken request
// never stops the rest of the page, and a failure the user caused by acting
// is shown to them with its reason.
import PlinkorAPI, { messageOf } from './lib/api.js';
import { moveSampleRecords, describeMove, sampleUsername } from './lib/sample_move.js';
import { readChatApiKey } from './lib/credentials.js';
import { InfiniteScroll, ViewabilityTracker, VisibilityAnimator, LazyMedia } from './lib/intersectionObserver.js';
import { createPostCard, showPostFigures, showVote } from './components/PostCard.js';
import { showCreatePostModal } from './components/CreatePost.js';
import { showCommentModal, commentArrived } from './components/CommentModal.js';
import { PeerManager } from './components/PeerManager.js';
import { el } from './components/view-helpers.js';
import { ControllerHost } from '../shared/controller_host.js';
import { LatestCall } from '../shared/latest_call.js';
import { NeuralPanel } from './neural_panel.js';
import { ParticleBackground } from './particle_background.js';
import { FeedTabs } from './feed_tabs.js';
import { CommunityLists } from './community_lists.js';
import { PageViews } from './page_views.js';
import { watchShown } from '../shared/shown.js';
import { FeedWindow } from './lib/feed_window.js';

export const FEED_PAGE_SIZE = 20;
export const SCROLL_MARGIN_PX = 300;
// Posts from peers come in bursts; those that arrive this close together are
// drawn with one request for the feed's first page.
export const ARRIVAL_GATHER_MS = 250;

export const STORAGE_KEYS = Object.freeze({
  userId: 'plinkor_user_id',
  chatServerUrl: 'plinkor_chat_server_url',
  chatEmail: 'plinkor_chat_email',
});

// The chat connection settings. The server address and the e-mail are plain
// preferences kept in local storage; the API key is a secret and is only ever
// read from the credential store (lib/credentials.js), never from or into
// local storage, a record or a log line.
export async function readChatSettings(storage = globalThis.localStorage) {
  return {
    serverUrl: storage?.getItem(STORAGE_KEYS.chatServerUrl) ?? '',
    email: storage?.getItem(STORAGE_KEYS.chatEmail) ?? '',
    apiKey: (await readChatApiKey()) ?? '',
  };
}

export const SAMPLE_NOTICE = 'Sample data: not connected to the community store';

export function newUsername(now = Date.now()) {
  return `user_${now.toString(36)}`;
}


// The page's script can be loaded twice into one document, from the resource
// scheme and from the main window's own copy; each load has its own class, so
// instances are recognised by this mark rather than by instanceof.
const APP_MARK = Symbol.for('plinkor.app');
const isApp = (value) => !!value && value[APP_MARK] === true;

export default class PlinkorApp extends ControllerHost {
  constructor({ doc = globalThis.document, storage = globalThis.localStorage, autoStart = true } = {}) {
    super();
    this[APP_MARK] = true;
    this.doc = doc;
    this.storage = storage;
    this.currentUser = null;
    this.currentAlgorithm = 'hot';
    this.feedOffset = 0;
    this.infiniteScroll = null;
    this.viewabilityTracker = null;
    this.visibilityAnimator = null;
    this.lazyMedia = null;
    this.peerManager = null;

    // Not part of the page's figures: the bookkeeping behind the rule that
    // views swap with the feed.
    this.firstPageLoads = 0;
    // What the feed shows: a reload or a search supersedes the one before,
    // and a page asked for a feed that is gone is dropped with it.
    this.feed = new LatestCall();
    // Whether search results stand where the feed was.
    this.showingResults = false;
    this.destroyed = false;
    // While the page is not shown (put aside by the main window, its view
    // faded out, the window minimised) its timers, peer refresh and particle
    // background rest.
    this.paused = false;
    this.shownWatcher = null;
    this.stopPeerRecords = null;
    this.arrivalTimer = null;
    this.neural = new NeuralPanel(this);
    this.particles = new ParticleBackground(this);
    this.feedTabs = new FeedTabs(this);
    this.communities = new CommunityLists(this, { sampleNotice: SAMPLE_NOTICE });
    this.views = new PageViews(this);
    this.ready = autoStart ? this.initializeApp() : Promise.resolve();
  }

  get userId() {
    return this.currentUser ? this.currentUser.id : null;
  }

  byId(id) {
    return this.doc.getElementById(id);
  }

  async initializeApp() {
    try {
      // The feed's elements are held from the start: while a view is shown
      // they are out of the document, and a refresh still has to reach them.
      this.mainContent = this.doc.querySelector('.main-content');
      this.feedContainer = this.doc.querySelector('.feed');
      this.loadingIndicator = this.byId('loading');
      this.makeAnnouncer();
      this.particles.attach(this.byId('particles-js'));
      if (this.mainContent) {
        this.shownWatcher = watchShown(this.mainContent, (shown) => (shown ? this.resume() : this.pause()));
      }
      await PlinkorAPI.initialize();
      this.showDataSource();
      await this.initializeUser();
      await this.moveSampleRecords();
      this.setupEventListeners();
      this.feedTabs.attach(this.mainContent, this.feedContainer);
      this.setupIntersectionObservers();
      await this.loadFeed();
      await this.communities.load();
      await this.listenForPeerRecords();
      await this.initializePeerManager();
      this.initializeNeuralViz();
      await this.initializeZulip();
      this.neural.startNeuralStatsUpdates();
      this.neural.startResonanceLoop();
      console.log('Plinkor initialized successfully');
    } catch (error) {
      console.error('Failed to initialize Plinkor:', error);
      this.showError('Failed to initialize application. Please refresh.');
    }
  }

  async initializeUser() {
    const storedId = this.storage.getItem(STORAGE_KEYS.userId);
    this.currentUser = await this.profileUser();
    if (this.currentUser) {
      // A user this page made on an earlier run stays in the store with its
      // posts, under its own name; the page now acts as the profile's user.
      if (storedId !== this.currentUser.id) this.storage.setItem(STORAGE_KEYS.userId, this.currentUser.id);
      this.updateUserUI();
      return;
    }
    if (storedId) {
      try {
        this.currentUser = (await PlinkorAPI.getUser(storedId)) ?? null;
      } catch (error) {
        console.error('Failed to load user:', error);
        this.currentUser = null;
      }
    }
    if (!this.currentUser) {
      // The user of earlier runs on sample data keeps their name in the store.
      const username = (!PlinkorAPI.isMockMode() && sampleUsername(storedId)) || newUsername();
      this.currentUser = await PlinkorAPI.createUser(username);
      this.storage.setItem(STORAGE_KEYS.userId, this.currentUser.id);
    }
    this.updateUserUI();
  }

  // The user the program made for this profile, when it has one. Without it
  // (sample data, or no identity in the credential store) the page makes and
  // keeps a user of its own, as it always did.
  async profileUser() {
    if (PlinkorAPI.isMockMode()) return null;
    try {
      return (await PlinkorAPI.getLocalUser()) ?? null;
    } catch (error) {
      console.error("Failed to read the profile's user:", error);
      return null;
    }
  }

  // A notice at the head of the feed; it goes with the feed when a view
  // takes its place.
  showNotice(id, text, { dismissible = false } = {}) {
    if (!this.mainContent) return null;
    this.byId(id)?.remove();
    const notice = this.doc.createElement('div');
    notice.id = id;
    notice.className = 'data-notice';
    notice.setAttribute('role', 'status');
    const words = this.doc.createElement('span');
    words.textContent = text;
    notice.append(words);
    if (dismissible) {
      const close = this.doc.createElement('button');
      close.type = 'button';
      close.className = 'data-notice-close';
      close.textContent = 'Dismiss';
      close.addEventListener('click', () => notice.remove());
      notice.append(close);
    }
    const anchor = this.feedContainer?.parentNode === this.mainContent ? this.feedContainer : null;
    this.mainContent.insertBefore(notice, anchor ?? this.mainContent.firstChild);
    return notice;
  }

  // Sample records look like real ones; the page says plainly which they are.
  showDataSource() {
    const sample = PlinkorAPI.isMockMode();
    this.doc.body?.classList.toggle('sample-mode', sample);
    if (sample) this.showNotice('sample-notice', SAMPLE_NOTICE);
    else this.byId('sample-notice')?.remove();
  }

  async moveSampleRecords() {
    if (PlinkorAPI.isMockMode() || !this.currentUser) return;
    try {
      const text = describeMove(await moveSampleRecords(this.currentUser));
      if (text) this.showNotice('sample-move-notice', text, { dismissible: true });
      this.updateUserUI();
    } catch (error) {
      console.error('[Plinkor] Failed to move the records made with sample data:', error);
    }
  }

  updateUserUI() {
    const avatar = this.byId('user-avatar');
    if (!avatar || !this.currentUser) return;
    // The name the user gave themselves, as their profile shows it; the
    // username until they give one.
    const username = String(this.currentUser.username ?? '');
    const shown = String(this.currentUser.display_name || username);
    avatar.textContent = shown.charAt(0).toUpperCase();
    avatar.title = shown === username ? username : `${shown} (u/${username})`;
  }

  setupEventListeners() {
    for (const button of this.doc.querySelectorAll('.algo-btn')) {
      button.addEventListener('click', () => this.changeAlgorithm(button.dataset.algo));
    }
    this.byId('create-post-btn')?.addEventListener('click', () => this.openCreatePost());
    this.byId('search-btn')?.addEventListener('click', () => this.performSearch());
    this.byId('search-input')?.addEventListener('keypress', (event) => {
      if (event.key === 'Enter') this.performSearch();
    });
    this.byId('profile-btn')?.addEventListener('click', () => this.views.showProfile());
    this.byId('communities-btn')?.addEventListener('click', () => this.communities.showAll());
    for (const button of this.doc.querySelectorAll('.create-community-btn')) {
      button.addEventListener('click', () => this.communities.create());
    }
  }

  setupIntersectionObservers() {
    this.infiniteScroll = new InfiniteScroll(this.feedContainer, () => this.loadMorePosts(), {
      rootMargin: `${SCROLL_MARGIN_PX}px`,
    });
    this.viewabilityTracker = new ViewabilityTracker(
      (itemId, duration) => this.neural.recordInteraction(itemId, 'view', Math.round(duration)),
      { threshold: 0.5 },
    );
    this.visibilityAnimator = new VisibilityAnimator({ animationClass: 'visible', threshold: 0.1 });
    this.lazyMedia = new LazyMedia();
    this.feedVotes = new Map();
    this.feedWindow = new FeedWindow(this.feedContainer, {
      build: (post) => this.buildFeedCard(post),
      drop: (card) => {
        this.viewabilityTracker?.untrack(card);
        this.visibilityAnimator?.unobserve(card);
        this.lazyMedia?.unobserveAll(card);
      },
      before: () => {
        const sentinel = this.infiniteScroll?.sentinel;
        return sentinel && sentinel.parentNode === this.feedContainer ? sentinel : null;
      },
    });
  }

  feedCallbacks() {
    return {
      onVote: (postId, value) => this.handleVote(postId, 'post', value),
      onComment: (postId) => this.handleComment(postId),
    };
  }

  // One card of the feed, tracked, revealed and with its images lazy. The
  // feed's window (lib/feed_window.js) decides whether it is in the page.
  addFeedCard(post) {
    if (this.feedWindow) return this.feedWindow.append(post);
    const card = this.buildFeedCard(post);
    const sentinel = this.infiniteScroll?.sentinel;
    if (sentinel && sentinel.parentNode === this.feedContainer) this.feedContainer.insertBefore(card, sentinel);
    else this.feedContainer.append(card);
    return card;
  }

  // A card built again after it was left out shows the reader's vote as the
  // one left out did.
  buildFeedCard(post) {
    const card = createPostCard(post, this.userId, {
      ...this.feedCallbacks(),
      onVote: (postId, value) => {
        this.feedVotes?.set(postId, value);
        this.handleVote(postId, 'post', value);
      },
    });
    const vote = this.feedVotes?.get(String(post.id));
    if (vote) showVote(card, vote);
    this.viewabilityTracker?.track(card, post.id, { type: 'post' });
    this.visibilityAnimator?.observe(card);
    this.lazyMedia?.observeAll(card);
    return card;
  }

  async loadFeed() {
    // A sentinel sighting during a first-page load must not fetch a page at
    // an offset that this load is about to reset.
    this.firstPageLoads += 1;
    if (this.infiniteScroll) this.infiniteScroll.loading = true;
    this.loadingIndicator?.classList.add('visible');
    try {
      const { superseded, value: posts } = await this.feed.run(() =>
        PlinkorAPI.getFeed(this.currentAlgorithm, FEED_PAGE_SIZE, 0),
      );
      if (!superseded) this.drawFirstPage(posts);
    } catch (error) {
      console.error('Failed to load feed:', error);
      this.showError(`Failed to load feed: ${messageOf(error)}`);
    } finally {
      this.loadingIndicator?.classList.remove('visible');
      this.firstPageLoads -= 1;
      if (this.infiniteScroll && this.firstPageLoads === 0) this.infiniteScroll.loading = false;
    }
    this.continueIfSentinelNear();
  }

  drawFirstPage(posts) {
    this.feedOffset = FEED_PAGE_SIZE;
    this.clearFeed();
    for (const post of posts ?? []) this.addFeedCard(post);
    this.feedWindow?.update();
    if (!posts || posts.length === 0) this.showEmptyFeed();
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
      if ((await this.loadMorePosts()) === false) scroll.hasMore = false;
      else loaded = true;
    } finally {
      scroll.loading = false;
    }
    // A sighting the observer made while this page was loading was dropped,
    // and a sentinel still in reach makes no new one.
    if (loaded) scroll.lookAgain();
  }

  // A feed with nothing in it, as on a new profile, leads to the first post.
  showEmptyFeed() {
    const empty = this.doc.createElement('div');
    empty.className = 'feed-empty';
    const heading = this.doc.createElement('h2');
    heading.textContent = 'No posts yet';
    const words = this.doc.createElement('p');
    words.textContent = 'Nothing has been posted here yet. Start the conversation with a post of your own.';
    const create = this.doc.createElement('button');
    create.type = 'button';
    create.className = 'feed-empty-create';
    create.textContent = 'Create a post';
    create.addEventListener('click', () => this.openCreatePost());
    empty.append(heading, words, create);
    const sentinel = this.infiniteScroll?.sentinel;
    if (sentinel && sentinel.parentNode === this.feedContainer) this.feedContainer.insertBefore(empty, sentinel);
    else this.feedContainer.append(empty);
  }

  openCreatePost(communityId) {
    showCreatePostModal(
      this.userId,
      (post) => {
        this.refreshFeed();
        // The post may have gone to a community the dialog made for it.
        this.communities.load();
        this.views.current?.postList?.showNew(post);
      },
      communityId,
    );
  }

  // Empties the feed but keeps the endless-scrolling sentinel as its last
  // element, putting it back when a search took it out.
  clearFeed() {
    this.feedWindow?.reset();
    const sentinel = this.infiniteScroll?.sentinel;
    for (const child of [...this.feedContainer.children]) {
      if (child !== sentinel) child.remove();
    }
    if (sentinel && sentinel.parentNode !== this.feedContainer) this.feedContainer.append(sentinel);
  }

  async loadMorePosts() {
    // The scroller's own flag can be cleared under a first-page load by a
    // next-page load that was already running when the first page was asked for.
    if (this.firstPageLoads > 0) return true;
    // The observer can deliver a sighting that it measured before the first
    // page filled the feed; a sentinel that is no longer near the viewport
    // asks for nothing.
    if (!this.sentinelNearViewport()) return true;
    try {
      // A page asked for before a reload or a search belongs to a feed that is gone.
      const { superseded, value: posts } = await this.feed.join(() =>
        PlinkorAPI.getFeed(this.currentAlgorithm, FEED_PAGE_SIZE, this.feedOffset),
      );
      if (superseded) return true;
      if (!posts || posts.length === 0) return false;
      this.feedOffset += posts.length;
      for (const post of posts) this.addFeedCard(post);
      this.feedWindow?.update();
      return true;
    } catch (error) {
      console.error('Failed to load more posts:', error);
      return false;
    }
  }

  sentinelNearViewport() {
    const sentinel = this.infiniteScroll?.sentinel;
    if (!sentinel || !sentinel.isConnected) return false;
    const box = sentinel.getBoundingClientRect();
    const height = this.doc.defaultView?.innerHeight ?? this.doc.documentElement.clientHeight;
    return box.top <= height + SCROLL_MARGIN_PX && box.bottom >= -SCROLL_MARGIN_PX;
  }

  // Posts and comments from peers' copies are drawn when this copy stores
  // them: nobody has to reload or change the order to see them.
  async listenForPeerRecords() {
    try {
      const stop = await PlinkorAPI.onPeerRecord((record) => this.peerRecordArrived(record));
      if (this.destroyed) Promise.resolve(stop?.()).catch(() => {});
      else this.stopPeerRecords = stop;
    } catch (error) {
      console.error('[Plinkor] Failed to listen for records from peers:', error);
    }
  }

  peerRecordArrived(record) {
    if (this.destroyed) return;
    if (record.kind === 'comment') {
      commentArrived(record.post_id);
      this.updateCardFigures(record.post_id);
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
    const sentinel = this.infiniteScroll?.sentinel;
    if (!this.feedContainer || !sentinel || sentinel.parentNode !== this.feedContainer) return;
    let arrived;
    try {
      arrived = await this.feed.join(() => PlinkorAPI.getFeed(this.currentAlgorithm, FEED_PAGE_SIZE, 0));
    } catch (error) {
      console.error('Failed to draw arrived posts:', error);
      return;
    }
    if (arrived.superseded || this.firstPageLoads > 0 || this.destroyed) return;
    const posts = arrived.value ?? [];
    // The feed's window holds the records of cards it left out of the page too.
    const loaded = this.feedWindow
      ? this.feedWindow.posts.map((post) => String(post.id))
      : [...this.feedContainer.querySelectorAll('.post-card')].map((card) => card.dataset.postId);
    const shown = new Set(loaded);
    const fresh = posts.filter((post) => post && !shown.has(String(post.id)));
    if (fresh.length === 0) return;
    this.feedContainer.querySelector('.feed-empty')?.remove();
    if (this.feedWindow) {
      this.feedWindow.prepend(fresh);
    } else {
      const head = this.feedContainer.querySelector('.post-card') ?? sentinel;
      for (const post of fresh) this.feedContainer.insertBefore(this.buildFeedCard(post), head);
    }
    this.feedOffset += fresh.length;
    this.announce(`${fresh.length} new ${fresh.length === 1 ? 'post' : 'posts'}`);
  }

  // What the page says without moving the focus (posts that arrived from
  // peers), in a region that is there from the start: a screen reader
  // speaks a change in a live region it knows, when the user pauses.
  makeAnnouncer() {
    if (!this.doc.body) return;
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
    this.doc.body.append(this.announcer);
  }

  announce(text) {
    if (this.announcer) this.announcer.textContent = text;
  }

  // The figures of the post's cards as the store now holds them, after a
  // vote or a comment changed them.
  async updateCardFigures(postId) {
    try {
      showPostFigures(await PlinkorAPI.getPost(postId), this.doc);
    } catch (error) {
      console.error('Failed to update a post card:', error);
    }
  }

  async refreshFeed() {
    this.feedOffset = 0;
    this.infiniteScroll?.reset();
    await this.loadFeed();
  }

  // Search results stand in no order, so no order is lit while they are
  // shown, and any order chosen then shows the feed again.
  async changeAlgorithm(algorithm) {
    if (algorithm === this.currentAlgorithm && !this.showingResults) return;
    console.log('Changing algorithm to: ' + algorithm);
    this.currentAlgorithm = algorithm;
    this.markOrder(algorithm);
    await this.refreshFeed();
  }

  markOrder(algorithm) {
    this.showingResults = algorithm === null;
    for (const button of this.doc.querySelectorAll('.algo-btn')) {
      button.classList.toggle('active', button.dataset.algo === algorithm);
    }
  }

  async handleVote(targetId, targetType, value) {
    try {
      await PlinkorAPI.vote(this.userId, targetId, targetType, value);
      this.neural.recordInteraction(targetId, 'vote');
      if (targetType === 'post') await this.updateCardFigures(targetId);
    } catch (error) {
      console.error('Failed to vote:', error);
      this.showError(`Failed to submit vote: ${messageOf(error)}`);
    }
  }

  handleComment(postId) {
    console.log('Opening comments for post:', postId);
    // Every card of the post, in the feed and in a view, shows the count the
    // store holds once the reader's comment is in.
    showCommentModal(postId, this.userId, { onCommented: () => this.updateCardFigures(postId) });
  }

  async initializePeerManager() {
    try {
      console.log('[Plinkor] Initializing Peer Manager...');
      this.peerManager = new PeerManager({ userId: this.userId });
      await this.peerManager.initialize();
      this.peerManager.createUI();
      if (this.paused || this.destroyed) this.peerManager.destroy?.();
      console.log('[Plinkor] ✅ Peer Manager ready');
    } catch (error) {
      console.error('[Plinkor] ❌ Failed to initialize Peer Manager:', error);
      console.error('[Plinkor] Error stack:', error?.stack);
    }
  }

  initializeNeuralViz() {
    // The page's inline script starts the particle background, in the main
    // window possibly after this module; by now it has.
    this.particles.instance();
    this.neural.startPictures();
  }

  async initializeZulip() {
    try {
      console.log('[Plinkor] Initializing Ovex Chat (Zulip)...');
      if (await PlinkorAPI.zulipIsConnected()) {
        console.log('[Plinkor] Zulip already connected, skipping auto-connect');
        return;
      }
      const { serverUrl, email, apiKey } = await readChatSettings(this.storage);
      if (!serverUrl || !email || !apiKey) return;
      await PlinkorAPI.zulipConnect(serverUrl, email, apiKey);
    } catch (error) {
      console.warn('[Plinkor] Zulip auto-connect failed:', error);
    }
  }

  async performSearch() {
    const input = this.byId('search-input');
    const query = (input?.value ?? '').trim();
    if (!query) return;
    try {
      const { superseded, value } = await this.feed.run(() => PlinkorAPI.searchPosts(query, 20));
      if (superseded) return;
      const results = value ?? [];
      // The sentinel goes with the feed, so no feed page lands under results.
      this.feedContainer.replaceChildren();
      this.markOrder(null);
      const heading = this.doc.createElement('p');
      heading.className = 'search-results-heading';
      heading.textContent = `${results.length} ${results.length === 1 ? 'result' : 'results'} for "${query}"`;
      this.feedContainer.append(heading);
      if (results.length === 0) {
        const empty = this.doc.createElement('p');
        empty.textContent = 'No results found';
        this.feedContainer.append(empty);
        return;
      }
      for (const post of results) {
        const card = createPostCard(post, this.userId, this.feedCallbacks());
        this.feedContainer.append(card);
        this.visibilityAnimator?.observe(card);
        this.lazyMedia?.observeAll(card);
      }
    } catch (error) {
      console.error('Search failed:', error);
      this.showError(`Search failed: ${messageOf(error)}`);
    }
  }

  showError(message) {
    globalThis.alert(message);
  }

  pause() {
    if (this.paused || this.destroyed) return;
    this.paused = true;
    this.peerManager?.destroy?.();
    this.notifyControllers('hostPaused');
  }

  resume() {
    if (!this.paused || this.destroyed) return;
    this.paused = false;
    this.notifyControllers('hostResumed');
    this.peerManager?.startRefresh?.();
  }

  destroy() {
    if (this.destroyed) return;
    this.destroyed = true;
    this.feed.supersede();
    Promise.resolve(this.stopPeerRecords?.()).catch(() => {});
    this.stopPeerRecords = null;
    clearTimeout(this.arrivalTimer);
    this.arrivalTimer = null;
    this.announcer?.remove();
    this.announcer = null;
    this.shownWatcher?.stop();
    this.infiniteScroll?.destroy();
    this.feedWindow?.destroy();
    this.viewabilityTracker?.destroy();
    this.visibilityAnimator?.destroy();
    this.lazyMedia?.destroy();
    this.peerManager?.destroy?.();
    this.notifyControllers('hostDisconnected');
  }
}

export { PlinkorApp };

// The main window shows this page by putting its markup into its own
// document, and a module runs once per document: when the page is shown
// again nothing here would run a second time. So the application follows its
// markup. Markup put aside by the main window keeps its instance, which rests
// while it is not shown and goes on when the same markup comes back; a new
// copy of the markup replaces the page, and its instance with it.
function followMarkup() {
  const current = isApp(globalThis.plinkor) ? globalThis.plinkor : null;
  const fresh = document.querySelector('.main-content');
  if (!fresh || (current && !current.destroyed && current.mainContent === fresh)) return;
  if (!document.querySelector('.feed')) return;
  if (current && !current.destroyed && current.mainContent?.isConnected) return;
  current?.destroy();
  globalThis.plinkor = new PlinkorApp();
}

function start() {
  if (isApp(globalThis.plinkor)) return;
  globalThis.plinkor = new PlinkorApp();
  new MutationObserver(followMarkup).observe(document.documentElement, { childList: true, subtree: true });
}

if (typeof document !== 'undefined') {
  if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', start, { once: true });
  else start();
}
