// The script API that the shell gives the application's pages, as the global
// `window.__OVEX__`. The main page bundles this same module.
//
// Transport: a WebKit script message with reply on the handler "ovexIpc". The
// shell injects `window.__OVEX_INTERNALS__` (holding the per-run invoke key)
// only into pages of the application's own origin; other pages get the API
// without a key, and the shell refuses what they ask.

function internals() {
  return window.__OVEX_INTERNALS__ || {};
}

function post(message) {
  const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.ovexIpc;
  if (!handler) return Promise.reject('IPC is not available in this page');
  message.key = internals().key;
  return handler.postMessage(message).then((reply) => {
    if (reply && reply.ok) return reply.value;
    throw reply ? reply.error : 'no reply';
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
export async function listen(event, handler) {
  const listeners = registry();
  const id = listeners.nextId++;
  await shellOperation('event.listen', { event, id });
  if (!listeners.byEvent.has(event)) listeners.byEvent.set(event, new Map());
  listeners.byEvent.get(event).set(id, handler);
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
