// The application object of the main window (`WexaCanvas`): it wires the
// page's components together, runs the start-up sequence and keeps the cards
// and their card windows in step. The canvas itself, its pan and zoom, is
// canvas/canvas_engine.js.
import { CanvasKeys } from './canvas/canvas_keys.js';
import { CARD_INSET, cardInnerBounds, gridSlot, layerBoxInWindow, panToShow, windowPlacement } from './canvas/canvas_math.js';
import { CanvasEngine } from './canvas/canvas_engine.js';
import { CardGroupManager } from './cards/card_groups.js';
import { extractDomain } from './cards/card_titles.js';
import { GradientGenerator } from './cards/gradient_generator.js';
import { showPreview } from './cards/preview_image.js';
import { ResizeHandler } from './cards/resize_handler.js';
import { WebviewManager } from './cards/webview_manager.js';
import { CardState, WebsiteCard } from './cards/website_card.js';
import { panelBoxes, settledBox, watchPanels } from './navigation/card_windows.js';
import { DEFAULT_CARDS } from './session/session_manager.js';
import { listen as shellListen } from '../shared/ovex_api.js';
import { holdDialog } from '../shared/dialog_keys.js';
import { el, svgIcon } from './ui/dom.js';
import { RainbowEdges } from './ui/rainbow_edges.js';

// How long a card's size animates after a state change (the stylesheet's
// transition), plus a frame for the last step to land.
export const CARD_ANIMATION_MS = 300;
const SETTLE_MS = CARD_ANIMATION_MS + 20;
// How long a card window waits for its card to stop growing before it is
// shown anyway.
const SETTLE_LIMIT_MS = 1000;
// How long a card's new size is waited for at all; a card taken off the page
// as it grows hears no end of its transition.
const SETTLE_GIVE_UP_MS = 10000;
const MIGRATED_KEY = 'ovex_migrated';
const NO_INSET = { top: 0, left: 0, right: 0, bottom: 0 };
// Card windows are placed again at the next frame; a page that draws no
// frames (its window minimised) still gets them placed this long after.
const PLACE_FALLBACK_MS = 100;
// What the native side sends as a card window's page moves on.
export const CARD_PAGE_EVENT = 'card-webview-changed';
// A key pressed in a card window that is the canvas's (Escape, F6).
export const CARD_KEY_EVENT = 'card-webview-key';
const WINDOW_MODULE_URL = '/assets/window-Df5nU_i-.js';

const ICONS = {
  card: ['M4 5h16v14H4z', 'M4 9h16'],
  zweb: ['M12 3a9 9 0 1 0 0 18a9 9 0 1 0 0-18z', 'M3 12h18M12 3c3 3 3 15 0 18'],
  clean: ['M4 4h7v7H4zM13 4h7v7h-7zM4 13h7v7H4z', 'M13 13h7v7h-7z'],
  zoom: ['M10 4a6 6 0 1 0 0 12a6 6 0 1 0 0-12z', 'M15 15l5 5M7 10h6'],
  settings: ['M12 8a4 4 0 1 0 0 8a4 4 0 1 0 0-8z', 'M12 2v3M12 19v3M2 12h3M19 12h3'],
};

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
// How long a closing window waits for the database writes still under way;
// the shell gives the page a few seconds in all.
const CLOSE_WRITES_WAIT_MS = 2000;

// An address as the engine writes the page it loads (percent-encoded, with
// the root path), so that one visit is recorded once.
export function visitAddress(url) {
  return URL.canParse(url) ? new URL(url).href : url;
}

