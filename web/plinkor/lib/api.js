// The community page's only road to data. Each operation calls one native
// community command through the desktop shell. Where the data comes from is
// settled once, at start: the native store when the shell is there and its
// store answers, else the sample-data service, which the page then marks as
// such. A native call that fails later reaches its caller with its error: one
// refused call must never swap the user's real records for sample ones.
import { mockAPI } from './mock-api.js';
import { SampleDataManager } from '../data/sample-data-manager.js';

const LATTICE_SERVICE_URL = 'http://localhost:9005';
// The tunnel service is an optional local helper; a process that accepts the
// connection and never answers must not hold a view forever.
const LATTICE_TIMEOUT_MS = 5000;

// Sent by the native side when a post or a comment from a peer's copy has
// been stored: {kind: "post" or "comment", id, post_id}.
export const PEER_RECORD_EVENT = 'plinkor-record-arrived';

function shellApi() {
  return globalThis.window?.__OVEX__ ?? globalThis.__OVEX__ ?? null;
}

function findInvoke() {
  const shell = shellApi();
  if (!shell) return null;
  if (typeof shell.core?.invoke === 'function') return (cmd, args) => shell.core.invoke(cmd, args);
  if (typeof shell.invoke === 'function') return (cmd, args) => shell.invoke(cmd, args);
  return null;
}

const invoke = findInvoke();

const state = {
  shellPresent: invoke !== null,
  mockMode: invoke === null,
  initialized: false,
  probe: null,
};

// The text of a failure, whether the shell rejected with the command's error
// text or a script error was thrown.
export function messageOf(error) {
  return error?.message ?? String(error);
}

function callNative(command, args = {}) {
  if (!invoke) return Promise.reject(new Error('The desktop shell is not available'));
  return invoke(command, args);
}

// The sample service needs its stored records loaded before it answers; its
// initialisation is idempotent, so every sample answer passes through it.
async function sample(answer) {
  await mockAPI.initialize();
  return answer(mockAPI);
}

function unavailableInSampleMode(operation) {
  return () => Promise.reject(new Error(`${operation} is not available with sample data`));
}

// Optional arguments travel as null, never as a missing key the native reader
// would have to guess about.
function orNull(value) {
  return value === undefined ? null : value;
}

// A create may carry an id of the caller's choosing, so that sending it again
// after a lost answer finds the first one's record instead of storing twice.
function withId(args, id) {
  return id === undefined || id === null ? args : { ...args, id };
}

// Records of the native store are named by UUIDs. Posts fed from the chat
// server carry the chat's message numbers instead, which no native command
// knows: asking about them would only be refused.
const UUID = /^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$/i;

function isStoreId(id) {
  return typeof id === 'string' && UUID.test(id);
}

function notAStorePost(operation, id) {
  return Promise.reject(new Error(`${operation} is not available for chat messages (${String(id)})`));
}

async function latticeRequest(method, path, body) {
  const init = { method };
  if (body !== undefined) {
    init.headers = { 'Content-Type': 'application/json' };
    init.body = JSON.stringify(body);
  }
  if (typeof AbortSignal !== 'undefined' && typeof AbortSignal.timeout === 'function') {
    init.signal = AbortSignal.timeout(LATTICE_TIMEOUT_MS);
  }
  const response = await fetch(`${PlinkorAPI.latticeServiceUrl}${path}`, init);
  return response.json();
}

export class PlinkorAPI {
  // Where the local tunnel service listens; replaceable so that it can be
  // pointed at a test server.
  static latticeServiceUrl = LATTICE_SERVICE_URL;

  // Every community operation: the native command, or the sample answer when
  // the page started without a native store. The start-up probe is waited for,
  // so no call is sent before the page knows which side serves it.
  static async withFallback(nativeCall, sampleCall) {
    await PlinkorAPI.initialize();
    if (state.mockMode) return sampleCall();
    return nativeCall();
  }

  static initialize() {
    if (!state.probe) state.probe = PlinkorAPI.probe();
    return state.probe;
  }

  static async probe() {
    await mockAPI.initialize();
    if (state.shellPresent) {
      try {
        await callNative('get_feed', { algorithm: 'hot', limit: 1, offset: 0 });
        console.log('[PlinkorAPI] Native community backend answers; it serves the page');
      } catch (error) {
        state.mockMode = true;
        console.warn('[PlinkorAPI] Native community backend unavailable, sample data serves the page:', error);
      }
    } else {
      console.log('[PlinkorAPI] Desktop shell not found, sample data serves the page');
    }
    state.initialized = true;
  }

  static isMockMode() {
    return state.mockMode;
  }

