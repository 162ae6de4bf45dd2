// The communities of the store: the sidebars' short lists, the page that
// lists them all, and a new one made by the reader.
import PlinkorAPI, { messageOf } from './lib/api.js';
import { createCommunityCard, formatMemberCount } from './components/CommunityCard.js';
import { button, el } from './components/view-helpers.js';

// How many communities the "Communities" button lists.
export const COMMUNITIES_LISTED = 100;

// sampleNotice: what the sample label says when it is pointed at.
export class CommunityLists {
  constructor(app, { sampleNotice }) {
    this.app = app;
    this.sampleNotice = sampleNotice;
  }

  // A new community, named by the reader, is made and opened; the lists show
  // it at once.
  async create() {
    const app = this.app;
    const name = globalThis.prompt('Community name:', '');
    if (name === null || name.trim() === '') return;
    const description = globalThis.prompt('Description (optional):', '');
    try {
      const community = await PlinkorAPI.createCommunity(name.trim(), description?.trim() ? description.trim() : null);
      await this.load();
      app.views.showCommunity(community.id);
    } catch (error) {
      console.error('Failed to create community:', error);
      app.showError(`Failed to create community: ${messageOf(error)}`);
    }
  }

  // Every community of the store, each opening its view, with the way to
  // make another.
  async showAll() {
    const app = this.app;
    const container = app.views.open('communities-view-container');
    app.views.current = null;
    const create = button('+ Create Community', { className: 'create-community-btn' });
    create.addEventListener('click', () => this.create());
    const list = el('div', { className: 'community-list' });
    container.append(el('h2', { className: 'communities-heading', text: 'Communities' }), create, list);
    try {
      const communities = (await PlinkorAPI.listCommunities(COMMUNITIES_LISTED, 0)) ?? [];
      if (!container.isConnected) return;
      for (const community of communities) {
        list.append(createCommunityCard(community, () => app.views.showCommunity(community.id)));
      }
      if (communities.length === 0) {
        const empty = app.doc.createElement('p');
        empty.textContent = 'No communities yet.';
        list.append(empty);
      }
    } catch (error) {
      console.error('Failed to load communities:', error);
      app.showError(`Failed to load communities: ${messageOf(error)}`);
    }
  }

  async load() {
    const app = this.app;
    try {
      const communities = (await PlinkorAPI.listCommunities(10, 0)) ?? [];
      const lists = [app.byId('trending-communities'), app.byId('user-communities')].filter(Boolean);
      for (const list of lists) list.replaceChildren();
      if (PlinkorAPI.isMockMode()) {
        for (const list of lists) {
          const label = app.doc.createElement('p');
          label.className = 'sample-label';
          label.textContent = 'Sample communities';
          label.title = this.sampleNotice;
          list.append(label);
        }
      }
      for (const community of communities) {
        for (const list of lists) {
          list.append(createCommunityCard(community, () => app.views.showCommunity(community.id)));
        }
      }
    } catch (error) {
      console.error('Failed to load communities:', error);
    }
  }

  // The sidebars' cards of a community show the count the store holds after a join.
  showMemberCount(community) {
    const app = this.app;
    for (const card of app.doc.querySelectorAll('.community-card')) {
      if (card.dataset.communityId !== community.id) continue;
      const members = card.querySelector('.community-members');
      if (members) members.textContent = `${formatMemberCount(community.member_count)} members`;
    }
  }
}
