// The community's posts read a page at a time: the first page, the next one
// as the reader scrolls to the list's end, and the list again from the start
// in another order.
import PlinkorAPI from '../lib/api.js';

const TRIGGER_MARGIN = '200px';

export function takeFirstPage(view, posts) {
  view.posts = Array.isArray(posts) ? [...posts] : [];
  view.offset = view.posts.length;
  view.hasMore = view.posts.length >= view.limit;
}

export function observeTrigger(view) {
  const trigger = view.elements.trigger;
  if (!trigger || !view.hasMore) return;
  if (!view.triggerObserver) {
    view.triggerObserver = new IntersectionObserver(
      (entries) => {
        if (entries.some((entry) => entry.isIntersecting)) view.loadMore();
      },
      { rootMargin: TRIGGER_MARGIN },
    );
  }
  // Observing afresh reports the trigger's current state, so a trigger that
  // is still in range after a page has been added asks for the next one.
  view.triggerObserver.unobserve(trigger);
  view.triggerObserver.observe(trigger);
}

export function disconnectTrigger(view) {
  view.triggerObserver?.disconnect();
  view.triggerObserver = null;
}

export function removeTrigger(view) {
  view.disconnectTrigger();
  view.elements.trigger?.remove();
  view.elements.trigger = null;
}

export async function loadMore(view) {
  if (view.isLoading || !view.hasMore || view.reloading || view.destroyed) return;
  view.isLoading = true;
  try {
    const { superseded, value: answer } = await view.listing.join(() =>
      PlinkorAPI.getCommunityFeed(view.communityId, view.limit, view.offset),
    );
    if (superseded) return;
    const posts = Array.isArray(answer) ? answer : [];
    if (posts.length < view.limit) view.hasMore = false;
    view.posts.push(...posts);
    view.offset += posts.length;
    view.appendCards(posts);
    if (!view.hasMore) view.removeTrigger();
  } catch (error) {
    console.error('[CommunityView] Failed to load more posts:', error);
  } finally {
    view.isLoading = false;
  }
  if (view.hasMore && !view.destroyed && view.currentTab === 'posts') view.observeTrigger();
}

export function markSort(view, order) {
  for (const [name, node] of view.elements.sortButtons ?? []) {
    node.classList.toggle('active', name === order);
  }
}

export async function changeSort(view, order) {
  if (order === view.sortBy) return;
  const previous = { sortBy: view.sortBy, offset: view.offset, hasMore: view.hasMore };
  view.sortBy = order;
  view.offset = 0;
  view.hasMore = true;
  view.markSort(order);
  view.reloading = true;
  let answer;
  try {
    const sorted = await view.listing.run(() => PlinkorAPI.getCommunityFeed(view.communityId, view.limit, 0));
    if (sorted.superseded) return;
    answer = sorted.value;
  } catch (error) {
    console.error('[CommunityView] Failed to sort:', error);
    // The list on screen is still the old one; so are its order and paging.
    view.reloading = false;
    Object.assign(view, previous);
    view.markSort(previous.sortBy);
    return;
  }
  view.reloading = false;
  view.takeFirstPage(answer);
  if (view.currentTab !== 'posts') return;
  view.removeTrigger();
  view.fillList();
  if (view.hasMore && view.elements.posts) {
    view.elements.posts.append(view.makeTrigger());
    view.observeTrigger();
  }
}
