// The page of one community user: header, tabs of the user's content and a
// sidebar with the about, neural profile and achievement cards. Everything it
// shows comes through the API layer, and it works the same on native records
// and on the richer sample records (karma split, badges, interests).
import { PlinkorAPI } from '../lib/api.js';
import { createPostCard } from './PostCard.js';
import { LazyMedia, VisibilityAnimator } from '../lib/intersectionObserver.js';

const AVATAR_PALETTE = ['#ff6b6b', '#4ecdc4', '#45b7d1', '#96ceb4', '#ffeaa7', '#dfe6e9', '#ff9ff3', '#54a0ff'];

const MONTHS = [
  'January',
  'February',
  'March',
  'April',
  'May',
  'June',
  'July',
  'August',
  'September',
  'October',
  'November',
  'December',
];

export const ACHIEVEMENTS = [
  { id: 'first_post', icon: '📝', name: 'First Post', description: 'Create your first post', unlocked: (f) => f.karmaPost > 0 },
  { id: 'contributor', icon: '🤝', name: 'Contributor', description: 'Reach 100 karma', unlocked: (f) => f.reputation >= 100 },
  { id: 'rising_star', icon: '⭐', name: 'Rising Star', description: 'Reach 1,000 karma', unlocked: (f) => f.reputation >= 1000 },
  {
    id: 'neural_pioneer',
    icon: '🧠',
    name: 'Neural Pioneer',
    description: 'Train your neural profile to Gen 10',
    unlocked: (f) => f.generation >= 10,
  },
  // No lattice transport exists to enable, so this one is never earned.
  { id: 'lattice_ready', icon: '🔮', name: 'Lattice Ready', description: 'Enable lattice transport', unlocked: () => false },
  { id: 'power_user', icon: '⚡', name: 'Power User', description: 'Reach 10,000 karma', unlocked: (f) => f.reputation >= 10000 },
];

export function avatarColor(userId) {
  let sum = 0;
  for (const ch of String(userId)) sum += ch.charCodeAt(0);
  return AVATAR_PALETTE[sum % AVATAR_PALETTE.length];
}

export function formatFigure(value) {
  const number = Number(value) || 0;
  if (number >= 1000000) return `${(number / 1000000).toFixed(1)}M`;
  if (number >= 1000) return `${(number / 1000).toFixed(1)}k`;
  return String(Math.trunc(number));
}

export function badgeLabel(key) {
  return String(key)
    .split('_')
    .map((part) => part.charAt(0).toUpperCase() + part.slice(1))
    .join(' ');
}

export function fitnessPercent(fitness) {
  return ((Number(fitness) || 0) * 100).toFixed(1);
}

export function fitnessColor(fitness) {
  const value = Number(fitness) || 0;
  if (value > 0.8) return '#00ff88';
  if (value > 0.5) return '#ffaa00';
  return '#ff4444';
}

export function memberSince(createdAt) {
  const date = new Date(createdAt);
  if (!Number.isFinite(date.getTime())) return 'Member since';
  return `Member since ${MONTHS[date.getMonth()]} ${date.getFullYear()}`;
}

// The native command answers a bare number; the sample service answers a
// record that also names the interests both users share.
export function resonanceMessage(username, answer) {
  const resonance = typeof answer === 'number' ? answer : Number(answer?.resonance) || 0;
  const common = Array.isArray(answer?.commonInterests) ? answer.commonInterests : [];
  return `Resonance with ${username}: ${(resonance * 100).toFixed(1)}%\n\nCommon interests: ${common.join(', ')}`;
}

export function achievementStates(user, stats) {
  const figures = {
    reputation: Number(user?.reputation) || 0,
    karmaPost: Number(user?.karma_post) || 0,
    generation: Number(stats?.generation) || 0,
  };
  return ACHIEVEMENTS.map((item) => ({ ...item, isUnlocked: Boolean(item.unlocked(figures)) }));
}

