// The page of one community inside the community page: a banner with the
// community's identity and actions, its posts (20 at a time as the reader
// scrolls) or its chat stream, and a sidebar with the about, rules,
// moderators, resonance and lattice cards. The parts are drawn and run by
// the community_*.js modules beside this one: each feature's controller owns
// its state and registers with the view, which tells them when it is drawn
// anew and when it goes.

import PlinkorAPI, { messageOf } from '../lib/api.js';
import { ControllerHost } from '../../shared/controller_host.js';
import { ChatPanel } from './ChatPanel.js';
import { renderBanner } from './community_banner.js';
import { streamName } from './community_format.js';
import { CommunityMembership } from './community_membership.js';
import { PostPaging } from './community_paging.js';
import { PostList } from './community_posts.js';
import { ResonanceCard } from './community_resonance.js';
import { renderSidebar } from './community_sidebar.js';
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

export class CommunityView extends ControllerHost {
  constructor(container, communityId, options = {}) {
    super();
    this.container = container;
    this.communityId = communityId;
    this.options = options ?? {};
    this.community = null;
    this.currentUserId = this.options.currentUserId;
    this.currentTab = 'posts';
    this.destroyed = false;
    // The community's chat stream; what it read stays across renders.
    this.chat = new ChatPanel({
      stream: () => (this.community ? streamName(this.community) : null),
      placeholder: () => `Message p/${this.community?.name ?? ''}...`,
    });
    this.membership = new CommunityMembership(this);
    this.paging = new PostPaging(this, { limit: PAGE_SIZE });
    this.postList = new PostList(this, this.paging);
    this.paging.drawInto(this.postList);
    this.resonance = new ResonanceCard(this);
  }

  // Ends the view's timers and observers. The shell removes the view's
  // container without telling the view, so the timers also call this
  // themselves once the container has left the document.
  destroy() {
    if (this.destroyed) return;
    this.destroyed = true;
    this.chat.stop();
    this.notifyControllers('hostDisconnected');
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
        this.paging.firstPage(),
      ]);
    } catch (error) {
      console.error('[CommunityView] Failed to load:', error);
      if (!this.destroyed) this.showError('Failed to load community', messageOf(error));
      return;
    }
    if (this.destroyed) return;
    this.community = community ?? null;
    if (this.community) await this.membership.readEarlier(this.community.id);
    if (this.destroyed) return;
    this.paging.takeFirstPage(posts);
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
    this.notifyControllers('hostUpdate');
    const community = this.community;
    const lattice = community.is_lattice_space === true;
    const shown = this.currentTab === 'chat' ? this.chat.render() : this.postList.render();
    const banner = renderBanner(community, {
      join: this.membership.renderButton(),
      onCreatePost: this.options.onCreatePost,
    });
    const page = el('div', { className: `community-view${lattice ? ' lattice-space' : ''}` }, [
      banner,
      el('div', { className: 'cv-content' }, [
        el('div', { className: 'cv-main' }, [this.renderTabs(shown), shown]),
        renderSidebar(community, this.resonance.render()),
      ]),
    ]);
    this.container.replaceChildren(page);
    ensureStyleSheet(STYLE_ID, STYLES);
    this.notifyControllers('hostUpdated');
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
}

export function showCommunityView(container, communityId, options = {}) {
  const view = new CommunityView(container, communityId, options);
  view.load();
  return view;
}

export default CommunityView;
