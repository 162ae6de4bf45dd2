// The page of one community inside the community page: a banner with the
// community's identity and actions, its posts (20 at a time as the reader
// scrolls) or its chat stream, and a sidebar with the about, rules,
// moderators, resonance and lattice cards.

import PlinkorAPI, { messageOf } from '../lib/api.js';
import { createPostCard, formatScore, showPostFigures } from './PostCard.js';
import { NeuralVisualizer } from './NeuralVisualizer.js';
import { LazyMedia, VisibilityAnimator } from '../lib/intersectionObserver.js';
import { ChatPanel } from './ChatPanel.js';
import { button, el, ensureStyleSheet, parseTime } from './view-helpers.js';

const PAGE_SIZE = 20;
const COHERENCE_POLL_MS = 5000;
const TRIGGER_MARGIN = '200px';
const DEFAULT_BANNER = '#1a1a1a';
const STYLE_ID = 'community-view-styles';

export const SORT_ORDERS = [
  ['hot', '🔥', 'Hot'],
  ['new', '✨', 'New'],
  ['top', '🏆', 'Top'],
  ['neural', '🧠', 'Neural'],
  ['resonance', '〰️', 'Resonance'],
];

const LATTICE_FEATURES = [
  ['Lattice Verified', 'Posts are signed with lattice-resistant signatures'],
  ['Entanglement Sync', 'Real-time sync via lattice tunnels'],
  ['LKD Messaging', 'Lattice key distribution for secure DMs'],
];

// Member and online figures: 1,240 reads 1.2k, 2,500,000 reads 2.5M.
export function formatCount(value) {
  return formatScore(Number(value) || 0);
}

