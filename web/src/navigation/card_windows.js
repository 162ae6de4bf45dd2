// Card windows are windows of their own above the main window: whatever the
// page shows over the canvas would be hidden behind them. What covers the
// whole canvas (a built-in page, the suggestions list, a dialog, the admin
// panel, a menu) puts them all away until the last of those has gone; the
// page's own panels along its edges and in its corners (the sidebar, the
// bottom bar, a toast, the guide) make the windows step aside instead
// (WexaCanvas.placeCardWindows).
//
// The page has one cover, shared by everything that opens over the canvas, so
// that one of them closing does not bring the windows back over another that
// is still open.
export class CardWindowCover {
  constructor(app) {
    this.app = app;
    this.holders = new Set();
  }

  get covered() {
    return this.holders.size > 0;
  }

  // `holder` is whatever opened: each one is counted once however often it
  // asks.
  cover(holder = this) {
    const was = this.covered;
    this.holders.add(holder);
    if (!was) this.app()?.windowSync.sync();
  }

  uncover(holder = this) {
    if (!this.holders.delete(holder) || this.covered) return;
    this.app()?.windowSync.sync();
  }
}

// The page's panels that stand over the canvas while shown.
export const PANEL_SELECTORS = ['#oxmir-sidebar.visible', '#bottom-nav.visible', '.download-toast', '.wexabot-overlay'];

// An element's box once the transitions it may be in have run: a panel
// sliding in is still outside the window when it starts, and the windows
// must make room for where it is going; a card let go after a drag slides to
// where it was dropped.
export function settledBox(element) {
  const running = element.getAnimations?.() ?? [];
  const times = running.map((a) => a.currentTime);
  for (const animation of running) {
    const end = animation.effect?.getComputedTiming().endTime;
    // Just short of the end, so the transition is not finished by looking.
    if (Number.isFinite(end)) animation.currentTime = Math.max(0, end - 1);
  }
  const box = element.getBoundingClientRect();
  running.forEach((animation, i) => {
    animation.currentTime = times[i];
  });
  return box;
}

// The boxes of the shown panels; with `above`, only those stacked above
// that stacking order (the fullscreen overlay covers the others).
export function panelBoxes(doc, { above = null } = {}) {
  const boxes = [];
  for (const element of doc.querySelectorAll(PANEL_SELECTORS.join(','))) {
    if (above !== null && !(Number(doc.defaultView.getComputedStyle(element).zIndex) >= above)) continue;
    boxes.push(settledBox(element));
  }
  return boxes;
}

// Calls `onChange` whenever a panel may have come or gone: a class change on
// the page's panels, or an element added to or removed from the body (a
// toast, the bottom bar).
export function watchPanels(doc, onChange) {
  const observer = new doc.defaultView.MutationObserver(() => {
    observe();
    onChange();
  });
  const watched = new Set();
  const observe = () => {
    for (const element of doc.querySelectorAll('#oxmir-sidebar, #bottom-nav')) {
      if (watched.has(element)) continue;
      watched.add(element);
      observer.observe(element, { attributes: true, attributeFilter: ['class'] });
    }
  };
  observer.observe(doc.body, { childList: true });
  observe();
  return observer;
}
