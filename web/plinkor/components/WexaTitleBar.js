// The community page's own title bar, for when the page is the top document
// of an undecorated window (opened at a plinkor: or plinkor-asset: address).
// Inside the main window the main window's bar serves and none is made here.
// The buttons and the drag act on the holding window through the shell's
// script API; an operation the shell refuses leaves the window as it was.
export const DEFAULT_TITLE = 'Plinkor';
export const AUTO_TITLE = 'Plinkor - Decentralized Social Network';
const OWN_SCHEMES = new Set(['plinkor:', 'plinkor-asset:']);

const SVG_NS = 'http://www.w3.org/2000/svg';

// The 12 x 12 line icons of the three buttons.
const ICONS = {
  minimize: [['line', { x1: 0, y1: 6, x2: 12, y2: 6 }]],
  maximize: [['rect', { x: 1, y: 1, width: 10, height: 10, fill: 'none' }]],
  close: [
    ['line', { x1: 1, y1: 1, x2: 11, y2: 11 }],
    ['line', { x1: 11, y1: 1, x2: 1, y2: 11 }],
  ],
};

function icon(doc, name) {
  const svg = doc.createElementNS(SVG_NS, 'svg');
  svg.setAttribute('width', '12');
  svg.setAttribute('height', '12');
  svg.setAttribute('viewBox', '0 0 12 12');
  svg.setAttribute('stroke', 'currentColor');
  svg.setAttribute('stroke-width', '1');
  for (const [tag, attributes] of ICONS[name]) {
    const shape = doc.createElementNS(SVG_NS, tag);
    for (const [key, value] of Object.entries(attributes)) shape.setAttribute(key, String(value));
    svg.append(shape);
  }
  return svg;
}

function element(doc, tag, className, text) {
  const node = doc.createElement(tag);
  if (className) node.className = className;
  if (text !== undefined) node.textContent = text;
  return node;
}

// The shell's window of this page, or null when the page runs without the shell.
export function currentShellWindow() {
  const shell = globalThis.__OVEX__;
  const api = shell && shell.window;
  return api && typeof api.getCurrent === 'function' ? api.getCurrent() : null;
}

export class WexaTitleBar {
  constructor(title = DEFAULT_TITLE, { doc = globalThis.document } = {}) {
    this.title = title;
    this.doc = doc;
    this.element = this.build();
    doc.body.insertBefore(this.element, doc.body.firstChild);
    doc.body.style.paddingTop = '40px';
    // The page's sticky parts keep clear of the bar (styles/main.css).
    doc.documentElement.style.setProperty('--plinkor-titlebar-height', '40px');
    this.attachControls();
  }

  build() {
    const doc = this.doc;
    const bar = element(doc, 'div', 'wexa-titlebar');
    bar.id = 'wexa-titlebar';

    this.left = element(doc, 'div', 'wexa-titlebar-left');
    const logo = element(doc, 'div', 'wexa-logo');
    logo.append(element(doc, 'div', 'wexa-logo-ring'), element(doc, 'div', 'wexa-logo-dot'));
    this.left.append(logo, element(doc, 'span', 'wexa-title', this.title));

    this.center = element(doc, 'div', 'wexa-titlebar-center');
    const pill = element(doc, 'div', 'wexa-neural-status');
    pill.append(element(doc, 'span', 'wexa-neural-dot'), element(doc, 'span', 'wexa-neural-text', 'Neural Active'));
    this.center.append(pill);

    const right = element(doc, 'div', 'wexa-titlebar-right');
    this.buttons = {};
    for (const [name, label] of [
      ['minimize', 'Minimize'],
      ['maximize', 'Maximize'],
      ['close', 'Close'],
    ]) {
      const button = element(doc, 'button', `wexa-titlebar-btn wexa-${name}-btn`);
      button.id = `wexa-${name}-btn`;
      button.type = 'button';
      button.title = label;
      button.setAttribute('aria-label', label);
      button.append(icon(doc, name));
      this.buttons[name] = button;
      right.append(button);
    }
    bar.append(this.left, this.center, right);
    return bar;
  }

  attachControls() {
    const win = currentShellWindow();
    if (!win) {
      console.warn('[WexaTitleBar] The shell window API is not available; title bar buttons are disabled');
      return;
    }
    // Failures are left to reject: a refused operation changes nothing and
    // the click has no further effect.
    this.buttons.minimize.addEventListener('click', () => win.minimize());
    this.buttons.maximize.addEventListener('click', async () => {
      if (await win.isMaximized()) await win.unmaximize();
      else await win.maximize();
    });
    this.buttons.close.addEventListener('click', () => win.close());
    const drag = (event) => {
      if (event.button === 0) win.startDragging();
    };
    this.left.addEventListener('mousedown', drag);
    this.center.addEventListener('mousedown', drag);
  }
}

export function shouldCreateTitleBar(loc = globalThis.location) {
  return Boolean(loc) && OWN_SCHEMES.has(loc.protocol);
}

if (typeof document !== 'undefined' && shouldCreateTitleBar()) {
  const create = () => {
    if (!document.getElementById('wexa-titlebar')) new WexaTitleBar(AUTO_TITLE);
  };
  if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', create, { once: true });
  else create();
}

export default WexaTitleBar;
