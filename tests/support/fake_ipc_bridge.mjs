// Plays the shell's IPC bridge (src/shell/js/ipc_bridge.js) in a page that runs
// without the shell: each request event goes to the page's fake shell at
// `window.webkit.messageHandlers.ovexIpc` (looked up per request, so a test may
// wrap it later), and its answer object returns as the JSON text the shell
// would write. Self-contained, for Playwright's addInitScript and node's vm.
export function fakeIpcBridge() {
  window.addEventListener('ovex-ipc-request', (event) => {
    const { id, message } = JSON.parse(event.detail);
    event.preventDefault();
    Promise.resolve(window.webkit.messageHandlers.ovexIpc.postMessage(message)).then((reply) =>
      window.dispatchEvent(new CustomEvent('ovex-ipc-reply', { detail: JSON.stringify({ id, reply: JSON.stringify(reply) }) })),
    );
  });
}
