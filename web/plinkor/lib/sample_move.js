// Moves what the user made while the page ran on sample data (posts,
// comments, votes and profile texts, kept in local storage by the sample-data
// service) into the native community store, the first time the page starts
// with a store that answers. Built-in sample records stay behind: only the
// user's own records are moved.
//
// Each record is created natively, then its new id is noted and only then is
// the local copy dropped, so a move cut off at any point (a failed call, a
// closed page) goes on at the next start where it stopped. Each create is
// sent with an id chosen here and noted before it is sent; a create whose
// answer never came back is sent again with the same id, and the store
// answers the record it already holds, so nothing is stored twice. A moved
// record leaves nothing behind to move again.
import PlinkorAPI, { messageOf } from './api.js';
import { LOCAL_RECORD_KEYS, readStored } from './mock-api.js';
import { SAMPLE_COMMUNITIES } from '../data/sample-data.js';

export const MOVE_STATE_KEY = 'plinkor_sample_move';
// Both of the page's documents (the main window's view and a plinkor:// tab)
// share one local storage; only one of them moves at a time.
const LOCK_NAME = 'plinkor-sample-move';
const COMMUNITY_SEARCH_LIMIT = 50;

function storage() {
  return globalThis.localStorage;
}

// Progress must be kept, or a later start would create the same records
// again: a write that fails ends the move.
function save(key, value) {
  storage().setItem(key, JSON.stringify(value));
}

function list(key) {
  const value = readStored(key, []);
  return Array.isArray(value) ? value.filter((item) => item && typeof item === 'object') : [];
}

function readState() {
  const state = readStored(MOVE_STATE_KEY, null);
  const ids = state && typeof state.ids === 'object' && state.ids !== null ? state.ids : {};
  const chosen = state && typeof state.chosen === 'object' && state.chosen !== null ? state.chosen : {};
  return { ids, chosen };
}

function forget(key, keep) {
  save(key, list(key).filter(keep));
}

// The sample-mode user carries something to move only when the user changed
// the texts a new sample user starts with.
function profileTexts(user) {
  const displayName = user.display_name && user.display_name !== user.username ? user.display_name : null;
  const bio = user.bio ? user.bio : null;
  const avatarUrl = user.avatar_url ? user.avatar_url : null;
  return displayName || bio || avatarUrl ? { displayName, bio, avatarUrl } : null;
}

function localUser() {
  const user = readStored(LOCAL_RECORD_KEYS.user, null);
  return user && typeof user === 'object' && typeof user.id === 'string' ? user : null;
}

// The username of the sample-mode user that a stored page user id names, so
// that the native user made in its place keeps the name.
export function sampleUsername(storedUserId) {
  const user = localUser();
  return user && user.id === storedUserId && typeof user.username === 'string' ? user.username : null;
}

export function hasSampleRecords() {
  return (
    localUser() !== null ||
    list(LOCAL_RECORD_KEYS.posts).length > 0 ||
    list(LOCAL_RECORD_KEYS.comments).length > 0 ||
    list(LOCAL_RECORD_KEYS.votes).length > 0
  );
}

class Move {
  constructor(user) {
    this.user = user;
    this.state = readState();
    this.report = { profile: false, posts: 0, comments: 0, votes: 0, communities: 0, kept: 0, error: null };
  }

  keep() {
    save(MOVE_STATE_KEY, this.state);
  }

  // The id the record's create is sent with: the one noted for an earlier
  // attempt, or a new one, noted before the create is sent.
  begin(key) {
    if (typeof this.state.chosen[key] !== 'string') {
      this.state.chosen[key] = globalThis.crypto.randomUUID();
      this.keep();
    }
    return this.state.chosen[key];
  }

  done(key, nativeId) {
    this.state.ids[key] = nativeId;
    delete this.state.chosen[key];
    this.keep();
  }

  async run() {
    try {
      await this.moveProfile();
      await this.movePosts();
      await this.moveComments();
      await this.moveVotes();
    } catch (error) {
      this.report.error = messageOf(error);
    }
    this.report.kept =
      list(LOCAL_RECORD_KEYS.posts).length +
      list(LOCAL_RECORD_KEYS.comments).length +
      list(LOCAL_RECORD_KEYS.votes).length;
    return this.report;
  }

  async moveProfile() {
    const local = localUser();
    if (!local) return;
    const texts = profileTexts(local);
    const key = `user:${local.id}`;
    // A profile the user already wrote in the store is not overwritten.
    const nativeHasTexts = Boolean(this.user.display_name || this.user.bio || this.user.avatar_url);
    if (texts && !this.state.ids[key] && !nativeHasTexts) {
      await PlinkorAPI.updateUserProfile(this.user.id, texts.displayName, texts.bio, texts.avatarUrl);
      Object.assign(this.user, {
        display_name: texts.displayName,
        bio: texts.bio,
        avatar_url: texts.avatarUrl,
      });
      this.report.profile = true;
    }
    this.done(key, this.user.id);
    storage().removeItem(LOCAL_RECORD_KEYS.user);
  }

