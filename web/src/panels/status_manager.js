// The right half of the status bar: mesh, ZVPN and wallet figures polled from
// the native side, and the ZVPN actions the rest of the page uses.

export const POLL_MS = 5000;
export const ON_COLOUR = '#00d4aa';
export const PENDING_COLOUR = '#fbbf24';
export const WALLET_COLOUR = '#3b82f6';

export function formatBytes(n) {
  const value = Number(n) || 0;
  if (value < 1024) return `${value} B`;
  if (value < 1024 * 1024) return `${(value / 1024).toFixed(1)} KB`;
  if (value < 1024 * 1024 * 1024) return `${(value / (1024 * 1024)).toFixed(1)} MB`;
  return `${(value / (1024 * 1024 * 1024)).toFixed(1)} GB`;
}

// The ZVPN state travels as a bare name or as {"Error": text}.
export function zvpnStateName(state) {
  if (typeof state === 'string') return state;
  if (state && typeof state === 'object' && 'Error' in state) return 'Error';
  return 'Unknown';
}

export function errorText(error) {
  return typeof error === 'string' ? error : String(error?.message ?? error);
}

// A rate in bytes per second as MB per second with `digits` decimals, or
// "--" when none was measured.
export function megabytesPerSecond(bytesPerSecond, digits) {
  if (bytesPerSecond === null || bytesPerSecond === undefined) return '--';
  return (bytesPerSecond / (1024 * 1024)).toFixed(digits);
}

export function dnsStatusText(stats) {
  return `DNS: ${stats.provider} (${stats.queries_total} queries, ${Math.round(Number(stats.cache_hit_rate) || 0)}% cached)`;
}

export class StatusManager {
  constructor({ invoke, doc = document, win = doc.defaultView, logger = console, pollMs = POLL_MS }) {
    this.invoke = invoke;
    this.doc = doc;
    this.win = win;
    this.logger = logger;
    this.pollMs = pollMs;
    this.zvpnState = 'Disconnected';
    this.meshStatus = { connected: false, peer_count: 0, sync_status: 'offline' };
    this.dunmarshBalance = 0;
    this.tunnelStatus = null;
    this.meshStats = null;
    this.dnsStats = null;
    // The mesh's traffic between the last two polls of a joined mesh.
    this.meshSample = null;
    this.meshBytesPerSecond = 0;
    this.now = () => this.win.performance.now();
    this.updateInterval = null;
    this.logger.log('[StatusManager] Initializing...');
  }

  async init() {
    this.logger.log('[StatusManager] Starting status updates...');
    await this.updateAll();
    if (this.updateInterval === null) {
      this.updateInterval = this.win.setInterval(() => this.updateAll(), this.pollMs);
    }
    this.logger.log('[StatusManager] Initialized');
  }

  async updateAll() {
    try {
      await Promise.all([
        this.updateZvpnStatus(),
        this.updateMeshStatus(),
        this.updateDunmarshBalance(),
        this.updateTunnelStatus(),
        this.updateMeshStats(),
        this.updateDnsStats(),
      ]);
    } catch (error) {
      this.logger.error('[StatusManager] Update failed:', error);
    }
  }

  // Elements the page does not contain are simply not written.
  write(id, text, colour) {
    const element = this.doc.getElementById(id);
    if (!element) return null;
    element.textContent = text;
    element.style.color = colour ?? '';
    return element;
  }

  setStealthClass(on) {
    const button = this.doc.getElementById('stealth-btn');
    if (!button) return;
    button.classList.toggle('stealth-on', on);
    button.classList.toggle('stealth-off', !on);
  }

  async updateZvpnStatus() {
    let state;
    try {
      state = await this.invoke('zvpn_get_state');
    } catch {
      this.write('zvpn-status', 'ZVPN: Off');
      return;
    }
    this.zvpnState = state;
    if (state === 'Connected') {
      this.write('zvpn-status', 'ZVPN: On', ON_COLOUR);
      this.setStealthClass(true);
    } else if (state === 'Connecting') {
      this.write('zvpn-status', 'ZVPN: ...', PENDING_COLOUR);
    } else {
      this.write('zvpn-status', 'ZVPN: Off');
      this.setStealthClass(false);
    }
  }

  async updateTunnelStatus() {
    let status;
    try {
      status = await this.invoke('tunnel_get_status');
    } catch {
      return;
    }
    this.tunnelStatus = status;
    const state = status?.state;
    if (state === 'Connected') {
      this.write('tunnel-status', `Tunnel: On (${formatBytes(status.stats?.bytes_encrypted)})`, ON_COLOUR);
    } else if (state === 'Connecting') {
      this.write('tunnel-status', 'Tunnel: ...', PENDING_COLOUR);
    } else {
      this.write('tunnel-status', 'Tunnel: Off');
    }
  }

  async updateMeshStatus() {
    let count = 0;
    try {
      count = Number(await this.invoke('get_mesh_peer_count')) || 0;
    } catch {
      count = 0;
    }
    this.meshStatus = { connected: count > 0, peer_count: count, sync_status: count > 0 ? 'synced' : 'offline' };
    this.writeMeshLabel();
  }