export class WexaCanvas {
  constructor(parts) {
    this.doc = parts.doc ?? document;
    this.win = this.doc.defaultView;
    this.logger = parts.logger ?? console;
    this.invoke = parts.invoke;
    this.admin = parts.admin;
    this.cardsRepo = parts.cardsRepo;
    this.sessionManager = parts.sessionManager;
    this.themeManager = parts.themeManager;
    this.contextMenu = parts.contextMenu;
    this.cardObserver = parts.cardObserver;
    this.thumbnailManager = parts.thumbnailManager;
    this.cardWindows = parts.cardWindows ?? null;
    this.storage = parts.storage ?? this.win.localStorage;
    this.loadWindowApi = parts.loadWindowApi ?? (() => import(/* external */ WINDOW_MODULE_URL));
    this.listen = parts.listen ?? shellListen;
    // Components built by their own modules join here as they are added.
    this.components = parts.components ?? {};

    this.canvasEngine = null;
    this.rainbowEdges = new RainbowEdges({ doc: this.doc, logger: this.logger });
    this.searchEngine = this.components.searchEngine ?? null;
    this.gradientGen = new GradientGenerator();
    this.webviewManager = new WebviewManager({
      invoke: this.invoke,
      cardsRepo: this.cardsRepo,
      logger: this.logger,
      // A card whose window could not be opened says why where its page would be.
      onCreated: (cardId, error) => this.cards.get(cardId)?.showLoadFailure(error),
    });
    this.resizeHandler = new ResizeHandler();
    this.groupManager = new CardGroupManager({ repo: parts.groupsRepo, logger: this.logger });
    this.historyRepo = parts.historyRepo;
    this.bookmarkRepo = parts.bookmarkRepo;
    this.settingsUI = this.components.settingsUI ?? null;
    this.ovexAdminPanel = this.components.ovexAdminPanel ?? null;
    this.migrationWizard = this.components.migrationWizard ?? null;
    this.downloadHub = this.components.downloadHub ?? null;
    this.historyHub = this.components.historyHub ?? null;
    this.protocolLoader = this.components.protocolLoader ?? null;
    this.bottomNav = this.components.bottomNav ?? null;
    this.omnibox = null;
    this.neuralVisualizer = null;
    this.oxmir = this.components.oxmir ?? null;
    this.oxmirUI = this.components.oxmirUI ?? null;
    this.statusManager = this.components.statusManager ?? null;
    this.privacyDashboard = this.components.privacyDashboard ?? null;
    this.cards = new Map();
    this.fullscreenOverlay = null;
    this.fullscreenCard = null;
    this.placing = null;
    this.currentView = 'browser';
    this.stealthMode = false;
  }

  async init() {
    const log = this.logger;
    log.log('[Wexa Canvas] Initializing infinite canvas browser...');
    this.themeManager.setTheme(this.themeManager.getTheme());
    this.rainbowEdges.init();
    if (this.searchEngine) await this.searchEngine.init();

    try {
      await this.admin.init();
      log.log('[Wexa Canvas] ✅ OvexAdmin backend ready');
      this.downloadHub?.settleEarlierRun();
      this.neuralVisualizer = this.components.createNeuralVisualizer?.(this.doc.getElementById('neural-visualizer')) ?? null;
      // The wizard is offered at each start until an import has run: "Maybe
      // Later" means a later start, not never.
      if (this.migrationWizard && this.storage.getItem(MIGRATED_KEY) === null) {
        this.migrationWizard.onImported(() => this.storage.setItem(MIGRATED_KEY, 'true'));
        this.migrationWizard.show();
      }
    } catch (error) {
      log.error('[Wexa Canvas] ❌ OvexAdmin failed:', error);
      log.warn('[Wexa Canvas] Continuing without OvexAdmin - features limited');
    }

    if (this.bottomNav) this.bottomNav.init();
    if (this.oxmir && this.oxmirUI) {
      await this.oxmir.initialize();
      this.oxmirUI.init();
      log.log('[Wexa Canvas] 🧠 Oxmir Intelligence suite initialized');
    }
    this.setupWindowControls();
    this.setupContentContextMenu();
    this.components.setupNavigation?.(this);
    this.setupSidebar();
    this.setupNativeEngineButton();
    this.guardPageNavigation();

    const area = this.doc.getElementById('content-area');
    area.replaceChildren();
    this.canvasEngine = new CanvasEngine(
      area,
      { minZoom: 0.1, maxZoom: 3, cardWidth: 400, cardHeight: 300 },
      { logger: this.logger },
    );
    log.log('[Wexa Canvas] Canvas engine initialized');
    this.canvasKeys = new CanvasKeys(this.canvasEngine, {
      cards: () => [...this.cards.values()],
      reveal: (card) => this.revealCard(card),
    });
    this.canvasEngine.setOnTransformUpdate(() => this.syncWebviews());
    watchPanels(this.doc, () => this.syncWebviews());
    this.win.addEventListener('resize', () => this.syncWebviews());
    this.listen(CARD_PAGE_EVENT, ({ payload }) => this.followCardPage(payload)).catch((error) =>
      this.logger.error('[Wexa Canvas] Failed to follow the card windows:', error),
    );
    this.listen(CARD_KEY_EVENT, ({ payload }) => this.cardWindowKey(payload)).catch((error) =>
      this.logger.error('[Wexa Canvas] Failed to follow the card windows\' keys:', error),
    );
    this.groupManager.setLayer(this.canvasEngine.groupsLayer);
    this.groupManager.setCardsReference(this.cards);

    // The session record is the page's own: it is restored with the
    // database down too, rather than replaced by the default cards.
    await this.restoreSessionFromManager();

    this.exposeEngineActions();
    await this.groupManager.loadGroups(this.cards);
    if (this.statusManager) {
      await this.statusManager.init();
      log.log('[Wexa Canvas] 📊 Status manager initialized');
    }
    this.sessionManager.enableAutoSave(() => this.getSessionCards());
    log.log('[Wexa Canvas] 💾 Session auto-save enabled');
    log.log('[Wexa Canvas] ✓ Initialized - Infinite canvas active');
  }

