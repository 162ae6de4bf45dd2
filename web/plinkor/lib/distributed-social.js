// The page's own decentralised identity and what hangs off it: a reputation
// calculator, a queue for offering content to peers, and direct
// conversations. Everything runs inside the page; it reaches other machines
// only through the community API layer. The identity holds no private key,
// so its signatures only name their signer: they are not proof of anything.
import { PlinkorAPI } from './api.js';

const IDENTITY_KEY = 'vendrix_identity';
const CONVERSATIONS_KEY = 'plinkor_conversations';
const DAY_MS = 86400000;
const REPUTATION_TTL_MS = 300000;
const SYNC_INTERVAL_MS = 5000;
const MAX_SYNC_ATTEMPTS = 3;
const ATTESTATION_TYPES = ['helpful', 'quality', 'expert', 'trusted'];

const LEVELS = [
  [50000, 'legendary', 99],
  [20000, 'master', 95],
  [10000, 'expert', 90],
  [5000, 'veteran', 75],
  [1000, 'established', 50],
  [100, 'member', 25],
];

function storage() {
  return globalThis.localStorage;
}

function randomBase36(length) {
  let out = '';
  while (out.length < length) out += Math.random().toString(36).slice(2);
  return out.slice(0, length);
}

function timeBase36() {
  return Date.now().toString(36);
}

function ageInDays(createdAt) {
  const created = new Date(createdAt).getTime();
  if (!Number.isFinite(created)) return 0;
  return Math.max(0, (Date.now() - created) / DAY_MS);
}

// Base64 of the text's UTF-8 bytes, so that any text survives the round trip.
function encodeText(text) {
  const bytes = new TextEncoder().encode(String(text));
  let binary = '';
  for (const byte of bytes) binary += String.fromCharCode(byte);
  return btoa(binary);
}

function decodeText(data) {
  const binary = atob(data);
  const bytes = Uint8Array.from(binary, (char) => char.charCodeAt(0));
  return new TextDecoder().decode(bytes);
}

function peerAddress(peer) {
  return typeof peer === 'string' ? peer : (peer?.address ?? peer?.id ?? String(peer));
}

export class DistributedIdentity {
  constructor() {
    this.identity = null;
  }

  async initialize() {
    const stored = storage()?.getItem(IDENTITY_KEY);
    if (stored != null) {
      const identity = JSON.parse(stored);
      if (!identity || typeof identity !== 'object' || typeof identity.id !== 'string') {
        throw new Error('The stored identity is not readable');
      }
      this.identity = identity;
      console.log('[DistributedIdentity] Loaded existing identity');
    } else {
      this.createIdentity();
      console.log('[DistributedIdentity] Created new identity');
    }
    return this.identity;
  }

  createIdentity() {
    this.identity = {
      id: `did:vendrix:${timeBase36()}${randomBase36(8)}`,
      publicKey: `pk_${timeBase36()}${randomBase36(12)}`,
      created: new Date().toISOString(),
      reputation: 0,
      verifications: [],
      linkedAccounts: { plinkor: null, lattice: null, oxmir: null },
    };
    this.save();
    return this.identity;
  }

  save() {
    storage()?.setItem(IDENTITY_KEY, JSON.stringify(this.identity));
  }

  sign(data) {
    if (!this.identity) throw new Error('Identity not initialized');
    return {
      signature: `sig_${this.hashData(data)}_${Date.now()}`,
      signer: this.identity.id,
      timestamp: new Date().toISOString(),
    };
  }

  verify(data, signature, peerId) {
    return Boolean(signature) && signature.signer === peerId;
  }

  hashData(data) {
    const text = JSON.stringify(data) ?? '';
    let hash = 0;
    for (let i = 0; i < text.length; i++) hash = (Math.imul(hash, 31) + text.charCodeAt(i)) | 0;
    return Math.abs(hash).toString(36);
  }