// Builds an element; string children become text nodes, so record texts can
// never turn into markup.
function h(tag, props = {}, ...children) {
  const node = globalThis.document.createElement(tag);
  for (const [key, value] of Object.entries(props)) {
    if (value === undefined || value === null || value === false) continue;
    if (key === 'class') node.className = value;
    else if (key === 'style') node.style.cssText = value;
    else if (key === 'dataset') Object.assign(node.dataset, value);
    else if (key.startsWith('on')) node.addEventListener(key.slice(2), value);
    else if (key in node && typeof value !== 'string') node[key] = value;
    else node.setAttribute(key, value);
  }
  for (const child of children.flat()) {
    if (child === null || child === undefined || child === false) continue;
    node.append(child instanceof globalThis.Node ? child : String(child));
  }
  return node;
}

const PENCIL_ICON =
  '<svg viewBox="0 0 24 24" width="16" height="16" fill="none" stroke="#000" stroke-width="2.2" aria-hidden="true"><path d="M12 20h9"/><path d="M16.5 3.5a2.1 2.1 0 0 1 3 3L7 19l-4 1 1-4z"/></svg>';

let ownObservers = null;

// Cards are revealed and their pictures loaded by the page's own observers
// when the page has them; a view shown without the page shell gets a shared
// pair of its own.
function cardObservers() {
  const app = globalThis.plinkor;
  if (app?.visibilityAnimator && app?.lazyMedia) {
    return { animator: app.visibilityAnimator, lazy: app.lazyMedia };
  }
  if (!ownObservers && typeof globalThis.IntersectionObserver === 'function') {
    ownObservers = {
      animator: new VisibilityAnimator({ animationClass: 'visible', threshold: 0.1 }),
      lazy: new LazyMedia(),
    };
  }
  return ownObservers ?? { animator: null, lazy: null };
}

export class ProfileView {
  constructor(container, options = {}) {
    this.container = container;
    this.options = options ?? {};
    this.user = null;
    this.posts = [];
    this.neuralStats = null;
    this.currentTab = 'posts';
    this.currentUserId = this.options.currentUserId ?? null;
    this.isOwnProfile = false;
  }

  async load(userId) {
    this.showLoading();
    let user;
    let stats;
    try {
      user = await PlinkorAPI.getUser(userId);
      this.isOwnProfile = this.currentUserId !== null && String(userId) === String(this.currentUserId);
      stats = await PlinkorAPI.getNeuralStats(userId);
    } catch (error) {
      console.error('[ProfileView] Failed to load:', error);
      this.showError('Failed to load profile');
      return;
    }
    if (!user) {
      this.showError('Failed to load profile');
      return;
    }
    this.user = user;
    this.neuralStats = stats ?? null;
    ensureStyles(this.container.ownerDocument);
    this.render();
    await this.loadTabContent(this.currentTab);
  }

  showLoading() {
    this.container.replaceChildren(
      h(
        'div',
        { class: 'profile-view' },
        h('div', { class: 'profile-state' }, h('div', { class: 'profile-spinner' }), h('p', {}, 'Loading profile...')),
      ),
    );
    ensureStyles(this.container.ownerDocument);
  }

  showError(message) {
    this.container.replaceChildren(
      h(
        'div',
        { class: 'profile-view' },
        h(
          'div',
          { class: 'profile-state profile-error' },
          h('h2', {}, 'Profile Not Found'),
          h('p', {}, message),
          h('button', { type: 'button', class: 'profile-btn secondary', onclick: () => globalThis.history.back() }, 'Go Back'),
        ),
      ),
    );
  }

  render() {
    const main = h('div', { class: 'profile-main' }, h('div', { class: 'profile-spinner small' }));
    this.mainColumn = main;
    const view = h(
      'div',
      { class: 'profile-view' },
      this.renderHeader(),
      this.renderTabs(),
      h('div', { class: 'profile-content' }, main, this.renderSidebar()),
    );
    this.container.replaceChildren(view);
  }