  // ----- window frame -------------------------------------------------------

  setupWindowControls() {
    const commands = [
      ['minimize-btn', 'minimize_window'],
      ['maximize-btn', 'maximize_window'],
      ['close-btn', 'close_window'],
    ];
    for (const [id, command] of commands) {
      this.doc.getElementById(id)?.addEventListener('click', () => {
        this.invoke(command).catch(() => {});
      });
    }
    const region = this.doc.querySelector('.titlebar-drag-region');
    region?.addEventListener('mousedown', async (event) => {
      if (event.button !== 0) return;
      if (event.target.closest('button') || event.target.closest('.wexa-icon-box')) return;
      try {
        const { currentWindow } = await this.loadWindowApi();
        await currentWindow.startDragging();
      } catch (error) {
        this.logger.error('[Window Drag] Failed:', error);
      }
    });
    this.logger.log('[Wexa Canvas] Window drag handler attached');
  }

  setupContentContextMenu() {
    const area = this.doc.getElementById('content-area');
    area.addEventListener('contextmenu', (event) => {
      event.preventDefault();
      // The new card goes under the pointer on the canvas as it is panned and
      // zoomed now, and is brought wholly into view.
      const at = this.canvasPoint({ x: event.clientX, y: event.clientY });
      const add = async (url) => {
        const card = await this.createCard(url, at);
        if (card) this.revealCard(card);
      };
      const items = [
        { label: 'New Card', icon: svgIcon(ICONS.card), action: () => add('about:blank') },
        { label: 'New Z-Web Card', icon: svgIcon(ICONS.zweb), action: () => add('zdomain://welcome') },
        { type: 'separator' },
        { label: 'Clean Canvas', icon: svgIcon(ICONS.clean), action: () => this.cleanupCanvas() },
        { label: 'Reset Zoom', icon: svgIcon(ICONS.zoom), action: () => this.canvasEngine?.resetZoom() },
      ];
      if (this.settingsUI) {
        items.push({ type: 'separator' });
        items.push({ label: 'Settings', icon: svgIcon(ICONS.settings), action: () => this.settingsUI.open() });
      }
      this.contextMenu.show(event.clientX, event.clientY, items);
    });
  }

  setupSidebar() {
    const sidebar = this.doc.getElementById('oxmir-sidebar');
    const toggle = () => {
      sidebar.classList.toggle('collapsed');
      sidebar.classList.toggle('visible');
    };
    const showIntelligence = () => {
      if (sidebar.classList.contains('collapsed')) {
        this.logger.log('🔘 [Wexa Canvas] Forcing sidebar visible');
        toggle();
      }
      this.switchSidebarTab('oxmir');
      const focused = this.getFocusedCard();
      if (focused && this.oxmirUI) this.oxmirUI.showNodeContext(focused.toJSON());
    };
    this.doc.getElementById('oxmir-quick-btn')?.addEventListener('click', () => {
      this.logger.log('🔘 [Wexa Canvas] Oxmir Quick Action clicked');
      showIntelligence();
    });
    this.win.addEventListener('oxmir-show-sidebar', () => {
      this.logger.log('🔘 [Wexa Canvas] Global sidebar trigger received');
      showIntelligence();
    });
    this.doc.getElementById('sidebar-toggle')?.addEventListener('click', () => {
      this.logger.log('🔘 [Wexa Canvas] Toggling sidebar classes');
      toggle();
    });
    for (const tab of this.doc.querySelectorAll('.sidebar-tab')) {
      tab.addEventListener('click', () => this.switchSidebarTab(tab.dataset.tab));
    }
    const bind = (id, component, action) => {
      if (component) this.doc.getElementById(id)?.addEventListener('click', action);
    };
    bind('settings-btn', this.settingsUI, () => this.settingsUI.open());
    bind('ovexadmin-btn', this.ovexAdminPanel, () => this.ovexAdminPanel.toggle());
    bind('plinkor-btn', this.protocolLoader, () => this.handleProtocolClick('plinkor'));
    bind('lattice-btn', this.protocolLoader, () => this.handleProtocolClick('lattice'));
    if (this.privacyDashboard) {
      this.doc.addEventListener('keydown', (event) => {
        if (event.ctrlKey && event.shiftKey && event.key === 'P') {
          event.preventDefault();
          this.privacyDashboard.open();
        }
      });
    }
  }

