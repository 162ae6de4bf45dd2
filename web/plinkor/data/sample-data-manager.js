// The only reader of the sample set: decides whether sample records are
// offered at all, filters, orders, threads and caches them for the sample-data
// service. Lists are shallow copies of the set, so a change the service makes
// to one record (a comment count) shows in every later answer of the run.
import SampleData from './sample-data.js';

const ENABLED_KEY = 'plinkor_sample_data_enabled';
const CONFIG_KEY = 'plinkor_sample_data_config';
const HOUR_MS = 3600000;

// The desktop shell serves the application's own pages under this scheme and
// host; a page there is the real program, not a deployment on the web.
const APP_SCHEME = 'ovex:';
const APP_HOST = 'ovex.localhost';

const DEFAULT_CONFIG = Object.freeze({
  includeUsers: true,
  includeCommunities: true,
  includePosts: true,
  includeComments: true,
  includeVotes: true,
  includeLatticeSpaces: true,
  includeTrending: true,
  includeNeuralStats: true,
  postLimit: null,
  communityLimit: null,
  commentLimit: null,
  simulateDelays: false,
  delayMs: 100,
});

function storage() {
  return globalThis.localStorage;
}

function isProduction() {
  const location = globalThis.location;
  if (!location) return false;
  const protocol = location.protocol ?? '';
  const hostname = location.hostname ?? '';
  if (protocol === APP_SCHEME || hostname === APP_HOST) return false;
  return hostname !== 'localhost' && hostname !== '127.0.0.1' && !hostname.includes('dev');
}

function cap(list, limit) {
  return typeof limit === 'number' && limit > 0 ? list.slice(0, limit) : list;
}

function ageHours(record, now) {
  return (now - new Date(record.created_at).getTime()) / HOUR_MS;
}

// Orders a list of posts by the named feed order, newest information first.
// The time is read once so that every post of one sort is aged alike;
// Array.prototype.sort is stable, so ties keep the incoming order.
export function orderPosts(posts, algorithm) {
  const now = Date.now();
  const time = (post) => new Date(post.created_at).getTime();
  const keyed = {
    hot: (post) => post.vote_score / Math.pow(ageHours(post, now) + 2, 1.8),
    new: (post) => time(post),
    top: (post) => post.vote_score,
    trending: (post) =>
      (post.vote_score + 3 * post.comment_count) / Math.pow(ageHours(post, now) + 1, 1.2),
  }[algorithm];
  if (!keyed) return posts;
  const withKeys = posts.map((post) => ({ post, key: keyed(post) }));
  withKeys.sort((a, b) => b.key - a.key);
  return withKeys.map((entry) => entry.post);
}

// Top-level comments with their replies nested below them. A reply whose
// parent is not in the list is shown at the top level rather than lost.
export function buildCommentTree(comments) {
  const copies = comments.map((comment) => ({ ...comment, replies: [] }));
  const byId = new Map(copies.map((comment) => [comment.id, comment]));
  const roots = [];
  for (const comment of copies) {
    const parent = comment.parent_id != null ? byId.get(comment.parent_id) : undefined;
    if (parent && parent !== comment) parent.replies.push(comment);
    else roots.push(comment);
  }
  return roots;
}

export class SampleDataManagerClass {
  constructor() {
    this.enabled = true;
    this.config = { ...DEFAULT_CONFIG };
    this.cache = new Map();
    this.initialized = false;
  }

  initialize() {
    if (this.initialized) return;
    this.initialized = true;
    try {
      const stored = storage()?.getItem(ENABLED_KEY);
      this.enabled = stored != null ? stored === 'true' : !isProduction();
      const config = storage()?.getItem(CONFIG_KEY);
      this.config = config != null ? { ...DEFAULT_CONFIG, ...parseConfig(config) } : { ...DEFAULT_CONFIG };
      console.log(`[SampleDataManager] Initialized. Enabled: ${this.enabled}`);
    } catch (error) {
      console.error('[SampleDataManager] Failed to initialize:', error);
      this.enabled = true;
      this.config = { ...DEFAULT_CONFIG };
    }
  }

  isEnabled() {
    this.initialize();
    return this.enabled;
  }

  enable() {
    this.setEnabled(true);
    console.log('[SampleDataManager] Sample data enabled');
  }

  disable() {
    this.setEnabled(false);
    console.log('[SampleDataManager] Sample data disabled');
  }

  toggle() {
    if (this.isEnabled()) this.disable();
    else this.enable();
    return this.enabled;
  }

  setEnabled(enabled) {
    this.initialize();
    this.enabled = enabled;
    this.store(ENABLED_KEY, enabled ? 'true' : 'false');
    this.cache.clear();
  }

  setConfig(changes) {
    this.initialize();
    this.config = { ...this.config, ...changes };
    this.store(CONFIG_KEY, JSON.stringify(this.config));
    this.cache.clear();
  }

  getConfig() {
    this.initialize();
    return { ...this.config };
  }

  resetConfig() {
    this.initialize();
    this.config = { ...DEFAULT_CONFIG };
    this.store(CONFIG_KEY, JSON.stringify(this.config));
    this.cache.clear();
  }

  store(key, value) {
    try {
      storage()?.setItem(key, value);
    } catch (error) {
      console.error(`[SampleDataManager] Failed to save ${key}:`, error);
    }
  }

