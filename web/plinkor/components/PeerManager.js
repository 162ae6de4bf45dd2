// The "Distributed Network" panel of the community page's right sidebar: the
// local DID, a reputation card, the connected peers, a few network figures and
// the state of the lattice messaging channel, refreshed every five seconds.
import { PlinkorAPI } from '../lib/api.js';
import { holdDialog } from '../../shared/dialog_keys.js';
import { button, el } from './view-helpers.js';

const P2P_PORT = 7432;
const REFRESH_MS = 5000;
const TOAST_SHOW_DELAY_MS = 10;
const TOAST_MS = 3000;
const TOAST_FADE_MS = 300;

// How each open dialog closes: it lets go of the keyboard and gives the focus
// back to what had it, whichever of its buttons ends it.
const dismissals = new WeakMap();
let dialogCount = 0;
const RECENT_PEERS_KEY = 'plinkor_recent_peers';
const RECENT_PEERS_LIMIT = 10;
const USER_ID_KEY = 'plinkor_user_id';
const DID_SHOWN_CHARS = 30;
const SAMPLE_PEER_STATUS = 'Sample (not connected)';
const SAMPLE_PEER_TITLE = 'A record of the sample data: nothing is connected to this address';
const SAMPLE_CONNECT_REASON = 'the page runs on sample data, which has no peer network';
const NODE_STARTING = 'Starting the network node...';
const NODE_SAMPLE = '● No network node: the page runs on sample data';
// What the native side syncs, said where peers are added, so that nobody
// takes a connection for a full copy of the other side's posts.
export const SYNC_SCOPE_TEXT =
  'Posts and comments reach the copies connected at the time they are made. ' +
  'What was posted while a copy was away is not sent again. ' +
  'Nothing is passed on to a third copy: each copy sends only to the copies it is connected to. ' +
  'Peers you add are kept and dialled again when they come back or this program restarts, until you disconnect them.';
const NODE_ANSWER = /^OxmIP node and sync engine started on (\S+)$/;

// The node line for the answer of init_p2p_network (the node started with the
// program answers the same), or for its failure.
export function nodeStatusText(answer, error) {
  if (error !== undefined) return `● Network node not running: ${errorText(error)}`;
  const match = NODE_ANSWER.exec(String(answer ?? ''));
  if (!match) return `● Network node: ${String(answer ?? '')}`;
  return `● Network node listening on ${match[1]} since the program started`;
}

// A host name or IPv4 address and a port, nothing else; IPv6 addresses are
// not accepted because the bracket form does not match. The node itself
// takes numeric addresses only, which is why the dialog's examples are.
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

// The sample service's peers are records of the sample data, not
// connections; the panel shows them as such and counts none of them.
export function isSamplePeer(peer) {
  return typeof peer === 'object' && peer?.sample === true;
}

// One of the counts the node gives for a peer ("RTT: 3ms, Loss: 0.0%, Sent: 9,
// Recv: 9, Acked: 4, Resent: 0, Given up: 0, Refused: 12, Not its name: 2,
// Past its bounds: 9, Not delivered: 2"),
// 0 when it is not there.
export function peerFigure(figures, name) {
  const match = new RegExp(`(?:^|, )${name}: (\\d+)(?:,|$)`).exec(String(figures ?? ''));
  return match ? Number(match[1]) : 0;
}

export function refusedCount(figures) {
  return peerFigure(figures, 'Refused');
}

// A peer the node no longer reaches, kept in view for what it was not given.
const GONE_PEER = /^Not connected(?:,|$)/;
export function isGoneFigures(figures) {
  return GONE_PEER.test(String(figures ?? ''));
}

const NOT_ITS_NAME_TITLE =
  'Records this peer sent in the name of an author whose key did not sign them: forged, altered ' +
  'after signing, or not signed at all. This peer sent them; the authors they name are not at fault';
