// The page's one pop-up menu: rebuilt from a list of items on every opening,
// kept inside the window, closed by a press elsewhere or Escape.
import { placeInside } from '../canvas/canvas_math.js';
import { el } from './dom.js';

export class ContextMenu {
  constructor(doc = document, cardWindows = null) {
    this.doc = doc;
    this.cardWindows = cardWindows;
    this.element = el('div', { id: 'context-menu', className: 'context-menu glass-strong depth-layer-3' });
    this.element.style.display = 'none';
    this.element.setAttribute('role', 'menu');
    doc.body.append(this.element);
    // Captured: cards and resize handles keep their presses from bubbling up.
    doc.addEventListener(
      'mousedown',
      (event) => {
        if (this.isOpen() && !this.element.contains(event.target)) this.hide();
      },
      true,
    );
    doc.addEventListener('keydown', (event) => {
      if (event.key === 'Escape' && this.isOpen()) this.hide();
    });
  }

  isOpen() {
    return this.element.style.display !== 'none';
  }

  // An icon is the page's own: an SVG element, or a short text such as an emoji.
  static iconNode(icon) {
    if (icon instanceof Node) return icon.cloneNode(true);
    return el('span', { text: icon ?? '' });
  }

  show(x, y, items) {
    this.element.replaceChildren();
    for (const item of items) {
      if (item.type === 'separator') {
        this.element.append(el('div', { className: 'context-menu-separator' }));
        continue;
      }
      const entry = el('div', { className: `context-menu-item${item.danger ? ' danger' : ''}` }, [
        el('span', { className: 'context-menu-icon' }, [ContextMenu.iconNode(item.icon)]),
        el('span', { className: 'context-menu-label', text: item.label }),
      ]);
      entry.setAttribute('role', 'menuitem');
      entry.addEventListener('click', (event) => {
        event.stopPropagation();
        // The action runs first, so that a dialog it opens takes over the card
        // windows from the menu without showing them in between.
        try {
          item.action?.();
        } catch (error) {
          console.error('[Context Menu] Action failed:', error);
        }
        this.hide();
      });
      this.element.append(entry);
    }
    this.element.style.left = `${x}px`;
    this.element.style.top = `${y}px`;
    this.element.style.display = 'block';
    this.cardWindows?.cover(this);
    const box = this.element.getBoundingClientRect();
    const view = this.doc.defaultView;
    const place = placeInside(x, y, box.width, box.height, view.innerWidth, view.innerHeight);
    this.element.style.left = `${place.x}px`;
    this.element.style.top = `${place.y}px`;
  }

  hide() {
    this.element.style.display = 'none';
    this.cardWindows?.uncover(this);
  }
}
