// One card on the canvas: its tile, its pointer behaviour and its states.
// What a state change does to the card's window is the canvas's business.
import { el } from '../ui/dom.js';
import { GradientGenerator } from './gradient_generator.js';

export const CardState = Object.freeze({ THUMBNAIL: 'thumbnail', FOCUSED: 'focused', FULLSCREEN: 'fullscreen' });
const CLICK_SLOP = 5;

function newId() {
  if (globalThis.crypto?.randomUUID) return crypto.randomUUID();
  return `card-${Date.now().toString(36)}-${Math.random().toString(36).slice(2)}`;
}

export class WebsiteCard {
  constructor(options = {}, { contextMenu = null, patternEngine = null, nodeView = null, gradients = null } = {}) {
    this.id = options.id || newId();
    this.url = options.url ?? '';
    this.title = options.title || 'New Tab';
    this.position = { x: options.position?.x ?? 0, y: options.position?.y ?? 0 };
    this.size = { width: options.size?.width ?? 400, height: options.size?.height ?? 300 };
    this.gradient = options.gradient ?? (gradients ?? new GradientGenerator()).generate(this.url);
    this.state = options.state ?? CardState.THUMBNAIL;
    this.favicon = options.favicon ?? null;
    this.thumbnail = options.thumbnail ?? null;
    this.contextMenu = contextMenu;
    this.patternEngine = patternEngine;
    this.nodeView = nodeView;
    this.gradients = gradients ?? new GradientGenerator();
    this.onCloseCallback = null;
    this.onFullscreenCallback = null;
    this.onStateChangeCallback = null;
    this.onPositionChangeCallback = null;
    this.onGeometryChangeCallback = null;
    this.onBeforeGeometryChangeCallback = null;
    this.dragging = false;
    this.layer = null;
    this.element = this.build();
  }

  build() {
    // A card is a named group that takes the focus: its title names it, and
    // from its face the keyboard opens it as a click does (Enter or Space)
    // and reaches its menu (the Menu key or Shift+F10).
    const card = el('div', { id: `card-${this.id}`, className: 'wexa-card', attrs: { role: 'group', tabindex: '0', 'aria-labelledby': `card-title-${this.id}` } });
    card.dataset.cardId = this.id;
    card.dataset.state = this.state;
    const border = el('div', { className: 'card-border' });
    border.style.background = this.gradients.toCSSGradient(this.gradient, 135);
    const header = el('div', { className: 'card-header' });
    if (this.favicon) {
      const icon = el('img', { className: 'card-favicon', attrs: { alt: '', width: '16', height: '16' } });
      icon.src = this.favicon;
      header.append(icon);
    }
    this.titleElement = el('span', { id: `card-title-${this.id}`, className: 'card-title', text: this.title });
    const close = el('button', { className: 'card-close', text: '×', title: 'Close Card', attrs: { type: 'button', 'aria-label': 'Close Card' } });
    close.addEventListener('click', (e) => {
      e.stopPropagation();
      this.onCloseCallback?.(this.id);
    });
    header.append(this.titleElement, close);
    this.urlElement = el('span', { className: 'card-url', text: this.url || 'Empty tab' });
    this.viewport = el('div', { className: 'card-viewport' }, [this.urlElement]);
    const actions = el('div', { className: 'card-actions' });
    const pattern = el('button', { className: 'card-action', text: '🧠', title: 'Extract Oxmir Pattern', attrs: { type: 'button', 'aria-label': 'Extract Oxmir Pattern' } });
    pattern.addEventListener('click', (e) => {
      e.stopPropagation();
      this.extractOxmirPattern();
    });
    const focus = el('button', { className: 'card-action', text: '⛶', title: 'Focus Node', attrs: { type: 'button', 'aria-label': 'Focus Node' } });
    focus.addEventListener('click', (e) => {
      e.stopPropagation();
      this.toggleState();
    });
    actions.append(pattern, focus);
    this.viewport.append(actions);
    const content = el('div', { className: 'card-content' }, [header, this.viewport]);
    card.append(border, content);
    this.applyGeometry(card);
    this.bindPointer(card);
    return card;
  }

