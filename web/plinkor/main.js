// The community page's application object: it finds or creates the page's
// user and starts the page's parts, which are controllers that own their
// state and hear the page's moments (put aside, shown again, gone): the feed
// with its five orders and endless scrolling (post_feed.js), its chat tab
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
import { VisibilityAnimator, LazyMedia } from './lib/intersectionObserver.js';
import { showPostFigures } from './components/PostCard.js';
import { showCreatePostModal } from './components/CreatePost.js';
import { showCommentModal } from './components/CommentModal.js';
import { PeerManager } from './components/PeerManager.js';
import { ControllerHost } from '../shared/controller_host.js';
import { NeuralPanel } from './neural_panel.js';
import { ParticleBackground } from './particle_background.js';
import { FeedTabs } from './feed_tabs.js';
import { CommunityLists } from './community_lists.js';
import { PageViews } from './page_views.js';
import { PostFeed } from './post_feed.js';
import { watchShown } from '../shared/shown.js';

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
    // Every surface that shows post cards animates them in and loads their
    // media as they come into view, with these two.
    this.visibilityAnimator = null;
    this.lazyMedia = null;
    this.peerManager = null;
    this.destroyed = false;
    // While the page is not shown (put aside by the main window, its view
    // faded out, the window minimised) its timers, peer refresh and particle
    // background rest.
    this.paused = false;
    this.shownWatcher = null;
    this.feed = new PostFeed(this);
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
      this.feed.makeAnnouncer();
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
      this.visibilityAnimator = new VisibilityAnimator({ animationClass: 'visible', threshold: 0.1 });
      this.lazyMedia = new LazyMedia();
      this.feed.attach(this.feedContainer, this.byId('loading'));
      await this.feed.load();
      await this.communities.load();
      await this.feed.listenForPeerRecords();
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
      button.addEventListener('click', () => this.feed.changeAlgorithm(button.dataset.algo));
    }
    this.byId('create-post-btn')?.addEventListener('click', () => this.openCreatePost());
    this.byId('search-btn')?.addEventListener('click', () => this.feed.search());
    this.byId('search-input')?.addEventListener('keypress', (event) => {
      if (event.key === 'Enter') this.feed.search();
    });
    this.byId('profile-btn')?.addEventListener('click', () => this.views.showProfile());
    this.byId('communities-btn')?.addEventListener('click', () => this.communities.showAll());
    for (const button of this.doc.querySelectorAll('.create-community-btn')) {
      button.addEventListener('click', () => this.communities.create());
    }
  }









  openCreatePost(communityId) {
    showCreatePostModal(
      this.userId,
      (post) => {
        this.feed.refresh();
        // The post may have gone to a community the dialog made for it.
        this.communities.load();
        this.views.current?.postList?.showNew(post);
      },
      communityId,
    );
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
    this.shownWatcher?.stop();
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
