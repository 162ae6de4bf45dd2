// The views that take the feed's place in the main area (a community, a
// profile, the list of communities): the feed is put aside untouched while
// one is shown, and comes back with the keyboard where the user left it.
import PlinkorAPI, { messageOf } from './lib/api.js';
import { showCommunityView } from './components/CommunityView.js';
import { showProfileView } from './components/ProfileView.js';

export class PageViews {
  constructor(app) {
    this.app = app;
    // The view shown, and the feed's nodes put aside for it.
    this.current = null;
    this.setAside = null;
    this.viewOpener = null;
    this.viewElements = null;
    this.viewFocus = null;
    app.addController(this);
  }

  hostDisconnected() {
    this.close();
  }

  showCommunity(communityId) {
    const app = this.app;
    console.log('Showing community:', communityId);
    const container = this.open('community-view-container');
    this.current = showCommunityView(container, communityId, {
      currentUserId: app.userId,
      onComment: (postId) => app.handleComment(postId),
      onCreatePost: (id) => app.openCreatePost(id),
      onJoined: (community) => app.communities.showMemberCount(community),
    });
  }

  showProfile(userId = this.app.userId) {
    const app = this.app;
    if (!userId) {
      console.warn('No user ID for profile');
      return;
    }
    console.log('Showing profile:', userId);
    const container = this.open('profile-view-container');
    this.current = showProfileView(container, userId, {
      currentUserId: app.userId,
      onComment: (postId) => app.handleComment(postId),
      onEditProfile: (user) => this.editProfile(user),
    });
  }

  // Puts the feed's part of the main area aside (untouched, handlers and
  // observers intact) or, when a view is already shown, drops that view; then
  // gives the main area a back button and a fresh container for the new view.
  open(containerId) {
    const app = this.app;
    if (this.setAside) {
      this.close();
    } else {
      // The feed's control that opened the first view gets the focus back
      // when the feed returns.
      this.viewOpener = app.doc.activeElement;
      this.setAside = [...app.mainContent.childNodes];
      for (const node of this.setAside) node.remove();
    }
    const back = app.doc.createElement('button');
    back.className = 'back-to-feed-btn';
    back.textContent = '← Back to Feed';
    back.setAttribute('aria-label', 'Back to Feed');
    back.addEventListener('click', () => this.backToFeed());
    const container = app.doc.createElement('div');
    container.className = 'view-container';
    container.id = containerId;
    app.mainContent.append(back, container);
    this.viewElements = [back, container];
    this.focusWhenDrawn(container);
    return container;
  }

  // The keyboard goes with the user into the new view: to the view at once,
  // while it loads, and to its heading once that is drawn, so that a screen
  // reader says where the user is and Tab goes on from there.
  focusWhenDrawn(container) {
    const app = this.app;
    container.tabIndex = -1;
    container.focus({ preventScroll: true });
    const take = () => {
      const heading = container.querySelector('h1, h2');
      if (!heading) return false;
      const at = app.doc.activeElement;
      if (at === container || !at || at === app.doc.body) {
        heading.tabIndex = -1;
        heading.focus({ preventScroll: true });
      }
      return true;
    };
    if (take()) return;
    this.viewFocus = new MutationObserver(() => {
      if (take()) this.stopViewFocus();
    });
    this.viewFocus.observe(container, { childList: true, subtree: true });
  }

  stopViewFocus() {
    this.viewFocus?.disconnect();
    this.viewFocus = null;
  }

  close() {
    this.stopViewFocus();
    this.current?.destroy?.();
    this.current = null;
    for (const element of this.viewElements ?? []) element.remove();
    this.viewElements = null;
  }

  backToFeed() {
    const app = this.app;
    if (!this.setAside) return;
    this.close();
    app.mainContent.append(...this.setAside);
    this.setAside = null;
    const opener = this.viewOpener;
    this.viewOpener = null;
    const back = opener?.isConnected && opener !== app.doc.body ? opener : app.mainContent.querySelector('h1, h2, button, a[href]');
    back?.focus({ preventScroll: true });
  }

  async editProfile(user) {
    const app = this.app;
    const displayName = globalThis.prompt('Display Name:', user.display_name || user.username);
    if (displayName === null) return;
    const bio = globalThis.prompt('Bio:', user.bio || '');
    try {
      // The store replaces all three texts: the picture the user has stays.
      await PlinkorAPI.updateUserProfile(user.id, displayName, bio, user.avatar_url ?? null);
      console.log('Profile updated');
      if (user.id === app.userId) {
        app.currentUser = (await PlinkorAPI.getUser(user.id)) ?? app.currentUser;
        app.updateUserUI();
      }
      this.showProfile(user.id);
    } catch (error) {
      console.error('Failed to update profile:', error);
      app.showError(`Failed to update profile: ${messageOf(error)}`);
    }
  }
}