  applyGeometry(card = this.element) {
    card.style.left = `${this.position.x}px`;
    card.style.top = `${this.position.y}px`;
    card.style.width = `${this.size.width}px`;
    card.style.height = `${this.size.height}px`;
  }

  bindPointer(card) {
    const doc = card.ownerDocument;
    let press = null;
    // The page-wide listeners exist only while a drag runs, so a card that is
    // gone leaves none behind.
    const move = (e) => {
      this.setPosition(press.left + (e.clientX - press.x), press.top + (e.clientY - press.y));
    };
    const release = () => {
      doc.removeEventListener('mousemove', move);
      doc.removeEventListener('mouseup', release);
      this.dragging = false;
      card.classList.remove('dragging');
      card.style.zIndex = this.layer === null ? '' : String(this.layer);
      this.onPositionChangeCallback?.(this.position.x, this.position.y);
    };
    card.addEventListener('mousedown', (e) => {
      if (e.target.closest('button')) return;
      if (e.button !== 0) return;
      e.stopPropagation();
      press = { x: e.clientX, y: e.clientY, left: this.position.x, top: this.position.y };
      this.dragging = true;
      card.classList.add('dragging');
      card.style.zIndex = '1000';
      doc.addEventListener('mousemove', move);
      doc.addEventListener('mouseup', release);
    });
    card.addEventListener('click', (e) => {
      if (e.target.closest('button') || !press) return;
      if (Math.abs(e.clientX - press.x) < CLICK_SLOP && Math.abs(e.clientY - press.y) < CLICK_SLOP) {
        e.stopPropagation();
        this.toggleState();
        this.nodeView?.(this.toJSON());
      }
    });
    card.addEventListener('keydown', (e) => {
      if (e.target !== card || (e.key !== 'Enter' && e.key !== ' ')) return;
      e.preventDefault();
      this.toggleState();
      this.nodeView?.(this.toJSON());
    });
    card.addEventListener('dblclick', (e) => {
      e.stopPropagation();
      this.enterFullscreen();
    });
    card.addEventListener('contextmenu', (e) => {
      e.preventDefault();
      e.stopPropagation();
      this.contextMenu?.show(e.clientX, e.clientY, this.menuItems());
    });
  }

  menuItems() {
    return [
      { label: 'Reload Card', icon: '↻', action: () => this.reload() },
      { label: 'Go Focused', icon: '🔍', action: () => this.setState(CardState.FOCUSED) },
      { label: 'Go Thumbnail', icon: '🖼️', action: () => this.setState(CardState.THUMBNAIL) },
      { label: 'Enter Fullscreen', icon: '⛶', action: () => this.enterFullscreen() },
      { type: 'separator' },
      { label: 'Extract Pattern (Oxmir)', icon: '🧠', action: () => this.extractOxmirPattern() },
      {
        label: 'Copy URL',
        icon: '📋',
        action: () =>
          navigator.clipboard?.writeText(this.url).catch((error) => console.error('[WebsiteCard] Copy failed:', error)),
      },
      { type: 'separator' },
      { label: 'Close Card', icon: '×', danger: true, action: () => this.onCloseCallback?.(this.id) },
    ];
  }

  toggleState() {
    if (this.state === CardState.THUMBNAIL) this.setState(CardState.FOCUSED);
    else if (this.state === CardState.FOCUSED) this.setState(CardState.THUMBNAIL);
  }

  setState(state) {
    this.state = state;
    const win = this.element.ownerDocument.defaultView;
    if (state === CardState.FOCUSED) this.size = { width: 800, height: 600 };
    else if (state === CardState.FULLSCREEN) this.size = { width: win.innerWidth, height: win.innerHeight };
    else this.size = { width: 400, height: 300 };
    this.onBeforeGeometryChangeCallback?.({ position: this.position, size: this.size });
    this.element.dataset.state = state;
    this.applyGeometry();
    this.onStateChangeCallback?.(state);
  }