  // Makes this the identity of the community user: its DID names the user's
  // id, so the page has one id for its user, not one of its own beside it.
  useUser(userId) {
    if (!this.identity || !userId) return;
    const id = `did:vendrix:${userId}`;
    const linked = this.identity.linkedAccounts ?? {};
    if (this.identity.id === id && linked.plinkor === userId) return;
    this.identity = { ...this.identity, id, linkedAccounts: { ...linked, plinkor: userId } };
    this.save();
  }

  linkPlinkorAccount(userId) {
    if (!this.identity) throw new Error('Identity not initialized');
    this.identity.linkedAccounts = { ...this.identity.linkedAccounts, plinkor: userId };
    this.save();
    return true;
  }

  getAttestations() {
    return this.identity?.verifications ?? [];
  }
}

export class DecentralizedReputation {
  constructor(identity) {
    this.identity = identity;
    this.cache = new Map();
    this.attestations = [];
  }

  async calculateReputation(userId) {
    const cached = this.cache.get(userId);
    if (cached && Date.now() - cached.computedAt < REPUTATION_TTL_MS) return cached.record;

    let user = null;
    try {
      user = await PlinkorAPI.getUser(userId);
    } catch (error) {
      console.warn('[DecentralizedReputation] Failed to load user:', error);
    }
    if (!user) return { score: 0, level: 'new' };

    const karma = (Number(user.karma_post) || 0) + 0.5 * (Number(user.karma_comment) || 0);
    const age = this.calculateAgeBonus(user.created_at);
    const badges = 50 * (Array.isArray(user.badges) ? user.badges.length : 0);
    const total = karma + age + badges;
    const record = {
      score: Math.round(total),
      level: this.getReputationLevel(total),
      breakdown: { karma, age, badges },
      percentile: this.calculatePercentile(total),
      trustScore: this.calculateTrustScore(user),
    };
    this.cache.set(userId, { record, computedAt: Date.now() });
    return record;
  }

  calculateAgeBonus(createdAt) {
    return Math.min(2 * ageInDays(createdAt), 365);
  }

  getReputationLevel(score) {
    const level = LEVELS.find(([floor]) => score >= floor);
    return level ? level[1] : 'newcomer';
  }

  calculatePercentile(score) {
    const level = LEVELS.find(([floor]) => score >= floor);
    return level ? level[2] : 10;
  }

  calculateTrustScore(user) {
    const badges = Array.isArray(user?.badges) ? user.badges : [];
    let trust = 0.5;
    if (badges.includes('verified')) trust += 0.2;
    if (badges.includes('moderator')) trust += 0.15;
    if (badges.includes('core_contributor')) trust += 0.1;
    trust += Math.min(ageInDays(user?.created_at) / 365, 0.1);
    if ((Number(user?.reputation) || 0) > 10000) trust += 0.05;
    return Math.min(trust, 1.0);
  }

  createAttestation(targetUserId, type, value) {
    if (!ATTESTATION_TYPES.includes(type)) throw new Error(`Unknown attestation type: ${type}`);
    if (!Number.isInteger(value) || value < 1 || value > 5) {
      throw new Error(`Attestation value must be a whole number from 1 to 5: ${value}`);
    }
    const attestation = {
      id: timeBase36(),
      from: this.identity?.identity?.id ?? null,
      to: targetUserId,
      type,
      value,
      timestamp: new Date().toISOString(),
      signature: null,
    };
    if (this.identity?.identity) attestation.signature = this.identity.sign(attestation).signature;
    this.attestations.push(attestation);
    return attestation;
  }
}

export class ContentSyncEngine {
  constructor() {
    this.syncQueue = [];
    this.sentIds = new Set();
    this.timer = null;
    this.retryTimers = new Set();
  }

  initialize() {
    if (this.timer) clearInterval(this.timer);
    this.timer = setInterval(() => {
      this.processSyncQueue().catch((error) => console.error('[ContentSync] Sync tick failed:', error));
    }, SYNC_INTERVAL_MS);
    console.log('[ContentSync] Initialized');
  }

