// The settings dialog's "Lattice Mesh" tab: ZVPN, mesh, tunnel keys, secure
// DNS and the native engine, each tile driving its native commands.
import { listen as shellListen } from '../../shared/ovex_api.js';
import { el } from '../ui/dom.js';
import { actionButton, FAILED_COLOUR, field, inertButton, note, paint, sayFailure, select, statusLine, tile } from './controls.js';
import { leakTestRan } from './privacy_dashboard.js';
import { DNS_PROVIDER_KEY, keepProgramSetting } from './program_settings.js';
import { errorText, zvpnStateName } from './status_manager.js';

export const MESH_LISTEN_PORT = 9000;
const ON = '#00d4aa';
const PENDING = '#fbbf24';
// Dim, yet at the contrast of WCAG AA (4.5:1) on the dialog's glass.
const DIM = 'rgba(255, 255, 255, 0.7)';
export const PROVIDER_NOT_KEPT = 'Not saved: the DNS provider is in use now but goes back to the first one at the next start';

export function fmtBytes(n) {
  const value = Number(n) || 0;
  if (value < 1024) return `${value} B`;
  if (value < 1024 * 1024) return `${(value / 1024).toFixed(1)} KB`;
  return `${(value / (1024 * 1024)).toFixed(1)} MB`;
}

// The ZVPN manager's node latencies are the figures of its built-in node
// list, never a round trip it timed; the tab says so rather than show them.
export const NOT_MEASURED = 'not measured';

export function nodeOptionText(node) {
  const latency = node.latency_ms === undefined || node.latency_ms === null ? '' : `(${NOT_MEASURED})`;
  return `${node.name} - ${node.location} ${latency}`;
}

export function zvpnStatsText(stats) {
  return `Sent: ${fmtBytes(stats.bytes_sent)} | Recv: ${fmtBytes(stats.bytes_received)} | Latency: ${NOT_MEASURED}`;
}

export function meshStateText(stats) {
  return `Listening | ${stats.peer_count} peers | ${stats.discovery_rounds} rounds`;
}

export function meshStatsText(stats) {
  const peer = String(stats.local_peer_id ?? '').slice(0, 12);
  return `PeerID: ${peer}... | Sent: ${stats.bytes_sent} | Recv: ${stats.bytes_received} | Relayed: ${stats.messages_relayed}`;
}

export function dnsStatsLine(stats) {
  const rate = Math.round(Number(stats.cache_hit_rate) || 0);
  const latency = (Number(stats.average_latency_ms) || 0).toFixed(1);
  return `${stats.queries_total} queries | ${stats.queries_cached} cached (${rate}%) | ${stats.cache_size} entries | Avg ${latency}ms`;
}

const button = (id, text, className) => actionButton(text, { id, className });