  // Calls handler(record) for each post and comment that a peer's copy sent,
  // as soon as this copy has stored it. Resolves with a function that stops
  // it, or null where nothing can arrive (sample data, no shell events).
  static async onPeerRecord(handler) {
    await PlinkorAPI.initialize();
    const listen = shellApi()?.event?.listen;
    if (state.mockMode || typeof listen !== 'function') return null;
    return listen(PEER_RECORD_EVENT, ({ payload }) => {
      if (payload && (payload.kind === 'post' || payload.kind === 'comment') && isStoreId(payload.post_id)) handler(payload);
    });
  }

  static setMockMode(enabled) {
    state.mockMode = Boolean(enabled);
    console.log(`[PlinkorAPI] Mock mode ${state.mockMode ? 'enabled' : 'disabled'}`);
  }

  static getSampleDataManager() {
    return SampleDataManager;
  }

  // Users

  static createUser(username) {
    return PlinkorAPI.withFallback(
      () => callNative('create_user', { username }),
      () => sample((m) => m.createUser(username)),
    );
  }

  static getUser(id) {
    return PlinkorAPI.withFallback(
      () => callNative('get_user', { id }),
      () => sample((m) => m.getUser(id)),
    );
  }

  // The profile's own user, whom the program made with the profile's identity:
  // the page acts as this user, so its posts, votes and neural profile are
  // the ones the program's own pages and the peers know. Null while the
  // program has no identity; sample data has no such user either.
  static getLocalUser() {
    return PlinkorAPI.withFallback(
      () => callNative('get_local_user'),
      () => Promise.resolve(null),
    );
  }

  static updateUserProfile(id, displayName, bio, avatarUrl) {
    return PlinkorAPI.withFallback(
      () =>
        callNative('update_user_profile', {
          id,
          displayName: orNull(displayName),
          bio: orNull(bio),
          avatarUrl: orNull(avatarUrl),
        }),
      () => sample((m) => m.updateUserProfile(id, displayName, bio, avatarUrl)),
    );
  }

  static searchUsers(query, limit = 20) {
    return PlinkorAPI.withFallback(
      () => callNative('search_users', { query, limit }),
      () => sample((m) => m.searchUsers(query, limit)),
    );
  }

  // Communities

  static createCommunity(name, description = null, id = null) {
    return PlinkorAPI.withFallback(
      () => callNative('create_community', withId({ req: { name, description: orNull(description) } }, id)),
      () => sample((m) => m.createCommunity(name, description)),
    );
  }

  static getCommunity(id) {
    return PlinkorAPI.withFallback(
      () => callNative('get_community', { id }),
      () => sample((m) => m.getCommunity(id)),
    );
  }

  static listCommunities(limit = 20, offset = 0) {
    return PlinkorAPI.withFallback(
      () => callNative('list_communities', { limit, offset }),
      () => sample((m) => m.listCommunities(limit, offset)),
    );
  }

  static searchCommunities(query, limit = 20) {
    return PlinkorAPI.withFallback(
      () => callNative('search_communities', { query, limit }),
      () => sample((m) => m.searchCommunities(query, limit)),
    );
  }

  static joinCommunity(communityId, userId) {
    return PlinkorAPI.withFallback(
      () => callNative('join_community', { communityId, userId }),
      () => sample((m) => m.joinCommunity(communityId, userId)),
    );
  }

  // The communities the store holds that the user has joined. Sample data
  // keeps no memberships.
  static getUserCommunities(userId) {
    return PlinkorAPI.withFallback(
      () => callNative('get_user_communities', { userId }),
      () => Promise.resolve([]),
    );
  }

  // Posts and comments

  static createPost(communityId, postType, title, content = null, url = null, authorId, id = null) {
    return PlinkorAPI.withFallback(
      () =>
        callNative(
          'create_post',
          withId(
            {
              req: {
                community_id: communityId,
                post_type: postType,
                title,
                content: orNull(content),
                url: orNull(url),
              },
              authorId,
            },
            id,
          ),
        ),
      () => sample((m) => m.createPost(communityId, postType, title, orNull(content), orNull(url), authorId)),
    );
  }

  static getPost(id) {
    return PlinkorAPI.withFallback(
      () => (isStoreId(id) ? callNative('get_post', { id }) : Promise.resolve(null)),
      () => sample((m) => m.getPost(id)),
    );
  }

  static deletePost(id, authorId) {
    return PlinkorAPI.withFallback(
      () => (isStoreId(id) ? callNative('delete_post', { id, authorId }) : notAStorePost('Deleting', id)),
      () => sample((m) => m.deletePost(id, authorId)),
    );
  }

