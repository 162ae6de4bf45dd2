// The application object of the main window (`WexaCanvas`): it wires the
// page's components together, runs the start-up sequence and keeps the cards
// and their card windows in step. The canvas itself, its pan and zoom, is
// canvas/canvas_engine.js; what each part of the page does is in the modules
// beside this one, which the methods below hand on to.
import { CanvasKeys } from './canvas/canvas_keys.js';
import { CanvasEngine } from './canvas/canvas_engine.js';
import { CardGroupManager } from './cards/card_groups.js';
import { extractDomain } from './cards/card_titles.js';
import { GradientGenerator } from './cards/gradient_generator.js';
import { ResizeHandler } from './cards/resize_handler.js';
import { WebviewManager } from './cards/webview_manager.js';
import { watchPanels } from './navigation/card_windows.js';
import { listen as shellListen } from '../shared/ovex_api.js';
import { RainbowEdges } from './ui/rainbow_edges.js';
import * as canvasLayout from './canvas_layout.js';
import * as canvasMenu from './canvas_menu.js';
import * as cardLifecycle from './card_lifecycle.js';
import * as cardVisits from './card_visits.js';
import * as windowBounds from './card_window_bounds.js';
import * as windowSync from './card_window_sync.js';
import * as engineActions from './engine_actions.js';
import * as fullscreen from './fullscreen_card.js';
import * as protocolViews from './protocol_views.js';
import * as sessionCards from './session_cards.js';
import * as sidebarControls from './sidebar_controls.js';
import * as windowFrame from './window_frame.js';

export { CARD_ANIMATION_MS } from './card_window_sync.js';
export { visitAddress } from './card_visits.js';

const MIGRATED_KEY = 'ovex_migrated';
// What the native side sends as a card window's page moves on.
export const CARD_PAGE_EVENT = 'card-webview-changed';
// A key pressed in a card window that is the canvas's (Escape, F6).
export const CARD_KEY_EVENT = 'card-webview-key';
const WINDOW_MODULE_URL = '/assets/window-Df5nU_i-.js';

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
    // Settles once the canvas stands with the last session's cards on it.
    this.canvasReady = new Promise((resolve) => {
      this.markCanvasReady = resolve;
    });
  }

  async init() {
    const log = this.logger;
    log.log('[Wexa Canvas] Initializing infinite canvas browser...');
    this.themeManager.setTheme(this.themeManager.getTheme());
    this.rainbowEdges.init();
    if (this.searchEngine) await this.searchEngine.init();

    // The address bar takes addresses while the page still waits for its
    // database, which takes a while when the server cannot start; they open
    // as cards once the canvas stands.
    this.components.setupNavigation?.(this);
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
    this.markCanvasReady();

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
    return windowFrame.setupWindowControls(this);
  }

  guardPageNavigation() {
    return windowFrame.guardPageNavigation(this);
  }

  // ----- canvas menu --------------------------------------------------------

  setupContentContextMenu() {
    return canvasMenu.setupContentContextMenu(this);
  }

  // ----- sidebar and toolbar ------------------------------------------------

  setupSidebar() {
    return sidebarControls.setupSidebar(this);
  }

  switchSidebarTab(name) {
    return sidebarControls.switchSidebarTab(this, name);
  }

  // ----- views --------------------------------------------------------------

  handleProtocolClick(key) {
    return protocolViews.handleProtocolClick(this, key);
  }

  handleViviClick() {
    return protocolViews.handleViviClick(this);
  }

  // ----- engine actions -----------------------------------------------------

  setupNativeEngineButton() {
    return engineActions.setupNativeEngineButton(this);
  }

  exposeEngineActions() {
    return engineActions.exposeEngineActions(this);
  }

  // ----- cards --------------------------------------------------------------

  extractDomain(url) {
    return extractDomain(url);
  }

  createCard(url, position, restoring) {
    return cardLifecycle.createCard(this, url, position, restoring);
  }

  displayThumbnailOnCard(card, dataUrl) {
    return cardLifecycle.displayThumbnailOnCard(this, card, dataUrl);
  }

  deleteCard(id) {
    return cardLifecycle.deleteCard(this, id);
  }

  clearCards() {
    return cardLifecycle.clearCards(this);
  }

  getFocusedCard() {
    return cardLifecycle.getFocusedCard(this);
  }

  // ----- canvas layout ------------------------------------------------------

  canvasPoint(point) {
    return canvasLayout.canvasPoint(this, point);
  }

  revealCard(card) {
    return canvasLayout.revealCard(this, card);
  }

  restackCard(card) {
    return canvasLayout.restackCard(this, card);
  }

  cleanupCanvas() {
    return canvasLayout.cleanupCanvas(this);
  }

  // ----- card window bounds -------------------------------------------------

  screenOffset() {
    return windowBounds.screenOffset(this);
  }

  innerBoundsOf(card) {
    return windowBounds.innerBoundsOf(this, card);
  }

  cardWindowBounds(card) {
    return windowBounds.cardWindowBounds(this, card);
  }

  cardsAbove(card) {
    return windowBounds.cardsAbove(this, card);
  }

  cardBoxAtRest(card) {
    return windowBounds.cardBoxAtRest(this, card);
  }

  // ----- card windows -------------------------------------------------------

  loadWebviewForCard(card) {
    return windowSync.loadWebviewForCard(this, card);
  }

  settled(card) {
    return windowSync.settled(this, card);
  }

  hideWebviewForCard(card) {
    return windowSync.hideWebviewForCard(this, card);
  }

  syncWebviews() {
    return windowSync.syncWebviews(this);
  }

  // ----- card pages and visits ----------------------------------------------

  followCardPage(payload) {
    return cardVisits.followCardPage(this, payload);
  }

  recordVisit(url, title) {
    return cardVisits.recordVisit(this, url, title);
  }

  // ----- fullscreen ---------------------------------------------------------

  cardWindowKey(payload) {
    return fullscreen.cardWindowKey(this, payload);
  }

  enterFullscreen(card) {
    return fullscreen.enterFullscreen(this, card);
  }

  // ----- sessions -----------------------------------------------------------

  getSessionCards() {
    return sessionCards.getSessionCards(this);
  }

  restoreSessionFromManager() {
    return sessionCards.restoreSessionFromManager(this);
  }

  createDefaultSession() {
    return sessionCards.createDefaultSession(this);
  }

  restoreSession() {
    return sessionCards.restoreSession(this);
  }

  createDemoCards() {
    return sessionCards.createDemoCards(this);
  }

  saveBeforeClose() {
    return sessionCards.saveBeforeClose(this);
  }
}