// A banner colour is only ever taken from a "#" and up to six hex digits, so a
// record cannot smuggle anything else into the banner's style.
export function bannerColor(community) {
  const value = community?.banner_color;
  if (typeof value !== 'string' || !/^#[0-9a-fA-F]{1,6}$/.test(value)) return DEFAULT_BANNER;
  return `#${value.slice(1).padStart(6, '0').toLowerCase()}`;
}

export function darkenColor(color, percent = 30) {
  const amount = Math.round((255 * percent) / 100);
  const value = parseInt(String(color).replace(/^#/, ''), 16) || 0;
  const channel = (shift) => Math.max(0, ((value >> shift) & 0xff) - amount);
  const rgb = (channel(16) << 16) | (channel(8) << 8) | channel(0);
  return `#${rgb.toString(16).padStart(6, '0')}`;
}

export function formatCreated(value) {
  const time = parseTime(value);
  if (!Number.isFinite(time)) return '';
  return new Date(time).toLocaleDateString('en-US', {
    month: 'long',
    day: 'numeric',
    year: 'numeric',
  });
}

export function moderatorLabel(id) {
  return String(id).replace('usr_', 'u/');
}

export function streamName(community) {
  return `community-${community.name}`;
}

function communityIcon(community) {
  if (community.icon !== undefined && community.icon !== null && community.icon !== '') {
    return String(community.icon);
  }
  return String(community.name ?? '')
    .charAt(0)
    .toUpperCase();
}

// The page shell keeps one visibility animator and one lazy media loader for
// every surface that shows post cards; the view borrows them, and makes its own
// only when it runs without the shell.
function pageObserver(name) {
  const app = typeof window !== 'undefined' ? window.plinkor : null;
  const observer = app ? app[name] : null;
  return observer && typeof observer.observe === 'function' ? observer : null;
}

const JOINED_TITLE = 'You are a member of this community';

export class CommunityView {
  constructor(container, communityId, options = {}) {
    this.container = container;
    this.communityId = communityId;
    this.options = options ?? {};
    this.community = null;
    this.posts = [];
    this.currentUserId = this.options.currentUserId;
    this.sortBy = 'hot';
    this.offset = 0;
    this.limit = PAGE_SIZE;
    this.isLoading = false;
    this.hasMore = true;
    this.isJoined = false;
    this.joining = false;
    this.currentTab = 'posts';
    // The community's chat stream; what it read stays across renders.
    this.chat = new ChatPanel({
      stream: () => (this.community ? streamName(this.community) : null),
      placeholder: () => `Message p/${this.community?.name ?? ''}...`,
    });
    this.coherenceTimer = null;
    this.visualizer = null;
    this.triggerObserver = null;
    // Bumped by every order change, so an answer for an older list is dropped.
    this.listGeneration = 0;
    this.reloading = false;
    this.destroyed = false;
    this.ownAnimator = null;
    this.ownLazyMedia = null;
    this.elements = {};
  }

  // Ends the view's timers and observers. The shell removes the view's
  // container without telling the view, so the timers also call this
  // themselves once the container has left the document.
  destroy() {
    if (this.destroyed) return;
    this.destroyed = true;
    this.chat.stop();
    this.stopResonance();
    this.disconnectTrigger();
    this.ownAnimator?.destroy();
    this.ownLazyMedia?.destroy();
  }

  stillShown() {
    if (this.destroyed) return false;
    if (!this.container.isConnected) {
      this.destroy();
      return false;
    }
    return true;
  }

  async load() {
    this.showLoading();
    let community;
    let posts;
    try {
      [community, posts] = await Promise.all([
        PlinkorAPI.getCommunity(this.communityId),
        PlinkorAPI.getCommunityFeed(this.communityId, this.limit, 0),
      ]);
    } catch (error) {
      console.error('[CommunityView] Failed to load:', error);
      if (!this.destroyed) this.showError('Failed to load community', messageOf(error));
      return;
    }
    if (this.destroyed) return;
    this.community = community ?? null;
    this.isJoined = this.community ? await this.joinedEarlier(this.community.id) : false;
    if (this.destroyed) return;
    this.takeFirstPage(posts);
    if (!this.community) {
      this.showError('Failed to load community');
      return;
    }
    this.render();
  }

  takeFirstPage(posts) {
    this.posts = Array.isArray(posts) ? [...posts] : [];
    this.offset = this.posts.length;
    this.hasMore = this.posts.length >= this.limit;
  }

  showLoading() {
    ensureStyleSheet(STYLE_ID, STYLES);
    this.container.replaceChildren(
      el('div', { className: 'community-view' }, [
        el('div', { className: 'cv-loading' }, [
          el('div', { className: 'cv-spinner' }),
          el('p', { text: 'Loading community...' }),
        ]),
      ]),
    );
  }

  // cause: the failure's own text, when a request failed.
  showError(message, cause = null) {
    ensureStyleSheet(STYLE_ID, STYLES);
    const back = button('Go Back', { className: 'cv-back-btn' });
    back.addEventListener('click', () => window.history.back());
    this.container.replaceChildren(
      el('div', { className: 'community-view' }, [
        el('div', { className: 'cv-error' }, [
          el('h2', { text: 'Error' }),
          el('p', { text: message }),
          cause ? el('p', { className: 'cv-error-cause', text: cause }) : null,
          back,
        ]),
      ]),
    );
  }

  render() {
    if (this.destroyed || !this.community) return;
    this.stopResonance();
    this.disconnectTrigger();
    this.elements = {};
    const community = this.community;
    const lattice = community.is_lattice_space === true;
    const resonanceSlot = el('div', { className: 'cv-resonance-slot' });
    const page = el('div', { className: `community-view${lattice ? ' lattice-space' : ''}` }, [
      this.renderBanner(),
      el('div', { className: 'cv-content' }, [
        el('div', { className: 'cv-main' }, [
          this.renderTabs(),
          this.currentTab === 'chat' ? this.chat.render() : this.renderPosts(),
        ]),
        this.renderSidebar(resonanceSlot),
      ]),
    ]);
    this.container.replaceChildren(page);
    ensureStyleSheet(STYLE_ID, STYLES);
    if (this.currentTab === 'posts') this.observeTrigger();
    this.startResonance(resonanceSlot);
  }

  renderBanner() {
    const community = this.community;
    const colour = bannerColor(community);
    const join = button(this.isJoined ? 'Joined' : 'Join', {
      className: `cv-join-btn${this.isJoined ? ' joined' : ''}`,
      title: this.isJoined ? JOINED_TITLE : undefined,
    });
    join.addEventListener('click', () => this.join());
    this.elements.join = join;
    const create = button('Create Post', { className: 'cv-create-btn' });
    create.addEventListener('click', () => this.options.onCreatePost?.(community.id));

    return el(
      'div',
      {
        className: 'cv-banner',
        style: { background: `linear-gradient(135deg, ${colour}, ${darkenColor(colour)})` },
      },
      [
        el('div', { className: 'cv-banner-row' }, [
          el('div', {
            className: 'cv-icon',
            text: communityIcon(community),
            style: { background: colour },
          }),
          el('div', { className: 'cv-identity' }, [
            el('h2', { className: 'cv-name', text: `p/${community.name}` }),
            el('p', { className: 'cv-description', text: community.description ?? '' }),
            el('div', { className: 'cv-figures' }, [
              el('span', {}, [
                el('strong', { className: 'cv-member-count', text: formatCount(community.member_count) }),
                ' members',
              ]),
              el('span', {}, [el('strong', { text: formatCount(community.online_count) }), ' online']),
              community.is_lattice_space === true
                ? el('span', { className: 'cv-lattice-badge', text: 'Lattice Space' })
                : null,
            ]),
          ]),
          el('div', { className: 'cv-actions' }, [join, create]),
        ]),
      ],
    );
  }

  renderTabs() {
    const tabs = [
      ['posts', 'Posts'],
      ['chat', 'Ovex Chat'],
    ].map(([tab, label]) => {
      const node = button(label, {
        className: `cv-tab${this.currentTab === tab ? ' active' : ''}`,
        dataset: { tab },
      });
      node.addEventListener('click', () => this.switchTab(tab));
      return node;
    });
    return el('div', { className: 'cv-tabs' }, tabs);
  }

  renderPosts() {
    const bar = el('div', { className: 'cv-sort-bar' });
    this.elements.sortButtons = new Map();
    for (const [order, icon, label] of SORT_ORDERS) {
      const node = button(`${icon} ${label}`, {
        className: `cv-sort-btn${order === this.sortBy ? ' active' : ''}`,
        dataset: { sort: order },
      });
      node.addEventListener('click', () => this.changeSort(order));
      this.elements.sortButtons.set(order, node);
      bar.append(node);
    }
    const list = el('div', { className: 'cv-post-list' });
    this.elements.list = list;
    this.fillList();
    const column = el('div', { className: 'cv-posts' }, [bar, list]);
    this.elements.posts = column;
    if (this.hasMore) column.append(this.makeTrigger());
    return column;
  }

  makeTrigger() {
    const trigger = el('div', { className: 'cv-load-more' }, [
      el('div', { className: 'cv-spinner small' }),
    ]);
    this.elements.trigger = trigger;
    return trigger;
  }

  fillList() {
    const list = this.elements.list;
    if (!list) return;
    if (this.posts.length === 0) {
      list.replaceChildren(
        el('div', { className: 'cv-empty' }, [
          el('h3', { text: 'No posts yet' }),
          el('p', { text: 'Be the first to share something with this community!' }),
        ]),
      );
      return;
    }
    list.replaceChildren();
    this.appendCards(this.posts);
  }

  appendCards(posts) {
    const list = this.elements.list;
    if (!list) return;
    if (posts.length > 0) list.querySelector(':scope > .cv-empty')?.remove();
    for (const post of posts) {
      const card = createPostCard(post, this.currentUserId, {
        onVote: (postId, value) => this.vote(postId, value),
        onComment: (postId) => this.options.onComment?.(postId),
        onClick: (postId) => this.options.onPostClick?.(postId),
      });
      list.append(card);
      this.reveal(card);
    }
  }

  reveal(card) {
    let animator = pageObserver('visibilityAnimator');
    if (!animator) {
      this.ownAnimator ??= new VisibilityAnimator({ animationClass: 'visible', threshold: 0.1 });
      animator = this.ownAnimator;
    }
    animator.observe(card);
    let lazy = pageObserver('lazyMedia');
    if (!lazy) {
      this.ownLazyMedia ??= new LazyMedia();
      lazy = this.ownLazyMedia;
    }
    lazy.observeAll(card);
  }

  observeTrigger() {
    const trigger = this.elements.trigger;
    if (!trigger || !this.hasMore) return;
    if (!this.triggerObserver) {
      this.triggerObserver = new IntersectionObserver(
        (entries) => {
          if (entries.some((entry) => entry.isIntersecting)) this.loadMore();
        },
        { rootMargin: TRIGGER_MARGIN },
      );
    }
    // Observing afresh reports the trigger's current state, so a trigger that
    // is still in range after a page has been added asks for the next one.
    this.triggerObserver.unobserve(trigger);
    this.triggerObserver.observe(trigger);
  }

  disconnectTrigger() {
    this.triggerObserver?.disconnect();
    this.triggerObserver = null;
  }

  removeTrigger() {
    this.disconnectTrigger();
    this.elements.trigger?.remove();
    this.elements.trigger = null;
  }

  async loadMore() {
    if (this.isLoading || !this.hasMore || this.reloading || this.destroyed) return;
    this.isLoading = true;
    const generation = this.listGeneration;
    try {
      const answer = await PlinkorAPI.getCommunityFeed(this.communityId, this.limit, this.offset);
      if (generation !== this.listGeneration || this.destroyed) return;
      const posts = Array.isArray(answer) ? answer : [];
      if (posts.length < this.limit) this.hasMore = false;
      this.posts.push(...posts);
      this.offset += posts.length;
      this.appendCards(posts);
      if (!this.hasMore) this.removeTrigger();
    } catch (error) {
      console.error('[CommunityView] Failed to load more posts:', error);
    } finally {
      this.isLoading = false;
    }
    if (this.hasMore && !this.destroyed && this.currentTab === 'posts') this.observeTrigger();
  }

  markSort(order) {
    for (const [name, node] of this.elements.sortButtons ?? []) {
      node.classList.toggle('active', name === order);
    }
  }

  async changeSort(order) {
    if (order === this.sortBy) return;
    const previous = { sortBy: this.sortBy, offset: this.offset, hasMore: this.hasMore };
    this.sortBy = order;
    this.offset = 0;
    this.hasMore = true;
    this.markSort(order);
    const generation = ++this.listGeneration;
    this.reloading = true;
    let answer;
    try {
      answer = await PlinkorAPI.getCommunityFeed(this.communityId, this.limit, 0);
    } catch (error) {
      console.error('[CommunityView] Failed to sort:', error);
      // The list on screen is still the old one; so are its order and paging.
      if (generation === this.listGeneration) {
        this.reloading = false;
        Object.assign(this, previous);
        this.markSort(previous.sortBy);
      }
      return;
    }
    if (generation !== this.listGeneration || this.destroyed) return;
    this.reloading = false;
    this.takeFirstPage(answer);
    if (this.currentTab !== 'posts') return;
    this.removeTrigger();
    this.fillList();
    if (this.hasMore && this.elements.posts) {
      this.elements.posts.append(this.makeTrigger());
      this.observeTrigger();
    }
  }

  // Whether the store holds the reader's membership, from a join on this run
  // or an earlier one.
  async joinedEarlier(communityId) {
    if (!this.currentUserId) return false;
    try {
      const joined = await PlinkorAPI.getUserCommunities(this.currentUserId);
      return Array.isArray(joined) && joined.some((community) => community?.id === communityId);
    } catch (error) {
      console.error('[CommunityView] Failed to read the memberships:', error);
      return false;
    }
  }

  async join() {
    // The store keeps memberships for good and offers no way to leave, so a
    // joined community stays joined here too.
    if (this.isJoined || this.joining) return;
    this.joining = true;
    try {
      await PlinkorAPI.joinCommunity(this.community.id, this.currentUserId);
    } catch (error) {
      console.error('[CommunityView] Failed to join:', error);
      globalThis.alert(`Failed to join: ${messageOf(error)}`);
      return;
    } finally {
      this.joining = false;
    }
    this.isJoined = true;
    const node = this.elements.join;
    if (node) {
      node.textContent = 'Joined';
      node.classList.add('joined');
      node.title = JOINED_TITLE;
    }
    // The count the store now holds, the reader included.
    try {
      const community = await PlinkorAPI.getCommunity(this.community.id);
      if (!community) return;
      this.community.member_count = community.member_count;
      for (const figure of this.container.querySelectorAll('.cv-member-count')) {
        figure.textContent = formatCount(community.member_count);
      }
      this.options.onJoined?.(community);
    } catch (error) {
      console.error('[CommunityView] Failed to read the member count:', error);
    }
  }

  async vote(postId, value) {
    try {
      await PlinkorAPI.vote(this.currentUserId, postId, 'post', value);
    } catch (error) {
      console.error('[CommunityView] Failed to vote:', error);
      globalThis.alert(`Failed to submit vote: ${error?.message ?? error}`);
      return;
    }
    // The card shows the score the store now holds.
    showPostFigures(await PlinkorAPI.getPost(postId).catch(() => null), this.container);
  }

  switchTab(tab) {
    if (tab === this.currentTab) return;
    if (this.currentTab === 'chat') this.chat.stop();
    this.currentTab = tab;
    this.render();
    if (tab === 'chat') this.chat.start(() => this.stillShown() && this.currentTab === 'chat');
  }

  renderSidebar(resonanceSlot) {
    const community = this.community;
    const cards = [this.renderAbout()];
    if (Array.isArray(community.rules) && community.rules.length > 0) {
      cards.push(
        el('div', { className: 'cv-card cv-rules' }, [
          el('h3', { text: 'Community Rules' }),
          el(
            'ol',
            { className: 'cv-rule-list' },
            community.rules.map((rule, index) =>
              el('li', { className: 'cv-rule' }, [
                el('span', { className: 'cv-rule-number', text: String(index + 1) }),
                el('span', { className: 'cv-rule-text', text: String(rule) }),
              ]),
            ),
          ),
        ]),
      );
    }
    const moderators = Array.isArray(community.moderators) ? community.moderators : [];
    cards.push(
      el('div', { className: 'cv-card cv-moderators' }, [
        el('h3', { text: 'Moderators' }),
        el(
          'ul',
          { className: 'cv-moderator-list' },
          moderators.map((id) =>
            el('li', {}, [el('a', { className: 'cv-moderator', text: moderatorLabel(id) })]),
          ),
        ),
      ]),
    );
    cards.push(resonanceSlot);
    if (community.is_lattice_space === true) {
      cards.push(
        el('div', { className: 'cv-card cv-lattice' }, [
          el('h3', { text: 'Lattice Space' }),
          ...LATTICE_FEATURES.map(([title, line]) =>
            el('div', { className: 'cv-lattice-feature' }, [
              el('strong', { text: title }),
              el('p', { text: line }),
            ]),
          ),
        ]),
      );
    }
    return el('aside', { className: 'cv-sidebar' }, cards);
  }

  renderAbout() {
    const community = this.community;
    const hasDescription =
      community.description !== null &&
      community.description !== undefined &&
      community.description !== '';
    const tags = Array.isArray(community.tags) ? community.tags : [];
    return el('div', { className: 'cv-card cv-about' }, [
      el('h3', { text: `About p/${community.name}` }),
      el('p', {
        className: 'cv-about-description',
        text: hasDescription ? community.description : 'No description available.',
      }),
      el('div', { className: 'cv-about-figures' }, [
        el('div', { className: 'cv-about-figure' }, [
          el('div', { className: 'cv-figure-value cv-member-count', text: formatCount(community.member_count) }),
          el('div', { className: 'cv-figure-label', text: 'Members' }),
        ]),
        el('div', { className: 'cv-about-figure' }, [
          el('div', {
            className: 'cv-figure-value online',
            text: formatCount(community.online_count),
          }),
          el('div', { className: 'cv-figure-label', text: 'Online' }),
        ]),
      ]),
      el('p', { className: 'cv-created', text: `Created ${formatCreated(community.created_at)}` }),
      tags.length > 0
        ? el(
            'div',
            { className: 'cv-tags' },
            tags.map((tag) => el('span', { className: 'cv-tag', text: `#${tag}` })),
          )
        : null,
    ]);
  }

  startResonance(slot) {
    this.stopResonance();
    const canvas = el('canvas', { className: 'cv-resonance-canvas', attrs: { width: '280', height: '200' } });
    const coherence = el('div', { className: 'cv-resonance-value', text: '0.00' });
    const clusters = el('div', { className: 'cv-resonance-value', text: '0' });
    slot.replaceChildren(
      el('div', { className: 'cv-card cv-resonance' }, [
        el('h3', { text: 'NeuroResonance' }),
        el('div', { className: 'cv-resonance-box' }, [canvas]),
        el('div', { className: 'cv-resonance-figures' }, [
          el('div', {}, [el('div', { className: 'cv-resonance-label', text: 'Coherence' }), coherence]),
          el('div', {}, [el('div', { className: 'cv-resonance-label', text: 'Clusters' }), clusters]),
        ]),
        el('p', {
          className: 'cv-resonance-line',
          text: 'Real-time community synchronization via lattice neural mesh.',
        }),
      ]),
    );
    this.visualizer = new NeuralVisualizer(canvas, { type: 'resonance', neuronCount: 20 });
    this.visualizer.start();
    this.coherenceTimer = setInterval(async () => {
      if (!this.stillShown()) return;
      try {
        const value = Number(await PlinkorAPI.getNetworkCoherence());
        if (Number.isFinite(value)) coherence.textContent = value.toFixed(3);
        const groups = await PlinkorAPI.getOscillatorCommunities(5);
        if (Array.isArray(groups)) clusters.textContent = String(groups.length);
      } catch {
        // The figures are decoration; a failed refresh keeps the last values
        // (in sample mode these calls always fail).
      }
    }, COHERENCE_POLL_MS);
  }

  stopResonance() {
    if (this.coherenceTimer !== null) clearInterval(this.coherenceTimer);
    this.coherenceTimer = null;
    this.visualizer?.destroy();
    this.visualizer = null;
  }
}

export function showCommunityView(container, communityId, options = {}) {
  const view = new CommunityView(container, communityId, options);
  view.load();
  return view;
}

// Every rule sits under the view's root class, so the page's post cards,
// buttons and dialogs keep the look of the page's own style sheets.
const STYLES = `
.community-view { background: #0a0a0a; min-height: 100vh; color: #fff; }
.community-view .cv-banner { padding: 40px 24px; }
.community-view .cv-banner-row {
  max-width: 1200px; margin: 0 auto; display: flex; align-items: center; gap: 24px;
}
.community-view .cv-icon {
  width: 80px; height: 80px; flex: none; display: flex; align-items: center; justify-content: center;
  border-radius: 16px; border: 3px solid rgba(255, 255, 255, 0.2); font-size: 36px; font-weight: 700; color: #fff;
}
.community-view .cv-identity { flex: 1; min-width: 0; }
.community-view .cv-name { font-size: 32px; font-weight: 700; color: #fff; margin-bottom: 4px; }
.community-view .cv-description { color: rgba(255, 255, 255, 0.8); margin-bottom: 8px; }
.community-view .cv-figures { display: flex; gap: 24px; align-items: center; color: rgba(255, 255, 255, 0.7); }
.community-view .cv-figures strong { color: #fff; font-weight: 700; }
.community-view .cv-lattice-badge {
  padding: 4px 12px; border-radius: 999px; font-size: 12px; font-weight: 600; color: #000;
  background: linear-gradient(135deg, #00ffff, #ff00ff);
}
.community-view .cv-actions { display: flex; gap: 12px; }
.community-view .cv-join-btn, .community-view .cv-create-btn {
  border-radius: 24px; padding: 10px 24px; font-weight: 600; cursor: pointer; transition: all 0.2s ease;
}
.community-view .cv-join-btn { background: #fff; color: #000; border: 1px solid #fff; }
.community-view .cv-join-btn.joined {
  background: rgba(255, 255, 255, 0.2); color: #fff; border: 1px solid rgba(255, 255, 255, 0.3);
}
.community-view .cv-create-btn {
  background: rgba(255, 255, 255, 0.1); color: #fff; border: 1px solid rgba(255, 255, 255, 0.2);
}
.community-view .cv-content {
  max-width: 1200px; margin: 0 auto; padding: 24px; display: grid;
  grid-template-columns: minmax(0, 1fr) 320px; gap: 24px;
}
.community-view .cv-tabs { display: flex; border-bottom: 1px solid rgba(255, 255, 255, 0.1); margin-bottom: 16px; }
.community-view .cv-tab {
  padding: 12px 24px; font-weight: 600; color: rgba(255, 255, 255, 0.6); background: none; border: none;
  border-bottom: 2px solid transparent; cursor: pointer; transition: all 0.2s ease;
}
.community-view .cv-tab.active { color: #00ffff; border-bottom-color: #00ffff; }
.community-view .cv-sort-bar {
  display: flex; gap: 8px; padding: 12px; background: rgba(255, 255, 255, 0.03); border-radius: 8px;
  margin-bottom: 16px; flex-wrap: wrap;
}
.community-view .cv-sort-btn {
  border-radius: 20px; padding: 8px 16px; border: none; background: none; color: rgba(255, 255, 255, 0.6);
  cursor: pointer; transition: all 0.2s ease;
}
.community-view .cv-sort-btn:hover { background: rgba(255, 255, 255, 0.1); color: #fff; }
.community-view .cv-sort-btn.active { color: #00ffff; background: rgba(0, 255, 255, 0.2); }
.community-view .cv-post-list { display: flex; flex-direction: column; gap: 16px; }
.community-view .cv-empty { text-align: center; padding: 60px 24px; color: rgba(255, 255, 255, 0.5); }
.community-view .cv-load-more { display: flex; justify-content: center; padding: 24px; }
@keyframes cv-spin { to { transform: rotate(360deg); } }
.community-view .cv-spinner {
  width: 40px; height: 40px; border-radius: 50%; border: 3px solid rgba(255, 255, 255, 0.1);
  border-top-color: #00ffff; animation: cv-spin 1s linear infinite;
}
.community-view .cv-spinner.small { width: 24px; height: 24px; border-width: 2px; }
.community-view .cv-sidebar { display: flex; flex-direction: column; gap: 16px; }
.community-view .cv-card {
  background: rgba(255, 255, 255, 0.03); border: 1px solid rgba(255, 255, 255, 0.1);
  border-radius: 12px; padding: 20px;
}
.community-view .cv-card h3 {
  font-size: 14px; font-weight: 600; color: #fff; text-transform: uppercase; letter-spacing: 0.5px;
  margin-bottom: 12px;
}
.community-view .cv-about-description { color: rgba(255, 255, 255, 0.8); font-size: 14px; margin-bottom: 16px; }
.community-view .cv-about-figures {
  display: grid; grid-template-columns: 1fr 1fr; padding: 12px 0; margin-bottom: 12px;
  border-top: 1px solid rgba(255, 255, 255, 0.1); border-bottom: 1px solid rgba(255, 255, 255, 0.1);
}
.community-view .cv-figure-value { font-size: 24px; font-weight: 700; color: #fff; }
.community-view .cv-figure-value.online { color: #00ff88; }
.community-view .cv-figure-label { font-size: 12px; color: rgba(255, 255, 255, 0.5); }
.community-view .cv-created { font-size: 13px; color: rgba(255, 255, 255, 0.6); }
.community-view .cv-tags { display: flex; flex-wrap: wrap; gap: 6px; margin-top: 12px; }
.community-view .cv-tag {
  font-size: 12px; color: #00ffff; background: rgba(0, 255, 255, 0.1); padding: 2px 8px; border-radius: 12px;
}
.community-view .cv-rule-list, .community-view .cv-moderator-list {
  list-style: none; display: flex; flex-direction: column; gap: 10px;
}
.community-view .cv-rule { display: flex; gap: 10px; align-items: flex-start; }
.community-view .cv-rule-number {
  flex: none; width: 24px; height: 24px; border-radius: 50%; display: flex; align-items: center;
  justify-content: center; background: rgba(0, 255, 255, 0.2); color: #00ffff; font-size: 12px; font-weight: 600;
}
.community-view .cv-rule-text { font-size: 14px; color: rgba(255, 255, 255, 0.8); }
.community-view .cv-moderator { color: #00aaff; text-decoration: none; }
.community-view .cv-lattice {
  background: linear-gradient(135deg, rgba(0, 255, 255, 0.05), rgba(255, 0, 255, 0.05));
  border-color: rgba(0, 255, 255, 0.2);
}
.community-view .cv-lattice-feature { margin-bottom: 10px; }
.community-view .cv-lattice-feature p { font-size: 13px; color: rgba(255, 255, 255, 0.6); }
.community-view .cv-resonance {
  background: linear-gradient(135deg, rgba(136, 0, 255, 0.1), rgba(0, 255, 255, 0.1));
  border-color: rgba(136, 0, 255, 0.3);
}
.community-view .cv-resonance-box {
  height: 200px; background: rgba(0, 0, 0, 0.3); border-radius: 8px; overflow: hidden; margin-bottom: 12px;
}
.community-view .cv-resonance-canvas { display: block; width: 100%; height: 100%; }
.community-view .cv-resonance-figures { display: grid; grid-template-columns: 1fr 1fr; margin-bottom: 8px; }
.community-view .cv-resonance-label { font-size: 10px; text-transform: uppercase; color: rgba(255, 255, 255, 0.4); }
.community-view .cv-resonance-value { font-size: 18px; font-weight: 700; color: #8800ff; }
.community-view .cv-resonance-line { font-size: 12px; color: rgba(255, 255, 255, 0.5); }
.community-view .cv-loading, .community-view .cv-error {
  min-height: 400px; display: flex; flex-direction: column; align-items: center; justify-content: center;
  gap: 16px; color: rgba(255, 255, 255, 0.6);
}
.community-view .cv-back-btn {
  padding: 10px 24px; border-radius: 24px; border: 1px solid rgba(255, 255, 255, 0.2);
  background: rgba(255, 255, 255, 0.1); color: #fff; cursor: pointer;
}
@media (max-width: 900px) {
  .community-view .cv-content { grid-template-columns: minmax(0, 1fr); }
  .community-view .cv-sidebar { order: -1; }
  .community-view .cv-banner-row { flex-direction: column; text-align: center; }
  .community-view .cv-figures, .community-view .cv-actions { justify-content: center; }
}
`;

export default CommunityView;