  renderHeader() {
    const user = this.user;
    const name = user.display_name || user.username;
    const avatar = h('div', { class: 'profile-avatar' });
    if (user.avatar_url) {
      avatar.append(h('img', { src: String(user.avatar_url), alt: name }));
    } else {
      avatar.style.background = avatarColor(user.id);
      avatar.append(h('span', { class: 'profile-avatar-letter' }, String(name).charAt(0).toUpperCase()));
    }
    const avatarBox = h('div', { class: 'profile-avatar-box' }, avatar);
    if (this.isOwnProfile) {
      const edit = h('button', { type: 'button', class: 'profile-avatar-edit', title: 'Change avatar' });
      edit.innerHTML = PENCIL_ICON;
      avatarBox.append(edit);
    }

    const badges = Array.isArray(user.badges) ? user.badges : [];
    const figure = (value, words) => h('span', { class: 'profile-stat' }, h('strong', {}, formatFigure(value)), ` ${words}`);
    const actions = this.isOwnProfile
      ? [
          h(
            'button',
            { type: 'button', class: 'profile-btn primary', onclick: () => this.options.onEditProfile?.(this.user) },
            'Edit Profile',
          ),
        ]
      : [
          h('button', { type: 'button', class: 'profile-btn primary', onclick: () => console.log('[ProfileView] Follow user:', user.id) }, 'Follow'),
          h(
            'button',
            { type: 'button', class: 'profile-btn secondary', onclick: () => console.log('[ProfileView] Message user:', user.id) },
            'Message',
          ),
        ];

    return h(
      'div',
      { class: 'profile-header' },
      h(
        'div',
        { class: 'profile-header-row' },
        avatarBox,
        h(
          'div',
          { class: 'profile-info' },
          h('h1', { class: 'profile-name' }, name),
          h('div', { class: 'profile-username' }, `u/${user.username}`),
          user.bio ? h('p', { class: 'profile-bio' }, user.bio) : null,
          badges.length
            ? h(
                'div',
                { class: 'profile-badges' },
                badges.map((key) => h('span', { class: 'profile-badge', dataset: { badge: String(key) } }, badgeLabel(key))),
              )
            : null,
          h(
            'div',
            { class: 'profile-stats' },
            figure(user.reputation, 'karma'),
            figure(user.karma_post, 'post karma'),
            figure(user.karma_comment, 'comment karma'),
            h('span', { class: 'profile-stat' }, memberSince(user.created_at)),
          ),
        ),
        h('div', { class: 'profile-actions' }, actions),
      ),
    );
  }

  renderTabs() {
    const tabs = [
      ['posts', 'Posts'],
      ['comments', 'Comments'],
      ['communities', 'Communities'],
    ];
    if (this.isOwnProfile) tabs.push(['saved', 'Saved'], ['hidden', 'Hidden']);
    const row = h('div', { class: 'profile-tabs' });
    for (const [key, label] of tabs) {
      const tab = h('button', { type: 'button', class: 'profile-tab', dataset: { tab: key } }, label);
      if (key === this.currentTab) tab.classList.add('active');
      tab.addEventListener('click', () => this.switchTab(key));
      row.append(tab);
    }
    this.tabRow = row;
    return row;
  }

  switchTab(key) {
    if (key === this.currentTab) return;
    this.currentTab = key;
    for (const tab of this.tabRow.querySelectorAll('.profile-tab')) {
      tab.classList.toggle('active', tab.dataset.tab === key);
    }
    this.loadTabContent(key);
  }