  queueForSync(content, type) {
    if (this.sentIds.has(content?.id)) return;
    this.syncQueue.push({ content, type, timestamp: Date.now(), attempts: 0 });
    console.log(`[ContentSync] Queued ${type}: ${content?.id}`);
  }

  async processSyncQueue() {
    if (this.syncQueue.length === 0) return;
    const item = this.syncQueue.shift();
    try {
      await this.broadcastToPeers(item);
      this.sentIds.add(item.content?.id);
      console.log(`[ContentSync] Synced ${item.type}: ${item.content?.id}`);
    } catch (error) {
      item.attempts += 1;
      if (item.attempts < MAX_SYNC_ATTEMPTS) {
        const retry = setTimeout(() => {
          this.retryTimers.delete(retry);
          this.syncQueue.push(item);
        }, 2 ** item.attempts * 1000);
        this.retryTimers.add(retry);
      } else {
        console.error('[ContentSync] Failed to sync after 3 attempts:', item.content?.id);
      }
    }
  }

  async broadcastToPeers(item) {
    const peers = await PlinkorAPI.getConnectedPeers();
    for (const peer of Array.isArray(peers) ? peers : []) {
      console.log(`[ContentSync] Sending to peer ${peerAddress(peer)}`);
    }
  }

  async requestContent(contentId, type) {
    const peers = await PlinkorAPI.getConnectedPeers();
    for (const peer of Array.isArray(peers) ? peers : []) {
      console.log(`[ContentSync] Requesting ${type}:${contentId} from ${peerAddress(peer)}`);
    }
    return null;
  }

  handleIncomingContent(content, type, peerId) {
    console.log(`[ContentSync] Received ${type} from ${peerId}`);
  }

  destroy() {
    if (this.timer) clearInterval(this.timer);
    this.timer = null;
    for (const retry of this.retryTimers) clearTimeout(retry);
    this.retryTimers.clear();
  }
}

export class LatticeMessaging {
  constructor(identity) {
    this.identity = identity;
    this.conversations = new Map();
    this.latticeKeys = new Map();
  }

  async initialize() {
    const stored = storage()?.getItem(CONVERSATIONS_KEY);
    const list = stored != null ? JSON.parse(stored) : [];
    if (!Array.isArray(list)) throw new Error('The stored conversations are not readable');
    this.conversations = new Map(list.map((conversation) => [conversation.id, conversation]));
    console.log('[LatticeMessaging] Initialized');
  }

  ownId() {
    return this.identity?.identity?.id ?? null;
  }

  async startConversation(recipientId) {
    const health = await PlinkorAPI.checkLatticeHealth();
    const available = health?.available === true;
    const conversation = {
      id: `conv_${timeBase36()}_${randomBase36(6)}`,
      participants: [this.ownId(), recipientId],
      created: new Date().toISOString(),
      messages: [],
      encryption: available ? 'lkd' : 'classical',
      latticeKeyId: available ? await this.establishLatticeKey(recipientId) : null,
    };
    this.conversations.set(conversation.id, conversation);
    this.saveConversations();
    return conversation;
  }

  async establishLatticeKey(recipientId) {
    try {
      const tunnel = await PlinkorAPI.createLatticeTunnel(recipientId, 0.99);
      if (tunnel?.tunnelId) {
        this.latticeKeys.set(recipientId, { tunnelId: tunnel.tunnelId, establishedAt: Date.now() });
        return tunnel.tunnelId;
      }
    } catch (error) {
      console.warn('[LatticeMessaging] Failed to establish lattice key:', error);
    }
    return null;
  }

  async sendMessage(conversationId, content) {
    const conversation = this.conversations.get(conversationId);
    if (!conversation) throw new Error('Conversation not found');
    const message = {
      id: timeBase36(),
      from: this.ownId(),
      content: { method: conversation.encryption, data: encodeText(content) },
      timestamp: new Date().toISOString(),
      read: false,
      signature: null,
    };
    message.signature = this.identity.sign({ ...message, signature: undefined });
    conversation.messages.push(message);
    this.saveConversations();
    await this.deliverMessage(conversation, message);
    return message;
  }

