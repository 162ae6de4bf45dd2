// A stand-in for the program's community commands (and the chat and peer
// commands the community page calls), answering in the JSON the native side
// gives: the same keys in the same order, the same error texts, the same
// argument checks. It runs in node, so a test can seed records, read what the
// page stored and make single commands fail.
//
//   const community = new FakeCommunity();            // store present, like a filled AppState
//   const down = new FakeCommunity({ database: false }); // "Database not initialized", as at start
//   community.seedUser({ username: 'ada' }); community.seedPost({ ... });
//   community.failNext('get_feed', 'boom');  community.invoke('get_feed', {...})
import { randomUUID } from 'node:crypto';

const NO_DATABASE = 'Database not initialized';
const NO_NEURAL = 'Neural engine not initialized';
const NO_RESONANCE = 'NeuroResonance network not initialized';
const NO_SEARCH = 'Semantic search not initialized';
const NO_P2P = 'P2P network not initialized';
const NO_ZULIP = 'Not connected to Zulip';

const FEED_ALGORITHMS = ['hot', 'new', 'top', 'neural', 'resonance'];
const POST_TYPES = ['text', 'link', 'image', 'video'];
const VOTE_TARGETS = ['post', 'comment'];
const INTERACTION_TYPES = ['view', 'click', 'vote', 'comment', 'share'];

// The native side writes times with as many fraction digits as they need (none,
// 3, 6 or 9) and a "Z"; ours carry milliseconds.
export function formatTime(date) {
  const iso = new Date(date).toISOString();
  return iso.endsWith('.000Z') ? `${iso.slice(0, -5)}Z` : iso;
}

// 32-bit floats travel as their shortest decimal form (0.3, not 0.30000001192092896).
export function f32(value) {
  const single = Math.fround(value);
  if (!Number.isFinite(single)) return null;
  for (let digits = 1; digits <= 9; digits++) {
    const candidate = Number(single.toPrecision(digits));
    if (Math.fround(candidate) === single) return candidate;
  }
  return single;
}

function describe(value) {
  if (value === null) return 'null';
  if (typeof value === 'boolean') return `boolean \`${value}\``;
  if (typeof value === 'number')
    return Number.isInteger(value) ? `integer \`${value}\`` : `floating point \`${value}\``;
  if (typeof value === 'string') return `string ${JSON.stringify(value)}`;
  if (Array.isArray(value)) return 'sequence';
  return 'map';
}

// UUID texts, checked the way the native parser does for the forms a page sends.
function parseUuid(text) {
  if (/^[0-9a-fA-F]{8}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{12}$/.test(text))
    return text.toLowerCase();
  if (/^[0-9a-fA-F]{32}$/.test(text))
    return `${text.slice(0, 8)}-${text.slice(8, 12)}-${text.slice(12, 16)}-${text.slice(16, 20)}-${text.slice(20)}`.toLowerCase();
  const bad = [...text].findIndex((c) => !/[0-9a-fA-F-]/.test(c));
  if (bad >= 0)
    throw `invalid character: expected an optional prefix of \`urn:uuid:\` followed by [0-9a-fA-F-], found \`${text[bad]}\` at ${bad + 1}`;
  const groups = text.split('-');
  if (groups.length === 1) throw `invalid length: expected length 32 for simple format, found ${text.length}`;
  if (groups.length !== 5) throw `invalid group count: expected 5, found ${groups.length}`;
  const lengths = [8, 4, 4, 4, 12];
  const group = groups.findIndex((g, i) => g.length !== lengths[i]);
  throw `invalid group length in group ${group}: expected ${lengths[group]}, found ${groups[group].length}`;
}

// The id a create was given, if any; the store answers the record already
// stored under it, and refuses one of another author's.
function chosenId(a) {
  const text = a.optionalText('id');
  return text === null ? null : parseUuid(text);
}