  // A post's community in the store: the one of the same name, or a new one.
  async community(post) {
    const key = `community:${post.community_id}`;
    if (this.state.ids[key]) return this.state.ids[key];
    const sample = SAMPLE_COMMUNITIES.find((community) => community.id === post.community_id);
    const name = String(sample?.name ?? post.community_name ?? 'general');
    const found = await PlinkorAPI.searchCommunities(name, COMMUNITY_SEARCH_LIMIT);
    let community = (Array.isArray(found) ? found : []).find((candidate) => candidate?.name === name);
    if (!community) {
      community = await PlinkorAPI.createCommunity(name, sample?.description ?? null);
      this.report.communities += 1;
    }
    this.done(key, community.id);
    return community.id;
  }

  async movePosts() {
    // The sample service keeps its posts newest first; oldest first here
    // keeps their order in the store's newest-first feed.
    for (const post of list(LOCAL_RECORD_KEYS.posts).reverse()) {
      const key = `post:${post.id}`;
      if (!this.state.ids[key]) {
        const communityId = await this.community(post);
        const stored = await PlinkorAPI.createPost(
          communityId,
          post.post_type ?? 'text',
          String(post.title ?? ''),
          post.content ?? null,
          post.url ?? null,
          this.user.id,
          this.begin(key),
        );
        this.done(key, stored.id);
        this.report.posts += 1;
      }
      forget(LOCAL_RECORD_KEYS.posts, (candidate) => candidate.id !== post.id);
    }
  }

  async moveComments() {
    // In the order they were made, so a reply's parent is moved before it.
    for (const comment of list(LOCAL_RECORD_KEYS.comments)) {
      const key = `comment:${comment.id}`;
      if (!this.state.ids[key]) {
        // A comment on a built-in sample post has no post in the store to go to.
        const postId = this.state.ids[`post:${comment.post_id}`];
        if (!postId) continue;
        const parentId = comment.parent_id != null ? (this.state.ids[`comment:${comment.parent_id}`] ?? null) : null;
        const stored = await PlinkorAPI.createComment(
          postId,
          String(comment.content ?? ''),
          this.user.id,
          parentId,
          this.begin(key),
        );
        this.done(key, stored.id);
        this.report.comments += 1;
      }
      forget(LOCAL_RECORD_KEYS.comments, (candidate) => candidate.id !== comment.id);
    }
  }

  // A vote counts once however often it is sent again, so it needs no
  // chosen id.
  async moveVotes() {
    for (const vote of list(LOCAL_RECORD_KEYS.votes)) {
      const targetType = vote.target_type === 'comment' ? 'comment' : 'post';
      const targetId = this.state.ids[`${targetType}:${vote.target_id}`];
      if (!targetId) continue;
      await PlinkorAPI.vote(this.user.id, targetId, targetType, Number(vote.value));
      this.report.votes += 1;
      forget(
        LOCAL_RECORD_KEYS.votes,
        (candidate) => !(candidate.user_id === vote.user_id && candidate.target_id === vote.target_id),
      );
    }
  }
}

// Moves the sample-mode records into the store for the page's native user
// (its record; the profile texts moved are written into it). Answers what was
// done, or null when there was nothing to move.
export async function moveSampleRecords(user) {
  if (!hasSampleRecords()) return null;
  const run = () => (hasSampleRecords() ? new Move(user).run() : null);
  const locks = globalThis.navigator?.locks;
  return typeof locks?.request === 'function' ? locks.request(LOCK_NAME, run) : run();
}

function counted(count, one, many) {
  return `${count} ${count === 1 ? one : many}`;
}

// What the page tells the user about a move, or null when it has nothing to
// say (nothing moved, nothing failed).
export function describeMove(report) {
  if (!report) return null;
  const parts = [];
  if (report.posts) parts.push(counted(report.posts, 'post', 'posts'));
  if (report.comments) parts.push(counted(report.comments, 'comment', 'comments'));
  if (report.votes) parts.push(counted(report.votes, 'vote', 'votes'));
  if (report.profile) parts.push('your profile');
  const sentences = [];
  if (parts.length) {
    sentences.push(`Moved from sample data into the community store: ${parts.join(', ')}.`);
    if (report.communities) {
      sentences.push(`${counted(report.communities, 'community was', 'communities were')} made to hold them.`);
    }
  }
  if (report.error) {
    sentences.push(
      `Not everything made with sample data could be moved (${report.error}); the rest stays on this device and is moved at the next start.`,
    );
  } else if (parts.length && report.kept) {
    sentences.push(
      `${counted(report.kept, 'record', 'records')} on built-in sample posts stay on this device with the sample data.`,
    );
  }
  return sentences.length ? sentences.join(' ') : null;
}