  switchSidebarTab(name) {
    for (const tab of this.doc.querySelectorAll('.sidebar-tab')) {
      tab.classList.toggle('active', tab.dataset.tab === name);
    }
    for (const panel of this.doc.querySelectorAll('.sidebar-panel')) {
      panel.classList.toggle('active', panel.id === `panel-${name}`);
    }
    this.logger.log(`[Ovex Browser] Switched sidebar tab to: ${name}`);
    if (name === 'history') this.historyHub?.refreshList();
    if (name === 'downloads') this.downloadHub?.refreshList();
    if (name === 'neural') this.neuralVisualizer?.start();
    else this.neuralVisualizer?.stop();
  }

  handleProtocolClick(key) {
    this.logger.log(`[Wexa Canvas] Loading protocol: ${key}`);
    this.protocolLoader?.loadProtocol(key);
    this.currentView = key;
    this.bottomNav?.updateView(key);
  }

  handleViviClick() {
    this.logger.log('[Wexa Canvas] Returning to browser (Vivi)');
    this.protocolLoader?.showBrowserView();
    this.currentView = 'browser';
    this.bottomNav?.updateView('browser');
  }

  setupNativeEngineButton() {
    this.doc.getElementById('wexa-native-btn')?.addEventListener('click', async () => {
      this.logger.log('[Wexa Canvas] Launching Wexa Native engine...');
      try {
        await this.invoke('spawn_wexa_window');
        this.rainbowEdges.startProcessing('normal');
        setTimeout(() => this.rainbowEdges.stopProcessing(), 2000);
      } catch (error) {
        this.logger.error('[Wexa Canvas] Failed to launch Wexa Native:', error);
        // The console is not where a user looks: the page's notice says why.
        const reason = typeof error === 'string' ? error : String(error?.message ?? error);
        this.downloadHub?.showToast(`⚠️ The Wexa native surface could not start: ${reason}`, 'error');
      }
    });
  }

  // The main window has no frame of its own and no way back: a link to an
  // outside address opens as a card instead of replacing the interface.
  guardPageNavigation() {
    this.doc.addEventListener(
      'click',
      (event) => {
        const link = event.target.closest?.('a[href]');
        if (!link) return;
        const target = new URL(link.getAttribute('href'), this.doc.baseURI);
        if (target.origin === this.win.location.origin) return;
        event.preventDefault();
        this.createCard(target.href);
      },
      true,
    );
  }

  exposeEngineActions() {
    const wexa = {
      openOvexAdmin: () => {
        if (!this.ovexAdminPanel) {
          this.logger.warn('[Wexa Canvas] OvexAdmin panel not initialized yet');
          return;
        }
        this.ovexAdminPanel.toggle();
      },
      createCard: (url, position) => this.createCard(url, position),
    };
    if (this.settingsUI) wexa.openSettings = () => this.settingsUI.open();
    if (this.protocolLoader) wexa.openPlinkor = () => this.handleProtocolClick('plinkor');
    if (this.components.toggleStealthMode) wexa.toggleStealthMode = () => this.components.toggleStealthMode(this);
    if (this.components.enableStealthMode) wexa.enableStealthMode = () => this.components.enableStealthMode(this);
    if (this.components.guide) wexa.startGuide = () => this.components.guide.startFlow('onboarding');
    this.win.wexa = wexa;
    this.logger.log('[Wexa Canvas] 🧠 Engine actions exposed to window.wexa');
  }

  // ----- cards --------------------------------------------------------------

  extractDomain(url) {
    return extractDomain(url);
  }

  async createCard(url, position, restoring = false) {
    if (!this.canvasEngine) return undefined;
    const at = position ?? gridSlot(this.cards.size);
    // A card made from a page known by name (an imported tab, a card of the
    // last session) carries that name until its window names its page.
    const title = (typeof position?.title === 'string' && position.title) || extractDomain(url);
    const card = new WebsiteCard(
      { id: position?.id, url, title, position: { x: at.x, y: at.y }, state: CardState.THUMBNAIL },
      {
        contextMenu: this.contextMenu,
        patternEngine: this.oxmir,
        nodeView: this.oxmirUI ? (record) => this.oxmirUI.showNodeContext(record) : null,
        gradients: this.gradientGen,
      },
    );
    card.setOnClose((id) => this.deleteCard(id));
    card.setOnFullscreen((c) => this.enterFullscreen(c));
    card.setOnGeometryChange(() => this.syncWebviews());
    card.setOnPositionChange((x, y) => {
      this.cardsRepo.updatePosition(card.id, x, y);
      this.groupManager.updateGroupVisuals();
      this.sessionManager.scheduleSave();
    });
    card.setOnStateChange(async (state) => {
      this.restackCard(card);
      if (state === CardState.FOCUSED) {
        await this.loadWebviewForCard(card);
      } else if (state === CardState.THUMBNAIL && this.webviewManager.isKnown(card.id)) {
        // The preview is asked for first, and the window goes without
        // waiting for it: the card shrinks at once, and the window must not
        // stand over the canvas it leaves bare.
        const captured = this.thumbnailManager.captureCardThumbnail(card.id, card.url);
        const hidden = this.hideWebviewForCard(card);
        const dataUrl = await captured;
        if (dataUrl) this.displayThumbnailOnCard(card, dataUrl);
        await hidden;
      }
    });
    this.cards.set(card.id, card);
    this.canvasEngine.addCard(card);
    this.resizeHandler.addResizeHandles(card);
    this.cardObserver.observe(card, async () => {
      if (!this.thumbnailManager.shouldRefresh(card.id)) return;
      const dataUrl = await this.thumbnailManager.captureCardThumbnail(card.id, card.url);
      if (dataUrl) this.displayThumbnailOnCard(card, dataUrl);
    });
    if (!restoring) {
      // Kept on the card so that whoever opens many cards can wait for them.
      card.saved = this.cardsRepo.create({
        card_id: card.id,
        url,
        title,
        position_x: at.x,
        position_y: at.y,
        width: 400,
        height: 300,
        z_index: this.cards.size,
        is_minimized: false,
        is_pinned: false,
      });
      this.sessionManager.scheduleSave();
    }
    this.logger.log('[Wexa Canvas] Created card:', card.id, url);
    // A card given the next free slot may lie beyond the part of the canvas
    // in view; the user who asked for it is shown it.
    if (!position && !restoring) this.revealCard(card);
    return card;
  }

