// The page of one community inside the community page: a banner with the
// community's identity and actions, its posts (20 at a time as the reader
// scrolls) or its chat stream, and a sidebar with the about, rules,
// moderators, resonance and lattice cards. The parts are drawn and run by
// the community_*.js modules beside this one; the view holds the state they
// share, and its methods hand on to them.

import PlinkorAPI, { messageOf } from '../lib/api.js';
import { LatestCall } from '../../shared/latest_call.js';
import { ChatPanel } from './ChatPanel.js';
import * as banner from './community_banner.js';
import { streamName } from './community_format.js';
import * as membership from './community_membership.js';
import * as paging from './community_paging.js';
import * as postList from './community_posts.js';
import * as resonance from './community_resonance.js';
import * as sidebar from './community_sidebar.js';
import { STYLES, STYLE_ID } from './community_view_styles.js';
import { button, el, ensureStyleSheet } from './view-helpers.js';
import { makeTabList, markSelectedTab } from '../../shared/tab_list.js';

export {
  bannerColor,
  darkenColor,
  formatCount,
  formatCreated,
  moderatorLabel,
  streamName,
} from './community_format.js';
export { SORT_ORDERS } from './community_posts.js';

const PAGE_SIZE = 20;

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
    // The list in its current order: an order change supersedes the pages
    // asked for the list before it, and so does the view's end.
    this.listing = new LatestCall();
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
    this.listing.supersede();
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
    const shown = this.currentTab === 'chat' ? this.chat.render() : this.renderPosts();
    const page = el('div', { className: `community-view${lattice ? ' lattice-space' : ''}` }, [
      this.renderBanner(),
      el('div', { className: 'cv-content' }, [
        el('div', { className: 'cv-main' }, [this.renderTabs(shown), shown]),
        this.renderSidebar(resonanceSlot),
      ]),
    ]);
    this.container.replaceChildren(page);
    ensureStyleSheet(STYLE_ID, STYLES);
    if (this.currentTab === 'posts') this.observeTrigger();
    this.startResonance(resonanceSlot);
  }

  // `panel`: what the selected tab shows.
  renderTabs(panel) {
    const tabs = [
      ['posts', 'Posts'],
      ['chat', 'Ovex Chat'],
    ].map(([tab, label]) => {
      const node = button(label, {
        id: `cv-tab-${tab}`,
        className: `cv-tab${this.currentTab === tab ? ' active' : ''}`,
        dataset: { tab },
      });
      node.addEventListener('click', () => this.switchTab(tab));
      return node;
    });
    const list = el('div', { className: 'cv-tabs' }, tabs);
    makeTabList(list, tabs, { label: 'Community sections', panelOf: () => panel });
    markSelectedTab(tabs, tabs.find((node) => node.dataset.tab === this.currentTab));
    return list;
  }

  switchTab(tab) {
    if (tab === this.currentTab) return;
    if (this.currentTab === 'chat') this.chat.stop();
    this.currentTab = tab;
    // The view is drawn anew; a tab chosen from the tabs keeps the focus on them.
    const onTabs = !!this.container.ownerDocument.activeElement?.matches('.cv-tab');
    this.render();
    if (onTabs) this.container.querySelector(`#cv-tab-${tab}`)?.focus();
    if (tab === 'chat') this.chat.start(() => this.stillShown() && this.currentTab === 'chat');
  }

  renderBanner() {
    return banner.renderBanner(this);
  }

  joinedEarlier(communityId) {
    return membership.joinedEarlier(this, communityId);
  }

  join() {
    return membership.join(this);
  }

  renderPosts() {
    return postList.renderPosts(this);
  }

  makeTrigger() {
    return postList.makeTrigger(this);
  }

  fillList() {
    return postList.fillList(this);
  }

  appendCards(posts) {
    return postList.appendCards(this, posts);
  }

  reveal(card) {
    return postList.reveal(this, card);
  }

  showNewPost(post) {
    return postList.showNewPost(this, post);
  }

  vote(postId, value) {
    return postList.vote(this, postId, value);
  }

  takeFirstPage(posts) {
    return paging.takeFirstPage(this, posts);
  }

  observeTrigger() {
    return paging.observeTrigger(this);
  }

  disconnectTrigger() {
    return paging.disconnectTrigger(this);
  }

  removeTrigger() {
    return paging.removeTrigger(this);
  }

  loadMore() {
    return paging.loadMore(this);
  }

  markSort(order) {
    return paging.markSort(this, order);
  }

  changeSort(order) {
    return paging.changeSort(this, order);
  }

  renderSidebar(resonanceSlot) {
    return sidebar.renderSidebar(this, resonanceSlot);
  }

  renderAbout() {
    return sidebar.renderAbout(this);
  }

  startResonance(slot) {
    return resonance.startResonance(this, slot);
  }

  stopResonance() {
    return resonance.stopResonance(this);
  }
}

export function showCommunityView(container, communityId, options = {}) {
  const view = new CommunityView(container, communityId, options);
  view.load();
  return view;
}

export default CommunityView;
