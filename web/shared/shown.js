// Tells an animation whether its element can be seen, so that it draws only
// then: an element is shown while it is in the document, laid out, inside the
// viewport and its document is visible (not a minimised window or a hidden
// tab). The intersection observer reports a detached element, one without a
// box (display: none) and one scrolled out of view alike, and it costs no style
// read per frame.
//
// Until the first report an element counts as shown, so that an animation
// started on it draws its first frame at once.
export function watchShown(element, onChange) {
  const doc = element?.ownerDocument;
  const view = doc?.defaultView;
  let inView = true;
  let last = null;
  const report = () => {
    const shown = inView && doc?.visibilityState !== 'hidden';
    if (shown === last) return;
    last = shown;
    onChange(shown);
  };
  const observer =
    typeof view?.IntersectionObserver === 'function'
      ? new view.IntersectionObserver((entries) => {
          inView = entries[entries.length - 1].isIntersecting;
          report();
        })
      : null;
  observer?.observe(element);
  doc?.addEventListener?.('visibilitychange', report);
  return {
    stop() {
      observer?.disconnect();
      doc?.removeEventListener?.('visibilitychange', report);
    },
  };
}

// An animation-frame loop that runs `step` once per frame while `element` is
// shown, and asks for no frame while it is not. Started means wanted: the
// loop goes on by itself when the element is shown again.
export class ShownFrameLoop {
  constructor(element, step) {
    this.element = element;
    this.step = step;
    this.frame = null;
    this.running = false;
    this.shown = true;
    this.watcher = null;
    this.tick = () => {
      this.frame = null;
      if (!this.running || !this.shown) return;
      this.step();
      this.request();
    };
  }

  get view() {
    return this.element.ownerDocument.defaultView;
  }

  start() {
    if (this.running) return;
    this.running = true;
    this.shown = true;
    this.watcher = watchShown(this.element, (shown) => {
      this.shown = shown;
      if (shown) this.request();
      else this.cancel();
    });
    this.request();
  }

  stop() {
    this.running = false;
    this.cancel();
    this.watcher?.stop();
    this.watcher = null;
  }

  request() {
    if (!this.running || this.frame !== null) return;
    this.frame = this.view.requestAnimationFrame(this.tick);
  }

  cancel() {
    if (this.frame === null) return;
    this.view.cancelAnimationFrame(this.frame);
    this.frame = null;
  }
}
