// The "Distributed Network" panel of the community page's right sidebar: the
// local DID, a reputation card, the connected peers, a few network figures and
// the state of the lattice messaging channel, refreshed every five seconds.
import { PlinkorAPI } from '../lib/api.js';

const P2P_PORT = 7432;
const REFRESH_MS = 5000;
const TOAST_SHOW_DELAY_MS = 10;
const TOAST_MS = 3000;
const TOAST_FADE_MS = 300;
const RECENT_PEERS_KEY = 'plinkor_recent_peers';
const RECENT_PEERS_LIMIT = 10;
const USER_ID_KEY = 'plinkor_user_id';
const DID_SHOWN_CHARS = 30;

// A host name or IPv4 address and a port, nothing else; IPv6 addresses are
// not accepted because the bracket form does not match.
const PEER_ADDRESS = /^[A-Za-z0-9_.-]+:\d{1,5}$/;

export function isValidPeerAddress(text) {
  return PEER_ADDRESS.test(String(text ?? '').trim());
}

export function shortDid(did) {
  const text = String(did);
  return text.length > DID_SHOWN_CHARS ? `${text.slice(0, DID_SHOWN_CHARS)}...` : text;
}

// The native side lists address texts; the sample service lists records that
// carry the address in a field.
export function peerAddress(peer) {
  if (typeof peer === 'string') return peer;
  return String(peer?.address ?? '');
}

export function readRecentPeers(storage) {
  try {
    const list = JSON.parse(storage.getItem(RECENT_PEERS_KEY));
    return Array.isArray(list) ? list.filter((entry) => typeof entry === 'string') : [];
  } catch {
    return [];
  }
}

// Newest first, no repeats, at most ten. A listed address keeps its place.
export function rememberRecentPeer(storage, address) {
  const list = readRecentPeers(storage);
  if (list.includes(address)) return list;
  list.unshift(address);
  if (list.length > RECENT_PEERS_LIMIT) list.pop();
  storage.setItem(RECENT_PEERS_KEY, JSON.stringify(list));
  return list;
}

// The 64 cells of the identity picture. Only 32 bits of hash exist, so the
// lower half of the grid repeats the upper half.
export function identityCells(did) {
  let hash = 0;
  for (const ch of String(did)) {
    for (let i = 0; i < ch.length; i++) hash = (Math.imul(hash, 31) + ch.charCodeAt(i)) | 0;
  }
  const bits = Math.abs(hash);
  const cells = [];
  for (let i = 0; i < 64; i++) cells.push(((bits >>> (i % 32)) & 1) === 1);
  return cells;
}

export function reputationDisplay({ score, trust, attestations }) {
  const value = Number(score) || 0;
  return {
    score: value.toFixed(1),
    barWidth: `${Math.min(value * 10, 100)}%`,
    trust: `Trust: ${Math.round((Number(trust) || 0) * 100)}%`,
    attestations: `Attestations: ${Number(attestations) || 0}`,
  };
}

export function networkStatus(online, peerCount) {
  if (!online) return { kind: 'offline', text: '● Offline' };
  return peerCount > 0 ? { kind: 'online', text: '● Online' } : { kind: 'limited', text: '● Limited' };
}

// The card's figures for the local user, from the page's reputation model: its
// percentile (10 to 99) becomes the 0 to 10 score, its trust score the trust,
// and attestations count those that name the local DID or the linked user.
export function reputationFigures(record, attestationList, did, userId) {
  const attestations = (Array.isArray(attestationList) ? attestationList : []).filter(
    (entry) => entry && (entry.to === did || (userId && entry.to === userId)),
  ).length;
  return {
    score: (Number(record?.percentile) || 0) / 10,
    trust: Number(record?.trustScore) || 0,
    attestations,
  };
}

function errorText(error) {
  if (typeof error === 'string') return error;
  return error?.message ?? String(error);
}

function h(tag, props = {}, ...children) {
  const node = globalThis.document.createElement(tag);
  for (const [key, value] of Object.entries(props)) {
    if (value === undefined || value === null || value === false) continue;
    if (key === 'class') node.className = value;
    else if (key.startsWith('on')) node.addEventListener(key.slice(2), value);
    else if (key === 'disabled') node.disabled = Boolean(value);
    else node.setAttribute(key, value);
  }
  for (const child of children.flat()) {
    if (child === null || child === undefined || child === false) continue;
    node.append(child instanceof globalThis.Node ? child : String(child));
  }
  return node;
}

export class PeerManager {
  constructor() {
    this.container = null;
    this.peers = [];
    this.isInitialized = false;
    this.distributedPlatform = null;
    this.identity = null;
    this.refreshTimer = null;
  }