  renderSidebar() {
    const user = this.user;
    const karmaFigure = (value, label) =>
      h('div', { class: 'profile-karma-item' }, h('div', { class: 'profile-karma-value' }, formatFigure(value)), h('div', { class: 'profile-karma-label' }, label));
    const about = h(
      'div',
      { class: 'profile-card profile-about' },
      h('h3', {}, 'About'),
      user.bio ? h('p', { class: 'profile-about-bio' }, user.bio) : h('p', { class: 'profile-no-bio' }, 'No bio yet'),
      h(
        'div',
        { class: 'profile-karma-grid' },
        karmaFigure(user.reputation, 'Total Karma'),
        karmaFigure(user.karma_post, 'Post Karma'),
        karmaFigure(user.karma_comment, 'Comment Karma'),
      ),
    );

    const cards = [about];
    const stats = this.neuralStats;
    if (stats) cards.push(this.renderNeuralCard(stats));

    const achievements = h('div', { class: 'profile-achievements' });
    for (const item of achievementStates(user, stats)) {
      achievements.append(
        h(
          'div',
          {
            class: `profile-achievement ${item.isUnlocked ? 'unlocked' : 'locked'}`,
            title: item.description,
            dataset: { achievement: item.id },
          },
          h('div', { class: 'profile-achievement-icon' }, item.icon),
          h('div', { class: 'profile-achievement-name' }, item.name),
        ),
      );
    }
    cards.push(h('div', { class: 'profile-card' }, h('h3', {}, 'Achievements'), achievements));
    return h('aside', { class: 'profile-sidebar' }, cards);
  }

  renderNeuralCard(stats) {
    const percent = fitnessPercent(stats.fitness);
    const colour = fitnessColor(stats.fitness);
    const figure = (value, label) =>
      h('div', { class: 'profile-neural-item' }, h('div', { class: 'profile-neural-value' }, value), h('div', { class: 'profile-neural-label' }, label));
    const interests = Array.isArray(stats.interests) ? stats.interests : [];
    const card = h(
      'div',
      { class: 'profile-card profile-neural' },
      h('h3', {}, 'Neural Profile'),
      h(
        'div',
        { class: 'profile-neural-grid' },
        figure(formatFigure(stats.total_neurons), 'Neurons'),
        figure(formatFigure(stats.total_synapses), 'Synapses'),
        figure(`Gen ${stats.generation ?? 1}`, 'Generation'),
      ),
      h(
        'div',
        { class: 'profile-fitness' },
        h('div', { class: 'profile-fitness-line' }, h('span', {}, 'Neural Fitness'), h('span', { class: 'profile-fitness-value', style: `color: ${colour}` }, `${percent}%`)),
        h('div', { class: 'profile-fitness-bar' }, h('div', { class: 'profile-fitness-fill', style: `width: ${percent}%; background: ${colour}` })),
      ),
    );
    if (interests.length) {
      card.append(
        h('h4', {}, 'Top Interests'),
        h('div', { class: 'profile-interests' }, interests.map((interest) => h('span', { class: 'profile-interest' }, interest))),
      );
    }
    if (!this.isOwnProfile && this.currentUserId) {
      card.append(h('button', { type: 'button', class: 'profile-resonance-btn', onclick: () => this.checkResonance() }, 'Check Resonance'));
    }
    return card;
  }

  async loadTabContent(tab) {
    const main = this.mainColumn;
    main.replaceChildren(h('div', { class: 'profile-spinner small' }));
    try {
      main.replaceChildren(await this.tabContent(tab));
    } catch (error) {
      console.error('[ProfileView] Failed to load tab content:', error);
      main.replaceChildren(h('p', { class: 'profile-tab-text' }, 'Failed to load content'));
    }
  }

