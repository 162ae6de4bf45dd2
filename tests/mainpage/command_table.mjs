// The native commands a page may call, with the JSON argument keys each one
// reads (services, the application handle and the window are not keys).
export const COMMANDS = {
  close_window: [],
  maximize_window: [],
  minimize_window: [],
  create_tab_window: ['url'],
  update_tab_info: ['tabId', 'title', 'url', 'favicon'],
  get_all_tabs: [],
  focus_tab_window: ['tabId'],
  close_tab_window: ['tabId'],
  create_card_webview: ['cardId', 'url', 'bounds', 'stealth'],
  update_card_webview: ['cardId', 'bounds'],
  set_card_webview_visibility: ['cardId', 'visible'],
  close_card_webview: ['cardId'],
  webview_go_back: ['id'],
  webview_go_forward: ['id'],
  webview_reload: ['id'],
  webview_get_url: ['id'],
  capture_webview_screenshot: ['id'],
  start_download: ['url', 'filename'],
  spawn_wexa_window: [],
  get_protocol_content: ['protocol'],
  get_system_status: [],
  get_mesh_peer_count: [],
  get_dunmarsh_balance: [],
  upload_z3_manifest: ['manifest'],
};

// Keys that may be left out because the command reads them as optional.
export const OPTIONAL_KEYS = { update_tab_info: ['title', 'url', 'favicon'] };

// The shell operations the main window's permission list grants.
export const GRANTED_OPERATIONS = [
  'window.start_dragging',
  'window.minimize',
  'window.maximize',
  'window.unmaximize',
  'window.is_maximized',
  'window.close',
  'window.show',
  'window.hide',
  'window.set_position',
  'window.set_size',
  'event.listen',
  'event.unlisten',
];

// The reason a call does not fit the table, or null when it does.
export function checkCall(cmd, args) {
  const keys = COMMANDS[cmd];
  if (!keys) return `unknown command ${cmd}`;
  const given = Object.keys(args ?? {}).sort();
  const optional = OPTIONAL_KEYS[cmd] ?? [];
  const extra = given.filter((k) => !keys.includes(k));
  const missing = keys.filter((k) => !optional.includes(k) && !given.includes(k));
  if (extra.length || missing.length) return `${cmd}: extra keys [${extra}] missing keys [${missing}]`;
  return null;
}

export function checkBounds(bounds) {
  for (const key of ['x', 'y', 'width', 'height']) {
    if (!Number.isInteger(bounds?.[key])) return `bounds.${key} is not a whole number: ${bounds?.[key]}`;
  }
  return null;
}
