// The script API that the shell gives the application's pages, as the global
// `window.__OVEX__`. The main page bundles this same module.
//
// Transport: the shell's IPC bridge (src/shell/js/ipc_bridge.js), which the
// shell runs in a script world of its own in the application's pages only.
// A call is an "ovex-ipc-request" event on the window whose detail is the JSON
// text {id, message}, message being the call's own JSON text, which the bridge
// hands to the shell unread; its answer an "ovex-ipc-reply" event with the
// JSON text {id, reply}, reply being the shell's answer as the JSON text it
// wrote, so records keep their key order. The shell injects
// `window.__OVEX_INTERNALS__` (holding the per-run invoke key) into the same
// pages.

function internals() {
  return window.__OVEX_INTERNALS__ || {};
}

// One table of calls in flight per page, shared by every copy of this module
// in it (the global API and the copy a page bundles), so each answer settles
// the call that asked for it.
function calls() {
  if (!window.__OVEX_CALLS__) {
    const table = { nextId: 1, pending: new Map() };
    Object.defineProperty(window, '__OVEX_CALLS__', { value: table, enumerable: false });
    window.addEventListener('ovex-ipc-reply', (event) => {
      let answer;
      try {
        answer = JSON.parse(event.detail);
      } catch {
        return;
      }
      const settle = answer && table.pending.get(answer.id);
      if (!settle) return;
      table.pending.delete(answer.id);
      settle(answer.reply);
    });
  }
  return window.__OVEX_CALLS__;
}

function post(message) {
  message.key = internals().key;
  const table = calls();
  const id = table.nextId++;
  return new Promise((resolve, reject) => {
    // Written before the call is registered: arguments that the page's engine
    // cannot write as JSON reject the call here and leave nothing pending.
    const detail = JSON.stringify({ id, message: JSON.stringify(message) });
    table.pending.set(id, (text) => {
      let reply;
      try {
        reply = JSON.parse(text);
      } catch {
        reply = null;
      }
      if (reply && reply.ok) resolve(reply.value);
      else reject(reply ? reply.error : 'no reply');
    });
    const request = new CustomEvent('ovex-ipc-request', { cancelable: true, detail });
    // The bridge takes the request by cancelling it; in a page without it
    // nothing does.
    if (window.dispatchEvent(request)) {
      table.pending.delete(id);
      reject('IPC is not available in this page');
    }
  });
}

// Calls a native command; resolves with its JSON result, rejects with the error text.
export function invoke(cmd, args = {}) {
  if (args instanceof ArrayBuffer || ArrayBuffer.isView(args)) {
    const bytes =
      args instanceof ArrayBuffer
        ? new Uint8Array(args)
        : new Uint8Array(args.buffer, args.byteOffset, args.byteLength);
    return post({ kind: 'invoke', cmd, bytes: Array.from(bytes) });
  }
  return post({ kind: 'invoke', cmd, args });
}

function shellOperation(op, args = {}) {
  return post({ kind: 'shell', op, args });
}

// One registry per page, shared by every copy of this module in it (the global
// API and the copy a page bundles), so events reach whichever copy listened.
function registry() {
  if (!window.__OVEX_LISTENERS__) {
    Object.defineProperty(window, '__OVEX_LISTENERS__', {
      value: { nextId: 1, byEvent: new Map() },
      enumerable: false,
    });
  }
  return window.__OVEX_LISTENERS__;
}

// Subscribes to an event the native side sends; resolves with a function that
// removes the subscription.
// The handler is in place before the shell is asked, which may deliver the
// event's last value at once.
export async function listen(event, handler) {
  const listeners = registry();
  const id = listeners.nextId++;
  if (!listeners.byEvent.has(event)) listeners.byEvent.set(event, new Map());
  listeners.byEvent.get(event).set(id, handler);
  try {
    await shellOperation('event.listen', { event, id });
  } catch (error) {
    listeners.byEvent.get(event)?.delete(id);
    throw error;
  }
  return () => unlisten(event, id);
}

export async function unlisten(event, id) {
  const forEvent = registry().byEvent.get(event);
  if (forEvent) forEvent.delete(id);
  await shellOperation('event.unlisten', { event, id });
}

// Called by the shell with each event for this page.
function deliver(event, payload) {
  const forEvent = registry().byEvent.get(event);
  if (!forEvent) return;
  for (const handler of forEvent.values()) {
    try {
      handler({ event, payload });
    } catch (error) {
      console.error('[Events] listener failed:', error);
    }
  }
}

// Operations on the page's own window; the permission list decides which work.
export const currentWindow = {
  startDragging: () => shellOperation('window.start_dragging'),
  minimize: () => shellOperation('window.minimize'),
  maximize: () => shellOperation('window.maximize'),
  unmaximize: () => shellOperation('window.unmaximize'),
  isMaximized: () => shellOperation('window.is_maximized'),
  close: () => shellOperation('window.close'),
  show: () => shellOperation('window.show'),
  hide: () => shellOperation('window.hide'),
  setPosition: (x, y) => shellOperation('window.set_position', { x, y }),
  setSize: (width, height) => shellOperation('window.set_size', { width, height }),
  setTitle: (title) => shellOperation('window.set_title', { title }),
  setFullscreen: (fullscreen) => shellOperation('window.set_fullscreen', { fullscreen }),
};

// Secrets kept in the desktop's credential store rather than in the page:
// get resolves with the secret or null when none is kept under the name.
export const credentials = {
  get: (name) => post({ kind: 'credentials', op: 'get', args: { name } }),
  set: (name, secret) => post({ kind: 'credentials', op: 'set', args: { name, secret } }),
  delete: (name) => post({ kind: 'credentials', op: 'delete', args: { name } }),
};

export const opener = {
  openUrl: (url) => shellOperation('opener.open_url', { url }),
  openPath: (path) => shellOperation('opener.open_path', { path }),
};

export const sidecar = {
  spawn: (program, args = []) => shellOperation('sidecar.spawn', { program, args }),
  execute: (program, args = []) => shellOperation('sidecar.execute', { program, args }),
};

// Before the page's window closes (the window manager's close, the page's
// own close, the program asked to end) the shell awaits `save` for a few
// seconds at most; what it has not settled by then is lost.
export function onBeforeClose(save) {
  window.__OVEX_BEFORE_CLOSE__ = save;
}

export const api = {
  core: { invoke },
  credentials,
  event: { listen, unlisten },
  window: { getCurrent: () => currentWindow, ...currentWindow },
  opener,
  sidecar,
};

export function installGlobal() {
  if (!window.__OVEX__) {
    Object.defineProperty(window, '__OVEX__', { value: Object.freeze(api), enumerable: false });
  }
  if (!window.__OVEX_DELIVER__) {
    Object.defineProperty(window, '__OVEX_DELIVER__', { value: deliver, enumerable: false });
  }
}
