// The protocol view: one of the program's built-in pages shown in place of
// the browser area. The page's markup comes from the native page builders,
// or from our own fallback pages when the native side cannot deliver.
import { el } from '../ui/dom.js';
import { CardWindowCover } from './card_windows.js';
import { fallbackMarkup } from './fallback_pages.js';
import { scopePageStyles } from './scoped_styles.js';
import { LatestCall } from '../../shared/latest_call.js';

export const LOAD_COOLDOWN_MS = 500;
export const VIEW_SWITCH_MS = 200;
// The views' fade (styles.css); a view is put out of the layout once it ends.
export const VIEW_FADE_MS = 300;

export const PROTOCOL_TITLES = Object.freeze({
  plinkor: 'Plinkor - Decentralized Social Network',
  oxmir: 'OXMIR - Optimization Engine',
  synaptra: 'Synaptra - P2P Network',
  dunmarsh: 'Dunmarsh - Resource Blockchain',
  lattice: 'Lattice Web - Lattice Computing & Security',
  zdomain: 'Z Web - Lattice Name System',
  system: 'Ovex Mesh Health & Diagnostics',
  zapp: 'Ovex ZApp Environment',
  internal: 'Internal System Engine',
});

const DEFAULT_TITLE = 'Ovex Browser';

// A fresh copy of a script element: only a script element that a page
// inserts itself runs, one that arrives through markup does not.
function freshScript(doc, old) {
  const script = doc.createElement('script');
  for (const { name, value } of old.attributes) script.setAttribute(name, value);
  // The document hides a nonce from the attribute once parsed.
  if (old.nonce) script.nonce = old.nonce;
  script.textContent = old.textContent;
  return script;
}

export class ProtocolLoader {
  constructor({
    invoke,
    doc,
    logger = console,
    now = () => Date.now(),
    createZnsManager,
    app = () => null,
    cardWindows = new CardWindowCover(app),
    fetch: fetchImpl,
  }) {
    this.invoke = invoke;
    this.doc = doc ?? document;
    this.win = this.doc.defaultView;
    this.fetch = fetchImpl ?? ((...args) => this.win.fetch(...args));
    // A page put into the view supersedes one whose style sheets are still
    // being read.
    this.rendering = new LatestCall();
    this.logger = logger;
    this.now = now;
    this.createZnsManager = createZnsManager;
    this.app = app;
    this.currentProtocol = null;
    this.lastLoadTimes = new Map();
    this.LOAD_COOLDOWN = LOAD_COOLDOWN_MS;
    this.znsManager = null;
    this.switchTimer = null;
    this.parkTimer = null;
    this.cardWindows = cardWindows;
    this.browserView = null;
    this.protocolView = null;
    // The page in the view (key and markup), and the pages put aside by later
    // ones, by key, with the markup they were made from.
    this.shownPage = null;
    this.keptPages = new Map();
    this.ranScripts = new WeakSet();
  }

  ensureViews() {
    const doc = this.doc;
    this.browserView = doc.getElementById('browser-view');
    if (!this.browserView) {
      const main = doc.getElementById('browser-main');
      this.browserView = el('div', { id: 'browser-view', className: 'view-container active' });
      main.replaceWith(this.browserView);
      this.browserView.append(main);
    }
    this.protocolView = doc.getElementById('protocol-view');
    if (!this.protocolView) {
      this.protocolView = el('div', { id: 'protocol-view', className: 'view-container hidden' });
      this.protocolView.inert = true;
      doc.getElementById('browser-container').append(this.protocolView);
      // A link to an outside address in a built-in page becomes a card (the
      // page-wide guard makes it); the user is taken to the canvas to see it.
      this.protocolView.addEventListener('click', (event) => {
        if (event.defaultPrevented && event.target.closest?.('a[href]')) this.app()?.views?.showCanvas();
      });
    }
  }

  async loadProtocol(key) {
    const now = this.now();
    const last = this.lastLoadTimes.get(key);
    if (last !== undefined && now - last < this.LOAD_COOLDOWN) {
      this.logger.warn(`[Protocol Loader] Rate limited: ${key}`);
      return;
    }
    this.lastLoadTimes.set(key, now);
    this.logger.log(`Loading protocol: ${key}`);
    this.ensureViews();
    const content = await this.getProtocolContent(key);
    let shown;
    try {
      shown = await this.renderProtocolContent(content);
    } catch (error) {
      this.logger.error(`Failed to load protocol ${key}:`, error);
      try {
        shown = await this.renderFallbackContent(key);
      } catch (fallbackError) {
        this.logger.error(`Failed to load protocol ${key}:`, fallbackError);
        return;
      }
    }
    // A later load has taken the view over while this one was being prepared.
    if (!shown) return;
    this.showProtocolView();
    this.currentProtocol = key;
  }

  async getProtocolContent(key) {
    try {
      const html = await this.invoke('get_protocol_content', { protocol: key });
      if (typeof html !== 'string') throw new Error('the page is not a text');
      return { html, title: this.getProtocolTitle(key), protocol: key };
    } catch (error) {
      this.logger.warn(`[Protocol Loader] Native command unavailable, using fallback content for ${key}:`, error);
      return this.getFallbackContent(key);
    }
  }

  getFallbackContent(key) {
    return { html: fallbackMarkup(key), title: this.getProtocolTitle(key), protocol: key };
  }

  getProtocolTitle(key) {
    return Object.hasOwn(PROTOCOL_TITLES, key) ? PROTOCOL_TITLES[key] : DEFAULT_TITLE;
  }