  async initialize() {
    if (this.isInitialized) return;
    try {
      const status = await PlinkorAPI.initP2PNetwork(P2P_PORT);
      console.log('[PeerManager] P2P network initialized:', status);
      // Loaded here rather than imported, so that a platform that cannot load
      // leaves a panel that still shows peers and the channel state.
      const module = await import('../lib/distributed-social.js');
      const platform = module.distributedSocial ?? module.default;
      await platform.initialize();
      this.distributedPlatform = platform;
      if (this.storage()?.getItem(USER_ID_KEY)) {
        this.identity = platform.getIdentity() ?? null;
        console.log('[PeerManager] Local DID:', this.identity?.id);
      }
      this.isInitialized = true;
    } catch (error) {
      console.error('[PeerManager] Failed to initialize P2P network:', error);
    }
  }

  storage() {
    try {
      return globalThis.localStorage ?? null;
    } catch {
      return null;
    }
  }

  did() {
    return this.identity?.id ? String(this.identity.id) : null;
  }

  createUI() {
    const doc = globalThis.document;
    const sidebar = doc.querySelector('.right-sidebar');
    if (!sidebar) {
      console.error('[PeerManager] Right sidebar not found; the peer panel is not shown');
      return;
    }
    const did = this.did();
    const ui = {};
    ui.didText = h('div', { class: 'pm-did', title: did ?? '' }, did ? shortDid(did) : 'Initializing...');
    ui.copyDid = h('button', { type: 'button', class: 'pm-icon-btn pm-copy-did', title: 'Copy DID' }, '📋');
    ui.showQr = h('button', { type: 'button', class: 'pm-icon-btn pm-show-qr', title: 'Show QR' }, '📱');
    ui.score = h('div', { class: 'pm-reputation-score' }, '--');
    ui.bar = h('div', { class: 'pm-reputation-fill' });
    ui.trust = h('span', { class: 'pm-reputation-detail pm-trust' }, 'Trust: --');
    ui.attestations = h('span', { class: 'pm-reputation-detail pm-attestations' }, 'Attestations: 0');
    ui.peerList = h('div', { class: 'pm-peer-list' });
    ui.peerCount = h('span', { class: 'pm-status-value pm-peer-count' }, '0');
    ui.syncQueue = h('span', { class: 'pm-status-value pm-sync-queue' }, '0');
    ui.network = h('span', { class: 'pm-status-value pm-network-status' }, '●');
    ui.latticeDot = h('span', { class: 'pm-lattice-dot' }, '●');
    ui.latticeText = h('span', { class: 'pm-lattice-text' }, 'Checking lattice channel...');
    ui.addPeer = h('button', { type: 'button', class: 'pm-add-peer' }, h('span', { class: 'pm-plus' }, '+'), ' Add Peer');

    const row = (label, value) => h('div', { class: 'pm-status-row' }, h('span', { class: 'pm-status-label' }, label), value);
    const panel = h(
      'section',
      { class: 'peer-manager' },
      h('div', { class: 'pm-header' }, h('h3', { class: 'pm-title' }, '🌐 Distributed Network'), ui.addPeer),
      h(
        'div',
        { class: 'pm-identity-card' },
        h('span', { class: 'pm-card-icon' }, '🔐'),
        h('div', { class: 'pm-identity-info' }, h('div', { class: 'pm-label' }, 'Your DID'), ui.didText),
        h('div', { class: 'pm-identity-actions' }, ui.copyDid, ui.showQr),
      ),
      h(
        'div',
        { class: 'pm-reputation-card' },
        h('div', { class: 'pm-reputation-head' }, h('span', { class: 'pm-card-icon' }, '⭐'), h('span', { class: 'pm-label' }, 'Reputation Score')),
        ui.score,
        h('div', { class: 'pm-reputation-bar' }, ui.bar),
        h('div', { class: 'pm-reputation-details' }, ui.trust, ui.attestations),
      ),
      ui.peerList,
      h(
        'div',
        { class: 'pm-status' },
        row('Connected Peers:', ui.peerCount),
        row('Sync Queue:', ui.syncQueue),
        row('Network Status:', ui.network),
      ),
      h(
        'div',
        { class: 'pm-messaging' },
        h('div', { class: 'pm-messaging-head' }, h('span', { class: 'pm-card-icon' }, '🔮'), h('span', { class: 'pm-label' }, 'Lattice Messaging')),
        h('div', { class: 'pm-lattice-status' }, ui.latticeDot, ' ', ui.latticeText),
      ),
    );
    this.ui = ui;
    this.container = panel;
    this.renderPeers();
    sidebar.append(panel);

    ui.addPeer.addEventListener('click', () => this.showAddPeerDialog());
    if (did) ui.copyDid.addEventListener('click', () => this.copyDid());
    ui.showQr.addEventListener('click', () => {
      if (this.did()) this.showIdentityDialog();
    });
    this.startRefresh();
  }

