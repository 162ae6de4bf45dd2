// Answers the community API layer's operations when the native community
// store is unavailable. Sample records come from the sample data manager;
// what the user creates here (a user, posts, comments, votes) is kept in
// local storage so that it survives a restart and can be moved into the
// native store once that answers (lib/sample_move.js).
import { SampleDataManager, orderPosts } from '../data/sample-data-manager.js';

const USER_KEY = 'plinkor_mock_user';
const POSTS_KEY = 'plinkor_mock_posts';
const VOTES_KEY = 'plinkor_mock_votes';
const COMMENTS_KEY = 'plinkor_mock_comments';

// Where the records the user made on sample data are kept.
export const LOCAL_RECORD_KEYS = Object.freeze({
  user: USER_KEY,
  posts: POSTS_KEY,
  comments: COMMENTS_KEY,
  votes: VOTES_KEY,
});

function storage() {
  return globalThis.localStorage;
}

export function readStored(key, fallback) {
  try {
    const text = storage()?.getItem(key);
    if (text == null) return fallback;
    const value = JSON.parse(text);
    if (Array.isArray(fallback) && !Array.isArray(value)) return fallback;
    return value ?? fallback;
  } catch {
    return fallback;
  }
}

export function writeStored(key, value) {
  try {
    storage()?.setItem(key, JSON.stringify(value));
  } catch (error) {
    console.error(`[MockAPI] Failed to save ${key}:`, error);
  }
}

function randomBase36(length) {
  let out = '';
  while (out.length < length) out += Math.random().toString(36).slice(2);
  return out.slice(0, length);
}

export function generateId(prefix) {
  return `${prefix}${Date.now().toString(36)}_${randomBase36(9)}`;
}

function nowText() {
  return new Date().toISOString();
}

function containsIgnoringCase(text, needle) {
  return String(text ?? '').toLowerCase().includes(needle);
}

function slice(list, limit, offset) {
  return list.slice(offset, offset + limit);
}

export class MockAPI {
  constructor() {
    this.localPosts = [];
    this.localComments = [];
    this.localVotes = [];
    this.initialized = false;
    this.loading = null;
    this.manager = SampleDataManager;
  }

  // Every answer waits for this, so none is given before the kept comments
  // are counted in.
  initialize() {
    if (!this.loading) this.loading = this.load();
    return this.loading;
  }

  async load() {
    this.manager.initialize();
    this.localPosts = readStored(POSTS_KEY, []);
    this.localVotes = readStored(VOTES_KEY, []);
    this.localComments = readStored(COMMENTS_KEY, []);
    // Sample posts are made afresh from the set at every start, so the
    // comments kept for them are counted in again.
    for (const comment of this.localComments) {
      if (this.localPosts.some((post) => post.id === comment?.post_id)) continue;
      const post = await this.manager.getPost(comment?.post_id);
      if (post) post.comment_count = (post.comment_count ?? 0) + 1;
    }
    this.initialized = true;
    console.log('[MockAPI] Initialized with sample data');
  }

  storedUser() {
    const user = readStored(USER_KEY, null);
    return user && typeof user === 'object' ? user : null;
  }

  async createUser(username) {
    const sample = await this.manager.getUserByUsername(username);
    if (sample) return sample;
    const user = {
      id: generateId('usr_'),
      username,
      display_name: username,
      bio: '',
      avatar_url: null,
      reputation: 0,
      karma_post: 0,
      karma_comment: 0,
      created_at: nowText(),
      badges: [],
      neural_genome: null,
    };
    writeStored(USER_KEY, user);
    return user;
  }

  async getUser(id) {
    const sample = await this.manager.getUser(id);
    if (sample) return sample;
    const local = this.storedUser();
    return local && local.id === id ? local : null;
  }

  async updateUserProfile(id, displayName, bio, avatarUrl) {
    const user = await this.getUser(id);
    if (!user) throw new Error('User not found');
    if (displayName) user.display_name = displayName;
    if (bio) user.bio = bio;
    if (avatarUrl) user.avatar_url = avatarUrl;
    writeStored(USER_KEY, user);
    return user;
  }