export function renderLatticeTab() {
  const body = el('div', { className: 'settings-tab-body settings-lattice' });
  body.append(
    tile('ZVPN - Lattice VPN', [
      field('ZVPN Status', el('div', { className: 'settings-inline' }, [
        el('span', { id: 'zvpn-settings-state', className: 'settings-state', text: 'Checking...' }),
        button('zvpn-toggle-btn', 'Toggle'),
      ])),
      statusLine('zvpn-toggle-status'),
      field('Select Node', select('zvpn-node-select', [['', 'Loading nodes...']], '')),
      el('div', { id: 'zvpn-stats-display', className: 'settings-stats' }),
    ]),
    tile('Mesh Network', [
      field('Mesh Status', el('div', { className: 'settings-inline' }, [
        el('span', { id: 'mesh-settings-state', className: 'settings-state', text: 'Checking...' }),
        button('mesh-join-btn', 'Join'),
        button('mesh-leave-btn', 'Leave'),
      ])),
      field('Add Peer Address', el('div', { className: 'settings-inline' }, [
        el('input', { id: 'mesh-peer-input', className: 'settings-input', attrs: { type: 'text', placeholder: '192.168.1.100:9000' } }),
        button('mesh-add-peer-btn', 'Add'),
      ])),
      statusLine('mesh-action-status'),
      field('Routing Mode', select('p2p-mode-select', [
        ['gossip', 'Lattice Gossip (Self-Healing)'],
        ['dht', 'Distributed Hash Table (Structured)'],
        ['relay', 'Orbital Relay (High Speed)'],
      ], 'gossip')),
      el('div', { id: 'mesh-stats-display', className: 'settings-stats' }),
    ]),
    tile('Tunnel Encryption', [
      field('Auto-Connect Tunnel', el('input', { id: 'tunnel-auto-connect', attrs: { type: 'checkbox' } })),
      field('Key Rotation Interval (seconds)', el('input', {
        id: 'tunnel-rotation-interval',
        className: 'settings-input',
        attrs: { type: 'number', value: '3600', min: '60' },
      })),
      button('tunnel-rotate-now', 'Rotate Keys Now'),
      statusLine('tunnel-rotate-status'),
    ]),
    tile('Secure DNS', [
      field('DNS Provider', select('dns-provider-select', [
        ['cloudflare', 'Cloudflare (1.1.1.1)'],
        ['google', 'Google (8.8.8.8)'],
        ['quad9', 'Quad9 (9.9.9.9)'],
      ], 'cloudflare')),
      el('div', { className: 'settings-inline' }, [button('dns-leak-test-btn', 'Run Leak Test'), button('dns-clear-cache-btn', 'Clear DNS Cache')]),
      statusLine('dns-leak-status'),
      el('div', { id: 'dns-stats-display', className: 'settings-stats' }),
    ]),
    tile('Wexa Native Engine', [
      note("Launches the Wexa engine's native GPU surface for card rendering."),
      button('wexa-launch-btn', 'Launch Wexa Surface'),
      statusLine('wexa-launch-status'),
    ]),
    tile('Stealth & Obfuscation', [
      el('div', { className: 'settings-inline' }, [
        inertButton('Standard', { className: 'settings-choice-btn' }),
        inertButton('Ghost (High)', { className: 'settings-choice-btn highlighted' }),
        inertButton('Void (Max)', { className: 'settings-choice-btn' }),
      ]),
    ]),
  );
  return body;
}

// Sent by the native side when a painter that started has stopped drawing.
export const PAINTER_ENDED_EVENT = 'wexa-painter-ended';

// Wires the buttons at once, then reads the current figures one after the
// other; a read that fails leaves its placeholder.

