// The bar that slides in along the bottom edge when the pointer nears it and
// switches between the browser view and the built-in pages.
import { el, svgIcon } from '../ui/dom.js';

export const SHOW_WITHIN_PX = 50;
export const HIDE_BEYOND_PX = 100;
export const LEAVE_HIDE_MS = 500;

export const NAV_BUTTONS = Object.freeze([
  { key: 'vivi', label: 'Vivi', className: 'vivi-btn', icon: ['M4 5h16v14H4z', 'M4 9h16M8 13h8'] },
  { key: 'plinkor', label: 'Plinkor', className: 'protocol-btn', icon: ['M12 3a9 9 0 1 0 0 18a9 9 0 1 0 0-18z', 'M3 12h18M12 3c3 3 3 15 0 18'] },
  { key: 'oxmir', label: 'OXMIR', className: 'protocol-btn', icon: ['M12 3l3 6 6 3-6 3-3 6-3-6-6-3 6-3z', 'M12 9v6M9 12h6'] },
  { key: 'synaptra', label: 'Synaptra', className: 'protocol-btn', icon: ['M5 5a2 2 0 1 0 0 .1M19 5a2 2 0 1 0 0 .1M12 19a2 2 0 1 0 0 .1', 'M5 5l7 14 7-14M5 5h14'] },
  { key: 'lattice', label: 'Lattice', className: 'protocol-btn', icon: ['M12 3l8 4.5v9L12 21l-8-4.5v-9z', 'M12 3v18M4 7.5l16 9M20 7.5l-16 9'] },
  { key: 'zdomain', label: 'Z Web', className: 'protocol-btn', icon: ['M12 3a9 9 0 1 0 0 18a9 9 0 1 0 0-18z', 'M8 8h8l-8 8h8'] },
  { key: 'dunmarsh', label: 'Dunmarsh', className: 'protocol-btn', icon: ['M12 3c4 5 6 8 6 11a6 6 0 0 1-12 0c0-3 2-6 6-11z', 'M9 15a3 3 0 0 0 3 3'] },
]);

export class BottomNav {
  constructor({ doc, onProtocolClick, onViviClick }) {
    this.doc = doc ?? document;
    this.win = this.doc.defaultView;
    this.onProtocolClick = onProtocolClick;
    this.onViviClick = onViviClick;
    this.element = null;
    this.buttons = new Map();
    this.hideTimer = null;
    this.onPointerMove = (event) => {
      const distance = this.win.innerHeight - event.clientY;
      if (distance <= SHOW_WITHIN_PX) this.showNavigation();
      else if (distance > HIDE_BEYOND_PX) this.hideNavigation();
    };
  }

  init() {
    if (this.element) return;
    const buttons = NAV_BUTTONS.map(({ key, label, className, icon }) => {
      const button = el(
        'button',
        { id: `bottom-nav-${key}`, className: `nav-btn ${className}`, attrs: { type: 'button', 'data-protocol': key } },
        [svgIcon(icon, 20), el('span', { className: 'nav-label', text: label })],
      );
      button.addEventListener('click', () => {
        if (key === 'vivi') this.onViviClick?.();
        else this.onProtocolClick?.(key);
        this.setActiveButton(key);
      });
      this.buttons.set(key, button);
      return button;
    });
    this.element = el('nav', { id: 'bottom-nav', className: 'bottom-nav hidden' }, buttons);
    this.element.addEventListener('mouseleave', () => {
      clearTimeout(this.hideTimer);
      this.hideTimer = setTimeout(() => this.hideNavigation(), LEAVE_HIDE_MS);
    });
    this.element.addEventListener('mouseenter', () => clearTimeout(this.hideTimer));
    this.doc.body.append(this.element);
    this.doc.addEventListener('mousemove', this.onPointerMove);
    this.updateView('browser');
  }

  showNavigation() {
    this.element?.classList.replace('hidden', 'visible');
  }

  hideNavigation() {
    this.element?.classList.replace('visible', 'hidden');
  }

  // A button pressed from the keyboard may be one the new view hides; the
  // focus then moves to the first button the bar still shows instead of
  // falling to the page's body.
  updateView(view) {
    const focused = this.doc.activeElement;
    for (const [key, button] of this.buttons) {
      const hidden = view === 'browser' ? key === 'vivi' : key !== 'vivi';
      button.classList.toggle('nav-hidden', hidden);
    }
    if (focused?.classList.contains('nav-hidden') && this.element?.contains(focused)) {
      [...this.buttons.values()].find((button) => !button.classList.contains('nav-hidden'))?.focus();
    }
  }

  setActiveButton(key) {
    for (const [name, button] of this.buttons) button.classList.toggle('active', name === key);
  }

  destroy() {
    clearTimeout(this.hideTimer);
    this.doc.removeEventListener('mousemove', this.onPointerMove);
    this.element?.remove();
    this.element = null;
    this.buttons.clear();
  }
}
