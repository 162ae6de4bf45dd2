// The one way from an application page to the shell's "ovexIpc" handler. The
// shell runs this script in a script world of its own, and only in the top
// frame of pages of the application's origin: the handler lives in that world,
// where no page script (and no frame of another origin) can reach it.
//
// The page asks with an "ovex-ipc-request" event on its window, whose detail
// is the JSON text {id, message}, message being the page's message as the JSON
// text the page wrote; the answer is an "ovex-ipc-reply" event whose detail is
// the JSON text {id, reply}, reply being the shell's answer as the JSON text it
// wrote. The message text goes to the shell as it is, so the shell alone reads
// it, with the limits it puts on every outside text.
(() => {
  const handler = window.webkit.messageHandlers.ovexIpc;
  const reply = (id, text) => window.dispatchEvent(new CustomEvent('ovex-ipc-reply', { detail: JSON.stringify({ id, reply: text }) }));
  // A message the shell refuses at the door is rejected with the reason; the
  // page's call is refused with it, so that every call the page makes settles.
  const refusal = (error) => {
    const reason = typeof error === 'string' ? error : error && error.message;
    return JSON.stringify({ ok: false, error: reason ? String(reason) : 'the shell refused the call' });
  };
  window.addEventListener('ovex-ipc-request', (event) => {
    if (typeof event.detail !== 'string') return;
    let request;
    try {
      request = JSON.parse(event.detail);
    } catch {
      return;
    }
    if (!request || typeof request !== 'object' || typeof request.message !== 'string') return;
    const { id, message } = request;
    // Tells the page that the request was taken.
    event.preventDefault();
    // The shell checks the address of the frame that sent the message; read
    // here, it is what the frame shows, whatever the page's scripts do.
    let sent;
    try {
      sent = handler.postMessage({ frame: location.href, message });
    } catch (error) {
      sent = Promise.reject(error);
    }
    sent.then(
      (text) => reply(id, typeof text === 'string' ? text : refusal('the shell gave no answer')),
      (error) => reply(id, refusal(error)),
    );
  });
})();
