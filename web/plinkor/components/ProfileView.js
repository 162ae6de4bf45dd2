// The page of one community user: header, tabs of the user's content and a
// sidebar with the about, neural profile and achievement cards. Everything it
// shows comes through the API layer, and it works the same on native records
// and on the richer sample records (karma split, badges, interests).
import { PlinkorAPI, messageOf } from '../lib/api.js';
import { createPostCard, showPostFigures } from './PostCard.js';
import { LazyMedia, VisibilityAnimator } from '../lib/intersectionObserver.js';
import { button, el, ensureStyleSheet, parseTime } from './view-helpers.js';
import { makeTabList, markSelectedTab } from '../../shared/tab_list.js';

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
  { id: 'first_post', icon: '📝', name: 'First Post', description: 'Create your first post', unlocked: (f) => f.karmaPost > 0 || f.postsMade > 0 },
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
  const date = new Date(parseTime(createdAt));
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
    postsMade: Number(user?.posts_made) || 0,
    generation: Number(stats?.generation) || 0,
  };
  return ACHIEVEMENTS.map((item) => ({ ...item, isUnlocked: Boolean(item.unlocked(figures)) }));
}

const PENCIL_ICON =
  '<svg viewBox="0 0 24 24" width="16" height="16" fill="none" stroke="#000" stroke-width="2.2" aria-hidden="true"><path d="M12 20h9"/><path d="M16.5 3.5a2.1 2.1 0 0 1 3 3L7 19l-4 1 1-4z"/></svg>';

function action(label, className, onClick) {
  const node = button(label, { className });
  node.addEventListener('click', onClick);
  return node;
}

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

// How many of a user's posts their post karma is summed over, and how many
// of the store's newest posts are looked through for their comments.
const KARMA_POSTS = 1000;
// The comments of that many posts are asked for at once.
const COMMENT_READS_AT_ONCE = 8;

// The store keeps no karma: a user's post karma is the score of their posts
// as this copy counts it, their comment karma that of their comments, and
// their karma both plus what the record holds. Records that carry their own
// karma figures (the sample data) keep them.
async function withKarma(user) {
  if (user.karma_post !== undefined) return user;
  let posts;
  let commentKarma;
  try {
    posts = (await PlinkorAPI.getUserPosts(user.id, KARMA_POSTS)) ?? [];
    commentKarma = await commentScore(user.id);
  } catch (error) {
    console.error('[ProfileView] Failed to count karma:', error);
    return user;
  }
  const postKarma = sumOfScores(posts);
  return {
    ...user,
    karma_post: postKarma,
    karma_comment: commentKarma,
    reputation: (Number(user.reputation) || 0) + postKarma + commentKarma,
    posts_made: posts.length,
  };
}

function sumOfScores(records) {
  return records.reduce((sum, record) => sum + (Number(record?.vote_score) || 0), 0);
}