  enterFullscreen() {
    this.onFullscreenCallback?.(this);
  }

  reload() {
    this.onStateChangeCallback?.(this.state);
  }

  async extractOxmirPattern() {
    try {
      if (!this.patternEngine) throw new Error('the pattern engine is not available');
      const pattern = await this.patternEngine.encodePattern({
        source: this.url,
        title: this.title,
        timestamp: Date.now(),
        context: 'Manual extraction from Ovex Canvas',
      });
      console.log('[WebsiteCard] Pattern extracted:', pattern?.id);
      this.nodeView?.(this.toJSON());
      window.dispatchEvent(new CustomEvent('oxmir-show-sidebar'));
    } catch (error) {
      console.error('[WebsiteCard] Pattern extraction failed:', error);
    }
  }

  // Why the card's window could not be opened (the ZVPN proxy not running,
  // say), shown where its page would be; null takes it away.
  showLoadFailure(reason) {
    this.loadFailure?.remove();
    this.loadFailure = null;
    if (!reason) return;
    this.loadFailure = el('p', { className: 'card-load-failure', text: `Not loaded: ${reason}`, attrs: { role: 'alert' } });
    this.viewport.append(this.loadFailure);
  }

  // The page the card's window shows now, and its title (empty when the
  // page has none yet).
  setPage(url, title) {
    this.url = url;
    this.title = title || 'New Tab';
    this.titleElement.textContent = this.title;
    this.urlElement.textContent = url || 'Empty tab';
  }

  setPosition(x, y) {
    this.onBeforeGeometryChangeCallback?.({ position: { x, y }, size: this.size });
    this.position = { x, y };
    this.element.style.left = `${x}px`;
    this.element.style.top = `${y}px`;
    this.onGeometryChangeCallback?.();
  }

  // Puts the card at (x, y) as a drag that ends there does: the new place is
  // told, and kept.
  moveTo(x, y) {
    this.setPosition(x, y);
    this.onPositionChangeCallback?.(this.position.x, this.position.y);
  }

  // The card's place in the stack of cards at rest (null: drawn in the order
  // it was added); a drag lifts it above all of them while it lasts.
  setLayer(layer) {
    this.layer = layer;
    if (!this.dragging) this.element.style.zIndex = layer === null ? '' : String(layer);
  }

  getPosition() {
    return { ...this.position };
  }

  setSize(width, height) {
    this.onBeforeGeometryChangeCallback?.({ position: this.position, size: { width, height } });
    this.size = { width, height };
    this.element.style.width = `${width}px`;
    this.element.style.height = `${height}px`;
    this.onGeometryChangeCallback?.();
  }

  getElement() {
    return this.element;
  }

  toJSON() {
    return {
      id: this.id,
      url: this.url,
      title: this.title,
      position: { ...this.position },
      size: { ...this.size },
      gradient: { ...this.gradient },
      state: this.state,
      favicon: this.favicon,
      thumbnail: this.thumbnail,
    };
  }

  destroy() {
    this.element.remove();
  }

  setOnClose(fn) {
    this.onCloseCallback = fn;
  }

  setOnFullscreen(fn) {
    this.onFullscreenCallback = fn;
  }

  setOnStateChange(fn) {
    this.onStateChangeCallback = fn;
  }

  setOnPositionChange(fn) {
    this.onPositionChangeCallback = fn;
  }

  // Called whenever the card is moved or resized (drag, resize handles).
  setOnGeometryChange(fn) {
    this.onGeometryChangeCallback = fn;
  }

  // Called with the card's next position and size before a move, a resize or
  // a change of state applies them, while the element still has its old box.
  setOnBeforeGeometryChange(fn) {
    this.onBeforeGeometryChangeCallback = fn;
  }
}