  readableContent(message) {
    const content = message?.content;
    if (typeof content === 'string') return content;
    if (content && typeof content.data === 'string') return decodeText(content.data);
    return '';
  }

  async deliverMessage(conversation, message) {
    if (conversation.encryption === 'lkd' && conversation.latticeKeyId) {
      return PlinkorAPI.sendLatticeData(conversation.latticeKeyId, message);
    }
    return PlinkorAPI.broadcastPost(message.id);
  }

  saveConversations() {
    try {
      storage()?.setItem(CONVERSATIONS_KEY, JSON.stringify([...this.conversations.values()]));
    } catch (error) {
      console.error(`[LatticeMessaging] Failed to save ${CONVERSATIONS_KEY}:`, error);
    }
  }

  getConversations() {
    return [...this.conversations.values()];
  }

  getMessages(conversationId) {
    const conversation = this.conversations.get(conversationId);
    if (!conversation) return [];
    return conversation.messages.map((message) => ({ ...message, content: this.readableContent(message) }));
  }
}

export class DistributedSocialPlatform {
  constructor() {
    this.identity = new DistributedIdentity();
    this.reputation = null;
    this.contentSync = new ContentSyncEngine();
    this.messaging = null;
    this.initialized = false;
    this.starting = null;
  }

  // The module starts the platform when it loads and the peer panel starts it
  // again; both share one start, so the sync timer is never doubled.
  initialize() {
    if (this.initialized) return Promise.resolve(true);
    if (!this.starting) {
      this.starting = this.start().finally(() => {
        this.starting = null;
      });
    }
    return this.starting;
  }

  async start() {
    console.log('[DistributedSocial] Initializing...');
    await this.identity.initialize();
    this.reputation = new DecentralizedReputation(this.identity);
    this.messaging = new LatticeMessaging(this.identity);
    await this.messaging.initialize();
    this.contentSync.initialize();
    this.initialized = true;
    console.log('[DistributedSocial] Platform ready');
    return true;
  }

  getIdentity() {
    return this.identity.identity;
  }

  requireReady() {
    if (!this.initialized) throw new Error('Distributed social platform not initialized');
  }

  getReputation(userId) {
    this.requireReady();
    return this.reputation.calculateReputation(userId);
  }

  attestReputation(targetUserId, type, value) {
    this.requireReady();
    return this.reputation.createAttestation(targetUserId, type, value);
  }

  startConversation(recipientId) {
    this.requireReady();
    return this.messaging.startConversation(recipientId);
  }

  sendMessage(conversationId, content) {
    this.requireReady();
    return this.messaging.sendMessage(conversationId, content);
  }

  queueContentSync(content, type) {
    return this.contentSync.queueForSync(content, type);
  }

  async getStatus() {
    const health = await PlinkorAPI.checkLatticeHealth();
    let peers = [];
    try {
      peers = await PlinkorAPI.getConnectedPeers();
    } catch (error) {
      console.warn('[DistributedSocial] Failed to list peers:', error);
    }
    const identity = this.identity.identity;
    return {
      identity: Boolean(identity),
      identityId: identity?.id ?? null,
      latticeAvailable: health?.available === true,
      peerCount: Array.isArray(peers) ? peers.length : 0,
      syncQueueSize: this.contentSync.syncQueue.length,
      conversationCount: this.messaging ? this.messaging.conversations.size : 0,
      initialized: this.initialized,
    };
  }

  destroy() {
    this.contentSync.destroy();
    this.initialized = false;
  }
}

export const distributedSocial = new DistributedSocialPlatform();

distributedSocial
  .initialize()
  .catch((error) => console.error('[DistributedSocial] Failed to initialize:', error));

export default distributedSocial;