// The store lists comments only by post, so the user's comments are found
// under the newest posts that have any.
async function commentScore(userId) {
  const posts = (await PlinkorAPI.getFeed('new', KARMA_POSTS, 0)) ?? [];
  const discussed = posts.filter((post) => Number(post?.comment_count) > 0);
  let score = 0;
  for (let start = 0; start < discussed.length; start += COMMENT_READS_AT_ONCE) {
    const batch = discussed.slice(start, start + COMMENT_READS_AT_ONCE);
    const lists = await Promise.all(batch.map((post) => PlinkorAPI.getComments(post.id)));
    for (const comments of lists) {
      score += sumOfScores((comments ?? []).filter((comment) => String(comment?.author_id) === String(userId)));
    }
  }
  return score;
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
    } catch (error) {
      console.error('[ProfileView] Failed to load:', error);
      this.showError('Failed to load profile', messageOf(error));
      return;
    }
    // The user is there even when their statistics cannot be had: the
    // profile is shown without its neural card.
    try {
      stats = await PlinkorAPI.getNeuralStats(userId);
    } catch (error) {
      console.error('[ProfileView] Failed to load neural statistics:', error);
      stats = null;
    }
    if (!user) {
      this.showError('Failed to load profile');
      return;
    }
    // The record as the store keeps it, for editing; the figures counted here
    // are only shown.
    this.record = user;
    this.user = await withKarma(user);
    this.neuralStats = stats ?? null;
    ensureStyleSheet('profile-view-styles', PROFILE_STYLES);
    this.render();
    await this.loadTabContent(this.currentTab);
  }

  showState(children, extraClass = '') {
    const state = el('div', { className: `profile-state ${extraClass}`.trim() }, children);
    this.container.replaceChildren(el('div', { className: 'profile-view' }, [state]));
  }

  showLoading() {
    ensureStyleSheet('profile-view-styles', PROFILE_STYLES);
    this.showState([el('div', { className: 'profile-spinner' }), el('p', { text: 'Loading profile...' })]);
  }

  // cause: the failure's own text, when a request failed.
  showError(message, cause = null) {
    this.showState(
      [
        el('h2', { text: 'Profile Not Found' }),
        el('p', { text: message }),
        cause ? el('p', { className: 'profile-error-cause', text: cause }) : null,
        action('Go Back', 'profile-btn secondary', () => globalThis.history.back()),
      ],
      'profile-error',
    );
  }

  render() {
    this.mainColumn = el('div', { className: 'profile-main' }, [el('div', { className: 'profile-spinner small' })]);
    const content = el('div', { className: 'profile-content' }, [this.mainColumn, this.renderSidebar()]);
    this.container.replaceChildren(el('div', { className: 'profile-view' }, [this.renderHeader(), this.renderTabs(), content]));
  }

  renderAvatar() {
    const user = this.user;
    const name = user.display_name || user.username;
    const avatar = el('div', { className: 'profile-avatar' });
    if (user.avatar_url) {
      avatar.append(el('img', { attrs: { src: String(user.avatar_url), alt: name } }));
    } else {
      avatar.style.background = avatarColor(user.id);
      avatar.append(el('span', { className: 'profile-avatar-letter', text: String(name).charAt(0).toUpperCase() }));
    }
    const box = el('div', { className: 'profile-avatar-box' }, [avatar]);
    if (this.isOwnProfile) {
      // Changing the avatar has no operation behind it yet; the control is
      // only the place where it will live.
      const edit = button('', { className: 'profile-avatar-edit', title: 'Change avatar' });
      edit.innerHTML = PENCIL_ICON;
      box.append(edit);
    }
    return box;
  }

  renderHeader() {
    const user = this.user;
    const badges = Array.isArray(user.badges) ? user.badges : [];
    const figure = (value, words) => el('span', { className: 'profile-stat' }, [el('strong', { text: formatFigure(value) }), ` ${words}`]);
    const actions = this.isOwnProfile
      ? [action('Edit Profile', 'profile-btn primary', () => this.options.onEditProfile?.(this.record ?? this.user))]
      : [
          action('Follow', 'profile-btn primary', () => console.log('[ProfileView] Follow user:', user.id)),
          action('Message', 'profile-btn secondary', () => console.log('[ProfileView] Message user:', user.id)),
        ];
    const info = el('div', { className: 'profile-info' }, [
      el('h2', { className: 'profile-name', text: user.display_name || user.username }),
      el('div', { className: 'profile-username', text: `u/${user.username}` }),
      user.bio ? el('p', { className: 'profile-bio', text: user.bio }) : null,
      badges.length
        ? el(
            'div',
            { className: 'profile-badges' },
            badges.map((key) => el('span', { className: 'profile-badge', dataset: { badge: String(key) }, text: badgeLabel(key) })),
          )
        : null,
      el('div', { className: 'profile-stats' }, [
        figure(user.reputation, 'karma'),
        figure(user.karma_post, 'post karma'),
        figure(user.karma_comment, 'comment karma'),
        el('span', { className: 'profile-stat', text: memberSince(user.created_at) }),
      ]),
    ]);
    const row = el('div', { className: 'profile-header-row' }, [
      this.renderAvatar(),
      info,
      el('div', { className: 'profile-actions' }, actions),
    ]);
    return el('div', { className: 'profile-header' }, [row]);
  }

  renderTabs() {
    const tabs = [
      ['posts', 'Posts'],
      ['comments', 'Comments'],
      ['communities', 'Communities'],
    ];
    if (this.isOwnProfile) tabs.push(['saved', 'Saved'], ['hidden', 'Hidden']);
    this.tabRow = el(
      'div',
      { className: 'profile-tabs' },
      tabs.map(([key, label]) => {
        const tab = action(label, 'profile-tab', () => this.switchTab(key));
        tab.dataset.tab = key;
        tab.classList.toggle('active', key === this.currentTab);
        return tab;
      }),
    );
    const buttons = [...this.tabRow.children];
    makeTabList(this.tabRow, buttons, { label: 'Profile sections', panelOf: () => this.mainColumn });
    markSelectedTab(buttons, buttons.find((tab) => tab.dataset.tab === this.currentTab));
    return this.tabRow;
  }

  switchTab(key) {
    if (key === this.currentTab) return;
    this.currentTab = key;
    const tabs = [...this.tabRow.querySelectorAll('.profile-tab')];
    for (const tab of tabs) tab.classList.toggle('active', tab.dataset.tab === key);
    markSelectedTab(tabs, tabs.find((tab) => tab.dataset.tab === key));
    this.loadTabContent(key);
  }

  renderSidebar() {
    const user = this.user;
    const karmaFigure = (value, label) =>
      el('div', { className: 'profile-karma-item' }, [
        el('div', { className: 'profile-karma-value', text: formatFigure(value) }),
        el('div', { className: 'profile-karma-label', text: label }),
      ]);
    const about = el('div', { className: 'profile-card profile-about' }, [
      el('h3', { text: 'About' }),
      user.bio ? el('p', { className: 'profile-about-bio', text: user.bio }) : el('p', { className: 'profile-no-bio', text: 'No bio yet' }),
      el('div', { className: 'profile-karma-grid' }, [
        karmaFigure(user.reputation, 'Total Karma'),
        karmaFigure(user.karma_post, 'Post Karma'),
        karmaFigure(user.karma_comment, 'Comment Karma'),
      ]),
    ]);
    const achievements = el(
      'div',
      { className: 'profile-achievements' },
      achievementStates(user, this.neuralStats).map((item) =>
        el(
          'div',
          {
            className: `profile-achievement ${item.isUnlocked ? 'unlocked' : 'locked'}`,
            title: item.description,
            dataset: { achievement: item.id },
          },
          [el('div', { className: 'profile-achievement-icon', text: item.icon }), el('div', { className: 'profile-achievement-name', text: item.name })],
        ),
      ),
    );
    return el('aside', { className: 'profile-sidebar' }, [
      about,
      this.neuralStats ? this.renderNeuralCard(this.neuralStats) : null,
      el('div', { className: 'profile-card' }, [el('h3', { text: 'Achievements' }), achievements]),
    ]);
  }

  renderNeuralCard(stats) {
    const percent = fitnessPercent(stats.fitness);
    const colour = fitnessColor(stats.fitness);
    const figure = (value, label) =>
      el('div', { className: 'profile-neural-item' }, [
        el('div', { className: 'profile-neural-value', text: value }),
        el('div', { className: 'profile-neural-label', text: label }),
      ]);
    const interests = Array.isArray(stats.interests) ? stats.interests : [];
    return el('div', { className: 'profile-card profile-neural' }, [
      el('h3', { text: 'Neural Profile' }),
      el('div', { className: 'profile-neural-grid' }, [
        figure(formatFigure(stats.total_neurons), 'Neurons'),
        figure(formatFigure(stats.total_synapses), 'Synapses'),
        figure(`Gen ${stats.generation ?? 1}`, 'Generation'),
      ]),
      el('div', { className: 'profile-fitness' }, [
        el('div', { className: 'profile-fitness-line' }, [
          el('span', { text: 'Neural Fitness' }),
          el('span', { className: 'profile-fitness-value', text: `${percent}%`, style: { color: colour } }),
        ]),
        el('div', { className: 'profile-fitness-bar' }, [
          el('div', { className: 'profile-fitness-fill', style: { width: `${percent}%`, background: colour } }),
        ]),
      ]),
      interests.length ? el('h4', { text: 'Top Interests' }) : null,
      interests.length
        ? el(
            'div',
            { className: 'profile-interests' },
            interests.map((interest) => el('span', { className: 'profile-interest', text: interest })),
          )
        : null,
      !this.isOwnProfile && this.currentUserId
        ? action('Check Resonance', 'profile-resonance-btn', () => this.checkResonance())
        : null,
    ]);
  }

  async loadTabContent(tab) {
    const main = this.mainColumn;
    main.replaceChildren(el('div', { className: 'profile-spinner small' }));
    try {
      main.replaceChildren(await this.tabContent(tab));
    } catch (error) {
      console.error('[ProfileView] Failed to load tab content:', error);
      main.replaceChildren(
        el('p', { className: 'profile-tab-text', text: `Failed to load content: ${messageOf(error)}` }),
      );
    }
  }

  async tabContent(tab) {
    const text = (words) => el('p', { className: 'profile-tab-text', text: words });
    switch (tab) {
      case 'posts':
        return this.postsContent();
      case 'comments':
        return text('Comments will appear here.');
      case 'communities':
        return this.communitiesContent();
      case 'saved':
        return text('No saved posts yet.');
      case 'hidden':
        return text('No hidden posts.');
      default:
        return text('');
    }
  }

  async postsContent() {
    const posts = await PlinkorAPI.getUserPosts(this.user.id, 20);
    this.posts = Array.isArray(posts) ? posts : [];
    if (this.posts.length === 0) {
      const who = this.isOwnProfile ? "You haven't" : "This user hasn't";
      return el('p', { className: 'profile-tab-text', text: `${who} posted anything yet.` });
    }
    const { animator, lazy } = cardObservers();
    const cards = this.posts.map((post) => {
      const card = createPostCard(post, this.currentUserId, {
        onVote: (postId, value) => this.vote(postId, value),
        onComment: (postId) => this.options.onComment?.(postId),
      });
      animator?.observe(card);
      lazy?.observeAll(card);
      return card;
    });
    return el('div', { className: 'profile-posts' }, cards);
  }

  async communitiesContent() {
    const communities = await PlinkorAPI.listCommunities(10, 0);
    const items = (Array.isArray(communities) ? communities : []).map((community) => {
      const name = String(community.name ?? '');
      return el('div', { className: 'profile-community' }, [
        el('div', {
          className: 'profile-community-icon',
          text: community.icon || name.charAt(0),
          style: { background: safeColour(community.banner_color) },
        }),
        el('div', { className: 'profile-community-info' }, [
          el('h3', { text: `p/${name}` }),
          el('span', { text: `${Number(community.member_count) || 0} members` }),
        ]),
      ]);
    });
    return el('div', { className: 'profile-communities' }, items);
  }

  async vote(postId, value) {
    try {
      await PlinkorAPI.vote(this.currentUserId, postId, 'post', value);
    } catch (error) {
      console.error('[ProfileView] Failed to vote:', error);
      globalThis.alert(`Failed to submit vote: ${error?.message ?? error}`);
      return;
    }
    // The card shows the score the store now holds.
    showPostFigures(await PlinkorAPI.getPost(postId).catch(() => null), this.container);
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
.profile-btn { border-radius: 24px; padding: 10px 24px; cursor: pointer; font-size: 14px; font-family: inherit; transition: all 0.3s ease; }
.profile-btn.primary { background: linear-gradient(135deg, #00ffff, #00aaff); color: #000; font-weight: 600; border: none; }
.profile-btn.primary:hover { box-shadow: 0 4px 16px rgba(0, 255, 255, 0.3); }
.profile-btn.secondary { background: rgba(255, 255, 255, 0.1); border: 1px solid rgba(255, 255, 255, 0.2); color: #fff; }
.profile-btn.secondary:hover { background: rgba(255, 255, 255, 0.15); }
.profile-tabs { max-width: 1200px; margin: 0 auto; display: flex; gap: 8px; border-bottom: 1px solid rgba(255, 255, 255, 0.1); }
.profile-tab { padding: 16px 24px; font-weight: 500; color: rgba(255, 255, 255, 0.6); background: none; border: none; border-bottom: 2px solid transparent; cursor: pointer; font-size: 14px; font-family: inherit; transition: all 0.2s ease; }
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
.profile-no-bio { color: rgba(255, 255, 255, 0.6); font-style: italic; margin-bottom: 16px; }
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
.profile-resonance-btn { width: 100%; margin-top: 16px; padding: 10px; color: #00ffff; background: linear-gradient(135deg, rgba(0, 255, 255, 0.2), rgba(255, 0, 255, 0.2)); border: 1px solid rgba(0, 255, 255, 0.3); border-radius: 8px; cursor: pointer; font-weight: 600; font-family: inherit; transition: all 0.3s ease; }
.profile-resonance-btn:hover { box-shadow: 0 0 16px rgba(0, 255, 255, 0.3); }
.profile-achievements { display: grid; grid-template-columns: repeat(2, 1fr); gap: 12px; }
.profile-achievement { padding: 12px; border-radius: 8px; text-align: center; border: 1px solid transparent; }
/* A locked achievement is dimmed in its icon; its name stays readable. */
.profile-achievement.locked { filter: grayscale(1); background: rgba(255, 255, 255, 0.03); }
.profile-achievement.locked .profile-achievement-icon { opacity: 0.3; }
.profile-achievement.locked .profile-achievement-name { color: rgba(255, 255, 255, 0.55); }
.profile-achievement.unlocked { background: rgba(0, 255, 255, 0.1); border-color: rgba(0, 255, 255, 0.2); }
.profile-achievement-icon { font-size: 24px; margin-bottom: 4px; }
.profile-achievement-name { font-size: 11px; color: rgba(255, 255, 255, 0.7); }
.profile-tab-text { text-align: center; padding: 60px 24px; color: rgba(255, 255, 255, 0.5); }
.profile-communities { display: grid; grid-template-columns: repeat(2, 1fr); gap: 16px; }
.profile-community { display: flex; align-items: center; gap: 12px; padding: 16px; background: rgba(255, 255, 255, 0.03); border-radius: 12px; transition: background 0.2s ease; }
.profile-community:hover { background: rgba(255, 255, 255, 0.06); }
.profile-community-icon { width: 48px; height: 48px; border-radius: 8px; display: flex; align-items: center; justify-content: center; font-size: 20px; font-weight: 700; color: #fff; flex-shrink: 0; }
.profile-community-info h3 { font-size: 15px; color: #fff; }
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