  // The card-layer point drawn at a point of the window.
  canvasPoint({ x, y }) {
    const box = this.canvasEngine.container.getBoundingClientRect();
    const { translateX, translateY, scale } = this.canvasEngine.transform;
    return { x: Math.round((x - box.left - translateX) / scale), y: Math.round((y - box.top - translateY) / scale) };
  }

  // Pans the canvas so that the card is wholly in view.
  revealCard(card) {
    const area = this.canvasEngine.container;
    const { left, top, width, height } = layerBoxInWindow({ ...card.position, ...card.size }, this.canvasEngine.transform);
    const { dx, dy } = panToShow({ x: left, y: top, width, height }, { width: area.clientWidth, height: area.clientHeight });
    if (dx !== 0 || dy !== 0) this.canvasEngine.pan(dx, dy);
  }

  // A focused card grows over its neighbours, so the focused cards are drawn
  // above the thumbnails, the one focused last on top; a card back to a
  // thumbnail takes its place among the thumbnails again.
  restackCard(card) {
    const raised = [...this.cards.values()].filter((c) => c !== card && c.layer !== null);
    raised.sort((a, b) => a.layer - b.layer);
    if (card.state === CardState.THUMBNAIL) card.setLayer(null);
    else raised.push(card);
    raised.forEach((c, i) => c.setLayer(i + 1));
    // The other cards' windows make room for the cards now above them at
    // once; this card's own window follows its state change.
    for (const other of this.cards.values()) {
      if (other !== card && this.webviewManager.isKnown(other.id)) this.webviewManager.place(other.id, this.cardWindowBounds(other));
    }
  }

  // Page coordinates become screen coordinates for the card windows, which
  // are top-level windows of their own.
  screenOffset() {
    return { x: this.win.screenX || 0, y: this.win.screenY || 0 };
  }

  innerBoundsOf(card) {
    return cardInnerBounds(card.getElement().getBoundingClientRect(), this.screenOffset());
  }

  // Where the card's window is to stand now, or null while it is to be
  // hidden: over the card's inner area (or the fullscreen window's content),
  // cut to the part of it that the canvas shows clear of the page's panels,
  // and hidden while something covers the canvas. A card on its way
  // somewhere (its size or place animates) is taken where it is going, since
  // nothing asks again once it is there.
  cardWindowBounds(card) {
    if (this.cardWindows?.covered) return null;
    if (this.fullscreenOverlay) {
      if (this.fullscreenCard !== card) return null;
      const content = settledBox(this.fullscreenOverlay.querySelector('#fullscreen-content'));
      const view = { left: 0, top: 0, right: this.win.innerWidth, bottom: this.win.innerHeight };
      const above = Number(this.win.getComputedStyle(this.fullscreenOverlay).zIndex) || 0;
      return windowPlacement(content, view, panelBoxes(this.doc, { above }), NO_INSET, this.screenOffset());
    }
    if (card.state !== CardState.FOCUSED && card.state !== CardState.FULLSCREEN) return null;
    const area = this.doc.getElementById('content-area').getBoundingClientRect();
    const covering = [...panelBoxes(this.doc), ...this.cardsAbove(card).map((c) => this.cardBoxAtRest(c))];
    return windowPlacement(this.cardBoxAtRest(card), area, covering, CARD_INSET, this.screenOffset());
  }