function sameAuthors(stored, authorId, kind) {
  if (!stored) return null;
  if (stored.author_id !== authorId) throw `the id ${stored.id} is another author's ${kind}`;
  return stored;
}

// Reads the arguments of one command like the router: the first bad key fails
// the call with the key and command named.
class Args {
  constructor(command, args) {
    this.command = command;
    this.args = args ?? {};
  }
  fail(key, cause) {
    throw `invalid args \`${key}\` for command \`${this.command}\`: ${cause}`;
  }
  text(key) {
    const value = this.args[key];
    if (value === undefined) this.fail(key, 'missing value, expected a string');
    if (typeof value !== 'string') this.fail(key, `invalid type: ${describe(value)}, expected a string`);
    return value;
  }
  optionalText(key) {
    const value = this.args[key];
    if (value === undefined || value === null) return null;
    if (typeof value !== 'string') this.fail(key, `invalid type: ${describe(value)}, expected a string`);
    return value;
  }
  integer(key, name, min, max) {
    const value = this.args[key];
    if (value === undefined) this.fail(key, `missing value, expected ${name}`);
    if (typeof value !== 'number' || !Number.isInteger(value))
      this.fail(key, `invalid type: ${describe(value)}, expected ${name}`);
    if (value < min || value > max) this.fail(key, `invalid value: ${describe(value)}, expected ${name}`);
    return value;
  }
  u32(key) {
    return this.integer(key, 'u32', 0, 4294967295);
  }
  u64(key) {
    return this.integer(key, 'u64', 0, Number.MAX_SAFE_INTEGER);
  }
  i32(key) {
    return this.integer(key, 'i32', -2147483648, 2147483647);
  }
  i8(key) {
    return this.integer(key, 'i8', -128, 127);
  }
  u16(key) {
    return this.integer(key, 'u16', 0, 65535);
  }
  f32(key) {
    const value = this.args[key];
    if (value === undefined) this.fail(key, 'missing value, expected f32');
    if (typeof value !== 'number') this.fail(key, `invalid type: ${describe(value)}, expected f32`);
    return Math.fround(value);
  }
  variant(key, variants) {
    const value = this.args[key];
    if (value === undefined) this.fail(key, 'missing value, expected a string');
    if (typeof value !== 'string') this.fail(key, `invalid type: ${describe(value)}, expected a string`);
    if (!variants.includes(value))
      this.fail(key, `unknown variant \`${value}\`, expected one of ${variants.map((v) => `\`${v}\``).join(', ')}`);
    return value;
  }
  record(key, name, fields) {
    const value = this.args[key];
    if (value === undefined) this.fail(key, `missing value, expected struct ${name}`);
    if (value === null || typeof value !== 'object' || Array.isArray(value))
      this.fail(key, `invalid type: ${describe(value)}, expected struct ${name}`);
    const out = {};
    for (const [field, kind] of Object.entries(fields)) {
      const present = value[field];
      if (kind.endsWith('?')) {
        if (present === undefined || present === null) {
          out[field] = null;
          continue;
        }
      } else if (present === undefined) {
        this.fail(key, `missing field \`${field}\``);
      }
      const base = kind.replace('?', '');
      if (typeof present !== 'string') this.fail(key, `invalid type: ${describe(present)}, expected a string`);
      if (base === 'uuid') out[field] = parseUuid(present);
      else if (base === 'post_type') {
        if (!POST_TYPES.includes(present))
          this.fail(key, `unknown variant \`${present}\`, expected one of ${POST_TYPES.map((v) => `\`${v}\``).join(', ')}`);
        out[field] = present;
      } else out[field] = present;
    }
    return out;
  }
}

function hotScore(post, now) {
  const hours = Math.trunc(Math.trunc((now - Date.parse(post.created_at)) / 1000) / 3600);
  const magnitude = Math.log10(Math.abs(post.vote_score) + 1);
  const sign = post.vote_score > 0 ? 1 : -1;
  return sign * magnitude - hours / 12.5;
}

function newestFirst(posts) {
  return posts
    .map((post, position) => ({ post, position }))
    .sort((a, b) => Date.parse(b.post.created_at) - Date.parse(a.post.created_at) || a.position - b.position)
    .map((entry) => entry.post);
}

function copy(value) {
  return value === undefined ? null : structuredClone(value);
}

function userRecord(fields) {
  return {
    id: fields.id ?? randomUUID(),
    username: fields.username,
    display_name: fields.display_name ?? null,
    bio: fields.bio ?? null,
    avatar_url: fields.avatar_url ?? null,
    neural_genome: fields.neural_genome ?? null,
    reputation: fields.reputation ?? 0,
    created_at: fields.created_at ?? formatTime(Date.now()),
    is_admin: fields.is_admin ?? false,
    is_super_admin: fields.is_super_admin ?? false,
  };
}

function communityRecord(fields) {
  return {
    id: fields.id ?? randomUUID(),
    name: fields.name,
    description: fields.description ?? null,
    member_count: fields.member_count ?? 0,
    neural_moderator: fields.neural_moderator ?? null,
    created_at: fields.created_at ?? formatTime(Date.now()),
  };
}

function postRecord(fields) {
  return {
    id: fields.id ?? randomUUID(),
    community_id: fields.community_id,
    author_id: fields.author_id,
    post_type: fields.post_type ?? 'text',
    title: fields.title,
    content: fields.content ?? null,
    url: fields.url ?? null,
    vote_score: fields.vote_score ?? 0,
    comment_count: fields.comment_count ?? 0,
    neural_embedding: fields.neural_embedding ?? null,
    created_at: fields.created_at ?? formatTime(Date.now()),
    author_username: fields.author_username ?? null,
    community_name: fields.community_name ?? null,
  };
}

function commentRecord(fields) {
  return {
    id: fields.id ?? randomUUID(),
    post_id: fields.post_id,
    parent_id: fields.parent_id ?? null,
    author_id: fields.author_id,
    content: fields.content,
    vote_score: fields.vote_score ?? 0,
    depth: fields.depth ?? 0,
    created_at: fields.created_at ?? formatTime(Date.now()),
    author_username: fields.author_username ?? null,
  };
}

function newGenome() {
  return {
    brain_architecture: { cortex: 100, hippocampus: 30, amygdala: 20, cerebellum: 50 },
    connectivity: { cortex_hippocampus: 0.3, cortex_amygdala: 0.2, hippocampus_cortex: 0.25 },
    cognitive_params: { learning_rate: 0.01, plasticity: 0.5, exploration: 0.3 },
    generation: 0,
    fitness: 0,
  };
}

const INTERACTION_WEIGHTS = { view: 0.1, click: 0.3, vote: 0.5, comment: 0.7, share: 1.0 };

export class FakeCommunity {
  // database, neural, resonance, search: whether those AppState slots are
  // filled (all are by default; the real program starts with them empty).
  // p2p: whether a node is running. zulip: whether a chat client is connected.
  constructor({ database = true, neural = true, resonance = true, search = true, p2p = false, zulip = false } = {}) {
    this.slots = { database, neural, resonance, search };
    this.p2pPort = p2p ? 7432 : null;
    this.zulip = zulip ? { baseUrl: 'http://127.0.0.1:9', email: 'user@example.invalid' } : null;
    this.users = new Map();
    this.communities = new Map();
    this.posts = new Map();
    this.comments = new Map();
    this.votes = new Map();
    this.memberships = new Set();
    // The profile's own user, made by the program with the profile's identity;
    // none until seedLocalUser, as in a program whose identity is not known.
    this.localUserId = null;
    this.genomes = new Map();
    this.oscillators = new Map();
    this.peers = [];
    this.streams = [];
    this.messages = [];
    this.nextMessageId = 1;
    this.calls = [];
    this.failures = new Map();
    this.overrides = new Map();
  }

  // Seeding: the record as the store would hold it, with defaults for what is left out.
  seedUser(fields) {
    const user = userRecord(fields);
    this.users.set(user.id, user);
    return copy(user);
  }
  seedLocalUser(fields = {}) {
    const user = this.seedUser({ username: `user_${Date.now().toString(36)}`, ...fields });
    this.localUserId = user.id;
    return user;
  }
  // A membership the store kept from an earlier run.
  seedMembership(communityId, userId) {
    this.memberships.add(`${communityId}/${userId}`);
  }
  seedCommunity(fields) {
    const community = communityRecord(fields);
    this.communities.set(community.id, community);
    return copy(community);
  }
  seedPost(fields) {
    const post = postRecord(fields);
    this.posts.set(post.id, post);
    return copy(post);
  }
  seedStream(fields) {
    const stream = {
      stream_id: fields.stream_id ?? this.streams.length + 1,
      name: fields.name,
      description: fields.description ?? '',
      invite_only: fields.invite_only ?? false,
      is_web_public: fields.is_web_public ?? false,
      date_created: fields.date_created ?? Math.floor(Date.now() / 1000),
      first_message_id: fields.first_message_id ?? null,
      is_announcement_only: fields.is_announcement_only ?? false,
    };
    this.streams.push(stream);
    return copy(stream);
  }
  // A chat message on stream/topic as the server would render it.
  seedMessage({ stream, topic, content, sender_full_name = 'Chat User', sender_email = 'chat@example.invalid', sender_id = 2 }) {
    const id = this.nextMessageId++;
    const message = {
      id,
      sender_id,
      sender_full_name,
      sender_email,
      timestamp: Math.floor(Date.now() / 1000),
      content,
      subject: topic,
      type: 'stream',
      stream_id: this.streams.find((s) => s.name === stream)?.stream_id ?? null,
      reactions: [],
    };
    this.messages.push({ stream, message });
    return copy(message);
  }
  seedComment(fields) {
    const comment = commentRecord(fields);
    this.comments.set(comment.id, comment);
    return copy(comment);
  }

  // The next `times` calls of `command` fail with `text`.
  failNext(command, text, times = 1) {
    this.failures.set(command, { text, times });
  }
  // Replaces a command's body: fn(args, fake) returns the answer or throws the error text.
  override(command, fn) {
    this.overrides.set(command, fn);
  }
  callsOf(command) {
    return this.calls.filter((call) => call.cmd === command).map((call) => call.args);
  }

  // The built-in answer of a command, without recording or overrides (for an
  // override that only delays or watches the real body).
  run(cmd, args = {}) {
    const body = this.commands[cmd];
    if (!body) throw `command ${cmd} not found`;
    return copy(body.call(this, new Args(cmd, args)));
  }

  // As the store answers a post or comment it has just made: named from its
  // own users and communities where it has them.
  named(answer) {
    const name = (record) => {
      if (!record || typeof record !== 'object' || !('author_id' in record)) return;
      const author = this.users.get(record.author_id);
      if (author) record.author_username = author.username;
      if ('community_id' in record) {
        const group = this.communities.get(record.community_id);
        if (group) record.community_name = group.name;
      }
    };
    if (Array.isArray(answer)) answer.forEach(name);
    else name(answer);
    return answer;
  }

  // One command call: resolves with the answer, rejects with the error text.
  async invoke(cmd, args = {}) {
    this.calls.push({ cmd, args: copy(args) });
    const failure = this.failures.get(cmd);
    if (failure) {
      if (--failure.times <= 0) this.failures.delete(cmd);
      throw failure.text;
    }
    const override = this.overrides.get(cmd);
    if (override) return copy(await override(args, this));
    return this.run(cmd, args);
  }

  db() {
    if (!this.slots.database) throw NO_DATABASE;
  }

  commands = {
    create_user(a) {
      const username = a.text('username');
      this.db();
      return this.seedUser({ username });
    },
    get_local_user() {
      this.db();
      return this.localUserId ? (this.users.get(this.localUserId) ?? null) : null;
    },
    get_user(a) {
      const id = parseUuid(a.text('id'));
      this.db();
      return this.users.get(id) ?? null;
    },
    update_user_profile(a) {
      const id = parseUuid(a.text('id'));
      const display_name = a.optionalText('displayName');
      const bio = a.optionalText('bio');
      const avatar_url = a.optionalText('avatarUrl');
      this.db();
      const user = this.users.get(id);
      if (user) Object.assign(user, { display_name, bio, avatar_url });
      return null;
    },
    search_users(a) {
      const query = a.text('query').toLowerCase();
      const limit = a.u32('limit');
      this.db();
      const hit = (text) => text !== null && text.toLowerCase().includes(query);
      return [...this.users.values()].filter((u) => hit(u.username) || hit(u.display_name) || hit(u.bio)).slice(0, limit);
    },
    create_community(a) {
      const req = a.record('req', 'CreateCommunityRequest', { name: 'text', description: 'text?' });
      const id = chosenId(a);
      this.db();
      if (id && this.communities.has(id)) return this.communities.get(id);
      return this.seedCommunity({ name: req.name, description: req.description, ...(id ? { id } : {}) });
    },
    get_community(a) {
      const id = parseUuid(a.text('id'));
      this.db();
      return this.communities.get(id) ?? null;
    },
    list_communities(a) {
      const limit = a.u32('limit');
      const offset = a.u32('offset');
      this.db();
      return [...this.communities.values()].slice(offset, offset + limit);
    },
    search_communities(a) {
      const query = a.text('query').toLowerCase();
      const limit = a.u32('limit');
      this.db();
      const hit = (text) => text !== null && text.toLowerCase().includes(query);
      return [...this.communities.values()].filter((c) => hit(c.name) || hit(c.description)).slice(0, limit);
    },
    join_community(a) {
      const communityId = parseUuid(a.text('communityId'));
      const userId = parseUuid(a.text('userId'));
      this.db();
      const key = `${communityId}/${userId}`;
      if (!this.memberships.has(key)) {
        this.memberships.add(key);
        const community = this.communities.get(communityId);
        if (community) community.member_count += 1;
      }
      return null;
    },
    get_user_communities(a) {
      const userId = parseUuid(a.text('userId'));
      this.db();
      return [...this.memberships]
        .map((key) => key.split('/'))
        .filter(([, member]) => member === userId)
        .map(([communityId]) => this.communities.get(communityId))
        .filter(Boolean);
    },
    create_post(a) {
      const req = a.record('req', 'CreatePostRequest', {
        community_id: 'uuid',
        post_type: 'post_type',
        title: 'text',
        content: 'text?',
        url: 'text?',
      });
      const authorId = parseUuid(a.text('authorId'));
      const id = chosenId(a);
      this.db();
      const earlier = id ? sameAuthors(this.posts.get(id), authorId, 'post') : null;
      return earlier ?? this.named(this.seedPost({ ...req, author_id: authorId, ...(id ? { id } : {}) }));
    },
    get_post(a) {
      const id = parseUuid(a.text('id'));
      this.db();
      return this.posts.get(id) ?? null;
    },
    delete_post(a) {
      const id = parseUuid(a.text('id'));
      const authorId = parseUuid(a.text('authorId'));
      this.db();
      const post = this.posts.get(id);
      if (!post || post.author_id !== authorId) return false;
      this.posts.delete(id);
      return true;
    },
    get_feed(a) {
      const algorithm = a.variant('algorithm', FEED_ALGORITHMS);
      const limit = a.u32('limit');
      const offset = a.u32('offset');
      this.db();
      const page = newestFirst([...this.posts.values()]).slice(offset, offset + limit);
      if (algorithm === 'new') return page;
      if (algorithm === 'top') return page.map((p, i) => ({ p, i })).sort((x, y) => y.p.vote_score - x.p.vote_score || x.i - y.i).map((e) => e.p);
      const now = Date.now();
      return page.map((p, i) => ({ p, i, s: hotScore(p, now) })).sort((x, y) => y.s - x.s || x.i - y.i).map((e) => e.p);
    },
    get_community_feed(a) {
      const communityId = parseUuid(a.text('communityId'));
      const limit = a.u32('limit');
      const offset = a.u32('offset');
      this.db();
      return newestFirst([...this.posts.values()].filter((p) => p.community_id === communityId)).slice(offset, offset + limit);
    },
    search_posts(a) {
      const query = a.text('query').toLowerCase();
      const limit = a.u32('limit');
      const authorText = a.optionalText('authorId');
      const author = authorText === null ? null : parseUuid(authorText);
      this.db();
      const hit = (text) => text !== null && text.toLowerCase().includes(query);
      const found = [...this.posts.values()].filter((p) => hit(p.title) || hit(p.content));
      if (author) return newestFirst(found.filter((p) => p.author_id === author)).slice(0, limit);
      return found.slice(0, limit);
    },
    create_comment(a) {
      const req = a.record('req', 'CreateCommentRequest', { post_id: 'uuid', parent_id: 'uuid?', content: 'text' });
      const authorId = parseUuid(a.text('authorId'));
      const id = chosenId(a);
      this.db();
      const earlier = id ? sameAuthors(this.comments.get(id), authorId, 'comment') : null;
      if (earlier) return earlier;
      const parent = req.parent_id ? this.comments.get(req.parent_id) : null;
      const comment = this.named(
        this.seedComment({ ...req, author_id: authorId, depth: parent ? parent.depth + 1 : 0, ...(id ? { id } : {}) }),
      );
      const post = this.posts.get(req.post_id);
      if (post) post.comment_count += 1;
      return comment;
    },
    get_comments(a) {
      const postId = parseUuid(a.text('postId'));
      this.db();
      return [...this.comments.values()].filter((c) => c.post_id === postId);
    },
    vote(a) {
      const userId = parseUuid(a.text('userId'));
      const targetId = parseUuid(a.text('targetId'));
      const targetType = a.variant('targetType', VOTE_TARGETS);
      const value = a.i8('value');
      this.db();
      const key = `${userId}/${targetId}`;
      const change = value - (this.votes.get(key) ?? 0);
      this.votes.set(key, value);
      const target = (targetType === 'post' ? this.posts : this.comments).get(targetId);
      if (target) target.vote_score += change;
      return null;
    },
    broadcast_post(a) {
      const postId = parseUuid(a.text('postId'));
      this.db();
      if (!this.posts.has(postId)) throw `Post ${postId} not found`;
      if (this.p2pPort === null) throw NO_P2P;
      return null;
    },
    get_connected_peers() {
      if (this.p2pPort === null) throw NO_P2P;
      return [...this.peers];
    },
    get_oxmip_stats() {
      if (this.p2pPort === null) throw NO_P2P;
      // As the node words them: a count is named only when it is not 0, and
      // a peer gone with messages it was not given stays listed.
      const counts = (peer) =>
        [
          ['Refused', this.refusedFrom?.get(peer)],
          ['Not its name', this.notItsNameFrom?.get(peer)],
          ['Past its bounds', this.pastBoundsFrom?.get(peer)],
          ['Incomplete', this.incompleteFrom?.get(peer)],
          ['Not delivered', this.notDeliveredTo?.get(peer)],
        ]
          .filter(([, count]) => count)
          .map(([name, count]) => `, ${name}: ${count}`)
          .join('');
      const figures = this.peers.map((peer) => [
        peer,
        `RTT: 12ms, Loss: 0.0%, Sent: 4, Recv: 4, Acked: 2, Resent: 0, Given up: 0${counts(peer)}`,
      ]);
      for (const [peer, count] of this.notDeliveredTo ?? [])
        if (!this.peers.includes(peer)) figures.push([peer, `Not connected, Not delivered: ${count}`]);
      return Object.fromEntries(figures);
    },
    add_document_to_search(a) {
      a.text('id');
      a.text('content');
      if (!this.slots.search) throw NO_SEARCH;
      return null;
    },
    semantic_search(a) {
      a.text('query');
      a.u64('topK');
      if (!this.slots.search) throw NO_SEARCH;
      return [];
    },
    find_similar_documents(a) {
      a.text('docId');
      a.u64('topK');
      if (!this.slots.search) throw NO_SEARCH;
      return [];
    },
    get_neural_stats(a) {
      const userId = parseUuid(a.text('userId'));
      if (!this.slots.neural) throw NO_NEURAL;
      const genome = this.genomes.get(userId);
      if (!genome) return null;
      const neurons = Object.values(genome.brain_architecture).reduce((s, n) => s + n, 0);
      const weights = Object.values(genome.connectivity);
      const mean = weights.reduce((s, w) => Math.fround(s + w), 0) / weights.length;
      return {
        total_neurons: neurons,
        total_synapses: Math.trunc(Math.fround(Math.fround(mean) * neurons)),
        avg_firing_rate: f32(0.3),
        learning_rate: f32(genome.cognitive_params.learning_rate ?? 0.01),
        exploration_rate: f32(genome.cognitive_params.exploration ?? 0.3),
        generation: genome.generation,
        fitness: f32(genome.fitness),
      };
    },
    train_neural_profile(a) {
      const userId = parseUuid(a.text('userId'));
      const interactions = this.args_interactions(a);
      if (!this.slots.neural) throw NO_NEURAL;
      const genome = this.genomes.get(userId) ?? newGenome();
      genome.generation += 1;
      const fitness = interactions.length
        ? interactions.reduce((s, i) => s + INTERACTION_WEIGHTS[i.interaction_type], 0) / interactions.length
        : 0;
      genome.fitness = Math.fround(fitness);
      const rate = genome.cognitive_params.learning_rate * 0.9 + genome.fitness * 0.1;
      genome.cognitive_params.learning_rate = Math.min(0.1, Math.max(0.001, Math.fround(rate)));
      this.genomes.set(userId, genome);
      const out = structuredClone(genome);
      for (const group of ['connectivity', 'cognitive_params'])
        for (const key of Object.keys(out[group])) out[group][key] = f32(out[group][key]);
      out.fitness = f32(out.fitness);
      return out;
    },
    calculate_resonance(a) {
      const first = this.genomes.get(parseUuid(a.text('userA')));
      const second = this.genomes.get(parseUuid(a.text('userB')));
      if (!this.slots.neural) throw NO_NEURAL;
      if (!first || !second) return 0;
      const shared = Object.keys(first.cognitive_params).filter((k) => k in second.cognitive_params);
      if (!shared.length) return 0;
      const sum = shared.reduce((s, k) => s + 1 - Math.abs(first.cognitive_params[k] - second.cognitive_params[k]), 0);
      return f32(sum / shared.length);
    },
    add_oscillator_to_network(a) {
      const userId = parseUuid(a.text('userId'));
      const interests = a.args.interests;
      if (!Array.isArray(interests)) a.fail('interests', `invalid type: ${describe(interests ?? null)}, expected a sequence`);
      if (!this.slots.resonance) throw NO_RESONANCE;
      this.oscillators.set(userId, interests.map((v) => Math.fround(v)));
      return null;
    },
    step_neuroresonance_network(a) {
      a.f32('dt');
      if (!this.slots.resonance) throw NO_RESONANCE;
      return null;
    },
    get_network_coherence() {
      if (!this.slots.resonance) throw NO_RESONANCE;
      return this.oscillators.size ? f32(0.5) : 0;
    },
    get_oscillator_communities(a) {
      const count = a.u64('numCommunities');
      if (count > 4096) throw `numCommunities too large: ${count} (maximum 4096)`;
      if (!this.slots.resonance) throw NO_RESONANCE;
      const groups = Array.from({ length: count }, () => []);
      let index = 0;
      if (count) for (const id of this.oscillators.keys()) groups[index++ % count].push(id);
      return groups;
    },
    zulip_connect(a) {
      const baseUrl = a.text('baseUrl');
      const email = a.text('email');
      a.text('apiKey');
      this.zulip = { baseUrl, email };
      return `Connected to Zulip at ${baseUrl}`;
    },
    zulip_is_connected() {
      return this.zulip !== null;
    },
    zulip_get_streams() {
      if (!this.zulip) throw NO_ZULIP;
      return copy(this.streams);
    },
    zulip_subscribe_stream(a) {
      const name = a.text('streamName');
      if (!this.zulip) throw NO_ZULIP;
      if (!this.streams.some((s) => s.name === name)) this.seedStream({ name });
      return `Subscribed to ${name}`;
    },
    zulip_get_messages(a) {
      const stream = a.text('streamName');
      const topic = a.text('topicName');
      a.i32('numBefore');
      a.i32('numAfter');
      if (!this.zulip) throw NO_ZULIP;
      return this.messages.filter((m) => m.stream === stream && m.message.subject === topic).map((m) => m.message);
    },
    zulip_send_message(a) {
      const streamName = a.text('streamName');
      const topic = a.text('topic');
      const content = a.text('content');
      if (!this.zulip) throw NO_ZULIP;
      const escaped = content.replace(/[&<>"]/g, (c) => `&#${c.charCodeAt(0)};`);
      return this.seedMessage({
        stream: streamName,
        topic,
        content: `<p>${escaped}</p>`,
        sender_full_name: 'Page User',
        sender_email: this.zulip.email,
        sender_id: 1,
      }).id;
    },
    init_p2p_network(a) {
      const port = a.u16('port');
      this.p2pPort = port;
      if (!this.slots.database) throw NO_DATABASE;
      return `OxmIP node and sync engine started on 127.0.0.1:${port}`;
    },
    connect_to_peer(a) {
      const address = a.text('peerAddress');
      if (!/^[^:\s]+:\d{1,5}$/.test(address)) throw `Invalid peer address: invalid socket address syntax`;
      if (this.p2pPort === null) throw `${NO_P2P}. Call init_p2p_network first.`;
      if (!this.peers.includes(address)) this.peers.push(address);
      return `Connected to ${address} (session: ${randomUUID()})`;
    },
    disconnect_peer(a) {
      const address = a.text('peerAddress');
      if (!/^[^:\s]+:\d{1,5}$/.test(address)) throw `Invalid peer address: invalid socket address syntax`;
      if (this.p2pPort === null) throw `${NO_P2P}. Call init_p2p_network first.`;
      if (!this.peers.includes(address)) throw `Not a peer of this copy: ${address}`;
      this.peers = this.peers.filter((peer) => peer !== address);
      return `Disconnected from ${address}`;
    },
  };

  args_interactions(a) {
    const list = a.args.interactions;
    if (list === undefined) a.fail('interactions', 'missing value, expected a sequence');
    if (!Array.isArray(list)) a.fail('interactions', `invalid type: ${describe(list)}, expected a sequence`);
    return list.map((item) => {
      if (item === null || typeof item !== 'object') a.fail('interactions', `invalid type: ${describe(item)}, expected struct Interaction`);
      for (const field of ['target_id', 'interaction_type', 'timestamp'])
        if (item[field] === undefined) a.fail('interactions', `missing field \`${field}\``);
      parseUuid(item.target_id);
      if (!INTERACTION_TYPES.includes(item.interaction_type))
        a.fail('interactions', `unknown variant \`${item.interaction_type}\`, expected one of ${INTERACTION_TYPES.map((v) => `\`${v}\``).join(', ')}`);
      return item;
    });
  }
}