  // The user's own feed, always from the community store: the chat server's
  // messages have a tab of their own beside it (components/ChatPanel.js) and
  // never take its place.
  static async getFeed(algorithm = 'hot', limit = 20, offset = 0) {
    await PlinkorAPI.initialize();
    return PlinkorAPI.withFallback(
      () => callNative('get_feed', { algorithm, limit, offset }),
      () => sample((m) => m.getFeed(algorithm, limit, offset)),
    );
  }

  // The posts of one author, newest first: the store's search narrowed to
  // that author, with no words to match. What a user types into the search is
  // only ever searched as text (searchPosts).
  static getUserPosts(authorId, limit = 20) {
    return PlinkorAPI.withFallback(
      () => callNative('search_posts', { query: '', limit, authorId }),
      () => sample((m) => m.getUserPosts(authorId, limit)),
    );
  }

  static getCommunityFeed(communityId, limit = 20, offset = 0) {
    return PlinkorAPI.withFallback(
      () => callNative('get_community_feed', { communityId, limit, offset }),
      () => sample((m) => m.getCommunityFeed(communityId, limit, offset)),
    );
  }

  static searchPosts(query, limit = 20) {
    return PlinkorAPI.withFallback(
      () => callNative('search_posts', { query, limit }),
      () => sample((m) => m.searchPosts(query, limit)),
    );
  }

  static createComment(postId, content, authorId, parentId = null, id = null) {
    return PlinkorAPI.withFallback(
      () =>
        isStoreId(postId)
          ? callNative(
              'create_comment',
              withId({ req: { post_id: postId, parent_id: orNull(parentId), content }, authorId }, id),
            )
          : notAStorePost('Commenting', postId),
      () => sample((m) => m.createComment(postId, content, authorId, orNull(parentId))),
    );
  }

  static getComments(postId) {
    return PlinkorAPI.withFallback(
      () => (isStoreId(postId) ? callNative('get_comments', { postId }) : Promise.resolve([])),
      () => sample((m) => m.getComments(postId)),
    );
  }

  static vote(userId, targetId, targetType, value) {
    return PlinkorAPI.withFallback(
      () =>
        isStoreId(targetId)
          ? callNative('vote', { userId, targetId, targetType, value })
          : notAStorePost('Voting', targetId),
      () => sample((m) => m.vote(userId, targetId, targetType, value)),
    );
  }

  // Neural profiles and the resonance network

  static trainNeuralProfile(userId, interactions) {
    return PlinkorAPI.withFallback(
      () => {
        // Interactions with chat messages are left out: the native profile
        // learns from the store's own posts only.
        const known = Array.isArray(interactions) ? interactions.filter((i) => isStoreId(i?.target_id)) : interactions;
        if (Array.isArray(known) && known.length === 0) return Promise.resolve(null);
        return callNative('train_neural_profile', { userId, interactions: known });
      },
      () => sample((m) => m.trainNeuralProfile(userId, interactions)),
    );
  }

  static getNeuralStats(userId) {
    return PlinkorAPI.withFallback(
      () => callNative('get_neural_stats', { userId }),
      () => sample((m) => m.getNeuralStats(userId)),
    );
  }

  static calculateResonance(userA, userB) {
    return PlinkorAPI.withFallback(
      () => callNative('calculate_resonance', { userA, userB }),
      () => sample((m) => m.calculateResonance(userA, userB)),
    );
  }

  static addOscillatorToNetwork(userId, interests) {
    return PlinkorAPI.withFallback(
      () => callNative('add_oscillator_to_network', { userId, interests }),
      unavailableInSampleMode('The neuro-resonance network'),
    );
  }

  static stepNeuroresonanceNetwork(dt = 0.1) {
    return PlinkorAPI.withFallback(
      () => callNative('step_neuroresonance_network', { dt }),
      unavailableInSampleMode('The neuro-resonance network'),
    );
  }

  static getNetworkCoherence() {
    return PlinkorAPI.withFallback(
      () => callNative('get_network_coherence', {}),
      unavailableInSampleMode('The neuro-resonance network'),
    );
  }

  static getOscillatorCommunities(numCommunities = 5) {
    return PlinkorAPI.withFallback(
      () => callNative('get_oscillator_communities', { numCommunities }),
      unavailableInSampleMode('The neuro-resonance network'),
    );
  }

  // Peer-to-peer

  static initP2PNetwork(port = 7432) {
    return PlinkorAPI.withFallback(
      () => callNative('init_p2p_network', { port }),
      () => sample((m) => m.initP2PNetwork(port)),
    );
  }

  static connectToPeer(peerAddress) {
    return PlinkorAPI.withFallback(
      () => callNative('connect_to_peer', { peerAddress }),
      () => sample((m) => m.connectToPeer(peerAddress)),
    );
  }

