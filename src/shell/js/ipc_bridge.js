// The one way from an application page to the shell's "ovexIpc" handler. The
// shell runs this script in a script world of its own, and only in the top
// frame of pages of the application's origin: the handler lives in that world,
// where no page script (and no frame of another origin) can reach it.
//
// The page asks with an "ovex-ipc-request" event on its window, whose detail
// is the JSON text {id, message}; the answer is an "ovex-ipc-reply" event whose
// detail is the JSON text {id, reply}, reply being the shell's answer as the
// JSON text it wrote.
(() => {
  const handler = window.webkit.messageHandlers.ovexIpc;
  window.addEventListener('ovex-ipc-request', (event) => {
    if (typeof event.detail !== 'string') return;
    let request;
    try {
      request = JSON.parse(event.detail);
    } catch {
      return;
    }
    if (!request || typeof request !== 'object') return;
    const { id, message } = request;
    // Tells the page that the request was taken.
    event.preventDefault();
    // The shell checks the address of the frame that sent the message; read
    // here, it is what the frame shows, whatever the page's scripts do.
    handler.postMessage({ frame: location.href, message }).then(
      (reply) => window.dispatchEvent(new CustomEvent('ovex-ipc-reply', { detail: JSON.stringify({ id, reply }) })),
      // A message the shell drops is never answered.
      () => {},
    );
  });
})();
