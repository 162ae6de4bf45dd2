// The reader's membership of the community: read from the store, and the
// join that the banner's button asks for.
import PlinkorAPI, { messageOf } from '../lib/api.js';
import { formatCount } from './community_format.js';

export const JOINED_TITLE = 'You are a member of this community';

// Whether the store holds the reader's membership, from a join on this run
// or an earlier one.
export async function joinedEarlier(view, communityId) {
  if (!view.currentUserId) return false;
  try {
    const joined = await PlinkorAPI.getUserCommunities(view.currentUserId);
    return Array.isArray(joined) && joined.some((community) => community?.id === communityId);
  } catch (error) {
    console.error('[CommunityView] Failed to read the memberships:', error);
    return false;
  }
}

export async function join(view) {
  // The store keeps memberships for good and offers no way to leave, so a
  // joined community stays joined here too.
  if (view.isJoined || view.joining) return;
  view.joining = true;
  try {
    await PlinkorAPI.joinCommunity(view.community.id, view.currentUserId);
  } catch (error) {
    console.error('[CommunityView] Failed to join:', error);
    globalThis.alert(`Failed to join: ${messageOf(error)}`);
    return;
  } finally {
    view.joining = false;
  }
  view.isJoined = true;
  const node = view.elements.join;
  if (node) {
    node.textContent = 'Joined';
    node.classList.add('joined');
    node.title = JOINED_TITLE;
  }
  // The count the store now holds, the reader included.
  try {
    const community = await PlinkorAPI.getCommunity(view.community.id);
    if (!community) return;
    view.community.member_count = community.member_count;
    for (const figure of view.container.querySelectorAll('.cv-member-count')) {
      figure.textContent = formatCount(community.member_count);
    }
    view.options.onJoined?.(community);
  } catch (error) {
    console.error('[CommunityView] Failed to read the member count:', error);
  }
}
