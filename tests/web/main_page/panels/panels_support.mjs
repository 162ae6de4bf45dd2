// Opens the built main page in headless Chromium with a fake native side for
// the status bar, settings and import flows. The fake keeps the state the
// native services would (ZVPN connected or not, the mesh joined or not, the
// DNS provider, the stored history and bookmarks, the card windows) and
// records every message in window.__calls.
import { READY, openPage, pageFixture, waitForLog } from '../page/page_support.mjs';
import { checkBounds, checkCall } from '../page/command_table.mjs';
import { DEADLINE_MS } from '../../../support/eventually.mjs';
import { withPage } from '../../../support/browser_page.mjs';

export { pageFixture, waitForLog };

// Runs in the page before its scripts. `scenario` is plain data:
//   zvpn: initial state (text or {Error}); toggleError: text the toggle fails with
//   nodes, zvpnStats, meshStats, dnsStats, balance, peerCount, leak
//   profiles, importResult, extensions
//   fail: {command: error text} for commands that must fail
//   failCardUrls: urls whose create_card_webview fails
//   settingsFile: the text of the program's settings file (none when absent)
// Tests change the answers of a running page through window.__scenario.
function panelCommands(scenario) {
  const state = {
    zvpn: scenario.zvpn ?? 'Disconnected',
    meshListening: !!scenario.meshStats?.listening,
    provider: scenario.dnsStats?.provider ?? 'cloudflare',
    history: [],
    bookmarks: [],
    windows: window.__windows,
    peers: [],
    settingsFile: scenario.settingsFile ?? null,
  };
  window.__native = state;
  const meshStats = () => ({
    listening: state.meshListening,
    peer_count: state.peers.length,
    discovery_rounds: 0,
    local_peer_id: '0123456789abcdef-peer',
    bytes_sent: 0,
    bytes_received: 0,
    messages_relayed: 0,
    uptime_seconds: 0,
    ...(scenario.meshStats ?? {}),
  });
  const answers = {
    zvpn_get_state: () => state.zvpn,
    zvpn_toggle: () => {
      if (scenario.toggleError) throw scenario.toggleError;
      state.zvpn = state.zvpn === 'Connected' ? 'Disconnected' : 'Connected';
      return state.zvpn === 'Connected';
    },
    zvpn_connect: () => {
      state.zvpn = 'Connected';
      return null;
    },
    zvpn_disconnect: () => {
      state.zvpn = 'Disconnected';
      return null;
    },
    zvpn_get_nodes: () => scenario.nodes ?? [],
    zvpn_get_stats: () =>
      scenario.zvpnStats ?? { bytes_sent: 0, bytes_received: 0, connected_since: null, current_node: null, latency_ms: 0 },
    tunnel_get_status: () => ({ state: 'Disconnected', stats: { bytes_encrypted: 0 }, config: {} }),
    tunnel_rotate_keys: () => null,
    get_mesh_peer_count: () => scenario.peerCount ?? 0,
    mesh_get_stats: meshStats,
    mesh_join: () => {
      if (state.meshListening) throw 'Already joined mesh network';
      state.meshListening = true;
      return null;
    },
    mesh_leave: () => {
      state.meshListening = false;
      return null;
    },
    mesh_add_peer: (a) => {
      if (!state.meshListening) throw 'Mesh not joined - call join() first';
      const id = `peer-${a.address}-0000000000`;
      state.peers.push(id);
      return id;
    },
    dns_get_stats: () => ({
      queries_total: 0,
      queries_cached: 0,
      queries_failed: 0,
      average_latency_ms: 0,
      cache_size: 0,
      cache_hit_rate: 0,
      per_provider: {},
      ...(scenario.dnsStats ?? {}),
      provider: state.provider,
    }),
    dns_set_provider: (a) => {
      state.provider = a.provider;
      return null;
    },
    dns_clear_cache: () => null,
    load_settings: () => {
      if (state.settingsFile === null) throw 'Settings file not found';
      return state.settingsFile;
    },
    save_settings: (a) => {
      state.settingsFile = a.settings;
      return null;
    },
    dns_leak_test: () =>
      scenario.leak ?? {
        leaked: false,
        configured_provider: state.provider,
        detected_resolvers: [],
        test_domain: 'test',
        timestamp: 0,
      },
    get_dunmarsh_balance: () => scenario.balance ?? 0,
    spawn_wexa_window: () => null,
    discover_chrome_profiles: () => scenario.profiles ?? [],
    import_chrome_full: () => {
      if (!scenario.importResult) throw 'Failed to open Bookmarks';
      return scenario.importResult;
    },
    check_chrome_extensions: () => scenario.extensions ?? [],
    add_history_entry: (a) => {
      state.history.push(a);
      return null;
    },
    clear_history: (a) => {
      state.history = a.olderThan > 0 ? state.history.filter((entry) => entry.visitTime >= a.olderThan) : [];
      return null;
    },
    add_bookmark: (a) => {
      state.bookmarks.push(a);
      return null;
    },
  };
  // Dialogs are answered by the test: window.__confirmAnswer, and alerts kept.
  window.__alerts = [];
  window.__confirms = [];
  window.__confirmAnswer = true;
  window.alert = (text) => window.__alerts.push(String(text));
  window.confirm = (text) => {
    window.__confirms.push(String(text));
    return window.__confirmAnswer;
  };
  return answers;
}

// Opens the page, with the database down unless `database` gives the base
// address of a running server, and the first-run flag set unless `storage`
// says otherwise. Pages opened in one given `context` share its fake native
// side (from the first opening's scenario) and its local storage.
export async function openPanelsPage(
  browser,
  baseUrl,
  { scenario = {}, storage = { ovex_migrated: 'true' }, database = null, dbToken = '', context = null } = {},
) {
  const opened = await openPage(browser, baseUrl, { scenario, storage, database, dbToken, context, tables: [panelCommands] });
  await waitForLog(opened.page, opened.logs, READY);
  return opened;
}

// Runs `body({ context, page, logs })` on a page that openPanelsPage opens
// with `options` on the fixture's server, and closes it when the body ends.
export function withPanelsPage(fixture, options, body) {
  return withPage(() => openPanelsPage(fixture.browser, fixture.server.url, options), body);
}

export async function calls(page, command) {
  const all = await page.evaluate(() => window.__calls.filter((c) => c.kind === 'invoke'));
  return command ? all.filter((c) => c.cmd === command) : all;
}

export async function clearCalls(page) {
  await page.evaluate(() => (window.__calls.length = 0));
}

// Every command the page sent is one of the program's, with its exact keys.
export async function assertCallsFit(page, assert) {
  for (const message of await calls(page)) {
    assert.equal(checkCall(message.cmd, message.args), null);
    if (message.args?.bounds) assert.equal(checkBounds(message.args.bounds), null, message.cmd);
  }
}

// Answers what the predicate answered once it held.
export async function waitFor(page, predicate, arg, what) {
  try {
    const handle = await page.waitForFunction(predicate, arg, { timeout: DEADLINE_MS });
    return await handle.jsonValue();
  } catch (error) {
    throw new Error(`${what}: ${error.message}`);
  }
}
