// A card shown in fullscreen over the canvas, and the keys its window hands
// back to the main window.
import { holdDialog } from '../shared/dialog_keys.js';
import { CardState } from './cards/website_card.js';
import { el } from './ui/dom.js';

// The card window has the keyboard while it is shown; what it hands back:
// Escape leaves the fullscreen overlay of its card, and F6, with which the
// main window has taken the keyboard again, puts the focus on the card on
// the canvas (or, in fullscreen, on the overlay's way back).
export class FullscreenCard {
  constructor(app) {
    this.app = app;
    // The overlay while a card is shown in fullscreen, that card, and the
    // way back to the canvas.
    this.overlay = null;
    this.card = null;
    this.leaving = null;
  }

  key({ card_id: id, key } = {}) {
    const app = this.app;
    const card = app.cards.get(id);
    if (!card) return;
    const fullscreen = this.card === card;
    if (key === 'Escape' && fullscreen) this.leave();
    if (key !== 'F6') return;
    const target = fullscreen ? this.overlay?.querySelector('.fullscreen-back') : card.getElement();
    if (!fullscreen) app.layout.reveal(card);
    target?.focus({ preventScroll: true });
  }

  leave() {
    return this.leaving?.();
  }

  // The overlay goes without its card coming back: the cards are being
  // taken off the canvas.
  forget() {
    this.overlay?.remove();
    this.overlay = null;
    this.card = null;
    this.leaving = null;
  }

  enter(card) {
    const app = this.app;
    if (this.overlay) return;
    const button = (text, title, action) => {
      const b = el('button', { className: 'fullscreen-nav', text, title, attrs: { type: 'button', 'aria-label': title } });
      b.addEventListener('click', (e) => {
        e.stopPropagation();
        action();
      });
      return b;
    };
    const nav = (command, failure) => () =>
      app.invoke(command, { id: card.id }).catch(() => app.logger.log(failure));
    const header = el('div', { className: 'fullscreen-header' }, [
      button('←', 'Go Back', nav('webview_go_back', '[Fullscreen] No history to go back')),
      button('→', 'Go Forward', nav('webview_go_forward', '[Fullscreen] No history to go forward')),
      button('↻', 'Refresh', nav('webview_reload', '[Fullscreen] Reload failed')),
      el('span', { className: 'fullscreen-url', text: card.url }),
      el('span', { className: 'fullscreen-title', text: card.title || 'Loading...' }),
    ]);
    header.style.background = app.gradientGen.toCSSGradient(card.gradient, 135);
    const back = button('← Back to Canvas', 'Back to Canvas', () => leave());
    back.classList.add('fullscreen-back');
    header.append(back);
    const content = el('div', { id: 'fullscreen-content' });
    const frame = el('div', { id: 'fullscreen-window' }, [header, content]);
    frame.style.borderColor = card.gradient.from;
    const overlay = el('div', { id: 'fullscreen-overlay', attrs: { role: 'dialog', 'aria-modal': 'true', 'aria-label': card.title || card.url } }, [frame]);

    let drag = null;
    let shift = { x: 0, y: 0 };
    header.addEventListener('mousedown', (e) => {
      if (e.target.closest('button') || e.target.closest('.wexa-icon-box')) return;
      drag = { x: e.clientX - shift.x, y: e.clientY - shift.y };
    });
    const move = (e) => {
      if (!drag) return;
      shift = { x: e.clientX - drag.x, y: e.clientY - drag.y };
      frame.style.transform = `translate(${shift.x}px, ${shift.y}px)`;
      // The card window goes with the frame, and never out of the window.
      app.windowSync.sync();
    };
    const up = () => (drag = null);
    app.doc.addEventListener('mousemove', move);
    app.doc.addEventListener('mouseup', up);
    let releaseKeys = () => {};

    const leave = async () => {
      if (this.overlay !== overlay) return;
      this.leaving = null;
      releaseKeys();
      app.doc.removeEventListener('mousemove', move);
      app.doc.removeEventListener('mouseup', up);
      overlay.remove();
      this.overlay = null;
      this.card = null;
      card.setState(CardState.FOCUSED);
      app.windowSync.sync();
    };

    app.doc.body.append(overlay);
    this.overlay = overlay;
    this.card = card;
    this.leaving = leave;
    // Escape leaves, and Tab stays on the overlay's own buttons.
    releaseKeys = holdDialog(overlay, { close: () => leave() });
    // The other cards' windows go at once: the overlay covers their cards.
    app.windowSync.sync();
    const bounds = app.windowBounds.of(card);
    app.webviewManager
      .place(card.id, bounds, { url: card.url, stealth: app.stealthMode })
      .catch((error) => app.logger.error('[Wexa Canvas] Failed to load webview:', error));
    app.logger.log('[Wexa Canvas] Entered fullscreen for:', card.id, 'at', bounds);
  }
}
