// The community's posts: the sort bar, the list of post cards and the
// trigger at its end, and the vote a card asks for.
import PlinkorAPI from '../lib/api.js';
import { LazyMedia, VisibilityAnimator } from '../lib/intersectionObserver.js';
import { createPostCard, showPostFigures } from './PostCard.js';
import { button, el } from './view-helpers.js';

export const SORT_ORDERS = [
  ['hot', '🔥', 'Hot'],
  ['new', '✨', 'New'],
  ['top', '🏆', 'Top'],
  ['neural', '🧠', 'Neural'],
  ['resonance', '〰️', 'Resonance'],
];

// The page shell keeps one visibility animator and one lazy media loader for
// every surface that shows post cards; the view borrows them, and makes its own
// only when it runs without the shell.
function pageObserver(name) {
  const app = typeof window !== 'undefined' ? window.plinkor : null;
  const observer = app ? app[name] : null;
  return observer && typeof observer.observe === 'function' ? observer : null;
}

export class PostList {
  // paging: the pages read so far, their order and whether more follow.
  constructor(view, paging) {
    this.view = view;
    this.paging = paging;
    this.sortButtons = new Map();
    this.list = null;
    this.column = null;
    this.trigger = null;
    this.ownAnimator = null;
    this.ownLazyMedia = null;
    view.addController(this);
  }

  hostDisconnected() {
    this.ownAnimator?.destroy();
    this.ownLazyMedia?.destroy();
  }

  render() {
    const bar = el('div', { className: 'cv-sort-bar' });
    this.sortButtons = new Map();
    for (const [order, icon, label] of SORT_ORDERS) {
      const node = button(`${icon} ${label}`, {
        className: `cv-sort-btn${order === this.paging.sortBy ? ' active' : ''}`,
        dataset: { sort: order },
      });
      node.addEventListener('click', () => this.paging.changeSort(order));
      this.sortButtons.set(order, node);
      bar.append(node);
    }
    this.list = el('div', { className: 'cv-post-list' });
    this.fill();
    this.column = el('div', { className: 'cv-posts' }, [bar, this.list]);
    this.trigger = null;
    this.addTrigger();
    return this.column;
  }

  markSort(order) {
    for (const [name, node] of this.sortButtons) node.classList.toggle('active', name === order);
  }

  // The spinner at the list's end that asks for the next page when it comes
  // into reach; answers whether there is one.
  addTrigger() {
    if (!this.paging.hasMore || !this.column) return false;
    this.trigger = el('div', { className: 'cv-load-more' }, [el('div', { className: 'cv-spinner small' })]);
    this.column.append(this.trigger);
    return true;
  }

  removeTrigger() {
    this.trigger?.remove();
    this.trigger = null;
  }

  fill() {
    const list = this.list;
    if (!list) return;
    if (this.paging.posts.length === 0) {
      list.replaceChildren(
        el('div', { className: 'cv-empty' }, [
          el('h3', { text: 'No posts yet' }),
          el('p', { text: 'Be the first to share something with this community!' }),
        ]),
      );
      return;
    }
    list.replaceChildren();
    this.append(this.paging.posts);
  }

  append(posts) {
    const list = this.list;
    if (!list) return;
    if (posts.length > 0) list.querySelector(':scope > .cv-empty')?.remove();
    for (const post of posts) {
      const card = this.card(post);
      list.append(card);
      this.reveal(card);
    }
  }

  card(post) {
    const { currentUserId, options } = this.view;
    return createPostCard(post, currentUserId, {
      onVote: (postId, value) => this.vote(postId, value),
      onComment: (postId) => options.onComment?.(postId),
      onClick: (postId) => options.onPostClick?.(postId),
    });
  }

  // The reader's own new post of this community goes to the head of the list
  // at once, whatever the order: they have just made it and look for it here.
  showNew(post) {
    const posts = this.paging.posts;
    if (!post || post.community_id !== this.view.communityId || posts.some((p) => p.id === post.id)) return;
    posts.unshift(post);
    const list = this.list;
    if (!list) return;
    list.querySelector(':scope > .cv-empty')?.remove();
    const card = this.card(post);
    list.prepend(card);
    this.reveal(card);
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

  async vote(postId, value) {
    try {
      await PlinkorAPI.vote(this.view.currentUserId, postId, 'post', value);
    } catch (error) {
      console.error('[CommunityView] Failed to vote:', error);
      globalThis.alert(`Failed to submit vote: ${error?.message ?? error}`);
      return;
    }
    // The card shows the score the store now holds.
    showPostFigures(await PlinkorAPI.getPost(postId).catch(() => null), this.view.container);
  }
}