  getStats() {
    if (!this.isEnabled()) return { enabled: false };
    return {
      enabled: true,
      users: SampleData.users.length,
      communities: SampleData.communities.length,
      latticeCommunities: SampleData.communities.filter((c) => c.is_lattice_space).length,
      posts: SampleData.posts.length,
      comments: SampleData.comments.length,
      votes: SampleData.votes.length,
    };
  }

  hasData(type) {
    const include = {
      users: 'includeUsers',
      communities: 'includeCommunities',
      posts: 'includePosts',
      comments: 'includeComments',
      votes: 'includeVotes',
    }[type];
    if (!include) return false;
    return this.isEnabled() && this.config[include] === true && SampleData[type].length > 0;
  }

  async getAllData() {
    if (!this.isEnabled()) return null;
    return {
      users: await this.getUsers(),
      communities: await this.getCommunities(),
      posts: await this.getPosts(),
      comments: await this.getComments(),
      votes: await this.getVotes(),
      latticeSpaces: await this.getLatticeSpaces(),
      trending: await this.getTrending(),
    };
  }

  // Every getter passes here first: initialisation, the optional artificial
  // delay, and whether this kind of record is offered at all.
  async offers(includeKey) {
    this.initialize();
    if (this.config.simulateDelays) {
      await new Promise((resolve) => setTimeout(resolve, Number(this.config.delayMs) || 0));
    }
    return this.enabled && this.config[includeKey] !== false;
  }

  cached(key, produce) {
    if (!this.cache.has(key)) this.cache.set(key, produce());
    return this.cache.get(key);
  }

  async getUsers() {
    if (!(await this.offers('includeUsers'))) return [];
    return this.cached('users', () => [...SampleData.users]);
  }

  async getUser(id) {
    return (await this.getUsers()).find((user) => user.id === id) ?? null;
  }

  async getUserByUsername(username) {
    return (await this.getUsers()).find((user) => user.username === username) ?? null;
  }

  async getCommunities() {
    if (!(await this.offers('includeCommunities'))) return [];
    return this.cached('communities', () => cap([...SampleData.communities], this.config.communityLimit));
  }

  async getCommunity(id) {
    return (await this.getCommunities()).find((community) => community.id === id) ?? null;
  }

  async getCommunityByName(name) {
    const wanted = String(name).toLowerCase();
    return (await this.getCommunities()).find((community) => community.name.toLowerCase() === wanted) ?? null;
  }

  async getLatticeCommunities() {
    return (await this.getCommunities()).filter((community) => community.is_lattice_space === true);
  }

  async getPosts(options = {}) {
    if (!(await this.offers('includePosts'))) return [];
    return this.cached(`posts_${JSON.stringify(options)}`, () => {
      let posts = [...SampleData.posts];
      if (options.communityId) posts = posts.filter((post) => post.community_id === options.communityId);
      if (options.authorId) posts = posts.filter((post) => post.author_id === options.authorId);
      if (options.algorithm) posts = orderPosts(posts, options.algorithm);
      if (options.limit) {
        const offset = options.offset || 0;
        return posts.slice(offset, offset + options.limit);
      }
      return cap(posts, this.config.postLimit);
    });
  }

  async getPost(id) {
    return (await this.getPosts()).find((post) => post.id === id) ?? null;
  }

  async getFeed(algorithm = 'hot', limit = 20, offset = 0) {
    return this.getPosts({ algorithm, limit, offset });
  }

  async getCommunityFeed(communityId, limit = 20, offset = 0) {
    return this.getPosts({ communityId, limit, offset, algorithm: 'hot' });
  }

  async searchPosts(query, limit = 20) {
    const needle = String(query).toLowerCase();
    const matches = (await this.getPosts()).filter(
      (post) =>
        String(post.title ?? '').toLowerCase().includes(needle) ||
        String(post.content ?? '').toLowerCase().includes(needle),
    );
    return matches.slice(0, limit);
  }

  async getComments(options = {}) {
    if (!(await this.offers('includeComments'))) return [];
    return this.cached(`comments_${JSON.stringify(options)}`, () => {
      let comments = [...SampleData.comments];
      if (options.postId) comments = comments.filter((comment) => comment.post_id === options.postId);
      if (options.authorId) comments = comments.filter((comment) => comment.author_id === options.authorId);
      if (options.threaded) comments = buildCommentTree(comments);
      return cap(comments, this.config.commentLimit);
    });
  }

  async getVotes(options = {}) {
    if (!(await this.offers('includeVotes'))) return [];
    let votes = [...SampleData.votes];
    if (options.userId) votes = votes.filter((vote) => vote.user_id === options.userId);
    if (options.targetId) votes = votes.filter((vote) => vote.target_id === options.targetId);
    return votes;
  }

  async getLatticeSpaces() {
    if (!(await this.offers('includeLatticeSpaces'))) return null;
    return { ...SampleData.latticeSpaces };
  }

  async getTrending() {
    if (!(await this.offers('includeTrending'))) return null;
    return { ...SampleData.trending };
  }

  async getNeuralStats(profile = 'default') {
    if (!(await this.offers('includeNeuralStats'))) return null;
    const profiles = SampleData.neuralStats;
    return Object.hasOwn(profiles, profile) ? profiles[profile] : profiles.default;
  }
}

function parseConfig(text) {
  const parsed = JSON.parse(text);
  if (parsed === null || typeof parsed !== 'object' || Array.isArray(parsed)) {
    throw new Error('stored configuration is not an object');
  }
  return parsed;
}

export const SampleDataManager = new SampleDataManagerClass();
export default SampleDataManager;