  // One label from both peer tables, whichever of the two answers of a poll
  // comes last: the joined mesh's own peers while it listens, the community
  // node's peers otherwise.
  writeMeshLabel() {
    const stats = this.meshStats;
    if (stats?.listening) {
      if (stats.peer_count > 0) this.write('mesh-peers', `Mesh: ${stats.peer_count} peers`, ON_COLOUR);
      else this.write('mesh-peers', 'Mesh: Listening', PENDING_COLOUR);
      return;
    }
    const count = this.meshStatus?.peer_count ?? 0;
    if (count > 0) this.write('mesh-peers', `Mesh: ${count}`, ON_COLOUR);
    else this.write('mesh-peers', 'Mesh: Offline');
  }

  async updateMeshStats() {
    let stats;
    try {
      stats = await this.invoke('mesh_get_stats');
    } catch {
      return;
    }
    this.meshStats = stats;
    this.measureMeshTraffic(stats);
    this.writeMeshLabel();
  }

  // A mesh that is not joined moves nothing; a joined one has a rate once a
  // second poll has seen how far its byte counters moved since the first.
  measureMeshTraffic(stats) {
    if (!stats?.listening) {
      this.meshSample = null;
      this.meshBytesPerSecond = 0;
      return;
    }
    const sample = { at: this.now(), bytes: (Number(stats.bytes_sent) || 0) + (Number(stats.bytes_received) || 0) };
    const previous = this.meshSample;
    const seconds = previous ? (sample.at - previous.at) / 1000 : 0;
    this.meshBytesPerSecond = seconds > 0 && sample.bytes >= previous.bytes ? (sample.bytes - previous.bytes) / seconds : null;
    this.meshSample = sample;
  }

  // What the sidebar shows of the mesh, as measured by the last polls: the
  // peers of the joined mesh, or else those of the community node; its
  // traffic in bytes per second (null while not yet measured); whether it is
  // joined.
  getMeshFigures() {
    const listening = this.meshStats?.listening === true;
    return {
      peers: listening ? Number(this.meshStats.peer_count) || 0 : this.meshStatus.peer_count,
      bytesPerSecond: this.meshBytesPerSecond,
      listening,
    };
  }

  async updateDnsStats() {
    let stats;
    try {
      stats = await this.invoke('dns_get_stats');
    } catch {
      return;
    }
    this.dnsStats = stats;
    this.write('dns-status', dnsStatusText(stats), ON_COLOUR);
  }

  async updateDunmarshBalance() {
    let balance = 0;
    try {
      balance = Number(await this.invoke('get_dunmarsh_balance')) || 0;
    } catch {
      balance = 0;
    }
    this.dunmarshBalance = balance;
    this.write('dunmarsh-balance', `${balance} LC`, balance > 0 ? WALLET_COLOUR : undefined);
  }

  async toggleZvpn() {
    return (await this.tryToggleZvpn()).connected;
  }

  // The toggle with its failure kept: {connected, error}, where error is the
  // native side's reason or null.
  async tryToggleZvpn() {
    try {
      const connected = await this.invoke('zvpn_toggle');
      this.logger.log(`[StatusManager] ZVPN toggled: ${connected ? 'connected' : 'disconnected'}`);
      await this.updateZvpnStatus();
      return { connected: connected === true, error: null };
    } catch (error) {
      this.logger.error('[StatusManager] Failed to toggle ZVPN:', error);
      return { connected: false, error: errorText(error) };
    }
  }

  async connectZvpn(nodeId) {
    try {
      await this.invoke('zvpn_connect', { nodeId: nodeId ?? null });
      await this.updateZvpnStatus();
    } catch (error) {
      this.logger.error('[StatusManager] Failed to connect ZVPN:', error);
      throw error;
    }
  }

  async disconnectZvpn() {
    try {
      await this.invoke('zvpn_disconnect');
      await this.updateZvpnStatus();
    } catch (error) {
      this.logger.error('[StatusManager] Failed to disconnect ZVPN:', error);
      throw error;
    }
  }

  async getZvpnNodes() {
    try {
      return await this.invoke('zvpn_get_nodes');
    } catch (error) {
      this.logger.warn('[StatusManager] Failed to get ZVPN nodes:', error);
      return [];
    }
  }

  async getZvpnStats() {
    try {
      return await this.invoke('zvpn_get_stats');
    } catch {
      return null;
    }
  }

  getZvpnState() {
    return this.zvpnState;
  }

  getMeshStatus() {
    return this.meshStatus;
  }

  getDunmarshBalance() {
    return this.dunmarshBalance;
  }

  getTunnelStatus() {
    return this.tunnelStatus;
  }

  getMeshStats() {
    return this.meshStats;
  }

  getDnsStats() {
    return this.dnsStats;
  }

  formatBytes(n) {
    return formatBytes(n);
  }

  destroy() {
    if (this.updateInterval !== null) this.win.clearInterval(this.updateInterval);
    this.updateInterval = null;
  }
}