const PAST_BOUNDS_TITLE =
  'Records this copy did not take because this peer went past its limits: too many or too large ' +
  'records in a minute, or more than this copy keeps of one peer';
const OTHER_REFUSED_TITLE =
  'Records this copy did not take for another reason: comments on posts this copy does not have';
const INCOMPLETE_TITLE =
  'Messages from this peer that did not arrive whole in time, or found no room here: they were not read';
const NOT_DELIVERED_TITLE =
  'Posts and comments sent to this peer that it never confirmed, sent again for up to two minutes, or until it went away, and then given up';

const records = (count) => `${count} ${count === 1 ? 'record' : 'records'}`;

// The lines under a peer's address, in the user's words: what this copy
// refused of it and why (in a name it does not own, past its bounds, or
// otherwise), what of its messages came incomplete, and what it was not
// given. Only what is not 0.
export function peerCountLines(figures) {
  const lines = [];
  const refused = peerFigure(figures, 'Refused');
  const notItsName = peerFigure(figures, 'Not its name');
  const pastBounds = peerFigure(figures, 'Past its bounds');
  const other = Math.max(0, refused - notItsName - pastBounds);
  if (notItsName > 0)
    lines.push(['pm-peer-refused pm-peer-not-its-name', NOT_ITS_NAME_TITLE,
      `${records(notItsName)} refused: in a name it does not own`]);
  if (pastBounds > 0)
    lines.push(['pm-peer-refused pm-peer-past-bounds', PAST_BOUNDS_TITLE,
      `${records(pastBounds)} refused: past its bounds`]);
  if (other > 0)
    lines.push(['pm-peer-refused', OTHER_REFUSED_TITLE,
      `${records(other)} refused: on posts this copy does not have`]);
  const incomplete = peerFigure(figures, 'Incomplete');
  if (incomplete > 0)
    lines.push(['pm-peer-incomplete', INCOMPLETE_TITLE, `${incomplete} of its messages arrived incomplete`]);
  const missed = peerFigure(figures, 'Not delivered');
  if (missed > 0) lines.push(['pm-peer-undelivered', NOT_DELIVERED_TITLE, `${missed} not delivered to it`]);
  return lines;
}

export function connectedPeerCount(peers) {
  return peers.filter((peer) => !isSamplePeer(peer)).length;
}

export function readRecentPeers(storage) {
  try {
    const list = JSON.parse(storage.getItem(RECENT_PEERS_KEY));
    return Array.isArray(list) ? list.filter((entry) => typeof entry === 'string') : [];
  } catch {
    return [];
  }
}

// The addresses offered again: those that answered (only a connection that
// succeeded is remembered), as the node takes them. Names and the like kept
// by earlier versions of the page are not offered.
export function offeredRecentPeers(storage) {
  return readRecentPeers(storage).filter((entry) => NUMERIC_PEER_ADDRESS.test(entry));
}

const NUMERIC_PEER_ADDRESS = /^\d{1,3}(\.\d{1,3}){3}:\d{1,5}$/;

