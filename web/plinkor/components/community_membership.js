// The reader's membership of the community: read from the store, shown on
// the banner's join button, and the join that the button asks for.
import PlinkorAPI, { messageOf } from '../lib/api.js';
import { formatCount } from './community_format.js';
import { button } from './view-helpers.js';

export const JOINED_TITLE = 'You are a member of this community';

export class CommunityMembership {
  constructor(view) {
    this.view = view;
    this.joined = false;
    this.joining = false;
    this.button = null;
  }

  // Whether the store holds the reader's membership, from a join on this run
  // or an earlier one.
  async readEarlier(communityId) {
    this.joined = await this.storeHolds(communityId);
  }

  async storeHolds(communityId) {
    const userId = this.view.currentUserId;
    if (!userId) return false;
    try {
      const joined = await PlinkorAPI.getUserCommunities(userId);
      return Array.isArray(joined) && joined.some((community) => community?.id === communityId);
    } catch (error) {
      console.error('[CommunityView] Failed to read the memberships:', error);
      return false;
    }
  }

  renderButton() {
    const node = button('Join', { className: 'cv-join-btn' });
    this.button = node;
    if (this.joined) this.markJoined();
    node.addEventListener('click', () => this.join());
    return node;
  }

  markJoined() {
    if (!this.button) return;
    this.button.textContent = 'Joined';
    this.button.classList.add('joined');
    this.button.title = JOINED_TITLE;
  }

  async join() {
    // The store keeps memberships for good and offers no way to leave, so a
    // joined community stays joined here too.
    if (this.joined || this.joining) return;
    const { community, currentUserId, container, options } = this.view;
    this.joining = true;
    try {
      await PlinkorAPI.joinCommunity(community.id, currentUserId);
    } catch (error) {
      console.error('[CommunityView] Failed to join:', error);
      globalThis.alert(`Failed to join: ${messageOf(error)}`);
      return;
    } finally {
      this.joining = false;
    }
    this.joined = true;
    this.markJoined();
    // The count the store now holds, the reader included.
    try {
      const stored = await PlinkorAPI.getCommunity(community.id);
      if (!stored) return;
      community.member_count = stored.member_count;
      for (const figure of container.querySelectorAll('.cv-member-count')) {
        figure.textContent = formatCount(stored.member_count);
      }
      options.onJoined?.(stored);
    } catch (error) {
      console.error('[CommunityView] Failed to read the member count:', error);
    }
  }
}