export async function wireLatticeTab(
  root,
  { invoke, listen = shellListen, logger = console, win = root.ownerDocument.defaultView, reportUnsaved = () => {} },
) {
  const $ = (id) => root.querySelector(`#${id}`);
  const zvpnState = $('zvpn-settings-state');
  const meshState = $('mesh-settings-state');
  const meshDisplay = $('mesh-stats-display');
  const later = (ms, action) => win.setTimeout(action, ms);

  const showZvpnState = async () => {
    const name = zvpnStateName(await invoke('zvpn_get_state'));
    paint(zvpnState, name, name === 'Connected' ? ON : name === 'Connecting' ? PENDING : DIM);
  };
  const toggle = $('zvpn-toggle-btn');
  const toggleStatus = $('zvpn-toggle-status');
  toggle.addEventListener('click', async () => {
    toggle.textContent = 'Switching...';
    toggle.disabled = true;
    paint(toggleStatus, '');
    try {
      const connected = await invoke('zvpn_toggle');
      if (connected) paint(zvpnState, 'Connected', ON);
      else paint(zvpnState, 'Disconnected', DIM);
      zvpnState.title = '';
    } catch (error) {
      logger.error('[Settings] ZVPN toggle failed:', error);
      // The state line shows the state the refusal left; the line below it
      // says why.
      zvpnState.title = `Toggle failed: ${errorText(error)}`;
      sayFailure(toggleStatus, zvpnState.title);
      await readInto(showZvpnState);
    }
    toggle.textContent = 'Toggle';
    toggle.disabled = false;
  });

  const join = $('mesh-join-btn');
  const meshStatus = $('mesh-action-status');
  join.addEventListener('click', async () => {
    join.disabled = true;
    join.textContent = 'Joining...';
    paint(meshStatus, '');
    try {
      await invoke('mesh_join', { listenPort: MESH_LISTEN_PORT });
      paint(meshState, 'Joined', ON);
      join.title = '';
    } catch (error) {
      logger.error('[Settings] Mesh join failed:', error);
      join.title = `Join failed: ${errorText(error)}`;
      sayFailure(meshStatus, join.title);
    }
    join.textContent = 'Join';
    join.disabled = false;
  });

  const leave = $('mesh-leave-btn');
  leave.addEventListener('click', async () => {
    paint(meshStatus, '');
    try {
      await invoke('mesh_leave');
      paint(meshState, 'Left', DIM);
      leave.title = '';
    } catch (error) {
      logger.error('[Settings] Mesh leave failed:', error);
      leave.title = `Leave failed: ${errorText(error)}`;
      sayFailure(meshStatus, leave.title);
    }
  });

  const peerInput = $('mesh-peer-input');
  $('mesh-add-peer-btn').addEventListener('click', async () => {
    const address = peerInput.value.trim();
    // Nothing is asked of the mesh without an address; the user is told why.
    if (address) paint(meshStatus, '');
    else sayFailure(meshStatus, 'Enter a peer address (host:port) to add.');
    if (!address) return;
    // The mesh answers once the peer did, or when it gave up waiting for it.
    meshDisplay.textContent = `Connecting to ${address}...`;
    try {
      const peerId = await invoke('mesh_add_peer', { address });
      peerInput.value = '';
      meshDisplay.textContent = `Added peer: ${String(peerId).slice(0, 12)}...`;
    } catch (error) {
      logger.error('[Settings] Add peer failed:', error);
      meshDisplay.textContent = `Add peer failed: ${errorText(error)}`;
    }
  });

  const rotate = $('tunnel-rotate-now');
  const rotateStatus = $('tunnel-rotate-status');
  rotate.addEventListener('click', async () => {
    paint(rotateStatus, '');
    try {
      await invoke('tunnel_rotate_keys');
      rotate.textContent = 'Keys Rotated!';
      later(2000, () => (rotate.textContent = 'Rotate Keys Now'));
      rotate.title = '';
    } catch (error) {
      logger.error('[Settings] Key rotation failed:', error);
      rotate.title = `Rotation failed: ${errorText(error)}`;
      sayFailure(rotateStatus, rotate.title);
    }
  });

  const provider = $('dns-provider-select');
  // The provider in use: a refused switch goes back to it.
  let chosen = provider.value;
  provider.addEventListener('change', async () => {
    try {
      await invoke('dns_set_provider', { provider: provider.value });
      chosen = provider.value;
      provider.title = '';
    } catch (error) {
      logger.error('[Settings] DNS provider switch failed:', error);
      provider.value = chosen;
      provider.title = `Switch failed: ${errorText(error)}`;
      sayFailure($('dns-leak-status'), provider.title);
      return;
    }
    // The program starts with the provider kept in its settings file.
    try {
      await keepProgramSetting(invoke, DNS_PROVIDER_KEY, chosen);
    } catch (error) {
      logger.error('[Settings] DNS provider not kept:', error);
      reportUnsaved(`${PROVIDER_NOT_KEPT} (${errorText(error)})`);
    }
  });

  const leak = $('dns-leak-test-btn');
  const leakReady = () => {
    leak.textContent = 'Run Leak Test';
    leak.style.borderColor = '';
    leak.title = '';
    leak.disabled = false;
  };
  const leakStatus = $('dns-leak-status');
  leak.addEventListener('click', async () => {
    leak.textContent = 'Testing...';
    leak.disabled = true;
    paint(leakStatus, '');
    try {
      const result = await invoke('dns_leak_test');
      if (!leakTestRan(result)) {
        leak.textContent = 'Not Tested';
        leak.style.color = PENDING;
        leak.title = result.error ?? '';
        paint(leakStatus, `The leak test could not run: ${result.error ?? 'no answer from the plain DNS resolvers'}`, PENDING);
      } else if (result?.leaked) {
        leak.textContent = 'LEAKED!';
        leak.style.borderColor = '#ff4444';
        leak.style.color = '#ff4444';
      } else {
        leak.textContent = 'No Leaks';
        leak.style.color = ON;
      }
      later(3000, () => {
        leakReady();
        leak.style.color = '#ff00de';
      });
    } catch (error) {
      sayFailure(leakStatus, `The leak test failed: ${errorText(error)}`);
      leakReady();
    }
  });

  const clear = $('dns-clear-cache-btn');
  clear.addEventListener('click', async () => {
    try {
      await invoke('dns_clear_cache');
      clear.textContent = 'Cleared!';
      later(2000, () => (clear.textContent = 'Clear DNS Cache'));
    } catch (error) {
      logger.error('[Settings] DNS cache clear failed:', error);
    }
  });

  const launch = $('wexa-launch-btn');
  const launchReady = () => {
    paint(launch, 'Launch Wexa Surface', '#00f2fe');
    launch.disabled = false;
  };
  const launchStatus = $('wexa-launch-status');
  launch.addEventListener('click', async () => {
    launch.disabled = true;
    launch.textContent = 'Launching...';
    paint(launchStatus, '');
    // The command answers once the painter draws; the surface stays active
    // only until the native side says the painter stopped (its window was
    // closed), which may come at any time after, so the listener is in place
    // before the command is sent.
    let stopListening = null;
    try {
      stopListening = await listen(PAINTER_ENDED_EVENT, () => {
        stopListening?.();
        launchReady();
      });
      await invoke('spawn_wexa_window');
      launch.title = '';
      if (launch.disabled) paint(launch, 'Wexa Surface Active', ON);
    } catch (error) {
      stopListening?.();
      logger.error('[Settings] Wexa launch failed:', error);
      paint(launch, 'Launch Failed', FAILED_COLOUR);
      launch.title = `Launch failed: ${errorText(error)}`;
      sayFailure(launchStatus, `The surface could not start: ${errorText(error)}`);
      later(3000, launchReady);
    }
  });

  await readInto(showZvpnState);

  const nodeSelect = $('zvpn-node-select');
  const onlyOption = (text) => nodeSelect.replaceChildren(el('option', { text, attrs: { value: '' } }));
  try {
    const nodes = await invoke('zvpn_get_nodes');
    if (!Array.isArray(nodes) || nodes.length === 0) onlyOption('No nodes available');
    else nodeSelect.replaceChildren(...nodes.map((node) => el('option', { text: nodeOptionText(node), attrs: { value: String(node.id) } })));
  } catch {
    onlyOption('Service unavailable');
  }

  await readInto(async () => {
    $('zvpn-stats-display').textContent = zvpnStatsText(await invoke('zvpn_get_stats'));
  });
  await readInto(async () => {
    const stats = await invoke('mesh_get_stats');
    if (stats.listening) paint(meshState, meshStateText(stats), ON);
    else paint(meshState, 'Not joined', DIM);
    meshDisplay.textContent = meshStatsText(stats);
  });
  await readInto(async () => {
    const stats = await invoke('dns_get_stats');
    $('dns-stats-display').textContent = dnsStatsLine(stats);
    if ([...provider.options].some((o) => o.value === stats.provider)) {
      provider.value = stats.provider;
      chosen = stats.provider;
    }
  });
}

async function readInto(read) {
  try {
    await read();
  } catch {
    // The placeholder stays; the next opening of the tab reads again.
  }
}
