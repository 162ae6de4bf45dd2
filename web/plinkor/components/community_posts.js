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

export function renderPosts(view) {
  const bar = el('div', { className: 'cv-sort-bar' });
  view.elements.sortButtons = new Map();
  for (const [order, icon, label] of SORT_ORDERS) {
    const node = button(`${icon} ${label}`, {
      className: `cv-sort-btn${order === view.sortBy ? ' active' : ''}`,
      dataset: { sort: order },
    });
    node.addEventListener('click', () => view.changeSort(order));
    view.elements.sortButtons.set(order, node);
    bar.append(node);
  }
  const list = el('div', { className: 'cv-post-list' });
  view.elements.list = list;
  view.fillList();
  const column = el('div', { className: 'cv-posts' }, [bar, list]);
  view.elements.posts = column;
  if (view.hasMore) column.append(view.makeTrigger());
  return column;
}

export function makeTrigger(view) {
  const trigger = el('div', { className: 'cv-load-more' }, [
    el('div', { className: 'cv-spinner small' }),
  ]);
  view.elements.trigger = trigger;
  return trigger;
}

export function fillList(view) {
  const list = view.elements.list;
  if (!list) return;
  if (view.posts.length === 0) {
    list.replaceChildren(
      el('div', { className: 'cv-empty' }, [
        el('h3', { text: 'No posts yet' }),
        el('p', { text: 'Be the first to share something with this community!' }),
      ]),
    );
    return;
  }
  list.replaceChildren();
  view.appendCards(view.posts);
}

export function appendCards(view, posts) {
  const list = view.elements.list;
  if (!list) return;
  if (posts.length > 0) list.querySelector(':scope > .cv-empty')?.remove();
  for (const post of posts) {
    const card = postCard(view, post);
    list.append(card);
    view.reveal(card);
  }
}

function postCard(view, post) {
  return createPostCard(post, view.currentUserId, {
    onVote: (postId, value) => view.vote(postId, value),
    onComment: (postId) => view.options.onComment?.(postId),
    onClick: (postId) => view.options.onPostClick?.(postId),
  });
}

// The reader's own new post of this community goes to the head of the list
// at once, whatever the order: they have just made it and look for it here.
export function showNewPost(view, post) {
  if (!post || post.community_id !== view.communityId || view.posts.some((p) => p.id === post.id)) return;
  view.posts.unshift(post);
  const list = view.elements.list;
  if (!list) return;
  list.querySelector(':scope > .cv-empty')?.remove();
  const card = postCard(view, post);
  list.prepend(card);
  view.reveal(card);
}

export function reveal(view, card) {
  let animator = pageObserver('visibilityAnimator');
  if (!animator) {
    view.ownAnimator ??= new VisibilityAnimator({ animationClass: 'visible', threshold: 0.1 });
    animator = view.ownAnimator;
  }
  animator.observe(card);
  let lazy = pageObserver('lazyMedia');
  if (!lazy) {
    view.ownLazyMedia ??= new LazyMedia();
    lazy = view.ownLazyMedia;
  }
  lazy.observeAll(card);
}

export async function vote(view, postId, value) {
  try {
    await PlinkorAPI.vote(view.currentUserId, postId, 'post', value);
  } catch (error) {
    console.error('[CommunityView] Failed to vote:', error);
    globalThis.alert(`Failed to submit vote: ${error?.message ?? error}`);
    return;
  }
  // The card shows the score the store now holds.
  showPostFigures(await PlinkorAPI.getPost(postId).catch(() => null), view.container);
}