  async tabContent(tab) {
    const text = (words) => h('p', { class: 'profile-tab-text' }, words);
    switch (tab) {
      case 'posts': {
        const posts = await PlinkorAPI.searchPosts(`author:${this.user.username}`, 20);
        this.posts = Array.isArray(posts) ? posts : [];
        if (this.posts.length === 0) {
          return text(`${this.isOwnProfile ? "You haven't" : "This user hasn't"} posted anything yet.`);
        }
        const list = h('div', { class: 'profile-posts' });
        const { animator, lazy } = cardObservers();
        for (const post of this.posts) {
          const card = createPostCard(post, this.currentUserId, {
            onVote: (postId, value) => this.vote(postId, value),
            onComment: (postId) => this.options.onComment?.(postId),
          });
          list.append(card);
          animator?.observe(card);
          lazy?.observeAll(card);
        }
        return list;
      }
      case 'comments':
        return text('Comments will appear here.');
      case 'communities': {
        const communities = await PlinkorAPI.listCommunities(10, 0);
        const grid = h('div', { class: 'profile-communities' });
        for (const community of Array.isArray(communities) ? communities : []) {
          const name = String(community.name ?? '');
          grid.append(
            h(
              'div',
              { class: 'profile-community' },
              h('div', { class: 'profile-community-icon', style: `background: ${safeColour(community.banner_color)}` }, community.icon || name.charAt(0)),
              h(
                'div',
                { class: 'profile-community-info' },
                h('h4', {}, `p/${name}`),
                h('span', {}, `${Number(community.member_count) || 0} members`),
              ),
            ),
          );
        }
        return grid;
      }
      case 'saved':
        return text('No saved posts yet.');
      case 'hidden':
        return text('No hidden posts.');
      default:
        return text('');
    }
  }

  async vote(postId, value) {
    try {
      await PlinkorAPI.vote(this.currentUserId, postId, 'post', value);
    } catch (error) {
      console.error('[ProfileView] Failed to vote:', error);
    }
  }

  async checkResonance() {
    try {
      const answer = await PlinkorAPI.calculateResonance(this.currentUserId, this.user.id);
      globalThis.alert(resonanceMessage(this.user.username, answer));
    } catch (error) {
      console.error('[ProfileView] Failed to check resonance:', error);
    }
  }
}

// A record's colour goes into a style, so only a plain hex colour is taken.
function safeColour(value) {
  return typeof value === 'string' && /^#[0-9a-fA-F]{3,8}$/.test(value) ? value : '#333';
}

export function showProfileView(container, userId, options = {}) {
  const view = new ProfileView(container, options);
  view.load(userId);
  return view;
}

function ensureStyles(doc) {
  if (!doc || doc.getElementById('profile-view-styles')) return;
  const style = doc.createElement('style');
  style.id = 'profile-view-styles';
  style.textContent = PROFILE_STYLES;
  doc.head.append(style);
}