  // Resolves true once the page is in the view, false when a later page
  // took the view while this one's style sheets were being read.
  async renderProtocolContent(content) {
    this.ensureViews();
    if (this.reuseShownPage(content) || this.reuseKeptPage(content)) return true;
    const template = this.doc.createElement('template');
    // The markup is the program's own: its page builders escape every outside
    // value, and the fallback pages are fixed. Parsed into a template, its
    // style sheets are scoped before any of it reaches the document.
    template.innerHTML = content.html;
    const { superseded } = await this.rendering.run((signal) =>
      scopePageStyles(template.content, { fetch: this.fetch, baseUrl: this.doc.baseURI, logger: this.logger, signal }),
    );
    if (superseded) return false;
    this.layOutProtocolView();
    this.putPageAside();
    this.protocolView.replaceChildren(template.content);
    this.keptPages.delete(content.protocol);
    this.shownPage = { key: content.protocol, html: content.html };
    this.finishRender(content);
    this.runPageScripts();
    return true;
  }

  // A page's scripts run once per document: a module that has run is not run
  // again by a new script element, so a page made afresh from the same markup
  // would stay without its application. The same markup brings back the page
  // made from it before, in the state its scripts left it in.
  reuseKeptPage(content) {
    const kept = this.keptPages.get(content.protocol);
    if (!kept || kept.html !== content.html) return false;
    this.rendering.supersede();
    this.layOutProtocolView();
    this.putPageAside();
    this.keptPages.delete(content.protocol);
    this.protocolView.replaceChildren(...kept.nodes);
    this.shownPage = { key: content.protocol, html: content.html };
    this.finishRender(content);
    // Scripts that had not had their turn when the page was put aside.
    this.runPageScripts();
    return true;
  }

  // The page still in the view, shown again after the canvas: it rests while
  // the view is out of the layout and goes on as it was. Made afresh, its
  // classic scripts would start a second copy of what the first one runs,
  // and the first copy would live on beside it.
  reuseShownPage(content) {
    const shown = this.shownPage;
    if (!shown || shown.key !== content.protocol || shown.html !== content.html) return false;
    this.rendering.supersede();
    this.layOutProtocolView();
    this.finishRender(content);
    this.runPageScripts();
    return true;
  }

  // A page starts, and comes back, in a laid-out view: its scripts measure
  // their elements (the particle background takes its canvas size at start).
  layOutProtocolView() {
    clearTimeout(this.parkTimer);
    this.protocolView.hidden = false;
  }

  putPageAside() {
    const shown = this.shownPage;
    if (shown) this.keptPages.set(shown.key, { html: shown.html, nodes: [...this.protocolView.childNodes] });
    this.shownPage = null;
  }

  finishRender(content) {
    const title = this.doc.querySelector('.titlebar-title');
    if (title) title.textContent = content.title;
    if (content.protocol === 'zdomain' && this.createZnsManager) {
      this.znsManager = this.createZnsManager('zns-manager-container');
      this.znsManager.init().catch((error) => this.logger.error('[Protocol Loader] Domain manager failed:', error));
    }
  }

  runPageScripts() {
    this.executeScripts(this.protocolView).catch((error) => this.logger.error('[Protocol Loader] Page script failed:', error));
  }

  // Each script element is replaced by a fresh copy, one after the other: a
  // script from an address is waited for before the next one goes in, so the
  // page's scripts run in their document order, as they would in the page.
  async executeScripts(element) {
    for (const old of [...element.querySelectorAll('script')]) {
      if (this.ranScripts.has(old)) continue;
      const script = freshScript(this.doc, old);
      this.ranScripts.add(script);
      const classicFile = script.src && script.type !== 'module';
      if (classicFile) script.async = false;
      const loaded = classicFile
        ? new Promise((resolve) => {
            script.addEventListener('load', resolve, { once: true });
            script.addEventListener('error', resolve, { once: true });
          })
        : null;
      if (!old.isConnected) return;
      old.replaceWith(script);
      if (loaded) await loaded;
    }
  }

  renderFallbackContent(key) {
    return this.renderProtocolContent(this.getFallbackContent(key));
  }

  // The view that fades out leaves the layout once it is transparent: a page
  // kept there would otherwise go on running its animations and drawing its
  // frames unseen. The view that comes in is laid out again before its fade
  // starts, so the fade still shows. The view going out is inert at once:
  // while it fades, and after, when only its transparency hides it, neither
  // the Tab key nor a screen reader may reach its controls.
  //
  // The focus inside the view going out (on the address bar button that
  // opened a page, say) would fall to the document's body once that view is
  // inert, and a keyboard user would start over from the window's top; it
  // goes to the view coming in, from where Tab reaches that view's controls.
  switchViews(from, to) {
    clearTimeout(this.switchTimer);
    clearTimeout(this.parkTimer);
    const focused = this.doc.activeElement;
    const focusLeaves = !!focused && from.contains(focused);
    to.hidden = false;
    to.inert = false;
    from.inert = true;
    if (focusLeaves) {
      to.tabIndex = -1;
      to.focus({ preventScroll: true });
    }
    from.classList.remove('active');
    from.classList.add('hidden');
    this.switchTimer = setTimeout(() => {
      to.classList.remove('hidden');
      to.classList.add('active');
    }, VIEW_SWITCH_MS);
    if (from === this.protocolView) this.parkTimer = setTimeout(() => (from.hidden = true), VIEW_FADE_MS);
  }

  showProtocolView() {
    this.ensureViews();
    this.cardWindows.cover(this);
    this.switchViews(this.browserView, this.protocolView);
  }

  // The title bar names the built-in page only while it is shown: back on
  // the canvas it is the browser's again.
  showBrowserView() {
    this.ensureViews();
    this.switchViews(this.protocolView, this.browserView);
    this.cardWindows.uncover(this);
    const title = this.doc.querySelector('.titlebar-title');
    if (title) title.textContent = DEFAULT_TITLE;
  }
}