  async createCommunity(name, description = null) {
    if (await this.manager.getCommunityByName(name)) throw new Error('Community already exists');
    return {
      id: generateId('comm_'),
      name,
      description: description || `Welcome to p/${name}`,
      icon: String(name).charAt(0).toUpperCase(),
      banner_color: `#${Math.floor(Math.random() * 16777215).toString(16)}`,
      member_count: 1,
      online_count: 1,
      created_at: nowText(),
      rules: ['Be respectful'],
      moderators: [],
      tags: [],
      is_lattice_space: false,
    };
  }

  async getCommunity(id) {
    return this.manager.getCommunity(id);
  }

  async listCommunities(limit = 20, offset = 0) {
    return slice(await this.manager.getCommunities(), limit, offset);
  }

  async joinCommunity(communityId, userId) {
    return { success: true, communityId, userId };
  }

  async createPost(communityId, postType, title, content = null, url = null, authorId) {
    const community = await this.getCommunity(communityId);
    const author = await this.getUser(authorId);
    const post = {
      id: generateId('post_'),
      community_id: communityId,
      community_name: community?.name ?? 'unknown',
      author_id: authorId,
      author_username: author?.username ?? 'anonymous',
      post_type: postType,
      title,
      content,
      url,
      vote_score: 1,
      comment_count: 0,
      created_at: nowText(),
      is_pinned: false,
      awards: [],
    };
    this.localPosts.unshift(post);
    writeStored(POSTS_KEY, this.localPosts);
    return post;
  }

  // The stored record itself, for the service's own bookkeeping.
  async findPost(id) {
    return this.localPosts.find((post) => post.id === id) ?? (await this.manager.getPost(id)) ?? null;
  }

  // A copy, as the native side answers: what a caller does to it (the comment
  // dialog counts its own new comments) does not change the stored record.
  async getPost(id) {
    const post = await this.findPost(id);
    return post ? { ...post } : null;
  }

  async deletePost(id, authorId) {
    const index = this.localPosts.findIndex((post) => post.id === id && post.author_id === authorId);
    if (index < 0) throw new Error('Post not found or not authorized');
    this.localPosts.splice(index, 1);
    writeStored(POSTS_KEY, this.localPosts);
    return { success: true };
  }

  async getFeed(algorithm = 'hot', limit = 20, offset = 0) {
    const sample = await this.manager.getPosts({ algorithm });
    return slice(orderPosts([...this.localPosts, ...sample], algorithm), limit, offset);
  }

  // The author's local and sample posts, newest first.
  async getUserPosts(authorId, limit = 20) {
    const local = this.localPosts.filter((post) => post.author_id === authorId);
    const sample = await this.manager.getPosts({ authorId });
    return slice(orderPosts([...local, ...sample], 'new'), limit, 0);
  }

  async getCommunityFeed(communityId, limit = 20, offset = 0) {
    const local = this.localPosts.filter((post) => post.community_id === communityId);
    const sample = await this.manager.getCommunityFeed(communityId, 100, 0);
    return slice(orderPosts([...local, ...sample], 'hot'), limit, offset);
  }

  async createComment(postId, content, authorId, parentId = null) {
    const author = await this.getUser(authorId);
    const comment = {
      id: generateId('comm_'),
      post_id: postId,
      author_id: authorId,
      author_username: author?.username ?? 'anonymous',
      parent_id: parentId,
      content,
      vote_score: 1,
      created_at: nowText(),
    };
    this.localComments.push(comment);
    writeStored(COMMENTS_KEY, this.localComments);
    const post = await this.findPost(postId);
    if (post) post.comment_count = (post.comment_count ?? 0) + 1;
    if (post && this.localPosts.includes(post)) writeStored(POSTS_KEY, this.localPosts);
    return comment;
  }

  async getComments(postId) {
    const local = this.localComments.filter((comment) => comment.post_id === postId);
    const sample = await this.manager.getComments({ postId, threaded: true });
    return [...local, ...sample];
  }

  async vote(userId, targetId, targetType, value) {
    const existing = this.localVotes.find((vote) => vote.user_id === userId && vote.target_id === targetId);
    let delta = value;
    if (existing) {
      delta = value - existing.value;
      existing.value = value;
    } else {
      this.localVotes.push({ user_id: userId, target_id: targetId, target_type: targetType, value });
    }
    if (targetType === 'post') {
      const post = this.localPosts.find((candidate) => candidate.id === targetId);
      if (post) {
        post.vote_score += delta;
        writeStored(POSTS_KEY, this.localPosts);
      }
    }
    writeStored(VOTES_KEY, this.localVotes);
    return { success: true };
  }

