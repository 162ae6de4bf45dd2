// The particle background of the community page's own layer, which rests
// while the page is not shown and ends with it. The library keeps its
// instances in a list that a second run of the library empties, so the
// instance is held here once found.
export class ParticleBackground {
  constructor(app) {
    this.app = app;
    this.host = null;
    this.pJS = null;
    this.paused = false;
    app.addController(this);
  }

  // host: the element the page's start script draws the particles into.
  attach(host) {
    this.host = host;
    this.instance();
  }

  instance() {
    const host = this.host;
    if (!this.pJS && host) {
      const found = (globalThis.pJSDom ?? []).find((entry) => host.contains(entry?.pJS?.canvas?.el));
      this.pJS = found?.pJS ?? null;
    }
    return this.pJS;
  }

  hostPaused() {
    const pJS = this.instance();
    if (!pJS || this.paused) return;
    this.paused = true;
    globalThis.cancelAnimationFrame(pJS.fn.drawAnimFrame);
  }

  hostResumed() {
    const pJS = this.instance();
    if (!pJS || !this.paused) return;
    this.paused = false;
    // The library's draw asks for the next frame itself.
    pJS.fn.vendors.draw();
  }

  // Ends the particle background for good: its frames, the listeners it gave
  // the window (noted by the page's start script), and its place in the
  // library's list (the library's own teardown would drop the whole list).
  hostDisconnected() {
    const pJS = this.instance();
    if (!pJS) return;
    globalThis.cancelAnimationFrame(pJS.fn.drawAnimFrame);
    for (const [type, listener, options] of pJS.windowListeners ?? [])
      globalThis.removeEventListener(type, listener, options);
    pJS.windowListeners = [];
    const list = globalThis.pJSDom;
    const index = Array.isArray(list) ? list.findIndex((entry) => entry?.pJS === pJS) : -1;
    if (index >= 0) list.splice(index, 1);
    this.pJS = null;
  }
}