  // The cards drawn over this one where they meet it. A card window stands
  // above the whole main window, so one left over such a card would take the
  // presses on it, and on its own window, for the card below.
  cardsAbove(card) {
    const above = [];
    for (const other of this.cards.values()) {
      if (other === card || other.layer === null) continue;
      if (card.layer === null || other.layer > card.layer) above.push(other);
    }
    return above;
  }

  // Where the card's box is once its size and place have stopped changing:
  // its own geometry through the canvas transform. It is not read from the
  // card's running transitions: the engine keeps, for the life of the page,
  // what it made for each transition the page took hold of, long after its
  // card has gone.
  cardBoxAtRest(card) {
    const origin = this.canvasEngine.container.getBoundingClientRect();
    return layerBoxInWindow({ ...card.position, ...card.size }, this.canvasEngine.transform, origin);
  }

  async loadWebviewForCard(card) {
    try {
      // The card grows over its animation; the window goes over the card's
      // inner area once it has its final size, not over the header.
      const settled = this.settled(card);
      const inTime = await Promise.race([settled.then(() => true), sleep(SETTLE_LIMIT_MS).then(() => false)]);
      if (card.state !== CardState.FOCUSED || !this.cards.has(card.id)) return;
      const created = this.webviewManager.hasWebview(card.id);
      await this.webviewManager.place(card.id, this.cardWindowBounds(card), { url: card.url, stealth: this.stealthMode });
      if (!created && this.webviewManager.hasWebview(card.id)) this.logger.log('[Wexa Canvas] Loaded webview for:', card.id);
      if (created) this.cardsRepo.update(card.id, { is_minimized: false });
      // Still growing when the window was placed (a busy machine): it is put
      // over the card again once the card has its size.
      if (!inTime) settled.then(() => this.syncWebviews());
      // Only a window that shows the page makes a visit (one covered by a
      // dialog is made later, and its page's load is the visit). The visit
      // is of the address the window loads, written as the engine writes it,
      // so that the load reported next is known as this same visit.
      if (this.webviewManager.hasWebview(card.id)) {
        const url = visitAddress(card.url);
        this.recordVisit(url, card.title || card.url);
        card.visited = url;
        card.visitedTitle = card.title;
      }
    } catch (error) {
      this.logger.error('[Wexa Canvas] Failed to load webview:', error);
    }
  }

  // Resolves when the card has its new size; on a busy machine its
  // transition takes longer than its nominal time. Told by the card's own
  // transition events and laid-out size, for the reason given at
  // cardBoxAtRest.
  settled(card) {
    const element = card.getElement();
    const sized = () =>
      Math.abs(element.offsetWidth - card.size.width) < 1 && Math.abs(element.offsetHeight - card.size.height) < 1;
    if (sized()) return sleep(SETTLE_MS);
    return new Promise((resolve) => {
      const check = (event) => {
        if (event.target === element && (event.type === 'transitioncancel' || sized())) done();
      };
      const done = () => {
        element.removeEventListener('transitionend', check);
        element.removeEventListener('transitioncancel', check);
        this.win.clearTimeout(timer);
        resolve();
      };
      element.addEventListener('transitionend', check);
      element.addEventListener('transitioncancel', check);
      const timer = this.win.setTimeout(done, SETTLE_GIVE_UP_MS);
    });
  }

  // The card went back to a thumbnail: its window goes, unless the card is
  // shown in fullscreen meanwhile (the clicks before a double click).
  async hideWebviewForCard(card) {
    try {
      await this.webviewManager.place(card.id, this.cardWindowBounds(card));
      if (this.webviewManager.hasWebview(card.id)) this.cardsRepo.update(card.id, { is_minimized: true });
    } catch (error) {
      this.logger.error('[Wexa Canvas] Failed to hide webview:', error);
    }
  }

  // Places every card window again at the next frame. However often it is
  // asked within a frame (each pointer move of a drag, each step of a pan),
  // each window moves at most once per frame.
  syncWebviews() {
    if (this.placing) return;
    let timer = null;
    let frame = null;
    const run = () => {
      if (this.placing !== run) return;
      this.placing = null;
      this.win.clearTimeout(timer);
      this.win.cancelAnimationFrame(frame);
      for (const card of this.cards.values()) {
        if (this.webviewManager.isKnown(card.id)) this.webviewManager.place(card.id, this.cardWindowBounds(card));
      }
    };
    this.placing = run;
    frame = this.win.requestAnimationFrame(run);
    timer = this.win.setTimeout(run, PLACE_FALLBACK_MS);
  }

