// Plays the shell's IPC bridge (src/shell/js/ipc_bridge.js) in a page that runs
// without the shell: each request event's message text goes, read back as the
// shell reads it, to the page's fake shell at
// `window.webkit.messageHandlers.ovexIpc` (looked up per request, so a test may
// wrap it later), and its answer object returns as the JSON text the shell
// would write; a fake that throws or rejects refuses the call, as the shell
// refuses one at its door. Self-contained, for Playwright's addInitScript and
// node's vm.
export function fakeIpcBridge() {
  window.addEventListener('ovex-ipc-request', (event) => {
    const { id, message } = JSON.parse(event.detail);
    if (typeof message !== 'string') return;
    event.preventDefault();
    const reply = (answer) =>
      window.dispatchEvent(new CustomEvent('ovex-ipc-reply', { detail: JSON.stringify({ id, reply: JSON.stringify(answer) }) }));
    let answer;
    try {
      answer = Promise.resolve(window.webkit.messageHandlers.ovexIpc.postMessage(JSON.parse(message)));
    } catch (error) {
      answer = Promise.reject(error);
    }
    answer.then(reply, (error) => reply({ ok: false, error: String(error && error.message ? error.message : error) }));
  });
}