export function forgetRecentPeer(storage, address) {
  const list = readRecentPeers(storage);
  if (!list.includes(address)) return list;
  const kept = list.filter((entry) => entry !== address);
  storage.setItem(RECENT_PEERS_KEY, JSON.stringify(kept));
  return kept;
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

// From the node's own state: running (it started and listens) and its
// connected peers; what the web view thinks of the machine's network says
// nothing of whether other copies can reach this one.
export function networkStatus(nodeRunning, peerCount) {
  if (!nodeRunning) return { kind: 'offline', text: '● Offline' };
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

// What of an address stays visible however narrow the row: the last octet
// and the port, which is where two peers' addresses differ (the last
// characters of an address without dots).
const ADDRESS_END_CHARS = 8;

// The address as two parts: a head that may be cut with an ellipsis and an
// end that is always shown; the whole text is the row's title and name.
export function addressParts(address) {
  const text = String(address);
  const dot = text.lastIndexOf('.');
  const cut = dot >= 0 ? dot + 1 : Math.max(0, text.length - ADDRESS_END_CHARS);
  return { head: text.slice(0, cut), end: text.slice(cut) };
}

function addressLabel(address) {
  const { head, end } = addressParts(address);
  return el('div', { className: 'pm-peer-address', title: address, attrs: { 'aria-label': address } }, [
    head ? el('span', { className: 'pm-address-head', text: head }) : null,
    el('span', { className: 'pm-address-end', text: end }),
  ]);
}

function errorText(error) {
  if (typeof error === 'string') return error;
  return error?.message ?? String(error);
}

function action(label, className, title, onClick) {
  // A titled action shows only a glyph, so its title is its name too.
  const node = button(label, { className, title, attrs: title ? { 'aria-label': title } : undefined });
  if (onClick) node.addEventListener('click', onClick);
  return node;
}

export class PeerManager {
  // userId: the page's user. The panel's identity is that user's, so the DID
  // it shows names the user the page, the peers and the program's own pages
  // know.
  constructor({ userId = null } = {}) {
    this.userId = userId;
    this.container = null;
    this.peers = [];
    this.isInitialized = false;
    this.distributedPlatform = null;
    this.identity = null;
    this.refreshTimer = null;
    this.nodeStatus = NODE_STARTING;
    // Whether this copy's node started and listens, for the network status.
    this.nodeRunning = false;
    // The node's figures per peer address, from the last refresh.
    this.figures = {};
  }

  async initialize() {
    if (this.isInitialized) return;
    try {
      let status;
      try {
        status = await PlinkorAPI.initP2PNetwork(P2P_PORT);
        this.nodeRunning = !PlinkorAPI.isMockMode();
        this.nodeStatus = PlinkorAPI.isMockMode() ? NODE_SAMPLE : nodeStatusText(status);
      } catch (error) {
        this.nodeStatus = nodeStatusText(undefined, error);
        throw error;
      } finally {
        this.showNodeStatus();
      }
      console.log('[PeerManager] P2P network initialized:', status);
      // Loaded here rather than imported, so that a platform that cannot load
      // leaves a panel that still shows peers and the channel state.
      const module = await import('../lib/distributed-social.js');
      const platform = module.distributedSocial ?? module.default;
      await platform.initialize();
      this.distributedPlatform = platform;
      const userId = this.localUserId();
      if (userId) {
        platform.identity.useUser?.(userId);
        this.identity = platform.getIdentity() ?? null;
        console.log('[PeerManager] Local DID:', this.identity?.id);
      }
      this.isInitialized = true;
    } catch (error) {
      console.error('[PeerManager] Failed to initialize P2P network:', error);
    }
  }

  showNodeStatus() {
    if (this.ui?.nodeStatus) this.ui.nodeStatus.textContent = this.nodeStatus;
  }

  storage() {
    try {
      return globalThis.localStorage ?? null;
    } catch {
      return null;
    }
  }

  localUserId() {
    return this.userId || this.storage()?.getItem(USER_ID_KEY) || null;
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
    ui.didText = el('div', { className: 'pm-did', title: did ?? '', text: did ? shortDid(did) : 'Initializing...' });
    ui.copyDid = action('📋', 'pm-icon-btn pm-copy-did', 'Copy DID');
    ui.showQr = action('📱', 'pm-icon-btn pm-show-qr', 'Show QR');
    ui.score = el('div', { className: 'pm-reputation-score', text: '--' });
    ui.bar = el('div', { className: 'pm-reputation-fill' });
    ui.trust = el('span', { className: 'pm-reputation-detail pm-trust', text: 'Trust: --' });
    ui.attestations = el('span', { className: 'pm-reputation-detail pm-attestations', text: 'Attestations: 0' });
    ui.peerList = el('div', { className: 'pm-peer-list', id: 'pm-peer-list' });
    ui.peerCount = el('span', { className: 'pm-status-value pm-peer-count', id: 'pm-peer-count', text: '0' });
    ui.nodeStatus = el('div', { className: 'pm-node-status', id: 'pm-node-status', text: this.nodeStatus });
    ui.syncScope = PlinkorAPI.isMockMode() ? null : el('p', { className: 'pm-sync-scope', id: 'pm-sync-scope', text: SYNC_SCOPE_TEXT });
    ui.syncQueue = el('span', { className: 'pm-status-value pm-sync-queue', text: '0' });
    ui.network = el('span', { className: 'pm-status-value pm-network-status', text: '●' });
    ui.latticeDot = el('span', { className: 'pm-lattice-dot', text: '●' });
    ui.latticeText = el('span', { className: 'pm-lattice-text', text: 'Checking lattice channel...' });
    ui.addPeer = el('button', { className: 'pm-add-peer', id: 'pm-add-peer', attrs: { type: 'button' } }, [
      el('span', { className: 'pm-plus', text: '+', attrs: { 'aria-hidden': 'true' } }),
      ' Add Peer',
    ]);

    const icon = (text) => el('span', { className: 'pm-card-icon', text });
    const label = (text) => el('span', { className: 'pm-label', text });
    const row = (text, value) =>
      el('div', { className: 'pm-status-row' }, [el('span', { className: 'pm-status-label', text }), value]);
    const panel = el('section', { className: 'peer-manager' }, [
      el('div', { className: 'pm-header' }, [el('h3', { className: 'pm-title', text: '🌐 Distributed Network' }), ui.addPeer]),
      el('div', { className: 'pm-identity-card' }, [
        icon('🔐'),
        el('div', { className: 'pm-identity-info' }, [el('div', { className: 'pm-label', text: 'Your DID' }), ui.didText]),
        el('div', { className: 'pm-identity-actions' }, [ui.copyDid, ui.showQr]),
      ]),
      el('div', { className: 'pm-reputation-card' }, [
        el('div', { className: 'pm-reputation-head' }, [icon('⭐'), label('Reputation Score')]),
        ui.score,
        el('div', { className: 'pm-reputation-bar' }, [ui.bar]),
        el('div', { className: 'pm-reputation-details' }, [ui.trust, ui.attestations]),
      ]),
      ui.nodeStatus,
      ui.peerList,
      ui.syncScope,
      el('div', { className: 'pm-status' }, [
        row('Connected Peers:', ui.peerCount),
        row('Sync Queue:', ui.syncQueue),
        row('Network Status:', ui.network),
      ]),
      el('div', { className: 'pm-messaging' }, [
        el('div', { className: 'pm-messaging-head' }, [icon('🔮'), label('Lattice Messaging')]),
        el('div', { className: 'pm-lattice-status' }, [ui.latticeDot, ' ', ui.latticeText]),
      ]),
    ]);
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
    peerCount.textContent = String(connectedPeerCount(this.peers));
    const connected = new Set(this.peers.map(peerAddress));
    // Peers no longer reached that still have messages they were not given.
    const gone = Object.entries(this.figures ?? {})
      .filter(([address, figures]) => !connected.has(address) && isGoneFigures(figures))
      .map(([address]) => ({ address, gone: true }));
    if (this.peers.length === 0 && gone.length === 0) {
      peerList.replaceChildren(el('div', { className: 'pm-empty', text: 'No peers connected yet' }));
      return;
    }
    const rows = [...this.peers, ...gone].map((peer) => {
      const address = peerAddress(peer);
      let status;
      if (isSamplePeer(peer)) {
        status = el('div', { className: 'pm-peer-status sample', title: SAMPLE_PEER_TITLE }, [
          el('span', { className: 'pm-status-dot sample' }),
          SAMPLE_PEER_STATUS,
        ]);
      } else if (peer?.gone) {
        status = el('div', { className: 'pm-peer-status gone' }, [el('span', { className: 'pm-status-dot offline' }), 'Not answering']);
      } else {
        status = el('div', { className: 'pm-peer-status' }, [el('span', { className: 'pm-status-dot online' }), 'Connected']);
      }
      const counts = isSamplePeer(peer) ? [] : peerCountLines(this.figures[address]);
      const lines = counts.map(([className, title, text]) => el('div', { className, title, text }));
      return el('div', { className: isSamplePeer(peer) ? 'pm-peer-item sample' : 'pm-peer-item', dataset: { address } }, [
        el('span', { className: 'pm-peer-icon', text: '🌐' }),
        el('div', { className: 'pm-peer-info' }, [addressLabel(address), status, ...lines]),
        el('div', { className: 'pm-peer-actions' }, [
          action('📋', 'pm-peer-btn pm-copy-peer', 'Copy address', () => this.copyAddress(address)),
          action('✕', 'pm-peer-btn pm-disconnect', 'Disconnect', () => this.disconnectPeer(address)),
        ]),
      ]);
    });
    peerList.replaceChildren(...rows);
  }

  async logStats() {
    try {
      const figures = await PlinkorAPI.getOxmipStats();
      console.log('[PeerManager] Peer stats:', figures);
      this.figures = figures && typeof figures === 'object' ? figures : {};
      this.renderPeers();
    } catch (error) {
      console.error('[PeerManager] Failed to get peer stats:', error);
    }
  }

  async updateReputation() {
    const platform = this.distributedPlatform;
    const did = this.did();
    if (!platform || !did) return;
    const userId = this.localUserId() || this.identity?.linkedAccounts?.plinkor || null;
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
    if (platform) {
      const queue = platform.contentSync?.syncQueue;
      this.ui.syncQueue.textContent = String(Array.isArray(queue) ? queue.length : 0);
    }
    const status = networkStatus(this.nodeRunning, connectedPeerCount(this.peers));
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

  // Ends the session and forgets the peer on the node's side (it is no longer
  // kept or dialled), and drops it from the recent peers.
  async disconnectPeer(address) {
    try {
      await PlinkorAPI.disconnectPeer(address);
      this.updateRecentPeers(forgetRecentPeer, address);
      this.showToast(`Disconnected from ${address}`, 'success');
    } catch (error) {
      console.error('[PeerManager] Failed to disconnect peer:', error);
      this.showToast(`Failed to disconnect: ${errorText(error)}`, 'error');
    }
    await this.updatePeerList();
  }

  rememberPeer(address) {
    this.updateRecentPeers(rememberRecentPeer, address);
  }

  updateRecentPeers(change, address) {
    try {
      const storage = this.storage();
      if (!storage) throw new Error('local storage is not available');
      change(storage, address);
    } catch (error) {
      console.error('[PeerManager] Failed to save recent peer:', error);
    }
  }

  modal(title, body, footer, extraClass = '') {
    const close = action('×', 'pm-modal-close', '');
    close.setAttribute('aria-label', 'Close');
    dialogCount += 1;
    const headingId = `pm-modal-title-${dialogCount}`;
    const box = el('div', { className: `pm-modal ${extraClass}`.trim(), attrs: { role: 'dialog', 'aria-modal': 'true', 'aria-labelledby': headingId } }, [
      el('div', { className: 'pm-modal-header' }, [el('h3', { id: headingId, text: title }), close]),
      el('div', { className: 'pm-modal-body' }, body),
      footer ? el('div', { className: 'pm-modal-footer' }, footer) : null,
    ]);
    const overlay = el('div', { className: 'pm-modal-overlay' }, [box]);
    let release = () => {};
    const dismiss = () => {
      release();
      overlay.remove();
    };
    close.addEventListener('click', dismiss);
    dismissals.set(overlay, dismiss);
    globalThis.document.body.append(overlay);
    release = holdDialog(overlay, { close: dismiss });
    return overlay;
  }

  showAddPeerDialog() {
    const input = el('input', {
      className: 'pm-address-input',
      id: 'pm-address-input',
      attrs: { type: 'text', placeholder: '127.0.0.1:7432', autocomplete: 'off', spellcheck: 'false' },
    });
    const connect = action('Connect', 'pm-btn pm-btn-primary pm-connect', '');
    connect.id = 'pm-connect';
    connect.disabled = true;
    const cancel = action('Cancel', 'pm-btn pm-btn-secondary pm-cancel', '');
    cancel.id = 'pm-cancel';
    const check = () => {
      const text = input.value.trim();
      const valid = isValidPeerAddress(text);
      connect.disabled = !valid;
      input.classList.toggle('invalid', text !== '' && !valid);
      return valid;
    };
    const body = [
      el('p', { text: "Enter the peer's address and port to connect:" }),
      input,
      el('div', { className: 'pm-examples' }, [
        el('h4', { text: 'Examples:' }),
        el('code', { className: 'pm-example', text: '192.168.1.100:7432' }),
        el('code', { className: 'pm-example', text: '10.0.0.5:7432' }),
      ]),
    ];
    // The addresses connected to before are offered for a quick reconnect.
    const recent = offeredRecentPeers(this.storage() ?? { getItem: () => null });
    if (recent.length) {
      const pick = (address) => () => {
        input.value = address;
        check();
        input.focus();
      };
      body.push(
        el('div', { className: 'pm-recent' }, [
          el('h4', { text: 'Recent:' }),
          ...recent.map((address) => {
            const chip = action('', 'pm-recent-peer', address, pick(address));
            chip.replaceChildren(addressLabel(address));
            return chip;
          }),
        ]),
      );
    }
    const overlay = this.modal('Add Peer Connection', body, [cancel, connect]);

    let busy = false;
    const attempt = async () => {
      if (busy || !check()) return;
      busy = true;
      connect.disabled = true;
      // The node answers once the peer did, or when it gave up waiting for it.
      connect.textContent = 'Connecting...';
      const address = input.value.trim();
      try {
        const answer = await PlinkorAPI.connectToPeer(address);
        await this.updatePeerList();
        if (answer?.sample === true) {
          this.showToast(`Not connected to ${address}: ${SAMPLE_CONNECT_REASON}`, 'error');
        } else {
          // Only an address that answered is offered again.
          this.rememberPeer(address);
          this.showToast(`Connected to ${address}`, 'success');
        }
      } catch (error) {
        this.updateRecentPeers(forgetRecentPeer, address);
        this.showToast(`Failed to connect: ${errorText(error)}`, 'error');
      }
      dismissals.get(overlay)();
    };
    input.addEventListener('input', check);
    input.addEventListener('keydown', (event) => {
      if (event.key === 'Enter') attempt();
    });
    cancel.addEventListener('click', () => dismissals.get(overlay)());
    connect.addEventListener('click', attempt);
    input.focus();
    return overlay;
  }

  showIdentityDialog() {
    const did = this.did();
    const cells = identityCells(did).map((filled) => el('div', { className: filled ? 'pm-qr-cell filled' : 'pm-qr-cell' }));
    return this.modal(
      'Your Distributed Identity',
      [
        el('div', { className: 'pm-qr-plate' }, [el('div', { className: 'pm-qr' }, cells)]),
        el('code', { className: 'pm-did-full', text: did }),
        el('p', {
          className: 'pm-identity-note',
          text: 'Share this DID with others to establish trusted connections on the distributed network.',
        }),
      ],
      null,
      'pm-modal-identity',
    );
  }

  showToast(message, kind = 'success') {
    // Said by a screen reader as it appears; a failure interrupts.
    const role = kind === 'error' ? 'alert' : 'status';
    const toast = el('div', { className: `pm-toast ${kind}`, text: message, attrs: { role, 'aria-atomic': 'true' } });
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