  // A card window's page moved on (a link, a redirect, a form's answer) or
  // changed its title: the card, the fullscreen header and the stored
  // record follow, and each page, once loaded, is a visit.
  followCardPage(payload) {
    const card = this.cards.get(payload?.card_id);
    if (!card || typeof payload.url !== 'string' || !payload.url) return;
    const title = typeof payload.title === 'string' && payload.title ? payload.title : extractDomain(payload.url);
    const moved = payload.url !== card.url;
    if (moved || title !== card.title) {
      card.setPage(payload.url, title);
      this.cardsRepo.update(card.id, { url: card.url, title: card.title });
      if (moved) this.sessionManager.scheduleSave();
    }
    if (this.fullscreenCard === card && this.fullscreenOverlay) {
      this.fullscreenOverlay.querySelector('.fullscreen-url').textContent = card.url;
      this.fullscreenOverlay.querySelector('.fullscreen-title').textContent = card.title || 'Loading...';
    }
    if (payload.loading) return;
    if (card.visited === payload.url) {
      // Named after it had loaded, or renamed since.
      if (payload.title && payload.title !== card.visitedTitle) {
        card.visitedTitle = payload.title;
        this.historyRepo.retitleLatestVisit(payload.url, payload.title);
      }
      return;
    }
    card.visited = payload.url;
    card.visitedTitle = payload.title;
    this.recordVisit(payload.url, payload.title || payload.url);
  }

  // A visit is said to be tracked once its record is stored, and only then:
  // a refused or skipped write has already been told by the repository.
  async recordVisit(url, title) {
    if (await this.historyRepo.addVisit(url, title)) this.logger.log('[History] Tracked visit:', url);
  }

  displayThumbnailOnCard(card, dataUrl) {
    card.thumbnail = dataUrl;
    const viewport = card.getElement().querySelector('.card-viewport');
    if (!viewport) return;
    viewport.classList.add('has-thumbnail');
    showPreview(viewport, dataUrl, `card-${card.id}`);
  }

  async deleteCard(id) {
    const card = this.cards.get(id);
    if (!card) return;
    // The focus on a closing card goes to its neighbour rather than to the
    // page's body, where the keyboard would have to start again.
    if (card.getElement().contains(this.doc.activeElement)) this.canvasKeys?.focusAfter(card);
    // Off the map before its window closes: a state change of the card still
    // under way (its window coming back after fullscreen, a reload) asks for
    // the window only while the card is there, and a window asked for after
    // the close would stand where no card is drawn, with nothing to close it.
    this.cards.delete(id);
    if (this.webviewManager.isKnown(id)) await this.webviewManager.closeWebview(id);
    this.cardObserver.unobserve(card);
    this.thumbnailManager.deleteThumbnail(id);
    this.canvasEngine.removeCard(id);
    // The windows of the cards it was drawn over take its place again.
    this.syncWebviews();
    await this.groupManager.removeCardFromGroup(id);
    this.groupManager.updateGroupVisuals();
    this.sessionManager.scheduleSave();
    // Closing the card's window has deleted its record already.
    if (await this.cardsRepo.getByCardId(id)) await this.cardsRepo.delete(id);
    this.logger.log('[Wexa Canvas] Deleted card:', id);
  }

  // Takes every card off the canvas, their windows closed and their groups
  // forgotten, without writing anything: the records are gone already (the
  // admin panel cleared the database). Answers how many cards it took.
  async clearCards() {
    this.fullscreenOverlay?.remove();
    this.fullscreenOverlay = null;
    this.fullscreenCard = null;
    this.leaveFullscreen = null;
    const cards = [...this.cards.values()];
    for (const card of cards) {
      this.cards.delete(card.id);
      if (this.webviewManager.isKnown(card.id)) await this.webviewManager.closeWebview(card.id);
      this.cardObserver.unobserve(card);
      this.thumbnailManager.deleteThumbnail(card.id);
      this.canvasEngine?.removeCard(card.id);
    }
    this.groupManager.forgetAll();
    return cards.length;
  }

  // Before the window closes: the session as the canvas shows it now, and
  // the database writes still under way, for a moment at most.
  async saveBeforeClose() {
    this.sessionManager.saveNow();
    await this.admin.writesSettled(CLOSE_WRITES_WAIT_MS);
  }

  // The card window has the keyboard while it is shown; what it hands back:
  // Escape leaves the fullscreen overlay of its card, and F6, with which the
  // main window has taken the keyboard again, puts the focus on the card on
  // the canvas (or, in fullscreen, on the overlay's way back).
  cardWindowKey({ card_id: id, key } = {}) {
    const card = this.cards.get(id);
    if (!card) return;
    const fullscreen = this.fullscreenCard === card;
    if (key === 'Escape' && fullscreen) this.leaveFullscreen?.();
    if (key !== 'F6') return;
    const target = fullscreen ? this.fullscreenOverlay?.querySelector('.fullscreen-back') : card.getElement();
    if (!fullscreen) this.revealCard(card);
    target?.focus({ preventScroll: true });
  }

