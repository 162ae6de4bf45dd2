// The community's posts read a page at a time: the first page, the next one
// as the reader scrolls to the list's end, and the list again from the start
// in another order.
import PlinkorAPI from '../lib/api.js';
import { LatestCall } from '../../shared/latest_call.js';

const TRIGGER_MARGIN = '200px';

export class PostPaging {
  // list: the drawn list (community_posts.js) that the pages go into.
  constructor(view, { limit }) {
    this.view = view;
    this.list = null;
    this.limit = limit;
    this.posts = [];
    this.sortBy = 'hot';
    this.offset = 0;
    this.hasMore = true;
    this.isLoading = false;
    this.reloading = false;
    this.triggerObserver = null;
    // The list in its current order: an order change supersedes the pages
    // asked for the list before it, and so does the view's end.
    this.listing = new LatestCall();
    view.addController(this);
  }

  drawInto(list) {
    this.list = list;
  }

  hostUpdate() {
    this.disconnectTrigger();
  }

  hostUpdated() {
    if (this.view.currentTab === 'posts') this.observeTrigger();
  }

  hostDisconnected() {
    this.listing.supersede();
    this.disconnectTrigger();
  }

  firstPage() {
    return PlinkorAPI.getCommunityFeed(this.view.communityId, this.limit, 0);
  }

  takeFirstPage(posts) {
    this.posts = Array.isArray(posts) ? [...posts] : [];
    this.offset = this.posts.length;
    this.hasMore = this.posts.length >= this.limit;
  }

  observeTrigger() {
    const trigger = this.list?.trigger;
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

  async loadMore() {
    const view = this.view;
    if (this.isLoading || !this.hasMore || this.reloading || view.destroyed) return;
    this.isLoading = true;
    try {
      const { superseded, value: answer } = await this.listing.join(() =>
        PlinkorAPI.getCommunityFeed(view.communityId, this.limit, this.offset),
      );
      if (superseded) return;
      const posts = Array.isArray(answer) ? answer : [];
      if (posts.length < this.limit) this.hasMore = false;
      this.posts.push(...posts);
      this.offset += posts.length;
      this.list.append(posts);
      if (!this.hasMore) this.endList();
    } catch (error) {
      console.error('[CommunityView] Failed to load more posts:', error);
    } finally {
      this.isLoading = false;
    }
    if (this.hasMore && !view.destroyed && view.currentTab === 'posts') this.observeTrigger();
  }

  endList() {
    this.disconnectTrigger();
    this.list.removeTrigger();
  }

  async changeSort(order) {
    if (order === this.sortBy) return;
    const previous = { sortBy: this.sortBy, offset: this.offset, hasMore: this.hasMore };
    this.sortBy = order;
    this.offset = 0;
    this.hasMore = true;
    this.list.markSort(order);
    this.reloading = true;
    let answer;
    try {
      const sorted = await this.listing.run(() => this.firstPage());
      if (sorted.superseded) return;
      answer = sorted.value;
    } catch (error) {
      console.error('[CommunityView] Failed to sort:', error);
      // The list on screen is still the old one; so are its order and paging.
      this.reloading = false;
      Object.assign(this, previous);
      this.list.markSort(previous.sortBy);
      return;
    }
    this.reloading = false;
    this.takeFirstPage(answer);
    if (this.view.currentTab !== 'posts') return;
    this.endList();
    this.list.fill();
    if (this.hasMore && this.list.addTrigger()) this.observeTrigger();
  }
}