  startRefresh() {
    if (this.refreshTimer) clearInterval(this.refreshTimer);
    this.updatePeerList();
    this.updateReputation();
    this.updateLatticeStatus();
    this.refreshTimer = setInterval(() => {
      this.updatePeerList();
      this.logStats();
      this.updateReputation();
      this.updateNetworkFigures();
      this.updateLatticeStatus();
    }, REFRESH_MS);
  }

  // The page never ends the panel; this is for a page that is torn down.
  destroy() {
    if (this.refreshTimer) clearInterval(this.refreshTimer);
    this.refreshTimer = null;
  }

  async updatePeerList() {
    try {
      const peers = await PlinkorAPI.getConnectedPeers();
      this.peers = Array.isArray(peers) ? peers : [];
      this.renderPeers();
    } catch (error) {
      console.error('[PeerManager] Failed to update peer list:', error);
    }
  }

  renderPeers() {
    const { peerList, peerCount } = this.ui;
    peerCount.textContent = String(this.peers.length);
    if (this.peers.length === 0) {
      peerList.replaceChildren(h('div', { class: 'pm-empty' }, 'No peers connected yet'));
      return;
    }
    peerList.replaceChildren(
      ...this.peers.map((peer) => {
        const address = peerAddress(peer);
        return h(
          'div',
          { class: 'pm-peer-item' },
          h('span', { class: 'pm-peer-icon' }, '🌐'),
          h(
            'div',
            { class: 'pm-peer-info' },
            h('div', { class: 'pm-peer-address', title: address }, address),
            h('div', { class: 'pm-peer-status' }, h('span', { class: 'pm-status-dot online' }), 'Connected'),
          ),
          h(
            'div',
            { class: 'pm-peer-actions' },
            h('button', { type: 'button', class: 'pm-peer-btn pm-copy-peer', title: 'Copy address', onclick: () => this.copyAddress(address) }, '📋'),
            h('button', { type: 'button', class: 'pm-peer-btn pm-disconnect', title: 'Disconnect', onclick: () => this.disconnectPeer(address) }, '✕'),
          ),
        );
      }),
    );
  }

  async logStats() {
    try {
      console.log('[PeerManager] Peer stats:', await PlinkorAPI.getOxmipStats());
    } catch (error) {
      console.error('[PeerManager] Failed to get peer stats:', error);
    }
  }

  async updateReputation() {
    const platform = this.distributedPlatform;
    const did = this.did();
    if (!platform || !did) return;
    const userId = this.storage()?.getItem(USER_ID_KEY) || this.identity?.linkedAccounts?.plinkor || null;
    // Without a community user there is no record to rate; asking for one
    // would only send an empty id to the native side.
    if (!userId) return;
    try {
      const record = await platform.getReputation(userId);
      const figures = reputationFigures(record, platform.reputation?.attestations, did, userId);
      const shown = reputationDisplay(figures);
      this.ui.score.textContent = shown.score;
      this.ui.bar.style.width = shown.barWidth;
      this.ui.trust.textContent = shown.trust;
      this.ui.attestations.textContent = shown.attestations;
    } catch (error) {
      console.error('[PeerManager] Failed to update reputation:', error);
    }
  }

  updateNetworkFigures() {
    const platform = this.distributedPlatform;
    if (!platform) return;
    const queue = platform.contentSync?.syncQueue;
    this.ui.syncQueue.textContent = String(Array.isArray(queue) ? queue.length : 0);
    const status = networkStatus(globalThis.navigator?.onLine !== false, this.peers.length);
    this.ui.network.textContent = status.text;
    this.ui.network.classList.remove('online', 'limited', 'offline');
    this.ui.network.classList.add(status.kind);
  }

  async updateLatticeStatus() {
    try {
      const health = await PlinkorAPI.checkLatticeHealth();
      const available = health?.available === true;
      this.ui.latticeDot.classList.toggle('available', available);
      this.ui.latticeText.textContent = available
        ? 'Lattice channel active'
        : health?.message
          ? String(health.message)
          : 'Using classical transport';
    } catch (error) {
      console.error('[PeerManager] Failed to check lattice status:', error);
    }
  }

  async copyDid() {
    const did = this.did();
    if (!did) return;
    try {
      await globalThis.navigator.clipboard.writeText(did);
      this.showToast('DID copied to clipboard', 'success');
    } catch (error) {
      console.error('[PeerManager] Failed to copy DID:', error);
    }
  }

  async copyAddress(address) {
    try {
      await globalThis.navigator.clipboard.writeText(address);
      this.showToast(`Copied ${address} to clipboard`, 'success');
    } catch (error) {
      console.error('[PeerManager] Failed to copy address:', error);
      this.showToast('Failed to copy address', 'error');
    }
  }