  async trainNeuralProfile(userId, interactions) {
    const count = Array.isArray(interactions) ? interactions.length : 0;
    console.log(`[MockAPI] Training neural profile for ${userId} with ${count} interactions`);
    return { success: true, interactionsProcessed: count };
  }

  async getNeuralStats(userId) {
    const user = await this.getUser(userId);
    const reputation = user?.reputation ?? 0;
    const profile = reputation > 10000 ? 'power_user' : reputation > 1000 ? 'active' : 'default';
    return this.manager.getNeuralStats(profile);
  }

  async calculateResonance(userA, userB) {
    return {
      resonance: 0.3 + Math.random() * 0.5,
      commonInterests: ['lattice', 'programming'],
      compatibility: 'moderate',
    };
  }

  async searchPosts(query, limit = 20) {
    const needle = String(query).toLowerCase();
    const local = this.localPosts.filter(
      (post) => containsIgnoringCase(post.title, needle) || containsIgnoringCase(post.content, needle),
    );
    const sample = await this.manager.searchPosts(query, limit);
    return [...local, ...sample].slice(0, limit);
  }

  async searchUsers(query, limit = 20) {
    const needle = String(query).toLowerCase();
    const users = await this.manager.getUsers();
    return users
      .filter((user) => containsIgnoringCase(user.username, needle) || containsIgnoringCase(user.display_name, needle))
      .slice(0, limit);
  }

  async searchCommunities(query, limit = 20) {
    const needle = String(query).toLowerCase();
    const communities = await this.manager.getCommunities();
    return communities
      .filter(
        (community) =>
          containsIgnoringCase(community.name, needle) || containsIgnoringCase(community.description, needle),
      )
      .slice(0, limit);
  }

  async initP2PNetwork(port = 7432) {
    console.log(`[MockAPI] Simulating P2P network on port ${port}`);
    return { success: true, port, peerId: generateId('peer_') };
  }

  async connectToPeer(peerAddress) {
    console.log(`[MockAPI] Simulating connection to ${peerAddress}`);
    return {
      success: true,
      peerId: generateId('peer_'),
      address: peerAddress,
      latency: 20 + Math.floor(Math.random() * 100),
      sample: true,
    };
  }

  // Sample records like the posts: `sample` tells the panel that nothing is
  // connected to these addresses.
  async getConnectedPeers() {
    return [
      { id: 'peer_sample_1', address: '192.168.1.100:7432', latency: 45, status: 'connected', sample: true },
      { id: 'peer_sample_2', address: '10.0.0.50:7432', latency: 120, status: 'connected', sample: true },
    ];
  }

  async broadcastPost(postId) {
    console.log(`[MockAPI] Simulating broadcast of post ${postId}`);
    return { success: true, peersReached: 2 };
  }

  async getOxmipStats() {
    return { totalPeers: 2, activeTunnels: 1, bytesTransferred: 5242880, uptime: 3600 };
  }

  async checkLatticeHealth() {
    return {
      available: false,
      message: 'Lattice service not running - using classical fallback',
      fallback: 'webrtc',
    };
  }

  async createLatticeTunnel(remoteNode, fidelity = 0.99) {
    console.log(`[MockAPI] Lattice tunnel creation simulated to ${remoteNode}`);
    return { success: false, message: 'Lattice service unavailable - use WebRTC transport', tunnelId: null };
  }

  async getLatticeStats() {
    return { tunnelsActive: 0, entanglementRate: 0, fidelity: 0, status: 'offline' };
  }

  async getLatticeSpaces() {
    return this.manager.getLatticeSpaces();
  }

  async getTrending() {
    return this.manager.getTrending();
  }

  async getLatticeCommunities() {
    return this.manager.getLatticeCommunities();
  }

  isMockMode() {
    return true;
  }

  getSampleDataManager() {
    return this.manager;
  }
}

export const mockAPI = new MockAPI();
export default mockAPI;