const PROFILE_STYLES = `
.profile-view { background: #0a0a0a; min-height: 100vh; color: #fff; }
.profile-header { padding: 40px 24px; background: linear-gradient(135deg, #1a1a2e, #16213e); }
.profile-header-row { max-width: 1200px; margin: 0 auto; display: flex; align-items: flex-start; gap: 24px; }
.profile-avatar-box { position: relative; flex-shrink: 0; }
.profile-avatar { width: 120px; height: 120px; border-radius: 50%; border: 4px solid rgba(255, 255, 255, 0.2); display: flex; align-items: center; justify-content: center; overflow: hidden; }
.profile-avatar img { width: 100%; height: 100%; object-fit: cover; }
.profile-avatar-letter { font-size: 48px; font-weight: 700; color: #fff; }
.profile-avatar-edit { position: absolute; right: 4px; bottom: 4px; width: 32px; height: 32px; border-radius: 50%; border: none; background: #00ffff; display: flex; align-items: center; justify-content: center; cursor: pointer; }
.profile-info { flex: 1; min-width: 0; }
.profile-name { font-size: 32px; font-weight: 700; color: #fff; margin-bottom: 4px; }
.profile-username { font-size: 16px; color: rgba(255, 255, 255, 0.6); margin-bottom: 12px; }
.profile-bio { color: rgba(255, 255, 255, 0.8); max-width: 600px; margin-bottom: 12px; }
.profile-badges { display: flex; flex-wrap: wrap; gap: 8px; margin-bottom: 12px; }
.profile-badge { font-size: 12px; font-weight: 500; border-radius: 16px; padding: 4px 12px; background: rgba(255, 255, 255, 0.1); color: #fff; }
.profile-badge[data-badge="founding_member"] { background: linear-gradient(135deg, #ffd700, #ff8c00); color: #000; }
.profile-badge[data-badge="core_contributor"] { background: #00ffff; color: #000; }
.profile-badge[data-badge="moderator"] { background: #00ff88; color: #000; }
.profile-badge[data-badge="verified_scientist"] { background: #ff00ff; color: #fff; }
.profile-badge[data-badge="lattice_expert"] { background: linear-gradient(135deg, #00ffff, #ff00ff); color: #000; }
.profile-stats { display: flex; flex-wrap: wrap; gap: 24px; color: rgba(255, 255, 255, 0.6); }
.profile-stat strong { color: #fff; font-weight: 700; }
.profile-actions { display: flex; gap: 12px; flex-shrink: 0; }
.profile-btn { border-radius: 24px; padding: 10px 24px; cursor: pointer; font-size: 14px; transition: all 0.3s ease; }
.profile-btn.primary { background: linear-gradient(135deg, #00ffff, #00aaff); color: #000; font-weight: 600; border: none; }
.profile-btn.primary:hover { box-shadow: 0 4px 16px rgba(0, 255, 255, 0.3); }
.profile-btn.secondary { background: rgba(255, 255, 255, 0.1); border: 1px solid rgba(255, 255, 255, 0.2); color: #fff; }
.profile-btn.secondary:hover { background: rgba(255, 255, 255, 0.15); }
.profile-tabs { max-width: 1200px; margin: 0 auto; display: flex; gap: 8px; border-bottom: 1px solid rgba(255, 255, 255, 0.1); }
.profile-tab { padding: 16px 24px; font-weight: 500; color: rgba(255, 255, 255, 0.6); background: none; border: none; border-bottom: 2px solid transparent; cursor: pointer; font-size: 14px; transition: all 0.2s ease; }
.profile-tab:hover { color: #fff; }
.profile-tab.active { color: #00ffff; border-bottom-color: #00ffff; }
.profile-content { max-width: 1200px; margin: 0 auto; padding: 24px; display: grid; grid-template-columns: 1fr 320px; gap: 24px; }
.profile-main { min-width: 0; }
.profile-posts { display: flex; flex-direction: column; gap: 16px; }
.profile-sidebar { display: flex; flex-direction: column; gap: 16px; }
.profile-card { background: rgba(255, 255, 255, 0.03); border: 1px solid rgba(255, 255, 255, 0.1); border-radius: 12px; padding: 20px; }
.profile-card h3 { font-size: 14px; font-weight: 600; color: #fff; text-transform: uppercase; letter-spacing: 0.5px; margin-bottom: 12px; }
.profile-card h4 { font-size: 12px; font-weight: 600; color: rgba(255, 255, 255, 0.7); margin: 16px 0 8px; }
.profile-about-bio { color: rgba(255, 255, 255, 0.8); margin-bottom: 16px; }
.profile-no-bio { color: rgba(255, 255, 255, 0.4); font-style: italic; margin-bottom: 16px; }
.profile-karma-grid, .profile-neural-grid { display: grid; grid-template-columns: repeat(3, 1fr); gap: 8px; padding-top: 16px; border-top: 1px solid rgba(255, 255, 255, 0.1); text-align: center; }
.profile-karma-value, .profile-neural-value { font-size: 20px; font-weight: 700; color: #fff; }
.profile-karma-label, .profile-neural-label { font-size: 11px; color: rgba(255, 255, 255, 0.5); }
.profile-card.profile-neural { background: linear-gradient(135deg, rgba(0, 255, 255, 0.05), rgba(255, 0, 255, 0.05)); border-color: rgba(0, 255, 255, 0.2); }
.profile-neural-grid { border-top: none; padding-top: 0; }
.profile-fitness { margin-top: 16px; }
.profile-fitness-line { display: flex; justify-content: space-between; font-size: 13px; color: rgba(255, 255, 255, 0.7); margin-bottom: 6px; }
.profile-fitness-value { font-weight: 600; }
.profile-fitness-bar { height: 8px; background: rgba(255, 255, 255, 0.1); border-radius: 4px; overflow: hidden; }
.profile-fitness-fill { height: 100%; border-radius: 4px; transition: width 0.5s ease; }
.profile-interests { display: flex; flex-wrap: wrap; gap: 6px; }
.profile-interest { font-size: 12px; color: #00ffff; background: rgba(0, 255, 255, 0.1); border-radius: 12px; padding: 2px 10px; }
.profile-resonance-btn { width: 100%; margin-top: 16px; padding: 10px; color: #00ffff; background: linear-gradient(135deg, rgba(0, 255, 255, 0.2), rgba(255, 0, 255, 0.2)); border: 1px solid rgba(0, 255, 255, 0.3); border-radius: 8px; cursor: pointer; font-weight: 600; transition: all 0.3s ease; }
.profile-resonance-btn:hover { box-shadow: 0 0 16px rgba(0, 255, 255, 0.3); }
.profile-achievements { display: grid; grid-template-columns: repeat(2, 1fr); gap: 12px; }
.profile-achievement { padding: 12px; border-radius: 8px; text-align: center; border: 1px solid transparent; }
.profile-achievement.locked { opacity: 0.3; filter: grayscale(1); background: rgba(255, 255, 255, 0.03); }
.profile-achievement.unlocked { background: rgba(0, 255, 255, 0.1); border-color: rgba(0, 255, 255, 0.2); }
.profile-achievement-icon { font-size: 24px; margin-bottom: 4px; }
.profile-achievement-name { font-size: 11px; color: rgba(255, 255, 255, 0.7); }
.profile-tab-text { text-align: center; padding: 60px 24px; color: rgba(255, 255, 255, 0.5); }
.profile-communities { display: grid; grid-template-columns: repeat(2, 1fr); gap: 16px; }
.profile-community { display: flex; align-items: center; gap: 12px; padding: 16px; background: rgba(255, 255, 255, 0.03); border-radius: 12px; transition: background 0.2s ease; }
.profile-community:hover { background: rgba(255, 255, 255, 0.06); }
.profile-community-icon { width: 48px; height: 48px; border-radius: 8px; display: flex; align-items: center; justify-content: center; font-size: 20px; font-weight: 700; color: #fff; flex-shrink: 0; }
.profile-community-info h4 { font-size: 15px; color: #fff; }
.profile-community-info span { font-size: 13px; color: rgba(255, 255, 255, 0.5); }
.profile-spinner { width: 40px; height: 40px; border: 3px solid rgba(255, 255, 255, 0.1); border-top-color: #00ffff; border-radius: 50%; animation: profile-spin 1s linear infinite; margin: 0 auto; }
.profile-spinner.small { width: 24px; height: 24px; border-width: 2px; margin: 40px auto; }
@keyframes profile-spin { to { transform: rotate(360deg); } }
.profile-state { display: flex; flex-direction: column; align-items: center; justify-content: center; gap: 16px; min-height: 400px; color: rgba(255, 255, 255, 0.6); text-align: center; }
.profile-error h2 { color: #fff; }
@media (max-width: 900px) {
  .profile-content { grid-template-columns: 1fr; }
  .profile-header-row { flex-direction: column; align-items: center; text-align: center; }
  .profile-badges, .profile-stats, .profile-actions { justify-content: center; }
}
`;

export default showProfileView;