  // The node offers no way to end one peer's connection, so the panel says so
  // instead of pretending, and shows the list as the node reports it.
  disconnectPeer(address) {
    console.warn('[PeerManager] Ending a single peer connection is not supported:', address);
    this.showToast(`Cannot disconnect ${address}: not supported by the network node`, 'error');
    this.updatePeerList();
  }

  rememberPeer(address) {
    try {
      const storage = this.storage();
      if (!storage) throw new Error('local storage is not available');
      rememberRecentPeer(storage, address);
    } catch (error) {
      console.error('[PeerManager] Failed to save recent peer:', error);
    }
  }

  modal(title, body, footer, extraClass = '') {
    const close = h('button', { type: 'button', class: 'pm-modal-close', 'aria-label': 'Close' }, '×');
    const overlay = h(
      'div',
      { class: 'pm-modal-overlay' },
      h(
        'div',
        { class: `pm-modal ${extraClass}`.trim(), role: 'dialog', 'aria-modal': 'true' },
        h('div', { class: 'pm-modal-header' }, h('h3', {}, title), close),
        h('div', { class: 'pm-modal-body' }, body),
        footer ? h('div', { class: 'pm-modal-footer' }, footer) : null,
      ),
    );
    close.addEventListener('click', () => overlay.remove());
    globalThis.document.body.append(overlay);
    return overlay;
  }

  showAddPeerDialog() {
    const input = h('input', { type: 'text', class: 'pm-address-input', placeholder: '127.0.0.1:7432', autocomplete: 'off', spellcheck: 'false' });
    const connect = h('button', { type: 'button', class: 'pm-btn pm-btn-primary pm-connect', disabled: true }, 'Connect');
    const cancel = h('button', { type: 'button', class: 'pm-btn pm-btn-secondary pm-cancel' }, 'Cancel');
    const recent = readRecentPeers(this.storage() ?? { getItem: () => null });
    const body = [
      h('p', {}, "Enter the peer's address and port to connect:"),
      input,
      h(
        'div',
        { class: 'pm-examples' },
        h('h4', {}, 'Examples:'),
        h('code', { class: 'pm-example' }, '192.168.1.100:7432'),
        h('code', { class: 'pm-example' }, 'peer.example.net:7432'),
      ),
    ];
    // The addresses connected to before are offered for a quick reconnect.
    if (recent.length) {
      body.push(
        h(
          'div',
          { class: 'pm-recent' },
          h('h4', {}, 'Recent:'),
          recent.map((address) =>
            h('button', { type: 'button', class: 'pm-recent-peer', onclick: () => setInput(address) }, address),
          ),
        ),
      );
    }
    const overlay = this.modal('Add Peer Connection', body, [cancel, connect]);

    const check = () => {
      const text = input.value.trim();
      const valid = isValidPeerAddress(text);
      connect.disabled = !valid;
      input.classList.toggle('invalid', text !== '' && !valid);
      return valid;
    };
    const setInput = (address) => {
      input.value = address;
      check();
      input.focus();
    };
    let busy = false;
    const attempt = async () => {
      if (busy || !check()) return;
      busy = true;
      connect.disabled = true;
      const address = input.value.trim();
      this.rememberPeer(address);
      try {
        await PlinkorAPI.connectToPeer(address);
        await this.updatePeerList();
        this.showToast(`Connected to ${address}`, 'success');
      } catch (error) {
        this.showToast(`Failed to connect: ${errorText(error)}`, 'error');
      }
      overlay.remove();
    };
    input.addEventListener('input', check);
    input.addEventListener('keydown', (event) => {
      if (event.key === 'Enter') attempt();
    });
    cancel.addEventListener('click', () => overlay.remove());
    connect.addEventListener('click', attempt);
    input.focus();
    return overlay;
  }

  showIdentityDialog() {
    const did = this.did();
    const grid = h('div', { class: 'pm-qr' });
    for (const filled of identityCells(did)) grid.append(h('div', { class: filled ? 'pm-qr-cell filled' : 'pm-qr-cell' }));
    return this.modal(
      'Your Distributed Identity',
      [
        h('div', { class: 'pm-qr-plate' }, grid),
        h('code', { class: 'pm-did-full' }, did),
        h('p', { class: 'pm-identity-note' }, 'Share this DID with others to establish trusted connections on the distributed network.'),
      ],
      null,
      'pm-modal-identity',
    );
  }

  showToast(message, kind = 'success') {
    const toast = h('div', { class: `pm-toast ${kind}` }, message);
    globalThis.document.body.append(toast);
    setTimeout(() => toast.classList.add('show'), TOAST_SHOW_DELAY_MS);
    setTimeout(() => {
      toast.classList.remove('show');
      setTimeout(() => toast.remove(), TOAST_FADE_MS);
    }, TOAST_MS);
    return toast;
  }
}

export default PeerManager;