  enterFullscreen(card) {
    if (this.fullscreenOverlay) return;
    const button = (text, title, action) => {
      const b = el('button', { className: 'fullscreen-nav', text, title, attrs: { type: 'button', 'aria-label': title } });
      b.addEventListener('click', (e) => {
        e.stopPropagation();
        action();
      });
      return b;
    };
    const nav = (command, failure) => () =>
      this.invoke(command, { id: card.id }).catch(() => this.logger.log(failure));
    const header = el('div', { className: 'fullscreen-header' }, [
      button('←', 'Go Back', nav('webview_go_back', '[Fullscreen] No history to go back')),
      button('→', 'Go Forward', nav('webview_go_forward', '[Fullscreen] No history to go forward')),
      button('↻', 'Refresh', nav('webview_reload', '[Fullscreen] Reload failed')),
      el('span', { className: 'fullscreen-url', text: card.url }),
      el('span', { className: 'fullscreen-title', text: card.title || 'Loading...' }),
    ]);
    header.style.background = this.gradientGen.toCSSGradient(card.gradient, 135);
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
      this.syncWebviews();
    };
    const up = () => (drag = null);
    this.doc.addEventListener('mousemove', move);
    this.doc.addEventListener('mouseup', up);
    let releaseKeys = () => {};

    const leave = async () => {
      if (this.fullscreenOverlay !== overlay) return;
      this.leaveFullscreen = null;
      releaseKeys();
      this.doc.removeEventListener('mousemove', move);
      this.doc.removeEventListener('mouseup', up);
      overlay.remove();
      this.fullscreenOverlay = null;
      this.fullscreenCard = null;
      card.setState(CardState.FOCUSED);
      this.syncWebviews();
    };

    this.doc.body.append(overlay);
    this.fullscreenOverlay = overlay;
    this.fullscreenCard = card;
    this.leaveFullscreen = leave;
    // Escape leaves, and Tab stays on the overlay's own buttons.
    releaseKeys = holdDialog(overlay, { close: () => leave() });
    // The other cards' windows go at once: the overlay covers their cards.
    this.syncWebviews();
    const bounds = this.cardWindowBounds(card);
    this.webviewManager
      .place(card.id, bounds, { url: card.url, stealth: this.stealthMode })
      .catch((error) => this.logger.error('[Wexa Canvas] Failed to load webview:', error));
    this.logger.log('[Wexa Canvas] Entered fullscreen for:', card.id, 'at', bounds);
  }

  cleanupCanvas() {
    this.logger.log('[Wexa Canvas] Cleaning up canvas layout...');
    let n = 0;
    for (const card of this.cards.values()) {
      const slot = gridSlot(n++);
      card.setPosition(slot.x, slot.y);
    }
  }

  getFocusedCard() {
    for (const card of this.cards.values()) {
      if (card.state === CardState.FOCUSED || card.state === CardState.FULLSCREEN) return card;
    }
    return null;
  }

  // ----- sessions -----------------------------------------------------------

  getSessionCards() {
    return [...this.cards.values()].map((card) => ({
      id: card.id,
      url: card.url,
      title: card.title,
      position_x: card.position.x,
      position_y: card.position.y,
      width: 400,
      height: 300,
      state: card.state,
    }));
  }

  // The session record when there is one, also one that holds no card (the
  // user closed them all). Without one, the cards the database keeps are the
  // last ones saved; only a profile that has neither gets the default cards.
  async restoreSessionFromManager() {
    this.logger.log('[Wexa Canvas] Restoring session from SessionManager...');
    const { cards, saved } = this.sessionManager.loadSession();
    if (!saved) {
      await this.restoreSession();
      return;
    }
    for (const card of cards) {
      await this.createCard(card.url, { x: card.position_x, y: card.position_y, id: card.id, title: card.title }, true);
    }
  }

  async createDefaultSession() {
    if (this.cards.size > 0) return;
    for (const card of DEFAULT_CARDS) await this.createCard(card.url, { ...card.position });
  }

  async restoreSession() {
    this.logger.log('[Wexa Canvas] Restoring session...');
    const stored = await this.cardsRepo.getAll();
    if (stored.length === 0) {
      await this.createDefaultSession();
      return;
    }
    for (const card of stored) {
      await this.createCard(card.url, { x: card.position_x, y: card.position_y, id: card.card_id, title: card.title }, true);
    }
  }

  createDemoCards() {
    const urls = [
      'https://duckduckgo.com',
      'https://codeberg.org',
      'https://stackoverflow.com',
      'https://news.ycombinator.com',
      'neural://welcome',
      'oxmir://patterns',
      'lattice://welcome',
      'plinkor://feed',
      'marsh://wallet',
    ];
    urls.forEach((url, i) => setTimeout(() => this.createCard(url), i * 100));
  }
}
