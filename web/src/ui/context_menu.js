// The page's one pop-up menu: rebuilt from a list of items on every opening,
// kept inside the window, closed by a press elsewhere or Escape. From the
// keyboard the Menu key or Shift+F10 opens the menu of the focused element,
// the arrow keys walk its items and Enter or Space runs one.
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
    // The keyboard's way in: the focused element gets the same event a right
    // click gives it, at its middle, so every menu the page has opens the
    // same way from either.
    doc.addEventListener('keydown', (event) => {
      const menuKey = event.key === 'ContextMenu' || (event.key === 'F10' && event.shiftKey);
      if (!menuKey || this.element.contains(event.target)) return;
      const target = doc.activeElement;
      if (!target || target === doc.body) return;
      event.preventDefault();
      const box = target.getBoundingClientRect();
      const view = doc.defaultView;
      this.openedFrom = target;
      this.fromKeyboard = true;
      target.dispatchEvent(
        new view.MouseEvent('contextmenu', {
          bubbles: true,
          cancelable: true,
          button: 2,
          clientX: Math.round(box.left + Math.min(box.width / 2, 40)),
          clientY: Math.round(box.top + Math.min(box.height / 2, 40)),
        }),
      );
      this.fromKeyboard = false;
    });
    this.element.addEventListener('keydown', (event) => this.handleKeydown(event));
  }

  items() {
    return [...this.element.querySelectorAll('[role="menuitem"]')];
  }

  handleKeydown(event) {
    const items = this.items();
    const at = items.indexOf(this.doc.activeElement);
    const moves = {
      ArrowDown: () => items[(at + 1) % items.length],
      ArrowUp: () => items[(at - 1 + items.length) % items.length],
      Home: () => items[0],
      End: () => items[items.length - 1],
    };
    if (moves[event.key]) {
      event.preventDefault();
      moves[event.key]()?.focus();
    } else if (event.key === 'Enter' || event.key === ' ') {
      event.preventDefault();
      items[at]?.click();
    } else if (event.key === 'Tab') {
      event.preventDefault();
      this.hide();
    }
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
    // A menu that a press opens gives the focus back to where it was.
    if (!this.fromKeyboard && !this.isOpen()) this.openedFrom = this.doc.activeElement;
    this.element.replaceChildren();
    for (const item of items) {
      if (item.type === 'separator') {
        this.element.append(el('div', { className: 'context-menu-separator' }));
        continue;
      }
      const entry = el('div', { className: `context-menu-item${item.danger ? ' danger' : ''}` }, [
        // The label names the entry; its icon is not read out before it.
        el('span', { className: 'context-menu-icon', attrs: { 'aria-hidden': 'true' } }, [ContextMenu.iconNode(item.icon)]),
        el('span', { className: 'context-menu-label', text: item.label }),
      ]);
      entry.setAttribute('role', 'menuitem');
      entry.tabIndex = -1;
      entry.addEventListener('click', (event) => {
        event.stopPropagation();
        // The action runs first, so that a dialog it opens takes over the card
        // windows from the menu without showing them in between. The focus is
        // back where the menu was opened from before it runs, so that a
        // dialog the action opens gives it back there when it closes.
        this.restoreFocus();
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
    this.items()[0]?.focus();
  }

  // The focus goes back to the element the menu was opened from, unless an
  // item's action has put it somewhere else (a dialog it opened) or that
  // element is gone with the action (a closed card).
  hide() {
    this.restoreFocus();
    this.element.style.display = 'none';
    this.cardWindows?.uncover(this);
    this.openedFrom = null;
  }

  restoreFocus() {
    const back = this.openedFrom;
    if (!this.element.contains(this.doc.activeElement)) return;
    if (back?.isConnected && back !== this.doc.body) back.focus();
    else this.doc.activeElement.blur();
  }
}