  // Ends the connection to one peer and forgets it, so that it is not dialled
  // again. Not through the fallback: a refusal (an address that is no peer)
  // says nothing about the community store, and reaches the caller as it is.
  static disconnectPeer(peerAddress) {
    if (!invoke || state.mockMode) {
      return Promise.reject(new Error('the page runs on sample data, which has no peer network'));
    }
    return callNative('disconnect_peer', { peerAddress });
  }

  static getConnectedPeers() {
    return PlinkorAPI.withFallback(
      () => callNative('get_connected_peers', {}),
      () => sample((m) => m.getConnectedPeers()),
    );
  }

  static broadcastPost(postId) {
    return PlinkorAPI.withFallback(
      () => (isStoreId(postId) ? callNative('broadcast_post', { postId }) : notAStorePost('Broadcasting', postId)),
      () => sample((m) => m.broadcastPost(postId)),
    );
  }

  static getOxmipStats() {
    return PlinkorAPI.withFallback(
      () => callNative('get_oxmip_stats', {}),
      () => sample((m) => m.getOxmipStats()),
    );
  }

  // Chat

  // The chat bridge is a native service of its own, apart from the community
  // store: with the shell present its calls go to the native side whatever
  // the store's data mode, and a refusal (a wrong key, a server that is down
  // or too slow) reaches the caller as the bridge's error, never as sample
  // data. Only without a shell is there no bridge to ask.
  static chatCall(command, args, withoutShell) {
    if (!invoke) return withoutShell();
    return callNative(command, args);
  }

  static zulipIsConnected() {
    return PlinkorAPI.chatCall('zulip_is_connected', {}, async () => false);
  }

  static zulipConnect(baseUrl, email, apiKey) {
    return PlinkorAPI.chatCall('zulip_connect', { baseUrl, email, apiKey }, async () => {
      console.log('[MockZulip] Connected to', baseUrl);
      return { success: true };
    });
  }

  static zulipGetStreams() {
    return PlinkorAPI.chatCall('zulip_get_streams', {}, async () => []);
  }

  // The native command reads one topic around its newest message; the page
  // wants the newest messages of a stream, and its own messages go to the
  // topic "general", so that is the topic read.
  static zulipGetMessages(streamName, limit = 50) {
    return PlinkorAPI.chatCall(
      'zulip_get_messages',
      { streamName, topicName: 'general', numBefore: limit, numAfter: 0 },
      async () => [],
    );
  }

  static zulipSendMessage(streamName, topic, content) {
    return PlinkorAPI.chatCall('zulip_send_message', { streamName, topic, content }, async () => ({ success: true }));
  }

  // Operations without a native command: the native command set has no sync
  // status, lattice-space or trending command, so asking it would only be
  // refused.

  static async getSyncStatus() {
    return { active: false, queue_size: 0 };
  }

  static getLatticeCommunities() {
    return sample((m) => m.getLatticeCommunities());
  }

  static getLatticeSpaces() {
    return sample((m) => m.getLatticeSpaces());
  }

  static getTrending() {
    return sample((m) => m.getTrending());
  }

  // The local tunnel service. These requests never change the data mode and
  // never fail: any failure is answered with the sample values.

  static async checkLatticeHealth() {
    try {
      return await latticeRequest('GET', '/health');
    } catch {
      return sample((m) => m.checkLatticeHealth());
    }
  }

  static async createLatticeTunnel(remoteNode, fidelity = 0.99) {
    try {
      return await latticeRequest('POST', '/api/tunnel/create', {
        localNode: 'plinkor-client',
        remoteNode,
        fidelity,
        bandwidth: 100000,
      });
    } catch (error) {
      console.warn('[PlinkorAPI] Lattice tunnel creation failed:', messageOf(error));
      return sample((m) => m.createLatticeTunnel(remoteNode, fidelity));
    }
  }

  static async getLatticeStats() {
    try {
      return await latticeRequest('GET', '/api/stats');
    } catch {
      return sample((m) => m.getLatticeStats());
    }
  }

  static async sendLatticeData(tunnelId, data) {
    try {
      return await latticeRequest('POST', '/api/tunnel/send', { tunnelId, data });
    } catch (error) {
      console.error('[PlinkorAPI] Lattice send failed:', error);
      return { success: false };
    }
  }

  static async closeLatticeTunnel(tunnelId) {
    try {
      // The id is one path segment; encoding keeps it from naming another route.
      return await latticeRequest('DELETE', `/api/tunnel/${encodeURIComponent(String(tunnelId))}`);
    } catch {
      return { success: false };
    }
  }
}

PlinkorAPI.initialize().catch((error) => console.error('[PlinkorAPI] Initialization failed:', error));

export default PlinkorAPI;
